/*
 * Checks the JSON forms of identifiers and names, and the identifiers made from policy variables.
 * Writing goes through the JSON library's conversion and yields a bare string. Reading an AnyId
 * goes through any_id_from_json, which refuses non-strings by type and passes strings to the
 * normalized reader, wrapping its message. The tests use the policy grammar's own readers to
 * confirm that written forms come back equal.
 */
#include "orvane_policy_core/ast/id_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"

namespace orvane_policy_core::ast {
namespace {

using parser::cst_to_ast::PolicyGrammar;

// Fixes the grammar argument so the tests below deal only with the JSON; errors arrive as finished
// message strings.
std::expected<AnyId, std::string> read_any_id(const nlohmann::json& json) {
  return any_id_from_json(PolicyGrammar{}, json);
}

TEST(AnyIdJson, WrittenAsTheBareStringAndReadBackUnchanged) {
  // Reserved words and the reserved namespace word are valid annotation keys.
  for (const std::string text : {"x", "_", "a1_B", "if", "has", "true", "__orvane", "principal", "when"}) {
    SCOPED_TRACE(text);
    // The assignment uses the library's conversion for AnyId, the same route as when a key is
    // stored inside a larger document.
    nlohmann::json written = AnyId(text);
    ASSERT_TRUE(written.is_string());
    EXPECT_EQ(written.get<std::string>(), text);
    // The dumped text adds nothing but the two quotes, so none of these identifiers needs
    // escaping.
    EXPECT_EQ(written.dump(), "\"" + text + "\"");

    auto read = read_any_id(written);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, AnyId(text));
  }
}

// Each text reads as an identifier once blanks, tabs or line comments are skipped, but its printed
// form is shorter than the text. The text shows up twice in the message: once in the outer
// "invalid id" part and once in the reader's own cause.
TEST(AnyIdJson, TextThatIsNotNormalizedIsRefusedWithTheNormalizationMessage) {
  for (const std::string text : {" x", "x ", "\tif", "x // note\n", "// c\nx"}) {
    SCOPED_TRACE(text);
    auto read = read_any_id(nlohmann::json(text));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(),
              "invalid id `" + text + "`: `AnyId` needs to be normalized (e.g., whitespace removed): " + text);
  }
}

// The expected cause is taken from a direct reading of the same text, so the test checks that the
// message is passed on unaltered without fixing the grammar's wording.
TEST(AnyIdJson, TextThatIsNoIdentifierIsRefusedWithTheReadingsOwnMessage) {
  for (const std::string text : {"", "1a", "a-b", "a::b", "a b", "\"x\"", "?principal"}) {
    SCOPED_TRACE(text);
    auto read = read_any_id(nlohmann::json(text));
    ASSERT_FALSE(read.has_value());
    auto direct = parser::cst_to_ast::from_normalized_str<AnyId>(text);
    ASSERT_FALSE(direct.has_value());
    const std::string cause = direct.error().message();
    EXPECT_FALSE(cause.empty());
    // A grammar failure, not a normalization one: the text never read as an identifier.
    EXPECT_EQ(cause.find("needs to be normalized"), std::string::npos) << cause;
    EXPECT_EQ(read.error(), "invalid id `" + text + "`: " + cause);
  }
}

// Scalars are reported with their value, as in integer `7`, while null, sequences and maps are
// named by type alone. Negative and fractional numbers have rows of their own because the library
// stores them as different number types.
TEST(AnyIdJson, NonStringValuesAreRefusedNamingWhatWasFound) {
  struct Case {
    nlohmann::json json;
    std::string message;
  };
  const std::vector<Case> cases = {
      {nlohmann::json(nullptr), "invalid type: null, expected any id"},
      {nlohmann::json(true), "invalid type: boolean `true`, expected any id"},
      {nlohmann::json(7), "invalid type: integer `7`, expected any id"},
      {nlohmann::json(-3), "invalid type: integer `-3`, expected any id"},
      {nlohmann::json(1.5), "invalid type: floating point `1.5`, expected any id"},
      {nlohmann::json::array({"x"}), "invalid type: sequence, expected any id"},
      {nlohmann::json::object({{"x", 1}}), "invalid type: map, expected any id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json.dump());
    auto read = read_any_id(c.json);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.message);
  }
}

TEST(InternalNameJson, WrittenAsItsPrintedFormWithoutLocation) {
  struct Case {
    InternalName name;
    std::string written;
  };
  // Gives one row a source with blanks around the name, to show that neither the location nor
  // those blanks reach the written string.
  const parser::Loc somewhere{{2, 5}, parser::share_source("  A::B  ")};
  const std::vector<Case> cases = {
      {InternalName(Id("T")), "T"},
      {InternalName(Id("C"), {Id("A"), Id("B")}), "A::B::C"},
      {InternalName(Id("B"), {Id("A")}, somewhere), "A::B"},
      {InternalName(Id("T"), {Id("__orvane")}), "__orvane::T"},
      {InternalName::reserved_namespace(), "__orvane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    nlohmann::json written = c.name;
    ASSERT_TRUE(written.is_string());
    EXPECT_EQ(written.get<std::string>(), c.written);
  }

  // Inside containers the library picks the same form.
  nlohmann::json list = std::vector<InternalName>{InternalName(Id("x")), InternalName(Id("y"), {Id("N")})};
  EXPECT_EQ(list.dump(), R"(["x","N::y"])");
}

// Reading may attach a location that the original lacks; equality ignores locations, so the names
// still compare equal. The reserved namespace row works because InternalName allows that word.
TEST(InternalNameJson, WrittenFormReadsBackAsTheSameName) {
  for (const InternalName& name : {InternalName(Id("a")), InternalName(Id("c"), {Id("a"), Id("b")}),
                                   InternalName(Id("x"), {Id("__orvane")})}) {
    nlohmann::json written = name;
    auto read = parser::cst_to_ast::from_normalized_str<InternalName>(written.get<std::string>());
    ASSERT_TRUE(read.has_value()) << read.error().message();
    EXPECT_EQ(*read, name);
  }
}

// Compares each variable's identifier with a literal text and with what the grammar reads from
// to_string of the variable. A change to the printed name alone, or to the identifier alone, would
// therefore fail.
TEST(VarIdentifiers, EachVariableIsItsOwnNameReadAsAnIdentifier) {
  struct Case {
    Var var;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Var::Principal, "principal"},
      {Var::Action, "action"},
      {Var::Resource, "resource"},
      {Var::Context, "context"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(id_of_var(c.var).as_str(), c.text);
    EXPECT_EQ(unreserved_id_of_var(c.var).as_str(), c.text);

    // The same identifiers the grammar reads from the variable's printed name.
    auto read_id = parser::cst_to_ast::from_str<Id>(to_string(c.var));
    ASSERT_TRUE(read_id.has_value()) << read_id.error().message();
    EXPECT_EQ(id_of_var(c.var), *read_id);
    auto read_unreserved = parser::cst_to_ast::from_str<UnreservedId>(to_string(c.var));
    ASSERT_TRUE(read_unreserved.has_value()) << read_unreserved.error().message();
    EXPECT_EQ(unreserved_id_of_var(c.var), *read_unreserved);
  }
  // Confirms that two different variables do not share one identifier.
  EXPECT_NE(id_of_var(Var::Principal), id_of_var(Var::Resource));
}

}  // namespace
}  // namespace orvane_policy_core::ast
