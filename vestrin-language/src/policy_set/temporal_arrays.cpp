// Array constants are not allowed in temporal blocks: the lowering cannot carry them.
#include <functional>
#include <variant>
#include <vector>

#include "vestrin_language/ast/temporal_parts.h"
#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace vestrin_language::policy_set {

namespace tast = extension::temporal::ast;

bool condition_has_array(const tast::Condition& condition) {
  // Explicit work lists of conditions and the values they hold.
  std::vector<const tast::Condition*> conditions{&condition};
  std::vector<const tast::Term*> terms;
  auto add_condition = [&](const tast::Condition& c) { conditions.push_back(&c); };
  auto add_term = [&](const tast::Term& t) { terms.push_back(&t); };
  while (!conditions.empty() || !terms.empty()) {
    if (!terms.empty()) {
      const tast::Term* term = terms.back();
      terms.pop_back();
      if (std::holds_alternative<tast::Array>(term->kind)) return true;
      ast::for_each_term_part(*term, add_condition, add_term);
      continue;
    }
    const tast::Condition* c = conditions.back();
    conditions.pop_back();
    ast::for_each_condition_part(*c, add_condition, add_term);
  }
  return false;
}

namespace {

// Whether a temporal block of the policy holds an array. Most policies hold no temporal block at
// all: one walk per set, its work list kept from policy to policy.
class ArrayFinder {
 public:
  ArrayFinder() = default;
  ArrayFinder(const ArrayFinder&) = delete;  // `push_` holds this one
  ArrayFinder& operator=(const ArrayFinder&) = delete;

  bool in(const ast::Policy& policy) {
    for (const ast::Cond& cond : policy.conds) {
      pending_.assign(1, &cond.body);
      while (!pending_.empty()) {
        const ast::Expr* node = pending_.back();
        pending_.pop_back();
        if (const auto* block = node->kind.as<ast::ExprKind::Temporal>()) {
          if (condition_has_array(block->condition.get())) return true;
          continue;
        }
        ast::for_each_child(*node, push_);
      }
    }
    return false;
  }

 private:
  std::vector<const ast::Expr*> pending_;
  const std::function<void(const ast::Expr&)> push_ = [this](const ast::Expr& child) { pending_.push_back(&child); };
};

}  // namespace

std::expected<void, api::Error> reject_temporal_arrays(const ParsedPolicySet& set) {
  ArrayFinder finder;
  for (const ast::Policy& policy : set.policy_set.policies) {
    if (!finder.in(policy)) continue;
    auto conditions = policy.temporal_conditions();
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (!condition_has_array(*conditions[i])) continue;
      auto spans = policy.temporal_block_spans();
      std::optional<error::SourceLoc> loc;
      if (i < spans.size()) loc = error::SourceLoc::make(spans[i], set.source);
      return std::unexpected(api::Error{api::Error::Orvaneify{error::OrvaneifyError(
          "temporal predicate arguments cannot contain array constants (e.g. `field: [\"a\", \"b\"]`); use scalar "
          "values or `context` field references instead",
          std::move(loc))}});
    }
  }
  return {};
}

}  // namespace vestrin_language::policy_set
