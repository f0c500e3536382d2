#pragma once
// The provider half of expression lowering. A provider call `ns::name(args)`, optionally followed
// by methods `.m(args)`, is not translated: its arguments are restricted to attribute paths and
// literals (so the runtime can evaluate them from the request alone), the call is recorded as a
// `ProviderField` in the lowering context, and `context.providers.<policy id>_p_<n>` takes its
// place. The declarations only choose the field's schema type; an undeclared provider or method
// is lowered with the type `String` and left to validation.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vestrin_language/orvaneify/to_ast.h"

namespace vestrin_language::orvaneify {

namespace provider_ast = extension::provider::ast;

// A method chain split into its root call, its methods in source order, and the attribute
// accesses after the last method (with the span of each access node).
struct PeeledChain {
  provider_ast::Invocation invocation;
  std::vector<provider_ast::MethodCall> methods;
  std::vector<std::pair<std::string, error::Span>> projections;
};

// Splits `name` at every `::` and converts the arguments; errors blame `span`.
LowerResult<provider_ast::Invocation> orvane_call_to_invocation(const std::string& name,
                                                                const std::vector<ast::Expr>& args,
                                                                error::Span span);
// One argument: an attribute path rooted at `context`, `principal` or `resource`, a string,
// integer, boolean or `decimal("…")` literal, or a set of those. Errors blame `span`.
LowerResult<provider_ast::Arg> orvane_expr_to_provider_arg(const ast::Expr& expr, error::Span span);
// `principal`, `resource` or `context` followed by attribute accesses, as its names.
std::optional<std::vector<std::string>> flatten_arg_path(const ast::Expr& expr);

// Walks a chain from its outermost node inward, converting each method's arguments on the way
// (outer methods first). Nothing when the chain does not end in a provider call; the chain's
// error when an argument is refused or an access stands before a method.
LowerResult<std::optional<PeeledChain>> peel_provider_chain(const ast::Expr& chain);

// Hoists one call: records the field (name and result type fixed here, counter advanced) and
// returns `context.providers.<name>` located at `span`.
orvane_policy_core::ast::Expr lower_provider_invocation(provider_ast::Invocation invocation,
                                                        std::vector<provider_ast::MethodCall> methods,
                                                        const ScopedAction& scope, LoweringContext& context,
                                                        const error::SourceText& source, error::Span span);

// Applies attribute accesses in order, each located at its own span.
orvane_policy_core::ast::Expr apply_orvane_projection(
    orvane_policy_core::ast::Expr expr, const std::vector<std::pair<std::string, error::Span>>& projections,
    const error::SourceText& source);

}  // namespace vestrin_language::orvaneify
