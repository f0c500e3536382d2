#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/kernel/deep_release.h"
#include "support/small_stack.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::ast;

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

// On a 256 KiB stack, a thirty-second of a main thread's 8 MiB, with a twenty-fifth of the levels
// that stack would need: fewer bytes a level than the main thread gives.
TEST(DeepValueTest, WalksAndReleaseDoNotRecurse) {
  testing_support::on_small_stack(256 * 1024, [] {
    constexpr std::size_t depth = 4000;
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
  });
}

// The sets as an ordered set of their elements would hold them: equal values collapse, the one
// given last kept (with its location).
std::vector<Value> reference_elements(const std::vector<Value>& given) {
  std::set<Value, ValueLess> ordered;
  for (const Value& value : given) {
    auto [at, inserted] = ordered.insert(value);
    if (!inserted) ordered.insert(ordered.erase(at), value);
  }
  return {ordered.begin(), ordered.end()};
}

std::string printed_elements(const std::vector<Value>& elements) {
  std::string out = "[";
  for (std::size_t i = 0; i < elements.size(); ++i) out += (i ? ", " : "") + elements[i].to_string();
  return out + "]";
}

// Values of a few kinds from small pools, so that generated sets repeat elements; every value
// is located at its position in the generated list.
class SetGenerator {
 public:
  explicit SetGenerator(std::uint64_t seed) : random_(seed) {}

  enum class Kinds { Strings, Literals, Mixed };

  // `count` values of those kinds.
  std::vector<Value> values(std::size_t count, Kinds kinds) {
    std::vector<Value> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(located(one(kinds), i % 10));
    return out;
  }

 private:
  Value one(Kinds kinds) {
    static const char* const texts[] = {"", "a", "b", "ab", "staff", "editors", "a text longer than fifteen bytes",
                                        "a text longer than fifteen bytez"};
    if (kinds == Kinds::Strings) return Value(texts[pick(std::size(texts))]);
    switch (pick(kinds == Kinds::Mixed ? 7 : 5)) {
      case 0: return Value(static_cast<std::int64_t>(pick(12)) - 6);
      case 1: return Value(texts[pick(std::size(texts))]);
      case 2: return Value(pick(2) == 1);
      case 3: return Value(uid(pick(2) ? "User" : "Group", std::string(1, static_cast<char>('a' + pick(4)))));
      case 4: return Value(texts[pick(3)]);
      case 5: return set_of({Value(static_cast<std::int64_t>(pick(3))), Value(texts[pick(3)])});
      default: return rec({{texts[pick(3)], Value(static_cast<std::int64_t>(pick(3)))}});
    }
  }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }

  std::mt19937_64 random_;
};

// Generated sets of every size up to past the size where sets of literals start keeping a hash
// set, of strings alone, of literals and mixed: each against the ordered-set reference, alone
// and in pairs.
TEST(SetFormsTest, GeneratedSetsAnswerAsTheOrderedReference) {
  SetGenerator generate(55);
  struct Built {
    Value set;
    std::vector<Value> reference;
  };
  std::vector<Built> built;
  const std::size_t largest = 2 * Set::max_unindexed + 3;
  for (std::size_t count = 0; count <= largest; ++count) {
    for (auto kinds : {SetGenerator::Kinds::Strings, SetGenerator::Kinds::Literals, SetGenerator::Kinds::Mixed}) {
      for (int repeat = 0; repeat < 5; ++repeat) {
        std::vector<Value> given = generate.values(count, kinds);
        // Also given in order with runs of equals (the last of each kept by its location), and
        // in order but for the first, found out of order only at the end.
        if (repeat >= 3) std::stable_sort(given.begin(), given.end(), ValueLess());
        if (repeat == 4 && !given.empty()) std::rotate(given.begin(), given.begin() + 1, given.end());
        built.push_back({set_of(given), reference_elements(given)});
      }
    }
  }
  for (const Built& b : built) {
    const Set& set = *b.set.as_set();
    const std::string label = printed_elements(b.reference);
    ASSERT_EQ(set.size(), b.reference.size()) << label;
    EXPECT_EQ(set.empty(), b.reference.empty()) << label;
    // Order and the location of each element kept.
    std::size_t i = 0;
    for (const Value& element : set) {
      EXPECT_EQ(element <=> b.reference[i], std::strong_ordering::equal) << label << " at " << i;
      EXPECT_EQ(element.loc(), b.reference[i].loc()) << label << " at " << i;
      ++i;
    }
    EXPECT_EQ(b.set.to_string(), label);
    bool literals = std::all_of(b.reference.begin(), b.reference.end(), [](const Value& v) { return v.as_lit(); });
    EXPECT_EQ(set.all_literals(), literals) << label;
    EXPECT_EQ(set.fast() != nullptr, literals) << label;
    if (set.fast()) EXPECT_EQ(set.fast()->size(), b.reference.size()) << label;
    const auto ordered = set.authoritative();
    EXPECT_TRUE(std::equal(ordered->begin(), ordered->end(), b.reference.begin(), b.reference.end())) << label;
    // Membership of every element and of values near them.
    for (std::size_t o = 0; o < built.size(); o += 7) {
      for (const Value& probe : built[o].reference) {
        bool expected = std::any_of(b.reference.begin(), b.reference.end(), [&](const Value& v) { return v == probe; });
        EXPECT_EQ(set.contains(probe), expected) << label << " contains " << probe;
        if (const Literal* lit = probe.as_lit()) EXPECT_EQ(set.contains(*lit), expected) << label << " contains " << probe;
      }
    }
  }
  // Pairs: equality, order, hashing, subset and disjointness.
  for (std::size_t x = 0; x < built.size(); x += 3) {
    for (std::size_t y = 0; y < built.size(); y += 4) {
      const Built& a = built[x];
      const Built& b = built[y];
      const std::string label = printed_elements(a.reference) + " vs " + printed_elements(b.reference);
      auto in_b = [&](const Value& v) { return std::any_of(b.reference.begin(), b.reference.end(), [&](const Value& w) { return v == w; }); };
      bool equal = a.reference.size() == b.reference.size() && std::all_of(a.reference.begin(), a.reference.end(), in_b);
      EXPECT_EQ(a.set == b.set, equal) << label;
      EXPECT_EQ(a.set <=> b.set, std::lexicographical_compare_three_way(a.reference.begin(), a.reference.end(),
                                                                         b.reference.begin(), b.reference.end()))
          << label;
      if (equal) EXPECT_EQ(std::hash<Value>()(a.set), std::hash<Value>()(b.set)) << label;
      EXPECT_EQ(a.set.as_set()->is_subset(*b.set.as_set()), std::all_of(a.reference.begin(), a.reference.end(), in_b))
          << label;
      EXPECT_EQ(a.set.as_set()->is_disjoint(*b.set.as_set()), std::none_of(a.reference.begin(), a.reference.end(), in_b))
          << label;
    }
  }
}

// Around the size where sets of literals start keeping a hash set: the same elements answer
// the same whichever side of it their set lies on.
TEST(SetFormsTest, TheSwitchBetweenFormsChangesNoAnswer) {
  for (std::size_t size : {Set::max_unindexed - 1, Set::max_unindexed, Set::max_unindexed + 1, 2 * Set::max_unindexed}) {
    std::vector<Value> evens, odds, given;
    for (std::size_t i = 0; i < size; ++i) {
      evens.push_back(Value(static_cast<std::int64_t>(2 * i)));
      odds.push_back(Value(static_cast<std::int64_t>(2 * i + 1)));
      given.push_back(Value("s" + std::to_string(size - i)));  // given in reverse of the order
    }
    Value even = set_of(evens), odd = set_of(odds), texts = set_of(given);
    std::vector<Value> fewer(evens.begin() + 1, evens.end());
    Value small = set_of(fewer), one = set_of({Value(static_cast<std::int64_t>(0))});
    const std::string label = "size " + std::to_string(size);
    EXPECT_TRUE(even.as_set()->contains(Value(static_cast<std::int64_t>(2 * size - 2)))) << label;
    EXPECT_FALSE(even.as_set()->contains(Value(static_cast<std::int64_t>(2 * size - 1)))) << label;
    EXPECT_FALSE(even.as_set()->contains(Value("0"))) << label;
    EXPECT_FALSE(even.as_set()->contains(set_of({}))) << label;
    EXPECT_TRUE(small.as_set()->is_subset(*even.as_set())) << label;
    EXPECT_FALSE(even.as_set()->is_subset(*small.as_set())) << label;
    EXPECT_TRUE(one.as_set()->is_subset(*even.as_set())) << label;
    EXPECT_TRUE(even.as_set()->is_disjoint(*odd.as_set())) << label;
    EXPECT_FALSE(one.as_set()->is_disjoint(*even.as_set())) << label;
    EXPECT_FALSE(even.as_set()->is_disjoint(*one.as_set())) << label;
    EXPECT_TRUE(texts.as_set()->contains(Value("s1"))) << label;
    EXPECT_TRUE(texts.as_set()->contains(Literal("s" + std::to_string(size)))) << label;
    EXPECT_FALSE(texts.as_set()->contains(Literal("s0"))) << label;
    EXPECT_EQ(texts.as_set()->begin()->to_string(), "\"s1\"") << label;
    EXPECT_EQ(set_of(fewer), small) << label;
    EXPECT_NE(small, even) << label;
    EXPECT_TRUE((small <=> even) > 0) << label;  // [2, ...] after [0, ...]
  }
}

// The ways of making a set from a list of values agree with the ordered-set reference: built from
// a vector, from values moved out of a span, and collapsed in place; over generated lists (with
// repeats), lists given in order, in reverse, and of one value repeated, each located so that the
// value kept of equal ones shows.
TEST(SetFormsTest, EveryWayOfMakingASetKeepsTheLastOfEqualValues) {
  SetGenerator generate(91);
  std::vector<std::pair<std::string, std::vector<Value>>> lists;
  for (std::size_t count : {0, 1, 2, 5, 16, 17, 40, 300}) {
    for (auto kinds : {SetGenerator::Kinds::Strings, SetGenerator::Kinds::Literals, SetGenerator::Kinds::Mixed}) {
      lists.emplace_back("generated " + std::to_string(count), generate.values(count, kinds));
    }
  }
  for (std::size_t count : {3, 16, 17, 5000}) {
    std::vector<Value> ascending, descending, repeated, pairs;
    for (std::size_t i = 0; i < count; ++i) {
      ascending.push_back(located(Value(static_cast<std::int64_t>(i)), i % 10));
      descending.push_back(located(Value(static_cast<std::int64_t>(count - i)), i % 10));
      repeated.push_back(located(Value(1), i % 10));
      pairs.push_back(located(Value(static_cast<std::int64_t>(i / 2)), i % 10));  // each value twice, in order
    }
    const std::string n = std::to_string(count);
    lists.emplace_back("ascending " + n, ascending);
    lists.emplace_back("descending " + n, descending);
    lists.emplace_back("one value repeated " + n, repeated);
    lists.emplace_back("pairs in order " + n, pairs);
  }
  auto same_elements = [](const std::string& label, const std::string& how, auto first, auto last,
                          const std::vector<Value>& reference) {
    ASSERT_EQ(static_cast<std::size_t>(last - first), reference.size()) << label << " " << how;
    for (std::size_t i = 0; first != last; ++first, ++i) {
      EXPECT_EQ(*first <=> reference[i], std::strong_ordering::equal) << label << " " << how << " at " << i;
      EXPECT_EQ(first->loc(), reference[i].loc()) << label << " " << how << " at " << i;
    }
  };
  for (const auto& [label, given] : lists) {
    const std::vector<Value> reference = reference_elements(given);
    const Set from_vector = Set::from_values(given);
    same_elements(label, "from a vector", from_vector.begin(), from_vector.end(), reference);
    std::vector<Value> moved = given;
    const Set from_span = Set::from_moved(moved);
    same_elements(label, "moved from a span", from_span.begin(), from_span.end(), reference);
    std::vector<Value> collapsed = given;
    const std::size_t kept = Set::collapse(collapsed);
    same_elements(label, "collapsed in place", collapsed.begin(), collapsed.begin() + static_cast<std::ptrdiff_t>(kept),
                  reference);
    EXPECT_EQ(Value(from_vector), Value(from_span)) << label;
    EXPECT_EQ(std::hash<Value>()(Value(from_vector)), std::hash<Value>()(Value(from_span))) << label;
    // A set collapsed in pieces, as a reader does with a long list, is the same set.
    std::vector<Value> pieces;
    std::size_t collapse_at = 7;
    for (const Value& value : given) {
      pieces.push_back(value);
      if (pieces.size() >= collapse_at) {
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(Set::collapse(pieces)), pieces.end());
        collapse_at = std::max<std::size_t>(7, 2 * pieces.size());
      }
    }
    const Set from_pieces = Set::from_moved(pieces);
    same_elements(label, "collapsed in pieces", from_pieces.begin(), from_pieces.end(), reference);
  }
}

// Copies of a set share its one block, and a set outlives the value it was built from.
TEST(SetFormsTest, CopiesShareTheBlockAndTheEmptySetHoldsNone) {
  Value made = set_of({3, 1, 2});
  Value copy = made;
  EXPECT_TRUE(made.as_set()->shares_elements(*copy.as_set()));
  EXPECT_EQ(made.as_set()->begin(), copy.as_set()->begin());
  Set kept = *made.as_set();
  made = Value(0);
  copy = Value(0);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept.begin()->to_string(), "1");
  EXPECT_EQ(Set().begin(), Set().end());
  EXPECT_TRUE(Set().shares_elements(*set_of({}).as_set()));
  EXPECT_TRUE(Set().all_literals());
  Set moved = std::move(kept);
  EXPECT_EQ(moved.size(), 3u);
  EXPECT_TRUE(kept.empty());  // NOLINT(bugprone-use-after-move): a moved-from set is the empty set
}

// Every empty record is the one shared map, and it answers as any other empty record.
TEST(ValueRecordTest, EmptyRecordsShareOneMap) {
  Value a = Value::empty_record();
  Value b = rec({});
  ASSERT_NE(a.as_record(), nullptr);
  EXPECT_EQ(a.as_record(), b.as_record());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.to_string(), "{}");
  Value made(ValueKind(ValueKind::Record(std::make_shared<const RecordMap>())));
  EXPECT_EQ(a, made);
  EXPECT_EQ(a <=> made, std::strong_ordering::equal);
  EXPECT_EQ(std::hash<Value>()(a), std::hash<Value>()(made));
  EXPECT_TRUE(a < rec({{"a", 1}}));
  EXPECT_TRUE(set_of({}) < a);
}

// Chains of sets alone, and of sets inside records inside sets, far deeper than a stack could
// follow, dropped on a thread with a small stack: the release must not recurse per level.
// 40,000 levels on 256 KiB leave each level under seven bytes, less than any frame takes.
TEST(DeepValueTest, DeepSetsAreReleasedWithoutRecursion) {
  testing_support::on_small_stack(256 * 1024, [] {
    for (bool through_records : {false, true}) {
      Value v(1);
      for (std::size_t i = 0; i < 40000; ++i) {
        v = through_records && i % 3 == 1 ? rec({{"k", std::move(v)}, {"l", 2}}) : set_of({std::move(v), Value(2)});
      }
      v = set_of({std::move(v), Value(3)});
      Value shared = v;  // held twice: the first drop frees nothing
      v = Value(0);
      ASSERT_NE(shared.as_set(), nullptr);
      EXPECT_EQ(shared.as_set()->size(), 2u);
      shared = Value(0);
    }
  });
}

}  // namespace
