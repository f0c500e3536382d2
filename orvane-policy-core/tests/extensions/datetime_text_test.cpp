/*
 * Checks how datetime and duration text is read, which message each refused text gives, and how
 * the resulting values print, compare and sort. The first two tests call the parsers directly and
 * reduce a count or an error message to one string, so accepted and refused texts share a table.
 * The constructor test then goes through the extension functions, where the same messages gain a
 * prefix and help text. The last tests build values from raw counts and check that their printed
 * form reads back to the same count.
 */
#include <gtest/gtest.h>

#include <limits>

#include "extensions/ext_test_support.h"
#include "orvane_policy_core/extensions/datetime.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::extensions;
using namespace orvane_policy_core::extensions::datetime;
namespace testing = orvane_policy_core::extensions::testing;

using testing::call;
using testing::call_faults;
using testing::describe;
using testing::make;
using testing::str;

// Returns the epoch count in milliseconds or the bare parser message, without the function name
// and help that the constructor adds.
std::string read_datetime(std::string_view text) {
  auto d = parse_datetime(text);
  return d ? std::to_string(d->epoch()) : d.error().message();
}

// Works like the datetime reader, except that the error is turned into text by the free function
// `message`.
std::string read_duration(std::string_view text) {
  auto d = parse_duration(text);
  return d ? std::to_string(d->ms()) : std::string(message(d.error()));
}

struct Case {
  std::string text;
  std::string expected;
};

TEST(DateTimeText, ReadsOrRefusesEachText) {
  // An offset is subtracted from the written time: 00:00 at +0100 is 3600000 ms earlier in UTC,
  // and at -2359 it is 86340000 ms later. Instants may therefore fall outside years 0000 to 9999
  // even though the written year may not. Leap years follow the Gregorian rule back to year 0, so
  // 0000-02-29 is valid and 1900-02-29 is not. The offset range message joins hours and minutes
  // without padding: +2400 gives `240`, +0060 gives `060` and +0961 gives `961`.
  const Case cases[] = {
      {"2024-01-01", "1704067200000"},
      {"2024-01-01T00:00:00Z", "1704067200000"},
      {"2024-01-01T00:00:00+0100", "1704063600000"},
      {"2024-06-15T12:30:45.250-0700", "1718479845250"},
      {"2024-06-15T12:30:45.250Z", "1718454645250"},
      {"1969-12-31T23:59:59.999Z", "-1"},
      {"0000-01-01", "-62167219200000"},
      {"9999-12-31T23:59:59.999Z", "253402300799999"},
      {"0000-01-01T00:00:00+2359", "-62167305540000"},
      {"9999-12-31T23:59:59.999-2359", "253402387139999"},
      {"2024-02-29", "1709164800000"},
      {"2000-02-29", "951782400000"},
      {"0000-02-29", "-62162121600000"},
      {"2023-02-29", "invalid date: 2023-02-29"},
      {"1900-02-29", "invalid date: 1900-02-29"},
      {"2024-04-31", "invalid date: 2024-04-31"},
      {"2024-00-10", "invalid date: 2024-00-10"},
      {"2024-01-00", "invalid date: 2024-01-00"},
      {"2024-01-01T23:59:60Z", "invalid hour/minute/second: 23:59:60"},
      {"2024-01-01T24:00:00Z", "invalid hour/minute/second: 24:00:00"},
      {"2024-01-01T10:60:00Z", "invalid hour/minute/second: 10:60:00"},
      {"2024-01-01T10:00:00", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00.12Z", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00.1234Z", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00+07:00", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00z", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00Z\n", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00.123", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00ZZ", "invalid millisecond and/or offset pattern"},
      {"2024-01-01T10:00:00+070", "invalid millisecond and/or offset pattern"},
      {"2024-01-01Z", "invalid hour/minute/second pattern"},
      {"2024-01-01 10:00:00Z", "invalid hour/minute/second pattern"},
      {"2024-01-01T1:00:00Z", "invalid hour/minute/second pattern"},
      {"2024-01-01T10:00", "invalid hour/minute/second pattern"},
      {"2024-1-01", "invalid date pattern"},
      {"24-01-01", "invalid date pattern"},
      {"", "invalid date pattern"},
      {"2024/01/01", "invalid date pattern"},
      {"+2024-01-01", "invalid date pattern"},
      // Which fault is reported when there are several: the patterns first, then date, time, offset.
      {"2024-13-45T99:99:99Z", "invalid date: 2024-13-45"},
      {"2024-02-30T10:00:00", "invalid millisecond and/or offset pattern"},
      {"2024-02-30Tx", "invalid hour/minute/second pattern"},
      {"2024-01-01T99:00:00+2400", "invalid hour/minute/second: 99:00:00"},
      {"2024-01-01T10:00:00+2400", "invalid offset range: 240"},
      {"2024-01-01T10:00:00+0060", "invalid offset range: 060"},
      {"2024-01-01T10:00:00+0961", "invalid offset range: 961"},
      {"2024-01-01T00:00:00-2359", "1704153540000"},
      {"2024-01-01T00:00:00+0000", "1704067200000"},
      {"2024-01-01T00:00:00-0000", "1704067200000"},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = read_datetime(c.text);
    // The brackets keep an empty text or a trailing space visible in the failure output.
    if (got != c.expected) faults += "[" + c.text + "] " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(DurationText, ReadsOrRefusesEachText) {
  const std::string pattern = "invalid duration pattern";
  const std::string overflow = "Duration overflows internal representation";
  // Units must run d, h, m, s, ms, each at most once, and a leading minus covers the whole sum:
  // `-1h1ms` is -3600001. The limits are exact: 106751991167 days are 9223372036828800000 ms, and
  // 7h12m55s807ms adds the 25975807 left up to the highest count. One millisecond more fits only
  // when negative, so the sign has to count while the range is checked; a positive signed 64-bit
  // total could not hold that magnitude.
  const Case cases[] = {
      {"1d2h3m4s5ms", "93784005"},
      {"-1d", "-86400000"},
      {"-0ms", "0"},
      {"0001s", "1000"},
      {"1ms", "1"},
      {"1m", "60000"},
      {"1h30m", "5400000"},
      {"2m5ms", "120005"},
      {"-1h1ms", "-3600001"},
      {"", pattern},
      {"-", pattern},
      {"+1h", pattern},
      {"1h1d", pattern},
      {"1d1d", pattern},
      {"1ms1s", pattern},
      {"1.5h", pattern},
      {"1D", pattern},
      {"1 h", pattern},
      {"1", pattern},
      {"h", pattern},
      {"--1h", pattern},
      {"1d-1h", pattern},
      {"1msms", pattern},
      {"1h ", pattern},
      {"9223372036854775807ms", "9223372036854775807"},
      {"9223372036854775808ms", overflow},
      {"-9223372036854775808ms", "-9223372036854775808"},
      {"-9223372036854775809ms", overflow},
      {"106751991167d", "9223372036828800000"},
      {"106751991168d", overflow},
      {"-106751991167d", "-9223372036828800000"},
      {"106751991167d7h12m55s807ms", "9223372036854775807"},
      {"106751991167d7h12m55s808ms", overflow},
      {"-106751991167d7h12m55s808ms", "-9223372036854775808"},
      {"99999999999999999999s", overflow},
      {"18446744073709551615ms", overflow},
      {"9223372036854775808s", overflow},
      // The pattern is checked before any quantity is read.
      {"99999999999999999999h1d", pattern},
  };
  std::string faults;
  for (const auto& c : cases) {
    // A quantity too large for any 64-bit integer must come back as the overflow message, while a
    // text with a wrong unit order gets the pattern message whatever its numbers are.
    std::string got = read_duration(c.text);
    if (got != c.expected) faults += "[" + c.text + "] " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(DateTimeConstructors, ValuesAndErrors) {
  const std::string datetime_help =
      " | help valid datetime strings start with `YYYY-MM-DD` and may optionally include `THH:MM:SS` plus `Z`, "
      "`.SSSZ`, or an offset like `+0700`";
  const std::string duration_help =
      " | help valid duration strings are concatenated quantity-unit pairs with an optional leading `-`, for "
      "example `1d2h3m4s50ms`";
  // A value made by a constructor prints the text it was given, so `-1d` stays `-1d` and is not
  // rewritten in milliseconds. Help follows a refused text, but not an argument of the wrong type.
  EXPECT_EQ(
      call_faults({
          {"datetime", {str("2024-01-01")}, "value datetime(\"2024-01-01\")"},
          {"duration", {str("-1d")}, "value duration(\"-1d\")"},
          {"datetime",
           {str("x")},
           "error error while evaluating `datetime` extension function: invalid date pattern" + datetime_help},
          {"datetime",
           {str("2024-01-01T10:00:00+2400")},
           "error error while evaluating `datetime` extension function: invalid offset range: 240" + datetime_help},
          {"duration",
           {str("1x")},
           "error error while evaluating `duration` extension function: invalid duration pattern" + duration_help},
          {"duration",
           {str("9223372036854775808ms")},
           "error error while evaluating `duration` extension function: Duration overflows internal representation" +
               duration_help},
          {"datetime", {ast::Value(1)}, "error type error: expected string, got long"},
          {"duration", {ast::Value(true)}, "error type error: expected string, got bool"},
      }),
      "");
}

TEST(DateTimeValues, RebuildingCallsPrintThroughThePolicyPrinter) {
  // A duration built from a bare count has no source text, so it is rebuilt as a constructor call
  // in milliseconds, the unit that can express every count exactly.
  EXPECT_EQ(ast::to_string(Duration(-1500).canonical_repr().expr()), "duration(\"-1500ms\")");
  EXPECT_EQ(Duration(-1500).to_string(), "-1500ms");
  // A method-style call on a call prints its receiver in parentheses.
  EXPECT_EQ(ast::to_string(DateTime(-1).canonical_repr().expr()),
            "(datetime(\"1970-01-01\")).offset(duration(\"-1ms\"))");
  // A whole number of days from the epoch still prints as an offset from 1970-01-01, not as the
  // date 1970-01-02.
  EXPECT_EQ(ast::to_string(DateTime(86400000).canonical_repr().expr()),
            "(datetime(\"1970-01-01\")).offset(duration(\"86400000ms\"))");
  EXPECT_EQ(DateTime(5).debug_form(), "DateTime { epoch: 5 }");
  EXPECT_EQ(Duration(5).debug_form(), "Duration { ms: 5 }");
  // Every count survives the round trip through text, the extremes included.
  for (std::int64_t ms : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::int64_t{0},
                          std::numeric_limits<std::int64_t>::max()}) {
    // The lowest count is the demanding case: its text has the magnitude 9223372036854775808,
    // which is one above the highest signed 64-bit value and is accepted only with the minus.
    EXPECT_EQ(parse_duration(Duration(ms).to_string())->ms(), ms);
  }
}

TEST(DateTimeValues, EqualityAndOrder) {
  DateTime t(0);
  Duration d(0);
  EXPECT_EQ(t.cmp_extvalue(d), std::weak_ordering::less);  // `datetime` sorts before `duration`
  EXPECT_EQ(d.cmp_extvalue(t), std::weak_ordering::greater);
  // Both hold the count 0, so it is the type that keeps them apart.
  EXPECT_FALSE(t.equals_extvalue(d));
  EXPECT_TRUE(t.equals_extvalue(DateTime(0)));
  EXPECT_EQ(DateTime(-5).cmp_extvalue(DateTime(3)), std::weak_ordering::less);
  EXPECT_EQ(Duration(7).cmp_extvalue(Duration(7)), std::weak_ordering::equivalent);
  EXPECT_TRUE(t.supports_operator_overloading());
  EXPECT_TRUE(d.supports_operator_overloading());
  // Values equal by count whatever text made them.
  EXPECT_EQ(make("datetime", "2024-01-01"), make("datetime", "2024-01-01T00:00:00Z"));
  // Both are 3600000 ms. Equality ignores the constructor text, although that text is what such a
  // value prints.
  EXPECT_EQ(make("duration", "1h"), make("duration", "60m"));
}

}  // namespace
