// Building the public policy set from a core set, and printing it.
#include "orvane_policy/api/policy_set.h"

#include "orvane_policy_core/est/ast_text.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/parser/cst_to_ast/policy_conversion.h"

namespace orvane_policy {
namespace ast = orvane_policy_core::ast;
namespace est = orvane_policy_core::est;

namespace {

std::string invalid(std::string_view frame, const std::string& message) {
  return "<invalid " + std::string(frame) + ": " + message + ">";
}

std::string print_tree(const est::Policy& tree) {
  auto text = est::to_text(tree);
  if (!text) return invalid("policy", text.error().message());
  return *std::move(text);
}

}  // namespace

// A printable form is passed around by value: its rare forms stay boxed.
static_assert(sizeof(LosslessPolicy) <= sizeof(ast::Policy) + sizeof(void*),
              "the rare printable forms stay boxed");

LosslessPolicy LosslessPolicy::from_text(std::string text, est::LinkValues values) {
  return LosslessPolicy(Form(std::make_shared<const Text>(Text{std::move(text), std::move(values)})));
}

LosslessPolicy LosslessPolicy::from_pst(orvane_policy_core::pst::Policy policy) {
  return LosslessPolicy(Form(std::make_shared<const orvane_policy_core::pst::Policy>(std::move(policy))));
}

std::expected<est::Policy, PolicyToJsonError> LosslessPolicy::to_est() const {
  namespace pst = orvane_policy_core::pst;
  if (const auto* policy = std::get_if<ast::Policy>(&form_)) {
    auto tree = est::from_ast(*policy);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return *std::move(tree);
  }
  if (const auto* text = std::get_if<std::shared_ptr<const Text>>(&form_)) {
    auto tree = orvane_policy_core::parser::cst_to_ast::parse_policy_or_template_to_est((*text)->text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto linked = est::link(*std::move(tree), (*text)->values);
    if (!linked) return std::unexpected(std::move(linked.error()));
    return *std::move(linked);
  }
  const pst::Policy& policy = *std::get<std::shared_ptr<const pst::Policy>>(form_);
  auto made_static = [&]() -> std::expected<pst::StaticPolicy, pst::PstConstructionError> {
    if (const auto* linked = std::get_if<pst::LinkedPolicy>(&policy.value)) return linked->into_static_policy();
    return std::get<pst::StaticPolicy>(policy.value);
  }();
  if (!made_static) return std::unexpected(std::move(made_static.error()));
  auto tree = pst::to_est(std::move(*made_static).into_template());
  if (!tree) return std::unexpected(std::move(tree.error()));
  return *std::move(tree);
}

std::string LosslessPolicy::to_text() const {
  if (const auto* policy = std::get_if<ast::Policy>(&form_)) {
    auto text = est::direct_policy_text(*policy);
    if (!text) return invalid("policy", text.error().message());
    return *std::move(text);
  }
  // The syntax tree prints a link as its template.
  if (const auto* policy = std::get_if<std::shared_ptr<const orvane_policy_core::pst::Policy>>(&form_)) {
    return orvane_policy_core::pst::to_text(**policy);
  }
  auto tree = to_est();
  if (!tree) {
    const bool linking = tree.error().as<est::LinkingError>() != nullptr;
    return invalid(linking ? "linked policy" : "policy", tree.error().message());
  }
  return print_tree(*tree);
}

// A template prints as a policy over it with no slot values, its slots written as slots:
// straight from the data model, the text converting it to the policy tree would print.
std::string Template::printable() const {
  auto text = est::direct_policy_text(ast::Policy(ast, std::nullopt, {}));
  if (!text) return invalid("policy", text.error().message());
  return *std::move(text);
}

std::expected<PolicySet, PolicySetError> PolicySet::try_from(ast::PolicySet core) {
  PolicySet set;
  for (const auto& [id, t] : core.templates()) {
    // A static policy's body is a template without slots: it is listed as a policy only.
    if (t->slots().empty()) continue;
    set.templates_.insert_or_assign(PolicyId(id), Template{t});
  }
  set.ast_ = std::move(core);
  return set;
}

std::optional<Policy> PolicySet::policy(const PolicyId& id) const {
  auto at = ast_.position(ast::PolicyID(id.as_str()));
  if (!at) return std::nullopt;
  return Policy{ast_.policies().at(*at).second};
}

std::string PolicySet::to_string() const {
  std::string out;
  bool first = true;
  for (const auto& [id, policy] : ast_.policies()) {
    if (!first) out += '\n';
    first = false;
    out += LosslessPolicy(policy).to_text();
  }
  return out;
}

}  // namespace orvane_policy
