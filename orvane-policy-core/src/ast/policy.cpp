/*
 * Turns scope constraints into expressions and ties templates, static policies and linked policies
 * together. A TemplateBody holds the parts of a policy and joins them into one condition on
 * request. A Template pairs a body with a list of slots, gathered when it is made.
 * StaticPolicy::try_from reads that list to refuse a template with slots, and link_static_policy
 * splits a static policy into its shared template and a Policy over it. A Policy keeps slot values
 * apart from the template and fills them in when its constraints are asked for.
 */
#include "orvane_policy_core/ast/policy.h"

#include <cstdio>
#include <cstdlib>

#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::ast {

using B = ExprBuilder<>;

// ---- ids and effects

std::string PolicyID::to_string() const { return kernel::escape_debug(text_); }

std::string PolicyID::debug_form() const {
  return "PolicyID(" + kernel::debug_str(text_) + ")";
}

std::string_view to_string(Effect effect) {
  // Any value other than Permit prints as forbid, so a new effect would need its own case here.
  return effect == Effect::Permit ? "permit" : "forbid";
}

// ---- scope constraints

Expr EntityReference::into_expr(SlotId slot) const {
  // A reference holds an entity id or an open slot. The slot's own id is not read from it, so the
  // caller passes in which slot is meant.
  if (auto* uid = as_euid()) return B{}.val(Literal(*uid));
  return B{}.with_maybe_source_loc(as_slot()->loc).slot(slot);
}

// An unconstrained scope becomes the literal true. The last branch takes whatever the others
// leave, which is IsIn; a new alternative would land there as well.
Expr PrincipalOrResourceConstraint::as_expr(Var var, SlotId slot) const {
  return std::visit(
      [&](const auto& c) -> Expr {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Any>) {
          return B{}.val(true);
        } else if constexpr (std::is_same_v<C, In>) {
          return B{}.is_in(B{}.var(var), c.ref.into_expr(slot));
        } else if constexpr (std::is_same_v<C, Eq>) {
          return B{}.is_eq(B{}.var(var), c.ref.into_expr(slot));
        } else if constexpr (std::is_same_v<C, Is>) {
          return B{}.is_entity_type(B{}.var(var), *c.entity_type);
        } else {
          return B{}.is_in_entity_type(B{}.var(var), *c.entity_type, c.ref.into_expr(slot));
        }
      },
      value_);
}

PrincipalOrResourceConstraint PrincipalOrResourceConstraint::with_filled_slot(
    std::shared_ptr<const EntityUID> uid) const {
  auto fill = [&](const EntityReference& ref) {
    // Only an open slot is replaced. A reference that already names an entity keeps it, even when
    // a value is supplied.
    return ref.is_slot() ? EntityReference::euid(uid) : ref;
  };
  return std::visit(
      [&](const auto& c) -> PrincipalOrResourceConstraint {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, In>) return In{fill(c.ref)};
        else if constexpr (std::is_same_v<C, Eq>) return Eq{fill(c.ref)};
        else if constexpr (std::is_same_v<C, IsIn>) return IsIn{c.entity_type, fill(c.ref)};
        else return c;
      },
      value_);
}

// An open slot adds nothing, as its entity is not known yet. Types are not deduplicated: `is A in
// A::"x"` lists A twice, the referenced entity's type first.
std::vector<EntityType> PrincipalOrResourceConstraint::iter_entity_type_names() const {
  std::vector<EntityType> types;
  auto referenced = [&](const EntityReference& ref) {
    if (auto* uid = ref.as_euid()) types.push_back((*uid)->entity_type());
  };
  std::visit(
      [&](const auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, In> || std::is_same_v<C, Eq>) {
          referenced(c.ref);
        } else if constexpr (std::is_same_v<C, Is>) {
          types.push_back(*c.entity_type);
        } else if constexpr (std::is_same_v<C, IsIn>) {
          referenced(c.ref);
          types.push_back(*c.entity_type);
        }
      },
      value_);
  return types;
}

// Each id moves into its own shared allocation. An empty list stays an In constraint, which
// as_expr turns into a test against an empty set, not into true.
ActionConstraint ActionConstraint::is_in(std::vector<EntityUID> uids) {
  In in;
  in.uids.reserve(uids.size());
  for (auto& uid : uids) in.uids.push_back(std::make_shared<const EntityUID>(std::move(uid)));
  return in;
}

Expr ActionConstraint::as_expr() const {
  return std::visit(
      [&](const auto& c) -> Expr {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Any>) {
          return B{}.val(true);
        } else if constexpr (std::is_same_v<C, In>) {
          std::vector<Expr> elems;
          elems.reserve(c.uids.size());
          for (const auto& uid : c.uids) elems.push_back(B{}.val(Literal(uid)));
          return B{}.is_in(B{}.var(Var::Action), B{}.set(std::move(elems)));
        } else {
          return B{}.is_eq(B{}.var(Var::Action), B{}.val(Literal(c.uid)));
        }
      },
      value_);
}

// Consumes the constraint and gives it back when every id has an action type. Otherwise the error
// lists all offending ids in their written order, repeats included. An unconstrained action and an
// empty list both pass.
std::expected<ActionConstraint, std::vector<std::shared_ptr<const EntityUID>>>
ActionConstraint::contains_only_action_types() && {
  std::vector<std::shared_ptr<const EntityUID>> offending;
  if (auto* eq = std::get_if<Eq>(&value_)) {
    if (!eq->uid->entity_type().is_action()) offending.push_back(eq->uid);
  } else if (auto* in = std::get_if<In>(&value_)) {
    for (const auto& uid : in->uids)
      if (!uid->entity_type().is_action()) offending.push_back(uid);
  }
  if (!offending.empty()) return std::unexpected(std::move(offending));
  return std::move(*this);
}

// One entry per listed id, so two actions of the same type give that type twice.
std::vector<EntityType> ActionConstraint::iter_entity_type_names() const {
  std::vector<EntityType> types;
  if (auto* eq = std::get_if<Eq>(&value_)) {
    types.push_back(eq->uid->entity_type());
  } else if (auto* in = std::get_if<In>(&value_)) {
    for (const auto& uid : in->uids) types.push_back(uid->entity_type());
  }
  return types;
}

std::string UnexpectedSlotError::message() const {
  return "found slot `" + std::string(slot.id.to_string()) + "` where slots are not allowed";
}

// ---- templates and policies

namespace {
// Most policies have no annotations; they all share one empty map, built once.
std::shared_ptr<const Annotations> shared_annotations_of(Annotations annotations) {
  // Built on first use; the language makes that initialization thread-safe.
  static const auto none = std::make_shared<const Annotations>();
  if (annotations.empty()) return none;
  return std::make_shared<const Annotations>(std::move(annotations));
}
}  // namespace

TemplateBody::TemplateBody(PolicyID id, std::optional<parser::Loc> loc, Annotations annotations,
                           Effect effect, PrincipalConstraint principal, ActionConstraint action,
                           ResourceConstraint resource, std::optional<Expr> non_scope_condition)
    : TemplateBody(std::move(id), std::move(loc), shared_annotations_of(std::move(annotations)), effect,
                   std::move(principal), std::move(action), std::move(resource),
                   std::move(non_scope_condition)) {}

// Stores the annotation map as given, so bodies built from the same pointer share one map.
TemplateBody::TemplateBody(PolicyID id, std::optional<parser::Loc> loc,
                           std::shared_ptr<const Annotations> annotations, Effect effect,
                           PrincipalConstraint principal, ActionConstraint action,
                           ResourceConstraint resource, std::optional<Expr> non_scope_condition)
    : impl_{std::move(id),        std::move(loc),         std::move(annotations),
            effect,               std::move(principal),   std::move(action),
            std::move(resource),  std::move(non_scope_condition)} {}

// Nests from the right: principal && (action && (resource && condition)), with true standing in
// for an absent condition. It is built anew on each call, so callers that need it repeatedly
// should keep the result.
Expr TemplateBody::condition() const {
  Expr c = impl_.non_scope_condition ? *impl_.non_scope_condition : B{}.val(true);
  Expr x1 = B{}.and_(impl_.resource_constraint.as_expr(), std::move(c));
  // Each conjunction gets the whole policy's location, and gets it before being moved into the
  // next one.
  x1.set_source_loc(impl_.loc);
  Expr x2 = B{}.and_(impl_.action_constraint.as_expr(), std::move(x1));
  x2.set_source_loc(impl_.loc);
  Expr x3 = B{}.and_(impl_.principal_constraint.as_expr(), std::move(x2));
  x3.set_source_loc(impl_.loc);
  return x3;
}

// Goes through from() so that the slots are collected in the same way as for a ready-made body.
Template::Template(PolicyID id, std::optional<parser::Loc> loc, Annotations annotations,
                   Effect effect, PrincipalConstraint principal, ActionConstraint action,
                   ResourceConstraint resource, std::optional<Expr> non_scope_condition)
    : Template(from(TemplateBody(std::move(id), std::move(loc), std::move(annotations), effect,
                                 std::move(principal), std::move(action), std::move(resource),
                                 std::move(non_scope_condition)))) {}

namespace {

// The slot a principal or resource constraint refers to, located where it was written.
void append_constraint_slot(const PrincipalOrResourceConstraint& constraint, SlotId id, std::vector<Slot>& out) {
  // The pointer refers into the constraint's own variant, so it is good only while the constraint
  // lives. Alternatives without a `ref` member give null.
  const EntityReference* ref = std::visit(
      [](const auto& c) -> const EntityReference* {
        if constexpr (requires { c.ref; }) return &c.ref;
        return nullptr;
      },
      constraint.variant());
  if (ref != nullptr && ref->as_slot() != nullptr) out.push_back(Slot{id, ref->as_slot()->loc});
}

// The scope's slots in the order of the walk over the whole condition: resource, then principal.
void append_scope_slots(const TemplateBody& body, std::vector<Slot>& out) {
  append_constraint_slot(body.resource_constraint().constraint, SlotId::resource(), out);
  append_constraint_slot(body.principal_constraint().constraint, SlotId::principal(), out);
}

}  // namespace

Template Template::from(TemplateBody body) {
  // The walk over the whole condition meets the non-scope condition's nodes first, then the
  // resource constraint's, the action constraint's (never a slot) and the principal's, so
  // collecting part by part gives its list without building the conjunction.
  std::vector<Slot> found;
  // The qualifier is needed: inside the class, plain `slots` would find the member function
  // instead.
  if (body.non_scope_condition()) found = ast::slots(*body.non_scope_condition());
  append_scope_slots(body, found);
  // The body moves only after both collections have read it.
  return Template(std::move(body), std::move(found));
}

// For callers that already know the condition has no slot, which saves walking it. The scope may
// still have slots.
Template Template::from_vouched_slot_free_condition(TemplateBody body) {
  return Template(VouchedSlotFreeCondition{}, std::move(body));
}

// Appends the scope's slots alone. Debug and address-sanitized builds walk the condition and abort
// on a broken promise; other builds do not look, so such a slot would be absent from the list.
void Template::collect_vouched_slots() {
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
  if (body_.non_scope_condition()) {
    if (std::vector<Slot> found = ast::slots(*body_.non_scope_condition()); !found.empty()) {
      std::fprintf(stderr, "template condition holds slot `%s` its caller vouched it had not\n",
                   std::string(found.front().id.to_string()).c_str());
      std::abort();
    }
  }
#endif
  append_scope_slots(body_, slots_);
}

std::pair<std::shared_ptr<const Template>, Policy> Template::link_static_policy(
    StaticPolicy policy) {
  // Copies the template pointer before the next statement moves it into the pair, so both results
  // share one template.
  Policy linked(policy.template_, std::nullopt, {});
  return {std::move(policy.template_), std::move(linked)};
}

// Taken by reference: the body moves once, straight into the shared template.
std::expected<StaticPolicy, UnexpectedSlotError> StaticPolicy::try_from(Template&& t) {
  // The slot reported is the first in the list: one from the condition if there is one, then the
  // resource's, then the principal's. On refusal the template has not been moved from.
  if (!t.slots().empty()) return std::unexpected(UnexpectedSlotError{t.slots().front()});
  return StaticPolicy(std::make_shared<const Template>(std::move(t)));
}

const SlotValues& Policy::no_values() {
  // A single map that lives until the program ends, so the returned reference does not depend on
  // any policy.
  static const SlotValues none;
  return none;
}

Policy Policy::from_when_clause_annos(Effect effect, std::shared_ptr<const Expr> when,
                                      PolicyID id, std::optional<parser::Loc> loc,
                                      std::shared_ptr<const Annotations> annotations) {
  // A null `when` means no condition. The expression is copied out because the caller's is shared
  // and const.
  TemplateBody body(std::move(id), std::move(loc), std::move(annotations), effect,
                    PrincipalConstraint{}, ActionConstraint{}, ResourceConstraint{},
                    when ? std::optional<Expr>(*when) : std::nullopt);
  // Template::from walks the condition, so slots inside it end up in the template's list.
  return Policy(std::make_shared<const Template>(Template::from(std::move(body))), std::nullopt,
                {});
}

PrincipalConstraint Policy::principal_constraint() const {
  const PrincipalConstraint& c = template_->body().principal_constraint();
  auto value = values().find(SlotId::principal());
  // Without a value the template's constraint is returned unchanged, with its slot still open if
  // it has one.
  if (value == values().end()) return c;
  // With the value User::"a", `principal == ?principal` comes back as `principal == User::"a"`.
  // The id is copied out of the map, so the result does not depend on the policy staying alive.
  return c.with_filled_slot(std::make_shared<const EntityUID>(value->second));
}

// Mirrors principal_constraint with the resource slot; the two slots are looked up separately, so
// one may be filled while the other is open.
ResourceConstraint Policy::resource_constraint() const {
  const ResourceConstraint& c = template_->body().resource_constraint();
  auto value = values().find(SlotId::resource());
  if (value == values().end()) return c;
  return c.with_filled_slot(std::make_shared<const EntityUID>(value->second));
}

}  // namespace orvane_policy_core::ast
