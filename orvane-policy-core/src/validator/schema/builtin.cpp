/*
 * Supplies the builtin type names and uses them while turning schema fragments into ones whose
 * type references are fully qualified. The builtins are defined under `__orvane`, and a short name
 * such as `Long` gets an unqualified alias only when the schema has not taken that name itself.
 * Both entry points first gather every definition into an AllDefs, add the builtins to it, and
 * only then qualify references, because a reference can be settled only against the complete set.
 * One works on validator fragments and also checks for shadowing; the other rebuilds a JSON schema
 * fragment.
 */
#include "orvane_policy_core/validator/schema/builtin.h"

#include <utility>

#include "orvane_policy_core/validator/json_schema/qualify.h"

namespace orvane_policy_core::validator::schema {

using ast::InternalName;
namespace js = json_schema;

namespace {

ast::UnreservedId unreserved(std::string_view text) { return *ast::UnreservedId::try_from(ast::Id(std::string(text))); }

// `__orvane::B`.
InternalName in_reserved_namespace(const ast::UnreservedId& basename) {
  return InternalName(basename.id(), {ast::Id(std::string(ast::reserved_namespace_word))});
}

}  // namespace

kernel::InternalResult<BuiltinNames> BuiltinNames::from_extension_types(std::span<const ast::Name> ext_types) {
  // The primitives come first and in this order, because orvane_fragment reads them back by index
  // 0, 1 and 2.
  std::vector<ast::UnreservedId> names = {unreserved("Bool"), unreserved("Long"), unreserved("String")};
  for (const auto& name : ext_types) {
    if (!name.is_unqualified()) {
      return std::unexpected(kernel::InternalError("expected extension type names to be unqualified"));
    }
    names.push_back(name.basename());
  }
  return BuiltinNames(std::move(names));
}

std::vector<InternalName> primitive_type_names() {
  return {InternalName::unqualified_name(ast::Id("Bool")), InternalName::unqualified_name(ast::Id("Long")),
          InternalName::unqualified_name(ast::Id("String"))};
}

ConditionalFragment orvane_fragment(const BuiltinNames& names) {
  std::map<ast::UnreservedId, js::Type<ConditionalName>> defs;
  const auto& all = names.all();
  defs.insert_or_assign(all[0], js::Type<ConditionalName>::boolean());
  defs.insert_or_assign(all[1], js::Type<ConditionalName>::long_());
  defs.insert_or_assign(all[2], js::Type<ConditionalName>::string());
  // insert_or_assign means that on an equal name the later definition replaces the earlier one.
  for (const auto& ext : names.extension_types()) defs.insert_or_assign(ext, js::Type<ConditionalName>::extension(ext));
  return ConditionalFragment{{from_common_type_defs(InternalName::reserved_namespace(), defs)}};
}

ConditionalFragment single_alias_in_empty_namespace(ast::UnreservedId id, InternalName def,
                                                    std::optional<parser::Loc> loc) {
  // The target has a single candidate, so the alias, say `Long` to `__orvane::Long`, cannot
  // resolve to anything else.
  ConditionalName target({def}, ReferenceType::CommonOrEntity, RawName(def));
  js::Type<ConditionalName> type(js::kinds::EntityOrCommon<ConditionalName>{std::move(target)}, std::move(loc));
  return ConditionalFragment{{from_common_type_def(std::nullopt, std::move(id), std::move(type))}};
}

// Fails with the ReservedNameError from Name::try_from when the name is one that a plain Name may
// not hold.
std::expected<ast::EntityType, ast::ReservedNameError> internal_name_to_entity_type(InternalName name) {
  auto checked = ast::Name::try_from(std::move(name));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return ast::EntityType(*std::move(checked));
}

std::expected<QualifiedFragments, SchemaError> qualify_fragments(std::vector<ConditionalFragment> fragments,
                                                                 const BuiltinNames& names) {
  fragments.push_back(orvane_fragment(names));
  AllDefs defs = all_defs_of(fragments);
  // Runs before the aliases exist: with an unqualified `Long` already added, a schema's own
  // `NS::Long` would be reported as shadowing it.
  if (auto shadowing = shadowing_checks(defs); !shadowing) return std::unexpected(std::move(shadowing.error()));

  for (const auto& name : names.all()) {
    InternalName short_name = InternalName::unqualified_name(name.id());
    if (defs.is_defined_as_entity(short_name) || defs.is_defined_as_common(short_name)) continue;
    fragments.push_back(single_alias_in_empty_namespace(name, in_reserved_namespace(name), std::nullopt));
    // defs was collected before this alias was pushed, so the name has to be recorded by hand for
    // references to find it.
    defs.mark_as_defined_as_common_type(std::move(short_name));
  }
  // Declared actions make their action types entity types.
  // The uids are ordered by type first, so each type is listed once, not once per action.
  std::vector<InternalName> action_types;
  for (const auto& uid : defs.action_uids()) {
    const InternalName& type = uid.entity_type().internal_name();
    if (action_types.empty() || !(action_types.back() == type)) action_types.push_back(type);
  }
  for (auto& ty : action_types) defs.mark_as_defined_as_entity_type(std::move(ty));

  // The lambda borrows defs, so defs is moved into the result only after every fragment has been
  // qualified.
  auto qualified = partition_nonempty<std::vector<QualifiedFragment>, SchemaError>(
      fragments, [&defs](ConditionalFragment& fragment) { return fully_qualify_type_references(std::move(fragment), defs); });
  if (!qualified) return std::unexpected(SchemaError::join_nonempty(std::move(qualified.error())));
  return QualifiedFragments{*std::move(qualified), std::move(defs)};
}

std::expected<js::Fragment<InternalName>, SchemaError> to_internal_name_fragment_with_resolved_types(
    const js::Fragment<RawName>& fragment, const BuiltinNames& names) {
  // The converted copy serves only to collect definitions; the result is built from the original
  // fragment below.
  auto validator_fragment = from_schema_fragment(fragment);
  if (!validator_fragment) return std::unexpected(std::move(validator_fragment.error()));
  AllDefs defs = all_defs_of(*validator_fragment);
  for (const auto& name : names.all()) {
    // No builtin fragment is added here, so both the reserved and the short names are merely
    // marked as defined.
    defs.mark_as_defined_as_common_type(in_reserved_namespace(name));
    InternalName short_name = InternalName::unqualified_name(name.id());
    if (!defs.is_defined_as_common(short_name) && !defs.is_defined_as_entity(short_name)) {
      defs.mark_as_defined_as_common_type(std::move(short_name));
    }
  }

  js::Fragment<InternalName> qualified;
  for (const auto& [key, def] : fragment.namespaces) {
    auto conditional = js::conditionally_qualify_type_references(def, js::namespace_name(key));
    auto full = js::fully_qualify_type_references(conditional, defs);
    // Stops at the first namespace that fails, whereas qualify_fragments joins its errors.
    if (!full) return std::unexpected(std::move(full.error()));
    qualified.namespaces.emplace_hint(qualified.namespaces.end(), key, *std::move(full));
  }
  return js::resolve_entity_or_common_types(qualified, defs);
}

}  // namespace orvane_policy_core::validator::schema
