// Building the public policy set from a core set, and printing it.
#include "orvane_policy/api/policy_set.h"

#include "orvane_policy_core/est/policy.h"

namespace orvane_policy {
namespace ast = orvane_policy_core::ast;
namespace est = orvane_policy_core::est;

namespace {

template <class Core>
std::string print_through_tree(const Core& core) {
  auto tree = est::from_ast(core);
  if (!tree) return "<invalid policy: " + tree.error().message() + ">";
  auto text = est::to_text(*tree);
  if (!text) return "<invalid policy: " + text.error().message() + ">";
  return *std::move(text);
}

}  // namespace

std::string LosslessPolicy::to_text() const { return print_through_tree(policy_); }

std::expected<PolicySet, PolicySetError> PolicySet::try_from(ast::PolicySet core) {
  PolicySet set;
  for (const auto& [id, t] : core.templates()) {
    // A static policy's body is a template without slots: it is listed as a policy only.
    if (t->slots().empty()) continue;
    set.templates_.insert_or_assign(PolicyId(id), Template{t, print_through_tree(*t)});
  }
  for (const auto& [id, policy] : core.policies()) {
    set.policies_.insert_or_assign(PolicyId(id), Policy{policy, LosslessPolicy(policy)});
  }
  set.ast_ = std::move(core);
  return set;
}

std::string PolicySet::to_string() const {
  std::string out;
  bool first = true;
  for (const auto& [id, policy] : policies_) {
    if (!first) out += '\n';
    first = false;
    out += policy.printable.to_text();
  }
  return out;
}

}  // namespace orvane_policy
