#pragma once
// Templates and policies of the policy syntax tree: finding their slots, checking a template is
// static, linking slots to entities, converting into the policy tree and printing as policy text.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/entities/json_value.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/pst/err.h"
#include "orvane_policy_core/pst/expr.h"
#include "orvane_policy_core/pst/name.h"

namespace orvane_policy_core::pst {

struct Clause {
  enum class Kind { When, Unless };
  Kind kind;
  ExprRef expr;
};

struct EntityOrSlot {
  std::variant<EntityUID, SlotId> value;
};

// The principal's and the resource's constraints have the same five forms.
struct ScopeConstraint {
  struct Any {};
  struct Eq {
    EntityOrSlot operand;
  };
  struct In {
    EntityOrSlot operand;
  };
  struct Is {
    EntityType entity_type;
  };
  struct IsIn {
    EntityType entity_type;
    EntityOrSlot operand;
  };
  std::variant<Any, Eq, In, Is, IsIn> value;
};
using PrincipalConstraint = ScopeConstraint;
using ResourceConstraint = ScopeConstraint;

struct ActionConstraint {
  struct Any {};
  struct Eq {
    EntityUID uid;
  };
  struct In {
    std::vector<EntityUID> uids;
  };
  std::variant<Any, Eq, In> value;
};

class StaticPolicy;

struct Template {
  PolicyID id;
  ast::Effect effect;
  PrincipalConstraint principal;
  ActionConstraint action;
  ResourceConstraint resource;
  std::vector<Clause> conditions;
  // Key text to value text, in ascending key order.
  std::map<std::string, std::string> annotations;

  // The slots of the principal and resource constraints; conditions are not examined.
  std::unordered_set<SlotId> slots() const;
  // Every slot filled from `values` (looked up by the slot's own id), then the static check.
  std::expected<StaticPolicy, PstConstructionError> link(
      const std::unordered_map<SlotId, EntityUID>& values) &&;
};

// A template whose principal and resource constraints hold no slot.
class StaticPolicy {
 public:
  static std::expected<StaticPolicy, ContainsSlotError> try_from(Template t);
  const Template& get_template() const { return template_; }
  Template into_template() && { return std::move(template_); }

 private:
  explicit StaticPolicy(Template t) : template_(std::move(t)) {}
  Template template_;
};

struct LinkedPolicy {
  PolicyID id;
  std::shared_ptr<const Template> template_;
  std::unordered_map<SlotId, EntityUID> values;

  // The shared template linked with the values, under this policy's own id. Nothing shared is
  // changed.
  std::expected<StaticPolicy, PstConstructionError> into_static_policy() const;
};

struct Policy {
  std::variant<StaticPolicy, LinkedPolicy> value;
};

// `Entity` stays; `Slot` s becomes the entity given for s, or fails with `MissedSlot`.
std::expected<EntityOrSlot, MissedSlot> link(EntityOrSlot operand, const std::unordered_map<SlotId, EntityUID>& values);
std::expected<ScopeConstraint, MissedSlot> link(ScopeConstraint constraint,
                                                const std::unordered_map<SlotId, EntityUID>& values);

// The type-and-id form of an entity identifier, as the policy tree's scopes hold it.
entities::json::EntityUidJson to_entity_uid_json(const EntityUID& uid);

// Into the policy tree. Only an annotation key that does not read as an identifier fails (and a
// condition deeper than the stack allows); slots keep their own ids.
std::expected<est::Policy, PstConstructionError> to_est(Template t);
std::expected<est::Clause, PstConstructionError> to_est(const Clause& clause);
template <est::ScopePosition P>
est::PositionConstraint<P> to_est(const ScopeConstraint& constraint);
est::ActionConstraint to_est(const ActionConstraint& constraint);

// Policy text through the policy tree, or "<invalid policy: ...>" when the conversion fails.
std::string to_text(const Template& t);
// A linked policy prints its template, slots included.
std::string to_text(const Policy& policy);

}  // namespace orvane_policy_core::pst
