/*
 * Exercises entity types, entity UIDs, literals and runtime types through what a caller can
 * observe: equality, order, hash, printed form and location. Two helpers build values from plain
 * strings, and most tests then loop over a table, comparing each value with an expected one or
 * with the same value built another way. A rule that runs through them is that a source location
 * is carried along but takes no part in equality or hashing. Equality and hash are often checked
 * together because the values serve as keys of unordered containers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/types.h"

namespace orvane_policy_core::ast {
namespace {

// The last component becomes the basename and those before it the path, so {"A", "B", "C"} gives
// path A, B and basename C. The list must not be empty, and the parts must form a name that
// try_from accepts, because its result is dereferenced directly.
EntityType type_named(std::vector<std::string> components, std::optional<Loc> loc = std::nullopt) {
  // This has to be a copy: back() returns a reference to the element that pop_back() destroys on
  // the next line.
  std::string basename = components.back();
  components.pop_back();
  std::vector<Id> path;
  for (auto& c : components) path.emplace_back(c);
  return EntityType(*Name::try_from(InternalName(Id(basename), std::move(path), std::move(loc))));
}

// The location goes on the UID alone. A test that needs a located type calls type_named with a
// location and constructs the EntityUID itself.
EntityUID uid(std::vector<std::string> type, std::string id, std::optional<Loc> loc = std::nullopt) {
  return EntityUID(type_named(std::move(type)), Eid(std::move(id)), std::move(loc));
}

TEST(EntityTypeTest, ActionTypesGoByBasenameOnly) {
  struct Case {
    std::vector<std::string> components;
    bool is_action;
  };
  // {"Action", "Group"} is false because Action stands only in the path there, while "action" and
  // "Actions" show that the whole basename must match, case included.
  const Case cases[] = {
      {{"Action"}, true},          {{"Ns", "Action"}, true}, {{"A", "B", "Action"}, true},
      {{"Action", "Group"}, false}, {{"action"}, false},      {{"Actions"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(type_named(c.components).is_action(), c.is_action) << type_named(c.components).to_string();
  }
}

TEST(EntityTypeTest, WithLocReplacesOnlyTheLocation) {
  auto src = parser::share_source("Ns::User");
  // The range 0 to 8 spans all of "Ns::User".
  EntityType located = type_named({"Ns", "User"}).with_loc(Loc::make(0, 8, src));
  ASSERT_TRUE(located.loc().has_value());
  EXPECT_EQ(located.loc()->src, src);
  EXPECT_EQ(located, type_named({"Ns", "User"}));
  // Passing nullopt removes the old location; it does not mean "leave as it is".
  EXPECT_FALSE(located.with_loc(std::nullopt).loc().has_value());
}

TEST(EntityUIDTest, PrintedFormEscapesTheId) {
  struct Case {
    EntityUID uid;
    std::string printed;
  };
  // The expected texts are escaped twice, once for C++ and once for the printed form, so
  // "\\\\x\\n" stands for \\x\n in the output. The id with an embedded NUL needs its explicit
  // length 3, or it would end after the "a". The last id is split into two literals because "a" is
  // a hex digit and would otherwise be read as part of the \x81 escape.
  const Case cases[] = {
      {uid({"Ns", "User"}, "alice"), "Ns::User::\"alice\""},
      {uid({"Ns", "User"}, ""), "Ns::User::\"\""},
      {uid({"T"}, "say \"hi\""), "T::\"say \\\"hi\\\"\""},
      {uid({"T"}, "\\x\n"), "T::\"\\\\x\\n\""},
      {uid({"T"}, "it's"), "T::\"it\\'s\""},
      {uid({"T"}, std::string("a\0b", 3)), "T::\"a\\0b\""},
      {uid({"T"}, "\x07"), "T::\"\\u{7}\""},
      {uid({"T"}, "\xe2\x80\x8b"), "T::\"\\u{200b}\""},        // zero width space, a format character
      {uid({"T"}, "\xc3\xa9t\xc3\xa9"), "T::\"\xc3\xa9t\xc3\xa9\""},  // printable letters stay
      {uid({"T"}, "\xcc\x81" "a\xcc\x81"), "T::\"\\u{301}a\xcc\x81\""},  // a leading combining mark only
  };
  for (const Case& c : cases) EXPECT_EQ(c.uid.to_string(), c.printed);
  // escaped() gives the id alone, without the type and the surrounding quotes.
  EXPECT_EQ(Eid("C:\\tmp").escaped(), "C:\\\\tmp");
}

TEST(EntityUIDTest, LocationsNeverCount) {
  auto src = parser::share_source("User::\"alice\"");
  EntityUID plain = uid({"User"}, "alice");
  EntityUID located_uid = uid({"User"}, "alice", Loc::make(0, 13, src));
  // Here only the type has a location, while located_uid has one only on the UID itself, so the
  // two places are tested apart.
  EntityUID located_type(type_named({"User"}, Loc::make(0, 4, src)), Eid("alice"));
  for (const EntityUID& other : {located_uid, located_type}) {
    EXPECT_EQ(plain, other);
    EXPECT_EQ(plain <=> other, std::strong_ordering::equal);
    EXPECT_EQ(std::hash<EntityUID>()(plain), std::hash<EntityUID>()(other));
  }
  // Each pair differs in one respect: the basename, the path, then the case of one letter in the
  // id.
  EXPECT_NE(uid({"User"}, "alice"), uid({"Admin"}, "alice"));
  EXPECT_NE(uid({"A", "User"}, "alice"), uid({"User"}, "alice"));
  EXPECT_NE(uid({"User"}, "alice"), uid({"User"}, "alicE"));
}

// A uid made straight from a checked name is the uid the general form makes: same value, same
// cached hash, both locations kept.
TEST(EntityUIDTest, MadeFromACheckedNameIsTheSameUid) {
  // This text is 17 characters long and its type part 8, which gives the two ranges used below.
  // The other rows reuse it, since only the offsets are checked.
  auto src = parser::share_source("Ns::User::\"alice\"");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"User"}, "alice"}, {{"Ns", "User"}, "alice"}, {{"A", "B", "C"}, ""},
      {{"T"}, std::string(40, 'x')}, {{"T"}, "say \"hi\""},
  };
  for (const auto& [components, id] : cases) {
    const EntityType type = type_named(components, Loc::make(0, 8, src));
    const EntityUID general(type, Eid(id), Loc::make(0, 17, src));
    // The direct form receives no EntityType, so the type's location has to travel inside this
    // name; the last check of the loop looks for its end, 8.
    Name name = type.name();
    std::string text = id;
    const EntityUID direct(std::move(name), Eid(std::move(text)), Loc::make(0, 17, src));
    EXPECT_EQ(direct, general);
    EXPECT_EQ(direct.hash(), general.hash());
    // The UID on the right has no location of its own, so the cached hash must not depend on one.
    EXPECT_EQ(direct.hash(), EntityUID(type, Eid(id)).hash());
    EXPECT_EQ(direct.to_string(), general.to_string());
    EXPECT_EQ(direct.eid().as_str(), id);
    ASSERT_TRUE(direct.loc().has_value());
    EXPECT_EQ(direct.loc()->end(), 17u);
    ASSERT_TRUE(direct.entity_type().loc().has_value());
    EXPECT_EQ(direct.entity_type().loc()->end(), 8u);
  }
}

// A uid remade for another id, of its own type or another, is the uid made for them: equal, with
// the same hash and printed form, whatever ids it held before (longer, shorter, empty).
TEST(EntityUIDTest, RemadeForAnotherIdIsTheUidMadeSo) {
  const std::vector<EntityType> types = {type_named({"User"}), type_named({"Ns", "Doc"}), type_named({"T"})};
  const std::vector<std::string> ids = {"alice", "", std::string(40, 'x'), "b", "say \"hi\"", "u-12345678", "alice"};
  EntityUID reused = EntityUID(types[0], Eid("first"));
  std::size_t k = 0;
  for (const std::string& id : ids) {
    // k keeps counting across ids while t restarts, so the type kept or given changes from id to
    // id. It begins: keep User, give Ns::Doc, keep Ns::Doc, then for the next id give User, keep
    // User, give T.
    for (std::size_t t = 0; t < types.size(); ++t, ++k) {
      // Every other time its own type (no type given), else the next one.
      const EntityType& type = k % 2 == 0 ? reused.entity_type() : types[t];
      // Copied before reuse_for runs, so the expectation does not rest on the object that call
      // changes.
      const EntityType expected_type = type;
      // A null type means "keep your own", yet the hash passed is in both cases that of the type
      // the result will have.
      reused.reuse_for(k % 2 == 0 ? nullptr : &types[t], EntityUID::hashed_type(expected_type), id);
      const EntityUID made(expected_type, Eid(id));
      EXPECT_EQ(reused, made) << id;
      EXPECT_EQ(reused.hash(), made.hash()) << id;
      EXPECT_EQ(reused.to_string(), made.to_string());
      EXPECT_EQ(reused.entity_type(), expected_type);
    }
  }
}

TEST(EntityUIDTest, SameTypeOrdersById) {
  // A prefix sorts before the longer id, and length alone decides nothing: "ab" comes before "b".
  std::vector<EntityUID> uids = {uid({"T"}, "b"), uid({"T"}, "ab"), uid({"T"}, "a"), uid({"T"}, "")};
  std::sort(uids.begin(), uids.end());
  std::vector<std::string> ids;
  for (const auto& u : uids) ids.push_back(u.eid().as_str());
  EXPECT_EQ(ids, (std::vector<std::string>{"", "a", "ab", "b"}));
  // Across types the order is total and consistent with equality.
  EXPECT_NE(uid({"A"}, "z") <=> uid({"B"}, "a"), std::strong_ordering::equal);
  // Exactly one of the two directions must hold. Which one is left open, so the order between
  // types is not fixed here.
  EXPECT_EQ(uid({"A"}, "z") < uid({"B"}, "a"), !(uid({"B"}, "a") < uid({"A"}, "z")));
}

TEST(EntityUIDTest, TypeOfIsTheEntityType) {
  auto src = parser::share_source("Ns::User");
  EntityUID alice(type_named({"Ns", "User"}, Loc::make(0, 8, src)), Eid("alice"));
  types::Type t = type_of(alice);
  EXPECT_EQ(t.kind(), types::TypeKind::Entity);
  ASSERT_NE(t.entity_type(), nullptr);
  EXPECT_EQ(*t.entity_type(), type_named({"Ns", "User"}));
  // Equality ignores locations, so the check above would pass without one; this shows that it
  // survived.
  EXPECT_TRUE(t.entity_type()->loc().has_value());
  EXPECT_EQ(t.to_string(), "(entity of type `Ns::User`)");
}

TEST(LiteralTest, OrderAcrossAndWithinVariants) {
  // Each literal must order strictly before every later one. The strings cross the length up to
  // which a text is held inline (15 bytes), so both forms and mixed pairs are compared.
  const std::string a15(15, 'a');
  // The order is booleans, integers, strings, then UIDs. Strings compare byte by byte as unsigned
  // values, so "a\0b" comes before fifteen "a"s and "\xc3\xa9" after "b".
  const std::vector<Literal> ordered = {
      Literal(false), Literal(true), Literal(std::int64_t{INT64_MIN}), Literal(-1), Literal(0), Literal(7),
      Literal(""),    Literal("a"),  Literal(std::string("a\0b", 3)),  Literal(a15),
      Literal(a15 + std::string(1, '\0')), Literal(a15 + "a"), Literal(std::string(40, 'a')), Literal(a15 + "b"),
      Literal("ab"),  Literal("b"),   Literal("\xc3\xa9"), Literal("\xc3\xa9" + a15),
      Literal(uid({"T"}, "a")),      Literal(uid({"T"}, "b")),
  };
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      // Comparing the indexes gives the expected result for each pair, in both directions and for
      // an element against itself.
      EXPECT_EQ(ordered[i] <=> ordered[j], i <=> j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(ordered[i] == ordered[j], i == j);
    }
  }
}

TEST(LiteralTest, EqualStringsAreEqualAndHashEquallyHoweverBuilt) {
  // Each text built every way a literal is built, copied and moved; all must be one literal.
  std::string faults;
  std::unordered_set<Literal> distinct;
  for (const std::string& text : {std::string(), std::string("x"), std::string(15, 'y'), std::string(16, 'y'),
                                  std::string(300, 'z'), std::string("nul\0inside a long text", 23)}) {
    const Literal from_string(text);
    Literal source(std::string_view{text});
    const std::vector<Literal> forms = {from_string,
                                        Literal(std::string_view{text}),
                                        Literal(std::string(text)),
                                        Literal(ImmutableText(text)),
                                        Literal(*from_string.as_string()),
                                        std::move(source)};
    for (const Literal& form : forms) {
      // Mismatches are gathered in faults and checked once at the end, so one run names every text
      // that failed.
      if (form != from_string || (form <=> from_string) != 0) faults += "unequal forms of " + from_string.to_string() + "\n";
      if (std::hash<Literal>()(form) != std::hash<Literal>()(from_string)) faults += "hashes of " + from_string.to_string() + "\n";
      if (form.as_string() == nullptr || form.as_string()->view() != text) faults += "text of " + from_string.to_string() + "\n";
      distinct.insert(form);
    }
  }
  EXPECT_EQ(faults, "");
  // Six forms of six texts are inserted, and each text must collapse to one entry.
  EXPECT_EQ(distinct.size(), 6u);
}

TEST(LiteralTest, PrintedForms) {
  struct Case {
    Literal lit;
    std::string printed;
  };
  const Case cases[] = {
      {Literal(true), "true"},
      {Literal(false), "false"},
      {Literal(-5), "-5"},
      {Literal(std::int64_t{INT64_MIN}), "-9223372036854775808"},
      {Literal(std::int64_t{INT64_MAX}), "9223372036854775807"},
      {Literal("it's"), "\"it\\'s\""},
      {Literal("a\nb"), "\"a\\nb\""},
      {Literal("q\"q"), "\"q\\\"q\""},
      {Literal(std::string(16, 'x') + "\n\""), "\"xxxxxxxxxxxxxxxx\\n\\\"\""},
      {Literal(uid({"Ns", "User"}, "alice")), "Ns::User::\"alice\""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.lit.to_string(), c.printed);
}

TEST(LiteralTest, EntityLiteralsIgnoreLocationsAndHashEqually) {
  auto src = parser::share_source("T::\"a\"");
  Literal plain(uid({"T"}, "a"));
  Literal located(uid({"T"}, "a", Loc::make(0, 6, src)));
  EXPECT_EQ(plain, located);
  EXPECT_EQ(std::hash<Literal>()(plain), std::hash<Literal>()(located));
  // Equal contents in different variants are different literals.
  EXPECT_NE(Literal(true), Literal(1));
  EXPECT_NE(Literal("1"), Literal(1));
  // Of the six entries the second Literal(1) and the located UID are duplicates, which leaves 1,
  // true, "1" and T::"a".
  std::unordered_set<Literal> set = {Literal(1), Literal(true), Literal("1"), Literal(1), plain, located};
  EXPECT_EQ(set.size(), 4u);
}

TEST(RuntimeTypeTest, PrintedFormsAndOrder) {
  auto ext_name = *Name::try_from(InternalName(Id("decimal")));
  // User sorts before Ns::User, so the order is not that of the printed text, where "N" would come
  // first.
  const std::vector<types::Type> ordered = {
      types::Type::bool_type(),   types::Type::long_type(),
      types::Type::string_type(), types::Type::set_type(),
      types::Type::record_type(), types::Type::entity(type_named({"User"})),
      types::Type::entity(type_named({"Ns", "User"})),
      types::Type::extension(ext_name),
  };
  // Matched to the list above by index, so a type added there needs its text at the same position
  // here.
  const std::vector<std::string> printed = {
      "bool", "long", "string", "set", "record", "(entity of type `User`)", "(entity of type `Ns::User`)", "decimal"};
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    EXPECT_EQ(ordered[i].to_string(), printed[i]);
    for (std::size_t j = 0; j < ordered.size(); ++j) EXPECT_EQ(ordered[i] <=> ordered[j], i <=> j);
  }
}

}  // namespace
}  // namespace orvane_policy_core::ast
