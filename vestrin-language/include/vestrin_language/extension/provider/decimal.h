#pragma once
// The script engine's decimal kind: a fixed-point number with a 96-bit integer mantissa and a
// scale of 0 to 28 fraction digits, kept exactly as computed (1.50 keeps its scale of 2).
//
// The runtime itself keeps decimals as the text their source wrote (`value::Decimal`) and never
// computes with them; scripts do, so they get this small exact type. Every operation either gives
// an exact result within the range or nothing: nothing here rounds silently except the reduction
// of scientific texts to 28 fraction digits, which the conversion of arguments asks for.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vestrin_language::extension::provider {

class DecimalNumber {
 public:
  using Mantissa = unsigned __int128;
  static constexpr int max_scale = 28;
  // 2^96 - 1, the largest mantissa.
  static constexpr Mantissa max_mantissa = (Mantissa{1} << 96) - 1;

  DecimalNumber() = default;
  // Nothing when the mantissa exceeds 96 bits or the scale is out of range.
  static std::optional<DecimalNumber> make(bool negative, Mantissa mantissa, int scale);
  static DecimalNumber from_integer(std::int64_t value);

  // An ordinary decimal text without exponent: an optional sign, digits, and an optional point
  // followed by digits ("-1.50", "7", "0.5"). Nothing for anything else or out of range.
  static std::optional<DecimalNumber> parse_plain(std::string_view text);
  // Scientific notation ("1e3", "-2.5E-4"): the mantissa as `parse_plain`, then `e` or `E`, an
  // optional sign and digits. Fraction digits past 28 are rounded half away from zero.
  static std::optional<DecimalNumber> parse_scientific(std::string_view text);

  // Digits, and a point with `scale` fraction digits ("1.50", "-0.001", "1000").
  std::string to_string() const;
  // The same text written into `out` without allocating; returns its length.
  static constexpr std::size_t max_text_length = 40;
  std::size_t write(char (&out)[max_text_length]) const;

  bool negative() const { return negative_; }
  Mantissa mantissa() const { return mantissa_; }
  int scale() const { return scale_; }

  // Exact arithmetic; nothing on overflow. A product whose scale exceeds 28 is rounded half away
  // from zero to 28 fraction digits.
  std::optional<DecimalNumber> add(const DecimalNumber& other) const;
  std::optional<DecimalNumber> sub(const DecimalNumber& other) const;
  std::optional<DecimalNumber> mul(const DecimalNumber& other) const;
  DecimalNumber negate() const;

  // Numeric order and equality (1.5 == 1.50).
  std::strong_ordering compare(const DecimalNumber& other) const;

 private:
  bool negative_ = false;
  Mantissa mantissa_ = 0;
  std::uint8_t scale_ = 0;
};

}  // namespace vestrin_language::extension::provider
