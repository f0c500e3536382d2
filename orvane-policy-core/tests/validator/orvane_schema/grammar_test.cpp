// The schema grammar's language: what it accepts, and the token at which it rejects the rest.
#include "orvane_policy_core/validator/orvane_schema/parse.h"
#include "validator/orvane_schema/automaton.h"
#include "orvane_policy_core/validator/orvane_schema/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace orvane_policy_core::validator::orvane_schema;
namespace lr = orvane_policy_core::parser::lr;

// Where the parse stopped: "accepted" (a failing identifier check counts: the text is
// grammatical), "token@N" with the message's token text, "eof@N" or "invalid@N".
std::string describe(std::string_view text) {
  // Reduces the first error to its kind and byte offset. The expectations inside also check the
  // message wording for each rejected text that passes through here.
  auto parsed = parse_collect_errors(text);
  if (parsed) return "accepted";
  const err::ParseError& e = parsed.error().first();
  // User errors come from checks on names, annotations and string escapes, not from the grammar.
  // `entity in;` ends here and so counts as accepted.
  if (e.as<err::UserError>()) return "accepted";
  if (const auto* t = e.as<err::ParseError::UnexpectedToken>()) {
    EXPECT_EQ(e.message(), "unexpected token `" + t->text + "`");
    return "token@" + std::to_string(t->start);
  }
  if (const auto* eof = e.as<err::ParseError::UnexpectedEof>()) {
    EXPECT_EQ(e.message(), "unexpected end of input");
    return "eof@" + std::to_string(eof->location);
  }
  if (const auto* invalid = e.as<err::ParseError::InvalidToken>()) {
    EXPECT_EQ(e.message(), "invalid token");
    return "invalid@" + std::to_string(invalid->location);
  }
  // No expected value has this form, so an error of another kind shows up as a mismatch together
  // with its message.
  return "other: " + e.message();
}

TEST(SchemaGrammar, AcceptsTheLanguage) {
  const std::vector<std::string> accepted = {
      "",
      "// only a comment\n",
      "entity A;",
      "entity A, B;",
      "entity A {};",
      "entity A = {};",
      "entity A in [] ;",
      "entity A in B::C;",
      "entity A in [B, C] = { a: Long } tags Long;",
      "entity A tags Long;",
      "entity E enum [\"a\", \"b\"];",
      "action \"a\";",
      "action a, \"b\" in [b, C::\"d\"];",
      "action a in A::B::\"c\";",
      "action a appliesTo { principal: A, };",
      "action a appliesTo { context: A::B, principal: [A, B], resource: [], };",
      "action a attributes { };",
      "action a in b appliesTo { principal: A } attributes {};",
      "action a appliesTo { principal: A, principal: B, context: {}, context: { x: Long } };",
      "type T = {};",
      "type T = { a?: Long, };",
      "type T = { \"a b\": Long };",
      "type T = Set<Set<Long>>;",
      "entity A { a ?: Long };",
      "namespace A {}",
      "namespace A::B { entity C; }",
      "namespace A {} namespace A {}",
      "entity X; namespace A { entity B; } type T = Long; namespace C {} action a;",
      "@doc(\"x\") @a namespace A { @b type T = { @c x: Long }; }",
      "@e entity A { @f a: Long, @g(\"h\") \"b\"?: Set<A> }; @i action a appliesTo { context: { @j c: String } };",
      "entity entity;",
      "type type = type;",
      "namespace type::enum {}",
      "entity A { Set: Set<Set::Set> };",
      "entity in;",  // grammatical; the identifier check refuses it
      "entity A { principal: Long, resource: Long, context: Long };",
  };
  // A non-fatal expectation, so one refused text does not hide the results of those after it.
  for (const auto& text : accepted) EXPECT_EQ(describe(text), "accepted") << text;
}

TEST(SchemaGrammar, RejectsAtTheNamedToken) {
  struct Case {
    std::string text;
    std::string at;  // the offending token's text ("" for the end of the text)
    // Counts from 1. It is needed where the same text also occurs earlier: in `entity A {} {};`
    // the first brace at 9 is fine and the second at 12 is the offending one.
    int occurrence = 1;
  };
  const std::vector<Case> cases = {
      {"entity A, B,;", ";"},
      {"entity A in [B,];", "]"},
      {"entity A = ;", ";"},
      {"entity A enum [];", "]"},
      {"entity A enum [\"a\",];", "]"},
      {"entity A in B enum [\"a\"];", "enum"},
      {"entity A tags Long = {};", "="},
      {"entity A {} {};", "{", 2},
      {"entity A in B, C;", ","},
      {"action a in [];", "]"},
      {"action a in A::B;", ";"},
      {"action a appliesTo { };", "}"},
      {"action a attributes { x: Long };", "x"},
      {"action a attributes {} appliesTo { principal: A };", "appliesTo"},
      {"action a appliesTo { principal: A,, };", ",", 2},
      {"action a appliesTo { @x principal: A };", "@"},
      {"type T = { a: Long,, };", ",", 2},
      {"type T = { , };", ","},
      {"entity A { a: Set<> };", ">"},
      {"entity A { a: Long? };", "?"},
      {"entity A { a: 1 };", "1"},
      {"namespace A { namespace B {} }", "namespace", 2},
      {"namespace \"A\" {}", "\"A\""},
      {"namespace A:: {}", "{"},
      {"namespace A {} ;", ";"},
      {"entity A;;", ";", 2},
      {"@doc() entity A;", ")"},
      {"@doc(x) entity A;", "x"},
      {"@a(\"x\",) entity A;", ","},
      {"@a", ""},
      {"entity A", ""},
  };
  std::string faults;
  for (const auto& c : cases) {
    std::string expected;
    // An empty token text means that the input ran out, and the offset is then the length of the
    // text: `@a` expects `eof@2`.
    if (c.at.empty()) {
      expected = "eof@" + std::to_string(c.text.size());
    } else {
      std::size_t at = std::string::npos;
      // Finds the n-th occurrence by restarting one byte after the last hit. For `entity A;;` with
      // occurrence 2, the first search gives 8, the next starts at 9 and gives 9, so `token@9` is
      // expected. This is a plain substring search that knows nothing of tokens, so a new case
      // must count hits inside longer words too.
      for (int i = 0; i < c.occurrence; ++i) at = c.text.find(c.at, at == std::string::npos ? 0 : at + 1);
      expected = "token@" + std::to_string(at);
    }
    std::string got = describe(c.text);
    // Mismatches are collected and compared once at the end, so a single run lists every case that
    // went wrong.
    if (got != expected) faults += c.text + ": " + got + " (expected " + expected + ")\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(SchemaGrammar, TheFirstErrorEndsTheParse) {
  // Nothing after the first syntax error is read, not even an invalid token.
  EXPECT_EQ(describe("entity A = ; # $"), "token@11");
  // Without an earlier syntax error the parse does reach the bad character, here at offset 10.
  // This is the counterpart of the line above, where `#` comes after the failing `;` and stays
  // unread.
  EXPECT_EQ(describe("entity A; -"), "invalid@10");
  auto result = parse_collect_errors("entity A = ;");
  ASSERT_FALSE(result);
  const auto* token = result.error().first().as<err::ParseError::UnexpectedToken>();
  ASSERT_NE(token, nullptr);
  // After `=` in an entity declaration only a record can follow, so the list holds one terminal,
  // spelled with its quotes.
  EXPECT_EQ(token->expected, (std::vector<std::string>{"\"{\""}));
  // Lexer and automaton must agree on the number of terminals, since the one's tokens are the
  // other's input. A grammar without an error token gives the parser no point to resume from,
  // which fits the first error being final.
  EXPECT_EQ(schema_automaton().grammar->terminal_count, terminal_count);
  EXPECT_FALSE(schema_automaton().grammar->has_error_token);
}

}  // namespace
