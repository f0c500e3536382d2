#pragma once
// The built-in namespace `__orvane` and how a schema reaches it. The primitive types (`Bool`,
// `Long`, `String`) and every extension type are common types of `__orvane`; a schema names
// one by its qualified name, or by its short name when the empty namespace defines nothing of
// that name (then an alias, or for the document road a bare lookup name, stands in for it).
//
// Both qualification roads start here:
//  - the validator road (`qualify_fragments`) builds the definition sets over the caller's
//    fragments and the built-in one, runs the shadowing check, adds the aliases and the
//    declared action types, and fully qualifies every fragment, gathering every failure;
//  - the document road (`to_internal_name_fragment_with_resolved_types`) returns the document
//    itself with every name qualified and every entity-or-common reference decided, stopping
//    at the first failure.
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/namespace_def.h"

namespace orvane_policy_core::validator::schema {

// The built-in names in their order: "Bool", "Long", "String", then the extension type names
// as the registry yields them (repeats kept).
class BuiltinNames {
 public:
  // Every name the registry yields must be unqualified and not the reserved word; anything
  // else is a broken invariant of the registry.
  static kernel::InternalResult<BuiltinNames> from_extension_types(std::span<const ast::Name> ext_types);

  const std::vector<ast::UnreservedId>& all() const { return names_; }
  // The extension type names alone.
  std::span<const ast::UnreservedId> extension_types() const { return std::span(names_).subspan(3); }

 private:
  explicit BuiltinNames(std::vector<ast::UnreservedId> names) : names_(std::move(names)) {}
  std::vector<ast::UnreservedId> names_;
};

// "Bool", "Long" and "String" as unqualified names, in this order.
std::vector<ast::InternalName> primitive_type_names();

// One namespace `__orvane` with one common type per distinct built-in name.
ConditionalFragment orvane_fragment(const BuiltinNames& names);

// The empty namespace with the one common type `id`, an entity-or-common reference whose only
// candidate, and raw form, is `def`.
ConditionalFragment single_alias_in_empty_namespace(ast::UnreservedId id, ast::InternalName def,
                                                    std::optional<parser::Loc> loc);

// The entity type of a name outside the reserved namespace.
std::expected<ast::EntityType, ast::ReservedNameError> internal_name_to_entity_type(ast::InternalName name);

// The fragments of a schema after the validator road's qualification, with the definition
// sets they were qualified against (the caller's fragments, then the built-in fragment, then
// the aliases).
struct QualifiedFragments {
  std::vector<QualifiedFragment> fragments;
  AllDefs defs;
};

std::expected<QualifiedFragments, SchemaError> qualify_fragments(std::vector<ConditionalFragment> fragments,
                                                                 const BuiltinNames& names);

// The document road: the input is read, never changed.
std::expected<json_schema::Fragment<ast::InternalName>, SchemaError> to_internal_name_fragment_with_resolved_types(
    const json_schema::Fragment<RawName>& fragment, const BuiltinNames& names);

}  // namespace orvane_policy_core::validator::schema
