/*
 * Links policy templates to entity values and converts policies to the EST form, from which their
 * text is printed. Linking replaces the slots in the principal and resource constraints, then
 * passes the template through StaticPolicy::try_from, which accepts only templates whose scope has
 * no slots left. Conversion goes piece by piece through the to_est overloads, and a failure in an
 * annotation key or a condition ends it with an error. to_text runs that conversion and puts any
 * error into the returned string.
 */
#include "orvane_policy_core/pst/policy.h"

#include "orvane_policy_core/est/builder.h"
#include "orvane_policy_core/est/text_readings.h"
#include "orvane_policy_core/pst/expr_conversion.h"

namespace orvane_policy_core::pst {

namespace json = entities::json;
using Values = std::unordered_map<SlotId, EntityUID>;

namespace {

// The pointer leads into the given constraint and lives no longer than it does. Null means the
// constraint has no operand, as with Any and Is.
const EntityOrSlot* operand_of(const ScopeConstraint& constraint) {
  if (auto* eq = std::get_if<ScopeConstraint::Eq>(&constraint.value)) return &eq->operand;
  if (auto* in = std::get_if<ScopeConstraint::In>(&constraint.value)) return &in->operand;
  if (auto* is_in = std::get_if<ScopeConstraint::IsIn>(&constraint.value)) return &is_in->operand;
  return nullptr;
}

std::variant<est::EntityOperand, est::SlotOperand> est_operand(const EntityOrSlot& operand) {
  if (auto* slot = std::get_if<SlotId>(&operand.value)) return est::SlotOperand{pst::to_ast(*slot)};
  return est::EntityOperand{to_entity_uid_json(std::get<EntityUID>(operand.value))};
}

std::shared_ptr<const std::string> type_text(const EntityType& type) {
  return std::make_shared<const std::string>(type.to_string());
}

}  // namespace

// Only the principal and resource constraints are searched; the action and the conditions are not
// looked at. A slot used in both places is listed once.
std::unordered_set<SlotId> Template::slots() const {
  std::unordered_set<SlotId> found;
  for (const ScopeConstraint* c : {&principal, &resource}) {
    if (const EntityOrSlot* operand = operand_of(*c)) {
      if (auto* slot = std::get_if<SlotId>(&operand->value)) found.insert(*slot);
    }
  }
  return found;
}

std::expected<StaticPolicy, ContainsSlotError> StaticPolicy::try_from(Template t) {
  auto slots = t.slots();
  // The slots were collected before the template is moved, so the error can name those found.
  if (!slots.empty()) return std::unexpected(ContainsSlotError{std::move(slots)});
  return StaticPolicy(std::move(t));
}

// An operand that is already an entity passes through unchanged. A slot without an entry in the
// map is an error, while entries for slots that are not used are ignored.
std::expected<EntityOrSlot, MissedSlot> link(EntityOrSlot operand, const Values& values) {
  auto* slot = std::get_if<SlotId>(&operand.value);
  if (!slot) return operand;
  auto found = values.find(*slot);
  if (found == values.end()) return std::unexpected(MissedSlot{*slot});
  return EntityOrSlot{found->second};
}

std::expected<ScopeConstraint, MissedSlot> link(ScopeConstraint constraint, const Values& values) {
  // Moves the operand out, links it and stores the result back. On failure the operand stays
  // moved-from, which does no harm because the constraint is this function's own copy and is
  // dropped with the error.
  auto relink = [&](EntityOrSlot& operand) -> std::expected<void, MissedSlot> {
    auto linked = link(std::move(operand), values);
    if (!linked) return std::unexpected(linked.error());
    operand = *std::move(linked);
    return {};
  };
  if (auto* eq = std::get_if<ScopeConstraint::Eq>(&constraint.value)) {
    if (auto r = relink(eq->operand); !r) return std::unexpected(r.error());
  } else if (auto* in = std::get_if<ScopeConstraint::In>(&constraint.value)) {
    if (auto r = relink(in->operand); !r) return std::unexpected(r.error());
  } else if (auto* is_in = std::get_if<ScopeConstraint::IsIn>(&constraint.value)) {
    if (auto r = relink(is_in->operand); !r) return std::unexpected(r.error());
  }
  return constraint;
}

// Consumes the template, even on failure, since its constraints are moved out first. The principal
// is linked before the resource, so when both lack a value the principal's slot is the one
// reported.
std::expected<StaticPolicy, PstConstructionError> Template::link(const Values& values) && {
  // The qualification is needed: inside this member function a plain link would find
  // Template::link and hide the free functions.
  auto linked_principal = pst::link(std::move(principal), values);
  if (!linked_principal) return std::unexpected(PstConstructionError(linked_principal.error()));
  auto linked_resource = pst::link(std::move(resource), values);
  if (!linked_resource) return std::unexpected(PstConstructionError(linked_resource.error()));
  principal = *std::move(linked_principal);
  resource = *std::move(linked_resource);
  // The values are entities and never slots, so no scope slot remains by now; the call is what
  // turns the template into a StaticPolicy.
  auto checked = StaticPolicy::try_from(std::move(*this));
  if (!checked) return std::unexpected(PstConstructionError(std::move(checked.error())));
  return *std::move(checked);
}

std::expected<StaticPolicy, PstConstructionError> LinkedPolicy::into_static_policy() const {
  // Linking consumes its template, so it works on a copy and leaves the one held by this linked
  // policy intact.
  Template copy = *template_;
  auto linked = std::move(copy).link(values);
  if (!linked) return linked;
  // The linked result still carries the template's id. It is unwrapped to receive this policy's
  // own id, then goes through try_from again to become a StaticPolicy.
  Template t = std::move(*linked).into_template();
  t.id = id;
  auto renamed = StaticPolicy::try_from(std::move(t));
  if (!renamed) return std::unexpected(PstConstructionError(std::move(renamed.error())));
  return *std::move(renamed);
}

json::EntityUidJson to_entity_uid_json(const EntityUID& uid) {
  return json::EntityUidJson::scope_pair(json::TypeAndId{uid.ty().to_string(), uid.eid()});
}

// A failed expression conversion keeps only its message, wrapped as an InvalidExpressionError.
std::expected<est::Clause, PstConstructionError> to_est(const Clause& clause) {
  auto converted = into_expr<est::Builder>(*clause.expr);
  if (!converted) return std::unexpected(PstConstructionError(InvalidExpressionError{converted.error().message()}));
  return est::Clause{clause.kind == Clause::Kind::When ? est::Clause::Kind::When : est::Clause::Kind::Unless,
                     *std::move(converted)};
}

// P appears only in the return type and cannot be deduced, so callers must name the position. The
// last branch takes whatever the earlier ones do not, which at present is meant for IsIn.
template <est::ScopePosition P>
est::PositionConstraint<P> to_est(const ScopeConstraint& constraint) {
  using C = est::PositionConstraint<P>;
  return std::visit(
      [](const auto& c) -> C {
        using K = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<K, ScopeConstraint::Any>) {
          return C{est::All{}};
        } else if constexpr (std::is_same_v<K, ScopeConstraint::Eq>) {
          return C{est::EqConstraint{est_operand(c.operand)}};
        } else if constexpr (std::is_same_v<K, ScopeConstraint::In>) {
          return C{est::PrincipalOrResourceInConstraint{est_operand(c.operand)}};
        } else if constexpr (std::is_same_v<K, ScopeConstraint::Is>) {
          return C{est::IsConstraint{type_text(c.entity_type), std::nullopt}};
        } else {
          // For a scope such as principal is User in ?principal, the type text is "User" and the
          // nested constraint holds the slot operand. A plain "is" leaves that nested part empty.
          return C{est::IsConstraint{type_text(c.entity_type), est::PrincipalOrResourceInConstraint{est_operand(c.operand)}}};
        }
      },
      constraint.value);
}

// The template is defined in this source file, so these instantiations let other files link
// against both positions.
template est::PrincipalConstraint to_est<est::ScopePosition::Principal>(const ScopeConstraint&);
template est::ResourceConstraint to_est<est::ScopePosition::Resource>(const ScopeConstraint&);

est::ActionConstraint to_est(const ActionConstraint& constraint) {
  return std::visit(
      [](const auto& c) -> est::ActionConstraint {
        using K = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<K, ActionConstraint::Any>) {
          return est::ActionConstraint{est::All{}};
        } else if constexpr (std::is_same_v<K, ActionConstraint::Eq>) {
          return est::ActionConstraint{est::EqConstraint{est::EntityOperand{to_entity_uid_json(c.uid)}}};
        } else {
          // A list of one becomes Single, not a set of one. Two actions give a Set of two in their
          // given order, and an empty list gives an empty Set.
          if (c.uids.size() == 1) {
            return est::ActionConstraint{est::ActionInConstraint{est::ActionInConstraint::Single{to_entity_uid_json(c.uids[0])}}};
          }
          est::ActionInConstraint::Set set;
          for (const EntityUID& uid : c.uids) set.entities.push_back(to_entity_uid_json(uid));
          return est::ActionConstraint{est::ActionInConstraint{std::move(set)}};
        }
      },
      constraint.value);
}

// The template's id is not carried over, as the EST policy built here has no place for it.
// Annotations are converted before conditions, so a bad key is reported ahead of a bad expression.
std::expected<est::Policy, PstConstructionError> to_est(Template t) {
  est::Annotations annotations;
  for (const auto& [key, value] : t.annotations) {
    auto id = est::read_any_id(key);
    if (!id) return std::unexpected(PstConstructionError(InvalidAnnotationError{"invalid key: " + id.error()}));
    std::optional<ast::Annotation> annotation;
    // An empty text is stored as an annotation without a value, so the two cases cannot be told
    // apart afterwards.
    if (!value.empty()) annotation = ast::Annotation{value, std::nullopt};
    // Two key texts that read as one identifier: the later one wins.
    annotations.insert_or_assign(*std::move(id), std::move(annotation));
  }
  std::vector<est::Clause> conditions;
  conditions.reserve(t.conditions.size());
  // Clauses keep their order, and the first one that fails ends the conversion.
  for (const Clause& clause : t.conditions) {
    auto converted = to_est(clause);
    if (!converted) return std::unexpected(std::move(converted.error()));
    conditions.push_back(*std::move(converted));
  }
  return est::Policy{t.effect,
                     to_est<est::ScopePosition::Principal>(t.principal),
                     to_est(t.action),
                     to_est<est::ScopePosition::Resource>(t.resource),
                     std::move(conditions),
                     std::move(annotations)};
}

// Failure shows only in the text: a bad annotation key gives "<invalid policy: invalid annotation:
// invalid key: ...>". Callers that must detect errors should call to_est themselves.
std::string to_text(const Template& t) {
  auto policy = to_est(t);
  if (!policy) return "<invalid policy: " + policy.error().message() + ">";
  auto text = est::to_text(*policy);
  if (!text) return "<invalid policy: " + text.error().message() + ">";
  return *std::move(text);
}

std::string to_text(const Policy& policy) {
  // A linked policy prints as its template, with slots such as ?principal still in place; its
  // linked values and its own id do not appear.
  if (auto* linked = std::get_if<LinkedPolicy>(&policy.value)) return to_text(*linked->template_);
  return to_text(std::get<StaticPolicy>(policy.value).get_template());
}

}  // namespace orvane_policy_core::pst
