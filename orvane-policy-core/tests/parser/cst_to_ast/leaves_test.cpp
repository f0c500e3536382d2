// Identifiers, names and entity references read from text, leniently and in normalized form.
#include <gtest/gtest.h>

#include "conversion_support.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"
#include "orvane_policy_core/parser/cst_to_ast/text_readers.h"

namespace {

using namespace conversion_support;
using namespace orvane_policy_core::parser::cst_to_ast;

// Turns success into an empty list, so a single equality check covers both the cases that must
// convert and those that must fail with given errors.
template <class T>
std::vector<std::string> errors_of_result(const Result<T>& r) {
  return r ? std::vector<std::string>{} : describe(r.error());
}

// One identifier text through the three identifier conversions.
struct IdentCase {
  std::string_view text;
  std::string any;         // the AnyId, or the first error
  std::string valid;       // the Id, or the first error
  std::string unreserved;  // the UnreservedId, or the first error
};

// Reduces a result to one string: the identifier on success, otherwise the first error alone. It
// works for the three identifier types because it needs nothing from them but `as_str()`.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? r->as_str() : describe(r.error().front());
}

void PrintTo(const IdentCase& c, std::ostream* os) { *os << c.text; }
// Runs the same parsed node through three conversions of rising strictness, so a case shows
// exactly where a word stops being acceptable.
class IdentConversions : public ::testing::TestWithParam<IdentCase> {};

TEST_P(IdentConversions, AcceptOrRefuse) {
  const IdentCase& c = GetParam();
  auto node = parse_ident(c.text);
  // Has to be fatal, since the lines below dereference `node`. The streamed message is evaluated
  // only on failure, which is when `node.error()` exists.
  ASSERT_TRUE(node) << describe(node.error()).front();
  EXPECT_EQ(outcome(to_any_ident(*node)), c.any);
  EXPECT_EQ(outcome(to_valid_ident(*node)), c.valid);
  EXPECT_EQ(outcome(to_unreserved_ident(*node)), c.unreserved);
}

std::vector<IdentCase> words_ident_conversions_cases() {
  // `then` passes as an `AnyId` and fails the two stricter conversions; `__orvane` fails just the
  // strictest one. Surrounding blanks belong neither to the identifier nor to its location, so `
  // true ` is reported as `true`.
  return {
        IdentCase{"principal", "principal", "principal", "principal"},
        IdentCase{"permit", "permit", "permit", "permit"},
        IdentCase{"then", "then", "ReservedIdentifier: this identifier is reserved and cannot be used: then @ `then`",
                  "ReservedIdentifier: this identifier is reserved and cannot be used: then @ `then`"},
        IdentCase{" true ", "true", "ReservedIdentifier: this identifier is reserved and cannot be used: true @ `true`",
                  "ReservedIdentifier: this identifier is reserved and cannot be used: true @ `true`"},
        IdentCase{"__orvane", "__orvane", "__orvane",
                  "ReservedNamespace: The name `__orvane` contains `__orvane`, which is reserved @ `__orvane`"},
        IdentCase{"__orvanex", "__orvanex", "__orvanex", "__orvanex"}};
}

INSTANTIATE_TEST_SUITE_P(Words, IdentConversions, ::testing::ValuesIn(words_ident_conversions_cases()));

// A plain test may share the fixture's name because the parameterized ones run under
// `Words/IdentConversions`. The nodes are built by hand to reach states that the case list does
// not cover.
TEST(IdentConversions, InvalidAndEmptyNodes) {
  // No location is attached, so the errors must say `<no location>` instead of quoting source
  // text.
  cst::Node<cst::Ident> invalid{cst::Ident::invalid("9x"), std::nullopt};
  EXPECT_EQ(errors_of_result(to_any_ident(invalid)),
            std::vector<std::string>{"InvalidIdentifier: invalid identifier: 9x @ <no location>"});
  EXPECT_EQ(errors_of_result(to_unreserved_ident(invalid)),
            std::vector<std::string>{"InvalidIdentifier: invalid identifier: 9x @ <no location>"});
  auto src = share_source("abc");
  // The range is half-open: from 1 up to but not including 2 in `abc` is `b`, the text expected in
  // the error. An absent node still carries its location, which is why the violation can be
  // placed.
  auto empty = cst::Node<cst::Ident>::absent(Loc::make(1, 2, src));
  EXPECT_EQ(errors_of_result(to_valid_ident(empty)),
            std::vector<std::string>{
                "EmptyNodeInvariantViolation: internal invariant violated. Parsed data node should not be empty @ `b`"});
}

struct NameCase {
  std::string_view text;
  // Empty for a name that must convert.
  std::vector<std::string> errors;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.text; }
class NameConversions : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameConversions, Errors) {
  auto node = parse_name(GetParam().text);
  ASSERT_TRUE(node) << describe(node.error()).front();
  EXPECT_EQ(errors_of_result(to_internal_name(*node)), GetParam().errors);
}

std::vector<NameCase> names_name_conversions_cases() {
  // `to_internal_name` accepts `__orvane`, as the reservation is not enforced at this level.
  // Reserved words in the path are reported in source order, but an error in the last component
  // comes before them: `if::else` gives `else` and then `if`.
  return {
        NameCase{"a::b::c", {}}, NameCase{"__orvane::X", {}}, NameCase{"principal::permit", {}},
        NameCase{"a::if::b", {"ReservedIdentifier: this identifier is reserved and cannot be used: if @ `if`"}},
        NameCase{"if::then::x",
                 {"ReservedIdentifier: this identifier is reserved and cannot be used: if @ `if`",
                  "ReservedIdentifier: this identifier is reserved and cannot be used: then @ `then`"}},
        NameCase{"if::else",
                 {"ReservedIdentifier: this identifier is reserved and cannot be used: else @ `else`",
                  "ReservedIdentifier: this identifier is reserved and cannot be used: if @ `if`"}}};
}

INSTANTIATE_TEST_SUITE_P(Names, NameConversions, ::testing::ValuesIn(names_name_conversions_cases()));

TEST(NameConversions, KeepsPathBasenameAndLocation) {
  auto node = parse_name(" a::b::c ");
  ASSERT_TRUE(node);
  auto name = to_internal_name(*node);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->basename().as_str(), "c");
  // Fatal so that the two index accesses below cannot run past the end of a shorter path.
  ASSERT_EQ(name->path().size(), 2u);
  EXPECT_EQ(name->path()[0].as_str(), "a");
  EXPECT_EQ(name->path()[1].as_str(), "b");
  // The blanks around the name are left out of its location.
  EXPECT_EQ(describe_loc(name->loc()), "`a::b::c`");
}

struct EuidCase {
  std::string_view text;
  std::string printed;  // empty when it fails
  std::vector<std::string> errors;
};
void PrintTo(const EuidCase& c, std::ostream* os) { *os << c.text; }
class ParseEuid : public ::testing::TestWithParam<EuidCase> {};

// Checks text and errors together, so a reference that converts must also have an empty error
// list, and one that fails must have an empty `printed`.
TEST_P(ParseEuid, ReadsOrRefuses) {
  const EuidCase& c = GetParam();
  auto uid = parse_euid(c.text);
  EXPECT_EQ(uid ? uid->to_string() : std::string(), c.printed);
  EXPECT_EQ(errors_of_result(uid), c.errors);
}

std::vector<EuidCase> references_parse_euid_cases() {
  return {
        EuidCase{"User::\"a\"", "User::\"a\"", {}},
        EuidCase{" A::B :: \"a\" // trailing comment", "A::B::\"a\"", {}},
        EuidCase{"User::\"\\u{1F600}\\n\"", "User::\"\xF0\x9F\x98\x80\\n\"", {}},
        EuidCase{"User::{a: 1}", "", {"InvalidEntityLiteral: invalid entity literal: User::{a: 1} @ `User::{a: 1}`"}},
        EuidCase{"__orvane::User::\"a\"",
                 "",
                 {"ReservedNamespace: The name `__orvane::User` contains `__orvane`, which is reserved @ "
                  "`__orvane::User`"}},
        EuidCase{"A::__orvane::\"a\"",
                 "",
                 {"ReservedNamespace: The name `A::__orvane` contains `__orvane`, which is reserved @ `A::__orvane`"}},
        EuidCase{"if::User::\"a\"", "", {"ReservedIdentifier: this identifier is reserved and cannot be used: if @ `if`"}},
        EuidCase{"User::\"a\\qb\\x\"",
                 "",
                 {"Unescape: the input `\\q` is not a valid escape @ `User::\"a\\qb\\x\"`",
                  "Unescape: the input `\\x` is not a valid escape @ `User::\"a\\qb\\x\"`"}},
        EuidCase{"__orvane::A::\"\\q\"",
                 "",
                 {"ReservedNamespace: The name `__orvane::A` contains `__orvane`, which is reserved @ `__orvane::A`",
                  "Unescape: the input `\\q` is not a valid escape @ `__orvane::A::\"\\q\"`"}},
        EuidCase{"User", "", {"Syntax: unexpected end of input @ ``"}}};
}

INSTANTIATE_TEST_SUITE_P(References, ParseEuid, ::testing::ValuesIn(references_parse_euid_cases()));

// Errors of the readings, with the location's offset so zero-length spans are told apart.
std::vector<std::string> located(const ParseErrors& errors) {
  std::vector<std::string> out;
  for (const ParseError& e : errors) {
    const auto* ast = std::get_if<ToASTError>(&e.error);
    // Written as start offset, `+`, length. An error of another kind, or one without a location,
    // gives `?` instead of failing the test here.
    std::string where = ast && ast->loc ? std::to_string(ast->loc->start()) + "+" + std::to_string(ast->loc->span.length)
                                        : std::string("?");
    out.push_back(describe(e) + " at " + where);
  }
  return out;
}

TEST(TextReaders, NormalizedNames) {
  auto ab = from_normalized_str<ast::Name>("A::B");
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->to_string(), "A::B");
  EXPECT_EQ(describe_loc(ab->loc()), "`A::B`");

  // The normalized reader refuses text that differs from its own printed form. The error is a
  // zero-length point at the first difference: in `A :: B` offset 1 holds a blank where `A::B` has
  // a colon, hence `1+0`.
  auto spaced = from_normalized_str<ast::Name>("A :: B");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(located(spaced.error()),
            std::vector<std::string>{"NonNormalizedString: `Name` needs to be normalized (e.g., whitespace removed): "
                                     "A :: B @ `` at 1+0"});
  const auto& kind = std::get<ToASTError>(spaced.error().front().error).kind;
  // The error also carries the spelling that would have been accepted.
  EXPECT_EQ(kind.as<ToASTErrorKind::NonNormalizedString>()->normalized_src, "A::B");

  // Both names are well formed, so the reservation is the sole reason for refusal: `Name` enforces
  // it in any position and `InternalName` does not.
  for (std::string_view reserved : {"__orvane::T", "N::__orvane"}) {
    auto name = from_normalized_str<ast::Name>(reserved);
    ASSERT_FALSE(name) << reserved;
    EXPECT_EQ(std::get<ToASTError>(name.error().front().error).kind.name(), "ReservedNamespace");
    EXPECT_TRUE(from_normalized_str<ast::InternalName>(reserved)) << reserved;
  }
  EXPECT_EQ(describe(from_normalized_str<ast::Name>("A::has").error()),
            std::vector<std::string>{"ReservedIdentifier: this identifier is reserved and cannot be used: has @ `has`"});
  EXPECT_FALSE(from_normalized_str<ast::Name>("if"));
  EXPECT_TRUE(from_normalized_str<ast::Name>("principal"));
  EXPECT_TRUE(from_normalized_str<ast::Name>("when"));
  // Incomplete text fails while parsing, so the error holds a `ToCSTError` and not one from the
  // conversion.
  for (std::string_view broken : {"", "A::", "::A"}) {
    auto name = from_normalized_str<ast::Name>(broken);
    ASSERT_FALSE(name) << broken;
    EXPECT_TRUE(std::holds_alternative<ToCSTError>(name.error().front().error)) << broken;
  }
}

TEST(TextReaders, LenientAndNormalizedIdentifiersAndUids) {
  // The lenient reader drops the surrounding blanks that the normalized one refuses below. There
  // the first difference is the leading blank itself, which gives offset `0+0`.
  auto x = from_str<ast::UnreservedId>(" x ");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->as_str(), "x");
  auto strict = from_normalized_str<ast::UnreservedId>(" x ");
  ASSERT_FALSE(strict);
  EXPECT_EQ(located(strict.error()),
            std::vector<std::string>{"NonNormalizedString: `Unreserved Id` needs to be normalized (e.g., whitespace "
                                     "removed):  x  @ `` at 0+0"});
  EXPECT_EQ(describe(from_str<ast::UnreservedId>("__orvane").error()),
            std::vector<std::string>{
                "ReservedNamespace: The name `__orvane` contains `__orvane`, which is reserved @ `__orvane`"});

  // Both spellings must yield the same type and id.
  for (std::string_view text : {"User::\"alice\"", " User :: \"alice\" "}) {
    auto uid = from_str<ast::EntityUID>(text);
    ASSERT_TRUE(uid) << text;
    EXPECT_EQ(uid->entity_type().to_string(), "User");
    EXPECT_EQ(uid->eid().as_str(), "alice");
  }
  EXPECT_TRUE(from_normalized_str<ast::EntityUID>("User::\"alice\""));
  EXPECT_FALSE(from_normalized_str<ast::EntityUID>(" User :: \"alice\" "));
  // Normalization is about spelling and not about reserved words, so `if` is accepted for the one
  // identifier type that allows any word.
  EXPECT_TRUE(from_normalized_str<ast::AnyId>("if"));
}

}  // namespace
