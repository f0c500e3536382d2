/*
 * Exercises the decimal type that scripts calculate with: parsing, printing, arithmetic and
 * comparison. Values carry a scale, the number of fraction digits, which printing keeps and
 * comparison ignores. The edge cases sit at a coefficient of 2^96 - 1 and at 28 fraction digits,
 * where results are either refused as an empty optional or rounded.
 */
#include "vestrin_language/extension/provider/decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vestrin_language::extension::provider::DecimalNumber;

std::string show(const std::optional<DecimalNumber>& d) { return d ? d->to_string() : "(none)"; }

TEST(ScriptDecimal, ParsesAndPrintsKeepingTheScale) {
  struct Case {
    std::string text;
    std::string plain;       // parse_plain, printed
    std::string scientific;  // parse_scientific, printed
  };
  // The two parsers do not overlap: parse_plain refuses an exponent and parse_scientific demands
  // one, so no row fills both columns. The exponent shifts the scale: 2.50e1 has two fraction
  // digits less one and prints 25.0, while -25e-3 gains three and prints -0.025.
  const std::vector<Case> cases = {
      {"1.50", "1.50", "(none)"},
      {"0.5", "0.5", "(none)"},
      {"-0.001", "-0.001", "(none)"},
      {"+7", "7", "(none)"},
      {"-0.00", "0.00", "(none)"},
      {".5", "0.5", "(none)"},
      {"5.", "5", "(none)"},
      {"79228162514264337593543950335", "79228162514264337593543950335", "(none)"},  // 2^96 - 1
      {"79228162514264337593543950336", "(none)", "(none)"},                         // 2^96
      {"0.0000000000000000000000000001", "0.0000000000000000000000000001", "(none)"},  // scale 28
      {"0.00000000000000000000000000001", "(none)", "(none)"},                        // scale 29
      {"1e3", "(none)", "1000"},
      {"1.5E2", "(none)", "150"},
      {"2.50e1", "(none)", "25.0"},
      {"-25e-3", "(none)", "-0.025"},
      {"1e-28", "(none)", "0.0000000000000000000000000001"},
      {"5e-29", "(none)", "0.0000000000000000000000000001"},  // reduced to 28 digits, half away from zero
      {"4e-29", "(none)", "0.0000000000000000000000000000"},
      {"1e29", "(none)", "(none)"},
      {"abc", "(none)", "(none)"},
      {"", "(none)", "(none)"},
      {"1.2.3", "(none)", "(none)"},
      {"1e", "(none)", "(none)"},
      {"e5", "(none)", "(none)"},
      {"1 ", "(none)", "(none)"},
  };
  std::string faults;
  for (const auto& c : cases) {
    const std::string plain = show(DecimalNumber::parse_plain(c.text));
    const std::string scientific = show(DecimalNumber::parse_scientific(c.text));
    if (plain != c.plain) faults += "plain '" + c.text + "' gave " + plain + ", want " + c.plain + "\n";
    if (scientific != c.scientific) {
      faults += "scientific '" + c.text + "' gave " + scientific + ", want " + c.scientific + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// Sums that outgrow the coefficient come back empty, while surplus fraction digits are rounded. In
// the rounding case 1 at scale 14 times 5 at scale 15 is 5 at scale 29, which rounds away from
// zero to 1 at scale 28.
TEST(ScriptDecimal, ArithmeticIsExactOrRefused) {
  // Dereferences without a check, so it may be given only text that parse_plain accepts.
  const auto d = [](const char* text) { return *DecimalNumber::parse_plain(text); };
  EXPECT_EQ(show(d("1.50").add(d("2.25"))), "3.75");
  EXPECT_EQ(show(d("1.5").add(d("-2.25"))), "-0.75");
  EXPECT_EQ(show(d("1").sub(d("0.001"))), "0.999");
  EXPECT_EQ(show(d("1.5").mul(d("1.5"))), "2.25");
  EXPECT_EQ(show(d("-2").mul(d("0.5"))), "-1.0");
  EXPECT_EQ(show(d("79228162514264337593543950335").add(d("1"))), "(none)");
  EXPECT_EQ(show(d("79228162514264337593543950335").mul(d("2"))), "(none)");
  // A product past 28 fraction digits is rounded to 28.
  EXPECT_EQ(show(d("0.00000000000001").mul(d("0.000000000000005"))), "0.0000000000000000000000000001");
  // The magnitude of INT64_MIN does not fit in an int64_t, so the sign cannot simply be flipped
  // before the conversion.
  EXPECT_EQ(DecimalNumber::from_integer(INT64_MIN).to_string(), "-9223372036854775808");
  EXPECT_EQ(d("3").negate().to_string(), "-3");
}

TEST(ScriptDecimal, ComparesByValue) {
  const auto d = [](const char* text) { return *DecimalNumber::parse_plain(text); };
  EXPECT_TRUE(d("1.5").compare(d("1.50")) == 0);
  EXPECT_TRUE(d("1.49").compare(d("1.5")) < 0);
  EXPECT_TRUE(d("-1.5").compare(d("-1.49")) < 0);
  EXPECT_TRUE(d("-0").compare(d("0.000")) == 0);
  // Both sides have the same digits at scales 0 and 1. Bringing them to one scale multiplies the
  // left coefficient by ten, past 2^96, so comparing needs more room than a stored value has.
  EXPECT_TRUE(d("79228162514264337593543950335").compare(d("7922816251426433759354395033.5")) > 0);
  EXPECT_TRUE(d("0.0000000000000000000000000002").compare(d("0.0000000000000000000000000001")) > 0);
}

}  // namespace
