#pragma once
// Macro expansion: every macro call in the condition clauses of a policy set is replaced by its
// definition's body with the call's arguments substituted. Orvane macros are called in Vestrin
// expressions; temporal macros inside `temporal { ... }` blocks, as a whole condition or as an
// aggregate compared by a comparison. Every temporal block is checked again as a whole
// afterwards, and `?`/`$` references outside any body are refused.
//
// Expansion is one level deep: a body holds no call (the definition checks refuse one), call
// arguments are expanded before the call, and a substituted body is never walked again. What it
// can still do is multiply: a body that uses its parameter twice, called on a call of itself,
// doubles at each level. Expansion therefore stops with a failure once the expanded clauses
// hold more than `max_expanded_nodes` nodes.
#include <cstddef>

#include "vestrin_language/macros/registry.h"

namespace vestrin_language::macros {

// The bound on the expression nodes that expansion may create over one policy set: about a
// hundred megabytes of expanded trees at its peak.
inline constexpr std::size_t max_expanded_nodes = 500'000;

// Expands every clause of every policy and empties `macros`. On failure the set is left as far
// as expansion got; callers discard it.
Checked expand(ast::PolicySet& set);

}  // namespace vestrin_language::macros
