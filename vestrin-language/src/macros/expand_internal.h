#pragma once
// The expansion walk, shared by the Vestrin-expression half and the temporal half.
#include <cstddef>
#include <string>
#include <unordered_map>

#include "vestrin_language/extension/temporal/check.h"
#include "vestrin_language/macros/expand.h"

namespace vestrin_language::macros::detail {

inline std::unexpected<MacroFailure> fail(std::string message, Span span) {
  return std::unexpected(MacroFailure{std::move(message), span});
}

class Expander {
 public:
  explicit Expander(const Registry& registry) : registry_(registry) {}

  // Expands the calls in `e` in place (`expand_orvane_expr`).
  Checked orvane_expr(ast::Expr& e);
  // Expands a temporal block's condition and, when expansion rewrote any of it, checks it again
  // as a whole.
  Checked temporal_block(ast::ExprKind::Temporal& block);

  // Charges a copy about to be made (its nodes and its text) to the expansion; fails past
  // either bound, naming the call. Every copy is charged before it is made, so the bounds hold
  // for the peak, not only the end.
  Checked charge(temporal::TreeSize size, std::string_view macro, Span call_span);

  // The temporal half (`expand_temporal_condition` and its companions).
  Checked temporal_condition(temporal::Condition& c);
  Checked temporal_operand(temporal::Term& t);
  Checked temporal_call_args(std::vector<temporal::CallArg>& args);
  std::expected<temporal::AggExpr, MacroFailure> temporal_call_to_agg(temporal::Call call);

  const Registry& registry() const { return registry_; }

 private:
  // The size of a temporal macro's body, measured at its first call: every call charges the same.
  temporal::TreeSize body_size(const ast::MacroDef& def);

  Checked orvane_call(ast::Expr& call);
  // A copy of an orvane body with each `?x` replaced by a deep copy of its argument; every node
  // is charged to the call before it is copied.
  std::expected<ast::Expr, MacroFailure> substitute_orvane(const ast::MacroDef& def, const ast::Expr& body,
                                                          const std::vector<ast::Expr>& args, Span call_span);

  const Registry& registry_;
  std::size_t made_ = 0;
  std::size_t text_bytes_ = 0;
  // Macro calls and field injections rewritten so far inside temporal blocks.
  std::size_t temporal_rewrites_ = 0;
  // `body_size` of each temporal macro called so far, by definition.
  std::unordered_map<const ast::MacroDef*, temporal::TreeSize> body_sizes_;
  // Checks the rewritten blocks, its work room kept from one to the next.
  extension::temporal::check::BlockChecker block_checker_;
};

// Appends the fields to a predicate base; any other base is refused at `span`.
std::expected<temporal::Condition, MacroFailure> fold_refine(temporal::Condition base,
                                                             std::vector<temporal::NamedArg> fields, Span span);

// The nodes of an expression and the bytes of their texts, its temporal blocks included.
temporal::TreeSize tree_size(const ast::Expr& e);

}  // namespace vestrin_language::macros::detail
