// Date-time and duration values, their text forms and their constructors.
#include "orvane_policy_core/extensions/datetime.h"

#include <limits>

#include "extensions/names.h"
#include "extensions/support.h"

namespace orvane_policy_core::extensions::datetime {

namespace {

namespace text {
constexpr std::string_view invalid_date_pattern = "invalid date pattern";
constexpr std::string_view invalid_date = "invalid date: {}";
constexpr std::string_view invalid_hms_pattern = "invalid hour/minute/second pattern";
constexpr std::string_view invalid_hms = "invalid hour/minute/second: {}";
constexpr std::string_view invalid_ms_offset_pattern = "invalid millisecond and/or offset pattern";
constexpr std::string_view invalid_offset = "invalid offset range: {}{}";
constexpr std::string_view invalid_duration_pattern = "invalid duration pattern";
constexpr std::string_view duration_overflow = "Duration overflows internal representation";
constexpr std::string_view datetime_advice =
    "valid datetime strings start with `YYYY-MM-DD` and may optionally include `THH:MM:SS` plus `Z`, `.SSSZ`, or an "
    "offset like `+0700`";
constexpr std::string_view duration_advice =
    "valid duration strings are concatenated quantity-unit pairs with an optional leading `-`, for example "
    "`1d2h3m4s50ms`";
// Base date from which a datetime's call form is rebuilt; it has to parse to epoch 0, or the
// offset added to it would land on another instant.
constexpr std::string_view epoch_date = "1970-01-01";
constexpr std::string_view ms_display = "{}ms";
}  // namespace text

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits at the given positions of `s` (which must be long enough).
bool digits_at(std::string_view s, std::initializer_list<std::size_t> positions) {
  for (std::size_t p : positions) {
    if (!is_digit(s[p])) return false;
  }
  return true;
}

// Does not check for overflow or for non-digits: callers pass at most four characters that
// `digits_at` has accepted. "07" gives 7.
unsigned number(std::string_view digits) {
  unsigned n = 0;
  for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  return n;
}

bool is_leap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, since it indexes the table after subtracting one.
  return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of its year.
  y -= m <= 2;
  // Rounds down for negative years too: January of year 0000 becomes year -1, which gives era -1
  // and year 399 within it, where plain division would give era 0 and a negative remainder.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year, from 0: March 1 gives 0, April 1 gives (153 + 2) / 5 = 31,
  // January 1 gives 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and the last constant moves day 0 to 1970-01-01. That
  // date gives era 4, year 369 and day 306, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The text must stay readable by `parse_duration`, since the call forms below are built from it; a
// negative count such as `-5ms` is accepted there as well.
std::string ms_text(std::int64_t ms) { return kernel::fill_template(text::ms_display, {std::to_string(ms)}); }

ast::Expr call(const ast::Name& fn, std::string arg) {
  return ast::Expr::call_extension_fn(fn, {ast::Expr(ast::Expr::Lit{ast::Literal(std::move(arg))})});
}

ast::RestrictedExpr as_restricted(const ExtFuncCall& c) {
  std::vector<ast::Expr> args;
  for (const auto& a : c.args) args.push_back(a.expr());
  return ast::RestrictedExpr::new_unchecked(ast::Expr::call_extension_fn(c.func, std::move(args)));
}

// Shared body of both constructors. An argument that is not a string fails with the error of
// `string_arg`; text the parser rejects becomes an extension error under the constructor's name,
// with the advice attached. On success the original argument is handed on together with the parsed
// value.
template <class Parse, class Error>
ast::EvalResult<ast::Value> construct(const ast::Value& arg, const ast::Name& name, Parse parse,
                                      std::string_view advice, std::string (*message_of)(const Error&)) {
  auto s = string_arg(arg);
  if (!s) return std::unexpected(std::move(s.error()));
  auto parsed = parse(*s);
  if (!parsed) return std::unexpected(extension_err(message_of(parsed.error()), name, std::string(advice)));
  using V = std::remove_cvref_t<decltype(*parsed)>;
  return constructed_value(name, arg, std::make_shared<const V>(*parsed));
}

std::string datetime_message(const DateTimeParseError& e) { return e.message(); }
std::string duration_message(const DurationParseError& e) { return std::string(message(e)); }

}  // namespace

// ---- values ---------------------------------------------------------------------------------------

ExtFuncCall DateTime::as_ext_func_call() const {
  // Written as an offset from the epoch date, because an epoch value may lie outside the years
  // 0000 to 9999 that the date text can express. One day after the epoch becomes
  // `offset(datetime("1970-01-01"), duration("86400000ms"))`.
  return ExtFuncCall{offset_method_name(),
                     {ast::RestrictedExpr::new_unchecked(call(datetime_constructor_name(), std::string(text::epoch_date))),
                      ast::RestrictedExpr::new_unchecked(call(duration_constructor_name(), ms_text(epoch_)))}};
}

std::string DateTime::debug_form() const { return "DateTime { epoch: " + std::to_string(epoch_) + " }"; }
ast::Name DateTime::type_name() const { return datetime_constructor_name(); }
ast::RestrictedExpr DateTime::canonical_repr() const { return as_restricted(as_ext_func_call()); }

bool DateTime::equals_extvalue(const ast::InternalExtensionValue& other) const {
  const auto* same = dynamic_cast<const DateTime*>(&other);
  return same && same->epoch_ == epoch_;
}

std::weak_ordering DateTime::cmp_extvalue(const ast::InternalExtensionValue& other) const {
  // Two datetimes compare by instant, so texts with different offsets can be equal. Against
  // another extension type the type name decides, which still gives mixed values an order.
  if (const auto* same = dynamic_cast<const DateTime*>(&other)) return epoch_ <=> same->epoch_;
  return ast::cmp_by_type_name(*this, other);
}

std::string Duration::to_string() const { return ms_text(ms_); }

ExtFuncCall Duration::as_ext_func_call() const {
  // The argument is always in milliseconds, so `1s` and `1000ms` produce the same call form.
  return ExtFuncCall{duration_constructor_name(),
                     {ast::RestrictedExpr::new_unchecked(ast::Expr(ast::Expr::Lit{ast::Literal(to_string())}))}};
}

std::string Duration::debug_form() const { return "Duration { ms: " + std::to_string(ms_) + " }"; }
ast::Name Duration::type_name() const { return duration_constructor_name(); }
ast::RestrictedExpr Duration::canonical_repr() const { return as_restricted(as_ext_func_call()); }

bool Duration::equals_extvalue(const ast::InternalExtensionValue& other) const {
  const auto* same = dynamic_cast<const Duration*>(&other);
  return same && same->ms_ == ms_;
}

std::weak_ordering Duration::cmp_extvalue(const ast::InternalExtensionValue& other) const {
  if (const auto* same = dynamic_cast<const Duration*>(&other)) return ms_ <=> same->ms_;
  return ast::cmp_by_type_name(*this, other);
}

// ---- text ------------------------------------------------------------------------------------------

std::string DateTimeParseError::message() const {
  switch (kind) {
    case DateTimeParseErrorKind::InvalidDatePattern: return std::string(text::invalid_date_pattern);
    case DateTimeParseErrorKind::InvalidDate: return kernel::fill_template(text::invalid_date, {text});
    case DateTimeParseErrorKind::InvalidHMSPattern: return std::string(text::invalid_hms_pattern);
    case DateTimeParseErrorKind::InvalidHMS: return kernel::fill_template(text::invalid_hms, {text});
    case DateTimeParseErrorKind::InvalidMSOffsetPattern: return std::string(text::invalid_ms_offset_pattern);
    case DateTimeParseErrorKind::InvalidOffset: break;
  }
  return kernel::fill_template(text::invalid_offset, {std::to_string(hours), std::to_string(minutes)});
}

std::string_view message(DurationParseError e) {
  return e == DurationParseError::Overflow ? text::duration_overflow : text::invalid_duration_pattern;
}

std::expected<DateTime, DateTimeParseError> parse_datetime(std::string_view s) {
  using enum DateTimeParseErrorKind;
  // The patterns of the whole text are checked before any range, so `2024-13-01Tx` is reported as
  // a bad hour/minute/second pattern and not as a bad date.
  auto fail = [](DateTimeParseErrorKind kind, std::string_view detail = {}) {
    return std::unexpected(DateTimeParseError{kind, std::string(detail)});
  };
  // YYYY-MM-DD at the start.
  if (s.size() < 10 || !digits_at(s, {0, 1, 2, 3, 5, 6, 8, 9}) || s[4] != '-' || s[7] != '-') {
    return fail(InvalidDatePattern);
  }
  unsigned year = number(s.substr(0, 4)), month = number(s.substr(5, 2)), day = number(s.substr(8, 2));
  unsigned hour = 0, minute = 0, second = 0, millis = 0;
  std::int64_t offset_seconds = 0;
  std::optional<std::pair<unsigned, unsigned>> offset;
  bool offset_negative = false;
  if (s.size() > 10) {
    // THH:MM:SS right after the date.
    std::string_view rest = s.substr(10);
    // The length test comes first because the index accesses after it rely on nine characters
    // being present.
    if (rest.size() < 9 || rest[0] != 'T' || !digits_at(rest, {1, 2, 4, 5, 7, 8}) || rest[3] != ':' ||
        rest[6] != ':') {
      return fail(InvalidHMSPattern);
    }
    hour = number(rest.substr(1, 2)), minute = number(rest.substr(4, 2)), second = number(rest.substr(7, 2));
    // Then exactly one of: Z, .SSSZ, ±hhmm, .SSS±hhmm.
    std::string_view tail = rest.substr(9);
    // Milliseconds need exactly three digits and do not end the text: what remains must still be
    // `Z` or an offset, so `.123` alone is rejected, and so is a time with nothing after the
    // seconds.
    if (!tail.empty() && tail[0] == '.') {
      if (tail.size() < 4 || !digits_at(tail, {1, 2, 3})) return fail(InvalidMSOffsetPattern);
      millis = number(tail.substr(1, 3));
      tail.remove_prefix(4);
    }
    if (tail == "Z") {
      // UTC
    } else if (tail.size() == 5 && (tail[0] == '+' || tail[0] == '-') && digits_at(tail, {1, 2, 3, 4})) {
      // Only stored here; its range is checked after the date and the clock time, so an error in
      // those is reported first.
      offset = std::pair{number(tail.substr(1, 2)), number(tail.substr(3, 2))};
      offset_negative = tail[0] == '-';
    } else {
      return fail(InvalidMSOffsetPattern);
    }
  }
  // The month is tested before `days_in_month` uses it as an index. 2024-02-29 passes, 2023-02-29
  // fails.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return fail(InvalidDate, s.substr(0, 10));
  // Without a time part these fields are all zero, so the `substr` past the date is reached only
  // when the text has one. A leap second, `:60`, is rejected.
  if (hour > 23 || minute > 59 || second > 59) return fail(InvalidHMS, s.substr(11, 8));
  if (offset) {
    auto [oh, om] = *offset;
    if (oh > 23 || om > 59) return std::unexpected(DateTimeParseError{InvalidOffset, {}, oh, om});
    std::int64_t seconds = std::int64_t{oh} * 3600 + std::int64_t{om} * 60;
    // The clock time is local: UTC = local - offset.
    offset_seconds = offset_negative ? seconds : -seconds;
  }
  // Years 0000..9999 with offsets below a day stay far inside 64 bits.
  std::int64_t days = days_from_civil(year, month, day);
  // `1970-01-01T01:00:00+0100` has day 0, one hour of clock time and an offset of -3600 seconds,
  // which add up to 0.
  std::int64_t ms = days * MS_PER_DAY + std::int64_t{hour} * MS_PER_HOUR + std::int64_t{minute} * MS_PER_MINUTE +
                    std::int64_t{second} * MS_PER_SECOND + millis + offset_seconds * MS_PER_SECOND;
  return DateTime(ms);
}

// First splits the text into digit runs by unit, then converts the runs, then adds them up. A
// malformed text is therefore reported as a bad pattern even if one of its quantities would also
// overflow. `1d2h` gives 86400000 + 7200000 = 93600000.
std::expected<Duration, DurationParseError> parse_duration(std::string_view s) {
  using enum DurationParseError;
  if (s.empty() || s == "-") return std::unexpected(InvalidPattern);
  bool negative = s[0] == '-';
  std::size_t i = negative ? 1 : 0;
  // The quantities' digits by unit: d, h, m, s, ms; each unit at most once, in that order.
  std::string_view quantity[5];
  // Below the first unit's index, so that any unit may come first.
  int last_unit = -1;
  while (i < s.size()) {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // Rejects a unit without a quantity, as in `d`, and a quantity without a unit, as in `5`.
    if (i == start || i == s.size()) return std::unexpected(InvalidPattern);
    int unit;
    std::size_t unit_len = 1;
    // Tested before the single letters, or `5ms` would be read as five minutes followed by an `s`
    // with no quantity.
    if (s.substr(i, 2) == "ms") {
      unit = 4, unit_len = 2;
    } else {
      switch (s[i]) {
        case 'd': unit = 0; break;
        case 'h': unit = 1; break;
        case 'm': unit = 2; break;
        case 's': unit = 3; break;
        default: return std::unexpected(InvalidPattern);
      }
    }
    // Units must strictly descend in size, which rejects both `1h1h` and `1h1d`.
    if (unit <= last_unit) return std::unexpected(InvalidPattern);
    last_unit = unit;
    quantity[unit] = s.substr(start, i - start);
    i += unit_len;
  }
  // A unit that was left out has an empty digit run and stays 0. Unsigned numbers are needed
  // because the magnitude of the smallest long does not fit a signed one.
  std::uint64_t q[5] = {};
  for (int u = 0; u < 5; ++u) {
    for (char c : quantity[u]) {
      if (__builtin_mul_overflow(q[u], 10u, &q[u]) || __builtin_add_overflow(q[u], unsigned(c - '0'), &q[u])) {
        return std::unexpected(Overflow);
      }
    }
  }
  constexpr std::uint64_t i64_max = std::numeric_limits<std::int64_t>::max();
  std::int64_t total = 0;
  if (negative) {
    // The negative side reaches one further: `-9223372036854775808ms` is accepted, while the same
    // count without the sign overflows. Subtracting in unsigned arithmetic avoids negating a
    // signed number that has no positive counterpart.
    if (q[4] > i64_max + 1) return std::unexpected(Overflow);
    total = static_cast<std::int64_t>(std::uint64_t{0} - q[4]);
  } else {
    if (q[4] > i64_max) return std::unexpected(Overflow);
    total = static_cast<std::int64_t>(q[4]);
  }
  // Indexed by unit like `q`; milliseconds need no factor, as `total` already starts with them.
  constexpr std::int64_t factors[4] = {MS_PER_DAY, MS_PER_HOUR, MS_PER_MINUTE, MS_PER_SECOND};
  // The total carries its sign from the start, so a negative duration is built by subtraction and
  // can reach the smallest long. All parts push the same way, so an overflow midway could not be
  // undone by a later part.
  for (int u = 3; u >= 0; --u) {
    // Has to precede the cast below, which would turn a larger count into a negative number.
    if (q[u] > i64_max) return std::unexpected(Overflow);
    std::int64_t part = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(q[u]), factors[u], &part)) return std::unexpected(Overflow);
    if (negative ? __builtin_sub_overflow(total, part, &total) : __builtin_add_overflow(total, part, &total)) {
      return std::unexpected(Overflow);
    }
  }
  return Duration(total);
}

// ---- names and constructors ----------------------------------------------------------------------

const ast::Name& datetime_constructor_name() {
  // Here and in the accessors below, the name is built on the first call, which the language makes
  // thread-safe, and the returned reference stays valid until static objects are destroyed at
  // exit.
  static const ast::Name name = fixed_name("datetime");
  return name;
}
const ast::Name& duration_constructor_name() {
  static const ast::Name name = fixed_name("duration");
  return name;
}
const ast::Name& offset_method_name() {
  static const ast::Name name = fixed_name("offset");
  return name;
}
const ast::Name& duration_since_name() {
  static const ast::Name name = fixed_name("durationSince");
  return name;
}
const ast::Name& to_date_name() {
  static const ast::Name name = fixed_name("toDate");
  return name;
}
const ast::Name& to_time_name() {
  static const ast::Name name = fixed_name("toTime");
  return name;
}
const ast::Name& to_days_name() {
  static const ast::Name name = fixed_name("toDays");
  return name;
}
const ast::Name& to_hours_name() {
  static const ast::Name name = fixed_name("toHours");
  return name;
}
const ast::Name& to_minutes_name() {
  static const ast::Name name = fixed_name("toMinutes");
  return name;
}
const ast::Name& to_seconds_name() {
  static const ast::Name name = fixed_name("toSeconds");
  return name;
}
const ast::Name& to_milliseconds_name() {
  static const ast::Name name = fixed_name("toMilliseconds");
  return name;
}

evaluator::EvaluationError extension_err(std::string msg, const ast::Name& name, std::optional<std::string> advice) {
  return evaluator::EvaluationError::extension_function_execution(name, std::move(msg), std::move(advice));
}

ast::EvalResult<ast::Value> datetime_from_str(const ast::Value& arg) {
  return construct(arg, datetime_constructor_name(), parse_datetime, text::datetime_advice, datetime_message);
}

ast::EvalResult<ast::Value> duration_from_str(const ast::Value& arg) {
  // A leading minus covers every quantity, so `-1h30m` gives -5400000 and not an hour back and
  // thirty minutes forward.
  return construct(arg, duration_constructor_name(), parse_duration, text::duration_advice, duration_message);
}

}  // namespace orvane_policy_core::extensions::datetime
