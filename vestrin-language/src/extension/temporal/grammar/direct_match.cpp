// The temporal grammar as direct code (see `direct_match.h`): each rule below is its row of
// `grammar.cpp` written with the runtime's combinators (`peg/direct_matcher.h`).
#include "vestrin_language/extension/temporal/direct_match.h"

#include <algorithm>
#include <vector>

#include "vestrin_language/peg/direct_matcher.h"

namespace vestrin_language::extension::temporal {
namespace {

// Rule calls allowed per byte of a block (and a floor for any block): several times what real
// blocks take. Nested calls make the grammar's alternatives read their arguments again at each
// level; past the budget the memoised grammar reads them instead.
constexpr std::size_t calls_per_byte = 16;
constexpr std::size_t calls_floor = 1024;

#define PART PEG_PART

class Matcher : public peg::DirectMatcher {
 public:
  using DirectMatcher::DirectMatcher;

  bool condition_entry() {
    return rule(Rule::condition_entry,
                PART(seq(PART(pos_ == 0), PART(condition()), PART(end_of_input()))));
  }
  bool temporal_macro_body_entry() {
    return rule(Rule::temporal_macro_body_entry,
                PART(seq(PART(pos_ == 0), PART(choice(PART(agg_expr()), PART(condition()))),
                         PART(end_of_input()))));
  }

 private:
  bool end_of_input() { return token(Rule::EOI, at_end() ? pos_ : no_match); }

  // ---- Tokens.

  bool ident() {
    const std::size_t end = word_end(pos_);
    return token(Rule::ident, end == pos_ ? no_match : end);
  }
  bool integer() {
    std::size_t end = next_is('-') ? pos_ + 1 : pos_;
    const std::size_t digits = end;
    while (end < n_ && s_[end] >= '0' && s_[end] <= '9') ++end;
    return token(Rule::integer, end == digits ? no_match : end);
  }
  bool string() { return token(Rule::string, string_end(pos_)); }
  bool kw_true() { return token(Rule::kw_true, whole_word_end("true")); }
  bool kw_false() { return token(Rule::kw_false, whole_word_end("false")); }
  // `sigil` then an identifier.
  std::size_t sigil_word_end(unsigned char sigil) const {
    if (!next_is(sigil)) return no_match;
    const std::size_t end = word_end(pos_ + 1);
    return end == pos_ + 1 ? no_match : end;
  }
  bool param_ref() { return token(Rule::param_ref, sigil_word_end('?')); }
  bool binder_ref() { return token(Rule::binder_ref, sigil_word_end('$')); }
  bool scope_root() {
    const std::size_t end = word_end(pos_);
    const std::string_view word = text_between(pos_, end);
    return token(Rule::scope_root, word == "principal" || word == "resource" ? end : no_match);
  }

  // Whether "::" and a string follow the longest chain of words joined by "::" here: where they
  // do not, no `entity` or `qualified_action` can match.
  bool string_after_chain() const {
    const std::size_t next = after_chain_and_colons();
    return next != no_match && next < n_ && s_[next] == '"';
  }
  // Whether a word and then `(` follow here, as a `call` needs.
  bool word_then_parenthesis() const {
    const std::size_t end = word_end(pos_);
    if (end == pos_) return false;
    const std::size_t next = skipped_from(end);
    return next < n_ && s_[next] == '(';
  }

  // Past the `)` closing the `(` at `open` (strings and comments read whole), or `no_match` (the
  // bracket closing it is another, or none does). Brackets of every kind pair as a stack, so one
  // pass over the text pairs them all, the first time one is asked for: asked at every level of a
  // nesting, a scan per `(` would read the text once a level.
  std::size_t closing_parenthesis_end(std::size_t open) const {
    if (!paired_) pair_brackets();
    const auto it = std::lower_bound(opens_.begin(), opens_.end(), open);
    return it == opens_.end() || *it != open ? no_match : closes_[static_cast<std::size_t>(it - opens_.begin())];
  }
  void pair_brackets() const {
    paired_ = true;
    std::vector<std::size_t> open;  // indexes into `opens_` not yet closed
    for (std::size_t at = 0; at < n_;) {
      const unsigned char c = s_[at];
      if (c == '"') {
        at = string_end(at);
        if (at == no_match) return;  // the ones still open close nowhere
      } else if (c == '/' && at + 1 < n_ && s_[at + 1] == '/') {
        at = skipped_from(at);
      } else {
        if (c == '(' || c == '[' || c == '{') {
          open.push_back(opens_.size());
          opens_.push_back(at);
          closes_.push_back(no_match);
        } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
          closes_[open.back()] = c == ')' ? at + 1 : no_match;
          open.pop_back();
        }
        ++at;
      }
    }
  }
  mutable bool paired_ = false;
  mutable std::vector<std::size_t> opens_;   // each bracket's place, ascending
  mutable std::vector<std::size_t> closes_;  // past the `)` closing it, or `no_match`

  // Whether a `comparison` can match here. Where a word and `(` begin the text, every term that
  // matches ends at the word (and `(` is no comparison operator) or at the `)` closing that `(`
  // (a call, a decimal), whose brackets within are balanced when it matches; where `(` begins it,
  // the one term that matches is a parenthesized aggregate, which ends at the `)` closing it. So
  // the comparison fails unless an operator follows that `)`. Skipping it then keeps the tree, and
  // saves reading the call or the parenthesized condition (and each one nested in it, once more
  // per level) a second time as the `call` or the `parenthesized`.
  bool comparison_may_match() const {
    std::size_t open = pos_;
    if (!next_is('(')) {
      if (!word_then_parenthesis()) return true;
      open = skipped_from(word_end(pos_));
    }
    const std::size_t end = closing_parenthesis_end(open);
    if (end == no_match) return false;
    const std::size_t next = skipped_from(end);
    if (next >= n_) return false;
    const unsigned char c = s_[next];
    return c == '<' || c == '>' || ((c == '!' || c == '=') && next + 1 < n_ && s_[next + 1] == '=');
  }

  // ---- Conditions.

  bool binder_slot() {
    return rule(Rule::binder_slot, PART(choice(PART(param_ref()), PART(binder_ref()), PART(ident()))));
  }
  bool condition() { return rule(Rule::condition, PART(separated(PART(conjunct_or_since()), "&&"))); }
  bool conjunct_or_since() {
    return rule(Rule::conjunct_or_since,
                PART(seq(PART(neg_conjunct()),
                         PART(opt(PART(seq(PART(lit("since")), PART(within()), PART(atom()))))))));
  }
  bool neg_conjunct() {
    return rule(Rule::neg_conjunct, PART(seq(PART(star(PART(bang()))), PART(conjunct()))));
  }
  bool bang() {
    if (!next_is('!')) return false;
    return rule(Rule::bang, PART(lit("!")));
  }
  bool conjunct() {
    const bool compared = comparison_may_match();
    return rule(Rule::conjunct,
                PART(choice(PART(compared && comparison()), PART(parenthesized()), PART(temporal_op()),
                            PART(exists_op()), PART(tp_op()), PART(call()), PART(refinable()))));
  }
  bool sigil_cond() {
    if (!next_is('?')) return false;
    return rule(Rule::sigil_cond, PART(param_ref()));
  }
  bool refinable() {
    return rule(Rule::refinable, PART(seq(PART(choice(PART(predicate()), PART(sigil_cond()))),
                                          PART(star(PART(field_block()))))));
  }
  bool field_block() {
    if (!next_is('{')) return false;
    return rule(Rule::field_block,
                PART(seq(PART(lit("{")), PART(opt(PART(named_arg_list()))), PART(lit("}")))));
  }
  bool parenthesized() {
    if (!next_is('(')) return false;
    return rule(Rule::parenthesized, PART(seq(PART(lit("(")), PART(condition()), PART(lit(")")))));
  }
  bool tp_op() {
    if (!next_is('t')) return false;
    return rule(Rule::tp_op, PART(seq(PART(lit("tp")), PART(lit("(")), PART(binder_slot()),
                                      PART(lit(")")))));
  }
  bool exists_op() {
    if (!next_is('e')) return false;
    return rule(Rule::exists_op, PART(seq(PART(lit("exists")), PART(typed_binder()), PART(lit(".")),
                                          PART(condition()))));
  }
  bool temporal_op() {
    if (!next_is('f') && !next_is('p')) return false;
    return rule(Rule::temporal_op, PART(choice(PART(once_op()), PART(previous_op()))));
  }
  bool once_op() {
    if (!next_is('f')) return false;
    return rule(Rule::once_op, PART(seq(PART(lit("formerly")), PART(within()), PART(atom()))));
  }
  bool previous_op() {
    if (!next_is('p')) return false;
    return rule(Rule::previous_op, PART(seq(PART(lit("previous")), PART(within()), PART(atom()))));
  }
  bool atom() {
    return rule(Rule::atom,
                PART(choice(PART(seq(PART(lit("(")), PART(condition()), PART(lit(")")))),
                            PART(tp_op()), PART(call()), PART(refinable()), PART(comparison()))));
  }

  // ---- Predicates, comparisons and aggregates.

  // `ident ("::" ident)* "::" string`: `qualified_action` and `entity`.
  bool qualified(Rule r) {
    if (!string_after_chain()) return false;
    return rule(r, PART(seq(PART(ident()), PART(star(PART(seq(PART(lit("::")), PART(ident()))))),
                            PART(lit("::")), PART(string()))));
  }
  bool predicate() {
    if (!string_after_chain()) return false;
    return rule(Rule::predicate,
                PART(seq(PART(qualified(Rule::qualified_action)), PART(lit("::")), PART(event_kind()),
                         PART(lit("{")), PART(opt(PART(named_arg_list()))), PART(lit("}")))));
  }
  bool event_kind() { return rule(Rule::event_kind, PART(ident())); }
  bool named_arg_list() { return rule(Rule::named_arg_list, PART(separated(PART(named_arg()), ","))); }
  bool named_arg() {
    return rule(Rule::named_arg, PART(seq(PART(field_path()), PART(lit(":")), PART(term()))));
  }
  bool field_path() { return rule(Rule::field_path, PART(separated(PART(ident()), "."))); }
  bool comparison() {
    return rule(Rule::comparison, PART(seq(PART(term()), PART(cmp_op()), PART(term()))));
  }
  // Two-character operators before their one-character prefixes.
  bool cmp_op() {
    if (!next_is('<') && !next_is('>') && !next_is('!') && !next_is('=')) return false;
    return rule(Rule::cmp_op, PART(lit("<=") || lit(">=") || lit("!=") || lit("==") || lit("<") ||
                                   lit(">")));
  }
  bool agg_expr() {
    return rule(Rule::agg_expr, PART(choice(PART(sum_expr()), PART(count_expr()), PART(call()))));
  }
  bool sum_expr() {
    if (!next_is('s')) return false;
    return rule(Rule::sum_expr, PART(seq(PART(lit("sum")), PART(binder_slot()), PART(for_binders()),
                                         PART(lit("where")), PART(condition()))));
  }
  bool count_expr() {
    if (!next_is('c')) return false;
    return rule(Rule::count_expr, PART(seq(PART(lit("count")), PART(for_binders()),
                                           PART(lit("where")), PART(condition()))));
  }

  // ---- Binders, types and windows.

  bool for_binders() {
    return rule(Rule::for_binders, PART(seq(PART(lit("for")),
                                            PART(separated(PART(typed_binder()), ",")),
                                            PART(lit(".")))));
  }
  bool typed_binder() {
    if (!next_is('(')) return false;
    return rule(Rule::typed_binder, PART(seq(PART(lit("(")), PART(binder_slot()), PART(lit(":")),
                                             PART(type_expr()), PART(lit(")")))));
  }
  bool type_expr() { return rule(Rule::type_expr, PART(separated(PART(ident()), "::"))); }
  bool within() {
    return rule(Rule::within, PART(seq(PART(lit("within")), PART(within_payload()))));
  }
  bool within_payload() {
    return rule(Rule::within_payload,
                PART(choice(PART(param_ref()), PART(seq(PART(integer()), PART(time_unit()))))));
  }
  bool time_unit() {
    return rule(Rule::time_unit, PART(lit("s") || lit("m") || lit("h") || lit("d")));
  }

  // ---- Macro calls and terms.

  bool call() {
    if (!word_then_parenthesis()) return false;
    return rule(Rule::call, PART(seq(PART(ident()), PART(lit("(")), PART(opt(PART(call_arg_list()))),
                                     PART(lit(")")))));
  }
  bool call_arg_list() { return rule(Rule::call_arg_list, PART(separated(PART(call_arg()), ","))); }
  bool call_arg() {
    return rule(Rule::call_arg,
                PART(choice(PART(interval_lit()), PART(condition()), PART(term()))));
  }
  bool interval_lit() {
    return rule(Rule::interval_lit, PART(seq(PART(integer()), PART(time_unit()))));
  }
  bool term() {
    return rule(Rule::term,
                PART(choice(PART(qualified(Rule::entity)), PART(decimal_lit()), PART(paren_agg()),
                            PART(agg_expr()), PART(integer()), PART(string()), PART(kw_true()),
                            PART(kw_false()), PART(array()), PART(context_field()),
                            PART(scope_field()), PART(wildcard()), PART(param_ref()),
                            PART(binder_ref()), PART(ident()))));
  }
  bool paren_agg() {
    if (!next_is('(')) return false;
    return rule(Rule::paren_agg, PART(seq(PART(lit("(")), PART(agg_expr()), PART(lit(")")))));
  }
  bool decimal_lit() {
    if (!next_is('d')) return false;
    return rule(Rule::decimal_lit, PART(seq(PART(lit("decimal")), PART(lit("(")), PART(string()),
                                            PART(lit(")")))));
  }
  bool array() {
    if (!next_is('[')) return false;
    return rule(Rule::array, PART(seq(PART(lit("[")), PART(opt(PART(separated(PART(term()), ",")))),
                                      PART(lit("]")))));
  }
  bool context_field() {
    if (!next_is('c')) return false;
    return rule(Rule::context_field,
                PART(seq(PART(lit("context")),
                         PART(plus(PART(seq(PART(lit(".")), PART(ident()))))))));
  }
  bool scope_field() {
    if (!next_is('p') && !next_is('r')) return false;
    return rule(Rule::scope_field,
                PART(seq(PART(scope_root()), PART(star(PART(seq(PART(lit(".")), PART(ident()))))))));
  }
  bool wildcard() {
    if (!next_is('*')) return false;
    return rule(Rule::wildcard, PART(lit("*")));
  }
};

#undef PART

}  // namespace

std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text, WrittenDepth depth) {
  peg::NodeStore nodes;
  return match_directly(start, text, nodes, depth);
}

std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text, peg::NodeStore& nodes,
                                             WrittenDepth depth) {
  bool refused = false;
  return match_directly(start, text, nodes, depth, refused);
}

std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text, peg::NodeStore& nodes,
                                             WrittenDepth depth, bool& refused) {
  refused = false;
  if (text.size() > peg::max_text_size) return std::nullopt;
  if (start != Rule::condition_entry && start != Rule::temporal_macro_body_entry) return std::nullopt;
  nodes.cut_back(0);
  std::size_t calls_left = peg::direct_call_budget(text.size(), calls_per_byte, calls_floor);
  // The grammar never reaches its own limit on a text of checked written depth (the tests hold
  // every construct to that), and this matcher nests as the grammar does: on such a text it may
  // go as deep as the grammar, so the memoised grammar reads only texts it refuses.
  const std::size_t nesting =
      depth == WrittenDepth::checked ? peg::max_rule_nesting : peg::half_rule_nesting;
  Matcher matcher(text, 0, nodes, calls_left, nesting);
  const bool matched = start == Rule::condition_entry ? matcher.condition_entry()
                                                      : matcher.temporal_macro_body_entry();
  if (!matched || matcher.declined()) {
    refused = !matcher.declined();
    return std::nullopt;
  }
  return peg::ParseTree(text, std::move(nodes));
}

}  // namespace vestrin_language::extension::temporal
