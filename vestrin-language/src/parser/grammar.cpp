// The Vestrin grammar's rule table and its parse entry.
#include "vestrin_language/parser/grammar.h"

#include <utility>
#include <vector>

#include "vestrin_language/peg/notation.h"

namespace vestrin_language::parser {
namespace {

using namespace peg::notation;

// A keyword is its word standing as a whole word: no identifier character may follow.
Expr whole_word(std::string_view word) {
  // The lookahead consumes nothing; it only vetoes the match. On `index`, the literal `in`
  // matches, but the `d` after it is an identifier character, so the keyword fails and the text is
  // left for the identifier rules.
  return seq({literal(word), not_followed_by(Rule::ident_cont)});
}

}  // namespace

// Rules name one another by enum value, so a rule may use one that is added further down, and
// cycles such as expr to paren_expr and back to expr need no forward declaration. Choices are
// ordered: the first alternative that matches wins, so reordering a choice can change what is
// accepted.
std::vector<RuleDef> vestrin_rule_table() {
  std::vector<RuleDef> rules;
  const peg::RuleTableWriter add(rule_texts, rules);
  add.layout_rules();

  // Identifiers and keywords.
  add(Rule::ident_start, silent, choice({range('a', 'z'), range('A', 'Z'), "_"}));
  add(Rule::ident_cont, silent, choice({range('a', 'z'), range('A', 'Z'), range('0', '9'), "_"}));
  // Has no keyword exclusion, unlike bare_ident, so a macro or a parameter may be called `if` or
  // `when`.
  add(Rule::ident, atomic, seq({Rule::ident_start, star(Rule::ident_cont)}));

  const std::pair<Rule, std::string_view> keywords[] = {
      {Rule::kw_def, "def"},
      {Rule::kw_def_orvane, "orvane"},
      {Rule::kw_def_temporal, "temporal"},
      {Rule::kw_true, "true"},
      {Rule::kw_false, "false"},
      {Rule::kw_if, "if"},
      {Rule::kw_then, "then"},
      {Rule::kw_else, "else"},
      {Rule::kw_in, "in"},
      {Rule::kw_has, "has"},
      {Rule::kw_like, "like"},
      {Rule::kw_is, "is"},
      {Rule::kw_permit, "permit"},
      {Rule::kw_forbid, "forbid"},
      {Rule::kw_when, "when"},
      {Rule::kw_unless, "unless"},
      {Rule::kw_principal, "principal"},
      {Rule::kw_action, "action"},
      {Rule::kw_resource, "resource"},
      {Rule::kw_context, "context"},
  };
  for (const auto& [rule, word] : keywords) add(rule, atomic, whole_word(word));

  add(Rule::number, atomic, plus(range('0', '9')));
  // A backslash always takes the next character with it, so in `"a\"b"` the inner quote is
  // consumed as half of a pair and only the last one closes the string. Which escapes are
  // meaningful is not checked here.
  add(Rule::string, atomic,
      seq({"\"",
           star(choice({seq({"\\", any_char()}),
                        seq({not_followed_by("\""), not_followed_by("\\"), any_char()})})),
           "\""}));
  add(Rule::slot_principal, atomic, seq({"?principal", not_followed_by(Rule::ident_cont)}));
  add(Rule::slot_resource, atomic, seq({"?resource", not_followed_by(Rule::ident_cont)}));
  // Would also match `?principal` and `?resource`, so the slot rule has to try those two first.
  // `?principals` fails their lookahead and ends up here.
  add(Rule::slot_other, atomic, seq({"?", Rule::ident_start, star(Rule::ident_cont)}));
  add(Rule::common_ident, compound,
      choice({Rule::kw_permit, Rule::kw_forbid, Rule::kw_when, Rule::kw_unless, Rule::kw_in,
              Rule::kw_has, Rule::kw_like, Rule::kw_is, Rule::kw_then, Rule::kw_else,
              Rule::kw_principal, Rule::kw_action, Rule::kw_resource, Rule::kw_context,
              Rule::bare_ident}));
  // These three words can begin a conditional or a literal, so they are kept out of common_ident.
  // Places that cannot be confused with an expression, such as a field after a dot, use any_ident
  // and accept them.
  add(Rule::special_ident, compound, choice({Rule::kw_if, Rule::kw_true, Rule::kw_false}));
  add(Rule::any_ident, compound, choice({Rule::special_ident, Rule::common_ident}));
  // The lookahead rejects a reserved word only when it stands whole: `in` is refused, while
  // `inner` passes because `n` follows the matched `in`. `def`, `orvane` and `temporal` are not in
  // the list, so they stay usable as ordinary names.
  add(Rule::bare_ident, atomic,
      seq({not_followed_by(seq(
               {choice({"true", "false", "if", "then", "else", "in", "has", "like", "is", "permit",
                        "forbid", "when", "unless", "principal", "action", "resource", "context"}),
                not_followed_by(Rule::ident_cont)})),
           Rule::ident_start, star(Rule::ident_cont)}));

  // Entries, policies and macro definitions.
  add(Rule::policy_entry, normal, seq({start_of_input(), Rule::policy, Rule::EOI}));
  add(Rule::expr_entry, normal, seq({start_of_input(), Rule::expr, Rule::EOI}));
  // The repetition simply stops at the first text that is neither a definition nor a policy; the
  // end-of-input rule after it then turns leftover text into a failure. Empty input matches.
  add(Rule::policies, normal,
      seq({start_of_input(), star(choice({Rule::def_decl, Rule::policy})), Rule::EOI}));
  add(Rule::def_decl, normal,
      seq({Rule::kw_def, Rule::def_kind, Rule::ident, "(", opt(Rule::param_list), ")", "{",
           Rule::block_inner, "}", ";"}));
  add(Rule::def_kind, normal, choice({Rule::kw_def_orvane, Rule::kw_def_temporal}));
  add(Rule::param_list, normal, separated(Rule::param, ","));
  add(Rule::param, compound, seq({"?", Rule::ident}));
  add(Rule::policy, normal,
      seq({star(Rule::annotation), Rule::effect, "(", Rule::scope, ")", star(Rule::cond), ";"}));
  // Any identifier fits, so `allow(...)` gets through the grammar as well. A match here does not
  // show that the word is `permit` or `forbid`; the same holds for cond_kw.
  add(Rule::effect, normal, Expr(Rule::any_ident));
  add(Rule::scope, normal, seq({opt(separated(Rule::variable_def, ",")), opt(",")}));
  add(Rule::annotation, normal, seq({"@", Rule::any_ident, opt(seq({"(", Rule::string, ")"}))}));
  // The `is` operand is an add expression, which stops before `in`. In `principal is User in
  // Group::"a"`, `User` is the type, then `in` is taken as rel_op and the reference as its expr.
  add(Rule::variable_def, normal,
      seq({Rule::any_ident, opt(seq({":", Rule::name})), opt(seq({Rule::kw_is, Rule::add})),
           opt(seq({Rule::rel_op, Rule::expr}))}));
  // The extension form goes first because its body is raw text, whereas a body behind the
  // guardrails tag, or with no tag, must parse as an expression.
  add(Rule::cond, normal,
      seq({Rule::cond_kw, choice({Rule::extension_marker,
                                  seq({opt(Rule::guardrails_tag), "{", Rule::expr, "}"})})}));
  add(Rule::cond_kw, normal, Expr(Rule::any_ident));
  add(Rule::extension_marker, normal, seq({Rule::dialect_tag, "{", Rule::block_inner, "}"}));
  add(Rule::dialect_tag, atomic, seq({"temporal", not_followed_by(Rule::ident_cont)}));
  add(Rule::guardrails_tag, atomic, seq({"guardrails", not_followed_by(Rule::ident_cont)}));
  // Takes raw text up to the brace that closes the enclosing block, recursing so that inner braces
  // balance. Strings are tried first, so the brace in `"}"` does not count. A quote that opens no
  // complete string falls through to the last alternative as a plain character.
  add(Rule::block_inner, atomic,
      star(choice({Rule::string, seq({"{", Rule::block_inner, "}"}),
                   seq({not_followed_by("{"), not_followed_by("}"), any_char()})})));

  // Expressions, loosest level first.
  add(Rule::expr, normal, choice({Rule::if_expr, Rule::or_}));
  add(Rule::if_expr, normal,
      seq({Rule::kw_if, Rule::expr, Rule::kw_then, Rule::expr, Rule::kw_else, Rule::expr}));
  // Each level is built from the next tighter one, which is what sets precedence: `a || b && c`
  // splits into `a` and `b && c`.
  add(Rule::or_, normal, separated(Rule::and_, "||"));
  add(Rule::and_, normal, separated(Rule::rel, "&&"));
  add(Rule::rel, normal,
      seq({Rule::add,
           opt(choice({Rule::has_tail, Rule::like_tail, Rule::is_tail, Rule::rel_op_tail}))}));
  add(Rule::rel_op_tail, normal, plus(seq({Rule::rel_op, Rule::add})));
  add(Rule::has_tail, normal, seq({Rule::kw_has, Rule::has_rhs}));
  add(Rule::has_rhs, normal, choice({Rule::has_if_rhs, Rule::add}));
  // A lone `if` is not a name, so `x has if.y` could not be read through add and needs its own
  // branch.
  add(Rule::has_if_rhs, normal, seq({Rule::kw_if, star(Rule::mem_access)}));
  add(Rule::like_tail, normal, seq({Rule::kw_like, Rule::add}));
  add(Rule::is_tail, normal, seq({Rule::kw_is, Rule::add, opt(seq({Rule::kw_in, Rule::add}))}));
  // Longer operators before their prefixes.
  add(Rule::rel_op, normal, choice({"<=", ">=", "!=", "==", "<", ">", Rule::kw_in, "="}));
  add(Rule::add, normal, seq({Rule::mult, star(seq({Rule::add_op, Rule::mult}))}));
  add(Rule::mult, normal, seq({Rule::unary, star(seq({Rule::mult_op, Rule::unary}))}));
  add(Rule::add_op, normal, choice({"+", "-"}));
  add(Rule::mult_op, normal, choice({"*", "/", "%"}));
  // Only one kind of prefix run is allowed: `--x` is a single dash_run, but `!-x` fails because
  // member cannot start with `-`.
  add(Rule::unary, normal, seq({opt(choice({Rule::bang_run, Rule::dash_run})), Rule::member}));
  add(Rule::bang_run, normal, plus("!"));
  add(Rule::dash_run, normal, plus("-"));
  add(Rule::member, normal, seq({Rule::primary, star(Rule::mem_access)}));
  add(Rule::mem_access, normal,
      choice({Rule::access_field, Rule::access_call, Rule::access_index}));
  add(Rule::access_field, normal, seq({".", Rule::any_ident}));
  add(Rule::access_call, normal, seq({"(", opt(separated(Rule::expr, ",")), opt(","), ")"}));
  add(Rule::access_index, normal, seq({"[", Rule::expr, "]"}));
  // extension_marker precedes name because `temporal` is also a valid name. ref_ precedes name
  // because a reference starts with one: on `User::"a"`, name would succeed with `User` alone and
  // strand the rest.
  add(Rule::primary, normal,
      choice({Rule::extension_marker, Rule::literal, Rule::slot, Rule::ref_, Rule::name,
              Rule::paren_expr, Rule::list, Rule::record}));
  add(Rule::paren_expr, normal, seq({"(", Rule::expr, ")"}));
  add(Rule::list, normal, seq({"[", opt(separated(Rule::expr, ",")), opt(","), "]"}));
  add(Rule::record, normal, seq({"{", opt(separated(Rule::rec_init, ",")), opt(","), "}"}));
  add(Rule::rec_init, normal, choice({Rule::rec_init_if, Rule::rec_init_expr}));
  // Covers the key in `{if: 1}`, since `if` alone is no expression. When `if` opens a real
  // conditional, the colon is missing and rec_init_expr takes over.
  add(Rule::rec_init_if, normal, seq({Rule::kw_if, ":", Rule::expr}));
  add(Rule::rec_init_expr, normal, seq({Rule::expr, ":", Rule::expr}));
  // The path form comes first, as a single identifier would otherwise match and leave the `::`
  // behind. Inside a path `if` is allowed; standing alone it is not.
  add(Rule::name, normal,
      choice(
          {seq({Rule::any_ident, plus(seq({"::", Rule::any_ident}))}), Rule::common_ident}));
  add(Rule::ref_, normal, seq({Rule::name, "::", choice({Rule::string, Rule::ref_record})}));
  add(Rule::ref_record, normal, seq({"{", opt(separated(Rule::ref_init, ",")), opt(","), "}"}));
  add(Rule::ref_init, normal, seq({Rule::any_ident, ":", Rule::literal}));
  add(Rule::slot, normal, choice({Rule::slot_principal, Rule::slot_resource, Rule::slot_other}));
  add(Rule::literal, normal, choice({Rule::kw_true, Rule::kw_false, Rule::number, Rule::string}));
  return rules;
}

}  // namespace vestrin_language::parser
