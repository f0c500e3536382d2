// The schema text matcher: its token table's edge cases, and agreement with the table compiled as
// regular expressions over random texts.
#include "orvane_policy_core/validator/orvane_schema/lexer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/token_table_reference.h"

namespace {

using namespace orvane_policy_core::validator::orvane_schema;

// Rows stand in pattern order, because the random test below uses a row's index as its pattern
// number; a row moved here would get another terminal's name. The flag is true for the comment and
// whitespace rows, which produce no token. An extra row does not compile, but a missing one would
// leave a null pattern at the end.
const std::pair<const char*, bool> token_table[Patterns::pattern_count] = {
    {R"re((?:"((?:(?:\\[\x00-\x09\x0b-\x{10FFFF}])|[\x00-!\#-\[\]-\x{10FFFF}]))*"))re", false},
    {R"re((?:(?://)[\x00-\x09\x0b\x0c\x0e-\x{10FFFF}]*[\x0a\x0d]*))re", true},
    {R"re([0-9]+)re", false},
    {R"re((?:[A-Z_a-z][0-9A-Z_a-z]*))re", false},
    {R"re([\x09-\x0d \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*)re", true},
    {R"re(\()re", false},
    {R"re(\))re", false},
    {R"re(,)re", false},
    {R"re(:)re", false},
    {R"re((?:::))re", false},
    {R"re(;)re", false},
    {R"re(<)re", false},
    {R"re(=)re", false},
    {R"re(>)re", false},
    {R"re(\?)re", false},
    {R"re(@)re", false},
    {R"re((?:Bool))re", false},
    {R"re((?:Long))re", false},
    {R"re((?:Set))re", false},
    {R"re((?:String))re", false},
    {R"re(\[)re", false},
    {R"re(\])re", false},
    {R"re((?:action))re", false},
    {R"re((?:appliesTo))re", false},
    {R"re((?:attributes))re", false},
    {R"re((?:context))re", false},
    {R"re((?:entity))re", false},
    {R"re((?:enum))re", false},
    {R"re((?:in))re", false},
    {R"re((?:namespace))re", false},
    {R"re((?:principal))re", false},
    {R"re((?:resource))re", false},
    {R"re((?:tags))re", false},
    {R"re((?:type))re", false},
    {R"re(\{)re", false},
    {R"re(\})re", false},
};

// Names tokens through terminal_name, as the reference matcher below does too, so a difference
// between the two texts comes from the matching and not from the naming.
std::string render(std::string_view text) {
  return token_table_reference::render_tokens(TokenMatcher(text),
                                              [](const Token& t) { return std::string(terminal_name(t.terminal())); });
}

// Terminal names only, for the hand-written cases.
std::string names(std::string_view text) {
  // On failure only the offset is returned and the tokens before it are dropped: `a-b` gives
  // `!invalid@1` without the leading IDENTIFIER.
  auto tokens = tokenize(text);
  if (!tokens) return "!invalid@" + std::to_string(tokens.error().location);
  std::string out;
  for (const auto& t : *tokens) out += (out.empty() ? "" : " ") + std::string(terminal_name(t.terminal()));
  return out;
}

TEST(SchemaLexer, TheTablesEdgeCases) {
  struct Case {
    std::string text, expected;
  };
  // The longest match wins, so `Setting` is an identifier and `:::` splits into `::` and `:`; at
  // equal length a keyword beats the identifier pattern. A raw line break is allowed inside a
  // string but not after a backslash, and a string that fails to match is reported at its opening
  // quote. Some literals are split in two because a hex escape would otherwise swallow a following
  // letter such as `b` or `e`.
  const std::vector<Case> cases = {
      {"", ""},
      {" \n\t// only a comment\n\n  // and one more", ""},
      {"entity A;// x", "ENTITY IDENTIFIER \";\""},
      {"Set<Long>", "SET \"<\" LONG \">\""},
      {"Setting", "IDENTIFIER"},
      {"entityType Settings in2 types", "IDENTIFIER IDENTIFIER IDENTIFIER IDENTIFIER"},
      {"Entity set bool", "IDENTIFIER IDENTIFIER IDENTIFIER"},
      {"Bool Long Set String action appliesTo attributes context entity enum in namespace principal resource tags type",
       "BOOL LONG SET STRING ACTION APPLIESTO ATTRIBUTES CONTEXT ENTITY ENUM IN NAMESPACE PRINCIPAL RESOURCE TAGS TYPE"},
      {"a::b", "IDENTIFIER \"::\" IDENTIFIER"},
      {"a:b", "IDENTIFIER \":\" IDENTIFIER"},
      {": :", "\":\" \":\""},
      {":::", "\"::\" \":\""},
      {"__orvane _", "IDENTIFIER IDENTIFIER"},
      {R"("a\"b")", "STRINGLIT"},
      {"\"line\nbreak\"", "STRINGLIT"},
      {"\"open", "!invalid@0"},
      {"x \"a\\\nb\"", "!invalid@2"},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c", "IDENTIFIER IDENTIFIER IDENTIFIER"},
      {"\xEF\xBB\xBF" "entity", "!invalid@0"},
      {"@doc", "\"@\" IDENTIFIER"},
      {"@ doc", "\"@\" IDENTIFIER"},
      {"1", "NUMBER"},
      {"1abc", "NUMBER IDENTIFIER"},
      {"a-b", "!invalid@1"},
      {"( ) , ; = ? [ ] { }", "\"(\" \")\" \",\" \";\" \"=\" \"?\" \"[\" \"]\" \"{\" \"}\""},
      {"a / b", "!invalid@2"},
      {"#", "!invalid@0"},
      {"\xC3\xA9", "!invalid@0"},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string got = names(c.text);
    // PrintToString escapes control characters, which keeps inputs with line breaks or odd bytes
    // readable in the report.
    if (got != c.expected) faults += testing::PrintToString(c.text) + ": " + got + " (expected " + c.expected + ")\n";
  }
  EXPECT_EQ(faults, "");

  auto tokens = tokenize("entity  Ab;");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 3u);
  // `entity` fills bytes 0 to 5 and the spaces 6 and 7, so the name starts at 8 and its exclusive
  // end is 10. The 3 equals the index of the identifier row in token_table, counted from zero.
  EXPECT_EQ((*tokens)[1], (Token{8, 3, "Ab", 10}));
  const std::string_view text = "entity  Ab;";
  auto sliced = tokenize(text);
  // Compares addresses, which is why the text is held in a named view first. Tokens therefore stay
  // valid only as long as the input does.
  EXPECT_EQ((*sliced)[1].text.data(), text.data() + 8);  // a slice of the input, not a copy
}

// Terminals are numbered densely in pattern order with skipped patterns left out. The string
// literal is pattern 0 and terminal 0; the comment pattern 1 has no terminal, so the number
// pattern 2 becomes terminal 1.
TEST(SchemaLexer, PatternsAndTerminalsCorrespond) {
  std::size_t terminals = 0;
  for (std::size_t pattern = 0; pattern < Patterns::pattern_count; ++pattern) {
    auto terminal = Patterns::terminal_of(pattern);
    EXPECT_EQ(terminal.has_value(), !Patterns::is_skipped(pattern)) << pattern;
    if (!terminal) continue;
    EXPECT_EQ(terminal_index(*terminal), terminals++) << pattern;
    EXPECT_EQ(Patterns::pattern_of(*terminal), pattern);
  }
  EXPECT_EQ(terminals, terminal_count);
  // One past the last index must give an empty result for patterns and for terminals alike.
  EXPECT_FALSE(Patterns::terminal_of(Patterns::pattern_count));
  EXPECT_FALSE(Patterns::terminal_at(terminal_count));
  EXPECT_EQ(terminal_name(Terminal::ColonColon), "\"::\"");
  EXPECT_EQ(terminal_name(Terminal::KwAppliesTo), "APPLIESTO");
}

TEST(SchemaLexer, AgreesWithTheTokenTableOnRandomTexts) {
  // The dereference holds only for rows that produce a token, since terminal_of is empty for
  // skipped ones.
  const token_table_reference::ReferenceMatcher reference(
      token_table, [](std::size_t row) { return std::string(terminal_name(*Patterns::terminal_of(row))); });
  ASSERT_TRUE(reference.all_compiled());
  // The pieces are chosen to change meaning when joined: `in` and `x1` form one identifier, two
  // slashes start a comment, and a lone quote or backslash opens or breaks a string. The NUL byte
  // needs the sized constructor, as a plain literal would end before it. The last piece is a byte
  // that cannot occur in UTF-8.
  const std::vector<std::string> fragments = {
      "a", "Z", "_", "x1", "0", "42", "in", "inx", "Bool", "Long", "Set", "String", "Sets", "action", "appliesTo",
      "attributes", "context", "entity", "enum", "namespace", "principal", "resource", "tags", "type", "types",
      "\"", "\\", "/", "//", "\n", "\r", " ", "\t", "\v", "\f", "!", "=", "<", ">", ":", "?", "-", "(", ")", "[", "]",
      "{", "}", ",", ".", ";", "@", "#", std::string(1, '\0'), "\xC3\xA9", "\xC2\xA0", "\xC2\x85", "\xE2\x80\x8B",
      "\xE2\x80\xA8", "\xE3\x80\x80", "\xEF\xBB\xBF", "\xF0\x9F\x98\x80", "\\\"", "\\\n", "\xFF",
  };
  // The fixed seed makes a failure repeatable with the same standard library; the mapping done by
  // the distributions may differ between libraries.
  std::mt19937 random(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  // Both ends are included, so a length of 0 also puts the empty text to the test.
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 30000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += fragments[pick(random)];
    // Fatal on purpose: the first disagreement stops the loop, so one faulty rule does not print
    // thousands of failures.
    ASSERT_EQ(render(text), reference.render(text)) << "input bytes: " << testing::PrintToString(text);
  }
}

}  // namespace
