#pragma once
// How each extension function is called in policy text: as a function, `decimal("1.5")`, or as
// a method on its first argument, `a.lessThan(b)`. The member conversion uses this to tell a
// function call from a method call and to suggest a known name for an unknown one.
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"

namespace orvane_policy_core::parser::cst_to_ast {

enum class CallStyle : unsigned char { FunctionStyle, MethodStyle };

struct ExtensionFunctionStyle {
  std::string name;  // the function's unqualified name
  CallStyle style;
};

class ExtStyles {
 public:
  explicit ExtStyles(std::span<const ExtensionFunctionStyle> functions);

  bool is_method(const ast::UnreservedId& id) const;
  bool is_function(const ast::Name& name) const;
  // "did you mean `lessThan`?" for the closest method-style name within distance 3.
  std::optional<std::string> suggest_method(const ast::UnreservedId& id) const;
  // The same over the function-style names, matching the printed name.
  std::optional<std::string> suggest_function(const ast::Name& name) const;

 private:
  std::set<ast::Name> functions_;
  std::set<std::string> methods_;
  std::vector<std::string> function_texts_;
  std::vector<std::string> method_texts_;
};

// The extension functions of this engine with their call styles.
std::span<const ExtensionFunctionStyle> registered_extension_styles();

// Built once from the registered extension functions; read-only afterwards.
const ExtStyles& extension_styles();

}  // namespace orvane_policy_core::parser::cst_to_ast
