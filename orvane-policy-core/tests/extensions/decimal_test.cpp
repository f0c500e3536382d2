/*
 * Checks fixed-point decimals: how text becomes a scaled integer, how that integer prints back,
 * and how the registered functions compare two such values. The text tests use Decimal directly,
 * while the function tests go through the registry with the shared helpers `make`, `call` and
 * `describe`. Both routes print an outcome as one string with the same ` | help ` separator, so
 * the expected messages built at the top serve the two of them. Table tests collect mismatches in
 * a string and compare it with the empty one.
 */
#include "orvane_policy_core/extensions/decimal.h"

#include <gtest/gtest.h>

#include "extensions/ext_test_support.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::extensions;
using namespace orvane_policy_core::extensions::decimal;
namespace testing = orvane_policy_core::extensions::testing;

using testing::call;
using testing::call_faults;
using testing::describe;
using testing::make;
using testing::str;

// "value <scaled>" or "<message> | help <help>".
std::string read(std::string_view text) {
  // The stored value counts ten-thousandths, so `1.0` reads as 10000 and `0.0001` as 1.
  auto d = Decimal::from_str(text);
  if (d) return "value " + std::to_string(d->value());
  return d.error().message() + " | help " + d.error().help();
}

constexpr const char* not_well_formed_help =
    "valid decimal strings look like `12.34`: digits are required on both sides of `.`, up to 4 fractional digits "
    "are allowed, and the value must be in range -922337203685477.5808 to 922337203685477.5807";
// Holds message and help already joined the way `read` and `describe` join them, so it can stand
// as a whole expected outcome or follow an error prefix.
const std::string out_of_range =
    "overflow when converting to decimal | help the value must be in range -922337203685477.5808 to "
    "922337203685477.5807";

// The refused text is quoted back unchanged, including spaces, newlines and bytes that are not
// valid UTF-8.
std::string not_well_formed(std::string text) {
  return "`" + text + "` is not a well-formed decimal value | help " + not_well_formed_help;
}
std::string too_many(std::string text) {
  return "too many digits after the decimal in `" + text + "` | help at most 4 digits are supported";
}

// The refusals have an order: first the shape of the text, then conversion of the integer part,
// then the length of the fraction, then its conversion. Rows that break two rules at once pin
// which message wins.
TEST(DecimalText, ReadsOrRefusesEachText) {
  // One such digit takes two bytes. A single one in the fraction stays within the limit of 4 and
  // fails later at conversion, while three make 6 bytes and are refused for length.
  const std::string arabic_one = "\xD9\xA1";  // ARABIC-INDIC DIGIT ONE
  struct Case {
    std::string text;
    std::string expected;
  };
  // The limits are those of a signed 64-bit integer divided by 10000, so the last digit decides:
  // ending in .5807 fits, .5808 only fits when negative. `1000000000000000.0` has an integer part
  // that fits by itself but overflows once scaled to 10^19. `-0.5` must give -5000 although its
  // integer part is zero, so the sign cannot be taken from that part's value. `1.00000` is refused
  // even though its extra digit is a zero.
  const Case cases[] = {
      {"1.0", "value 10000"},
      {"0.0001", "value 1"},
      {"007.5000", "value 75000"},
      {"-0.0", "value 0"},
      {"-0.5", "value -5000"},
      {"1.2345", "value 12345"},
      {"922337203685477.5807", "value 9223372036854775807"},
      {"-922337203685477.5808", "value -9223372036854775808"},
      {"922337203685477.5808", out_of_range},
      {"-922337203685477.5809", out_of_range},
      {"1000000000000000.0", out_of_range},
      {"12345678901234567890.0", out_of_range},
      // The integer part is converted before the fraction's length is looked at.
      {"12345678901234567890.123456", out_of_range},
      {"1.23456", too_many("1.23456")},
      {"1.00000", too_many("1.00000")},
      {"1.", not_well_formed("1.")},
      {".5", not_well_formed(".5")},
      {"1", not_well_formed("1")},
      {"+1.0", not_well_formed("+1.0")},
      {"1.0.0", not_well_formed("1.0.0")},
      {"1e3", not_well_formed("1e3")},
      {" 1.0", not_well_formed(" 1.0")},
      {"1.0 ", not_well_formed("1.0 ")},
      {"1.0\n", not_well_formed("1.0\n")},
      {"", not_well_formed("")},
      {"-", not_well_formed("-")},
      {"--1.0", not_well_formed("--1.0")},
      // Digits of another script match the shape but do not convert.
      {arabic_one + "." + arabic_one, out_of_range},
      {"1." + arabic_one, out_of_range},
      // ... unless the fraction is too long in bytes first (three two-byte digits).
      {"1." + arabic_one + arabic_one + arabic_one, too_many("1." + arabic_one + arabic_one + arabic_one)},
      {"1.\xFF", not_well_formed("1.\xFF")},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = read(c.text);
    if (got != c.expected) faults += "[" + c.text + "] " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Printing pads the fraction to exactly four digits, and reading that text must return the same
// integer.
TEST(DecimalText, CanonicalText) {
  struct Case {
    std::int64_t value;
    std::string text;
  };
  // The minimum is a case of its own because its magnitude, 9223372036854775808, does not fit in a
  // signed 64-bit integer.
  const Case cases[] = {{-5000, "-0.5000"},
                        {10000, "1.0000"},
                        {0, "0.0000"},
                        {1, "0.0001"},
                        {std::numeric_limits<std::int64_t>::min(), "-922337203685477.5808"},
                        {std::numeric_limits<std::int64_t>::max(), "922337203685477.5807"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Decimal(c.value).to_string(), c.text);
    EXPECT_EQ(Decimal::from_str(c.text)->value(), c.value) << c.text;
  }
  EXPECT_EQ(ast::to_string(Decimal(-5000).canonical_repr().expr()), "decimal(\"-0.5000\")");
  // The debug form shows the raw scaled integer: 15 here stands for 0.0015.
  EXPECT_EQ(Decimal(15).debug_form(), "Decimal { value: 15 }");
}

// The second argument is the exponent of ten. 922337203685477 times 10^4 is 9223372036854770000,
// which still fits, while one more in the first factor gives 9223372036854780000, above the 64-bit
// maximum, and yields no value instead of wrapping.
TEST(DecimalText, MultiplyingByPowersOfTen) {
  EXPECT_EQ(checked_mul_pow(5, 0), 5);
  EXPECT_EQ(checked_mul_pow(-922337203685477, 4), -9223372036854770000);
  EXPECT_FALSE(checked_mul_pow(922337203685478, 4).has_value());
}

TEST(DecimalFunctions, ConstructorAndComparisons) {
  ast::Value one = make("decimal", "1.0");
  ast::Value also_one = make("decimal", "1.00");
  ast::Value two = make("decimal", "2.0");
  EXPECT_EQ(one, also_one);  // equal by value, whatever the text
  EXPECT_NE(one, two);
  EXPECT_EQ(one.to_string(), "decimal(\"1.0\")");  // rebuilt as written
  struct Case {
    const char* fn;
    ast::Value left, right;
    bool expected;
  };
  // The pairs of `one` and `also_one` separate the strict comparisons from those that accept
  // equality.
  const Case cases[] = {
      {"lessThan", one, two, true},
      {"lessThan", two, one, false},
      {"lessThan", one, also_one, false},
      {"lessThanOrEqual", one, also_one, true},
      {"lessThanOrEqual", two, one, false},
      {"greaterThan", two, one, true},
      {"greaterThan", one, also_one, false},
      {"greaterThanOrEqual", one, also_one, true},
      {"greaterThanOrEqual", one, two, false},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto r = call(c.fn, {c.left, c.right});
    // A failed call describes itself as `error ...`, so it is reported as a mismatch too, without
    // a separate check.
    if (describe(r) != std::string("value ") + (c.expected ? "true" : "false")) {
      faults += std::string(c.fn) + " " + c.left.to_string() + " " + c.right.to_string() + ": " + describe(r) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(DecimalFunctions, ErrorsOfTheConstructorAndTheArguments) {
  ast::Value one = make("decimal", "1.0");
  // The doubled `error error` is intended: `describe` adds the first word and the message begins
  // with the second. The advice to apply the constructor is expected for a string argument, but
  // not for a long, a bool or an ipaddr.
  EXPECT_EQ(
      call_faults({
          {"decimal", {ast::Value(1)}, "error type error: expected string, got long"},
          {"decimal", {str("1")}, "error error while evaluating `decimal` extension function: " + not_well_formed("1")},
          {"decimal",
           {str("1.23456")},
           "error error while evaluating `decimal` extension function: " + too_many("1.23456")},
          {"decimal",
           {str("1000000000000000.0")},
           "error error while evaluating `decimal` extension function: " + out_of_range},
          {"lessThan",
           {one, str("1.0")},
           "error type error: expected decimal, got string | help maybe you forgot to apply the `decimal` "
           "constructor?"},
          {"lessThan", {ast::Value(1), one}, "error type error: expected decimal, got long"},
          {"lessThan", {one, make("ip", "1.2.3.4")}, "error type error: expected decimal, got ipaddr"},
          // The left argument is converted first.
          {"greaterThan", {ast::Value(true), str("x")}, "error type error: expected decimal, got bool"},
      }),
      "");
}

TEST(DecimalFunctions, ResultsAndErrorsCarryTheRightLocations) {
  // The constructed decimal takes over the location of its string argument, which starts at 2.
  ast::Value located = str("1.5").with_loc(testing::loc_at(2, 7));
  auto value = call("decimal", {located});
  ASSERT_TRUE(value.has_value());
  ASSERT_TRUE(value->loc().has_value());
  EXPECT_EQ(value->loc()->start(), 2u);
  auto failed = call("decimal", {str("x").with_loc(testing::loc_at(2, 7))});
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(failed.error().source_loc().has_value());  // the evaluator locates it at the call
  // The left argument is a valid decimal, so the error can only come from the right one and must
  // point at 9, where that argument starts.
  auto wrong = call("lessThan", {*value, ast::Value(3).with_loc(testing::loc_at(9, 10))});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().source_loc()->start(), 9u);
}

TEST(DecimalValues, OrderAndEquality) {
  // These are raw scaled integers, 0.0001 and 0.0002.
  Decimal a(1), b(2);
  EXPECT_TRUE(a.equals_extvalue(Decimal(1)));
  EXPECT_FALSE(a.equals_extvalue(b));
  EXPECT_EQ(a.cmp_extvalue(b), std::weak_ordering::less);
  EXPECT_FALSE(a.supports_operator_overloading());
  // Against another type: the type names order (`datetime` < `decimal` < `ipaddr`).
  ast::Value ip_value = make("ip", "1.2.3.4"), dt_value = make("datetime", "2024-01-01");
  // The references point into objects held by the two values above, which therefore have to stay
  // alive until the end of the test.
  const auto& ip = *ip_value.as_extension()->value();
  const auto& dt = *dt_value.as_extension()->value();
  EXPECT_EQ(a.cmp_extvalue(ip), std::weak_ordering::less);
  EXPECT_EQ(a.cmp_extvalue(dt), std::weak_ordering::greater);
  EXPECT_FALSE(a.equals_extvalue(ip));
}

}  // namespace
