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
// doubles at each level, and a body that copies a long literal copies its text each time.
// Expansion therefore stops with a failure once the copies it made hold more than
// `max_expanded_nodes` nodes or more than `max_expanded_text_bytes` bytes of text.
#include <cstddef>

#include "vestrin_language/macros/registry.h"

namespace vestrin_language::macros {

// The bound on the expression nodes that expansion may create over one policy set: about a
// hundred megabytes of expanded trees at its peak.
inline constexpr std::size_t max_expanded_nodes = 500'000;
// The bound on the bytes of text (literals, names, paths) that expansion may copy over one
// policy set: a node is charged once, however long its text, so the text has a bound of its own
// (the expanded set is printed and read again downstream, each a copy of this text).
inline constexpr std::size_t max_expanded_text_bytes = 8'000'000;

// Expands every clause of every policy and empties `macros`. On failure the set is left as far
// as expansion got; callers discard it.
Checked expand(ast::PolicySet& set);

}  // namespace vestrin_language::macros
