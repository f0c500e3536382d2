/*
 * Checks how policy types print, sort, compare, hash, convert to schema types and answer attribute
 * questions. The first groups work on values built with the short helpers from the support header.
 * The last group asks its questions of an in-memory schema that a fixture fills anew for each
 * test. The table tests append every mismatch to one string and compare it with the empty string
 * at the end, so a single run shows all failing rows instead of stopping at the first.
 */
#include "orvane_policy_core/validator/types/types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvane_policy_core/validator/types/schema_queries.h"
#include "orvane_policy_core/validator/types/schema_type_conversion.h"
#include "validator/type_support.h"

namespace {

using namespace vtest;
using t::Type;

// Printed text must not depend on the order in which a type was built. The union given as B,
// App::A, A prints as A, App::A, B, and the record given as b then a prints a first. Optional
// attributes carry a question mark before the colon, and each attribute ends with a comma, the
// last one included.
TEST(TypeDisplay, EveryForm) {
  struct Case {
    Type type;
    std::string text;
  };
  const Case cases[] = {
      {never(), "__orvane::internal::Never"},
      {boolean(), "Bool"},
      {tru(), "__orvane::internal::True"},
      {fls(), "__orvane::internal::False"},
      {lng(), "Long"},
      {str(), "String"},
      {any_entity(), "__orvane::internal::AnyEntity"},
      {ety("App::User"), "App::User"},
      {union_of({"B", "App::A", "A"}), "__orvane::internal::Union<A, App::A, B>"},
      {any_set(), "Set<__orvane::internal::Any>"},
      {set(set(lng())), "Set<Set<Long>>"},
      {rec({{"b", opt(str())}, {"a", req(lng())}}), "{a: Long,b?: String,}"},
      {rec({}), "{}"},
      {Type::any_record(), "__orvane::internal::OpenRecord{}"},
      {open_rec({{"x y", req(boolean())}}), "__orvane::internal::OpenRecord{x y: Bool,}"},
      {rec({{"r", req(rec({{"s", opt(set(ety("U")))}}))}}), "{r: {s?: Set<U>,},}"},
      {ext("decimal"), "decimal"},
  };
  std::string faults;
  for (const Case& c : cases) {
    if (c.type.to_string() != c.text) faults += c.type.to_string() + " != " + c.text + "\n";
  }
  EXPECT_EQ(faults, "");
}

// Entity types compare as sorted lists of names, so A comes before the union of A and B, which
// comes before App::A. Records compare attribute name first, then type, then the required flag,
// optional before required. That is why a: Long precedes a?: String, which precedes a: String,
// while b: Bool comes after all three although Bool sorts before Long.
TEST(TypeValues, OrderFollowsVariantsThenFields) {
  // Each type sorts strictly before the next.
  const std::vector<Type> ascending = {
      never(),
      boolean(),
      tru(),
      fls(),
      lng(),
      str(),
      any_entity(),
      ety("A"),
      union_of({"A", "B"}),
      ety("App::A"),
      ety("B"),
      any_set(),
      set(boolean()),
      set(lng()),
      Type::any_record(),  // open before closed
      rec({}),
      rec({{"a", req(lng())}}),
      rec({{"a", opt(str())}}),
      rec({{"a", req(str())}}),
      rec({{"b", req(boolean())}}),
      ext("datetime"),
      ext("decimal"),
  };
  std::string faults;
  // Comparing i + 1 with the size avoids subtracting from an unsigned number, which would wrap
  // around for an empty list.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    if (!(ascending[i] < ascending[i + 1])) faults += ascending[i].to_string() + " !< " + ascending[i + 1].to_string() + "\n";
    // The reversed comparison and the equality test catch an ordering that disagrees with itself,
    // which would corrupt ordered containers keyed by type.
    if (!(ascending[i + 1] > ascending[i])) faults += "asymmetric at " + ascending[i].to_string() + "\n";
    if (ascending[i] == ascending[i + 1]) faults += "equal at " + ascending[i].to_string() + "\n";
  }
  EXPECT_EQ(faults, "");
  std::set<Type> merged{lng(), str(), lng(), ety("A"), ety("A")};
  // Five values go in and three stay: Long, String and the entity type A, because the repeated
  // Long and A compare as equivalent.
  EXPECT_EQ(merged.size(), 3u);
}

TEST(TypeValues, EqualityAndHashIgnoreLocationsAndSharing) {
  // The location covers the one character of the source text U. Only this value carries it, so the
  // checks below fail if the location leaks into equality or into the hash.
  auto loc = ast::Loc::make(0, 1, orvane_policy_core::parser::share_source("U"));
  Type located = t::Type::named_entity_reference(ast::EntityType(name("U").with_loc(loc)));
  EXPECT_EQ(located, ety("U"));
  std::hash<Type> h;
  EXPECT_EQ(h(located), h(ety("U")));
  // Separately built but equal maps and element types.
  Type a = rec({{"a", req(set(lng()))}, {"b", opt(ext("decimal"))}});
  // The same two attributes are given in the opposite order, so equality and hash must come from
  // the contents of the map and not from its construction or its address.
  Type b = rec({{"b", opt(ext("decimal"))}, {"a", req(set(lng()))}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(h(a), h(b));
  // Copies share the map.
  Type copy = a;
  EXPECT_EQ(copy.as<Type::Record>()->attrs.shared(), a.as<Type::Record>()->attrs.shared());
  // These pairs differ in a single trait each: openness, the required flag, and a set of any
  // element against a set whose element type is Never. Merging either set form into the other
  // would lose that difference.
  EXPECT_NE(rec({{"a", req(lng())}}), open_rec({{"a", req(lng())}}));
  EXPECT_NE(rec({{"a", req(lng())}}), rec({{"a", opt(lng())}}));
  EXPECT_NE(any_set(), set(never()));
  // Unequal values are allowed to share a hash in general. This check asks for more, namely that
  // the hash tells apart two variants that carry no data.
  EXPECT_NE(h(tru()), h(fls()));
}

TEST(TypeValues, AttributeMapsKeepTheLastPairAndByteOrder) {
  // The name b appears twice, first as a required Long and then as an optional Bool, and the later
  // pair wins. Upper case B is a separate name and sorts before a, since its byte value is lower.
  auto attrs = t::Attributes::with_attributes({{"b", req(lng())}, {"a", req(str())}, {"b", opt(boolean())}, {"B", req(lng())}});
  EXPECT_EQ(attrs.keys(), (std::vector<std::string>{"B", "a", "b"}));
  // A fatal assertion is used here because the next line dereferences the pointer, which is null
  // for a name the map lacks.
  ASSERT_NE(attrs.get_attr("b"), nullptr);
  EXPECT_EQ(*attrs.get_attr("b"), opt(boolean()));
  EXPECT_EQ(attrs.get_attr("c"), nullptr);
  auto required = t::Attributes::with_required_attributes({{"x", lng()}});
  EXPECT_TRUE(required.get_attr("x")->is_required);
}

// A map taken as it stands holds what the pairs of its entries give, and compares equal to it;
// pairs in and out of name order and repeated alike (the map keeps the last pair of a name).
TEST(TypeValues, AMapTakenWholeEqualsItsPairs) {
  using Pairs = std::vector<std::pair<std::string, t::AttributeType>>;
  // The last row mixes both difficulties. Its names sort by bytes as A, a1, a10, a2, not by
  // number, and a2 must end as the optional Bool from its second pair.
  const Pairs cases[] = {
      {},
      {{"a", req(lng())}},
      {{"a", req(lng())}, {"b", opt(str())}, {"c", req(boolean())}},
      {{"c", req(lng())}, {"a", opt(str())}, {"b", req(boolean())}},
      {{"a10", req(lng())}, {"a2", req(str())}, {"a1", opt(lng())}, {"a2", opt(boolean())}, {"A", req(lng())}},
  };
  for (const Pairs& pairs : cases) {
    t::Attributes::Map map;
    // Assigning over an existing entry makes the hand-built map keep the last pair of a name. A
    // plain insert would keep the first and make the a2 row disagree.
    for (const auto& [name, ty] : pairs) map.insert_or_assign(name, ty);
    const auto taken = t::Attributes::with_map(map);
    const auto paired = t::Attributes::with_attributes(pairs);
    EXPECT_EQ(taken, paired);
    EXPECT_EQ(taken.keys(), paired.keys());
    for (const auto& [name, ty] : map) {
      ASSERT_NE(taken.get_attr(name), nullptr);
      EXPECT_EQ(*taken.get_attr(name), ty) << name;
      EXPECT_EQ(*paired.get_attr(name), ty) << name;
    }
    EXPECT_EQ(rec(pairs), t::Type::record_with_attributes(taken, t::OpenTag::ClosedAttributes));
  }
}

TEST(EntityBound, SingleEntityAndSets) {
  auto one = t::EntityLUB::single_entity(entity_type("A"));
  ASSERT_NE(one.get_single_entity(), nullptr);
  EXPECT_EQ(one.get_single_entity()->to_string(), "A");
  // B is listed twice but counted once, which leaves two members. With more than one member there
  // is no single entity to return, so both accessors report none.
  auto two = *t::EntityLUB::from_types({entity_type("B"), entity_type("A"), entity_type("B")});
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(two.get_single_entity(), nullptr);
  EXPECT_EQ(two.into_single_entity(), std::nullopt);
  // An empty list of types has no bound, so the factory returns nothing rather than an empty
  // bound. Its result therefore has to be checked when the input may be empty.
  EXPECT_FALSE(t::EntityLUB::from_types({}).has_value());
  EXPECT_TRUE(one.is_subset_of(two));
  EXPECT_FALSE(two.is_subset_of(one));
}

// ---- conversion into schema value types

TEST(SchemaTypeConversion, EveryVariant) {
  struct Case {
    Type type;
    std::string result;  // the schema type printed, or the error text
  };
  // The conversion loses detail on purpose for True and False, which both become bool. Sets and
  // records convert their parts, so an error inside a set comes out unchanged. In the record with
  // a, n and z, the Long converts, Never at n fails, and the any-entity error for z is not the one
  // reported.
  const Case cases[] = {
      {never(), "error: 'Never' type is not representable in core::SchemaType"},
      {tru(), "bool"},
      {fls(), "bool"},
      {boolean(), "bool"},
      {lng(), "long"},
      {str(), "string"},
      {any_entity(), "error: any-entity type is not representable in core::SchemaType: AnyEntity"},
      {ety("App::User"), "`App::User`"},
      {union_of({"A", "B"}), "error: non-singleton LUB type is not representable in core::SchemaType"},
      {any_set(), "[]"},
      {set(set(ext("decimal"))), "[[decimal]]"},
      {rec({{"a", req(lng())}, {"b", opt(str())}}), "{ \"a\" => (required) long, \"b\" => (optional) string }"},
      {open_rec({{"a", req(lng())}}), "{ \"a\" => (required) long, ... }"},
      {rec({{"a", req(lng())}, {"n", req(never())}, {"z", req(any_entity())}}),
       "error: 'Never' type is not representable in core::SchemaType"},
      {set(union_of({"A", "B"})), "error: non-singleton LUB type is not representable in core::SchemaType"},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto got = t::to_schema_type(c.type);
    std::string text = got ? got->to_string() : "error: " + got.error();
    if (text != c.result) faults += c.type.to_string() + " -> " + text + "\n";
  }
  EXPECT_EQ(faults, "");
  // Openness is kept as the flag, not only in the text.
  auto open = t::to_schema_type(open_rec({}));
  ASSERT_TRUE(open);
  EXPECT_TRUE(std::get<ast::SchemaType::Record>(open->variant()).open_attrs);
  auto closed = t::to_schema_type(rec({}));
  EXPECT_FALSE(std::get<ast::SchemaType::Record>(closed->variant()).open_attrs);
}

// ---- queries over a schema

class FakeSchema : public t::ValidatorSchemaQueries {
 public:
  // Keyed by the printed type name, so lookups must print the type the same way. The map's
  // ordering also makes the list of entity type names come out sorted.
  std::map<std::string, t::EntityTypeFacts> types;
  std::vector<ast::EntityUID> actions;

  void add(const std::string& n, t::Attributes attrs, t::OpenTag open = t::OpenTag::ClosedAttributes) {
    // Adding a name again replaces its earlier facts, attributes and openness together.
    types.insert_or_assign(n, t::EntityTypeFacts{entity_type(n), std::move(attrs), open});
  }
  std::optional<t::EntityTypeFacts> get_entity_type(const ast::EntityType& ty) const override {
    auto it = types.find(ty.to_string());
    if (it == types.end()) return std::nullopt;
    return it->second;
  }
  std::optional<ast::EntityUID> get_action_id(const ast::EntityUID& uid) const override {
    auto it = std::find(actions.begin(), actions.end(), uid);
    // An action is known by its whole uid, type and id, so another id of the same type is not
    // found.
    if (it == actions.end()) return std::nullopt;
    return *it;
  }
  std::vector<ast::EntityType> entity_type_names() const override {
    std::vector<ast::EntityType> out;
    for (const auto& [_, facts] : types) out.push_back(facts.name);
    return out;
  }
  std::vector<ast::EntityUID> action_ids() const override { return actions; }
};

class SchemaQueries : public ::testing::Test {
 protected:
  // The types are picked to overlap in part: age is required on User and optional on Group, name
  // exists on User alone and size on Group alone. Open declares nothing but allows extra
  // attributes.
  void SetUp() override {
    schema.add("User", t::Attributes::with_attributes({{"age", req(lng())}, {"name", opt(str())}}));
    schema.add("Group", t::Attributes::with_attributes({{"age", opt(lng())}, {"size", req(lng())}}));
    schema.add("Open", t::Attributes::with_attributes({}), t::OpenTag::OpenAttributes);
    schema.actions.push_back(uid("Action", "view"));
  }
  FakeSchema schema;
};

TEST_F(SchemaQueries, EntityLiterals) {
  // For ordinary entities the type alone decides: alice is declared nowhere, yet the literal gets
  // type User.
  EXPECT_EQ(t::euid_literal(uid("User", "alice"), schema), ety("User"));
  EXPECT_EQ(t::euid_literal(uid("Ghost", "x"), schema), std::nullopt);
  EXPECT_EQ(t::euid_literal(uid("Action", "view"), schema), ety("Action"));
  // Actions are stricter. The type Action does occur in the schema, but the id edit was not
  // registered, so no type is given.
  EXPECT_EQ(t::euid_literal(uid("Action", "edit"), schema), std::nullopt);
}

TEST_F(SchemaQueries, MayHaveAttribute) {
  struct Case {
    Type type;
    std::string attr;
    bool may;
  };
  // The answer is false when the attribute is known to be absent, and true when it is present or
  // cannot be ruled out. For a union one member is enough: size is true through Group, other is
  // false for Group and User, and it turns true once the unknown Ghost joins. Types that hold no
  // attributes, such as Long and sets, give false.
  const Case cases[] = {
      {ety("User"), "age", true},
      {ety("User"), "size", false},
      {ety("Ghost"), "anything", true},   // unknown to the schema
      {ety("Open"), "anything", true},    // open attributes
      {union_of({"Group", "User"}), "size", true},
      {union_of({"Group", "User"}), "other", false},
      {union_of({"Ghost", "User"}), "other", true},
      {ety("Action"), "x", false},        // actions are skipped in the openness test
      {any_entity(), "x", true},
      {never(), "x", true},
      {rec({{"a", req(lng())}}), "a", true},
      {rec({{"a", req(lng())}}), "b", false},
      {Type::any_record(), "b", true},
      {lng(), "a", false},
      {any_set(), "a", false},
  };
  std::string faults;
  for (const Case& c : cases) {
    if (t::may_have_attr(schema, c.type, c.attr) != c.may) faults += c.type.to_string() + "." + c.attr + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST_F(SchemaQueries, AttributeTypesAndKnownNames) {
  EXPECT_EQ(t::lookup_attribute_type(schema, ety("User"), "age"), req(lng()));
  EXPECT_EQ(t::lookup_attribute_type(schema, ety("User"), "size"), std::nullopt);
  EXPECT_EQ(t::lookup_attribute_type(schema, rec({{"a", opt(str())}}), "a"), opt(str()));
  // An attribute that may exist does not have to have a known type. The table above says true for
  // an attribute of any entity, while this lookup finds nothing to return.
  EXPECT_EQ(t::lookup_attribute_type(schema, any_entity(), "age"), std::nullopt);
  EXPECT_EQ(t::lookup_attribute_type(schema, lng(), "age"), std::nullopt);
  // Several types: the attributes all have, merged permissively (optional when one is).
  EXPECT_EQ(t::lookup_attribute_type(schema, union_of({"Group", "User"}), "age"), opt(lng()));
  // Only Group declares size, so the intersection over both types drops it, even though the
  // may-have test answers true for the same union.
  EXPECT_EQ(t::lookup_attribute_type(schema, union_of({"Group", "User"}), "size"), std::nullopt);
  EXPECT_EQ(t::all_known_attrs(t::EntityLUB::single_entity(entity_type("User")), schema),
            (std::vector<std::string>{"age", "name"}));
  EXPECT_EQ(t::all_known_attrs(t::AnyEntity{}, schema), std::vector<std::string>{});
  // A type the schema does not know yields an empty attribute map, not an error.
  EXPECT_TRUE(t::get_attribute_types(t::EntityLUB::single_entity(entity_type("Ghost")), schema).empty());
}

}  // namespace
