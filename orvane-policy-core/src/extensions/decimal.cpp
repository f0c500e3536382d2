/*
 * Implements a fixed-point decimal stored as a signed 64-bit count of ten-thousandths, so 12.34 is
 * held as 123400. Text is split into integer and fraction parts, each part is parsed and scaled
 * with overflow checks, and the two are joined using the sign of the text. Parse failures travel
 * as an Error, which decimal_from_str turns into an evaluation error with message and help.
 * Comparisons unwrap both arguments and compare the stored integers, which works because all
 * decimals share one scale. The extension object at the end binds these functions to their names
 * and types.
 */
#include "orvane_policy_core/extensions/decimal.h"

#include <unicode/uchar.h>

#include <limits>

#include "extensions/names.h"
#include "extensions/support.h"
#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::extensions::decimal {

namespace {

namespace text {
constexpr std::string_view not_well_formed = "`{}` is not a well-formed decimal value";
constexpr std::string_view not_well_formed_help =
    "valid decimal strings look like `12.34`: digits are required on both sides of `.`, up to 4 fractional digits "
    "are allowed, and the value must be in range -922337203685477.5808 to 922337203685477.5807";
constexpr std::string_view too_many_digits = "too many digits after the decimal in `{}`";
constexpr std::string_view too_many_digits_help = "at most {} digits are supported";
constexpr std::string_view out_of_range = "overflow when converting to decimal";
constexpr std::string_view out_of_range_help =
    "the value must be in range -922337203685477.5808 to 922337203685477.5807";
}  // namespace text

// Indexed by exponent. to_string uses the entry at NUM_DIGITS as its scale, so raising NUM_DIGITS
// beyond 4 would need a longer table.
constexpr std::int64_t pow10[] = {1, 10, 100, 1000, 10000};

// A decimal digit of any script, as a Unicode-aware `\d` matches it.
bool is_digit(char32_t c) {
  // ASCII is settled here without the ICU property lookup, which is needed just for other scripts.
  if (c < 0x80) return c >= '0' && c <= '9';
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// The end of a run of at least one digit starting at byte `i`, or `npos`.
std::size_t digits_end(std::string_view s, std::size_t i) {
  // decode_next advances `next` past one character, and `i` follows only when that character is a
  // digit. The result is therefore a byte offset on a character boundary, even for digits of
  // several bytes.
  std::size_t start = i;
  while (i < s.size()) {
    std::size_t next = i;
    if (!is_digit(kernel::decode_next(s, next))) break;
    i = next;
  }
  return i == start ? std::string_view::npos : i;
}

// The integer and fraction parts of `-?\d+\.\d+` over the whole text.
struct Parts {
  std::string_view integer;  // with its sign
  std::string_view fraction;
};

// The returned parts are views into `s`, so the text must outlive them.
std::optional<Parts> split_parts(std::string_view s) {
  // Only a minus is skipped. A leading plus is not a digit, so digits_end reports no run and the
  // text is rejected.
  std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
  std::size_t point = digits_end(s, i);
  // The order of the tests matters: the first two keep `s[point]` within bounds. For `12` the run
  // ends at 2, which is the size, and the text is rejected for lack of a point.
  if (point == std::string_view::npos || point >= s.size() || s[point] != '.') return std::nullopt;
  std::size_t end = digits_end(s, point + 1);
  // Covers two failures at once: trailing text, as in `1.2.3`, and an empty fraction, as in `12.`,
  // where digits_end returns npos, which cannot equal the size.
  if (end != s.size()) return std::nullopt;
  return Parts{s.substr(0, point), s.substr(point + 1)};
}

// The input stays empty because the message for this kind does not quote it.
Error out_of_range() { return Error{ErrorKind::OutOfRange, {}}; }

// Optional minus and ASCII digits as a signed 64-bit number; any other digit or overflow is
// `OutOfRange`.
std::expected<std::int64_t, Error> parse_i64(std::string_view s) {
  // An empty text or a lone minus would come out as 0 here. split_parts rules both out by
  // requiring at least one digit in each part.
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  std::int64_t value = 0;
  for (char c : s) {
    // A digit of another script passes split_parts, but its UTF-8 bytes fall outside `0` to `9`,
    // so it ends up here as OutOfRange rather than NotWellFormed.
    if (c < '0' || c > '9') return std::unexpected(out_of_range());
    std::int64_t digit = c - '0';
    // Accumulate towards the sign so the least value is reachable.
    if (__builtin_mul_overflow(value, 10, &value)) return std::unexpected(out_of_range());
    // For a negative number the digits are subtracted: `-12` goes 0, -1, -10, -12. Building the
    // magnitude first and negating it would fail for the least value, whose magnitude does not
    // fit.
    if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)) {
      return std::unexpected(out_of_range());
    }
  }
  return value;
}

}  // namespace

std::string Error::message() const {
  switch (kind) {
    case ErrorKind::NotWellFormed: return kernel::fill_template(text::not_well_formed, {input});
    case ErrorKind::TooManyFractionDigits: return kernel::fill_template(text::too_many_digits, {input});
    // Leaves the switch for the shared return below, so the function also returns a text if `kind`
    // holds none of the listed values.
    case ErrorKind::OutOfRange: break;
  }
  return std::string(text::out_of_range);
}

std::string Error::help() const {
  switch (kind) {
    case ErrorKind::NotWellFormed: return std::string(text::not_well_formed_help);
    case ErrorKind::TooManyFractionDigits:
      return kernel::fill_template(text::too_many_digits_help, {std::to_string(NUM_DIGITS)});
    case ErrorKind::OutOfRange: break;
  }
  return std::string(text::out_of_range_help);
}

// Computes x times ten to the power y. The factor is checked on its own, so y of 19 or more fails
// even when x is 0, because 10^19 does not fit in a signed 64-bit integer.
std::expected<std::int64_t, Error> checked_mul_pow(std::int64_t x, unsigned y) {
  std::int64_t factor = 1;
  for (unsigned i = 0; i < y; ++i) {
    if (__builtin_mul_overflow(factor, 10, &factor)) return std::unexpected(out_of_range());
  }
  std::int64_t out = 0;
  if (__builtin_mul_overflow(x, factor, &out)) return std::unexpected(out_of_range());
  return out;
}

// For `-12.34` the integer part -12 scales to -120000, the fraction 34 has two digits and scales
// by 100 to 3400, and the result is -123400. The integer part is checked first, so an oversized
// integer with too many fraction digits reports OutOfRange, not TooManyFractionDigits.
std::expected<Decimal, Error> Decimal::from_str(std::string_view text) {
  auto parts = split_parts(text);
  if (!parts) return std::unexpected(Error{ErrorKind::NotWellFormed, std::string(text)});
  auto integer = parse_i64(parts->integer);
  if (!integer) return std::unexpected(integer.error());
  auto scaled = checked_mul_pow(*integer, NUM_DIGITS);
  if (!scaled) return std::unexpected(scaled.error());
  std::size_t n = parts->fraction.size();
  // Must come before the scaling below: NUM_DIGITS minus `n` is unsigned and would wrap to a huge
  // exponent if `n` were larger.
  if (n > NUM_DIGITS) return std::unexpected(Error{ErrorKind::TooManyFractionDigits, std::string(text)});
  auto fraction = parse_i64(parts->fraction);
  if (!fraction) return std::unexpected(fraction.error());
  auto fraction_scaled = checked_mul_pow(*fraction, NUM_DIGITS - static_cast<unsigned>(n));
  if (!fraction_scaled) return std::unexpected(fraction_scaled.error());
  std::int64_t value = 0;
  // The sign is read from the text because the parsed integer loses it for values such as `-0.5`,
  // where the integer part is 0. The fraction 5000 is then subtracted, giving -5000.
  bool negative = parts->integer.front() == '-';
  // The fraction moves the value away from zero, so this last step can still overflow.
  // `922337203685477.5808` fails here by one unit, while the same digits with a minus give exactly
  // the least 64-bit value.
  if (negative ? __builtin_sub_overflow(*scaled, *fraction_scaled, &value)
               : __builtin_add_overflow(*scaled, *fraction_scaled, &value)) {
    return std::unexpected(out_of_range());
  }
  return Decimal(value);
}

std::string Decimal::to_string() const {
  // The magnitude as unsigned, so the least value prints too.
  std::uint64_t magnitude = value_ < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value_)
                                       : static_cast<std::uint64_t>(value_);
  std::string out = value_ < 0 ? "-" : "";
  out += std::to_string(magnitude / static_cast<std::uint64_t>(pow10[NUM_DIGITS]));
  out += '.';
  std::string fraction = std::to_string(magnitude % static_cast<std::uint64_t>(pow10[NUM_DIGITS]));
  // The remainder loses its leading zeros when printed, so they are put back: a stored 5 prints as
  // `0.0005`. The remainder is below the scale, so it has at most NUM_DIGITS digits and the count
  // cannot wrap.
  out.append(NUM_DIGITS - fraction.size(), '0');
  return out + fraction;
}

std::string Decimal::debug_form() const { return "Decimal { value: " + std::to_string(value_) + " }"; }

ast::Name Decimal::type_name() const { return decimal_from_str_name(); }

// The argument is the printed form, not the text the value was parsed from, so a decimal made from
// `1.5` is rebuilt from `1.5000`. Equal decimals thus get the same expression.
ast::RestrictedExpr Decimal::canonical_repr() const {
  return ast::RestrictedExpr::new_unchecked(
      ast::Expr::call_extension_fn(decimal_from_str_name(), {ast::Expr(ast::Expr::Lit{ast::Literal(to_string())})}));
}

// The pointer cast yields null for another extension type, so such values are unequal rather than
// an error.
bool Decimal::equals_extvalue(const ast::InternalExtensionValue& other) const {
  const auto* same = dynamic_cast<const Decimal*>(&other);
  return same && same->value_ == value_;
}

// Two decimals are ordered by value. Against another extension type the order falls back to type
// names, so mixed values can still be sorted.
std::weak_ordering Decimal::cmp_extvalue(const ast::InternalExtensionValue& other) const {
  if (const auto* same = dynamic_cast<const Decimal*>(&other)) return value_ <=> same->value_;
  return ast::cmp_by_type_name(*this, other);
}

// Built on first use and kept for the life of the program, so callers may hold the reference and
// no other file's static initialisation order matters. The name functions below work the same way.
const ast::Name& decimal_from_str_name() {
  static const ast::Name name = fixed_name("decimal");
  return name;
}
const ast::Name& less_than_name() {
  static const ast::Name name = fixed_name("lessThan");
  return name;
}
const ast::Name& less_than_or_equal_name() {
  static const ast::Name name = fixed_name("lessThanOrEqual");
  return name;
}
const ast::Name& greater_than_name() {
  static const ast::Name name = fixed_name("greaterThan");
  return name;
}
const ast::Name& greater_than_or_equal_name() {
  static const ast::Name name = fixed_name("greaterThanOrEqual");
  return name;
}

// A failed string conversion is passed on unchanged, while a parse failure is reported under the
// constructor's name with the Error's message and help.
ast::EvalResult<ast::Value> decimal_from_str(const ast::Value& arg) {
  auto text = string_arg(arg);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = Decimal::from_str(*text);
  if (!parsed) {
    return std::unexpected(evaluator::EvaluationError::extension_function_execution(
        decimal_from_str_name(), parsed.error().message(), parsed.error().help()));
  }
  return constructed_value(decimal_from_str_name(), arg, std::make_shared<const Decimal>(*parsed));
}

// Gives a non-owning pointer, which the comparisons below read while their arguments are still in
// scope.
ast::EvalResult<const Decimal*> as_decimal(const ast::Value& value) {
  return extension_arg<Decimal>(value, decimal_from_str_name(), decimal_from_str_name());
}

namespace {

// The left argument is unwrapped first, so its error wins when both are bad. Comparing the stored
// integers is exact: 1.5 is 15000 and 1.5001 is 15001, with no rounding.
template <class Compare>
ast::EvalResult<ast::Value> compare(const ast::Value& left, const ast::Value& right, Compare cmp) {
  auto a = as_decimal(left);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = as_decimal(right);
  if (!b) return std::unexpected(std::move(b.error()));
  return ast::Value(cmp((*a)->value(), (*b)->value()));
}

}  // namespace

ast::EvalResult<ast::Value> decimal_lt(const ast::Value& l, const ast::Value& r) { return compare(l, r, std::less<>{}); }
ast::EvalResult<ast::Value> decimal_le(const ast::Value& l, const ast::Value& r) {
  return compare(l, r, std::less_equal<>{});
}
ast::EvalResult<ast::Value> decimal_gt(const ast::Value& l, const ast::Value& r) {
  return compare(l, r, std::greater<>{});
}
ast::EvalResult<ast::Value> decimal_ge(const ast::Value& l, const ast::Value& r) {
  return compare(l, r, std::greater_equal<>{});
}

ast::Extension extension() {
  using ast::CallStyle;
  using ast::ExtensionFunction;
  using ast::SchemaType;
  SchemaType decimal_type = SchemaType::Extension{decimal_from_str_name()};
  // The four comparisons share one signature, two decimals to a Bool, so they differ here just in
  // name and function object.
  auto comparison = [&](const ast::Name& name, ast::BinaryFunctionObject f) {
    return ExtensionFunction::binary(name, CallStyle::MethodStyle, std::move(f), SchemaType::Bool{},
                                     {decimal_type, decimal_type});
  };
  std::vector<ExtensionFunction> functions;
  functions.push_back(ExtensionFunction::unary(decimal_from_str_name(), CallStyle::FunctionStyle, decimal_from_str,
                                               decimal_type, SchemaType::String{}));
  functions.push_back(comparison(less_than_name(), decimal_lt));
  functions.push_back(comparison(less_than_or_equal_name(), decimal_le));
  functions.push_back(comparison(greater_than_name(), decimal_gt));
  functions.push_back(comparison(greater_than_or_equal_name(), decimal_ge));
  return ast::Extension(decimal_from_str_name(), std::move(functions), {});
}

}  // namespace orvane_policy_core::extensions::decimal
