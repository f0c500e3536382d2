#include "orvane_policy_core/validator/orvane_schema/warnings.h"

#include <array>

namespace orvane_policy_core::validator::orvane_schema {

namespace {
constexpr std::array<std::string_view, 3> primitive_names = {"Bool", "Long", "String"};
}  // namespace

bool is_valid_ext_type(std::string_view name, const extensions::Extensions& extensions) {
  for (const auto& ext : extensions.ext_types()) {
    if (ext.is_unqualified() && ext.basename().as_str() == name) return true;
  }
  return false;
}

std::optional<ShadowsBuiltin> shadows_builtin(const ::orvane_policy_core::ast::Id& name,
                                              const std::optional<parser::Loc>& loc,
                                              const extensions::Extensions& extensions) {
  bool builtin = is_valid_ext_type(name.as_str(), extensions);
  for (auto primitive : primitive_names) builtin = builtin || name.as_str() == primitive;
  if (!builtin) return std::nullopt;
  return ShadowsBuiltin{name.as_str(), loc};
}

std::vector<SchemaWarning> make_warning_for_shadowing(const NamespaceRecord& record,
                                                      const extensions::Extensions& extensions) {
  std::vector<SchemaWarning> out;
  for (const auto& [name, loc] : record.common_types) {
    if (auto entity = record.entities.find(name); entity != record.entities.end()) {
      out.push_back(CommonTypeShadowsEntityType{name.as_str(), entity->second, loc});
    }
    if (auto warning = shadows_builtin(name, loc, extensions)) out.push_back(std::move(*warning));
  }
  for (const auto& [name, loc] : record.entities) {
    if (auto warning = shadows_builtin(name, loc, extensions)) out.push_back(std::move(*warning));
  }
  return out;
}

std::vector<SchemaWarning> compute_namespace_warnings(
    const std::map<std::optional<::orvane_policy_core::ast::Name>, NamespaceRecord>& records,
    const extensions::Extensions& extensions) {
  std::vector<SchemaWarning> out;
  for (const auto& [name, record] : records) {
    auto warnings = make_warning_for_shadowing(record, extensions);
    out.insert(out.end(), std::make_move_iterator(warnings.begin()), std::make_move_iterator(warnings.end()));
  }
  return out;
}

}  // namespace orvane_policy_core::validator::orvane_schema
