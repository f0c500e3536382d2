/*
 * Finds declared schema names that hide another name: a common type over an entity type of the
 * same namespace record, or either of them over a built-in name. The built-in list is computed
 * from the primitives and the extension types, then handed to the checks for a record and for a
 * single name. The entry point for a whole map of records builds that list once, while those for
 * one record or one name build it on each call. Findings are returned as warnings, so a clash does
 * not stop the remaining checks.
 */
#include "orvane_policy_core/validator/orvane_schema/warnings.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

namespace orvane_policy_core::validator::orvane_schema {

namespace {
constexpr std::array<std::string_view, 3> primitive_names = {"Bool", "Long", "String"};

// The built-in names: the primitives, then the basenames of the unqualified extension types,
// listed once per schema rather than once per declared name.
std::vector<std::string> builtin_names(const extensions::Extensions& extensions) {
  std::vector<std::string> out(primitive_names.begin(), primitive_names.end());
  for (const auto& ext : extensions.ext_types()) {
    // An extension type inside a namespace is left out, since its basename alone would match
    // declared names that do not hide it.
    if (ext.is_unqualified()) out.emplace_back(ext.basename().as_str());
  }
  return out;
}

std::optional<ShadowsBuiltin> shadows(const ::orvane_policy_core::ast::Id& name, const std::optional<parser::Loc>& loc,
                                      const std::vector<std::string>& builtins) {
  // The comparison is exact, so a type declared as `long` does not match the built-in `Long`.
  if (std::find(builtins.begin(), builtins.end(), name.as_str()) == builtins.end()) return std::nullopt;
  return ShadowsBuiltin{name.as_str(), loc};
}

// One name can give several warnings. If `Long` is declared both as a common type and as an entity
// type, the result holds the entity clash, the built-in clash of the common type, and last the
// built-in clash of the entity type.
std::vector<SchemaWarning> warnings_for_shadowing(const NamespaceRecord& record, const std::vector<std::string>& builtins) {
  std::vector<SchemaWarning> out;
  for (const auto& [name, loc] : record.common_types) {
    if (auto entity = record.entities.find(name); entity != record.entities.end()) {
      out.push_back(CommonTypeShadowsEntityType{name.as_str(), entity->second, loc});
    }
    if (auto warning = shadows(name, loc, builtins)) out.push_back(std::move(*warning));
  }
  for (const auto& [name, loc] : record.entities) {
    if (auto warning = shadows(name, loc, builtins)) out.push_back(std::move(*warning));
  }
  return out;
}
}  // namespace

// Looks at extension types only: a primitive such as `Bool` gives false unless an extension also
// supplies that name.
bool is_valid_ext_type(std::string_view name, const extensions::Extensions& extensions) {
  for (const auto& ext : extensions.ext_types()) {
    if (ext.is_unqualified() && ext.basename().as_str() == name) return true;
  }
  return false;
}

std::vector<std::string> builtin_type_names(const extensions::Extensions& extensions) { return builtin_names(extensions); }

std::optional<ShadowsBuiltin> shadows_builtin(const ::orvane_policy_core::ast::Id& name,
                                              const std::optional<parser::Loc>& loc,
                                              const extensions::Extensions& extensions) {
  return shadows(name, loc, builtin_names(extensions));
}

std::vector<SchemaWarning> make_warning_for_shadowing(const NamespaceRecord& record,
                                                      const extensions::Extensions& extensions) {
  return warnings_for_shadowing(record, builtin_names(extensions));
}

std::vector<SchemaWarning> compute_namespace_warnings(
    const std::map<std::optional<::orvane_policy_core::ast::Name>, NamespaceRecord>& records,
    const extensions::Extensions& extensions) {
  const std::vector<std::string> builtins = builtin_names(extensions);
  std::vector<SchemaWarning> out;
  for (const auto& [name, record] : records) {
    // Each record is checked on its own, so a common type in one namespace is never compared with
    // an entity type in another. Warnings follow the map's order, in which the record without a
    // name comes first.
    auto warnings = warnings_for_shadowing(record, builtins);
    out.insert(out.end(), std::make_move_iterator(warnings.begin()), std::make_move_iterator(warnings.end()));
  }
  return out;
}

}  // namespace orvane_policy_core::validator::orvane_schema
