/*
 * Answers whether a name is called as a method or as a function of the known extensions, and
 * suggests a close match for a misspelt one. load walks a registry once and fills a lookup set and
 * a text list for each style; the queries then read these without changing them. extension_styles
 * keeps one shared instance built from all available extensions.
 */
#include "orvane_policy_core/extensions/ext_styles.h"

#include <algorithm>

#include "orvane_policy_core/kernel/fuzzy_match.h"
#include "orvane_policy_core/kernel/message_template.h"

namespace orvane_policy_core::extensions {

namespace {

constexpr std::size_t suggestion_distance = 3;
constexpr std::string_view suggestion_template = "did you mean `{}`?";

std::optional<std::string> suggestion(std::string_view key, const std::vector<std::string>& candidates) {
  // An empty key gets no suggestion and skips the search.
  if (key.empty()) return std::nullopt;
  auto found = fuzzy_match::fuzzy_search_limited(key, candidates, suggestion_distance);
  if (!found) return std::nullopt;
  return kernel::fill_template(suggestion_template, {*found});
}

}  // namespace

ExtStyles ExtStyles::load(const Extensions& registry) {
  ExtStyles out;
  for (const ast::ExtensionFunction* f : registry.all_funcs()) {
    if (f->style() == ast::CallStyle::MethodStyle) {
      // Methods are known by their basename alone, functions by the full name. The insert must
      // precede the move, and a name goes into the text list only when it was new to the set, so
      // suggestions see no duplicates.
      std::string text = f->name().basename().as_str();
      if (out.methods_.insert(text).second) out.method_texts_.push_back(std::move(text));
    } else if (out.functions_.insert(f->name()).second) {
      out.function_texts_.push_back(f->name().to_string());
    }
  }
  return out;
}

bool ExtStyles::is_method(const ast::UnreservedId& id) const { return methods_.contains(id.as_str()); }

bool ExtStyles::is_function(const ast::Name& name) const { return functions_.contains(name); }

bool ExtStyles::is_method_text(std::string_view fn_name) const { return methods_.contains(std::string(fn_name)); }

// A handful of names: a scan costs less than a second hash set.
bool ExtStyles::is_function_text(std::string_view fn_name) const {
  return std::ranges::find(function_texts_, fn_name) != function_texts_.end();
}

std::optional<std::string> ExtStyles::suggest_method(const ast::UnreservedId& id) const {
  return suggestion(id.as_str(), method_texts_);
}

std::optional<std::string> ExtStyles::suggest_function(const ast::Name& name) const {
  return suggestion(name.to_string(), function_texts_);
}

const ExtStyles& extension_styles() {
  // Loaded once, on first use.
  static const ExtStyles styles = ExtStyles::load(Extensions::all_available());
  return styles;
}

}  // namespace orvane_policy_core::extensions
