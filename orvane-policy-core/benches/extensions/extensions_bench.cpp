// Costs of reading decimal, IP address, date-time and duration text, and of comparing values,
// both on the bare value types and through the registry's functions as the evaluator calls them.
#include <benchmark/benchmark.h>

#include "orvane_policy_core/extensions/datetime.h"
#include "orvane_policy_core/extensions/decimal.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/extensions/ipaddr.h"

namespace {

using namespace orvane_policy_core;
namespace ext = orvane_policy_core::extensions;

// Calls the one-argument constructor registered under `fn` and returns its value as an independent
// copy. No step is checked before it is dereferenced, so `fn` must be a registered, unreserved
// name and `text` must be valid for it.
ast::Value constructed(const char* fn, const char* text) {
  auto ctor = ext::Extensions::all_available().func(ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(fn))));
  std::vector<ast::Value> args{ast::Value(ast::Literal(std::string(text)))};
  return *(*ctor)->call(args)->as_value();
}

// The text has a sign, twelve whole digits and four decimals, so both sides of the point get work.
void BM_DecimalParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ext::decimal::Decimal::from_str("-922337203685.4775"));
}
BENCHMARK(BM_DecimalParse);

// Function lookup and arguments are prepared outside the loop, leaving only the call to be timed.
// The operands are the same number written two ways, so the answer is false.
void BM_DecimalLessThanCall(benchmark::State& state) {
  const ast::ExtensionFunction* f = *ext::Extensions::all_available().func(ext::decimal::less_than_name());
  std::vector<ast::Value> args{constructed("decimal", "1.25"), constructed("decimal", "1.2500")};
  for (auto _ : state) benchmark::DoNotOptimize(f->call(args));
}
BENCHMARK(BM_DecimalLessThanCall);

// Unlike the bare parse above, this also pays for unpacking the argument and wrapping the result
// as a value.
void BM_DecimalConstructorCall(benchmark::State& state) {
  const ast::ExtensionFunction* f = *ext::Extensions::all_available().func(ext::decimal::decimal_from_str_name());
  std::vector<ast::Value> args{ast::Value(ast::Literal(std::string("12345.6789")))};
  for (auto _ : state) benchmark::DoNotOptimize(f->call(args));
}
BENCHMARK(BM_DecimalConstructorCall);

void BM_IpParseV4(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ext::ipaddr::IPAddr::from_str("192.168.100.200/24"));
}
BENCHMARK(BM_IpParseV4);

// Six groups are written out, so `::` has to expand to the two missing zero groups.
void BM_IpParseV6(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ext::ipaddr::IPAddr::from_str("2001:db8:85a3::8a2e:370:7334/64"));
}
BENCHMARK(BM_IpParseV6);

void BM_IpPrintV6(benchmark::State& state) {
  auto a = *ext::ipaddr::IPAddr::from_str("2001:db8:85a3::8a2e:370:7334/64");
  for (auto _ : state) benchmark::DoNotOptimize(a.to_string());
}
BENCHMARK(BM_IpPrintV6);

// The address comes first and the range second. The first 32 bits agree, so the answer is true.
void BM_IpIsInRangeCall(benchmark::State& state) {
  const ast::ExtensionFunction* f = *ext::Extensions::all_available().func(ext::ipaddr::is_in_range_name());
  std::vector<ast::Value> args{constructed("ip", "2001:db8::1"), constructed("ip", "2001:db8::/32")};
  for (auto _ : state) benchmark::DoNotOptimize(f->call(args));
}
BENCHMARK(BM_IpIsInRangeCall);

// Both sides have the same address and differ only in prefix, so comparing address bits alone
// cannot tell them apart.
void BM_IpCompare(benchmark::State& state) {
  auto a = *ext::ipaddr::IPAddr::from_str("10.0.0.1"), b = *ext::ipaddr::IPAddr::from_str("10.0.0.1/8");
  for (auto _ : state) benchmark::DoNotOptimize(a.cmp_extvalue(b));
}
BENCHMARK(BM_IpCompare);

void BM_DateTimeParseDate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ext::datetime::parse_datetime("2024-06-15"));
}
BENCHMARK(BM_DateTimeParseDate);

// Exercises every part: date, time, milliseconds and an offset, which places this moment at
// 19:30:45.250 UTC.
void BM_DateTimeParseFull(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ext::datetime::parse_datetime("2024-06-15T12:30:45.250-0700"));
}
BENCHMARK(BM_DateTimeParseFull);

// Uses all five units once, adding up to 93,784,005 milliseconds.
void BM_DurationParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ext::datetime::parse_duration("1d2h3m4s5ms"));
}
BENCHMARK(BM_DurationParse);

// `<` on two date-times: the value order, through the extension values' own comparison.
void BM_DateTimeValueLess(benchmark::State& state) {
  // The second moment lies one millisecond after the start of the same day, so the operands are
  // close but not equal.
  ast::Value a = constructed("datetime", "2024-01-01"), b = constructed("datetime", "2024-01-01T00:00:00.001Z");
  for (auto _ : state) benchmark::DoNotOptimize(a < b);
}
BENCHMARK(BM_DateTimeValueLess);

// The date-time is the first argument and the duration the second, as for a method call on the
// date-time.
void BM_DateTimeOffsetCall(benchmark::State& state) {
  const ast::ExtensionFunction* f = *ext::Extensions::all_available().func(ext::datetime::offset_method_name());
  std::vector<ast::Value> args{constructed("datetime", "2024-01-01"), constructed("duration", "1h")};
  for (auto _ : state) benchmark::DoNotOptimize(f->call(args));
}
BENCHMARK(BM_DateTimeOffsetCall);

}  // namespace
