#pragma once
// Moving a schema document's references through the name stages.
//
// The conditional pass (`conditionally_qualify_type_references`) knows only the namespace a
// node is written in and cannot fail: every reference becomes its candidates, with the kind of
// definition it may name. The full pass (`fully_qualify_type_references`) looks the candidates
// up in the definition sets and keeps the first defined one; it stops at the first reference
// that resolves to nothing, so the order of examination below is part of the contract:
//   namespace: common types, then entity types, then actions, each in key order;
//   entity type: parents in list order, then the shape, then the tags;
//   action: applies-to (resource types, principal types, context), then the parents;
//   type: depth first, a set's element, a record's attributes in name order.
// The entity-or-common decision (`resolve_entity_or_common_types`) replaces every
// `EntityOrCommon` of a qualified document by a common-type reference when the name is a
// common type, else by an entity type.
//
// Inputs are read, never changed; every pass returns a new value.
#include <expected>
#include <optional>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/all_defs.h"
#include "orvane_policy_core/validator/schema/err.h"

namespace orvane_policy_core::validator::json_schema {

using schema::ActionNotDefinedError;
using schema::AllDefs;
using schema::SchemaError;
using schema::TypeNotDefinedError;
using NamespaceName = std::optional<ast::InternalName>;

// ---- conditional pass ----
Type<ConditionalName> conditionally_qualify_type_references(const Type<RawName>& type, const NamespaceName& ns);
// An untyped reference gets the type `Action`; the type is then qualified with kind `Entity`.
ActionEntityUID<ConditionalName> conditionally_qualify_type_references(const ActionEntityUID<RawName>& uid,
                                                                       const NamespaceName& ns);
ApplySpec<ConditionalName> conditionally_qualify_type_references(const ApplySpec<RawName>& spec, const NamespaceName& ns);
EntityType<ConditionalName> conditionally_qualify_type_references(const EntityType<RawName>& type, const NamespaceName& ns);
ActionType<ConditionalName> conditionally_qualify_type_references(const ActionType<RawName>& action, const NamespaceName& ns);
NamespaceDefinition<ConditionalName> conditionally_qualify_type_references(const NamespaceDefinition<RawName>& def,
                                                                           const NamespaceName& ns);

// ---- full pass ----
std::expected<Type<ast::InternalName>, TypeNotDefinedError> fully_qualify_type_references(
    const Type<ConditionalName>& type, const AllDefs& defs);
// The first candidate type that forms an action identifier (reserved types cannot) naming a
// declared action.
std::expected<ActionEntityUID<ast::InternalName>, ActionNotDefinedError> fully_qualify_type_references(
    const ActionEntityUID<ConditionalName>& uid, const AllDefs& defs);
std::expected<ApplySpec<ast::InternalName>, TypeNotDefinedError> fully_qualify_type_references(
    const ApplySpec<ConditionalName>& spec, const AllDefs& defs);
std::expected<EntityType<ast::InternalName>, TypeNotDefinedError> fully_qualify_type_references(
    const EntityType<ConditionalName>& type, const AllDefs& defs);
std::expected<ActionType<ast::InternalName>, SchemaError> fully_qualify_type_references(
    const ActionType<ConditionalName>& action, const AllDefs& defs);
std::expected<NamespaceDefinition<ast::InternalName>, SchemaError> fully_qualify_type_references(
    const NamespaceDefinition<ConditionalName>& def, const AllDefs& defs);

// ---- action references ----
// The reference's type (`Action` when none is written) placed in `ns`, looking nothing up.
ActionEntityUID<ast::InternalName> qualify_with(const ActionEntityUID<RawName>& uid, const NamespaceName& ns);
// The reference as written, for messages.
ActionEntityUID<RawName> as_raw(const ActionEntityUID<ConditionalName>& uid);
// The action identifier of a qualified reference; a reserved action type is handed back as
// the error. (Every qualified reference has a type; one without reads as `Action`.)
std::expected<ast::EntityUID, ast::ReservedNameError> to_entity_uid(const ActionEntityUID<ast::InternalName>& uid);

// The names a type might use as common types, in order: a set's element, a record's
// attributes in name order, a common-type reference, an entity-or-common name (which may turn
// out to be an entity type).
std::vector<const ast::InternalName*> common_type_references(const Type<ast::InternalName>& type);

// ---- entity-or-common decision ----
std::expected<Type<ast::InternalName>, TypeNotDefinedError> resolve_entity_or_common_type(
    const Type<ast::InternalName>& type, const AllDefs& defs);
std::expected<EntityType<ast::InternalName>, TypeNotDefinedError> resolve_entity_type_entity_or_common(
    const EntityType<ast::InternalName>& type, const AllDefs& defs);
std::expected<ActionType<ast::InternalName>, TypeNotDefinedError> resolve_action_type_entity_or_common(
    const ActionType<ast::InternalName>& action, const AllDefs& defs);
std::expected<NamespaceDefinition<ast::InternalName>, SchemaError> resolve_entity_or_common_types(
    const NamespaceDefinition<ast::InternalName>& def, const AllDefs& defs);
std::expected<Fragment<ast::InternalName>, SchemaError> resolve_entity_or_common_types(
    const Fragment<ast::InternalName>& fragment, const AllDefs& defs);

}  // namespace orvane_policy_core::validator::json_schema
