#pragma once
// Warnings of a successful conversion of schema text: declarations that are legal but hide
// another type from its short name. A common type with the name of an entity type of the same
// namespace, or an entity or common type with a built-in name ("Bool", "Long", "String" or an
// unqualified extension type name; "Boolean" is none). Warnings have no text form; they never
// change the fragment and never become errors.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::validator::orvane_schema {

struct ShadowsBuiltin {
  std::string name;
  std::optional<parser::Loc> loc;
  friend bool operator==(const ShadowsBuiltin&, const ShadowsBuiltin&) = default;
};

struct CommonTypeShadowsEntityType {
  std::string name;
  std::optional<parser::Loc> entity_loc;
  std::optional<parser::Loc> common_type_loc;
  friend bool operator==(const CommonTypeShadowsEntityType&, const CommonTypeShadowsEntityType&) = default;
};

using SchemaWarning = std::variant<ShadowsBuiltin, CommonTypeShadowsEntityType>;

// The names one namespace declares, with the locations of the declared names. The schema text
// reader keeps only the entity names that can warn (a built-in name, or a name the namespace
// also gives a common type), so a wide namespace costs no map of every name.
struct NamespaceRecord {
  std::map<::orvane_policy_core::ast::Id, std::optional<parser::Loc>> entities;
  std::map<::orvane_policy_core::ast::Id, std::optional<parser::Loc>> common_types;
  std::optional<parser::Loc> loc;  // the namespace's path; absent for the unqualified namespace
};

// Some unqualified extension type of `extensions` has the basename `name`.
bool is_valid_ext_type(std::string_view name, const extensions::Extensions& extensions);
// The primitive types' names, then the basenames of the unqualified extension types.
std::vector<std::string> builtin_type_names(const extensions::Extensions& extensions);
std::optional<ShadowsBuiltin> shadows_builtin(const ::orvane_policy_core::ast::Id& name, const std::optional<parser::Loc>& loc,
                                              const extensions::Extensions& extensions);
// One namespace's warnings: for each common type (name order) the entity-type clash, then its
// built-in clash; then each entity type's built-in clash.
std::vector<SchemaWarning> make_warning_for_shadowing(const NamespaceRecord& record,
                                                      const extensions::Extensions& extensions);
// Every namespace's warnings, in the order of the records' keys.
std::vector<SchemaWarning> compute_namespace_warnings(
    const std::map<std::optional<::orvane_policy_core::ast::Name>, NamespaceRecord>& records, const extensions::Extensions& extensions);

}  // namespace orvane_policy_core::validator::orvane_schema
