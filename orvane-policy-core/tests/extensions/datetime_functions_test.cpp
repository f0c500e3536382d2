/*
 * Checks the arithmetic, splitting, conversion and error behaviour of the datetime and duration
 * functions by calling them by name on prepared values. Instants are built as an offset from
 * 1970-01-01 and spans from millisecond text, so a test can start from a chosen 64-bit count.
 * Results are flattened to prefixed strings, which lets one table mix instants, spans, longs and
 * errors. The table tests collect mismatches in one string and compare it with the empty string at
 * the end, so a single run shows each failing row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "extensions/ext_test_support.h"
#include "orvane_policy_core/extensions/datetime.h"

namespace orvane_policy_core::extensions::datetime {
namespace {

using testing::call;
using testing::call_faults;
using testing::describe;
using testing::make;
using testing::str;

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// A computed instant or span, as the methods return them.
ast::Value instant(std::int64_t epoch) {
  // Adding to a zero epoch cannot overflow and millisecond text covers the full 64-bit range, so
  // the result can be dereferenced unchecked. The value prints as this `offset` call, with the
  // count in ms, and the overflow messages below rely on that text.
  return *call("offset", {make("datetime", "1970-01-01"), make("duration", std::to_string(epoch) + "ms")});
}
ast::Value span(std::int64_t ms) { return make("duration", std::to_string(ms) + "ms"); }

// "epoch N", "ms N", "long N" or the error.
std::string outcome(const ast::EvalResult<ast::Value>& r) {
  // Errors, longs and other values fall back to the common description. The prefixes matter to
  // callers: the recomposing test cuts off 6 characters for "epoch " and 3 for "ms ".
  if (!r) return describe(r);
  if (const auto* ext = r->as_extension()) {
    if (const auto* t = dynamic_cast<const DateTime*>(ext->value().get())) return "epoch " + std::to_string(t->epoch());
    if (const auto* d = dynamic_cast<const Duration*>(ext->value().get())) return "ms " + std::to_string(d->ms());
  }
  return describe(r);
}

TEST(DateTimeFunctions, ArithmeticAndSplitting) {
  struct Case {
    const char* fn;
    std::vector<ast::Value> args;
    std::string expected;
  };
  ast::Value jan1 = make("datetime", "2024-01-01"), jan2 = make("datetime", "2024-01-02");
  ast::Value june = make("datetime", "2024-06-15T12:30:45.250-0700");
  ast::Value before_epoch = make("datetime", "1969-12-31T23:59:59.999Z");
  // Splitting rounds down to the start of the UTC day: 12:30:45.250-0700 is 19:30:45.250 UTC, or
  // 70245250 ms into its day, and -1 ms gives day -86400000 with time 86399999. Unit conversions
  // cut toward zero instead, so -1999 ms is -1 second and -1 ms is 0 days. `toTime` still works at
  // the lowest count, although the start of that day lies 60424192 ms earlier and does not fit in
  // 64 bits.
  const Case cases[] = {
      {"offset", {jan1, make("duration", "1d")}, "epoch 1704153600000"},
      {"offset", {jan1, make("duration", "-1d")}, "epoch 1703980800000"},
      {"durationSince", {jan2, jan1}, "ms 86400000"},
      {"durationSince", {jan1, jan2}, "ms -86400000"},
      {"toDate", {june}, "epoch 1718409600000"},
      {"toTime", {june}, "ms 70245250"},
      {"toDate", {before_epoch}, "epoch -86400000"},
      {"toTime", {before_epoch}, "ms 86399999"},
      {"toDate", {instant(-86400000)}, "epoch -86400000"},
      {"toTime", {instant(i64_min)}, "ms 60424192"},
      {"toDate", {instant(-9223372036828800000)}, "epoch -9223372036828800000"},
      {"toDate", {instant(i64_max)}, "epoch 9223372036828800000"},
      {"toMilliseconds", {span(-1)}, "value -1"},
      {"toSeconds", {span(1999)}, "value 1"},
      {"toSeconds", {span(-1999)}, "value -1"},
      {"toMinutes", {span(119999)}, "value 1"},
      {"toHours", {make("duration", "-90m")}, "value -1"},
      {"toDays", {span(-1)}, "value 0"},
      {"toDays", {span(-86400001)}, "value -1"},
      {"toDays", {span(i64_min)}, "value -106751991167"},
      {"toMilliseconds", {span(i64_min)}, "value -9223372036854775808"},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = outcome(call(c.fn, c.args));
    if (got != c.expected) faults += std::string(c.fn) + " " + c.args[0].to_string() + ": " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(DateTimeFunctions, ToDateAndToTimeRecomposeTheInstant) {
  std::string faults;
  // Covers both sides of zero, the last millisecond before year 0000, the earliest day start that
  // fits in 64 bits and the highest count. The lowest count cannot be used here: `toDate`
  // overflows on it, and `std::stoll` would throw on the error text.
  for (std::int64_t x : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{1718479845250}, std::int64_t{-62167219200001},
                         std::int64_t{-9223372036828800000}, i64_max}) {
    auto date = outcome(call("toDate", {instant(x)}));
    auto time = outcome(call("toTime", {instant(x)}));
    std::int64_t d = std::stoll(date.substr(6)), t = std::stoll(time.substr(3));
    // The sum alone is not enough. Rounding toward zero would split -1 into date 0 and time -1,
    // which still adds up, so the time must also lie within one day.
    if (d + t != x || t < 0 || t >= MS_PER_DAY) faults += std::to_string(x) + ": " + date + " " + time + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(DateTimeFunctions, OverflowsAreExecutionErrorsNamingTheFunction) {
  struct Case {
    const char* fn;
    std::vector<ast::Value> args;
    std::string expected;
  };
  const std::string max_call = "(datetime(\"1970-01-01\")).offset(duration(\"9223372036854775807ms\"))";
  const std::string min_call = "(datetime(\"1970-01-01\")).offset(duration(\"-9223372036854775808ms\"))";
  // The rows sit just past the limits. Subtracting -1 from the highest count needs one more than
  // fits, and -9223372036828800001 is one millisecond before the earliest day start that fits, so
  // its own day begins out of range.
  const Case cases[] = {
      {"offset",
       {instant(i64_max), span(1)},
       "error error while evaluating `offset` extension function: overflows when adding an offset: " + max_call +
           "+(1ms)"},
      {"offset",
       {instant(i64_min), span(-1)},
       "error error while evaluating `offset` extension function: overflows when adding an offset: " + min_call +
           "+(-1ms)"},
      {"durationSince",
       {instant(i64_max), instant(-1)},
       "error error while evaluating `durationSince` extension function: overflows when computing the duration "
       "between " +
           max_call + " and (datetime(\"1970-01-01\")).offset(duration(\"-1ms\"))"},
      {"toDate",
       {instant(i64_min)},
       "error error while evaluating `toDate` extension function: overflows when computing the date of " + min_call},
      {"toDate",
       {instant(-9223372036828800001)},
       "error error while evaluating `toDate` extension function: overflows when computing the date of "
       "(datetime(\"1970-01-01\")).offset(duration(\"-9223372036828800001ms\"))"},
  };
  std::string faults;
  for (const auto& c : cases) {
    auto r = call(c.fn, c.args);
    if (describe(r) != c.expected) faults += std::string(c.fn) + ": " + describe(r) + "\n";
    // These errors carry neither a source location nor help text, unlike the constructor errors,
    // which come with advice.
    if (!r && (r.error().source_loc() || r.error().help())) faults += std::string(c.fn) + ": located or advised\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(DateTimeFunctions, ArgumentErrorsReceiverFirst) {
  // The argument count is checked before use, and the receiver's type before the second
  // argument's: `offset` on a long and a bool complains about the long. In these rows the
  // constructor hint appears only when a string stands where a datetime or duration belongs.
  ast::Value t = make("datetime", "2024-01-01"), d = make("duration", "1h");
  EXPECT_EQ(
      call_faults({
          {"toDays", {t}, "error type error: expected duration, got datetime"},
          {"offset",
           {t, str("1h")},
           "error type error: expected duration, got string | help maybe you forgot to apply the `duration` "
           "constructor?"},
          {"durationSince", {t, d}, "error type error: expected datetime, got duration"},
          {"toDate",
           {str("2024-01-01")},
           "error type error: expected datetime, got string | help maybe you forgot to apply the `datetime` "
           "constructor?"},
          {"toTime", {make("decimal", "1.0")}, "error type error: expected datetime, got decimal"},
          {"offset", {ast::Value(1), ast::Value(true)}, "error type error: expected datetime, got long"},
          {"toDate",
           {t, t},
           "error wrong number of arguments provided to extension function `toDate`: expected 1, got 2"},
          {"offset", {t}, "error wrong number of arguments provided to extension function `offset`: expected 2, got 1"},
      }),
      "");
}

TEST(DateTimeFunctions, ComputedValuesRebuildThroughTheirCalls) {
  // The computed value prints its count and not the argument's text, so `1d` comes back as
  // `86400000ms`.
  auto next_day = call("offset", {make("datetime", "1970-01-01"), make("duration", "1d")});
  ASSERT_TRUE(next_day.has_value());
  EXPECT_EQ(next_day->to_string(), "(datetime(\"1970-01-01\")).offset(duration(\"86400000ms\"))");
  EXPECT_FALSE(next_day->loc().has_value());
  // The second instant is 1.5 seconds later than the first, so the difference is negative.
  auto since = call("durationSince", {make("datetime", "2024-01-01"), make("datetime", "2024-01-01T00:00:01.500Z")});
  EXPECT_EQ(since->to_string(), "duration(\"-1500ms\")");
  // Equal to the value a constructor makes from other text.
  EXPECT_EQ(*next_day, make("datetime", "1970-01-02"));
}

}  // namespace
}  // namespace orvane_policy_core::extensions::datetime
