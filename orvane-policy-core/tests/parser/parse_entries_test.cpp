// The four parse entries on good and bad text: what they accept, the errors they report (kind,
// message, position, expected terminals) and the order of several errors.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "orvane_policy_core/parser/text_to_cst.h"
#include "parse_test_support.h"

namespace {

using namespace orvane_policy_core::parser;
using parser_test::concat;
using parser_test::ErrorSummary;
using parser_test::summarize;
using parser_test::word_terminals;

// Turns a parse result into something a table can compare. An accepted parse gives an empty list,
// so a text that should fail but parses shows up as a mismatch against its expected errors instead
// of a bad call to error().
template <class T>
std::vector<ErrorSummary> errors_of(const std::expected<cst::Node<T>, ParseErrors>& result) {
  if (result) return {};
  return summarize(result.error());
}

// One row of an error table: the text to parse and the complete list of errors in reported order.
// The inner braces fill ErrorSummary as message, start offset, expected terminals; vector equality
// makes both the number of errors and the order of the terminals count.
struct ErrorCase {
  const char* text;
  std::vector<ErrorSummary> errors;
};

// A node may carry no value. Such a node reads as "<absent>", which no identifier can spell, so
// the comparison fails with a readable text instead of dereferencing nothing.
std::string spelled(const cst::Node<cst::Ident>& ident) {
  return ident.node ? std::string(ident.node->spelling()) : "<absent>";
}

// ---- Identifiers ------------------------------------------------------------------------------

TEST(ParseIdent, Errors) {
  // End of input is placed after the last real token, or at 0 when there is none, which is why the
  // text holding just a comment reports 0. Once one identifier has been read nothing more may
  // follow, so those errors carry an empty expected list, whereas errors at the start list the
  // words that could begin an identifier.
  const std::vector<ErrorCase> cases = {
      {"", {{"unexpected end of input", 0, word_terminals()}}},
      {"  // only a comment", {{"unexpected end of input", 0, word_terminals()}}},
      {"a b", {{"unexpected token `b`", 2, {}}}},
      {"a $", {{"invalid token", 2, {}}}},
      // Recovery reads on after the unexpected b and meets the token error, which wins.
      {"a b $", {{"invalid token", 4, {}}}},
      {"a::b", {{"unexpected token `::`", 1, {}}}},
      {"?x", {{"unexpected token `?x`", 0, word_terminals()}}},
      {"\"s\"", {{"unexpected token `\"s\"`", 0, word_terminals()}}},
  };
  // The failing text is streamed into the message because the rows share one assertion line.
  for (const auto& c : cases) EXPECT_EQ(errors_of(parse_ident(c.text)), c.errors) << c.text;
}

// Each of the 17 keywords must map to its own kind. The last three rows guard the opposite case:
// "ifx" must not be split into "if" and "x", "Permit" shows that matching is case-sensitive, and
// the leading underscores of "__orvane" get no special treatment here.
TEST(ParseIdent, EveryWordGivesItsOwnVariant) {
  const std::vector<std::pair<const char*, cst::Ident::Kind>> cases = {
      {"principal", cst::Ident::Kind::Principal}, {"action", cst::Ident::Kind::Action},
      {"resource", cst::Ident::Kind::Resource},   {"context", cst::Ident::Kind::Context},
      {"true", cst::Ident::Kind::True},           {"false", cst::Ident::Kind::False},
      {"permit", cst::Ident::Kind::Permit},       {"forbid", cst::Ident::Kind::Forbid},
      {"when", cst::Ident::Kind::When},           {"unless", cst::Ident::Kind::Unless},
      {"in", cst::Ident::Kind::In},               {"has", cst::Ident::Kind::Has},
      {"like", cst::Ident::Kind::Like},           {"is", cst::Ident::Kind::Is},
      {"if", cst::Ident::Kind::If},               {"then", cst::Ident::Kind::Then},
      {"else", cst::Ident::Kind::Else},           {"ifx", cst::Ident::Kind::Ident},
      {"Permit", cst::Ident::Kind::Ident},        {"__orvane", cst::Ident::Kind::Ident},
  };
  for (const auto& [text, kind] : cases) {
    auto node = parse_ident(text);
    ASSERT_TRUE(node) << text;
    // Two separate checks: the parse succeeded, and the node it returned really holds an
    // identifier. The lines below dereference both.
    ASSERT_TRUE(node->node) << text;
    EXPECT_EQ(node->node->kind, kind) << text;
    // A keyword has to spell itself back from its kind, just as a plain identifier does from its
    // text.
    EXPECT_EQ(node->node->spelling(), text);
  }
}

TEST(ParseIdent, LocationCoversTheWordOnly) {
  auto node = parse_ident(" \t// lead\n  if  // trail");
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->loc);
  // Space and tab take 0 and 1, the comment 2 to 8, the newline 9 and two spaces 10 and 11, so
  // "if" starts at 12. The end is exclusive, hence 14.
  EXPECT_EQ(node->loc->start(), 12u);
  EXPECT_EQ(node->loc->end(), 14u);
  EXPECT_EQ(node->loc->snippet(), "if");
  // The location refers to the parse's own copy of the whole text.
  EXPECT_EQ(*node->loc->src, " \t// lead\n  if  // trail");
}

// ---- Names ------------------------------------------------------------------------------------

TEST(ParseName, Errors) {
  // The sole terminal reported after a finished component. It is listed even for a second word
  // such as the B in "A B", and for a lone if, true or false: these do not make a name by
  // themselves, so the parser still waits for "::" when the text ends.
  const std::vector<std::string> colons = {"\"::\""};
  const std::vector<ErrorCase> cases = {
      {"", {{"unexpected end of input", 0, word_terminals()}}},
      {"A::", {{"unexpected end of input", 3, word_terminals()}}},
      {"A:: // c", {{"unexpected end of input", 3, word_terminals()}}},
      {"::A", {{"unexpected token `::`", 0, word_terminals()}}},
      {"\"A\"", {{"unexpected token `\"A\"`", 0, word_terminals()}}},
      {"1", {{"unexpected token `1`", 0, word_terminals()}}},
      {"?principal", {{"unexpected token `?principal`", 0, word_terminals()}}},
      {"A::::B", {{"unexpected token `::`", 3, word_terminals()}}},
      {"A::\"b\"", {{"unexpected token `\"b\"`", 3, word_terminals()}}},
      {"A B", {{"unexpected token `B`", 2, colons}}},
      {"A.B", {{"unexpected token `.`", 1, colons}}},
      {"A:B", {{"unexpected token `:`", 1, colons}}},
      {"A::B::C D", {{"unexpected token `D`", 8, colons}}},
      {"if", {{"unexpected end of input", 2, colons}}},
      {"true", {{"unexpected end of input", 4, colons}}},
      {"false  ", {{"unexpected end of input", 5, colons}}},
      {"A B $", {{"invalid token", 4, {}}}},
      {"A $ B", {{"invalid token", 2, {}}}},
  };
  // Offsets in the table count from the start of the text, so the D in "A::B::C D" is at 8.
  for (const auto& c : cases) EXPECT_EQ(errors_of(parse_name(c.text)), c.errors) << c.text;
}

// The last component goes in name and the ones before it in path, in source order. A name without
// "::" has an empty path.
struct NameCase {
  const char* text;
  std::vector<std::string> path;
  std::string name;
  // Half-open range: in " A :: B " the name starts at 1 and ends at 7, leaving out the outer
  // spaces but keeping the inner ones.
  std::size_t start, end;  // of the name node
};

TEST(ParseName, ComponentsAndSpans) {
  // if, true and false are accepted as soon as a "::" stands on either side of them, as in "if::A"
  // and "A::true". Words such as principal and in need no such help and form a name alone.
  const std::vector<NameCase> cases = {
      {"User", {}, "User", 0, 4},
      {"Ns::Sub::Type", {"Ns", "Sub"}, "Type", 0, 13},
      {" A :: B ", {"A"}, "B", 1, 7},
      {"principal", {}, "principal", 0, 9},
      {"in", {}, "in", 0, 2},
      {"if::A", {"if"}, "A", 0, 5},
      {"A::true", {"A"}, "true", 0, 7},
      {"A::if::else", {"A", "if"}, "else", 0, 11},
      {"ifx", {}, "ifx", 0, 3},
      {"__orvane::A", {"__orvane"}, "A", 0, 11},
      {"A // note", {}, "A", 0, 1},
  };
  for (const auto& c : cases) {
    auto node = parse_name(c.text);
    ASSERT_TRUE(node) << c.text;
    // Value and location are both dereferenced below, so the test has to stop here if either is
    // missing.
    ASSERT_TRUE(node->node && node->loc) << c.text;
    std::vector<std::string> path;
    // Goes through spelled so that a component without a value appears in the compared list as
    // "<absent>" rather than crashing the test.
    for (const auto& component : node->node->path) path.push_back(spelled(component));
    EXPECT_EQ(path, c.path) << c.text;
    EXPECT_EQ(spelled(node->node->name), c.name) << c.text;
    EXPECT_EQ(node->loc->start(), c.start) << c.text;
    EXPECT_EQ(node->loc->end(), c.end) << c.text;
  }
}

// Checks that components have locations of their own, not the span of the whole name. In
// "Ns::Sub::Type" they start at 0, 4 and 9, each "::" taking two characters between them.
TEST(ParseName, ComponentSpans) {
  auto node = parse_name("Ns::Sub::Type");
  ASSERT_TRUE(node);
  const auto& path = node->node->path;
  // Stops before the indexing below could run past the end of a shorter path.
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0].loc->start(), 0u);
  EXPECT_EQ(path[0].loc->span.length, 2u);
  EXPECT_EQ(path[1].loc->start(), 4u);
  EXPECT_EQ(path[1].loc->span.length, 3u);
  EXPECT_EQ(node->node->name.loc->start(), 9u);
  EXPECT_EQ(node->node->name.loc->span.length, 4u);
  // Every location shares the one copy of the text.
  EXPECT_EQ(path[0].loc->src.get(), node->loc->src.get());
  // Compares pointers, not contents: equal text in a second copy would not pass.
  EXPECT_EQ(node->node->name.loc->src.get(), node->loc->src.get());
}

// ---- Entity references --------------------------------------------------------------------------

TEST(ParseRef, Errors) {
  // The lists below are built in the order the parser reports terminals, with the string literal
  // ahead of the words and punctuation such as the opening brace behind them. Reordering a list
  // breaks the comparison even when it holds the same terminals.
  const auto words = word_terminals();
  const std::vector<std::string> after_colons = concat(concat({"STRINGLIT"}, words), {"\"{\""});
  // What may stand as a value in a record reference. Names and signs are missing, which is why
  // "A::{a: B}" and "A::{a: -1}" both fail at offset 7.
  const std::vector<std::string> literal = {"STRINGLIT", "NUMBER", "FALSE", "TRUE"};
  const std::vector<std::string> comma_or_close = {"\",\"", "\"}\""};
  // Range checking of a number depends on what follows it. With the text cut off right after
  // 18446744073709551616 the end of input at 27 is reported, but with a closing brace or a comma
  // after the digits the integer error at 7 comes out. In the row with the comma that error also
  // ends the parse before the later "$" is met.
  const std::vector<ErrorCase> cases = {
      {"", {{"unexpected end of input", 0, words}}},
      {"A", {{"unexpected end of input", 1, {"\"::\""}}}},
      {"A::", {{"unexpected end of input", 3, after_colons}}},
      {"if::\"x\"", {{"unexpected token `\"x\"`", 4, words}}},
      {"A::{,}", {{"unexpected token `,`", 4, concat(words, {"\"}\""})}}},
      {"A::{a: 1,,}", {{"unexpected token `,`", 9, concat(words, {"\"}\""})}}},
      {"A::{a: B}", {{"unexpected token `B`", 7, literal}}},
      {"A::{a: -1}", {{"unexpected token `-`", 7, literal}}},
      {"A::{a::", {{"unexpected token `::`", 5, {"\":\""}}}},
      {"A::\"x\",", {{"unexpected token `,`", 6, {}}}},
      {"A::\"x\" y", {{"unexpected token `y`", 7, {}}}},
      {"A::{} }", {{"unexpected token `}`", 6, {}}}},
      // A later token error replaces the syntax error.
      {"A::\"x\" y $", {{"invalid token", 9, {}}}},
      {"A::{a: 18446744073709551616",
       {{"unexpected end of input", 27, comma_or_close}}},
      {"A::{a: 18446744073709551616}",
       {{"integer parse error: number too large to fit in target type", 7, {}}}},
      {"A::{a: 99999999999999999999999, b: $}",
       {{"integer parse error: number too large to fit in target type", 7, {}}}},
      {"A::\"open", {{"invalid token", 3, {}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(errors_of(parse_ref(c.text)), c.errors) << c.text;
}

// The text is A::B::C::"a\"b", 15 characters once the C++ escapes are taken away. The type name
// covers 0 to 7, the "::" before the string belongs to neither part, and the string runs from 9 to
// 15.
TEST(ParseRef, UidForm) {
  auto node = parse_ref("A::B::C::\"a\\\"b\"");
  ASSERT_TRUE(node);
  // The reference holds one of two forms, so get_if returns null when the parser chose the record
  // form, and the next line stops the test.
  auto* uid = std::get_if<cst::Ref::Uid>(&node->node->value);
  ASSERT_TRUE(uid);
  ASSERT_TRUE(uid->path.node);
  ASSERT_EQ(uid->path.node->path.size(), 2u);
  EXPECT_EQ(spelled(uid->path.node->path[0]), "A");
  EXPECT_EQ(spelled(uid->path.node->path[1]), "B");
  EXPECT_EQ(spelled(uid->path.node->name), "C");
  // The name ends with its last component; the reference runs through the closing quote.
  EXPECT_EQ(uid->path.loc->start(), 0u);
  EXPECT_EQ(uid->path.loc->end(), 7u);
  EXPECT_EQ(node->loc->end(), 15u);
  ASSERT_TRUE(uid->eid.node);
  EXPECT_EQ(uid->eid.node->text, "a\\\"b");  // escapes kept as written
  // The location takes in both quotes, while the stored text above leaves them out.
  EXPECT_EQ(uid->eid.loc->start(), 9u);
  EXPECT_EQ(uid->eid.loc->end(), 15u);
}

// A restricted word may be the first, middle or last component of the type name as long as another
// component is present. With if alone the same form is rejected, as the error table for references
// shows for if::"x".
TEST(ParseRef, SingleComponentAndRestrictedWordsInThePath) {
  for (const char* text : {"User::\"alice\"", "A::if::\"x\"", "if::A::\"x\"", "A::true::\"x\""}) {
    auto node = parse_ref(text);
    ASSERT_TRUE(node) << text;
    ASSERT_TRUE(std::holds_alternative<cst::Ref::Uid>(node->node->value)) << text;
  }
  // Parsed again outside the loop to look at the single-component form: the type is held in name
  // with nothing in path, and its span stops at 4, before the "::".
  auto node = parse_ref("User::\"alice\"");
  const auto& uid = std::get<cst::Ref::Uid>(node->node->value);
  EXPECT_TRUE(uid.path.node->path.empty());
  EXPECT_EQ(uid.path.loc->end(), 4u);
  EXPECT_EQ(node->loc->start(), 0u);
  EXPECT_EQ(node->loc->end(), 13u);
}

// The parser keeps initialisers as written and in order. A repeated key therefore gives two
// entries instead of an error, a trailing comma adds no entry, and keywords such as if are
// accepted as keys.
TEST(ParseRef, RecordForm) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {"User::{}", {}},
      {"User::{a: 1,}", {"a"}},
      {"User::{a: 1, b: \"s\"}", {"a", "b"}},
      {"User::{if: 1, principal: true, a: false,}", {"if", "principal", "a"}},
      {"User::{a: 1, a: 2}", {"a", "a"}},
  };
  for (const auto& c : cases) {
    auto node = parse_ref(c.text);
    ASSERT_TRUE(node) << c.text;
    auto* record = std::get_if<cst::Ref::Record>(&node->node->value);
    ASSERT_TRUE(record) << c.text;
    std::vector<std::string> keys;
    // Only the keys are gathered; their order and any repeats are part of the comparison.
    for (const auto& init : record->rinits) keys.push_back(spelled(init.node->field));
    EXPECT_EQ(keys, c.keys) << c.text;
    // These texts end with their closing brace, so the reference must end exactly where the text
    // does.
    EXPECT_EQ(node->loc->end(), std::string(c.text).size()) << c.text;
  }
}

// The limit applies to the value, not to the number of digits. 18446744073709551615 is the largest
// 64-bit unsigned value and is accepted, and a long run of zeros before a 1 still reads as 1.
TEST(ParseRef, NumberLiterals) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  const std::vector<Case> cases = {
      {"A::{a: 18446744073709551615}", 18446744073709551615ull},
      {"A::{a: 007}", 7},
      {"A::{a: 0000000000000000000000000000001}", 1},
      {"A::{a: 0}", 0},
  };
  for (const auto& c : cases) {
    auto node = parse_ref(c.text);
    ASSERT_TRUE(node) << c.text;
    // Both calls throw on a wrong form or an empty list, so a bad tree fails the test here instead
    // of being read out of bounds.
    const auto& init = std::get<cst::Ref::Record>(node->node->value).rinits.at(0);
    auto* num = std::get_if<cst::Literal::Num>(&init.node->value.node->value);
    ASSERT_TRUE(num) << c.text;
    EXPECT_EQ(num->value, c.value) << c.text;
    // The literal covers the digits; the initialiser runs from the key through the literal.
    EXPECT_EQ(init.node->value.loc->start(), 7u);
    EXPECT_EQ(init.loc->start(), 4u);
    // One less than the text length, because the closing brace belongs to the reference and not to
    // the initialiser.
    EXPECT_EQ(init.loc->end(), std::string(c.text).size() - 1);
  }
}

// 18446744073709551616 is one more than the 64-bit maximum. Its 20 digits start at 7, so the error
// must end at 27 and leave the brace out.
TEST(ParseRef, OverflowErrorSpansTheDigits) {
  auto result = parse_ref("A::{a: 18446744073709551616}");
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().size(), 1u);
  // An entry in the error list wraps the concrete error, and the location has to be asked for on
  // the unwrapped one. It is optional, hence the check before use.
  auto loc = std::get<ToCSTError>(result.error().front().error).loc();
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->start(), 7u);
  EXPECT_EQ(loc->end(), 27u);
}

// A record with no initialisers is still a record reference, and the blank between the braces
// changes nothing: the reference runs through the closing brace at 5, so it ends at 6.
TEST(ParseRef, EmptyInitialiserListSpansNothingAtTheBrace) {
  auto node = parse_ref("A::{ }");
  ASSERT_TRUE(node);
  EXPECT_TRUE(std::get<cst::Ref::Record>(node->node->value).rinits.empty());
  EXPECT_EQ(node->loc->end(), 6u);
}

// ---- Policies ---------------------------------------------------------------------------------

const char* const scope = "permit(principal, action, resource)";

// The 17 keywords without IDENTIFIER. Reported lists put punctuation such as "@" or ";" between
// IDENTIFIER and the keywords, so word_terminals, which already starts with IDENTIFIER, cannot be
// used for them.
std::vector<std::string> keyword_terminals() {
  return {"ACTION", "CONTEXT", "ELSE",     "FALSE", "FORBID", "HAS",    "IF",    "IN",    "IS",
          "LIKE",   "PERMIT",  "PRINCIPAL", "RESOURCE", "THEN", "TRUE",  "UNLESS", "WHEN"};
}

TEST(ParsePolicy, EndOfInputErrors) {
  // An empty text could still begin with an annotation, so "@" is expected. After the scope, which
  // is 35 characters long, another condition or ";" could follow. The trailing comment and newline
  // do not move the reported offset beyond 35.
  const std::vector<ErrorCase> cases = {
      {"", {{"unexpected end of input", 0, concat({"IDENTIFIER", "\"@\""}, keyword_terminals())}}},
      {"permit(principal, action, resource)",
       {{"unexpected end of input", 35, concat({"IDENTIFIER", "\";\""}, keyword_terminals())}}},
      {"permit(principal, action, resource)  // no semicolon\n",
       {{"unexpected end of input", 35, concat({"IDENTIFIER", "\";\""}, keyword_terminals())}}},
  };
  for (const auto& c : cases) EXPECT_EQ(errors_of(parse_policy(c.text)), c.errors) << c.text;
}

TEST(ParsePolicy, RecoveryAndErrorOrder) {
  // A std::string copy, because scope is a plain pointer and could not be joined to a literal with
  // "+".
  const std::string p = scope;
  // Messages alone are compared here; offsets and expected lists have tests of their own. The
  // order inside each inner list matters, since the parser does not always report errors in the
  // order of the text.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      // A second ";" is repaired by the policy's error alternative: one recorded error.
      {p + ";;", {"unexpected token `;`"}},
      // Anything else after a complete policy cannot be repaired: the fatal error alone.
      {p + "; x", {"unexpected token `x`"}},
      // Two errors inside expressions, each repaired where an expression may start.
      {p + " when { (1 + ) && [,] };", {"unexpected token `)`", "unexpected token `,`"}},
      // The first repair's entry is lost when the second repair cuts the stack below it.
      {"foo bar; " + p + ";", {"unexpected token `permit`"}},
      // Dropped tokens are no part of any message.
      {p + " when { a ! b };", {"unexpected token `!`"}},
      // A token error ends the parse at once; the errors recorded before it follow it.
      {p + " when { (1 + ) } unless { $ };", {"invalid token", "unexpected token `)`"}},
      {p + " when { [,] && 18446744073709551616 };",
       {"integer parse error: number too large to fit in target type", "unexpected token `,`"}},
      // An error outside any expression with no later ";" is fatal.
      {"permit(principal,,action)", {"unexpected token `,`"}},
      {"permit(,);", {"unexpected token `,`"}},
      {"@id() " + p + ";", {"unexpected token `)`"}},
  };
  for (const auto& [text, messages] : cases) {
    auto result = parse_policy(text);
    ASSERT_FALSE(result) << text;
    std::vector<std::string> got;
    for (const auto& e : summarize(result.error())) got.push_back(e.message);
    EXPECT_EQ(got, messages) << text;
    // The message of the whole list must be that of its first entry, so a token error that ends
    // the parse is also what a caller sees first.
    EXPECT_EQ(result.error().message(), messages.front()) << text;
  }
}

TEST(ParsePolicy, ErrorDetailsAfterACompletePolicy) {
  // Scope plus ";" is 36 characters, so a second ";" sits at 36, and an x after one space at 37.
  // Nothing may follow a complete policy, so the expected lists are empty.
  const std::string p = std::string(scope) + ";";
  // The extra parentheses around the vector are needed: the preprocessor does not treat braces as
  // grouping and would split the macro arguments at the commas.
  EXPECT_EQ(errors_of(parse_policy(p + ";")), (std::vector<ErrorSummary>{{"unexpected token `;`", 36, {}}}));
  EXPECT_EQ(errors_of(parse_policy(p + " x")), (std::vector<ErrorSummary>{{"unexpected token `x`", 37, {}}}));
}

// Recording an error and reading on must not lose its details. Both errors are checked for
// position as well as for the terminals that were possible at that point.
TEST(ParsePolicy, RepairedErrorsKeepTheirExpectedLists) {
  auto result = parse_policy(std::string(scope) + " when { (1 + ) && [,] };");
  ASSERT_FALSE(result);
  auto errors = summarize(result.error());
  ASSERT_EQ(errors.size(), 2u);
  // After "+" an operand must follow; after "[" also the closing bracket.
  const std::vector<std::string> operand = {
      "STRINGLIT", "NUMBER", "IDENTIFIER", "OTHER_SLOT", "\"!\"", "\"(\"", "\"-\"", "PRINCIPAL_SLOT",
      "RESOURCE_SLOT", "\"[\"", "ACTION", "CONTEXT", "ELSE", "FALSE", "FORBID", "HAS", "IF", "IN", "IS",
      "LIKE", "PERMIT", "PRINCIPAL", "RESOURCE", "THEN", "TRUE", "UNLESS", "WHEN", "\"{\""};
  // The condition text starts at 35, right after the scope, which puts the stray ")" at 48 and the
  // "," after "[" at 54.
  EXPECT_EQ(errors[0].offset, 48u);
  EXPECT_EQ(errors[0].expected, operand);
  std::vector<std::string> element = operand;
  // Index 10 lies directly behind the opening bracket and in front of ACTION, which is where the
  // reported order has the closing bracket.
  element.insert(element.begin() + 10, "\"]\"");
  EXPECT_EQ(errors[1].offset, 54u);
  EXPECT_EQ(errors[1].expected, element);
}

TEST(ParsePolicy, AcceptsTrailingSpaceAndComments) {
  for (const char* text : {"permit(principal, action, resource);  \n // done\n\t",
                           "// lead\npermit(principal, action, resource); // tail"}) {
    auto node = parse_policy(text);
    ASSERT_TRUE(node) << text;
    // The policy's location ends at the semicolon and starts at the effect, so comments and blanks
    // on either side stay out of the snippet.
    EXPECT_EQ(node->loc->snippet(), "permit(principal, action, resource);");
  }
}

// Bodies the grammar refuses. Several are forms that need parentheses: has, like and is do not
// chain with another relation, "!" and "-" do not mix, and a conditional cannot be a bare operand.
// Others have a stray or missing comma, or a key that is not an expression.
TEST(ParsePolicy, ExpressionSyntaxErrors) {
  for (const char* body : {"a has b == c", "a like b like c", "a is T is U", "a in b is T", "x is T in G in H",
                           "!-x", "-!x", "1 + if c then 2 else 3", "!if c then a else b", "x == if c then a else b",
                           "f(,)", "f(a,,b)", "[,]", "(a, b)", "()", "true::\"x\"", "if::\"x\"", "User::{a: -1}",
                           "a b", "x.\"s\"", "{a}", "{a: 1 b: 2}"}) {
    const std::string text = std::string(scope) + " when { " + body + " };";
    EXPECT_FALSE(parse_policy(text)) << body;
  }
}

// Acceptance here is about form, not meaning: "1.a", a call on a string and "a = b" get through
// the parser. Compare with the test above when changing the grammar, since several bodies are its
// rejected ones with parentheses added, such as "(a has b) == c" and "!(-x)".
TEST(ParsePolicy, ExpressionsThatParse) {
  for (const char* body :
       {"(a has b) == c", "!(-x)", "-(!x)", "a--b", "a - -b", "[]", "[1,]", "{}", "{a: 1, \"b\": 2,}", "x.if",
        "x.true", "x.then", "1.a", "\"s\"(1)", "{if c then a else b: 1}", "{then: 1}", "{if: 1}", "x has if",
        "x has if.a.b", "x has \"a b\"", "a < b < c", "a == b in c", "a = b", "1 / 2 % 3", "x == in",
        "if::A", "if::A::\"x\"", "true::A", "A::true", "[if a then b else c, d]", "f(if a then b else c)",
        "x[if a then 1 else 2]", "?principal == ?resource", "?foo", "a.b(c, d,)[e]", "f()", "!!!!!x",
        "-----1", "x is T in G", "principal in Group::{}", "resource like \"*.jpg\"",
        "context.a.b.c && context.d || !context.e", "if a then b else c || d"}) {
    const std::string text = std::string(scope) + " when { " + body + " };";
    EXPECT_TRUE(parse_policy(text)) << body;
  }
}

// The grammar leaves much open at this level: the scope may be empty, and the effect and condition
// words may be arbitrary identifiers such as foo and bar. What it insists on is shown by the
// second list, including the final ";", braces around a condition, and a value inside annotation
// parentheses.
TEST(ParsePolicy, PolicyLevelForms) {
  for (const char* text : {"permit();", "permit(principal, action, resource,);",
                           "foo(principal, action, resource) bar { 1 };",
                           "permit(principal : User, action, resource);",
                           "@id(\"a\") @note permit(principal, action, resource) when { true } unless { false };",
                           "@if(\"x\") @true permit(principal, action, resource);",
                           "permit(principal, action, resource) when {};",
                           "permit(principal is User in Group::\"g\", action in [A::\"a\"], resource == R::\"r\");",
                           "forbid(principal == ?principal, action, resource in ?resource);"}) {
    EXPECT_TRUE(parse_policy(text)) << text;
  }
  for (const char* text : {"permit(,);", "permit(principal,,action);", "@id() permit();", "permit()",
                           "permit() when { 1 } when;", "permit;", "@ permit();", "permit() when 1;"}) {
    EXPECT_FALSE(parse_policy(text)) << text;
  }
}

// Three repaired errors are recorded in text order: ")" after "+", "," after "[", and ")" after
// "*". Displaying the list shows the first one, while the others stay reachable by index.
TEST(ParseErrorsList, DisplayIsTheFirstMessageOnly) {
  auto result = parse_policy(std::string(scope) + " when { (1 + ) && [,] && (2 * ) };");
  ASSERT_FALSE(result);
  ASSERT_EQ(result.error().size(), 3u);
  EXPECT_EQ(result.error().message(), "unexpected token `)`");
  EXPECT_EQ(result.error()[2].message(), "unexpected token `)`");
  // Joining keeps duplicates, so the same list twice gives 3 + 3 = 6 entries. Joining no lists
  // gives no result at all, not an empty error list.
  auto joined = ParseErrors::flatten({result.error(), result.error()});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->size(), 6u);
  EXPECT_FALSE(ParseErrors::flatten({}));
}

// The error carries the complete policy text, not just the offending part, so a message can be
// shown with its source after the parse is over.
TEST(ParseErrorsList, ErrorsShareTheSourceText) {
  auto result = parse_policy("permit(principal, action, resource) when { $ };");
  ASSERT_FALSE(result);
  const auto& error = std::get<ToCSTError>(result.error().front().error);
  ASSERT_TRUE(error.src);
  EXPECT_EQ(*error.src, "permit(principal, action, resource) when { $ };");
  EXPECT_TRUE(std::holds_alternative<ToCSTError::InvalidToken>(error.err));
}

// Runs both successful and failing parses through the four entries on 8 threads, 200 rounds each.
// Failing parses are included because recovery records errors along the way, and entries leaking
// from another thread would change the count of 2.
TEST(ParseEntries, ParsesOnManyThreadsAtOnce) {
  // The first calls race to build the parser objects; every parse keeps its state to itself.
  const std::string good = "@id(\"p\") permit(principal in Group::\"g\", action, resource) when { a.b < 3 };";
  const std::string bad = std::string(scope) + " when { (1 + ) && [,] };";
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, with one element per thread. Threads write
  // to different elements, so no lock is needed.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it while threads are running. The
    // rest is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        auto ok = parse_policy(good);
        auto failed = parse_policy(bad);
        auto name = parse_name("A::B");
        auto ref = parse_ref("A::\"b\"");
        auto ident = parse_ident("if");
        // The order matters: a true failed means the bad text was accepted, and then error() must
        // not be called. The end of a good parse equals the text length because that text ends
        // with its semicolon.
        if (!ok || ok->loc->end() != good.size() || failed || failed.error().size() != 2 || !name || !ref ||
            !ident) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  // Joining comes before the comparison so that the counts are final, and a std::thread destroyed
  // while still joinable would terminate the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
