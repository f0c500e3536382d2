// The event-schema grammar: whole outcomes (tree or failure report) for its edge cases, the
// message that lists expected rules, and the six-line rendering of failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/peg_sexpr.h"
#include "vestrin_language/event_schema/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::event_schema;

// Runs event-schema texts through the parser, starting from the rule schema_entry, and compares
// what comes back as plain text. The tree and failure tests go through outcome(), which turns a
// parse result into one s-expression; check_all() then compares a failure report whole but looks
// for just a fragment of a successful tree. The rendering tests go through render(), or hand a
// report filled in by hand to render_failure() so that positions the grammar would not stop at can
// be checked too. compiled() supplies the single grammar object that the s-expressions are printed
// with.
const peg::Grammar& compiled() {
  // Built on the first call and held by the shared_ptr for the rest of the run, so repeated
  // outcome() calls print against the same grammar object.
  static const std::shared_ptr<const peg::Grammar> grammar = [] {
    auto built = EventSchemaParser::grammar();
    if (!built) ADD_FAILURE() << built.error();
    return built ? *built : nullptr;
  }();
  return *grammar;
}

// Positions in the resulting text are byte offsets, with the end exclusive. A node whose single
// child covers the same span is joined to it with a slash, as in `binder/ident 16..17`; when the
// spans differ the child is nested instead.
std::string outcome(std::string_view text) {
  return peg::testing::to_sexpr(EventSchemaParser::parse(Rule::schema_entry, text), compiled());
}

// `expected` is either a whole failure report "(fail ...)" or, for a success, a piece of the
// tree that must appear in it ("" for any success).
struct Case {
  std::string_view text;
  std::string_view expected;
};

// N is deduced from the array, so a table can grow or shrink without a count to keep in step.
template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    const std::string got = outcome(c.text);
    // The prefix of the expected text picks the comparison. A failure must match exactly, so both
    // its position and its list of expected rules are fixed.
    if (c.expected.starts_with("(fail")) {
      EXPECT_EQ(got, c.expected) << "text: " << c.text;
    } else {
      // Needed besides the search below: an expected "" is found in any string, a failure report
      // included, so without this line such a case could not fail.
      EXPECT_FALSE(got.starts_with("(fail")) << "text: " << c.text << "\n  got: " << got;
      EXPECT_NE(got.find(c.expected), std::string::npos)
          << "text: " << c.text << "\n  wanted: " << c.expected << "\n  got: " << got;
    }
  }
}

TEST(EventSchemaGrammar, RuleTableHasTheThirtySixRulesInOrderWithTheirKinds) {
  auto built = EventSchemaParser::grammar();
  ASSERT_TRUE(built) << built.error();
  // Fatal on mismatch, because the loop below uses each number up to event_schema_rule_count as an
  // index into the built table.
  ASSERT_EQ((*built)->rule_count(), event_schema_rule_count);
  const Rule atomic_rules[] = {Rule::ident,       Rule::kw_max_window, Rule::integer,
                               Rule::kw_decision, Rule::kw_event,      Rule::kw_pin,
                               Rule::pin_scope_root, Rule::sel_inputs, Rule::sel_outputs,
                               Rule::sel_principal_type, Rule::sel_resource_type};
  for (std::size_t number = 0; number < event_schema_rule_count; ++number) {
    // The cast ties a rule's place in the table to its enum value: swapping two rules in one of
    // them but not the other makes the name comparison fail.
    const auto rule = static_cast<Rule>(number);
    EXPECT_EQ((*built)->rule_name(number), event_schema_rule_name(rule));
    EXPECT_EQ((*built)->display_name(number), event_schema_rule_name(rule));
    // Starts as normal and is overridden for the two silent rules and for those in atomic_rules,
    // so a rule added to the grammar is expected to be normal until it is listed here.
    peg::RuleKind kind = peg::RuleKind::normal;
    if (rule == Rule::WHITESPACE || rule == Rule::COMMENT) kind = peg::RuleKind::silent;
    for (Rule atomic_rule : atomic_rules) {
      if (rule == atomic_rule) kind = peg::RuleKind::atomic;
    }
    EXPECT_EQ((*built)->rule_kind(number), kind) << event_schema_rule_name(rule);
  }
  EXPECT_EQ(event_schema_rule_name(Rule::binder_ref), "binder_ref");
  // The numbers run from 0 to 35, so 36 is the first value past the end; the name lookup must
  // answer it with a placeholder.
  EXPECT_EQ(event_schema_rule_name(static_cast<Rule>(36)), "?");
}

// Failure messages list rules by number, so a rule moved in the list changes what users read:
// landmarks across the whole list, each with its name.
TEST(EventSchemaGrammar, LandmarkRulesKeepTheirNumbersAndNames) {
  const std::pair<Rule, std::string_view> landmarks[] = {
      {Rule::EOI, "0 EOI"},
      {Rule::ident, "3 ident"},
      {Rule::schema_entry, "4 schema_entry"},
      {Rule::time_unit, "9 time_unit"},
      {Rule::event_decl, "10 event_decl"},
      {Rule::kw_event, "13 kw_event"},
      {Rule::named_field, "19 named_field"},
      {Rule::pin_context, "25 pin_context"},
      {Rule::type_expr, "26 type_expr"},
      {Rule::selector, "30 selector"},
      {Rule::sel_resource_type, "34 sel_resource_type"},
      {Rule::binder_ref, "35 binder_ref"},
  };
  for (const auto& [rule, expected] : landmarks) {
    // Number and name are joined into one string so that a mismatch shows both at once, for
    // example "10 event_decl" against "11 event_decl".
    EXPECT_EQ(std::to_string(rule_number(rule)) + " " + std::string(event_schema_rule_name(rule)),
              expected);
  }
}

TEST(EventSchemaGrammar, LayoutCommentsAndEmptyTexts) {
  const Case cases[] = {
      {"", "(schema_entry/EOI 0..0 \"\")"},
      {" // only a comment\n\t\r\n", "(schema_entry 0..22 (EOI 22..22 \"\"))"},
      {"decision event <A>::request { }",
       "(schema_entry 0..31 (event_decl 0..31 (decision_marker/kw_decision 0..8 \"decision\") "
       "(kw_event 9..14 \"event\") (binder/ident 16..17 \"A\") (event_kind/ident 20..27 "
       "\"request\")) (EOI 31..31 \"\"))"},
      {"event<A>::x{}", "(event_decl 0..13 (kw_event 0..5 \"event\")"},
      {"event < A > :: x { ... inputs ( A ) , a : String // c\n }", "(field/spread 19..35 (selector/sel_inputs 23..29 \"inputs\") (binder_ref/ident 32..33 \"A\"))"},
      {"decisionevent <A>::x {}", "(fail 0 (expected schema_entry) (unexpected))"},
      {"event <event>::event { event: event }", "(binder/ident 7..12 \"event\") (event_kind/ident 15..20 \"event\") (field_list/field/named_field 23..36 (ident 23..28 \"event\") (type_expr/concrete_type 30..36 (ident 30..35 \"event\"))"},
  };
  check_all(cases);
}

// A trailing comma belongs to the list: in the first case `a: String` is 15..24 and field_list
// ends at 25. One comma needs a field before it, so a lone comma fails at 15 and a doubled one at
// 25. For an unclosed body the report names pin_rhs, the rule that could still follow the type,
// and does not mention the missing brace or comma.
TEST(EventSchemaGrammar, FieldListsAndTrailingCommas) {
  const Case cases[] = {
      {"event <A>::x { a: String, }", "(field_list 15..25"},
      {"event <A>::x { a: { b: { c: T, }, }, }", "record_type 23..32 (field_list 25..30 (field/named_field 25..29"},
      {"event <A>::x { a: {} }", "/record_type 18..20 \"{}\")"},
      {"event <A>::x { , }", "(fail 15 (expected field) (unexpected))"},
      {"event <A>::x { a: String,, }", "(fail 25 (expected field) (unexpected))"},
      {"event <A>::x { a: String", "(fail 24 (expected pin_rhs) (unexpected))"},
  };
  check_all(cases);
}

// What follows `pin` decides its role: before a colon it is the field's name, before another name
// it is the marker, and `pinned` is never split. Likewise `inputs` is a selector call when an
// argument in parentheses follows and a plain type otherwise. A pin value must start with a whole
// root word, so `principalName` fails at 22, and `context` needs at least one name after it. A
// byte-order mark is refused at this level.
TEST(EventSchemaGrammar, PinMarkersAndKeywordsAsNames) {
  const Case cases[] = {
      {"event <A>::x { pinned: String }", "named_field 15..30 (ident 15..21 \"pinned\")"},
      {"event <A>::x { pin: String }", "named_field 15..27 (ident 15..18 \"pin\") (type_expr"},
      {"event <A>::x { pin : String }", "named_field 15..28 (ident 15..18 \"pin\") (type_expr"},
      {"event <A>::x { pin pin: String = principal }",
       "named_field 15..43 (pin_marker 15..19 (kw_pin 15..18 \"pin\")) (ident 19..22 \"pin\")"},
      {"event <A>::x { x: inputs }", "(type_expr/concrete_type 18..25 (ident 18..24 \"inputs\"))"},
      {"event <A>::x { x: inputs(A) }", "(type_expr/selector_call 18..27"},
      {"event <A>::x { ...inputs (A) }", "(field/spread 15..28"},
      {"event <A>::x { ...inputsX(A) }", "(fail 18 (expected selector) (unexpected))"},
      {"event <A>::x { p: T = resource.owner.id }",
       "(pin_rhs 20..39 (pin_scope 22..39 (pin_scope_root 22..30 \"resource\") (ident 31..36 "
       "\"owner\") (ident 37..39 \"id\")))"},
      {"event <A>::x { p: T = context . tenant }",
       "(pin_rhs 20..39 (pin_context 22..39 (ident 32..38 \"tenant\")))"},
      {"event <A>::x { p: T = principalName }",
       "(fail 22 (expected pin_scope_root pin_context) (unexpected))"},
      {"event <A>::x { p: T = 42 }",
       "(fail 22 (expected pin_scope_root pin_context) (unexpected))"},
      {"event <A>::x { p: T = context }",
       "(fail 22 (expected pin_scope_root pin_context) (unexpected))"},
      {"event <A>::x { n\xC3\xA4me: T }", "(fail 15 (expected field) (unexpected))"},
      {"\xEF\xBB\xBF" "event <A>::x {}", "(fail 0 (expected schema_entry) (unexpected))"},
  };
  check_all(cases);
}

// The grammar takes one cap, ahead of the events, and accepts a zero amount. Units are single
// lower-case letters: in `24 hours` the `h` at 16 is taken as the unit and the failure lands at
// 17, on the rest of the word, while `24H` fails at 15 on the unit itself.
TEST(EventSchemaGrammar, WindowCap) {
  const Case cases[] = {
      {"max_window = 24h event <A>::x {}",
       "(max_window_decl 0..16 (kw_max_window 0..10 \"max_window\") (interval 13..16 (integer "
       "13..15 \"24\") (time_unit 15..16 \"h\")))"},
      {"max_window=24 h", "(interval 11..15 (integer 11..13 \"24\") (time_unit 14..15 \"h\"))"},
      {"max_window = 0h", "(time_unit 14..15 \"h\")"},
      {"event <A>::x {} max_window = 1h", "(fail 16 (expected EOI event_decl) (unexpected))"},
      {"max_window = 1h max_window = 2h", "(fail 16 (expected EOI event_decl) (unexpected))"},
      {"max_window = 24 hours", "(fail 17 (expected EOI event_decl) (unexpected))"},
      {"max_window = 24H", "(fail 15 (expected time_unit) (unexpected))"},
  };
  check_all(cases);
}

// A failure at the very start of the entry is reported as schema_entry itself. With a leading line
// break the parser has moved on to 1 before it fails, so the rules inside the entry are listed
// instead.
TEST(EventSchemaGrammar, FailurePositionsAndExpectedRules) {
  const Case cases[] = {
      {"foo", "(fail 0 (expected schema_entry) (unexpected))"},
      {"\nfoo", "(fail 1 (expected EOI kw_max_window event_decl) (unexpected))"},
      {"event <A>::x {} foo", "(fail 16 (expected EOI event_decl) (unexpected))"},
  };
  check_all(cases);
}

TEST(EventSchemaGrammar, ExpectedMessageJoinsNamesByCount) {
  const peg::RuleId one[] = {8};
  const peg::RuleId two[] = {24, 25};
  // Three names is the smallest count that brings in commas, including the one before "or".
  const peg::RuleId three[] = {0, 6, 10};
  EXPECT_EQ(expected_message(one), "expected integer");
  EXPECT_EQ(expected_message(two), "expected pin_scope_root or pin_context");
  EXPECT_EQ(expected_message(three), "expected EOI, kw_max_window, or event_decl");
}

std::string render(std::string_view text) {
  const peg::ParseResult parsed = EventSchemaParser::parse(Rule::schema_entry, text);
  // A fixed marker that matches none of the renderings, so a text that unexpectedly parses shows
  // up as a readable mismatch.
  if (parsed) return "(parsed)";
  return render_failure(parsed.error(), text);
}

TEST(EventSchemaGrammar, SixLineRendering) {
  struct RenderCase {
    std::string_view text;
    std::string_view rendering;
  };
  // Lines and columns count from 1. In the tab case the second comma is the twelfth character of
  // its line, so the marker is the tab plus ten spaces. A text that ends in a line break and fails
  // at its end is reported on the empty line after it.
  const RenderCase cases[] = {
      {"foo", " --> 1:1\n  |\n1 | foo\n  | ^---\n  |\n  = expected schema_entry"},
      {"\nfoo",
       " --> 2:1\n  |\n2 | foo\n  | ^---\n  |\n  = expected EOI, kw_max_window, or event_decl"},
      // The failure sits after the column's characters; a tab stays a tab in the marker.
      {"event <A>::x {\n\ta: String,, }",
       " --> 2:12\n  |\n2 | \ta: String,, }\n  | \t          ^---\n  |\n  = expected field"},
      // Line breaks of the shown line are removed (CRLF as well) ...
      {"event <A>::x {}\r\nfoo\r\n",
       " --> 2:1\n  |\n2 | foo\n  | ^---\n  |\n  = expected EOI or event_decl"},
      {"event <A>::x { a: String\r\n",
       " --> 2:1\n  |\n2 | \n  | ^---\n  |\n  = expected pin_rhs"},
      // Columns count characters, not bytes.
      {"event <A>::x { \xC3\xA4: T }",
       " --> 1:16\n  |\n1 | event <A>::x { \xC3\xA4: T }\n  |                ^---\n  |\n"
       "  = expected field"},
  };
  for (const RenderCase& c : cases) EXPECT_EQ(render(c.text), c.rendering) << "text: " << c.text;

  // A failure on a line break shows the line's breaks as visible symbols (the grammar's own
  // failures never stop on one, as the separator skips them; the rendering stays total).
  peg::FailureReport on_break;
  // Byte 5 is the \n of the \r\n pair, yet the expected column is 5, where the pair begins: the
  // two bytes count as one column.
  on_break.position = 5;
  on_break.expected = {static_cast<peg::RuleId>(Rule::EOI)};
  EXPECT_EQ(render_failure(on_break, "a\r b\r\nc"),
            " --> 1:5\n  |\n1 | a\u240D b\u240D\u240A\n  |     ^---\n  |\n  = expected EOI");
  on_break.position = 1;
  EXPECT_EQ(render_failure(on_break, "a\r b\r\nc"),
            " --> 1:2\n  |\n1 | a\u240D b\u240D\u240A\n  |  ^---\n  |\n  = expected EOI");

  // The gutter is as wide as the line number.
  std::string ten_lines(9, '\n');
  ten_lines += "foo";
  EXPECT_EQ(render(ten_lines),
            "  --> 10:1\n   |\n10 | foo\n   | ^---\n   |\n   = expected EOI, kw_max_window, or "
            "event_decl");
}

// Control characters of the shown line are escaped (a raw ESC would steer the terminal the
// message is printed on), and the marker still points under the failure: an escaped character
// takes the width of its escape. Tabs and every other character stay as they are.
TEST(EventSchemaGrammar, RenderingEscapesControlCharacters) {
  // Hides the Case above, whose string_view members would stop at the NUL byte that one text here
  // contains; the `s` suffix on that literal keeps its full length.
  struct Case {
    std::string text;
    std::size_t position;
    // Counts characters of the source, not of the escaped line. In the first case byte 5 is column
    // 6, while the marker is 10 wide: `a`, six for the escape, then `[2J`.
    std::string column;
    std::string line;
    std::string marker;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"a\x1b[2Jb", 5, "6", "a\\u{1b}[2Jb", std::string(10, ' ')},
      {"a\x1b" "b\0c\x7f" "d"s, 6, "7", "a\\u{1b}b\\0c\\u{7f}d", std::string(17, ' ')},
      {"\x01\t\x1f" "x", 3, "4", "\\u{1}\t\\u{1f}x", "     \t      "},
      {"\xC3\xA4\x07\"\\'z", 6, "6", "\xC3\xA4\\u{7}\"\\'z", std::string(9, ' ')},
  };
  for (const Case& c : cases) {
    peg::FailureReport report;
    report.position = c.position;
    report.expected = {static_cast<peg::RuleId>(Rule::EOI)};
    EXPECT_EQ(render_failure(report, c.text),
              " --> 1:" + c.column + "\n  |\n1 | " + c.line + "\n  | " + c.marker + "^---\n  |\n  = expected EOI")
        << c.line;
  }
  // The grammar's own failure at an escape sequence.
  EXPECT_EQ(render("event <A>::x {\x1b[2J }"),
            " --> 1:15\n  |\n1 | event <A>::x {\\u{1b}[2J }\n  |               ^---\n  |\n  = expected field");
}

// A text past the parser's size limit renders as any failure of the text, at its start.
TEST(EventSchemaGrammar, TextsPastTheSizeLimitRenderAtTheStart) {
  // The report is made from a size alone, so no text of that length has to be built.
  const std::optional<peg::FailureReport> too_long = peg::text_size_failure(peg::max_text_size + 1);
  ASSERT_TRUE(too_long);
  EXPECT_EQ(render_failure(*too_long, "event <A>::x {}\nfoo"),
            " --> 1:1\n  |\n1 | event <A>::x {}\n  | ^---\n  |\n  = a text of " +
                std::to_string(peg::max_text_size + 1) + " bytes is longer than the parser's limit of " +
                std::to_string(peg::max_text_size) + " bytes");
}

TEST(EventSchemaGrammar, DeepRecordNestingStopsAtTheRecursionLimit) {
  std::string text = "event <A>::x { a: ";
  // Opens records without closing them, 1,000,000 bytes on a single line. Without a limit the
  // parse would fail at the end of the text instead, which is why the flag is checked and not just
  // the failure.
  for (int i = 0; i < 200000; ++i) text += "{ a: ";
  const peg::ParseResult parsed = EventSchemaParser::parse(Rule::schema_entry, text);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().recursion_limit_reached);
  EXPECT_TRUE(render_failure(parsed.error(), text).ends_with("= recursion limit reached"));
}

}  // namespace
