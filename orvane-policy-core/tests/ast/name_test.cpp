/*
 * Checks the rules for identifiers and qualified names: which texts have a valid shape, which
 * words are reserved, and how names print, compare, hash and gain a namespace. Most tests build an
 * InternalName from a list of components through make_name, and those that need a checked Name
 * pass it through Name::try_from. That step is where the reserved namespace word is refused.
 * Locations travel with a name but must not affect its equality, order or hash.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/slot.h"

namespace orvane_policy_core::ast {
namespace {

// The last component becomes the basename and the rest the path, so {"A", "B", "C"} is C within
// A::B. The list must not be empty, because back() is undefined then. The basename is copied out
// before pop_back destroys it.
InternalName make_name(std::vector<std::string> components, std::optional<Loc> loc = std::nullopt) {
  std::string basename = components.back();
  components.pop_back();
  std::vector<Id> path;
  for (auto& c : components) path.emplace_back(c);
  return InternalName(Id(basename), std::move(path), std::move(loc));
}

// Dereferences the result unchecked, so it is meant for components that do not include the
// reserved namespace word; a refused name would be undefined behavior here.
Name checked(std::vector<std::string> components) { return *Name::try_from(make_name(std::move(components))); }

// Being normalized takes both a valid shape and a word that is not reserved: "if" fails on the
// second count, "1a" on the first. A reserved word inside a longer one does no harm, as
// "__orvane_x" shows. The two-byte UTF-8 letter fails because letters outside ASCII are not
// accepted.
TEST(IdentifierShape, NormalizedIdentTable) {
  struct Case {
    std::string text;
    bool normalized;
  };
  const Case cases[] = {
      {"", false},        {"1a", false},       {"a-b", false},   {"a\n", false},   {"if", false},
      {"has", false},     {"__orvane", false}, {"true", false},  {" a", false},    {"\xc3\xa9", false},
      {"_", true},        {"principal", true}, {"a1_B", true},   {"when", true},   {"__orvane_x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_normalized_ident(c.text), c.normalized) << "text: " << c.text;
}

TEST(IdentifierShape, ReservedWordsAreExactlyTen) {
  std::vector<std::string_view> words(reserved_ids().begin(), reserved_ids().end());
  // Sorting both sides in the same order keeps the test independent of how reserved_ids() arranges
  // its words.
  std::sort(words.begin(), words.end());
  const std::vector<std::string_view> expected = {"__orvane", "else", "false", "has", "if",
                                                  "in",       "is",   "like",  "then", "true"};
  EXPECT_EQ(words, expected);
  // Each word is reserved, and no word a byte longer or shorter, nor one of 64 bytes or more.
  for (std::string_view word : reserved_ids()) {
    EXPECT_TRUE(is_reserved_id(word)) << word;
    EXPECT_FALSE(is_reserved_id(std::string(word) + "s")) << word;
    EXPECT_FALSE(is_reserved_id(word.substr(1))) << word;
  }
  EXPECT_FALSE(is_reserved_id(std::string(64, 'i')));
  EXPECT_FALSE(is_reserved_id(std::string(200, 'i')));
  // These words have a meaning in policies but remain usable as identifiers.
  for (std::string_view keyword : {"permit", "forbid", "when", "unless", "principal", "action", "resource", "context"}) {
    EXPECT_FALSE(is_reserved_id(keyword)) << keyword;
  }
}

// Looks at shape alone, so "if::has" matches although both parts are reserved words. The whole
// text has to match: a trailing newline, a lone colon or a third colon is enough to fail.
TEST(IdentifierShape, NameShapeTable) {
  struct Case {
    std::string text;
    bool matches;
  };
  const Case cases[] = {
      {"A", true},      {"A::B", true},   {"a::b::_c1", true}, {"if::has", true},  {"", false},
      {"A::", false},   {"::A", false},   {"A :: B", false},   {"A:::B", false},   {"A::1", false},
      {"A::B\n", false}, {"A:B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(matches_name_shape(c.text), c.matches) << "text: " << c.text;
}

TEST(UnreservedIdTest, RefusesOnlyTheReservedNamespaceWord) {
  // Keywords such as "if" pass, since this type guards the reserved namespace word and leaves
  // keywords to the grammar.
  EXPECT_TRUE(UnreservedId::try_from(Id("if")).has_value());
  EXPECT_TRUE(UnreservedId::try_from(Id("__orvane_")).has_value());
  auto refused = UnreservedId::try_from(Id("__orvane"));
  ASSERT_FALSE(refused.has_value());
  // The error carries the refused word as a full name of one component, which is why the message
  // shows it twice.
  EXPECT_EQ(refused.error().name(), InternalName::reserved_namespace());
  EXPECT_EQ(refused.error().message(), "The name `__orvane` contains `__orvane`, which is reserved");
  EXPECT_EQ(UnreservedId::empty().as_str(), "");
}

// The namespace is the printed path without the basename or its separator, and empty for an
// unqualified name.
TEST(InternalNameTest, PrintedFormAndNamespace) {
  struct Case {
    std::vector<std::string> components;
    std::string printed;
    std::string ns;
  };
  const Case cases[] = {
      {{"C"}, "C", ""},
      {{"A", "B", "C"}, "A::B::C", "A::B"},
      {{"N", "M", "T"}, "N::M::T", "N::M"},
  };
  for (const Case& c : cases) {
    InternalName name = make_name(c.components);
    EXPECT_EQ(name.to_string(), c.printed);
    EXPECT_EQ(name.namespace_text(), c.ns);
  }
}

// A namespace is put in front only of an unqualified name: T with N::M gives N::M::T, while X::T
// with N stays X::T. An absent namespace also leaves the name as it was.
TEST(InternalNameTest, QualifyWith) {
  auto src = parser::share_source("T");
  InternalName t = make_name({"T"}, Loc::make(0, 1, src));
  InternalName ns = make_name({"N", "M"});

  InternalName qualified = t.qualify_with(ns);
  EXPECT_EQ(qualified.to_string(), "N::M::T");
  ASSERT_TRUE(qualified.loc().has_value());
  // The qualified name keeps the source of the name being qualified, although the namespace has no
  // location at all.
  EXPECT_EQ(qualified.loc()->src, src);

  InternalName already = make_name({"X", "T"});
  EXPECT_EQ(already.qualify_with(make_name({"N"})).to_string(), "X::T");
  EXPECT_EQ(t.qualify_with(std::optional<InternalName>()).to_string(), "T");
  EXPECT_EQ(t.qualify_with(make_name({"N"})).to_string(), "N::T");
}

// The word is searched for in the path as well as the basename, and must fill a whole component,
// so "__orvaneX" is fine. try_from has to agree with is_reserved for each row.
TEST(InternalNameTest, ReservedCheckLooksAtEveryComponent) {
  struct Case {
    std::vector<std::string> components;
    bool reserved;
  };
  const Case cases[] = {
      {{"__orvane"}, true},           {{"__orvane", "T"}, true}, {{"N", "__orvane"}, true},
      {{"A", "__orvane", "B"}, true}, {{"__orvaneX", "T"}, false}, {{"if", "has"}, false},
  };
  for (const Case& c : cases) {
    InternalName name = make_name(c.components);
    EXPECT_EQ(name.is_reserved(), c.reserved) << name.to_string();
    auto converted = Name::try_from(name);
    EXPECT_EQ(converted.has_value(), !c.reserved) << name.to_string();
    if (!converted) {
      EXPECT_EQ(converted.error().message(),
                "The name `" + name.to_string() + "` contains `__orvane`, which is reserved");
    }
  }
}

TEST(InternalNameTest, LocationsNeverCount) {
  auto src = parser::share_source("xx A::B yy");
  // Bytes 3 up to 7 of the source are exactly "A::B", so the location is a realistic one and still
  // must not matter.
  InternalName located = make_name({"A", "B"}, Loc::make(3, 7, src));
  InternalName plain = make_name({"A", "B"});
  EXPECT_EQ(located, plain);
  EXPECT_EQ(located <=> plain, std::strong_ordering::equal);
  // Equal names must hash alike, or a lookup by a located name would miss a plain one stored in a
  // hash set.
  EXPECT_EQ(std::hash<InternalName>()(located), std::hash<InternalName>()(plain));
  EXPECT_EQ(located.to_string(), "A::B");
}

// Joined without separators, "ab" with "c" and "a" with "bc" give the same bytes, so components
// have to be compared one by one.
TEST(InternalNameTest, EqualityAndHashSeparateComponents) {
  // The same bytes split differently are different names.
  EXPECT_NE(make_name({"ab", "c"}), make_name({"a", "bc"}));
  EXPECT_NE(make_name({"A", "B"}), make_name({"B"}));
  EXPECT_NE(make_name({"A", "B"}), make_name({"C", "B"}));
  // The first and last entries are equal, which leaves two names in the set.
  std::unordered_set<InternalName> set = {make_name({"A", "B"}), make_name({"B"}), make_name({"A", "B"})};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(make_name({"A", "B"}, Loc::make(0, 1, parser::share_source("A")))));
}

// Basenames are compared first, so Z::A comes before B. Among equal basenames the paths are
// compared component by component, and a path that is a prefix of another goes first: N::A, then
// N::M::A, then Z::A. Length alone does not decide, since N::M::A precedes the shorter Z::A.
TEST(InternalNameTest, OrderIsBasenameFirstThenPathShorterFirst) {
  std::vector<InternalName> names = {make_name({"A", "C"}), make_name({"B"}), make_name({"Z", "A"}),
                                     make_name({"N", "A"}), make_name({"A"}), make_name({"N", "M", "A"}),
                                     make_name({"AB"}),     make_name({"N", "B"})};
  std::sort(names.begin(), names.end());
  std::vector<std::string> printed;
  for (const auto& n : names) printed.push_back(n.to_string());
  const std::vector<std::string> expected = {"A", "N::A", "N::M::A", "Z::A", "AB", "B", "N::B", "A::C"};
  EXPECT_EQ(printed, expected);

  // Name must follow the same order as InternalName: A::C comes last because its basename C is the
  // largest.
  std::vector<Name> three = {checked({"A", "C"}), checked({"B"}), checked({"Z", "A"})};
  std::sort(three.begin(), three.end());
  EXPECT_EQ(three[0].to_string(), "Z::A");
  EXPECT_EQ(three[1].to_string(), "B");
  EXPECT_EQ(three[2].to_string(), "A::C");
}

// As a signed char, 0xc3 would be negative and sort before "z". Uppercase letters come before
// lowercase ones, and a prefix before the longer text.
TEST(InternalNameTest, ByteWiseOrderTreatsHighBytesAsLarge) {
  // Byte-wise order compares bytes as unsigned: a non-ASCII byte sorts after every ASCII one.
  EXPECT_LT(InternalName(Id("z")), InternalName(Id("\xc3\xa9")));
  EXPECT_LT(Id("a"), Id("ab"));
  EXPECT_LT(Id("B"), Id("a"));
}

TEST(NameTest, BasenameAndComponents) {
  Name name = checked({"Ns", "Sub", "User"});
  EXPECT_EQ(name.basename().as_str(), "User");
  ASSERT_EQ(name.path().size(), 2u);
  EXPECT_EQ(name.namespace_text(), "Ns::Sub");

  std::vector<std::string> path = {"A", "B"};
  auto built = Name::from_components(path, "C");
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->to_string(), "A::B::C");
  std::vector<std::string> reserved_path = {"__orvane"};
  // from_components applies the reserved check to the path and, in the next line, to the basename
  // even when the path is empty.
  EXPECT_FALSE(Name::from_components(reserved_path, "C").has_value());
  EXPECT_FALSE(Name::from_components({}, "__orvane").has_value());
}

// Checking a name taken as a temporary or as a kept value: the result, or the error, holds the
// whole name with its location, and a kept value is left as it was.
TEST(NameTest, TryFromKeepsTheWholeNameEitherWay) {
  auto src = parser::share_source("Ns::Sub::User");
  const std::vector<std::vector<std::string>> cases = {
      {"User"}, {"Ns", "User"}, {"Ns", "Sub", "User"}, {"__orvane"}, {"Ns", "__orvane", "User"}, {"Ns", "__orvane"},
  };
  for (const auto& components : cases) {
    // Each row gets the same location, whose end of 13 is the length of "Ns::Sub::User"; it need
    // not fit the shorter names, because the test only follows it through the conversion.
    const InternalName original = make_name(components, Loc::make(0, 13, src));
    const bool reserved = original.is_reserved();
    const InternalName kept = original;
    auto from_kept = Name::try_from(kept);
    // The inner copy makes a temporary for try_from to take, so original stays intact for the
    // comparisons below.
    auto from_temporary = Name::try_from(InternalName(original));
    EXPECT_EQ(kept.to_string(), original.to_string());
    EXPECT_EQ(kept.path().size(), original.path().size());
    for (const auto* result : {&from_kept, &from_temporary}) {
      ASSERT_EQ(result->has_value(), !reserved) << original.to_string();
      // The name sits in the error when refused and in the Name when accepted; choosing here lets
      // one set of checks cover both outcomes.
      const InternalName& held = reserved ? result->error().name() : (*result)->internal();
      EXPECT_EQ(held, original);
      EXPECT_EQ(held.to_string(), original.to_string());
      ASSERT_TRUE(held.loc().has_value()) << original.to_string();
      EXPECT_EQ(held.loc()->src, src);
      EXPECT_EQ(held.loc()->end(), 13u);
    }
  }
}

// Qualifying one checked name with another yields a Name again, with the same rule that an already
// qualified name is left alone.
TEST(NameTest, QualifyWithNameStaysAName) {
  Name t = checked({"T"});
  EXPECT_EQ(t.qualify_with(checked({"N", "M"})).to_string(), "N::M::T");
  EXPECT_EQ(checked({"X", "T"}).qualify_with(checked({"N"})).to_string(), "X::T");
}

// The order puts the principal slot before the resource slot, and the differing hashes keep the
// two apart in hashed containers.
TEST(SlotIdTest, PrintedFormsAndOrder) {
  EXPECT_EQ(SlotId::principal().to_string(), "?principal");
  EXPECT_EQ(SlotId::resource().to_string(), "?resource");
  EXPECT_LT(SlotId::principal(), SlotId::resource());
  EXPECT_NE(std::hash<SlotId>()(SlotId::principal()), std::hash<SlotId>()(SlotId::resource()));
}

}  // namespace
}  // namespace orvane_policy_core::ast
