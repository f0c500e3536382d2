// Reading event-schema text: the tree for each construct, the checks and their messages, and the
// built-in default schema.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vestrin_language/event_schema/parse.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::event_schema;

using extension::temporal::ast::TimeUnit;

// The debug form of the parsed schema, or "error: " and the message.
std::string outcome(std::string_view text) {
  // Both outcomes become one string, so a single table type can hold trees as well as messages.
  auto parsed = parse_event_schema(text);
  return parsed ? to_debug_string(*parsed) : "error: " + parsed.error();
}

// The expected text is always the whole outcome: "" stands for a schema with no cap and no
// declarations, not for "anything".
struct Case {
  std::string_view text;
  std::string_view expected;
};

template <std::size_t N>
void check_all(const Case (&cases)[N]) {
  // Exact equality, so a change in the wording of a message or in the debug form shows up here.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << "text: " << c.text;
}

// The debug form is normalised: trailing commas go, declarations are joined with "; ", and a
// selector prints without its argument, which had to be the binder anyway. The amount
// 9223372036854775807 is the largest signed 64-bit value and is still accepted.
TEST(ParseEventSchema, TreesOfEachConstruct) {
  const Case cases[] = {
      {"", ""},
      {"// only comments\n", ""},
      {"decision event <A>::request { }", "decision event <A>::request {}"},
      {"event <A>::x { ...inputs(A), ...outputs(A), a: String, b: Ns::T, }",
       "event <A>::x { ...inputs, ...outputs, a: String, b: Ns::T }"},
      {"event <A>::x { p: principalType(A), r: resourceType(A), i: inputs }",
       "event <A>::x { p: principalType, r: resourceType, i: inputs }"},
      {"event <A>::x { g: { pin t: String = context.input.user, h: {} } }",
       "event <A>::x { g: { pin t: String = context.input.user, h: {} } }"},
      {"event <A>::x { pin o: T = resource.owner, pin p: T = principal }",
       "event <A>::x { pin o: T = resource.owner, pin p: T = principal }"},
      {"max_window = 1s", "max_window = 1s"},
      {"max_window = 9223372036854775807d event <B>::k {}",
       "max_window = 9223372036854775807d; event <B>::k {}"},
      {"\xEF\xBB\xBF" "event <A>::x {}", "event <A>::x {}"},
  };
  check_all(cases);
}

// These texts fit the grammar and are refused afterwards. A zero cap and an amount one past the
// signed 64-bit maximum are the two window faults. Selector arguments are compared with the binder
// of their own declaration at any depth, as the `C` two records down shows. A pin marker and a pin
// value must come together, and the record group is refused even though it has both.
TEST(ParseEventSchema, ChecksAndTheirMessages) {
  const Case cases[] = {
      {"max_window = 0h",
       "error: max_window must be greater than zero; a zero window would forbid every temporal "
       "`within` clause. Omit `max_window` to use the default cap, or set a positive interval "
       "like `max_window = 24h`"},
      {"max_window = 9223372036854775808s",
       "error: max_window amount `9223372036854775808` is out of range"},
      {"event <A>::x { ...inputs(B) }",
       "error: in spread: selector argument `B` does not name the declared action binder `A` "
       "(write `A`)"},
      {"event <A>::x { p: principalType(B) }",
       "error: in field type: selector argument `B` does not name the declared action binder `A` "
       "(write `A`)"},
      {"event <A>::x { r: { s: { ...outputs(C) } } }",
       "error: in spread: selector argument `C` does not name the declared action binder `A` "
       "(write `A`)"},
      {"event <A>::x { pin t: String }",
       "error: pinned field `t` is missing its pin value; write `pin t: <type> = context.<...>`"},
      {"event <A>::x { t: String = context.a }",
       "error: field `t` has a `= context.<...>` value but is not marked `pin`; write `pin t: "
       "<type> = \u2026`"},
      {"event <A>::x { pin g: { t: String } = principal }",
       "error: field `g` is a record group and cannot be pinned; pin a leaf field inside it "
       "instead"},
      // A binder fault inside the type is reported before the pin checks of its field.
      {"event <A>::x { pin g: { t: inputs(Z) } }",
       "error: in field type: selector argument `Z` does not name the declared action binder `A` "
       "(write `A`)"},
      // The first failure in text order ends the parse.
      {"event <A>::x { pin a: T } event <B>::y { ...inputs(C) }",
       "error: pinned field `a` is missing its pin value; write `pin a: <type> = context.<...>`"},
  };
  check_all(cases);
}

TEST(ParseEventSchema, GrammarFailuresCarryThePrefixAndTheRendering) {
  // The rendering starts with a space before its arrow, which gives two spaces after the colon of
  // the prefix.
  EXPECT_EQ(outcome("max_window = 1h\nmax_window = 2h"),
            "error: event schema parse error:  --> 2:1\n  |\n2 | max_window = 2h\n  | ^---\n  "
            "|\n  = expected EOI or event_decl");
  // The cap is refused after an event just as it is after another cap, because it can stand only
  // at the head of the text.
  EXPECT_EQ(outcome("event <A>::x {}\nmax_window = 1h"),
            "error: event schema parse error:  --> 2:1\n  |\n2 | max_window = 1h\n  | ^---\n  "
            "|\n  = expected EOI or event_decl");
  // A byte-order mark is dropped before parsing, so positions count from the byte after it.
  EXPECT_EQ(outcome("\xEF\xBB\xBF" "foo"),
            "error: event schema parse error:  --> 1:1\n  |\n1 | foo\n  | ^---\n  |\n  = "
            "expected schema_entry");
}

TEST(ParseEventSchema, SpansAndValues) {
  // With the mark dropped, the cap and its line break take bytes 0 to 16, so the declaration
  // begins at 17.
  auto parsed = parse_event_schema(
      "\xEF\xBB\xBF" "max_window = 90m\nevent <A>::x { ...inputs(A), pin c: T = context.a.b }");
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_TRUE(parsed->max_window);
  // Amount and unit are kept as written: 90m stays 90 minutes and is not turned into another unit.
  EXPECT_EQ(parsed->max_window->amount, 90);
  EXPECT_EQ(parsed->max_window->unit, TimeUnit::Minutes);
  // Fatal, since the lines below index into the declarations; the same goes for the field count
  // further down.
  ASSERT_EQ(parsed->decls.size(), 1u);
  const EventDecl& decl = parsed->decls[0];
  // Spans are byte offsets with an exclusive end. The declaration is 53 bytes long, 17 to 70, with
  // its closing brace included.
  EXPECT_EQ(decl.span, (Span{17, 70}));
  ASSERT_EQ(decl.fields.size(), 2u);
  // Covers the dots and the argument: the twelve bytes of `...inputs(A)`.
  EXPECT_EQ(std::get<Spread>(decl.fields[0].kind).span, (Span{32, 44}));
  const Named& pinned = std::get<Named>(decl.fields[1].kind);
  ASSERT_TRUE(pinned.pin);
  EXPECT_TRUE(pinned.pin->is_context());
  // The path leaves out the word `context`; is_context() carries that.
  EXPECT_EQ(pinned.pin->path(), (std::vector<std::string>{"a", "b"}));
  // Starts at the `=` sign, not at the word `context`, which stands two bytes later at 57.
  EXPECT_EQ(std::get<ContextPin>(pinned.pin->kind).span, (Span{55, 68}));
}

TEST(ParseEventSchema, DefaultSchemaIsByteExactAndParsesToItsThreeDeclarations) {
  // A count of bytes, not characters: the dash looked for below takes three bytes in UTF-8. Any
  // edit to the default text, even in its comments, has to update this number.
  EXPECT_EQ(DEFAULT_EVENT_SCHEMA.size(), 929u);
  EXPECT_TRUE(DEFAULT_EVENT_SCHEMA.ends_with("}\n"));
  EXPECT_NE(DEFAULT_EVENT_SCHEMA.find("principal \u2014 events"), std::string_view::npos);
  auto parsed = parse_event_schema(DEFAULT_EVENT_SCHEMA);
  ASSERT_TRUE(parsed) << parsed.error();
  // The default text sets no cap, so the member stays empty and is not filled in by the parser.
  EXPECT_FALSE(parsed->max_window);
  EXPECT_EQ(to_debug_string(*parsed),
            "decision event <A>::request { ...inputs, pin callerPrincipal: principalType = "
            "principal, callerResource: resourceType, requestId: String, sessionId: String }; "
            "event <A>::response { ...inputs, ...outputs, pin callerPrincipal: principalType = "
            "principal, callerResource: resourceType, requestId: String, sessionId: String }; "
            "event <A>::error { ...inputs, pin callerPrincipal: principalType = principal, "
            "callerResource: resourceType, requestId: String, sessionId: String }");
  // Field 0 is the inputs spread, so index 1 is callerPrincipal.
  const Named& pin = std::get<Named>(parsed->decls[0].fields[1].kind);
  ASSERT_TRUE(pin.pin);
  EXPECT_FALSE(pin.pin->is_context());
  // Unlike a context pin, a scope pin keeps its root as the first element of the path.
  EXPECT_EQ(pin.pin->path(), std::vector<std::string>{"principal"});
  // The tree is a plain value: copies compare equal and are independent.
  EventSchema copy = *parsed;
  EXPECT_EQ(copy, *parsed);
  // Removes the last field, sessionId, from the copy's error declaration. The inequality that
  // follows shows that the original did not change with it.
  copy.decls[2].fields.pop_back();
  EXPECT_NE(copy, *parsed);
}

TEST(ParseEventSchema, DeepRecordsFailWithoutCrashing) {
  std::string text = "event <A>::x { a: ";
  // Each round opens one more record and none is closed, so the nesting is 100,000 deep and must
  // end in an error, not a stack overflow.
  for (int i = 0; i < 100000; ++i) text += "{ a: ";
  auto parsed = parse_event_schema(text);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("event schema parse error: "));
  // Just the two ends of the message are compared, because the depth at which the limit strikes is
  // not fixed by this test.
  EXPECT_TRUE(parsed.error().ends_with("= recursion limit reached"));
}

}  // namespace
