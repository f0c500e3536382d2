#pragma once
// The lowering's own records of a policy's scope: which actions it names (`ScopedAction`, as
// action keys) and what entity type its principal and resource can have (`ScopeConstraint`).
// They are plain texts rather than the data model's constraints because the hoisted fields, the
// schema augmentation and the runtime compare and copy them long after the policy is gone.
#include <compare>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/policy.h"

namespace vestrin_language::orvaneify {

// One action of the schema: the namespace of its type ("" when unqualified, "A::B" for
// `A::B::Action`) and its id as escaped for printing. Compares bytewise, namespace first.
struct ActionKey {
  std::string ns;
  std::string id;

  friend bool operator==(const ActionKey&, const ActionKey&) = default;
  friend auto operator<=>(const ActionKey&, const ActionKey&) = default;
};

// A policy's action scope: any action, one action, or a list in the order the scope wrote them
// (duplicates kept).
struct ScopedAction {
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  struct One {
    ActionKey key;
    friend bool operator==(const One&, const One&) = default;
  };
  struct List {
    std::vector<ActionKey> keys;
    friend bool operator==(const List&, const List&) = default;
  };
  std::variant<Any, One, List> v;

  friend bool operator==(const ScopedAction&, const ScopedAction&) = default;
};

// A principal or resource scope: any entity, an entity of a type (`is_in` false for `==`, true
// for `in`), or an `is` type.
struct ScopeConstraint {
  struct Any {
    friend bool operator==(const Any&, const Any&) = default;
  };
  struct Entity {
    std::string entity_type;
    bool is_in = false;
    friend bool operator==(const Entity&, const Entity&) = default;
  };
  struct Is {
    std::string entity_type;
    friend bool operator==(const Is&, const Is&) = default;
  };
  std::variant<Any, Entity, Is> v;

  friend bool operator==(const ScopeConstraint&, const ScopeConstraint&) = default;
};

std::size_t hash_value(const ActionKey& key);
std::size_t hash_value(const ScopedAction& scope);
std::size_t hash_value(const ScopeConstraint& constraint);

ActionKey uid_action(const orvane_policy_core::ast::EntityUID& uid);
std::vector<ActionKey> scope_action(
    const std::vector<std::shared_ptr<const orvane_policy_core::ast::EntityUID>>& uids);
// The action scope of a policy: `Any`, `One` for `==`, `List` for `in [...]`.
ScopedAction scoped_action(const orvane_policy_core::ast::ActionConstraint& constraint);
// A slot counts as unconstrained; the membership half of `is T in x` is dropped.
ScopeConstraint scope_constraint(const orvane_policy_core::ast::PrincipalOrResourceConstraint& constraint);

// Developer forms for test output: `Any`, `One(Ns, view)`, `Entity(Group, in)`, `Is(User)`.
std::string debug_form(const ActionKey& key);
std::string debug_form(const ScopedAction& scope);
std::string debug_form(const ScopeConstraint& constraint);

}  // namespace vestrin_language::orvaneify

template <>
struct std::hash<vestrin_language::orvaneify::ActionKey> {
  std::size_t operator()(const vestrin_language::orvaneify::ActionKey& k) const {
    return vestrin_language::orvaneify::hash_value(k);
  }
};
template <>
struct std::hash<vestrin_language::orvaneify::ScopedAction> {
  std::size_t operator()(const vestrin_language::orvaneify::ScopedAction& s) const {
    return vestrin_language::orvaneify::hash_value(s);
  }
};
template <>
struct std::hash<vestrin_language::orvaneify::ScopeConstraint> {
  std::size_t operator()(const vestrin_language::orvaneify::ScopeConstraint& c) const {
    return vestrin_language::orvaneify::hash_value(c);
  }
};
