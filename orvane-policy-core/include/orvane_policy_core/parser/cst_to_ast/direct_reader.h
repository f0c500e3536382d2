#pragma once
// One policy's text read straight into a data-model template: one pass over the tokens,
// recursive descent with one function per precedence level, each node built with the builder
// calls, shapes and locations that the syntax tree and its conversion give it. It skips the
// syntax tree, which costs more than the whole budget of reading a policy.
//
// The reader takes the valid forms real policies use and declines everything else: a token it
// does not expect, anything the conversion would refuse, a form it leaves out (slots in
// conditions, parenthesised scope operands, ...), nesting deeper than
// `direct_reader_max_nesting`. A declined text goes through syntax tree and conversion, the
// reference, which gives every other result and every error; so an accepted text's template is
// exactly the reference's, and no error ever comes from here.
#include <cstddef>
#include <optional>
#include <string_view>

#include "orvane_policy_core/ast/policy.h"

namespace orvane_policy_core::parser::cst_to_ast {

// Parentheses, sets, records, call arguments and the parts of `if` each open one level; deeper
// text is left to the reference road, which reads deep input without deep recursion.
inline constexpr std::size_t direct_reader_max_nesting = 128;

// The template of `text` under `id`, or nothing when the reader declines.
std::optional<ast::Template> read_template_directly(std::string_view text, const ast::PolicyID& id);

}  // namespace orvane_policy_core::parser::cst_to_ast
