#pragma once
// One namespace of a schema fragment as the validator builds it: every definition keyed by its
// fully qualified name, every reference a `ConditionalName` (before full qualification) or a
// qualified name (after). Annotations are not carried. The namespace-local checks run when a
// document namespace is converted; the full qualification gathers the failures of every
// definition and folds them into one `SchemaError`.
//
// The maps and sets are ordered (names' order), so the definitions are visited, and gathered
// failures listed, in the same order on every run.
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/all_defs.h"
#include "orvane_policy_core/validator/schema/err.h"
#include "orvane_policy_core/validator/schema/raw_name.h"

namespace orvane_policy_core::validator::schema {

template <class N>
struct EntityTypeFragment {
  struct Standard {
    json_schema::Type<N> attributes;  // the shape
    std::set<N> parents;
    json_schema::MaybeBox<json_schema::Type<N>> tags;
    friend bool operator==(const Standard&, const Standard&) = default;
  };
  struct Enum {
    std::vector<ast::Eid> choices;  // declared order, never empty
    friend bool operator==(const Enum&, const Enum&) = default;
  };
  std::variant<Standard, Enum> kind;

  // The parent names; none for an enumerated type.
  std::vector<const N*> parents() const {
    std::vector<const N*> out;
    if (const auto* standard = std::get_if<Standard>(&kind)) {
      for (const auto& parent : standard->parents) out.push_back(&parent);
    }
    return out;
  }
  friend bool operator==(const EntityTypeFragment&, const EntityTypeFragment&) = default;
};

template <class A>
struct ValidatorApplySpec {
  std::set<A> principal_types;
  std::set<A> resource_types;
  friend bool operator==(const ValidatorApplySpec&, const ValidatorApplySpec&) = default;
};

template <class N, class A>
struct ActionFragment {
  json_schema::Type<N> context;
  ValidatorApplySpec<A> applies_to;
  std::set<json_schema::ActionEntityUID<N>> parents;
  std::optional<parser::Loc> loc;
  friend bool operator==(const ActionFragment& a, const ActionFragment& b) {
    return a.context == b.context && a.applies_to == b.applies_to && a.parents == b.parents;
  }
};

template <class N, class A>
struct ValidatorNamespaceDef {
  std::optional<ast::InternalName> namespace_name;  // absent: the empty namespace
  std::map<ast::InternalName, json_schema::Type<N>> common_types;
  std::map<ast::EntityType, EntityTypeFragment<N>> entity_types;
  std::map<ast::EntityUID, ActionFragment<N, A>> actions;

  std::vector<ast::InternalName> all_declared_entity_type_names() const {
    std::vector<ast::InternalName> out;
    for (const auto& [ty, fragment] : entity_types) out.push_back(ty.internal_name());
    return out;
  }
  friend bool operator==(const ValidatorNamespaceDef&, const ValidatorNamespaceDef&) = default;
};

template <class N, class A>
struct ValidatorSchemaFragment {
  std::vector<ValidatorNamespaceDef<N, A>> namespaces;  // the document's namespace order
  friend bool operator==(const ValidatorSchemaFragment&, const ValidatorSchemaFragment&) = default;
};

using ConditionalNamespaceDef = ValidatorNamespaceDef<ConditionalName, ConditionalName>;
using QualifiedNamespaceDef = ValidatorNamespaceDef<ast::InternalName, ast::EntityType>;
using ConditionalFragment = ValidatorSchemaFragment<ConditionalName, ConditionalName>;
using QualifiedFragment = ValidatorSchemaFragment<ast::InternalName, ast::EntityType>;

// Checks, in order, stopping at the first failure: an entity type named `Action`; actions that
// carry attributes (their names sorted); then common types, actions and entity types in key
// order, each keyed by its qualified name (reserved action and entity types refused).
std::expected<ConditionalNamespaceDef, SchemaError> from_namespace_definition(
    std::optional<ast::InternalName> ns, const json_schema::NamespaceDefinition<RawName>& def);
// Exactly these common types (the built-in namespace). The keys are distinct identifiers, so no
// two can be the same qualified name: this cannot fail.
ConditionalNamespaceDef from_common_type_defs(
    std::optional<ast::InternalName> ns, const std::map<ast::UnreservedId, json_schema::Type<ConditionalName>>& defs);
// Exactly one common type (an alias in the empty namespace).
ConditionalNamespaceDef from_common_type_def(std::optional<ast::InternalName> ns, ast::UnreservedId id,
                                             json_schema::Type<ConditionalName> type);
// Every namespace in key order, all of them; the failures folded into one error.
std::expected<ConditionalFragment, SchemaError> from_schema_fragment(const json_schema::Fragment<RawName>& fragment);

// The definition sets of the given fragments, in order.
AllDefs all_defs_of(const std::vector<ConditionalFragment>& fragments);
AllDefs all_defs_of(const ConditionalFragment& fragment);

// Full qualification, gathering: every namespace, and within one every common type, entity
// type and action, is qualified even after a failure; the failures are folded (common types',
// then entity types', then actions').
std::expected<EntityTypeFragment<ast::InternalName>, TypeNotDefinedError> fully_qualify_type_references(
    const EntityTypeFragment<ConditionalName>& fragment, const AllDefs& defs);
std::expected<ValidatorApplySpec<ast::EntityType>, SchemaError> fully_qualify_type_references(
    const ValidatorApplySpec<ConditionalName>& spec, const AllDefs& defs);
std::expected<ActionFragment<ast::InternalName, ast::EntityType>, SchemaError> fully_qualify_type_references(
    const ActionFragment<ConditionalName, ConditionalName>& action, const AllDefs& defs);
// The namespace and fragment forms consume their input: each entity type's conditional form is
// freed as soon as it is qualified and its name moves on, so a large schema never holds both
// forms whole.
std::expected<QualifiedNamespaceDef, SchemaError> fully_qualify_type_references(ConditionalNamespaceDef&& def,
                                                                                const AllDefs& defs);
std::expected<QualifiedFragment, SchemaError> fully_qualify_type_references(ConditionalFragment&& fragment,
                                                                            const AllDefs& defs);

}  // namespace orvane_policy_core::validator::schema
