/*
 * Sorts extension functions by call style, so that callers can ask whether a name is called as a
 * method or as a free function, and can get a spelling hint for a name they do not recognise. A
 * fixed table feeds one shared ExtStyles, whose constructor fills a lookup set and a text list for
 * each style. Membership queries read the sets, while hints search the lists.
 */
#include "orvane_policy_core/parser/cst_to_ast/ext_styles.h"

#include "orvane_policy_core/kernel/fuzzy_match.h"

namespace orvane_policy_core::parser::cst_to_ast {
namespace {

constexpr std::size_t suggestion_distance = 3;

std::optional<std::string> hint_for(std::string_view key, const std::vector<std::string>& candidates) {
  if (key.empty()) return std::nullopt;
  auto found = fuzzy_match::fuzzy_search_limited(key, candidates, suggestion_distance);
  if (!found) return std::nullopt;
  return "did you mean `" + *found + "`?";
}

}  // namespace

ExtStyles::ExtStyles(std::span<const ExtensionFunctionStyle> functions) {
  for (const auto& fn : functions) {
    if (fn.style == CallStyle::MethodStyle) {
      // insert reports whether the name was new, so a repeated entry reaches the text list only
      // once and the list stays in step with the set.
      if (methods_.insert(fn.name).second) method_texts_.push_back(fn.name);
    } else {
      auto unreserved = ast::UnreservedId::try_from(ast::Id(fn.name));
      if (!unreserved) continue;  // an extension can never be named `__orvane`
      if (functions_.insert(ast::Name::unqualified(std::move(*unreserved))).second) function_texts_.push_back(fn.name);
    }
  }
}

bool ExtStyles::is_method(const ast::UnreservedId& id) const { return methods_.contains(id.as_str()); }

bool ExtStyles::is_function(const ast::Name& name) const { return functions_.contains(name); }

std::optional<std::string> ExtStyles::suggest_method(const ast::UnreservedId& id) const {
  return hint_for(id.as_str(), method_texts_);
}

std::optional<std::string> ExtStyles::suggest_function(const ast::Name& name) const {
  return hint_for(name.to_string(), function_texts_);
}

// The span points into a function-local static, so it stays valid after the return.
std::span<const ExtensionFunctionStyle> registered_extension_styles() {
  using enum CallStyle;
  static const ExtensionFunctionStyle table[] = {
      {"ip", FunctionStyle},
      {"isIpv4", MethodStyle},
      {"isIpv6", MethodStyle},
      {"isLoopback", MethodStyle},
      {"isMulticast", MethodStyle},
      {"isInRange", MethodStyle},
      {"decimal", FunctionStyle},
      {"lessThan", MethodStyle},
      {"lessThanOrEqual", MethodStyle},
      {"greaterThan", MethodStyle},
      {"greaterThanOrEqual", MethodStyle},
      {"datetime", FunctionStyle},
      {"duration", FunctionStyle},
      {"offset", MethodStyle},
      {"durationSince", MethodStyle},
      {"toDate", MethodStyle},
      {"toTime", MethodStyle},
      {"toMilliseconds", MethodStyle},
      {"toSeconds", MethodStyle},
      {"toMinutes", MethodStyle},
      {"toHours", MethodStyle},
      {"toDays", MethodStyle},
  };
  return table;
}

// Built once, on the first call, even with concurrent callers; later calls share that object, so
// the reference may be kept.
const ExtStyles& extension_styles() {
  static const ExtStyles styles(registered_extension_styles());
  return styles;
}

}  // namespace orvane_policy_core::parser::cst_to_ast
