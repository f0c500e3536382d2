#pragma once
// The macro registry and the checks every definition passes before any call is expanded: its
// name against the reserved words and the other definitions, its body against its own
// parameters, and (at each call) the number of arguments.
#include <cstddef>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vestrin_language/ast/ast.h"

namespace vestrin_language::macros {

using error::Span;
namespace temporal = vestrin_language::extension::temporal::ast;

// A failure of checking or expansion: a message and the span of the node it names (spans inside
// a body or a temporal block count from that text's first byte).
struct MacroFailure {
  std::string message;
  Span span;
  friend bool operator==(const MacroFailure&, const MacroFailure&) = default;
};

using Checked = std::expected<void, MacroFailure>;

// The reserved macro names, compared byte for byte.
bool is_reserved_macro_name(std::string_view name);

// Name to definition; the definitions stay owned by the list the registry was built from.
class Registry {
 public:
  static std::expected<Registry, MacroFailure> build(const std::vector<ast::MacroDef>& defs);
  const ast::MacroDef* find(std::string_view name) const;

 private:
  std::map<std::string, const ast::MacroDef*, std::less<>> defs_;
};

using DeclaredParams = std::set<std::string>;

// "?a, ?b": the declared names in byte order; empty without parameters.
std::string fmt_params(const DeclaredParams& declared);

// Builds the registry (for its failures) and checks every definition, in list order.
Checked check_defs(const std::vector<ast::MacroDef>& defs);
// Checks one definition's body against its parameters.
Checked check_def(const ast::MacroDef& def);
// The number of arguments written at a call against the definition's parameter count.
Checked check_arity(const ast::MacroDef& def, std::size_t args, Span call_span);

Checked check_orvane_body(const ast::Expr& body, const DeclaredParams& declared);
Checked check_temporal_condition_body(const temporal::Condition& body, const DeclaredParams& declared);
Checked check_temporal_agg_body(const temporal::AggExpr& body, const DeclaredParams& declared);

}  // namespace vestrin_language::macros
