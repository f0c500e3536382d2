#pragma once
// How each registered extension function is written in policy text: as a function,
// `decimal("1.5")`, or as a method on its first argument, `a.lessThan(b)`. The policy front end
// uses it to tell a function call from a method call and to suggest a registered name for an
// unknown one; the policy printer uses it to write calls back. The table is read from the
// registry (`Extensions::all_available()`), so it always agrees with the functions there.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/extensions/extensions.h"

namespace orvane_policy_core::extensions {

class ExtStyles {
 public:
  // The styles of every function of `registry`: method-style functions by basename,
  // function-style functions by their whole name; registry order is kept for suggestions.
  static ExtStyles load(const Extensions& registry);

  bool is_method(const ast::UnreservedId& id) const;
  bool is_function(const ast::Name& name) const;
  // Whether a call printed under the name text `fn_name` is written as a method.
  bool is_method_text(std::string_view fn_name) const;
  // Whether a function-style function's qualified name prints as `fn_name`.
  bool is_function_text(std::string_view fn_name) const;

  // "did you mean `lessThan`?": the method-style name closest to `id` within edit distance 3,
  // the first in registry order among equally close ones.
  std::optional<std::string> suggest_method(const ast::UnreservedId& id) const;
  // The same over the function-style names, comparing whole name texts (`a::b`).
  std::optional<std::string> suggest_function(const ast::Name& name) const;

 private:
  std::unordered_set<std::string> methods_;
  std::unordered_set<ast::Name, ast::KeyedHash<ast::Name>> functions_;
  std::vector<std::string> method_texts_;
  std::vector<std::string> function_texts_;
};

// The styles of the process's registry, built once on first use.
const ExtStyles& extension_styles();

}  // namespace orvane_policy_core::extensions
