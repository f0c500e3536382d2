// The Vestrin grammar as direct code (see `direct_match.h`): each rule below is its row of
// `grammar.cpp` written with the runtime's combinators (`peg/direct_matcher.h`).
#include "vestrin_language/parser/direct_match.h"

#include "vestrin_language/peg/direct_matcher.h"

namespace vestrin_language::parser {
namespace {

using peg::NodeRecord;
using peg::NodeStore;

// The keyword rule a whole word is (`Rule::bare_ident` for any other word).
Rule keyword_of(std::string_view word) {
  // Grouping by length leaves at most five comparisons per word. A new keyword must go under the
  // case for its own length or it will never match. The empty word comes out as `bare_ident`, so
  // callers must test for an empty word themselves.
  switch (word.size()) {
    case 2:
      if (word == "if") return Rule::kw_if;
      if (word == "in") return Rule::kw_in;
      if (word == "is") return Rule::kw_is;
      break;
    case 3:
      if (word == "def") return Rule::kw_def;
      if (word == "has") return Rule::kw_has;
      break;
    case 4:
      if (word == "true") return Rule::kw_true;
      if (word == "then") return Rule::kw_then;
      if (word == "else") return Rule::kw_else;
      if (word == "like") return Rule::kw_like;
      if (word == "when") return Rule::kw_when;
      break;
    case 5:
      if (word == "false") return Rule::kw_false;
      break;
    case 6:
      if (word == "orvane") return Rule::kw_def_orvane;
      if (word == "permit") return Rule::kw_permit;
      if (word == "forbid") return Rule::kw_forbid;
      if (word == "unless") return Rule::kw_unless;
      if (word == "action") return Rule::kw_action;
      break;
    case 7:
      if (word == "context") return Rule::kw_context;
      break;
    case 8:
      if (word == "temporal") return Rule::kw_def_temporal;
      if (word == "resource") return Rule::kw_resource;
      break;
    case 9:
      if (word == "principal") return Rule::kw_principal;
      break;
    default:
      break;
  }
  return Rule::bare_ident;
}

// The words `special_ident` takes; `bare_ident` refuses them and the keywords of `common_ident`.
bool is_special(Rule word) {
  return word == Rule::kw_if || word == Rule::kw_true || word == Rule::kw_false;
}
// Words `common_ident` reads as themselves (the `def` keywords are bare identifiers there).
bool is_common_keyword(Rule word) {
  return word != Rule::bare_ident && !is_special(word) && word != Rule::kw_def &&
         word != Rule::kw_def_orvane && word != Rule::kw_def_temporal;
}

// Rule calls allowed per byte of text (and a floor for small texts): several times what real
// sources take.
constexpr std::size_t calls_per_byte = 16;
// This is 65536 calls, the amount that 16 per byte gives for a text of 4096 bytes, so the floor
// matters for texts shorter than that.
constexpr std::size_t calls_floor = 1 << 16;

// Operands are passed to the combinators wrapped, not as results: `star`, `plus` and `separated`
// run theirs repeatedly and `choice` may never reach the later ones. An unwrapped call would run
// once, before the combinator starts.
#define PART PEG_PART

// Each method tries one grammar rule at `pos_`; a match moves `pos_` on and appends nodes to
// `nodes_`, parent before children, each record holding the index where its subtree ends. The
// first-byte tests opening many rules refuse early what cannot match there, so they must admit
// every byte the rule can start with. A caller must ask `declined()` as well as look at the
// result, since false alone does not tell a mismatch from a matcher that gave up.
class Matcher : public peg::DirectMatcher {
 public:
  using DirectMatcher::DirectMatcher;

  // `policies`: SOI (def_decl | policy)* EOI, in steps.
  // Its start: SOI, then the skip before the repetition.
  void begin_items() { skip(); }
  // One step of the repetition (`first`: none matched yet): the item's nodes, or false with
  // nothing consumed when no item follows. (Neither item can match empty.)
  bool item(bool first) {
    // The mark is taken before the skip so that a failed attempt gives back the white space too.
    // The first item needs no skip because `begin_items` has already made it.
    const Mark before = mark();
    if (!first) skip();
    if (choice(PART(def_decl()), PART(policy())) && pos_ != before.pos) return true;
    restore(before);
    return false;
  }
  // Its end: the skip before EOI, then the EOI node.
  bool end_items() {
    skip();
    return end_of_input();
  }

  // `expr_entry`: SOI expr EOI.
  bool expr_entry() {
    // The start of input is just the test `pos_ == 0` and leaves no node, while the end of input
    // does leave one.
    return rule(Rule::expr_entry, PART(seq(PART(pos_ == 0), PART(expr()), PART(end_of_input()))));
  }

 private:
  // `token` takes the offset where the match ends, or `no_match` for a failure. The EOI node is
  // empty, so it ends where it starts.
  bool end_of_input() { return token(Rule::EOI, pos_ == n_ ? pos_ : no_match); }

  // The word at the position and the keyword it is: the alternatives of a choice read one word
  // several times.
  struct Word {
    // Equal to the position itself where no word starts. `rule` is then `bare_ident`, so `end` has
    // to be tested first.
    std::size_t end;
    Rule rule;
  };
  Word word_here() {
    // A cache of one word, keyed by its position. The text does not change while matching, so an
    // entry stays valid when a failed alternative returns to the same place. `word_at_` starts as
    // `no_match`, so the first call fills it.
    if (word_at_ != pos_) {
      word_at_ = pos_;
      recent_word_.end = word_end(pos_);
      recent_word_.rule = keyword_of(text_between(pos_, recent_word_.end));
    }
    return recent_word_;
  }

  // `"word" !ident_cont`: the keyword rules, `dialect_tag`, `guardrails_tag`.
  bool keyword(Rule r, std::string_view text) {
    // Comparing against the whole word does the work of `!ident_cont`: at `iffy` the word is four
    // characters long, so the keyword `if` does not match.
    const std::size_t end = word_here().end;
    return token(r, end - pos_ == text.size() && text_between(pos_, end) == text ? end : no_match);
  }
  bool ident() {
    const std::size_t end = word_here().end;
    return token(Rule::ident, end == pos_ ? no_match : end);
  }
  bool number() {
    // Any run of digits matches, however long; whether it fits an integer is decided later by
    // `number_literal`. A minus sign is not part of the token.
    std::size_t end = pos_;
    while (end < n_ && s_[end] >= '0' && s_[end] <= '9') ++end;
    return token(Rule::number, end == pos_ ? no_match : end);
  }
  bool string() { return token(Rule::string, string_end(pos_)); }

  // The end of `block_inner` from `at`, inside `open` nested braces: strings, balanced braces
  // and any other character, up to a brace that does not open or the end. A string that does
  // not close is one character there, and a brace that does not close ends the body before it.
  std::size_t block_end(std::size_t at, std::size_t open) {
    while (at < n_) {
      const unsigned char c = s_[at];
      if (c == '"') {
        const std::size_t end = string_end(at);
        at = end == no_match ? at + 1 : end;
      } else if (c == '{') {
        // The function recurses once per open brace, so each level asks `enter` first. A refusal
        // travels up as `no_match` and fails the whole body instead of cutting it short.
        if (!enter(open + 1)) return no_match;
        const std::size_t inner = block_end(at + 1, open + 1);
        if (inner == no_match) return no_match;
        // In `a { b } c }` the inner call stops at offset 6, scanning resumes at 7 and the body
        // ends at offset 10. In `a { b` no closing brace is found, so the body ends at offset 2,
        // before the brace that stays open.
        if (inner >= n_ || s_[inner] != '}') return at;
        at = inner + 1;
      } else if (c == '}') {
        return at;
      } else {
        ++at;
      }
    }
    return at;
  }
  // An empty body is a match of zero length, not a failure. The content is only delimited here;
  // the temporal parser reads it later.
  bool block_inner() { return token(Rule::block_inner, block_end(pos_, 0)); }

  // Identifiers: `any_ident` > `special_ident` or `common_ident` > a keyword or `bare_ident`,
  // each spanning the same word.
  bool ident_nodes(std::size_t end, std::initializer_list<Rule> rules) {
    if (end == pos_ || !enter(rules.size())) return false;
    // The nodes form a single chain without siblings, so all their subtrees end at the same index.
    // With 5 nodes stored and three rules, records 5, 6 and 7 are added and each ends at 8.
    const std::size_t below = nodes_.size() + rules.size();
    for (Rule r : rules) nodes_.push_back(NodeRecord(rule_number(r), pos_, end, below));
    pos_ = end;
    return true;
  }
  // Always a chain of three nodes: `if` gives `any_ident`, `special_ident`, `kw_if`, while `foo`
  // and `def` both give `any_ident`, `common_ident`, `bare_ident`.
  bool any_ident() {
    const auto [end, word_rule] = word_here();
    return ident_nodes(end, {Rule::any_ident,
                        is_special(word_rule) ? Rule::special_ident : Rule::common_ident,
                        is_common_keyword(word_rule) || is_special(word_rule) ? word_rule
                                                                              : Rule::bare_ident});
  }
  // Refusing `if`, `true` and `false` here keeps them from being read as plain names when they
  // stand alone.
  bool common_ident() {
    const auto [end, word_rule] = word_here();
    if (is_special(word_rule)) return false;
    return ident_nodes(
        end, {Rule::common_ident, is_common_keyword(word_rule) ? word_rule : Rule::bare_ident});
  }

  // ---- Entries, policies and macro definitions.

  bool def_decl() {
    if (!next_is('d')) return false;
    return rule(Rule::def_decl,
                PART(seq(PART(keyword(Rule::kw_def, "def")), PART(def_kind()), PART(ident()),
                         PART(lit("(")), PART(opt(PART(param_list()))), PART(lit(")")),
                         PART(lit("{")), PART(block_inner()), PART(lit("}")), PART(lit(";")))));
  }
  bool def_kind() {
    return rule(Rule::def_kind, PART(choice(PART(keyword(Rule::kw_def_orvane, "orvane")),
                                            PART(keyword(Rule::kw_def_temporal, "temporal")))));
  }
  // No trailing comma is allowed here, unlike in scopes, call arguments, lists and records, which
  // each add an optional one.
  bool param_list() { return rule(Rule::param_list, PART(separated(PART(param()), ","))); }
  // Compound-atomic: nothing skipped between its items.
  bool param() { return rule(Rule::param, PART(lit("?") && ident())); }
  bool policy() {
    return rule(Rule::policy,
                PART(seq(PART(star(PART(annotation()))), PART(effect()), PART(lit("(")),
                         PART(scope()), PART(lit(")")), PART(star(PART(cond()))), PART(lit(";")))));
  }
  // Any word is accepted, not just `permit` and `forbid`, so a policy with another word still
  // matches and the word has to be checked by the reader of the tree.
  bool effect() { return rule(Rule::effect, PART(any_ident())); }
  // Both parts are optional, so `()` and even `(,)` match.
  bool scope() {
    return rule(Rule::scope, PART(seq(PART(opt(PART(separated(PART(variable_def()), ",")))),
                                      PART(opt(PART(lit(",")))))));
  }
  bool annotation() {
    if (!next_is('@')) return false;
    return rule(Rule::annotation,
                PART(seq(PART(lit("@")), PART(any_ident()),
                         PART(opt(PART(seq(PART(lit("(")), PART(string()), PART(lit(")")))))))));
  }
  // Looser than what a scope allows: `principal : User` and `principal < x` both match, and
  // `build_scope` then refuses them with specific messages.
  bool variable_def() {
    return rule(Rule::variable_def,
                PART(seq(PART(any_ident()), PART(opt(PART(seq(PART(lit(":")), PART(name()))))),
                         PART(opt(PART(seq(PART(keyword(Rule::kw_is, "is")), PART(add()))))),
                         PART(opt(PART(seq(PART(rel_op()), PART(expr()))))))));
  }
  bool cond() {
    return rule(Rule::cond,
                PART(seq(PART(cond_kw()),
                         PART(choice(PART(extension_marker()),
                                     PART(seq(PART(opt(PART(keyword(Rule::guardrails_tag, "guardrails")))),
                                              PART(lit("{")), PART(expr()), PART(lit("}")))))))));
  }
  // Like `effect`, this takes any word and leaves its meaning to the reader of the tree.
  bool cond_kw() { return rule(Rule::cond_kw, PART(any_ident())); }
  bool extension_marker() {
    if (!next_is('t')) return false;
    return rule(Rule::extension_marker,
                PART(seq(PART(keyword(Rule::dialect_tag, "temporal")), PART(lit("{")),
                         PART(block_inner()), PART(lit("}")))));
  }

  // ---- Expressions, loosest level first.

  bool expr() {
    // The shortcut must write exactly the nodes the full descent would, because readers of the
    // tree cannot tell which path was taken.
    if (lone_operand()) return true;
    return rule(Rule::expr, PART(choice(PART(if_expr()), PART(or_()))));
  }
  // A number, a string, `true`, `false` or a plain name standing alone as an expression, before
  // what ends an element (`,` `]` `}` `)` `;`, or one `:`): no operator, tail or access can
  // follow it, so the whole descent's chain of nodes is written at once, from `expr` down to the
  // token. Long literal lists and records are made of such elements. Each level from `expr` to
  // `member` also spans the skip after the token, which its failed repetition or option kept.
  bool lone_operand() {
    if (pos_ >= n_) return false;
    const unsigned char c = s_[pos_];
    std::size_t end = no_match;
    Rule leaf[3];
    std::size_t leaves = 0;
    if (c >= '0' && c <= '9') {
      end = pos_ + 1;
      while (end < n_ && s_[end] >= '0' && s_[end] <= '9') ++end;
      leaf[leaves++] = Rule::literal;
      leaf[leaves++] = Rule::number;
    } else if (c == '"') {
      end = string_end(pos_);
      if (end == no_match) return false;
      leaf[leaves++] = Rule::literal;
      leaf[leaves++] = Rule::string;
    } else if (word_start_bytes[c]) {
      const auto [word_end_at, word_rule] = word_here();
      end = word_end_at;
      if (word_rule == Rule::kw_true || word_rule == Rule::kw_false) {
        leaf[leaves++] = Rule::literal;
        leaf[leaves++] = word_rule;
      } else if (word_rule == Rule::bare_ident) {
        leaf[leaves++] = Rule::name;
        leaf[leaves++] = Rule::common_ident;
        leaf[leaves++] = Rule::bare_ident;
      } else {
        // Other words take the long way: `if` may open a conditional, and names such as
        // `principal` carry their own keyword node. Returning false refuses nothing, as no text
        // has been consumed and no node written.
        return false;
      }
    } else {
      return false;
    }
    const std::size_t after = skipped_from(end);
    // The end of the text also counts as an end of the element.
    if (after < n_) {
      const unsigned char next = s_[after];
      // A single colon ends a record key, as in `{a: 1}`. A double one continues a path or
      // reference such as `User::"a"`, which has to go through the full descent.
      const bool ends = next == ',' || next == ']' || next == '}' || next == ')' || next == ';' ||
                        (next == ':' && (after + 1 == n_ || s_[after + 1] != ':'));
      if (!ends) return false;
    }
    // Must list the levels from `expr` to `member` in the order in which the rules nest. A level
    // added to the grammar has to be added here too, or a lone literal would get a different tree
    // from the same literal inside a larger expression.
    static constexpr Rule levels[] = {Rule::expr, Rule::or_,
                                      Rule::and_, Rule::rel, Rule::add, Rule::mult, Rule::unary,
                                      Rule::member};
    // Eight levels, `primary` and the leaves: 11 nodes for `42`, 12 for a plain name.
    const std::size_t count = std::size(levels) + 1 + leaves;
    if (!enter(count)) return false;
    const std::size_t below = nodes_.size() + count;
    // For the first element of `[1 , 2]` these nodes span offsets 1 to 3, space included, while
    // `primary` and the leaves below span 1 to 2. An `expr` text can therefore end in white space,
    // which `build_record` trims off a bare key.
    for (Rule r : levels) nodes_.push_back(NodeRecord(rule_number(r), pos_, after, below));
    nodes_.push_back(NodeRecord(rule_number(Rule::primary), pos_, end, below));
    for (std::size_t i = 0; i < leaves; ++i) nodes_.push_back(NodeRecord(rule_number(leaf[i]), pos_, end, below));
    pos_ = after;
    return true;
  }
  bool if_expr() {
    if (!next_is('i')) return false;
    // The last branch is a full `expr`, so it reaches as far as it can: in `if a then b else c ||
    // d` the else part is `c || d`.
    return rule(Rule::if_expr,
                PART(seq(PART(keyword(Rule::kw_if, "if")), PART(expr()),
                         PART(keyword(Rule::kw_then, "then")), PART(expr()),
                         PART(keyword(Rule::kw_else, "else")), PART(expr()))));
  }
  // The operands stay flat: `a || b || c` is one `or_` node with three `and_` children, so
  // grouping is up to the reader of the tree. The same holds for `and_`.
  bool or_() { return rule(Rule::or_, PART(separated(PART(and_()), "||"))); }
  bool and_() { return rule(Rule::and_, PART(separated(PART(rel()), "&&"))); }
  // At most one tail is taken, so `a has b has c` does not match as one `rel`. Only `rel_op_tail`
  // repeats inside itself.
  bool rel() {
    return rule(Rule::rel,
                PART(seq(PART(add()),
                         PART(opt(PART(choice(PART(has_tail()), PART(like_tail()), PART(is_tail()),
                                              PART(rel_op_tail()))))))));
  }
  bool rel_op_tail() {
    // A chain such as `1 < 2 < 3` matches as one tail with two operator and operand pairs, so a
    // reader must be ready for more than one.
    return rule(Rule::rel_op_tail, PART(plus(PART(seq(PART(rel_op()), PART(add()))))));
  }
  bool has_tail() {
    if (!next_is('h')) return false;
    return rule(Rule::has_tail, PART(seq(PART(keyword(Rule::kw_has, "has")), PART(has_rhs()))));
  }
  bool has_rhs() { return rule(Rule::has_rhs, PART(choice(PART(has_if_rhs()), PART(add())))); }
  // An attribute called `if` needs this form because a lone `if` is not a name and `add` would
  // fail on it.
  bool has_if_rhs() {
    if (!next_is('i')) return false;
    return rule(Rule::has_if_rhs,
                PART(seq(PART(keyword(Rule::kw_if, "if")), PART(star(PART(mem_access()))))));
  }
  bool like_tail() {
    if (!next_is('l')) return false;
    return rule(Rule::like_tail, PART(seq(PART(keyword(Rule::kw_like, "like")), PART(add()))));
  }
  // The `in` part is taken inside this tail because `rel` allows no second tail after it.
  bool is_tail() {
    if (!next_is('i')) return false;
    return rule(Rule::is_tail,
                PART(seq(PART(keyword(Rule::kw_is, "is")), PART(add()),
                         PART(opt(PART(seq(PART(keyword(Rule::kw_in, "in")), PART(add()))))))));
  }
  // Longer operators before their prefixes.
  bool rel_op() {
    // `in` goes through `keyword`, so a word like `input` is not read as an operator. A single `=`
    // is matched too, which lets `build_scope` answer it with a hint.
    return rule(Rule::rel_op,
                PART(choice(PART(lit("<=")), PART(lit(">=")), PART(lit("!=")), PART(lit("==")),
                            PART(lit("<")), PART(lit(">")), PART(keyword(Rule::kw_in, "in")),
                            PART(lit("=")))));
  }
  // Operands and operators alternate as flat children: `1 - 2 + 3` gives `mult`, `add_op`, `mult`,
  // `add_op`, `mult`. The operator needs a node here, since the level alone does not tell plus
  // from minus.
  bool add() {
    return rule(Rule::add,
                PART(seq(PART(mult()), PART(star(PART(seq(PART(add_op()), PART(mult()))))))));
  }
  bool mult() {
    return rule(Rule::mult,
                PART(seq(PART(unary()), PART(star(PART(seq(PART(mult_op()), PART(unary()))))))));
  }
  bool add_op() {
    if (!next_is('+') && !next_is('-')) return false;
    return rule(Rule::add_op, PART(lit("+") || lit("-")));
  }
  bool mult_op() {
    if (!next_is('*') && !next_is('/') && !next_is('%')) return false;
    return rule(Rule::mult_op, PART(lit("*") || lit("/") || lit("%")));
  }
  // Only one kind of prefix run fits before a member: `!!x` matches and `!-x` does not, since a
  // member cannot start with a minus. Mixed prefixes need parentheses, as in `!(-x)`.
  bool unary() {
    return rule(Rule::unary,
                PART(seq(PART(opt(PART(choice(PART(bang_run()), PART(dash_run()))))),
                         PART(member()))));
  }
  bool bang_run() {
    if (!next_is('!')) return false;
    return rule(Rule::bang_run, PART(plus(PART(lit("!")))));
  }
  bool dash_run() {
    if (!next_is('-')) return false;
    return rule(Rule::dash_run, PART(plus(PART(lit("-")))));
  }
  bool member() {
    return rule(Rule::member, PART(seq(PART(primary()), PART(star(PART(mem_access()))))));
  }
  bool mem_access() {
    if (!next_is('.') && !next_is('(') && !next_is('[')) return false;
    return rule(Rule::mem_access,
                PART(choice(PART(access_field()), PART(access_call()), PART(access_index()))));
  }
  bool access_field() {
    if (!next_is('.')) return false;
    return rule(Rule::access_field, PART(seq(PART(lit(".")), PART(any_ident()))));
  }
  bool access_call() {
    if (!next_is('(')) return false;
    return rule(Rule::access_call,
                PART(seq(PART(lit("(")), PART(opt(PART(separated(PART(expr()), ",")))),
                         PART(opt(PART(lit(",")))), PART(lit(")")))));
  }
  bool access_index() {
    if (!next_is('[')) return false;
    return rule(Rule::access_index, PART(seq(PART(lit("[")), PART(expr()), PART(lit("]")))));
  }
  // The order matters for the alternatives that start with a word. `temporal` is also a valid
  // name, so the marker is tried first, and `name` before `ref_` would take `User` out of
  // `User::"a"` and leave the rest unmatched. The bracketed forms start with distinct bytes.
  bool primary() {
    return rule(Rule::primary,
                PART(choice(PART(extension_marker()), PART(literal()), PART(slot()), PART(ref_()),
                            PART(name()), PART(paren_expr()), PART(list()), PART(record()))));
  }
  bool paren_expr() {
    if (!next_is('(')) return false;
    return rule(Rule::paren_expr, PART(seq(PART(lit("(")), PART(expr()), PART(lit(")")))));
  }
  bool list() {
    if (!next_is('[')) return false;
    return rule(Rule::list, PART(seq(PART(lit("[")), PART(opt(PART(separated(PART(expr()), ",")))),
                                     PART(opt(PART(lit(",")))), PART(lit("]")))));
  }
  bool record() {
    if (!next_is('{')) return false;
    return rule(Rule::record,
                PART(seq(PART(lit("{")), PART(opt(PART(separated(PART(rec_init()), ",")))),
                         PART(opt(PART(lit(",")))), PART(lit("}")))));
  }
  // `if` followed by a colon is a key. When the colon is missing, the second alternative reads the
  // same text again as a conditional expression.
  bool rec_init() {
    return rule(Rule::rec_init, PART(choice(PART(rec_init_if()), PART(rec_init_expr()))));
  }
  bool rec_init_if() {
    if (!next_is('i')) return false;
    return rule(Rule::rec_init_if,
                PART(seq(PART(keyword(Rule::kw_if, "if")), PART(lit(":")), PART(expr()))));
  }
  // The key is matched as a full expression; `build_record` later narrows it to a string literal
  // or acceptable bare text.
  bool rec_init_expr() {
    return rule(Rule::rec_init_expr, PART(seq(PART(expr()), PART(lit(":")), PART(expr()))));
  }
  // The first alternative needs at least one `::`, and its words may be any identifier, so `a::if`
  // is a name while a lone `if` is not. At `User::"a"` it fails on the string and the second
  // alternative takes just `User`, leaving the colons for `ref_`.
  bool name() {
    if (pos_ >= n_ || !word_start_bytes[s_[pos_]]) return false;
    return rule(Rule::name,
                PART(choice(PART(seq(PART(any_ident()),
                                     PART(plus(PART(seq(PART(lit("::")), PART(any_ident()))))))),
                            PART(common_ident()))));
  }
  bool ref_() {
    // Its name ends where the chain of words does.
    if (after_chain_and_colons() == no_match) return false;
    // In `A::B::"x"` the name is `A::B`, followed by the colons and the string. The record form is
    // matched as well, so that `build_primary` can name it in its error.
    return rule(Rule::ref_, PART(seq(PART(name()), PART(lit("::")),
                                     PART(choice(PART(string()), PART(ref_record()))))));
  }
  bool ref_record() {
    if (!next_is('{')) return false;
    return rule(Rule::ref_record,
                PART(seq(PART(lit("{")), PART(opt(PART(separated(PART(ref_init()), ",")))),
                         PART(opt(PART(lit(",")))), PART(lit("}")))));
  }
  bool ref_init() {
    return rule(Rule::ref_init,
                PART(seq(PART(any_ident()), PART(lit(":")), PART(literal()))));
  }
  // `slot_other` would also take `?principal`, so the two known slots come first. They compare
  // whole words, so `?principals` still ends up as `slot_other`.
  bool slot() {
    if (!next_is('?')) return false;
    return rule(Rule::slot, PART(choice(PART(slot_word(Rule::slot_principal, "principal")),
                                        PART(slot_word(Rule::slot_resource, "resource")),
                                        PART(slot_other()))));
  }
  // `"?word" !ident_cont`.
  bool slot_word(Rule r, std::string_view text) {
    const std::size_t end = word_end(pos_ + 1);
    return token(r, next_is('?') && text_between(pos_ + 1, end) == text ? end : no_match);
  }
  bool slot_other() {
    // A question mark with no word after it ends at `pos_ + 1` and is refused on the next line.
    const std::size_t end = next_is('?') ? word_end(pos_ + 1) : pos_ + 1;
    return token(Rule::slot_other, end > pos_ + 1 ? end : no_match);
  }
  bool literal() {
    if (pos_ >= n_ || !(s_[pos_] == 't' || s_[pos_] == 'f' || s_[pos_] == '"' ||
                        (s_[pos_] >= '0' && s_[pos_] <= '9'))) {
      return false;
    }
    return rule(Rule::literal,
                PART(choice(PART(keyword(Rule::kw_true, "true")),
                            PART(keyword(Rule::kw_false, "false")), PART(number()),
                            PART(string()))));
  }

  std::size_t word_at_ = no_match;
  Word recent_word_{};
};

#undef PART

std::size_t call_budget(std::size_t text_size) {
  return peg::direct_call_budget(text_size, calls_per_byte, calls_floor);
}

}  // namespace

// A text over the size limit starts out as done, so the first `next()` declines without matching
// anything.
DirectItems::DirectItems(std::string_view text) : text_(text), calls_left_(call_budget(text.size())) {
  if (text.size() > peg::max_text_size) done_ = true;
}

// Each call yields one item as a tree of its own, with offsets into the whole text. It takes back
// the node storage of the previous tree and clears it, so an item must be used before the next
// call. Once a call has returned `end` or `declined`, later calls return `declined`.
DirectItems::Step DirectItems::next() {
  if (done_) return Step::declined;
  NodeStore nodes = std::move(tree_).take_nodes();
  nodes.cut_back(0);
  // The root comes first, at index 0, with a provisional subtree end that is corrected once the
  // item's nodes are in.
  nodes.push_back(NodeRecord(rule_number(Rule::policies), 0, text_.size(), 1));
  Matcher matcher(text_, pos_, nodes, calls_left_);
  if (items_ == 0) matcher.begin_items();
  const bool matched = matcher.item(items_ == 0);
  // Asked before `matched`, because a matcher that gave up must not be taken for the end of the
  // items.
  if (matcher.declined()) {
    done_ = true;
    return Step::declined;
  }
  if (!matched) {
    done_ = true;
    // No item is only a proper end when nothing but skipped text remains. Anything else is
    // declined, without saying what was wrong.
    return matcher.end_items() && !matcher.declined() ? Step::end : Step::declined;
  }
  ++items_;
  pos_ = matcher.pos();
  nodes[0].subtree_end = static_cast<std::uint32_t>(nodes.size());
  tree_ = peg::ParseTree(text_, std::move(nodes));
  return Step::item;
}

// An empty result carries no error: the text did not match, was too large or used up its calls, or
// the start rule is not one of the two handled here.
std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text) {
  if (text.size() > peg::max_text_size) return std::nullopt;
  NodeStore nodes;
  std::size_t calls_left = call_budget(text.size());
  if (start == Rule::expr_entry) {
    Matcher matcher(text, 0, nodes, calls_left);
    if (!matcher.expr_entry() || matcher.declined()) return std::nullopt;
    return peg::ParseTree(text, std::move(nodes));
  }
  if (start != Rule::policies) return std::nullopt;
  // The subtree end is unknown until all items are in, so 0 stands here and is overwritten before
  // the tree is made.
  nodes.push_back(NodeRecord(rule_number(Rule::policies), 0, text.size(), 0));
  Matcher matcher(text, 0, nodes, calls_left);
  matcher.begin_items();
  // The body is empty because `item` does all the work, appending its nodes behind the root.
  for (bool first = true; matcher.item(first); first = false) {
  }
  // The loop also stops at text that is no item, and `end_items` then fails. On success it adds
  // the EOI node as the root's last child, which the trees of `DirectItems` do not hold.
  if (!matcher.end_items() || matcher.declined()) return std::nullopt;
  nodes[0].subtree_end = static_cast<std::uint32_t>(nodes.size());
  return peg::ParseTree(text, std::move(nodes));
}

}  // namespace vestrin_language::parser
