#pragma once
// The static checks of a temporal condition, without any schema: it is closed, every bound
// variable is range-restricted by a positive atom, aggregates stand only as whole comparison
// operands and agree with their `for` lists, and inside each `&&` chain a conjunct that only
// tests a variable comes after one that binds it.
//
// `Temporal::parse` and the front end after macro expansion run `check_condition` (empty bound
// set), `check_leaf_closed` and `check_chain`/`check_demands`, in this order (`check_block`); the
// first message ends the sequence. Each check is one pass over an explicit work stack, so trees of any depth are
// checked without deep recursion. Nothing here changes the tree.
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/extension/temporal/ast.h"

namespace vestrin_language::extension::temporal::check {

// Variable names, ascending byte-wise; a message names the smallest offending one.
using Names = std::set<std::string, std::less<>>;

// Success, or the one message of the first failure.
using CheckResult = std::expected<void, std::string>;

// ---- The public checks -------------------------------------------------------------------------

// Binders, aggregates and the range restriction of `exists` binders; `bound` holds the names
// bound around the condition (empty for a whole block).
CheckResult check_condition(const ast::Condition& condition, const Names& bound);
// The condition has no free variable.
CheckResult check_leaf_closed(const ast::Condition& condition);
// The order of binding and filtering conjuncts in every `&&` chain; `available` holds the names
// restricted by enclosing chains (empty for a whole block).
CheckResult check_chain(const ast::Condition& condition, const Names& available);
// `check_chain` with nothing available: the form macro expansion calls.
CheckResult check_demands(const ast::Condition& condition);
// The three checks above in their order, with empty start sets, sharing their work room: what a
// whole block is checked with.
CheckResult check_block(const ast::Condition& condition);

// `check_block` keeping its work room from one block to the next, for a caller that checks many.
class BlockChecker {
 public:
  BlockChecker();
  ~BlockChecker();
  BlockChecker(const BlockChecker&) = delete;
  BlockChecker& operator=(const BlockChecker&) = delete;

  CheckResult check(const ast::Condition& condition);

 private:
  struct Room;
  std::unique_ptr<Room> room_;
};

// ---- The operations they are made of ---------------------------------------------------------

// One `Sum` or `Count` aggregate (a `Call` aggregate is accepted) under the bound names.
CheckResult check_aggregation(const ast::AggExpr& aggregate, const Names& bound);
// What one conjunct needs of the conjuncts before it.
CheckResult check_conjunct_demands(const ast::Condition& conjunct, const Names& available);
// An aggregate anywhere in the term (arrays included) is refused.
CheckResult reject_nested_agg(const ast::Term& term);

// Adds the free variables of a condition or a term to `out`.
void collect_free(const ast::Condition& condition, Names& out);
void collect_term_var(const ast::Term& term, Names& out);
// Adds the variables that a positive atom of the condition binds to `out`.
void collect_range_restricted(const ast::Condition& condition, Names& out);
// The variable an equality between these operands binds, if any.
std::optional<std::string> eq_restricted_var(const ast::Term& lhs, const ast::Term& rhs);
// The operands of nested `And`s, in text order (the condition itself when it is no `And`).
std::vector<const ast::Condition*> flatten_and(const ast::Condition& condition);
// The `for` list for messages: names joined by ", ", parameters as "?x", binder references "$x".
std::string fmt_for_vars(const std::vector<ast::TypedBinder>& binders);
// Whether macro expansion still has something to replace in the condition or term.
bool body_has_sigil(const ast::Condition& condition);
bool term_has_sigil(const ast::Term& term);

// The binder names refused everywhere: the Orvane request variables.
bool is_reserved_binder_name(std::string_view name);

}  // namespace vestrin_language::extension::temporal::check
