/*
 * Checks how names are built from text, how they convert to the ast types, and how construction
 * errors are worded. Name::qualified returns either a name or an error: one table follows good
 * names through to_ast and EntityType, while a second table and the tests after it look at the
 * error, including which one is reported when several parts are bad. The remaining tests cover
 * entity UIDs, debug forms and the message of each error kind in the last table.
 */
#include <gtest/gtest.h>

#include <list>

#include "orvane_policy_core/pst/err.h"
#include "orvane_policy_core/pst/name.h"

namespace {

using namespace orvane_policy_core::pst;
namespace ast = orvane_policy_core::ast;

// The by-value parameter keeps the strings alive while the span over them is read, and lets
// callers pass a braced list. The returned name is used after that vector is gone, so it must own
// its text.
std::expected<Name, PstConstructionError> qualified(std::vector<std::string> path, std::string basename) {
  return Name::qualified(std::span<const std::string>(path), basename);
}

// The printed text is expected four times: from the name, from its ast form, and from the entity
// type before and after conversion.
struct GoodCase {
  std::vector<std::string> path;
  std::string basename;
  std::string printed;
};

class QualifiedAccepts : public ::testing::TestWithParam<GoodCase> {};

TEST_P(QualifiedAccepts, AndConvertsComponentByComponent) {
  const GoodCase& c = GetParam();
  auto name = qualified(c.path, c.basename);
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(name->to_string(), c.printed);
  ast::Name converted = name->to_ast();
  EXPECT_EQ(converted.to_string(), c.printed);
  EXPECT_EQ(converted.basename().as_str(), c.basename);
  // The sizes must match before the loop, which indexes both converted paths by the length of the
  // input path.
  ASSERT_EQ(converted.path().size(), c.path.size());
  for (std::size_t i = 0; i < c.path.size(); ++i) {
    EXPECT_EQ(converted.path()[i].as_str(), c.path[i]);
    EXPECT_EQ(name->path()[i].text(), c.path[i]);
  }
  // The name was made from separate strings, not read from a source text, so there is no location
  // to carry over.
  EXPECT_FALSE(converted.loc().has_value());
  ast::EntityType type = EntityType(*name).to_ast();
  EXPECT_EQ(type.to_string(), c.printed);
  EXPECT_EQ(EntityType(*name).to_string(), c.printed);
}

std::vector<GoodCase> names_qualified_accepts_cases() {
  return {
      GoodCase{{}, "User", "User"}, GoodCase{{"Ns", "Sub"}, "User", "Ns::Sub::User"},
      // Keywords are identifiers; only the nine reserved words are refused.
      GoodCase{{"principal", "when"}, "action", "principal::when::action"},
      GoodCase{{"_a1"}, "B_2", "_a1::B_2"}};
}

INSTANTIATE_TEST_SUITE_P(Names, QualifiedAccepts, ::testing::ValuesIn(names_qualified_accepts_cases()));

struct BadCase {
  std::vector<std::string> path;
  std::string basename;
  // The error quotes this text (the grammar's offending token, or the reserved word).
  std::string names;
};

class QualifiedRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(QualifiedRefuses, WithOneParsingFailedError) {
  const BadCase& c = GetParam();
  auto name = qualified(c.path, c.basename);
  ASSERT_FALSE(name);
  ASSERT_NE(name.error().as<ParsingFailedError>(), nullptr);
  std::string message = name.error().message();
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The next check accepts the quoted text anywhere in the message.
  EXPECT_EQ(message.rfind("parse error: ", 0), 0u) << message;
  EXPECT_NE(message.find(c.names), std::string::npos) << message;
}

std::vector<BadCase> names_qualified_refuses_cases() {
  return {
      BadCase{{}, "if", "if"}, BadCase{{"1Ns"}, "User", "unexpected token `1`"}, BadCase{{""}, "User", ""},
      BadCase{{"Ns::Sub"}, "User", "unexpected token `::`"},
      // The basename's error wins over a component's.
      BadCase{{"1Ns"}, "then", "then"},
      // Of two bad components the first is reported.
      BadCase{{"Ok", "true", "2x"}, "User", "true"}};
}

INSTANTIATE_TEST_SUITE_P(Names, QualifiedRefuses, ::testing::ValuesIn(names_qualified_refuses_cases()));

TEST(QualifiedRefuses, ReservedWordsWithTheirOwnMessage) {
  // A reserved word gets a sentence of its own, where a component such as `1Ns` gets the grammar's
  // "unexpected token" wording. The word is refused both as basename and as path component.
  EXPECT_EQ(qualified({}, "if").error().message(), "parse error: this identifier is reserved and cannot be used: if");
  EXPECT_EQ(qualified({"Ns", "else"}, "X").error().message(),
            "parse error: this identifier is reserved and cannot be used: else");
}

// A name in the reserved namespace would print as an invalid entity reference: refused here.
TEST(QualifiedRefuses, TheReservedNamespace) {
  // The three calls put the reserved word first in the path, last in the path, and alone as
  // basename. The message quotes the whole joined name, then the word itself.
  EXPECT_EQ(qualified({"__orvane"}, "User").error().message(),
            "parse error: The name `__orvane::User` contains `__orvane`, which is reserved");
  EXPECT_EQ(qualified({"A", "__orvane"}, "B").error().message(),
            "parse error: The name `A::__orvane::B` contains `__orvane`, which is reserved");
  EXPECT_EQ(qualified({}, "__orvane").error().message(),
            "parse error: The name `__orvane` contains `__orvane`, which is reserved");
  // A bad basename is still reported before the namespace check.
  EXPECT_EQ(qualified({"__orvane"}, "in").error().message(),
            "parse error: this identifier is reserved and cannot be used: in");
}

TEST(Qualified, TakesAnyRangeOfTexts) {
  // A list is not contiguous and holds string_views, so this compiles only while qualified takes a
  // general range. The helper at the top passes a span of std::string and would not notice a
  // narrower signature.
  std::list<std::string_view> parts{"A", "B"};
  auto name = Name::qualified(parts, "C");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->to_string(), "A::B::C");
}

TEST(EntityUIDs, ConvertWithTheIdUnchanged) {
  // The id holds a raw quote and a raw newline. Conversion leaves both as they are; they are
  // escaped when the UID is printed, as the to_string check shows.
  EntityUID uid(EntityType(*qualified({"Ns"}, "User")), "a\"b\n");
  ast::EntityUID converted = uid.to_ast();
  EXPECT_EQ(converted.eid().as_str(), "a\"b\n");
  EXPECT_EQ(converted.to_string(), "Ns::User::\"a\\\"b\\n\"");
  EXPECT_FALSE(converted.loc().has_value());
}

TEST(DebugForms, IdsAndSlots) {
  // Building an Id directly does not refuse text that is no identifier, unlike Name::qualified.
  EXPECT_EQ(Id("a\"b").debug_form(), "Id(\"a\\\"b\")");
  EXPECT_EQ(to_string(SlotId::Principal), "?principal");
  EXPECT_EQ(to_string(SlotId::Resource), "?resource");
  // A slot has two spellings: to_string gives the policy syntax `?resource`, debug_name the bare
  // `Resource` that ContainsSlotError lists.
  EXPECT_EQ(debug_name(SlotId::Resource), "Resource");
}

struct MessageCase {
  PstConstructionError error;
  std::string message;
};

class ErrorMessages : public ::testing::TestWithParam<MessageCase> {};
TEST_P(ErrorMessages, PrintExactly) { EXPECT_EQ(GetParam().error.message(), GetParam().message); }

// Where an error takes two values, their order matters. WrongSlotPositionError takes the slot
// found and then the one expected; WrongArityError takes the expected count first, so `{"decimal",
// 1, 2}` reads "expects 1 argument(s), got 2".
std::vector<MessageCase> kinds_error_messages_cases() {
  return {
        MessageCase{PolicyMissingLinkIdError{}, "linked policy is missing an instance id"},
        MessageCase{ActionConstraintCannotHaveSlotsError{}, "action constraint cannot have slots"},
        MessageCase{ExpectedTemplateWithSlotsError{}, "expected a template with slots, but found a static policy"},
        MessageCase{WrongSlotPositionError{SlotId::Resource, SlotId::Principal},
                    "slot `?resource` cannot be used in this position (expected slot `?principal`)"},
        MessageCase{DuplicateRecordKeyError{"k"}, "duplicate record key: `k`"},
        MessageCase{InvalidAnnotationError{"d"}, "invalid annotation: d"},
        MessageCase{InvalidEntityUidError{"d"}, "invalid entity UID: d"},
        MessageCase{InvalidEntityTypeError{"d"}, "invalid entity type: `d`"},
        MessageCase{InvalidExpressionError{"d"}, "invalid expression: d"},
        MessageCase{UnknownFunctionError{"f"}, "unknown function: `f`"},
        MessageCase{WrongArityError{"decimal", 1, 2}, "function `decimal` expects 1 argument(s), got 2"},
        MessageCase{UnsupportedErrorNode{"d"}, "error nodes not supported in conversion: d"},
        MessageCase{ParsingFailedError{"d"}, "parse error: d"},
        MessageCase{MissedSlot{SlotId::Resource}, "failed to link template: no value provided for `?resource`"},
        MessageCase{ContainsSlotError{{SlotId::Principal}}, "policy or expression contains slots: {Principal}"}};
}

INSTANTIATE_TEST_SUITE_P(Kinds, ErrorMessages, ::testing::ValuesIn(kinds_error_messages_cases()));

TEST(ErrorMessages, BothSlotsInTheSetsOwnOrder) {
  // The slots may be iterated in either order, so the expected list is put together from the set
  // itself and not written out.
  ContainsSlotError both{{SlotId::Principal, SlotId::Resource}};
  std::string listed;
  for (SlotId s : both.slots) listed += std::string(listed.empty() ? "" : ", ") + std::string(debug_name(s));
  EXPECT_EQ(PstConstructionError(both).message(), "policy or expression contains slots: {" + listed + "}");
  // Both sides of the comparison above read the same set, so they would agree even on a missing
  // entry. This line makes sure that both names are listed.
  EXPECT_TRUE(listed == "Principal, Resource" || listed == "Resource, Principal");
}

}  // namespace
