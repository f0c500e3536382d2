// The runtime against a reference matcher written here straight from the parsing conventions
// (no memo, no shortcuts, every record kept with its repeats, nested nodes), over random
// grammars and texts: trees and failure reports must agree, with and without remembering.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vestrin_language/peg/peg.h"

namespace {

using namespace vestrin_language::peg;

// A rule body as the test writes it, convertible to the runtime's form.
struct Body {
  // The enumerator decides which other members carry meaning: seq and choice need at least one
  // entry in items, and the unary kinds from opt to and_ read items[0] alone.
  enum class Kind { literal, range, any, soi, eoi, ref, seq, choice, opt, star, plus, not_, and_ };
  Body(Kind kind = Kind::literal) : kind(kind) {}  // the other members are filled in afterwards
  Kind kind;
  std::string text;
  // Both bounds are inclusive code points, not bytes.
  char32_t first = 0, last = 0;
  // An index into the rule table, so a body can refer to a rule that is added later.
  RuleId rule = 0;
  std::vector<Body> items;
};

// Translates recursively, so the runtime and the reference matcher work from the same Body tree.
Expr to_expr(const Body& body) {
  switch (body.kind) {
    case Body::Kind::literal: return literal(body.text);
    case Body::Kind::range: return range(body.first, body.last);
    case Body::Kind::any: return any_char();
    case Body::Kind::soi: return start_of_input();
    case Body::Kind::eoi: return end_of_input();
    case Body::Kind::ref: return rule_ref(body.rule);
    case Body::Kind::seq:
    case Body::Kind::choice: {
      // Folds from the left: items a, b, c become (a >> b) >> c. The first operand is taken before
      // the loop, so an empty items list is not allowed here.
      Expr out = to_expr(body.items[0]);
      for (std::size_t i = 1; i < body.items.size(); ++i) {
        out = body.kind == Body::Kind::seq ? (out >> to_expr(body.items[i]))
                                           : (out | to_expr(body.items[i]));
      }
      return out;
    }
    case Body::Kind::opt: return opt(to_expr(body.items[0]));
    case Body::Kind::star: return star(to_expr(body.items[0]));
    case Body::Kind::plus: return plus(to_expr(body.items[0]));
    case Body::Kind::not_: return not_followed_by(to_expr(body.items[0]));
    case Body::Kind::and_: return followed_by(to_expr(body.items[0]));
  }
  return literal("");
}

// A rule's position in its table is its RuleId. Both tests number their definitions the same way,
// which lets names and ids be compared across the two matchers.
struct TestRule {
  std::string name;
  RuleKind kind;
  Body body;
};

// ---------------------------------------------------------------------------------------------
// The reference matcher.

struct RefNode {
  // start and end are byte offsets, with end one past the last matched byte.
  RuleId rule;
  std::size_t start, end;
  std::vector<RefNode> children;
};

class Reference {
 public:
  // The table is held by reference and must outlive this object, while the text is copied. The two
  // skipping rules are found by name, so a table without one of them simply skips less.
  Reference(const std::vector<TestRule>& rules, std::string_view text)
      : rules_(rules), text_(text) {
    for (std::size_t i = 0; i < rules.size(); ++i) {
      if (rules[i].name == "WHITESPACE") whitespace_ = static_cast<int>(i);
      if (rules[i].name == "COMMENT") comment_ = static_cast<int>(i);
    }
  }

  // Good for a single call per object: neither the position nor the failure record is reset here.
  // Success means that the start rule matched a prefix, since nothing requires the whole text to
  // be consumed.
  std::string run(RuleId start, const std::vector<std::string>& names) {
    // The bottom frame collects the top-level nodes. It must exist before invoke, which saves and
    // restores against the innermost frame.
    frames_.assign(1, {});
    const bool ok = invoke(start);
    if (ok) {
      std::string out = "ok:";
      for (const RefNode& node : frames_[0]) out += " " + shape(node, names);
      return out;
    }
    // Reduces the entries to a set in ascending id order. The runtime's lists are printed as they
    // come, so agreement also requires them to be sorted and free of repeats.
    auto list = [&](const std::vector<RuleId>& rules) {
      std::vector<RuleId> sorted = rules;
      std::sort(sorted.begin(), sorted.end());
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      std::string out;
      for (RuleId rule : sorted) out += " " + names[rule];
      return out;
    };
    return "fail@" + std::to_string(farthest_) + " expected{" + list(expected_) +
           " } unexpected{" + list(unexpected_) + " }";
  }

  // Renders a tree such as cond[0,1](term[0,1](atom[0,1])). The free function shape below must
  // keep exactly the same format, because the test compares plain strings.
  static std::string shape(const RefNode& node, const std::vector<std::string>& names) {
    std::string out = names[node.rule] + "[" + std::to_string(node.start) + "," +
                      std::to_string(node.end) + "]";
    if (!node.children.empty()) {
      out += "(";
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        if (i > 0) out += " ";
        out += shape(node.children[i], names);
      }
      out += ")";
    }
    return out;
  }

 private:
  // Skipping happens in non_atomic alone. atomic also hides the rules invoked under it, except
  // compound-atomic ones, while compound keeps their nodes and reports.
  enum class Mode { non_atomic, atomic, compound };

  // A saved point: position and how many nodes the innermost open node list holds.
  struct Saved {
    std::size_t pos;
    std::size_t nodes;
  };
  Saved save() const { return {pos_, frames_.back().size()}; }
  // Valid only while the frame that was innermost at save() is innermost again; otherwise the node
  // count would be applied to another rule's list.
  void back_to(const Saved& saved) {
    pos_ = saved.pos;
    frames_.back().resize(saved.nodes);
  }

  // Negations cancel in pairs: under two nested not_ bodies a failure counts as expected again.
  bool inside_negation() const { return negations_ % 2 == 1; }

  // Runs a rule body, then settles three things in turn: the node list, the position, and the
  // failure report. Normal and silent rules inherit the caller's mode; the two atomic kinds
  // replace it until the body returns.
  bool invoke(RuleId id) {
    const TestRule& rule = rules_[id];
    const Mode caller = mode_;
    // Whether the rule is visible to reports. A silent rule never is, and under an atomic caller
    // only a compound-atomic rule is.
    const bool tracked =
        rule.kind != RuleKind::silent &&
        (caller != Mode::atomic || rule.kind == RuleKind::compound_atomic);
    // Look-aheads suppress nodes but not reports, so this is narrower than tracked.
    const bool makes_node = tracked && look_aheads_ == 0;
    if (rule.kind == RuleKind::atomic) mode_ = Mode::atomic;
    if (rule.kind == RuleKind::compound_atomic) mode_ = Mode::compound;
    const std::size_t start = pos_;
    // The list lengths matter only if the lists already describe this position. They mark which
    // entries predate this call, so that entries added by inner rules can be told apart below.
    const bool farthest_was_start = farthest_ == start;
    const std::size_t expected_before = farthest_was_start ? expected_.size() : 0;
    const std::size_t unexpected_before = farthest_was_start ? unexpected_.size() : 0;
    if (makes_node) frames_.emplace_back();
    // Taken from the caller's frame, which is one below the top when a frame was just pushed. By
    // the time back_to(outer) runs, that extra frame has been popped and the counts match up.
    const Saved outer = {pos_, frames_[frames_.size() - (makes_node ? 2 : 1)].size()};

    const bool ok = eval(rule.body);
    mode_ = caller;
    if (makes_node) {
      // The children are moved out before the pop destroys their frame. On failure they are
      // dropped with this local.
      std::vector<RefNode> children = std::move(frames_.back());
      frames_.pop_back();
      if (ok) frames_.back().push_back({id, start, pos_, std::move(children)});
    }
    if (!ok) back_to(outer);

    // Outside a negation a failed rule is worth reporting; inside one it is the rule that matched,
    // as that match is what makes the negation fail.
    if (tracked && ok == inside_negation()) {
      // Counts the entries at this rule's start after the body ran. If the record has moved past
      // start, the count is zero and the branches below leave the lists alone.
      const std::size_t after =
          farthest_ == start ? expected_.size() + unexpected_.size() : 0;
      // Exactly one new entry means a single inner rule explains the outcome, and it is kept in
      // place of this one. Otherwise this rule stands for all of them. For a normal rule choosing
      // between word and other_word on "c", both fail at 0, the count goes from 0 to 2, and the
      // two entries are replaced by the choosing rule.
      if (after != expected_before + unexpected_before + 1) {
        if (start > farthest_) {
          expected_.clear();
          unexpected_.clear();
          farthest_ = start;
        } else if (start == farthest_) {
          // Cutting back to the earlier lengths removes what inner rules added here but keeps
          // entries from earlier siblings. The lists cannot be shorter than that, since inner
          // calls cut back to lengths at least as large.
          expected_.resize(expected_before);
          unexpected_.resize(unexpected_before);
        }
        if (start == farthest_) (ok ? unexpected_ : expected_).push_back(id);
      }
    }
    return ok;
  }

  // One character: its code point (none for a byte that begins no valid one) and length.
  bool character(std::size_t at, char32_t& code, std::size_t& length) const {
    if (at >= text_.size()) return false;
    const auto lead = static_cast<unsigned char>(text_[at]);
    if (lead < 0x80) {
      code = lead;
      length = 1;
      return true;
    }
    // The lead byte gives the number of continuation bytes; zero covers stray continuation bytes
    // and leads from 0xF8 up.
    std::size_t need = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 && lead < 0xF0 ? 2
                       : lead >= 0xC0 && lead < 0xE0 ? 1 : 0;
    // Set in advance for the early returns below: a malformed or truncated sequence counts as one
    // character of one byte, which any accepts but the ranges used in these tests do not.
    code = UINT32_MAX;
    length = 1;
    if (need == 0 || at + need >= text_.size()) return true;
    // The mask keeps the payload bits of the lead. For the bytes C3 A9, need is 1, the lead gives
    // 0xC3 & 0x1F = 3, and the loop forms (3 << 6) | 0x29 = 0xE9.
    char32_t value = lead & (0x3F >> need);
    for (std::size_t i = 1; i <= need; ++i) {
      const auto next = static_cast<unsigned char>(text_[at + i]);
      if ((next & 0xC0) != 0x80) return true;
      value = (value << 6) | (next & 0x3F);
    }
    code = value;
    length = need + 1;
    return true;
  }

  // Consumes whitespace and comments between the parts of a sequence or repetition. It cannot
  // fail: with nothing to skip, the position stays where it was.
  void skip() {
    if (mode_ != Mode::non_atomic) return;
    const Mode saved_mode = mode_;
    const std::size_t nodes = frames_.back().size();
    // Without this, the sequence inside a COMMENT body would itself call skip() between its items.
    mode_ = Mode::atomic;
    // Evaluates the body directly instead of through invoke, so the skipping rule itself gets no
    // node and no report entry. A match that consumes nothing counts as no match, or the loops
    // below would never end.
    auto eat = [&](int rule) {
      if (rule < 0) return false;
      const std::size_t before = pos_;
      return eval(rules_[rule].body) && pos_ != before;
    };
    // Takes all the whitespace, then one comment, and starts over, so a run such as space,
    // comment, newline, comment is consumed as far as the rules allow.
    for (;;) {
      while (eat(whitespace_)) {
      }
      if (!eat(comment_)) break;
    }
    mode_ = saved_mode;
    // Drops nodes that rules referenced from a skipping body may have added.
    frames_.back().resize(nodes);
  }

  bool eval(const Body& body) {
    switch (body.kind) {
      case Body::Kind::literal:
        // compare clamps its count at the end of the text, so a literal that runs past the end is
        // unequal. pos_ never exceeds the text size, which keeps compare from throwing. An empty
        // literal matches without moving.
        if (text_.compare(pos_, body.text.size(), body.text) != 0 ||
            text_.size() - pos_ < body.text.size()) {
          return false;
        }
        pos_ += body.text.size();
        return true;
      case Body::Kind::range: {
        char32_t code = 0;
        std::size_t length = 0;
        if (!character(pos_, code, length) || code < body.first || code > body.last) return false;
        pos_ += length;
        return true;
      }
      case Body::Kind::any: {
        char32_t code = 0;
        std::size_t length = 0;
        if (!character(pos_, code, length)) return false;
        pos_ += length;
        return true;
      }
      case Body::Kind::soi: return pos_ == 0;
      case Body::Kind::eoi: return pos_ == text_.size();
      case Body::Kind::ref: return invoke(body.rule);
      case Body::Kind::seq: {
        const Saved saved = save();
        for (std::size_t i = 0; i < body.items.size(); ++i) {
          // Skipping precedes each later item even if that item then matches nothing: in
          // non-atomic mode, "x" followed by an optional "y" on "x " ends at 2, not 1.
          if (i > 0) skip();
          if (!eval(body.items[i])) {
            // Undoes the items that did match, including their nodes and any skipped text.
            back_to(saved);
            return false;
          }
        }
        return true;
      }
      case Body::Kind::choice: {
        const Saved saved = save();
        // Ordered choice: the first matching item wins and later ones are not tried. Every failed
        // item is rolled back so that the next one starts from the same position and node list.
        for (const Body& item : body.items) {
          if (eval(item)) return true;
          back_to(saved);
        }
        return false;
      }
      case Body::Kind::opt: {
        const Saved saved = save();
        if (!eval(body.items[0])) back_to(saved);
        return true;
      }
      case Body::Kind::star:
        repeat(body.items[0], false);
        return true;
      case Body::Kind::plus: {
        const Saved saved = save();
        if (!eval(body.items[0])) {
          back_to(saved);
          return false;
        }
        // This skip lies outside repeat, so it is not given back when no second item follows. In
        // non-atomic mode, plus of "a" on "a " ends at 2, while star of "a" ends at 1. With "a a "
        // plus ends at 3, because the later skip belongs to repeat and is undone.
        skip();
        repeat(body.items[0], false);
        return true;
      }
      case Body::Kind::not_:
      case Body::Kind::and_: {
        // A look-ahead consumes nothing whatever its result, so position and nodes are restored on
        // both paths. The counters are raised just for the operand, and nest when look-aheads do.
        const Saved saved = save();
        ++look_aheads_;
        if (body.kind == Body::Kind::not_) ++negations_;
        const bool ok = eval(body.items[0]);
        if (body.kind == Body::Kind::not_) --negations_;
        --look_aheads_;
        back_to(saved);
        return body.kind == Body::Kind::not_ ? !ok : ok;
      }
    }
    return false;
  }

  // Matches item until it fails or stops advancing. matched_before tells whether to skip before
  // the next attempt; both callers pass false, so the first attempt starts right at the current
  // position.
  void repeat(const Body& item, bool matched_before) {
    for (;;) {
      // Saved before the skip, so whitespace in front of an item that then fails is handed back to
      // whatever follows the repetition.
      const Saved saved = save();
      if (matched_before) skip();
      if (!eval(item)) {
        back_to(saved);
        return;
      }
      // An item can match empty text for ever, so a round without progress ends the loop. The
      // nodes of that last round are kept.
      if (pos_ == saved.pos) return;
      matched_before = true;
    }
  }

  const std::vector<TestRule>& rules_;
  std::string text_;
  // -1 means that the table has no such rule, which eat treats as no match.
  int whitespace_ = -1;
  int comment_ = -1;
  std::size_t pos_ = 0;
  Mode mode_ = Mode::non_atomic;
  int look_aheads_ = 0;
  int negations_ = 0;
  // One node list per open node-making rule, innermost last, above the top-level list.
  std::vector<std::vector<RefNode>> frames_;
  // The furthest rule start with a reportable outcome; it never moves back. The two lists below
  // describe this position alone and are emptied when it advances.
  std::size_t farthest_ = 0;
  std::vector<RuleId> expected_;
  std::vector<RuleId> unexpected_;
};

// ---------------------------------------------------------------------------------------------
// The runtime's outcome in the same words.

std::string shape(const std::vector<std::string>& names, Node node) {
  std::string out = names[node.rule()] + "[" + std::to_string(node.start()) + "," +
                    std::to_string(node.end()) + "]";
  if (node.child_count() > 0) {
    out += "(";
    bool first = true;
    for (Node child : node.children()) {
      if (!first) out += " ";
      first = false;
      out += shape(names, child);
    }
    out += ")";
  }
  return out;
}

// Yields the same "ok:" or "fail@" string as Reference::run, so one string comparison covers
// trees, failure position and both rule lists. The rule lists are not sorted here, so their order
// is tested too.
std::string outcome(const Grammar& grammar, const std::vector<std::string>& names, RuleId start,
                    std::string_view text, bool memoise) {
  ParseResult result = grammar.parse(start, text, ParseOptions{memoise});
  if (result) {
    std::string out = "ok:";
    for (Node node : result->top_level()) out += " " + shape(names, node);
    return out;
  }
  std::string out = "fail@" + std::to_string(result.error().position) + " expected{";
  for (RuleId rule : result.error().expected) out += " " + names[rule];
  out += " } unexpected{";
  for (RuleId rule : result.error().unexpected) out += " " + names[rule];
  return out + " }";
}

// ---------------------------------------------------------------------------------------------
// Random grammars: all four kinds (compound-atomic rules invoked from atomic ones included),
// keyword-like atomic rules that fail at their first byte, nested look-aheads, repetitions and
// recursion guarded by a consumed "(".

class RandomTable {
 public:
  // Keeps a reference to the caller's generator, so successive tables continue one random stream
  // instead of repeating the same grammar.
  explicit RandomTable(std::mt19937& random) : random_(random) {}

  // Builds six fixed rules, ids 0 to 5, followed by random ones up to count. leaf() and body()
  // refer to 3, 4 and 5 by number, so the order of the fixed rules must not change.
  std::vector<TestRule> make(std::size_t count) {
    count_ = count;
    std::vector<TestRule> rules;
    rules.push_back({"EOI", RuleKind::normal, {Body::Kind::eoi}});
    rules.push_back({"WHITESPACE", RuleKind::silent, lit(" ")});
    Body comment{Body::Kind::seq};
    // The comment body stops before a newline without consuming it, and also ends at the end of
    // the text, where any fails.
    comment.items = {lit("#"), unary(Body::Kind::star, seq({unary(Body::Kind::not_, lit("\n")),
                                                            Body{Body::Kind::any}}))};
    rules.push_back({"COMMENT", RuleKind::silent, comment});
    // A word rule: "ab" not followed by a letter, like a keyword.
    rules.push_back({"word", RuleKind::atomic,
                     seq({lit("ab"), unary(Body::Kind::not_, ref(4))})});
    // A silent letter class, as identifier characters are.
    Body letter{Body::Kind::choice};
    letter.items = {range('a', 'c'), lit("_")};
    rules.push_back({"letter", RuleKind::silent, letter});
    rules.push_back({"other_word", RuleKind::atomic,
                     seq({lit("ba"), unary(Body::Kind::not_, ref(4))})});
    // normal is listed twice, giving it two chances in five against one for each other kind.
    static const RuleKind kinds[] = {RuleKind::normal, RuleKind::normal, RuleKind::atomic,
                                     RuleKind::compound_atomic, RuleKind::silent};
    for (std::size_t number = 6; number < count; ++number) {
      current_ = number;
      // current_ must be set before body(3), since leaf() uses it to restrict references. Braced
      // initialisers are evaluated left to right, so the kind is drawn before the body.
      rules.push_back({"r" + std::to_string(number), kinds[pick(5)], body(3)});
    }
    return rules;
  }

 private:
  std::size_t pick(std::size_t n) {
    // n must be at least 1, because n - 1 would wrap around for zero.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  static Body lit(std::string text) {
    Body out{Body::Kind::literal};
    out.text = std::move(text);
    return out;
  }
  static Body range(char32_t first, char32_t last) {
    Body out{Body::Kind::range};
    out.first = first;
    out.last = last;
    return out;
  }
  static Body ref(std::size_t rule) {
    Body out{Body::Kind::ref};
    out.rule = static_cast<RuleId>(rule);
    return out;
  }
  static Body unary(Body::Kind kind, Body item) {
    Body out{kind};
    out.items.push_back(std::move(item));
    return out;
  }
  static Body seq(std::vector<Body> items) {
    Body out{Body::Kind::seq};
    out.items = std::move(items);
    return out;
  }

  Body leaf() {
    switch (pick(10)) {
      case 0: return lit("a");
      case 1: return lit("b");
      case 2: return lit("ab");
      case 3: return range('a', 'c');
      // Code points that take two bytes in UTF-8, so multi-byte decoding is exercised; the
      // alphabet's "\xc3\xa9" is U+00E9 and falls inside.
      case 4: return range(U'\u00e0', U'\u00ff');
      case 5: return Body{Body::Kind::any};
      case 6: return ref(3 + pick(3));  // a word or the letter class
      case 7:
        // Unguarded references go only to later rules, so they cannot form a cycle. With 12 rules
        // and current_ at 6, the result lies in 7 to 11; the last rule has none after it and gets
        // a literal.
        if (current_ + 1 < count_) return ref(current_ + 1 + pick(count_ - current_ - 1));
        return lit("c");
      case 8: return pick(4) == 0 ? Body{Body::Kind::eoi} : lit("c");
      // May refer back to any rule from 3 on, even the current one. The "(" is consumed first, so
      // the recursion is bounded by the text and never re-enters at the same position.
      default: return seq({lit("("), ref(3 + pick(count_ - 3)), lit(")")});
    }
  }

  // Each level either combines smaller bodies or ends early with a leaf; depth reaching zero
  // forces a leaf, which bounds the size of the tree.
  Body body(int depth) {
    if (depth == 0) return leaf();
    auto sub = [&] { return body(depth - 1); };
    switch (pick(11)) {
      case 0: return seq({sub(), sub(), sub()});
      case 1: return seq({sub(), sub()});
      case 2: {
        Body out{Body::Kind::choice};
        out.items = {sub(), sub()};
        return out;
      }
      case 3: {
        Body out{Body::Kind::choice};
        // Words first, as keyword alternatives stand.
        out.items = {ref(3), ref(5), sub()};
        return out;
      }
      case 4: return unary(Body::Kind::opt, sub());
      case 5: return unary(Body::Kind::star, sub());
      case 6: return unary(Body::Kind::plus, sub());
      case 7: return seq({unary(Body::Kind::not_, sub()), sub()});
      case 8: return seq({unary(Body::Kind::and_, sub()), sub()});
      // Matches when the operand does, but consumes nothing. Inside it the negation count is even
      // again, which tests that reports switch sides twice.
      case 9: return unary(Body::Kind::not_, unary(Body::Kind::not_, sub()));
      default: return leaf();
    }
  }

  std::mt19937& random_;
  std::size_t count_ = 0;
  std::size_t current_ = 0;
};

TEST(PegReference, RuntimeAgreesWithTheReferenceMatcher) {
  // The fixed seed repeats the same sample on each run with a given library. The standard fixes
  // the generator's output but not how the distributions map it, so the counts can differ between
  // libraries.
  std::mt19937 random(90210);
  const std::vector<std::string> alphabet = {"a", "b", "c", "(", ")", " ", "#", "\n",
                                             "_", "ab", "\xc3\xa9"};
  std::size_t successes = 0, failures = 0, with_unexpected = 0;
  for (int grammar_index = 0; grammar_index < 1000; ++grammar_index) {
    RandomTable maker(random);
    const std::vector<TestRule> table = maker.make(12);
    std::vector<RuleDef> defs;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < table.size(); ++i) {
      names.push_back(table[i].name);
      defs.push_back({static_cast<RuleId>(i), table[i].name, table[i].kind, "display",
                      to_expr(table[i].body)});
    }
    auto grammar = Grammar::build(std::move(defs));
    ASSERT_TRUE(grammar.has_value()) << grammar.error();
    for (int text_index = 0; text_index < 30; ++text_index) {
      std::string text;
      // Zero pieces are possible, so the empty text is tested as well.
      const std::size_t pieces = std::uniform_int_distribution<std::size_t>(0, 8)(random);
      for (std::size_t i = 0; i < pieces; ++i) {
        text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(
            random)];
      }
      // Skips EOI, WHITESPACE and COMMENT and uses each of the other nine rules as a start: 1000
      // grammars by 30 texts by 9 starts give 270000 comparisons for each setting.
      for (RuleId start = 3; start < table.size(); ++start) {
        const std::string expected = Reference(table, text).run(start, names);
        ASSERT_EQ(outcome(**grammar, names, start, text, false), expected)
            << "grammar " << grammar_index << " start " << names[start] << " text '" << text
            << "' (re-running)";
        ASSERT_EQ(outcome(**grammar, names, start, text, true), expected)
            << "grammar " << grammar_index << " start " << names[start] << " text '" << text
            << "' (remembering)";
        if (expected.rfind("ok", 0) == 0) {
          ++successes;
        } else {
          ++failures;
          // An empty list prints as "unexpected{ }", so the absence of that exact text means at
          // least one rule was reported there.
          if (expected.find("unexpected{ }") == std::string::npos) ++with_unexpected;
        }
      }
    }
  }
  // The sample reaches every kind of outcome.
  EXPECT_GT(successes, 12000u);
  // These floors guard against a sample that degenerates, for example into failures alone, which
  // would still pass every comparison above.
  EXPECT_GT(failures, 12000u);
  EXPECT_GT(with_unexpected, 400u);
}

// Operands read twice by a choice, with lists wide enough that a remembered operand holds many
// nodes: replays of large remembered results must give the same trees and reports.
TEST(PegReference, LargeRememberedOperandsReplayExactly) {
  std::vector<TestRule> table;
  auto lit = [](std::string text) {
    Body out{Body::Kind::literal};
    out.text = std::move(text);
    return out;
  };
  auto ref = [](RuleId rule) {
    Body out{Body::Kind::ref};
    out.rule = rule;
    return out;
  };
  auto seq = [](std::vector<Body> items) {
    Body out{Body::Kind::seq};
    out.items = std::move(items);
    return out;
  };
  auto choice = [](std::vector<Body> items) {
    Body out{Body::Kind::choice};
    out.items = std::move(items);
    return out;
  };
  auto star = [](Body item) {
    Body out{Body::Kind::star};
    out.items.push_back(std::move(item));
    return out;
  };
  auto opt = [](Body item) {
    Body out{Body::Kind::opt};
    out.items.push_back(std::move(item));
    return out;
  };
  // 0 EOI, 1 WHITESPACE, 2 cond, 3 term, 4 list, 5 atom, 6 entry
  table.push_back({"EOI", RuleKind::normal, Body{Body::Kind::eoi}});
  table.push_back({"WHITESPACE", RuleKind::silent, lit(" ")});
  // All three alternatives begin with term at the same position, so a bare term is read three
  // times. Nested lists multiply this, as each element is again a cond.
  table.push_back({"cond", RuleKind::normal,
                   choice({seq({ref(3), lit("="), ref(3)}), seq({ref(3), lit("<"), ref(3)}),
                           ref(3)})});
  table.push_back({"term", RuleKind::normal, choice({ref(4), ref(5)})});
  table.push_back({"list", RuleKind::normal,
                   seq({lit("["), opt(seq({ref(2), star(seq({lit(","), ref(2)}))})), lit("]")})});
  table.push_back({"atom", RuleKind::atomic, choice({lit("x"), lit("y")})});
  // The start and end checks make this rule accept complete texts only, while cond and list may
  // stop earlier.
  table.push_back({"entry", RuleKind::normal,
                   seq({Body{Body::Kind::soi}, ref(2), ref(0)})});
  std::vector<RuleDef> defs;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < table.size(); ++i) {
    names.push_back(table[i].name);
    defs.push_back({static_cast<RuleId>(i), table[i].name, table[i].kind, "display",
                    to_expr(table[i].body)});
  }
  auto grammar = Grammar::build(std::move(defs));
  ASSERT_TRUE(grammar.has_value()) << grammar.error();

  std::mt19937 random(4242);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  // A std::function, because the lambda must be able to call itself by name. Depth falls by one
  // per nested list, and a width of 1 to 12 lets nest(3) reach 12 * 12 * 12 = 1728 innermost
  // elements.
  std::function<std::string(int)> nest = [&](int depth) -> std::string {
    if (depth == 0 || pick(4) == 0) return pick(2) == 0 ? "x" : "y = x";
    std::string out = "[";
    const int width = 1 + pick(12);
    for (int i = 0; i < width; ++i) {
      if (i > 0) out += pick(3) == 0 ? " , " : ",";
      out += nest(depth - 1);
    }
    return out + "]";
  };
  const std::string edits[] = {"]", "[", ",", "=", "<", "z", " ", ""};
  std::size_t compared = 0;
  for (int i = 0; i < 300; ++i) {
    std::string text = nest(3);
    if (pick(2) == 0) text += " < " + nest(2);
    // Two texts in three get one character replaced, with the empty edit deleting it. The edit may
    // happen to put back the same character, so an edited text can still parse.
    if (i % 3 != 0 && !text.empty()) {
      text.replace(static_cast<std::size_t>(pick(static_cast<int>(text.size()))), 1,
                   edits[pick(8)]);
    }
    // entry needs the whole text, cond takes a prefix, and list fails at once unless the text
    // opens with "[".
    for (RuleId start : {RuleId{6}, RuleId{2}, RuleId{4}}) {
      const std::string expected = Reference(table, text).run(start, names);
      ASSERT_EQ(outcome(**grammar, names, start, text, true), expected) << "text '" << text << "'";
      ASSERT_EQ(outcome(**grammar, names, start, text, false), expected) << "text '" << text << "'";
      ++compared;
    }
  }
  // 300 texts by 3 start rules.
  EXPECT_EQ(compared, 900u);
}

}  // namespace
