/*
 * Turns the action constraint and the principal or resource constraint of an Orvane policy into
 * plain scope values that can be hashed and printed. An action constraint goes from scoped_action
 * through scope_action or uid_action down to ActionKey pairs. The other kind goes through
 * scope_constraint, which keeps the entity type and drops the entity's id. Nothing here keeps
 * state, so calls may come in any order.
 */
#include "vestrin_language/orvaneify/scope.h"

#include <functional>
#include <utility>

namespace vestrin_language::orvaneify {

namespace orvane = orvane_policy_core::ast;

namespace {

// Joins several lambdas into one visitor for std::visit. The visitors below have no catch-all, so
// a new variant alternative stops the build until it is given a case.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
std::size_t text_hash(const std::string& s) { return std::hash<std::string>{}(s); }

}  // namespace

std::size_t hash_value(const ActionKey& key) { return mix(text_hash(key.ns), text_hash(key.id)); }

// The variant index is the seed, so One with a key and a List with just that key start from
// different seeds. Keys are mixed in list order and an empty list hashes to its bare index. An
// equality that ignored order would break the match with this hash.
std::size_t hash_value(const ScopedAction& scope) {
  std::size_t seed = scope.v.index();
  if (const auto* one = std::get_if<ScopedAction::One>(&scope.v)) return mix(seed, hash_value(one->key));
  if (const auto* list = std::get_if<ScopedAction::List>(&scope.v)) {
    for (const ActionKey& key : list->keys) seed = mix(seed, hash_value(key));
  }
  return seed;
}

std::size_t hash_value(const ScopeConstraint& constraint) {
  std::size_t seed = constraint.v.index();
  if (const auto* e = std::get_if<ScopeConstraint::Entity>(&constraint.v)) {
    // The flag is mixed in so that `== User::"a"` and `in User::"a"` differ here, though both name
    // the type User.
    return mix(mix(seed, text_hash(e->entity_type)), e->is_in ? 1 : 0);
  }
  if (const auto* is = std::get_if<ScopeConstraint::Is>(&constraint.v)) return mix(seed, text_hash(is->entity_type));
  return seed;
}

// The id is kept in its escaped form, so a key built elsewhere must escape its id too, or ids with
// escaped characters will not match.
ActionKey uid_action(const orvane::EntityUID& uid) {
  return ActionKey{uid.entity_type().internal_name().namespace_text(), uid.eid().escaped()};
}

std::vector<ActionKey> scope_action(const std::vector<std::shared_ptr<const orvane::EntityUID>>& uids) {
  std::vector<ActionKey> keys;
  keys.reserve(uids.size());
  for (const auto& uid : uids) keys.push_back(uid_action(*uid));
  return keys;
}

// The form of the constraint is kept: an `in` with one uid gives a List of one key, not One, and
// an `in` with no uids gives an empty List, not Any.
ScopedAction scoped_action(const orvane::ActionConstraint& constraint) {
  return std::visit(
      Overloaded{
          [](const orvane::ActionConstraint::Any&) { return ScopedAction{ScopedAction::Any{}}; },
          [](const orvane::ActionConstraint::Eq& eq) { return ScopedAction{ScopedAction::One{uid_action(*eq.uid)}}; },
          [](const orvane::ActionConstraint::In& in) { return ScopedAction{ScopedAction::List{scope_action(in.uids)}}; },
      },
      constraint.variant());
}

namespace {

// `==` or `in` an entity names its type; a slot says nothing about it.
ScopeConstraint referenced(const orvane::EntityReference& ref, bool is_in) {
  const auto* uid = ref.as_euid();
  if (uid == nullptr) return ScopeConstraint{ScopeConstraint::Any{}};
  return ScopeConstraint{ScopeConstraint::Entity{(*uid)->entity_type().to_string(), is_in}};
}

}  // namespace

// `is T in x` gives the same value as `is T`: the type is kept and x is dropped.
ScopeConstraint scope_constraint(const orvane::PrincipalOrResourceConstraint& constraint) {
  using C = orvane::PrincipalOrResourceConstraint;
  return std::visit(
      Overloaded{
          [](const C::Any&) { return ScopeConstraint{ScopeConstraint::Any{}}; },
          [](const C::Eq& eq) { return referenced(eq.ref, false); },
          [](const C::In& in) { return referenced(in.ref, true); },
          [](const C::Is& is) { return ScopeConstraint{ScopeConstraint::Is{is.entity_type->to_string()}}; },
          [](const C::IsIn& is_in) { return ScopeConstraint{ScopeConstraint::Is{is_in.entity_type->to_string()}}; },
      },
      constraint.variant());
}

std::string debug_form(const ActionKey& key) { return "(" + key.ns + ", " + key.id + ")"; }

std::string debug_form(const ScopedAction& scope) {
  return std::visit(Overloaded{
                        [](const ScopedAction::Any&) { return std::string("Any"); },
                        [](const ScopedAction::One& one) { return "One" + debug_form(one.key); },
                        [](const ScopedAction::List& list) {
                          std::string out = "List[";
                          for (std::size_t i = 0; i < list.keys.size(); ++i) {
                            if (i > 0) out += ", ";
                            out += debug_form(list.keys[i]);
                          }
                          return out + "]";
                        },
                    },
                    scope.v);
}

std::string debug_form(const ScopeConstraint& constraint) {
  return std::visit(Overloaded{
                        [](const ScopeConstraint::Any&) { return std::string("Any"); },
                        [](const ScopeConstraint::Entity& e) {
                          return "Entity(" + e.entity_type + (e.is_in ? ", in)" : ", eq)");
                        },
                        [](const ScopeConstraint::Is& is) { return "Is(" + is.entity_type + ")"; },
                    },
                    constraint.v);
}

}  // namespace vestrin_language::orvaneify
