#pragma once
// The policy text of an expression. Every compound operand is parenthesised, so the text never
// depends on operator precedence. In bounded mode each set and record shows at most `limit`
// elements and then "..".
//
// The tree is walked from an explicit stack, a few dozen bytes of heap a level, so a tree of any
// depth or length prints without a native frame per level.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "orvane_policy_core/entities/json_value.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/est/expr.h"
#include "orvane_policy_core/est/from_json_error.h"
#include "orvane_policy_core/kernel/diagnostic.h"

namespace orvane_policy_core::est {

// Why an expression could not be printed.
class PrintError {
 public:
  enum class Kind {
    // A value of the JSON value form nests deeper than the stack allows.
    RecursionLimit,
    // A call node with no entry: a broken invariant of the tree.
    MissingOperator,
    // A call node with several entries: a broken invariant of the tree.
    MultipleOperators,
    // Converting a data-model expression broke one of its invariants.
    Internal,
    // The text would write more nodes than its writer allows.
    NodeLimit,
  };

  static PrintError recursion_limit() { return PrintError(Kind::RecursionLimit, {}); }
  static PrintError missing_operator() { return PrintError(Kind::MissingOperator, {}); }
  static PrintError multiple_operators(std::vector<std::string> ops) {
    return PrintError(Kind::MultipleOperators, std::move(ops));
  }
  static PrintError node_limit() { return PrintError(Kind::NodeLimit, {}); }
  static PrintError internal(kernel::InternalError error) {
    return PrintError(Kind::Internal, {error.detail()});
  }

  Kind kind() const { return kind_; }
  const std::vector<std::string>& ops() const { return ops_; }
  // The tree's conversion error a malformed call is (`MissingOperator`, `MultipleOperators`).
  std::optional<FromJsonError> from_json_error() const;
  // "recursion limit reached", or the internal error naming the malformed call.
  std::string message() const;

 private:
  PrintError(Kind kind, std::vector<std::string> ops) : kind_(kind), ops_(std::move(ops)) {}
  Kind kind_;
  std::vector<std::string> ops_;
};

// How an extension function is written: `f(a, b)` or `a.f(b)`.
enum class CallStyle { FunctionStyle, MethodStyle };
// The style of the registered extension function whose qualified name prints as `fn_name`, or
// `UnknownExtensionFunction` when no function has that name.
std::expected<CallStyle, FromJsonError> lookup_call_style(std::string_view fn_name);
// The same, a name that no function has written in function style: how the printer writes calls.
CallStyle call_style_of(std::string_view fn_name);

// Appends the expression's text; nothing is appended on failure.
std::expected<void, PrintError> fmt(std::string& out, const Expr& expr,
                                    std::optional<std::size_t> limit = std::nullopt);
std::expected<std::string, PrintError> to_text(const Expr& expr,
                                               std::optional<std::size_t> limit = std::nullopt);

// The operand text of a child: bare for a value, variable, slot, set or record, otherwise in
// parentheses.
std::expected<void, PrintError> maybe_with_parens(std::string& out, const Expr& child,
                                                  std::optional<std::size_t> limit);

// The text of a value of the JSON value form.
std::expected<void, PrintError> display_orvanevaluejson(std::string& out,
                                                        const entities::json::OrvaneValueJson& value,
                                                        std::optional<std::size_t> limit);

// The text of a data-model expression: that of the policy tree it converts to, written straight
// from it (`direct_expr_text`). The data model's own display (`ast::to_string`) is this text.
std::expected<std::string, PrintError> ast_expr_text(const ast::Expr& expr,
                                                     std::optional<std::size_t> limit = std::nullopt);

}  // namespace orvane_policy_core::est
