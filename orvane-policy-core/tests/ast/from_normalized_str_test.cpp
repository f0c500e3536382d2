/*
 * Drives the text readers for names, ids, entity types and entity UIDs through a small grammar
 * defined here. The lenient readers accept blanks around tokens, while the normalized ones also
 * demand that the text equal the printed form of what was read. Names written plainly can take a
 * fast path that never asks the grammar. Refusals pass through the grammar's error_from overloads,
 * which flatten them into TestError so the tests can compare kind, message and position.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/ast/from_normalized_str.h"

namespace orvane_policy_core::ast {
namespace {

// A small stand-in for the policy grammar's entries, enough to drive the checks layered over
// them: blanks around tokens are skipped, the nine reserved keywords are refused as
// identifiers, "::" may have blanks around it, ids are written in double quotes.
struct TestError {
  // For a normalization failure this packs three parts, as in "NonNormalizedString:Name:A::B": the
  // tag, what was being read and the printed form. Errors made by the read functions leave offset
  // and length at zero.
  std::string kind;
  std::string message;
  std::size_t offset = 0;
  std::size_t length = 0;
};

struct TestGrammar {
  using Errors = std::vector<TestError>;

  // Strips spaces but no tabs or newlines. The result is a view into the caller's text, so it must
  // not outlive it. Testing for empty first matters because front() and back() are undefined on an
  // empty view.
  static std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  }
  // Leaves out the reserved namespace word, so read_id lets it through and the later check can
  // report it as ReservedNamespace instead of ReservedIdentifier.
  static bool is_keyword(std::string_view word) { return is_reserved_id(word) && word != reserved_namespace_word; }

  std::expected<Id, Errors> read_id(std::string_view text) const {
    std::string_view token = trim(text);
    if (token.empty()) return std::unexpected(Errors{{"Grammar", "unexpected end of input"}});
    if (!matches_identifier_shape(token)) return std::unexpected(Errors{{"Grammar", "unexpected token"}});
    // Comes after the shape test: "if" is a well-shaped identifier and is refused here with its
    // own kind.
    if (is_keyword(token)) {
      return std::unexpected(
          Errors{{"ReservedIdentifier", "this identifier is reserved and cannot be used: " + std::string(token)}});
    }
    return Id(std::string(token));
  }
  // Has no keyword check, which is why "if" reads as an AnyId but not as an Id.
  std::expected<AnyId, Errors> read_any_id(std::string_view text) const {
    std::string_view token = trim(text);
    if (!matches_identifier_shape(token)) return std::unexpected(Errors{{"Grammar", "unexpected token"}});
    return AnyId(std::string(token));
  }
  // Cuts the text at each "::" and reads the pieces with read_id, which also drops blanks around
  // the separator. A bad piece does not stop the loop, so errors from several components are
  // gathered. For "A::" the pieces are "A" and an empty one, giving one error.
  std::expected<InternalName, Errors> read_internal_name(std::string_view text) const {
    std::vector<Id> ids;
    Errors errors;
    std::string_view rest = text;
    while (true) {
      std::size_t sep = rest.find("::");
      // With no separator left, sep is npos and substr takes the whole rest as the last component.
      auto id = read_id(rest.substr(0, sep));
      if (id) {
        ids.push_back(*id);
      } else {
        errors.insert(errors.end(), id.error().begin(), id.error().end());
      }
      if (sep == std::string_view::npos) break;
      rest.remove_prefix(sep + 2);
    }
    // Must come before back(): the loop runs at least once, so having no errors guarantees at
    // least one id.
    if (!errors.empty()) return std::unexpected(errors);
    // The last component is the basename and the others stay as the path: "A::B::C" gives C with
    // path A, B.
    Id basename = ids.back();
    ids.pop_back();
    return InternalName(basename, ids);
  }
  // The id is whatever lies between the first and last double quote, taken as written with no
  // escape handling. In " User :: \"alice\" " the head trims to "User ::", and cutting the
  // separator leaves "User ", whose blank is dropped when the type is read.
  std::expected<EntityUID, Errors> read_entity_uid(std::string_view text) const {
    std::size_t quote = text.find('"');
    std::size_t last = text.rfind('"');
    // A single quote mark is found by both searches, so equal positions mean that the id is not
    // closed.
    if (quote == std::string_view::npos || last == quote) return std::unexpected(Errors{{"Grammar", "no id"}});
    std::string_view head = trim(text.substr(0, quote));
    if (!head.ends_with("::")) return std::unexpected(Errors{{"Grammar", "no separator"}});
    // Going through from_str and not read_internal_name applies the reserved namespace check to
    // the type as well.
    auto type = from_str<EntityType>(*this, head.substr(0, head.size() - 2));
    if (!type) return std::unexpected(type.error());
    return EntityUID(*type, Eid(std::string(text.substr(quote + 1, last - quote - 1))));
  }
  Errors error_from(ReservedNameError error) const {
    Loc loc = reserved_name_error_loc(error);
    return {{"ReservedNamespace", error.message(), loc.span.offset, loc.span.length}};
  }
  Errors error_from(NonNormalizedString error) const {
    return {{"NonNormalizedString:" + error.kind + ":" + error.normalized_src, error.message(), error.loc.span.offset,
             error.loc.span.length}};
  }
};
// Fails at compile time, with the concept named, if this grammar stops meeting what the readers
// require.
static_assert(PolicyTextGrammar<TestGrammar>);

const TestGrammar grammar;

TEST(NormalizedNameReading, FastPathBuildsTheNameLocatedOverTheText) {
  auto name = from_normalized_str<Name>(grammar, "A::B");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->basename().as_str(), "B");
  ASSERT_EQ(name->path().size(), 1u);
  EXPECT_EQ(name->path()[0].as_str(), "A");
  // The location covers the whole text: offset 0, length 4 for "A::B", with the text itself as the
  // source.
  ASSERT_TRUE(name->loc().has_value());
  EXPECT_EQ(name->loc()->span.offset, 0u);
  EXPECT_EQ(name->loc()->span.length, 4u);
  EXPECT_EQ(*name->loc()->src, "A::B");
  EXPECT_EQ(name->to_string(), "A::B");
}

// An empty result is not yet a refusal, only a sign that the grammar must decide: "A :: B" is a
// readable name that the fast path leaves alone. "principal" and "when" pass because they are not
// reserved words.
TEST(NormalizedNameReading, FastPathNeedsNoGrammar) {
  struct Case {
    std::string text;
    bool fast;
  };
  const Case cases[] = {
      {"A", true},       {"A::B::C", true}, {"principal", true}, {"when", true},  {"if", false},
      {"A::has", false}, {"__orvane::T", false}, {"N::__orvane", false}, {"A :: B", false}, {"", false},
      {"A::", false},    {"::A", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_normalized_name_fast(c.text).has_value(), c.fast) << c.text;
}

// The offset is where text and printed form first differ: "A :: B" against "A::B" at 1, while "A "
// against "A" agree throughout the shorter one and give its length, 1. Offsets in the other rows
// are not compared.
TEST(NormalizedNameReading, RefusalsComeFromTheGrammarOrTheNormalizedCheck) {
  struct Case {
    std::string text;
    std::string kind;
    std::size_t offset;
  };
  const Case cases[] = {
      {"A :: B", "NonNormalizedString:Name:A::B", 1},
      {" A", "NonNormalizedString:Name:A", 0},
      {"A ", "NonNormalizedString:Name:A", 1},
      {"if", "ReservedIdentifier", 0},
      {"A::has", "ReservedIdentifier", 0},
      {"__orvane::T", "ReservedNamespace", 0},
      {"N::__orvane", "ReservedNamespace", 0},
      {"", "Grammar", 0},
      {"A::", "Grammar", 0},
      {"::A", "Grammar", 0},
  };
  for (const Case& c : cases) {
    auto name = from_normalized_str<Name>(grammar, c.text);
    ASSERT_FALSE(name.has_value()) << c.text;
    // Exactly one error is expected, so a failed reading must not be reported a second time by the
    // normalization check.
    ASSERT_EQ(name.error().size(), 1u) << c.text;
    EXPECT_EQ(name.error()[0].kind, c.kind) << c.text;
    if (c.kind.starts_with("NonNormalized")) {
      EXPECT_EQ(name.error()[0].offset, c.offset) << c.text;
      EXPECT_EQ(name.error()[0].length, 0u) << c.text;
      EXPECT_EQ(name.error()[0].message, "`Name` needs to be normalized (e.g., whitespace removed): " + c.text);
    }
  }
}

TEST(NormalizedNameReading, ReservedNamespaceErrorPointsAtThePrintedName) {
  auto name = from_normalized_str<Name>(grammar, "N::__orvane");
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error()[0].message, "The name `N::__orvane` contains `__orvane`, which is reserved");
  // The span covers the full printed name, 11 bytes, and not just the reserved component.
  EXPECT_EQ(name.error()[0].length, std::string("N::__orvane").size());
}

// InternalName skips the reserved namespace check but still has to be normalized: "N ::T" differs
// from "N::T" at offset 1.
TEST(NormalizedNameReading, InternalNamesMayUseTheReservedNamespace) {
  for (std::string text : {"__orvane::T", "N::__orvane", "__orvane"}) {
    auto name = from_normalized_str<InternalName>(grammar, text);
    ASSERT_TRUE(name.has_value()) << text;
    EXPECT_EQ(name->to_string(), text);
  }
  auto spaced = from_normalized_str<InternalName>(grammar, "N ::T");
  ASSERT_FALSE(spaced.has_value());
  EXPECT_EQ(spaced.error()[0].kind, "NonNormalizedString:internal name:N::T");
  EXPECT_EQ(spaced.error()[0].offset, 1u);
}

TEST(IdentifierReading, LenientAndNormalized) {
  auto lenient = from_str<UnreservedId>(grammar, " x ");
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->as_str(), "x");

  // The same text that the lenient reader took is refused, since " x " and the printed "x" already
  // differ at offset 0.
  auto strict = from_normalized_str<UnreservedId>(grammar, " x ");
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error()[0].kind, "NonNormalizedString:Unreserved Id:x");
  EXPECT_EQ(strict.error()[0].offset, 0u);
  EXPECT_TRUE(from_normalized_str<UnreservedId>(grammar, "x").has_value());
}

// The word is a valid Id and AnyId; the refusal belongs to UnreservedId, and likewise to
// parse_unqualified_name but not to its internal counterpart.
TEST(IdentifierReading, ReservedNamespaceWordAcceptedOnlyWhereAllowed) {
  EXPECT_TRUE(from_str<Id>(grammar, "__orvane").has_value());
  EXPECT_TRUE(from_str<AnyId>(grammar, "__orvane").has_value());
  auto unreserved = from_str<UnreservedId>(grammar, "__orvane");
  ASSERT_FALSE(unreserved.has_value());
  EXPECT_EQ(unreserved.error()[0].kind, "ReservedNamespace");
  EXPECT_EQ(unreserved.error()[0].message, "The name `__orvane` contains `__orvane`, which is reserved");

  auto any_if = from_str<AnyId>(grammar, "if");
  ASSERT_TRUE(any_if.has_value());
  EXPECT_EQ(any_if->as_str(), "if");
  EXPECT_TRUE(from_normalized_str<AnyId>(grammar, "if").has_value());

  EXPECT_TRUE(parse_unqualified_internal_name(grammar, "__orvane").has_value());
  EXPECT_FALSE(parse_unqualified_name(grammar, "__orvane").has_value());
  auto bool_name = parse_unqualified_name(grammar, "Bool");
  ASSERT_TRUE(bool_name.has_value());
  EXPECT_TRUE(bool_name->is_unqualified());
}

TEST(EntityReading, TypeAndNormalizedIdentifier) {
  EXPECT_FALSE(from_str<EntityType>(grammar, "__orvane::T").has_value());
  auto type = from_str<EntityType>(grammar, " Ns::User ");
  ASSERT_TRUE(type.has_value());
  EXPECT_EQ(type->to_string(), "Ns::User");

  // Both spellings must give the same type and id, so blanks leave no trace in what is read.
  for (std::string text : {"User::\"alice\"", " User :: \"alice\" "}) {
    auto read = from_str<EntityUID>(grammar, text);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(read->entity_type().to_string(), "User");
    EXPECT_EQ(read->eid().as_str(), "alice");
  }
  EXPECT_TRUE(from_normalized_str<EntityUID>(grammar, "User::\"alice\"").has_value());
  auto spaced = from_normalized_str<EntityUID>(grammar, " User :: \"alice\" ");
  ASSERT_FALSE(spaced.has_value());
  EXPECT_EQ(spaced.error()[0].kind, "NonNormalizedString:Entity UID:User::\"alice\"");
  EXPECT_EQ(spaced.error()[0].offset, 0u);
}

// The rule also holds when the printed form is the longer one: "A" against "AB" gives 1. The span
// has zero length because it marks a position, not a stretch of text.
TEST(NonNormalizedStringTest, FirstDifferenceOrShorterLength) {
  struct Case {
    std::string text;
    std::string printed;
    std::size_t offset;
  };
  const Case cases[] = {{"A :: B", "A::B", 1}, {"AB ", "AB", 2}, {"A", "AB", 1}, {"xA", "A", 0}};
  for (const Case& c : cases) {
    NonNormalizedString error = make_non_normalized_string("Name", c.text, c.printed);
    EXPECT_EQ(error.loc.span.offset, c.offset) << c.text;
    EXPECT_EQ(error.loc.span.length, 0u);
    EXPECT_EQ(*error.loc.src, c.text);
    EXPECT_EQ(error.src, c.text);
    EXPECT_EQ(error.normalized_src, c.printed);
  }
}

}  // namespace
}  // namespace orvane_policy_core::ast
