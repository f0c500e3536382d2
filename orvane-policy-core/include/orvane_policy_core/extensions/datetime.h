#pragma once
// Instants and spans of time: `datetime` (milliseconds since 1970-01-01T00:00:00 UTC, proleptic
// Gregorian calendar, no leap seconds) and `duration` (signed milliseconds), each one signed
// 64-bit count. This header holds the two values, their text forms and constructors, and the
// extension with its methods (`offset`, `durationSince`, `toDate`, `toTime` and the unit
// conversions). The text readers are hand-written matchers with exactly the acceptance of the
// fixed patterns the messages are named after; all arithmetic is checked, nothing wraps.
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::extensions::datetime {

inline constexpr std::int64_t MS_PER_SECOND = 1000;
inline constexpr std::int64_t MS_PER_MINUTE = 60'000;
inline constexpr std::int64_t MS_PER_HOUR = 3'600'000;
inline constexpr std::int64_t MS_PER_DAY = 86'400'000;

// The constructor call that rebuilds a value.
struct ExtFuncCall {
  ast::Name func;
  std::vector<ast::RestrictedExpr> args;
};

class DateTime final : public ast::InternalExtensionValue {
 public:
  explicit DateTime(std::int64_t epoch) : epoch_(epoch) {}
  std::int64_t epoch() const { return epoch_; }

  // `datetime("1970-01-01").offset(duration("<epoch>ms"))`, never the calendar form.
  ExtFuncCall as_ext_func_call() const;

  std::string debug_form() const override;
  ast::Name type_name() const override;
  bool supports_operator_overloading() const override { return true; }
  ast::RestrictedExpr canonical_repr() const override;
  bool equals_extvalue(const ast::InternalExtensionValue& other) const override;
  std::weak_ordering cmp_extvalue(const ast::InternalExtensionValue& other) const override;

  friend bool operator==(const DateTime& a, const DateTime& b) { return a.epoch_ == b.epoch_; }
  friend std::strong_ordering operator<=>(const DateTime& a, const DateTime& b) { return a.epoch_ <=> b.epoch_; }

 private:
  std::int64_t epoch_;
};

class Duration final : public ast::InternalExtensionValue {
 public:
  explicit Duration(std::int64_t ms) : ms_(ms) {}
  std::int64_t ms() const { return ms_; }

  // "-1500ms".
  std::string to_string() const;
  // `duration("<ms>ms")`.
  ExtFuncCall as_ext_func_call() const;

  std::string debug_form() const override;
  ast::Name type_name() const override;
  bool supports_operator_overloading() const override { return true; }
  ast::RestrictedExpr canonical_repr() const override;
  bool equals_extvalue(const ast::InternalExtensionValue& other) const override;
  std::weak_ordering cmp_extvalue(const ast::InternalExtensionValue& other) const override;

  friend bool operator==(const Duration& a, const Duration& b) { return a.ms_ == b.ms_; }
  friend std::strong_ordering operator<=>(const Duration& a, const Duration& b) { return a.ms_ <=> b.ms_; }

 private:
  std::int64_t ms_;
};

enum class DateTimeParseErrorKind : std::uint8_t {
  InvalidDatePattern,
  InvalidDate,
  InvalidHMSPattern,
  InvalidHMS,
  InvalidMSOffsetPattern,
  InvalidOffset,
};

struct DateTimeParseError {
  DateTimeParseErrorKind kind;
  std::string text;            // the date (`InvalidDate`) or hh:mm:ss (`InvalidHMS`)
  std::uint32_t hours = 0;     // the offset of `InvalidOffset`
  std::uint32_t minutes = 0;

  std::string message() const;
  friend bool operator==(const DateTimeParseError&, const DateTimeParseError&) = default;
};

enum class DurationParseError : std::uint8_t { InvalidPattern, Overflow };
std::string_view message(DurationParseError e);

// `YYYY-MM-DD`, optionally `THH:MM:SS` followed by `Z`, `.SSSZ`, `+hhmm`/`-hhmm` or
// `.SSS+hhmm`/`.SSS-hhmm`.
std::expected<DateTime, DateTimeParseError> parse_datetime(std::string_view text);
// An optional `-`, then at most one quantity of each unit in the order d, h, m, s, ms.
std::expected<Duration, DurationParseError> parse_duration(std::string_view text);

// The names: `datetime`, `duration`, `offset`, `durationSince`, `toDate`, `toTime`, `toDays`,
// `toHours`, `toMinutes`, `toSeconds`, `toMilliseconds`.
const ast::Name& datetime_constructor_name();
const ast::Name& duration_constructor_name();
const ast::Name& offset_method_name();
const ast::Name& duration_since_name();
const ast::Name& to_date_name();
const ast::Name& to_time_name();
const ast::Name& to_days_name();
const ast::Name& to_hours_name();
const ast::Name& to_minutes_name();
const ast::Name& to_seconds_name();
const ast::Name& to_milliseconds_name();

// The execution failure of the function `name`, without location.
evaluator::EvaluationError extension_err(std::string msg, const ast::Name& name, std::optional<std::string> advice);

// The constructors.
ast::EvalResult<ast::Value> datetime_from_str(const ast::Value& arg);
ast::EvalResult<ast::Value> duration_from_str(const ast::Value& arg);

// The extension named `datetime` with its eleven functions, freshly built; `datetime` and
// `duration` order with `<` and `<=`.
ast::Extension extension();

ast::EvalResult<std::int64_t> as_datetime(const ast::Value& value);
ast::EvalResult<std::int64_t> as_duration(const ast::Value& value);

ast::EvalResult<ast::Value> offset(const ast::Value& receiver, const ast::Value& duration);
ast::EvalResult<ast::Value> duration_since(const ast::Value& receiver, const ast::Value& other);
ast::EvalResult<ast::Value> to_date(const ast::Value& receiver);
ast::EvalResult<ast::Value> to_time(const ast::Value& receiver);
ast::EvalResult<ast::Value> to_milliseconds(const ast::Value& receiver);
ast::EvalResult<ast::Value> to_seconds(const ast::Value& receiver);
ast::EvalResult<ast::Value> to_minutes(const ast::Value& receiver);
ast::EvalResult<ast::Value> to_hours(const ast::Value& receiver);
ast::EvalResult<ast::Value> to_days(const ast::Value& receiver);

}  // namespace orvane_policy_core::extensions::datetime
