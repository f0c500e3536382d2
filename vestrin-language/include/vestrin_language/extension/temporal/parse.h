#pragma once
// From the temporal grammar's parse tree to the temporal syntax tree, and from the grammar's
// failure report to the one message a user sees.
//
// The builders read parse nodes by rule and take what they find; the grammar has already
// refused malformed text and the static checks judge meaning later. What they can still refuse:
// an integer that does not fit in 64 bits (a located error naming the literal; silently reading
// it as 0 would turn `within 99999999999999999999s` into an empty window), and nesting deeper
// than the stack allows ("recursion limit reached"). A node of a shape the grammar cannot make is
// an internal error. Quoted texts (string literals, entity and action ids, decimals) lose exactly
// their one enclosing pair of quotes; escapes stay as written.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vestrin_language/extension/temporal/ast.h"
#include "vestrin_language/extension/temporal/grammar.h"
#include "vestrin_language/extension/temporal/temporal.h"
#include "vestrin_language/peg/peg.h"

namespace vestrin_language::extension::temporal {

template <class T>
using BuildResult = std::expected<T, TemporalError>;

// ---- Builders: each takes a node of the rule in its name ---------------------------------------

BuildResult<ast::Condition> build_condition(peg::Node condition);
BuildResult<ast::Condition> build_conjunct_or_since(peg::Node conjunct_or_since);
BuildResult<ast::Condition> build_atom(peg::Node atom);
// Any node that stands for a condition: `condition`, `predicate`, `sigil_cond`, `refinable`,
// `parenthesized`, `exists_op`, `tp_op`, `temporal_op`, `call`, `comparison`.
BuildResult<ast::Condition> build_node(peg::Node node);
BuildResult<ast::Predicate> build_predicate(peg::Node predicate);
BuildResult<std::vector<ast::NamedArg>> build_named_args(peg::Node named_arg_list);
// The `ident` texts joined by ".".
std::string build_field_path(peg::Node field_path);
BuildResult<ast::Condition> build_sigil_cond(peg::Node sigil_cond, ast::Span span);
BuildResult<ast::Call> build_call(peg::Node call, ast::Span span);
BuildResult<ast::WithinSpec> build_within(peg::Node within);
BuildResult<ast::Term> build_term(peg::Node term);
BuildResult<ast::AggExpr> build_agg_expr(peg::Node agg_expr);
BuildResult<std::vector<ast::TypedBinder>> build_for_binders(peg::Node for_binders);
BuildResult<ast::TypedBinder> build_typed_binder(peg::Node typed_binder);
ast::Type build_temporal_type(peg::Node type_expr);
BuildResult<ast::BinderSlot> build_binder_slot(peg::Node binder_slot);

// The value of an `integer` node: optional sign, decimal digits, within the signed 64-bit range.
// Anything else is refused with "integer literal `{}` does not fit in a signed 64-bit integer",
// located at the node.
BuildResult<std::int64_t> build_integer(peg::Node integer);

// A quoted text without its one enclosing pair of quotes; a text not enclosed in a pair is kept.
std::string_view strip_one_quote_pair(std::string_view quoted);

// ---- Written nesting ---------------------------------------------------------------------------

// How many levels deep a temporal text may be written: each `(`, `[` or `{` not yet closed, each
// `exists` body (an `exists` followed by its typed binder) and each aggregate's `where` body (a
// `where` after the binders' `).`) is one level; a body ends where the bracket around it closes.
// Both entries refuse a deeper text before parsing it, so the grammar's own count of rule bodies
// (`peg::max_rule_nesting`, 2,000), which nested macro calls spend fastest, ten a level,
// is never what refuses a text: the tests hold every nesting construct to this count.
inline constexpr std::size_t max_written_nesting = 180;

// The span of the first construct written more than `limit` levels deep, in reading order: a
// bracket from its opening to its closer, a body from its keyword to its last token (or to the
// end of the text, where it is not closed); or none. One pass, at most `limit` levels held.
std::optional<error::Span> written_deeper_than(std::string_view text, std::size_t limit);
// Why such a text is refused, naming `max_written_nesting` and what counts as a level.
std::string written_too_deeply_message();

// ---- Messages for failed parses ----------------------------------------------------------------

// The message for a failed parse of `text`. Too-deep nesting gives "recursion limit reached", a
// text past a parser limit that limit's message; a report with `internal_error` set gives "internal error: ..." (the parse entries report that
// as an internal error, never as the user's fault).
std::string enhance_temporal_error(const peg::FailureReport& error, std::string_view text);

// The offending token at the start of `rest` (the text from the error position on), or nothing
// when `rest` is empty.
std::optional<std::string_view> extract_temporal_token(std::string_view rest);

// The rules' descriptions, sorted byte-wise, without repeats.
std::vector<std::string_view> deduplicate_temporal_descriptions(std::span<const Rule> rules);

}  // namespace vestrin_language::extension::temporal
