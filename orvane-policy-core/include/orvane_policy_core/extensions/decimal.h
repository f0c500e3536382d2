#pragma once
// Fixed-point decimal numbers with exactly four fractional digits: the `decimal` constructor
// and the comparison methods `lessThan`, `lessThanOrEqual`, `greaterThan`,
// `greaterThanOrEqual`. A value is one signed 64-bit integer holding the number times 10^4, so
// the range is -922337203685477.5808 to 922337203685477.5807. The text reader is our own
// (sign, digits, a point, digits); every step is checked for overflow.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/ast/value.h"

namespace orvane_policy_core::extensions::decimal {

// The number of fractional digits.
inline constexpr unsigned NUM_DIGITS = 4;

enum class ErrorKind : std::uint8_t { NotWellFormed, TooManyFractionDigits, OutOfRange };

// Why a text is not a decimal; `input` is the whole text (empty for `OutOfRange`).
struct Error {
  ErrorKind kind;
  std::string input;

  std::string message() const;
  std::string help() const;
  friend bool operator==(const Error&, const Error&) = default;
};

class Decimal final : public ast::InternalExtensionValue {
 public:
  explicit Decimal(std::int64_t value) : value_(value) {}

  // `-?digits.digits`, at most four fractional digits, within range.
  static std::expected<Decimal, Error> from_str(std::string_view text);

  // The number times 10^4.
  std::int64_t value() const { return value_; }
  // The canonical text: `-0.5000`, `1.0000`, `-922337203685477.5808`.
  std::string to_string() const;

  std::string debug_form() const override;
  ast::Name type_name() const override;
  bool supports_operator_overloading() const override { return false; }
  ast::RestrictedExpr canonical_repr() const override;
  bool equals_extvalue(const ast::InternalExtensionValue& other) const override;
  std::weak_ordering cmp_extvalue(const ast::InternalExtensionValue& other) const override;

  friend bool operator==(const Decimal& a, const Decimal& b) { return a.value_ == b.value_; }
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) { return a.value_ <=> b.value_; }

 private:
  std::int64_t value_;
};

// x * 10^y, or `OutOfRange` when that leaves the 64-bit range.
std::expected<std::int64_t, Error> checked_mul_pow(std::int64_t x, unsigned y);

// The names: `decimal` (constructor, extension and type), `lessThan`, `lessThanOrEqual`,
// `greaterThan`, `greaterThanOrEqual`.
const ast::Name& decimal_from_str_name();
const ast::Name& less_than_name();
const ast::Name& less_than_or_equal_name();
const ast::Name& greater_than_name();
const ast::Name& greater_than_or_equal_name();

// The extension named `decimal` with its five functions, freshly built.
ast::Extension extension();

// The functions' implementations over already evaluated arguments.
ast::EvalResult<ast::Value> decimal_from_str(const ast::Value& arg);
ast::EvalResult<ast::Value> decimal_lt(const ast::Value& left, const ast::Value& right);
ast::EvalResult<ast::Value> decimal_le(const ast::Value& left, const ast::Value& right);
ast::EvalResult<ast::Value> decimal_gt(const ast::Value& left, const ast::Value& right);
ast::EvalResult<ast::Value> decimal_ge(const ast::Value& left, const ast::Value& right);

// The decimal inside a value, or the type error expecting `decimal` (with advice for a string).
ast::EvalResult<const Decimal*> as_decimal(const ast::Value& value);

}  // namespace orvane_policy_core::extensions::decimal
