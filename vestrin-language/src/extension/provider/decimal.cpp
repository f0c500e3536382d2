/*
 * Does decimal arithmetic on a sign, an integer mantissa and a count of fraction digits, so 1.50
 * is held as 150 with scale 2. Parsing, addition and multiplication compute in 128 bits and then
 * pass through `make`, which refuses what does not fit the narrower stored range. Multiplication
 * and negative exponents may first give up fraction digits by rounding in `reduce`; plain parsing
 * and addition refuse instead.
 */
#include "vestrin_language/extension/provider/decimal.h"

#include <algorithm>
#include <array>

namespace vestrin_language::extension::provider {

namespace {

using Mantissa = DecimalNumber::Mantissa;

// 10^0 .. 10^38, the powers that fit in 128 bits.
constexpr std::array<Mantissa, 39> powers_of_ten = [] {
  std::array<Mantissa, 39> out{};
  Mantissa p = 1;
  for (auto& slot : out) {
    slot = p;
    // The last step, to 10^39, wraps; the unsigned type defines that and the value is not stored.
    p *= 10;
  }
  return out;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Divides by 10^places, rounding half away from zero.
Mantissa shift_right_rounded(Mantissa m, int places) {
  if (places <= 0) return m;
  // The largest 128-bit value, about 3.4 * 10^38, is less than half of 10^39, so the rounded
  // quotient is zero.
  if (places > 38) return 0;
  const Mantissa p = powers_of_ten[static_cast<std::size_t>(places)];
  const Mantissa q = m / p;
  const Mantissa r = m % p;
  return r >= p / 2 + p % 2 ? q + 1 : q;  // p is even for places >= 1, so p/2 is exact.
}

// Multiplies by 10^places; nothing past 128 bits.
std::optional<Mantissa> shift_left(Mantissa m, int places) {
  if (places <= 0) return m;
  if (places > 38) return m == 0 ? std::optional<Mantissa>(0) : std::nullopt;
  Mantissa out = 0;
  if (__builtin_mul_overflow(m, powers_of_ten[static_cast<std::size_t>(places)], &out)) return std::nullopt;
  return out;
}

// Brings a wide result into range: drops fraction digits (rounded) until the scale is at most 28
// and the mantissa fits 96 bits.
std::optional<DecimalNumber> reduce(bool negative, Mantissa m, int scale) {
  if (scale > DecimalNumber::max_scale) {
    m = shift_right_rounded(m, scale - DecimalNumber::max_scale);
    scale = DecimalNumber::max_scale;
  }
  // Digits before the point are not given up: at scale 0 a mantissa that is still too large is
  // left for `make` to refuse.
  while (m > DecimalNumber::max_mantissa && scale > 0) {
    m = shift_right_rounded(m, 1);
    --scale;
  }
  return DecimalNumber::make(negative, m, scale);
}

struct Digits {
  bool negative = false;
  Mantissa mantissa = 0;
  int scale = 0;
  bool overflow = false;
};

// Reads [sign] digits [. digits] exactly; nothing when the text has any other shape.
std::optional<Digits> read_plain(std::string_view text) {
  Digits out;
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) out.negative = text[i++] == '-';
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!is_digit(c)) return std::nullopt;
    ++digits;
    if (point) ++out.scale;
    if (out.overflow) continue;
    Mantissa next = 0;
    if (__builtin_mul_overflow(out.mantissa, Mantissa{10}, &next) ||
        __builtin_add_overflow(next, Mantissa(c - '0'), &next)) {
      out.overflow = true;
      continue;
    }
    out.mantissa = next;
  }
  // This refuses an empty text, a lone sign and a lone point, while `5.` and `.5` pass.
  if (digits == 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<DecimalNumber> DecimalNumber::make(bool negative, Mantissa mantissa, int scale) {
  if (mantissa > max_mantissa || scale < 0 || scale > max_scale) return std::nullopt;
  DecimalNumber out;
  // Zero carries no sign; `compare` looks at the signs first and would otherwise put -0 below 0.
  out.negative_ = negative && mantissa != 0;
  out.mantissa_ = mantissa;
  out.scale_ = static_cast<std::uint8_t>(scale);
  return out;
}

DecimalNumber DecimalNumber::from_integer(std::int64_t value) {
  const bool negative = value < 0;
  // Negating the smallest int64 would overflow, so one is added before the negation and again
  // after it, in the wide type: -5 gives 4, then 5.
  const Mantissa magnitude = negative ? Mantissa(-(value + 1)) + 1 : Mantissa(value);
  return *make(negative, magnitude, 0);
}

std::optional<DecimalNumber> DecimalNumber::parse_plain(std::string_view text) {
  const auto digits = read_plain(text);
  if (!digits || digits->overflow) return std::nullopt;
  return make(digits->negative, digits->mantissa, digits->scale);
}

// Moves the point by the exponent: 1.25e3 reads as 125 with scale 2, the scale becomes 2 - 3 = -1,
// and 125 is widened to 1250. For 1.5e-3 the scale is 1 + 3 = 4, giving 0.0015.
std::optional<DecimalNumber> DecimalNumber::parse_scientific(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::nullopt;
  const auto digits = read_plain(text.substr(0, e));
  if (!digits || digits->overflow) return std::nullopt;
  std::string_view exponent_text = text.substr(e + 1);
  bool exponent_negative = false;
  if (!exponent_text.empty() && (exponent_text[0] == '-' || exponent_text[0] == '+')) {
    exponent_negative = exponent_text[0] == '-';
    exponent_text.remove_prefix(1);
  }
  if (exponent_text.empty()) return std::nullopt;
  long exponent = 0;
  for (const char c : exponent_text) {
    if (!is_digit(c)) return std::nullopt;
    exponent = std::min(exponent * 10 + (c - '0'), 100000L);  // far past any representable value
  }
  if (exponent_negative) exponent = -exponent;
  const long scale = digits->scale - exponent;
  if (scale >= 0) {
    if (scale > 1000) return make(digits->negative, 0, max_scale);  // rounds to zero
    return reduce(digits->negative, digits->mantissa, static_cast<int>(scale));
  }
  // Zero survives a huge exponent, as in 0e500; the cap keeps the cast to int in range.
  const auto widened = shift_left(digits->mantissa, static_cast<int>(std::min(-scale, 100L)));
  if (!widened) return std::nullopt;
  return make(digits->negative, *widened, 0);
}

std::size_t DecimalNumber::write(char (&out)[max_text_length]) const {
  // Digits from the right: at most 29 mantissa digits, the point, a leading zero and the sign.
  char reversed[max_text_length];
  std::size_t n = 0;
  Mantissa m = mantissa_;
  do {
    reversed[n++] = static_cast<char>('0' + static_cast<int>(m % 10));
    m /= 10;
  } while (m != 0);
  while (n < static_cast<std::size_t>(scale_) + 1) reversed[n++] = '0';
  std::size_t length = 0;
  if (negative_) out[length++] = '-';
  // For 5 with scale 3 the padded digits are 5, 0, 0, 0; written backwards, with the point after
  // index 3, they read 0.005.
  for (std::size_t i = n; i-- > 0;) {
    out[length++] = reversed[i];
    if (i == scale_ && scale_ > 0) out[length++] = '.';
  }
  return length;
}

std::string DecimalNumber::to_string() const {
  char text[max_text_length];
  return std::string(text, write(text));
}

// Both mantissas are brought to the larger scale: 1.5 + 0.25 becomes 150 + 25 at scale 2. The sum
// is not rounded, so one that needs more digits than fit gives nothing.
std::optional<DecimalNumber> DecimalNumber::add(const DecimalNumber& other) const {
  const int scale = std::max(scale_, other.scale_);
  const auto a = shift_left(mantissa_, scale - scale_);
  const auto b = shift_left(other.mantissa_, scale - other.scale_);
  if (!a || !b) return std::nullopt;
  if (negative_ == other.negative_) {
    Mantissa sum = 0;
    if (__builtin_add_overflow(*a, *b, &sum)) return std::nullopt;
    return make(negative_, sum, scale);
  }
  if (*a >= *b) return make(negative_, *a - *b, scale);
  return make(other.negative_, *b - *a, scale);
}

std::optional<DecimalNumber> DecimalNumber::sub(const DecimalNumber& other) const {
  return add(other.negate());
}

// 1.5 * 0.25 is 15 * 25 = 375 at scale 1 + 2, or 0.375; the scale can reach 56 before `reduce`.
std::optional<DecimalNumber> DecimalNumber::mul(const DecimalNumber& other) const {
  Mantissa product = 0;
  if (__builtin_mul_overflow(mantissa_, other.mantissa_, &product)) return std::nullopt;
  return reduce(negative_ != other.negative_, product, scale_ + other.scale_);
}

DecimalNumber DecimalNumber::negate() const {
  DecimalNumber out = *this;
  out.negative_ = !negative_ && mantissa_ != 0;
  return out;
}

std::strong_ordering DecimalNumber::compare(const DecimalNumber& other) const {
  if (negative_ != other.negative_) return negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
  // Compare magnitudes: integer parts first, then the fractions brought to 28 digits (which fits).
  const Mantissa pa = powers_of_ten[scale_];
  const Mantissa pb = powers_of_ten[other.scale_];
  auto magnitude = mantissa_ / pa <=> other.mantissa_ / pb;
  if (magnitude == 0) {
    // A remainder is below 10^scale, so the product stays below 10^28. For 1.5 and 1.25 this
    // compares 5 * 10^27 with 25 * 10^26.
    magnitude = (mantissa_ % pa) * powers_of_ten[max_scale - scale_] <=>
                (other.mantissa_ % pb) * powers_of_ten[max_scale - other.scale_];
  }
  return negative_ ? 0 <=> magnitude : magnitude;
}

}  // namespace vestrin_language::extension::provider
