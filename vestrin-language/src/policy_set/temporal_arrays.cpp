// Array constants are not allowed in temporal blocks: the lowering cannot carry them.
#include <variant>

#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace vestrin_language::policy_set {

namespace tast = extension::temporal::ast;

bool condition_has_array(const tast::Condition& condition) {
  // An explicit work list: conditions and the values they hold.
  std::vector<std::variant<const tast::Condition*, const tast::Term*>> work{&condition};
  while (!work.empty()) {
    auto item = work.back();
    work.pop_back();
    if (auto* term = std::get_if<const tast::Term*>(&item)) {
      const tast::TermKind& kind = (*term)->kind;
      if (std::holds_alternative<tast::Array>(kind)) return true;
      if (auto* agg = std::get_if<tast::Agg>(&kind)) {
        if (auto* sum = std::get_if<tast::Sum>(&agg->agg->kind)) work.push_back(&*sum->body);
        else if (auto* count = std::get_if<tast::Count>(&agg->agg->kind)) work.push_back(&*count->body);
      }
      continue;
    }
    const tast::Condition* c = std::get<const tast::Condition*>(item);
    std::visit(
        [&](const auto& k) {
          using T = std::remove_cvref_t<decltype(k)>;
          if constexpr (std::is_same_v<T, tast::And> || std::is_same_v<T, tast::Or>) {
            work.push_back(&*k.left);
            work.push_back(&*k.right);
          } else if constexpr (std::is_same_v<T, tast::Not> || std::is_same_v<T, tast::Formerly> ||
                               std::is_same_v<T, tast::Previous> || std::is_same_v<T, tast::Exists>) {
            work.push_back(&*k.body);
          } else if constexpr (std::is_same_v<T, tast::Since>) {
            work.push_back(&*k.left);
            work.push_back(&*k.anchor);
          } else if constexpr (std::is_same_v<T, tast::Refined>) {
            work.push_back(&*k.base);
            for (const tast::NamedArg& field : k.fields) work.push_back(&field.value);
          } else if constexpr (std::is_same_v<T, tast::Predicate>) {
            for (const tast::NamedArg& arg : k.args) work.push_back(&arg.value);
          } else if constexpr (std::is_same_v<T, tast::Comparison>) {
            work.push_back(&k.lhs);
            work.push_back(&k.rhs);
          }
        },
        c->kind);
  }
  return false;
}

std::expected<void, api::Error> reject_temporal_arrays(const ParsedPolicySet& set) {
  for (const ast::Policy& policy : set.policy_set.policies) {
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
