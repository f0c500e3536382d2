#pragma once
// Policies of the policy tree: the lossless, location-free form every policy takes on its way to
// policy text. Entity references of the scope are held in their JSON form, so a tree can carry
// one that does not (yet) read back as a valid identifier. The tree holds no policy id.
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/annotation.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/entities/json_value.h"
#include "orvane_policy_core/est/expr.h"
#include "orvane_policy_core/est/expr_printer.h"

namespace orvane_policy_core::est {

struct Clause {
  enum class Kind { When, Unless };
  Kind kind;
  Expr expr;

  static Clause when(Expr e) { return Clause{Kind::When, std::move(e)}; }
  static Clause unless(Expr e) { return Clause{Kind::Unless, std::move(e)}; }
};

// The operand of `==` and of `in` in a scope: an entity or a slot.
struct EntityOperand {
  entities::json::EntityUidJson entity;
};
struct SlotOperand {
  ast::SlotId slot;
};

struct EqConstraint {
  std::variant<EntityOperand, SlotOperand> operand;
};
struct PrincipalOrResourceInConstraint {
  std::variant<EntityOperand, SlotOperand> operand;
};
// `is T`, or `is T in X`.
struct IsConstraint {
  std::shared_ptr<const std::string> entity_type;
  std::optional<PrincipalOrResourceInConstraint> in_constraint;
};

// No constraint.
struct All {};

enum class ScopePosition { Principal, Resource };

// The principal's and the resource's constraints: the same four forms, told apart by type.
template <ScopePosition Position>
struct PositionConstraint {
  using Variant = std::variant<All, EqConstraint, PrincipalOrResourceInConstraint, IsConstraint>;
  Variant constraint;

  static constexpr ScopePosition position = Position;
  // The slot of this position: `?principal` or `?resource`.
  static ast::SlotId own_slot() {
    return Position == ScopePosition::Principal ? ast::SlotId::principal() : ast::SlotId::resource();
  }
};
using PrincipalConstraint = PositionConstraint<ScopePosition::Principal>;
using ResourceConstraint = PositionConstraint<ScopePosition::Resource>;

struct ActionInConstraint {
  struct Single {
    entities::json::EntityUidJson entity;
  };
  struct Set {
    std::vector<entities::json::EntityUidJson> entities;
  };
  std::variant<Single, Set> value;
};

struct ActionConstraint {
  std::variant<All, EqConstraint, ActionInConstraint> constraint;
};

// Annotations by key, in ascending key order; an absent value is an annotation written without
// one.
using Annotations = std::map<ast::AnyId, std::optional<ast::Annotation>>;

struct Policy {
  ast::Effect effect;
  PrincipalConstraint principal;
  ActionConstraint action;
  ResourceConstraint resource;
  std::vector<Clause> conditions;
  Annotations annotations;
};

// Linking found a slot without a value.
struct LinkingError {
  ast::SlotId slot;
  // "failed to link template: no value provided for `?principal`".
  std::string message() const;
};

using LinkValues = std::unordered_map<ast::SlotId, entities::json::EntityUidJson>;

// Fills the principal's slot, then the resource's; the first slot without a value fails.
std::expected<Policy, LinkingError> link(Policy policy, const LinkValues& values);
std::expected<PrincipalConstraint, LinkingError> link(PrincipalConstraint constraint, const LinkValues& values);
std::expected<ResourceConstraint, LinkingError> link(ResourceConstraint constraint, const LinkValues& values);

// From the data model. A slot becomes the slot of its own position; a policy's slots are filled
// from its link values first. The condition becomes one `when` clause, or none. Fails only on a
// broken invariant of the data model's tree.
kernel::InternalResult<Policy> from_ast(const ast::Policy& policy);
kernel::InternalResult<Policy> from_ast(const ast::Template& template_);
PrincipalConstraint from_ast(const ast::PrincipalConstraint& constraint);
ResourceConstraint from_ast(const ast::ResourceConstraint& constraint);
ActionConstraint from_ast(const ast::ActionConstraint& constraint);

// Every annotation of the data model, each with its value present.
Annotations annotations_from(const ast::Annotations& annotations);

// Annotations from a JSON object: each key read as an identifier of any kind that prints back to
// exactly the key, `null` for an absent value, a string for a present one. Fails with the JSON
// reader's message.
std::expected<Annotations, std::string> annotations_from_json(const nlohmann::json& json);
// The same over the value model that keeps members in insertion order: the first bad member in
// that order is the one reported; a key met twice fails with "invalid entry: found duplicate key".
std::expected<Annotations, std::string> annotations_from_json(const nlohmann::ordered_json& json);

// Policy text: annotation lines, then `permit(principal, action, resource)` with the clauses on
// the same line, then ";" and no line break.
std::expected<void, PrintError> fmt(std::string& out, const Policy& policy);
std::expected<std::string, PrintError> to_text(const Policy& policy);
std::expected<void, PrintError> fmt(std::string& out, const Clause& clause);
void fmt(std::string& out, const PrincipalConstraint& constraint);
void fmt(std::string& out, const ResourceConstraint& constraint);
void fmt(std::string& out, const ActionConstraint& constraint);
void fmt(std::string& out, const EqConstraint& operand);
void fmt(std::string& out, const PrincipalOrResourceInConstraint& operand);
void fmt(std::string& out, const ActionInConstraint& operand);
// One line per annotation, each after `indent` blanks.
void fmt_indented(std::string& out, const Annotations& annotations, std::size_t indent);
void fmt(std::string& out, const Annotations& annotations);

// The text form of an entity reference of a scope, or the reason it does not read back.
std::string entity_text(const entities::json::EntityUidJson& entity);

}  // namespace orvane_policy_core::est
