#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/kernel/deep_release.h"

namespace orvane_policy_core::ast {
namespace {

EntityUID uid(std::string type, std::string id) {
  return EntityUID(EntityType(*Name::try_from(InternalName(Id(std::move(type))))), Eid(std::move(id)));
}

Value located(Value v, std::size_t offset) {
  static auto src = parser::share_source("0123456789");
  return std::move(v).with_loc(Loc::make(offset, offset + 1, src));
}

Value set_of(std::vector<Value> values) { return Value::set(std::move(values)); }
Value rec(std::vector<std::pair<std::string, Value>> pairs) { return Value::record(std::move(pairs)); }

TEST(SetTest, BuildingCollapsesEqualValuesKeepingTheLastGiven) {
  Value set = set_of({located(3, 0), Value(1), located(3, 5)});
  ASSERT_NE(set.as_set(), nullptr);
  const Set& s = *set.as_set();
  EXPECT_EQ(s.size(), 2u);
  ASSERT_NE(s.fast(), nullptr);
  EXPECT_EQ(s.fast()->size(), 2u);
  EXPECT_EQ(set.to_string(), "[1, 3]");
  const Value& three = *std::next(s.begin());
  ASSERT_TRUE(three.loc().has_value());
  EXPECT_EQ(three.loc()->span.offset, 5u);
}

TEST(SetTest, EmptySetHasAnEmptyFastSet) {
  Value empty = set_of({});
  const Set& s = *empty.as_set();
  ASSERT_NE(s.fast(), nullptr);
  EXPECT_TRUE(s.fast()->empty());
  EXPECT_EQ(empty.to_string(), "[]");
  EXPECT_EQ(Set().size(), 0u);
  const std::vector<Value> probes = {Value(1), Value("a"), set_of({}), rec({})};
  for (const Value& probe : probes) EXPECT_FALSE(s.contains(probe)) << probe;
  const std::vector<Value> others = {set_of({}), set_of({1, 2}), set_of({1, rec({})}), set_of({set_of({})})};
  for (const Value& other : others) {
    EXPECT_TRUE(s.is_subset(*other.as_set())) << other;
    EXPECT_TRUE(s.is_disjoint(*other.as_set())) << other;
    EXPECT_TRUE(other.as_set()->is_disjoint(s)) << other;
  }
}

TEST(SetTest, MixedSetHasNoFastSetAndStillFindsLiterals) {
  Value mixed = set_of({1, set_of({2})});
  const Set& s = *mixed.as_set();
  EXPECT_EQ(s.fast(), nullptr);
  EXPECT_TRUE(s.contains(set_of({2})));
  EXPECT_TRUE(s.contains(Value(1)));
  EXPECT_FALSE(s.contains(Value(2)));
  EXPECT_FALSE(s.contains(set_of({1})));
}

TEST(SetTest, SubsetAndDisjointnessAcrossFastAndSlowSets) {
  struct Case {
    Value a, b;
    bool subset;
    bool disjoint;
  };
  const Case cases[] = {
      {set_of({1}), set_of({1, rec({})}), true, false},                // only this one fast
      {set_of({rec({})}), set_of({1, 2}), false, true},                // only the other fast
      {set_of({1, 2}), set_of({2, 1, 3}), true, false},                // both fast
      {set_of({1, 4}), set_of({1, 2}), false, false},
      {set_of({4, 5}), set_of({1, 2}), false, true},
      {set_of({rec({}), 1}), set_of({1, rec({}), 2}), true, false},    // neither fast
      {set_of({rec({{"a", 1}})}), set_of({rec({}), 1}), false, true},
      {set_of({"1"}), set_of({1}), false, true},                       // literals of different kinds
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.as_set()->is_subset(*c.b.as_set()), c.subset) << c.a << " <= " << c.b;
    EXPECT_EQ(c.a.as_set()->is_disjoint(*c.b.as_set()), c.disjoint) << c.a << " & " << c.b;
    EXPECT_EQ(c.b.as_set()->is_disjoint(*c.a.as_set()), c.disjoint) << c.b << " & " << c.a;
  }
}

TEST(ValueEqualityTest, Table) {
  struct Case {
    Value a, b;
    bool equal;
  };
  const Case cases[] = {
      {set_of({1, 2, 3}), set_of({3, 2, 1}), true},
      {located(1, 0), Value(1), true},
      {set_of({located(1, 2)}), set_of({1}), true},
      {set_of({1, 2}), set_of({1, 3}), false},
      {set_of({1, 2}), set_of({1, 2, 3}), false},
      {set_of({1, rec({})}), set_of({rec({}), 1}), true},
      {set_of({1, rec({})}), set_of({1, rec({{"a", 1}})}), false},
      {set_of({1}), set_of({1, rec({})}), false},
      {rec({{"a", 1}, {"b", 2}}), rec({{"b", 2}, {"a", 1}}), true},
      {rec({{"a", 1}}), rec({{"b", 1}}), false},
      {rec({{"a", 1}}), rec({{"a", 2}}), false},
      {rec({{"a", set_of({1})}}), rec({{"a", set_of({1})}}), true},
      {Value(1), set_of({1}), false},
      {Value(1), Value("1"), false},
      {set_of({}), rec({}), false},
      {Value(uid("T", "a")), Value(uid("T", "a")), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " == " << c.b;
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " == " << c.a;
    EXPECT_EQ((c.a <=> c.b) == 0, c.equal) << c.a << " <=> " << c.b;
    if (c.equal) {
      EXPECT_EQ(std::hash<Value>()(c.a), std::hash<Value>()(c.b)) << c.a;
    }
  }
}

TEST(ValueOrderTest, TotalOrderTable) {
  // Each value orders strictly before every later one.
  const std::vector<Value> ordered = {
      Value(false),
      Value(1),
      Value("z"),
      Value(uid("T", "a")),
      set_of({}),
      set_of({1}),
      set_of({1, 2}),
      set_of({2}),
      set_of({set_of({})}),
      rec({}),
      rec({{"a", 1}}),
      rec({{"a", 1}, {"b", 0}}),
      rec({{"a", 2}}),
      rec({{"b", 0}}),
  };
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    for (std::size_t j = 0; j < ordered.size(); ++j) {
      EXPECT_EQ(ordered[i] <=> ordered[j], i <=> j) << ordered[i] << " vs " << ordered[j];
    }
  }
}

TEST(ValueRecordTest, LaterPairWinsAndNamesOrderByteWise) {
  Value r = rec({{"a", 1}, {"b", 2}, {"a", 3}});
  ASSERT_NE(r.as_record(), nullptr);
  EXPECT_EQ(r.as_record()->size(), 2u);
  EXPECT_EQ(r.as_record()->at("a"), Value(3));
  EXPECT_EQ(rec({{"x", 1}, {"if", 2}, {"principal", 3}}).to_string(), "{\"if\": 2, principal: 3, x: 1}");
}

TEST(ValuePrintTest, UnboundedTable) {
  struct Case {
    Value value;
    std::string printed;
  };
  const Case cases[] = {
      {set_of({3, 1, 2}), "[1, 2, 3]"},
      {set_of({}), "[]"},
      {rec({}), "{}"},
      {rec({{"a", 1}, {"b c", true}}), "{a: 1, \"b c\": true}"},
      {rec({{"if", 1}, {"has", 2}, {"__orvane", 3}, {"", 4}}), "{\"\": 4, \"__orvane\": 3, \"has\": 2, \"if\": 1}"},
      {rec({{"principal", set_of({"x"})}}), "{principal: [\"x\"]}"},
      // Names that are not identifiers are written as escaped strings, never raw.
      {rec({{" a ", 1}}), "{\" a \": 1}"},
      {rec({{"q\"\n", 1}}), "{\"q\\\"\\n\": 1}"},
      {set_of({uid("User", "al\"ice"), "s"}), "[\"s\", User::\"al\\\"ice\"]"},
      {set_of({set_of({}), rec({{"k", set_of({1})}})}), "[[], {k: [1]}]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.to_string(), c.printed);
    EXPECT_EQ(to_string_bounded(c.value, std::nullopt), c.printed);
  }
}

TEST(ValuePrintTest, BoundedTable) {
  Value three = set_of({1, 2, 3});
  Value record = rec({{"a", 1}, {"b", 2}});
  Value nested = set_of({set_of({1, 2, 3}), set_of({4, 5, 6}), set_of({7})});
  struct Case {
    const Value& value;
    std::size_t limit;
    std::string printed;
  };
  const Case cases[] = {
      {three, 3, "[1, 2, 3]"},
      {three, 4, "[1, 2, 3]"},
      {three, 2, "[1, 2, .. ]"},
      {three, 1, "[1, .. ]"},
      {three, 0, "[.. ]"},
      {record, 1, "{a: 1, .. }"},
      {record, 0, "{.. }"},
      {record, 2, "{a: 1, b: 2}"},
      {nested, 2, "[[1, 2, .. ], [4, 5, .. ], .. ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_string_bounded(c.value, c.limit), c.printed) << c.limit;
}

TEST(ValueAccessTest, TypedAccessorsAndTheirTypeErrors) {
  Value one = located(1, 4);
  auto as_bool = one.get_as_bool();
  ASSERT_FALSE(as_bool.has_value());
  const auto& error = as_bool.error();
  auto* type_error = std::get_if<evaluator::TypeError>(&error.kind());
  ASSERT_NE(type_error, nullptr);
  EXPECT_EQ(type_error->expected, std::vector<types::Type>{types::Type::bool_type()});
  EXPECT_EQ(type_error->actual, types::Type::long_type());
  EXPECT_FALSE(type_error->advice.has_value());
  ASSERT_TRUE(error.source_loc().has_value());
  EXPECT_EQ(error.source_loc()->span.offset, 4u);
  EXPECT_EQ(error.message(), "type error: expected bool, got long");

  auto as_entity = Value("s").get_as_entity();
  ASSERT_FALSE(as_entity.has_value());
  EXPECT_EQ(as_entity.error().message(), "type error: expected (entity of type `any_entity_type`), got string");

  EXPECT_EQ(Value(true).get_as_bool().value(), true);
  EXPECT_EQ(Value("s").get_as_string().value().get(), "s");
  EXPECT_EQ(Value(uid("T", "a")).get_as_entity().value().get(), uid("T", "a"));
  EXPECT_EQ(set_of({1}).get_as_set().value().get().size(), 1u);
  EXPECT_EQ(rec({}).get_as_set().error().message(), "type error: expected set, got record");
  EXPECT_EQ(Value(true).get_as_string().error().message(), "type error: expected string, got bool");
}

TEST(ValueAccessTest, CopiedValuesShareALongString) {
  // Evaluation copies values freely; a long string must be shared by the copies, not copied.
  const std::string text(200, 'v');
  const Value original(text);
  const Value copy = original;
  const Value relocated = located(original, 3);
  const auto& held = original.get_as_string().value().get();
  EXPECT_EQ(held.view(), text);
  EXPECT_EQ(copy.get_as_string().value().get().data(), held.data());
  EXPECT_EQ(relocated.get_as_string().value().get().data(), held.data());
  EXPECT_EQ(copy, Value(text));
}

TEST(ValueTypeTest, TypeOfEachKind) {
  EXPECT_EQ(Value(true).type_of(), types::Type::bool_type());
  EXPECT_EQ(Value(1).type_of(), types::Type::long_type());
  EXPECT_EQ(Value("s").type_of(), types::Type::string_type());
  EXPECT_EQ(Value(uid("User", "a")).type_of().to_string(), "(entity of type `User`)");
  EXPECT_EQ(set_of({}).type_of(), types::Type::set_type());
  EXPECT_EQ(rec({}).type_of(), types::Type::record_type());
}

// A value nested far deeper than any recursive walk could go.
Value deep_value(std::size_t depth, int leaf = 0) {
  Value v(leaf);
  for (std::size_t i = 0; i < depth; ++i) v = (i % 2 == 0) ? set_of({std::move(v)}) : rec({{"k", std::move(v)}});
  return v;
}

TEST(DeepValueTest, WalksAndReleaseDoNotRecurse) {
  constexpr std::size_t depth = 100000;
  Value a = deep_value(depth);
  Value b = deep_value(depth);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a <=> b, std::strong_ordering::equal);
  EXPECT_EQ(std::hash<Value>()(a), std::hash<Value>()(b));
  std::string printed = a.to_string();
  EXPECT_EQ(printed.size(), depth / 2 * 2 + depth / 2 * 5 + 1);
  Value c = deep_value(depth, 1);  // differs only at the very bottom
  EXPECT_NE(a, c);
  EXPECT_EQ(a <=> c, std::strong_ordering::less);
}

}  // namespace
}  // namespace orvane_policy_core::ast
