#pragma once
// Policies in memory: ids, effects, scope constraints, template bodies, templates (policies with
// slots), static policies (templates without slots) and policies (a template plus the entities
// filling its slots). Everything here is immutable once built; templates, annotations and
// conditions are shared.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/annotation.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::ast {

class PolicyID {
 public:
  explicit PolicyID(std::string text) : text_(std::move(text)) {}
  const std::string& as_str() const { return text_; }
  // The text escaped like an entity id, without quotes.
  std::string to_string() const;
  // `PolicyID("...")`: escaped like an entity id, except that single quotes stay as they are
  // and a combining character is escaped wherever it stands.
  std::string debug_form() const;

  friend bool operator==(const PolicyID&, const PolicyID&) = default;
  friend std::strong_ordering operator<=>(const PolicyID& a, const PolicyID& b) {
    return a.text_.compare(b.text_) <=> 0;
  }
  void hash_into(Hasher& hasher) const { hasher.write_str(text_); }

 private:
  std::string text_;
};

enum class Effect : std::uint8_t { Permit, Forbid };
// "permit" or "forbid".
std::string_view to_string(Effect effect);

// Which template slot a reference stands for follows from the constraint holding it.
struct SlotReference {
  std::optional<parser::Loc> loc;
};

// What a principal or resource constraint compares with: an entity, or the constraint's slot.
class EntityReference {
 public:
  static EntityReference euid(std::shared_ptr<const EntityUID> uid) {
    return EntityReference(std::move(uid));
  }
  static EntityReference euid(EntityUID uid) {
    return EntityReference(std::make_shared<const EntityUID>(std::move(uid)));
  }
  static EntityReference slot(std::optional<parser::Loc> loc = std::nullopt) {
    return EntityReference(SlotReference{std::move(loc)});
  }

  const std::shared_ptr<const EntityUID>* as_euid() const {
    return std::get_if<std::shared_ptr<const EntityUID>>(&value_);
  }
  const SlotReference* as_slot() const { return std::get_if<SlotReference>(&value_); }
  bool is_slot() const { return as_slot() != nullptr; }

  // The entity's literal, or the slot `slot` located where the reference was written.
  Expr into_expr(SlotId slot) const;

 private:
  template <class V>
  explicit EntityReference(V v) : value_(std::move(v)) {}
  std::variant<std::shared_ptr<const EntityUID>, SlotReference> value_;
};

class PrincipalOrResourceConstraint {
 public:
  struct Any {};
  struct In {
    EntityReference ref;
  };
  struct Eq {
    EntityReference ref;
  };
  struct Is {
    std::shared_ptr<const EntityType> entity_type;
  };
  struct IsIn {
    std::shared_ptr<const EntityType> entity_type;
    EntityReference ref;
  };
  using Variant = std::variant<Any, In, Eq, Is, IsIn>;

  PrincipalOrResourceConstraint() : value_(Any{}) {}
  template <class V>
    requires std::constructible_from<Variant, V>
  PrincipalOrResourceConstraint(V v) : value_(std::move(v)) {}

  static PrincipalOrResourceConstraint any() { return Any{}; }
  static PrincipalOrResourceConstraint is_in(EntityReference ref) { return In{std::move(ref)}; }
  static PrincipalOrResourceConstraint is_eq(EntityReference ref) { return Eq{std::move(ref)}; }
  static PrincipalOrResourceConstraint is_entity_type(EntityType type) {
    return Is{std::make_shared<const EntityType>(std::move(type))};
  }
  static PrincipalOrResourceConstraint is_entity_type_in(EntityType type, EntityReference ref) {
    return IsIn{std::make_shared<const EntityType>(std::move(type)), std::move(ref)};
  }

  const Variant& variant() const { return value_; }

  // The constraint over `var` (principal or resource); its slot, if any, is `slot`.
  Expr as_expr(Var var, SlotId slot) const;
  // A slot reference in `In`, `Eq` or `IsIn` becomes a reference to `uid`; anything else is
  // returned unchanged.
  PrincipalOrResourceConstraint with_filled_slot(std::shared_ptr<const EntityUID> uid) const;
  // The type of a referenced entity first, then the `is` type.
  std::vector<EntityType> iter_entity_type_names() const;

 private:
  Variant value_;
};

// The principal's constraint: the variable principal, the slot ?principal.
struct PrincipalConstraint {
  PrincipalOrResourceConstraint constraint;
  Expr as_expr() const { return constraint.as_expr(Var::Principal, SlotId::principal()); }
  PrincipalConstraint with_filled_slot(std::shared_ptr<const EntityUID> uid) const {
    return {constraint.with_filled_slot(std::move(uid))};
  }
};

// The resource's constraint: the variable resource, the slot ?resource.
struct ResourceConstraint {
  PrincipalOrResourceConstraint constraint;
  Expr as_expr() const { return constraint.as_expr(Var::Resource, SlotId::resource()); }
  ResourceConstraint with_filled_slot(std::shared_ptr<const EntityUID> uid) const {
    return {constraint.with_filled_slot(std::move(uid))};
  }
};

class ActionConstraint {
 public:
  struct Any {};
  struct In {
    std::vector<std::shared_ptr<const EntityUID>> uids;
  };
  struct Eq {
    std::shared_ptr<const EntityUID> uid;
  };
  using Variant = std::variant<Any, In, Eq>;

  ActionConstraint() : value_(Any{}) {}
  template <class V>
    requires std::constructible_from<Variant, V>
  ActionConstraint(V v) : value_(std::move(v)) {}

  static ActionConstraint any() { return Any{}; }
  static ActionConstraint is_eq(EntityUID uid) {
    return Eq{std::make_shared<const EntityUID>(std::move(uid))};
  }
  static ActionConstraint is_in(std::vector<EntityUID> uids);

  const Variant& variant() const { return value_; }

  // true, `action == A`, or `action in [A, ...]` (a set even for one action).
  Expr as_expr() const;
  // The constraint itself when every action it names has an action type (basename "Action");
  // otherwise the ones that do not, in order.
  std::expected<ActionConstraint, std::vector<std::shared_ptr<const EntityUID>>>
  contains_only_action_types() &&;
  // The entity types of the actions, in order.
  std::vector<EntityType> iter_entity_type_names() const;

 private:
  Variant value_;
};

// "found slot `?resource` where slots are not allowed".
struct UnexpectedSlotError {
  Slot slot;
  std::string message() const;
};

class TemplateBody {
 public:
  TemplateBody(PolicyID id, std::optional<parser::Loc> loc, Annotations annotations,
               Effect effect, PrincipalConstraint principal, ActionConstraint action,
               ResourceConstraint resource, std::optional<Expr> non_scope_condition);
  TemplateBody(PolicyID id, std::optional<parser::Loc> loc,
               std::shared_ptr<const Annotations> annotations, Effect effect,
               PrincipalConstraint principal, ActionConstraint action,
               ResourceConstraint resource, std::optional<Expr> non_scope_condition);

  const PolicyID& id() const { return impl_.id; }
  const std::optional<parser::Loc>& loc() const { return impl_.loc; }
  const Annotations& annotations() const { return *impl_.annotations; }
  const std::shared_ptr<const Annotations>& shared_annotations() const {
    return impl_.annotations;
  }
  Effect effect() const { return impl_.effect; }
  const PrincipalConstraint& principal_constraint() const { return impl_.principal_constraint; }
  const ActionConstraint& action_constraint() const { return impl_.action_constraint; }
  const ResourceConstraint& resource_constraint() const { return impl_.resource_constraint; }
  // Null when the policy has no when or unless clause. The condition is held in the body
  // itself: a tree's root costs no heap block of its own.
  const Expr* non_scope_condition() const {
    return impl_.non_scope_condition ? &*impl_.non_scope_condition : nullptr;
  }

  // principal && (action && (resource && condition)), the three conjunctions located at the
  // policy; boolean literals fold, so an unconstrained policy's condition is the literal true.
  Expr condition() const;

 private:
  struct TemplateBodyImpl {
    PolicyID id;
    std::optional<parser::Loc> loc;
    std::shared_ptr<const Annotations> annotations;
    Effect effect;
    PrincipalConstraint principal_constraint;
    ActionConstraint action_constraint;
    ResourceConstraint resource_constraint;
    std::optional<Expr> non_scope_condition;
  };
  TemplateBodyImpl impl_;
};

class Policy;
class StaticPolicy;

class Template {
 public:
  Template(PolicyID id, std::optional<parser::Loc> loc, Annotations annotations, Effect effect,
           PrincipalConstraint principal, ActionConstraint action, ResourceConstraint resource,
           std::optional<Expr> non_scope_condition);
  // Collects the slots of the body's whole condition: those of the non-scope condition first,
  // then the resource's, then the principal's.
  static Template from(TemplateBody body);
  // As `from`, for a caller that vouches that the body's non-scope condition holds no slot (a
  // reader that declines slots there): only the scope's slots are collected, skipping the walk
  // over the condition. Debug and sanitizer builds still walk it and abort on a slot.
  static Template from_vouched_slot_free_condition(TemplateBody body);
  // The same, the body made in place from `body_args` (a `TemplateBody`'s arguments): a reader
  // builds its template where it returns it, rather than moving a finished body (a move walks
  // every part) into a template and the template into its result.
  struct VouchedSlotFreeCondition {};
  template <class... BodyArgs>
  explicit Template(VouchedSlotFreeCondition, BodyArgs&&... body_args) : body_(std::forward<BodyArgs>(body_args)...) {
    collect_vouched_slots();
  }

  // Shares the static policy's template (with no slots) and a policy over it that has no link
  // id and no slot values.
  static std::pair<std::shared_ptr<const Template>, Policy> link_static_policy(StaticPolicy policy);

  const TemplateBody& body() const { return body_; }
  const std::vector<Slot>& slots() const { return slots_; }
  bool is_static() const { return slots_.empty(); }
  const PolicyID& id() const { return body_.id(); }

 private:
  Template(TemplateBody body, std::vector<Slot> slots)
      : body_(std::move(body)), slots_(std::move(slots)) {}
  // The scope's slots into `slots_`; debug and sanitizer builds check the condition has none.
  void collect_vouched_slots();
  TemplateBody body_;
  std::vector<Slot> slots_;
};

// A template without slots. It is made shared once, here, so the set that takes it records it
// as a template and as a policy without moving its body again.
class StaticPolicy {
 public:
  // Fails with the first slot the template has (a slot of its condition, else ?resource, else
  // ?principal).
  static std::expected<StaticPolicy, UnexpectedSlotError> try_from(Template&& t);
  static std::expected<StaticPolicy, UnexpectedSlotError> try_from(const Template& t) {
    return try_from(Template(t));
  }

  const TemplateBody& body() const { return template_->body(); }
  const PolicyID& id() const { return template_->id(); }

 private:
  explicit StaticPolicy(std::shared_ptr<const Template> t) : template_(std::move(t)) {}
  std::shared_ptr<const Template> template_;
  friend class Template;
};

using SlotValues = std::unordered_map<SlotId, EntityUID, KeyedHash<SlotId>>;

class Policy {
 public:
  Policy(std::shared_ptr<const Template> t, std::optional<PolicyID> link_id, SlotValues values)
      : template_(std::move(t)),
        link_id_(std::move(link_id)),
        values_(values.empty() ? nullptr : std::make_shared<const SlotValues>(std::move(values))) {}

  // A policy with unconstrained scope whose condition is `when`; its template is its own.
  static Policy from_when_clause_annos(Effect effect, std::shared_ptr<const Expr> when,
                                       PolicyID id, std::optional<parser::Loc> loc,
                                       std::shared_ptr<const Annotations> annotations);

  const std::shared_ptr<const Template>& get_template() const { return template_; }
  const std::optional<PolicyID>& link_id() const { return link_id_; }
  const SlotValues& values() const { return values_ ? *values_ : no_values(); }
  // The link id when there is one, else the template's id.
  const PolicyID& id() const { return link_id_ ? *link_id_ : template_->id(); }
  Effect effect() const { return template_->body().effect(); }
  const Annotations& annotations() const { return template_->body().annotations(); }
  const std::optional<parser::Loc>& loc() const { return template_->body().loc(); }
  bool is_static() const { return !link_id_; }

  // The template's constraints with their slots filled from `values` where a value is given.
  PrincipalConstraint principal_constraint() const;
  ActionConstraint action_constraint() const { return template_->body().action_constraint(); }
  ResourceConstraint resource_constraint() const;
  // The template's whole condition (slots as slots; the evaluator reads `values`).
  Expr condition() const { return template_->body().condition(); }

 private:
  // The one empty map every policy without values reads.
  static const SlotValues& no_values();

  std::shared_ptr<const Template> template_;
  std::optional<PolicyID> link_id_;
  // Shared and absent when empty: a policy is copied into every view of a set, and most have no
  // values, so a copy costs two reference counts rather than a map.
  std::shared_ptr<const SlotValues> values_;
};

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::PolicyID>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::PolicyID> {};
