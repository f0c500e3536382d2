// The date-time extension's methods and the extension object itself.
#include "extensions/names.h"
#include "extensions/support.h"
#include "orvane_policy_core/extensions/datetime.h"

namespace orvane_policy_core::extensions::datetime {

namespace {

namespace text {
// The `{}` slots are filled in order from the argument list at the fill_template call, so
// reordering the slots or the arguments swaps the quoted values. Here the instant comes first and
// the duration second.
constexpr std::string_view offset_overflow = "overflows when adding an offset: {}+({})";
constexpr std::string_view duration_since_overflow = "overflows when computing the duration between {} and {}";
constexpr std::string_view to_date_overflow = "overflows when computing the date of {}";
}  // namespace text

// A computed value in the form values hold: with the call that rebuilds it, without location.
template <class V>
ast::Value wrap(V value) {
  // The rebuilding call is taken from the value before the shared copy is made, and its name and
  // arguments are then moved out because c is not used again.
  ExtFuncCall c = value.as_ext_func_call();
  return extension_value(std::move(c.func), std::move(c.args), std::make_shared<const V>(value), std::nullopt);
}

// The printed constructor call of an instant, as overflow messages quote it.
std::string call_text(std::int64_t epoch) { return ast::to_string(DateTime(epoch).canonical_repr().expr()); }

// The remainder of a day, kept non-negative. C++ `%` takes the sign of the dividend, so an instant
// of -1 ms gives -1 and is lifted to 86399999, the last millisecond of the day before the epoch.
// Both to_date and to_time depend on this for instants before the epoch.
std::int64_t euclid_mod_day(std::int64_t x) {
  std::int64_t r = x % MS_PER_DAY;
  return r < 0 ? r + MS_PER_DAY : r;
}

// Shared body of the duration conversions. The divisor is a template argument, so each unit is
// fixed at compile time. A duration of -1500 ms gives -1 in seconds, not -2, unlike the rounding
// down that to_date does.
template <std::int64_t Divisor>
ast::EvalResult<ast::Value> in_units(const ast::Value& receiver) {
  auto ms = as_duration(receiver);
  if (!ms) return std::unexpected(std::move(ms.error()));
  return ast::Value(*ms / Divisor);  // truncates towards zero
}

}  // namespace

// Unwraps a value to its epoch milliseconds, or passes on the error from extension_arg when the
// value does not convert. The same name is given twice because the type and its constructor share
// it, whereas ipaddr passes two different names.
ast::EvalResult<std::int64_t> as_datetime(const ast::Value& value) {
  auto v = extension_arg<DateTime>(value, datetime_constructor_name(), datetime_constructor_name());
  if (!v) return std::unexpected(std::move(v.error()));
  return (*v)->epoch();
}

ast::EvalResult<std::int64_t> as_duration(const ast::Value& value) {
  auto v = extension_arg<Duration>(value, duration_constructor_name(), duration_constructor_name());
  if (!v) return std::unexpected(std::move(v.error()));
  return (*v)->ms();
}

// The receiver is converted before the duration, so if both arguments are bad the error is about
// the receiver.
ast::EvalResult<ast::Value> offset(const ast::Value& receiver, const ast::Value& duration) {
  auto epoch = as_datetime(receiver);
  if (!epoch) return std::unexpected(std::move(epoch.error()));
  auto ms = as_duration(duration);
  if (!ms) return std::unexpected(std::move(ms.error()));
  std::int64_t sum = 0;
  // The builtin reports a sum outside the 64-bit range instead of running into signed overflow,
  // which is undefined. Adding 1 ms to the greatest instant ends here as an evaluation error that
  // quotes both operands.
  if (__builtin_add_overflow(*epoch, *ms, &sum)) {
    return std::unexpected(extension_err(
        kernel::fill_template(text::offset_overflow, {call_text(*epoch), Duration(*ms).to_string()}),
        offset_method_name(), std::nullopt));
  }
  return wrap(DateTime(sum));
}

// Computes receiver minus other, so the result is positive when the receiver is the later instant:
// 5000 and 2000 give 3000 ms, and swapping them gives -3000 ms.
ast::EvalResult<ast::Value> duration_since(const ast::Value& receiver, const ast::Value& other) {
  auto a = as_datetime(receiver);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = as_datetime(other);
  if (!b) return std::unexpected(std::move(b.error()));
  std::int64_t difference = 0;
  // Two valid instants of opposite sign can lie further apart than 64 bits can hold, so the
  // subtraction is checked as well.
  if (__builtin_sub_overflow(*a, *b, &difference)) {
    return std::unexpected(
        extension_err(kernel::fill_template(text::duration_since_overflow, {call_text(*a), call_text(*b)}),
                      duration_since_name(), std::nullopt));
  }
  return wrap(Duration(difference));
}

ast::EvalResult<ast::Value> to_date(const ast::Value& receiver) {
  auto x = as_datetime(receiver);
  if (!x) return std::unexpected(std::move(x.error()));
  std::int64_t start = 0;
  // Taking away the non-negative remainder rounds down to the start of the day: -1 becomes
  // -86400000, not 0. Overflow is possible just for instants in the partial day at the very bottom
  // of the 64-bit range, whose start is not representable.
  if (__builtin_sub_overflow(*x, euclid_mod_day(*x), &start)) {
    return std::unexpected(extension_err(kernel::fill_template(text::to_date_overflow, {call_text(*x)}),
                                         to_date_name(), std::nullopt));
  }
  return wrap(DateTime(start));
}

// The counterpart of to_date: the offset within the day, from 0 up to one millisecond short of a
// full day. That range always fits, so no overflow check is needed. For any instant where to_date
// succeeds, date plus time gives the instant back.
ast::EvalResult<ast::Value> to_time(const ast::Value& receiver) {
  auto x = as_datetime(receiver);
  if (!x) return std::unexpected(std::move(x.error()));
  return wrap(Duration(euclid_mod_day(*x)));
}

ast::EvalResult<ast::Value> to_milliseconds(const ast::Value& r) { return in_units<1>(r); }
ast::EvalResult<ast::Value> to_seconds(const ast::Value& r) { return in_units<MS_PER_SECOND>(r); }
ast::EvalResult<ast::Value> to_minutes(const ast::Value& r) { return in_units<MS_PER_MINUTE>(r); }
ast::EvalResult<ast::Value> to_hours(const ast::Value& r) { return in_units<MS_PER_HOUR>(r); }
ast::EvalResult<ast::Value> to_days(const ast::Value& r) { return in_units<MS_PER_DAY>(r); }

ast::Extension extension() {
  using ast::CallStyle;
  using ast::ExtensionFunction;
  using ast::SchemaType;
  SchemaType datetime_type = SchemaType::Extension{datetime_constructor_name()};
  SchemaType duration_type = SchemaType::Extension{duration_constructor_name()};
  // Helper for the five conversions, which share a signature: a duration receiver and a Long
  // result. It captures duration_type by reference and so must not outlive this call.
  auto unit = [&](const ast::Name& name, ast::UnaryFunctionObject f) {
    return ExtensionFunction::unary(name, CallStyle::MethodStyle, std::move(f), SchemaType::Long{}, duration_type);
  };
  std::vector<ExtensionFunction> functions;
  // The result type comes before the argument type in these calls. Each constructor takes exactly
  // one string and returns its extension type, which is the shape the registry looks for when it
  // maps a type to its constructor.
  functions.push_back(ExtensionFunction::unary(datetime_constructor_name(), CallStyle::FunctionStyle, datetime_from_str,
                                               datetime_type, SchemaType::String{}));
  functions.push_back(ExtensionFunction::unary(duration_constructor_name(), CallStyle::FunctionStyle, duration_from_str,
                                               duration_type, SchemaType::String{}));
  // For binary functions the braces hold the receiver's type first, then the argument's, matching
  // the parameter order of the C++ function.
  functions.push_back(ExtensionFunction::binary(offset_method_name(), CallStyle::MethodStyle, offset, datetime_type,
                                                {datetime_type, duration_type}));
  functions.push_back(ExtensionFunction::binary(duration_since_name(), CallStyle::MethodStyle, duration_since,
                                                duration_type, {datetime_type, datetime_type}));
  functions.push_back(
      ExtensionFunction::unary(to_date_name(), CallStyle::MethodStyle, to_date, datetime_type, datetime_type));
  functions.push_back(
      ExtensionFunction::unary(to_time_name(), CallStyle::MethodStyle, to_time, duration_type, datetime_type));
  functions.push_back(unit(to_milliseconds_name(), to_milliseconds));
  functions.push_back(unit(to_seconds_name(), to_seconds));
  functions.push_back(unit(to_minutes_name(), to_minutes));
  functions.push_back(unit(to_hours_name(), to_hours));
  functions.push_back(unit(to_days_name(), to_days));
  // Both type names go in the last list, which the decimal and ipaddr extensions leave empty.
  return ast::Extension(datetime_constructor_name(), std::move(functions),
                        {datetime_constructor_name(), duration_constructor_name()});
}

}  // namespace orvane_policy_core::extensions::datetime
