/*
 * Pins down the order among validator types: which type is below which, what two types join to,
 * and which entity types cannot overlap, in strict and permissive mode. The tables run through
 * loops that gather mismatches in a string and assert once at the end, so a single run shows every
 * wrong row. A join gives either a type or a reason for the failure, and the strict table checks
 * both outcomes. Permissive joins have their own test, since they widen in places where strict
 * ones fail.
 */
#include "orvane_policy_core/validator/types/lattice.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "validator/type_support.h"

namespace {

using namespace vtest;
using t::LubHelp;
using t::Type;
using t::ValidationMode;

constexpr auto Strict = ValidationMode::Strict;
constexpr auto Permissive = ValidationMode::Permissive;

TEST(Subtype, StrictAndPermissiveTable) {
  struct Case {
    // Rows have a direction, `sub` below `sup`, so many pairs appear both ways round with
    // different answers.
    Type sub, sup;
    // No row is true for strict and false for permissive: the permissive relation only adds pairs.
    // A new row that breaks this would mean the modes no longer nest.
    bool strict, permissive;
  };
  // The mode carries inward through sets and attributes. A is below any_entity only permissively,
  // and so is a set of A below a set of any_entity, and a record whose `a` is A below one whose
  // `a` is any_entity.
  const Case cases[] = {
      {never(), lng(), true, true},
      {never(), rec({}), true, true},
      {tru(), boolean(), true, true},
      {fls(), boolean(), true, true},
      {boolean(), tru(), false, false},
      {tru(), fls(), false, false},
      {tru(), tru(), true, true},
      {lng(), lng(), true, true},
      {lng(), str(), false, false},
      {str(), boolean(), false, false},
      {ety("A"), ety("A"), true, true},
      {ety("A"), ety("B"), false, false},
      {ety("A"), any_entity(), false, true},
      {any_entity(), ety("A"), false, false},
      {any_entity(), any_entity(), true, true},
      {ety("A"), union_of({"A", "B"}), false, true},
      {union_of({"A", "B"}), ety("A"), false, false},
      {union_of({"B", "A"}), union_of({"A", "B"}), true, true},
      {ety("A"), rec({}), false, false},
      {set(lng()), any_set(), true, true},
      {any_set(), set(lng()), false, false},
      {any_set(), any_set(), true, true},
      {set(tru()), set(boolean()), true, true},
      {set(boolean()), set(tru()), false, false},
      {set(ety("A")), set(any_entity()), false, true},
      {set(lng()), lng(), false, false},
      {ext("decimal"), ext("decimal"), true, true},
      {ext("decimal"), ext("ipaddr"), false, false},
      {ext("decimal"), str(), false, false},
      // records: a closed record is below the open one with the same names, never the reverse
      {rec({{"a", req(lng())}}), open_rec({{"a", req(lng())}}), true, true},
      {open_rec({{"a", req(lng())}}), rec({{"a", req(lng())}}), false, false},
      // width: strict wants the same names; permissive lets an open target have fewer
      {rec({{"a", req(lng())}, {"b", req(lng())}}), open_rec({{"a", req(lng())}}), false, true},
      {rec({{"a", req(lng())}, {"b", req(lng())}}), rec({{"a", req(lng())}}), false, false},
      {rec({{"a", req(lng())}}), rec({{"a", req(lng())}, {"b", opt(lng())}}), false, false},
      // optionality: strict wants the same; permissive lets required stand for optional
      {rec({{"a", req(lng())}}), rec({{"a", opt(lng())}}), false, true},
      {rec({{"a", opt(lng())}}), rec({{"a", req(lng())}}), false, false},
      // depth
      {rec({{"a", req(tru())}}), rec({{"a", req(boolean())}}), true, true},
      {rec({{"a", req(boolean())}}), rec({{"a", req(tru())}}), false, false},
      {rec({{"a", req(ety("A"))}}), rec({{"a", req(any_entity())}}), false, true},
      {rec({}), Type::any_record(), true, true},
      {rec({{"x", req(str())}}), Type::any_record(), false, true},
      {Type::any_record(), rec({}), false, false},
  };
  std::string faults;
  for (const Case& c : cases) {
    bool strict = t::is_subtype(c.sub, c.sup, Strict);
    bool permissive = t::is_subtype(c.sub, c.sup, Permissive);
    // Both modes are compared before reporting, so a fault line shows the two actual results side
    // by side.
    if (strict != c.strict || permissive != c.permissive) {
      faults += c.sub.to_string() + " <: " + c.sup.to_string() + ": strict " + std::to_string(strict) +
                " permissive " + std::to_string(permissive) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

std::string describe(const t::LubResult<Type>& r) {
  // A result converts to false on failure, and only then is its error read.
  return r ? r->to_string() : "fails " + std::string(t::lub_help_name(r.error()));
}

TEST(LeastUpperBound, StrictTableWithReasons) {
  struct Case {
    Type a, b;
    // Holds the joined type when the join should succeed, or the reason when it should fail.
    // LubHelp::None is also a failure, just one without a particular reason.
    std::variant<Type, LubHelp> expected;
  };
  // A reason found inside a type comes out unchanged: sets of A and B fail with EntityType, as A
  // and B do themselves, while sets of Long and String fail with None. Joining a closed record
  // with an open one gives an open one, and attribute types join on the way, so `a` as true and
  // `a` as false become `a` as boolean.
  const Case cases[] = {
      {tru(), fls(), boolean()},
      {tru(), boolean(), boolean()},
      {boolean(), fls(), boolean()},
      {never(), lng(), lng()},
      {rec({{"a", req(lng())}}), never(), rec({{"a", req(lng())}})},
      {lng(), str(), LubHelp::None},
      {lng(), boolean(), LubHelp::None},
      {ext("decimal"), ext("ipaddr"), LubHelp::None},
      {set(lng()), lng(), LubHelp::None},
      {ety("A"), ety("A"), ety("A")},
      {ety("A"), ety("B"), LubHelp::EntityType},
      {ety("A"), any_entity(), LubHelp::EntityType},
      {any_entity(), ety("A"), LubHelp::EntityType},
      {any_entity(), any_entity(), any_entity()},
      {ety("A"), rec({}), LubHelp::EntityRecord},
      {open_rec({}), any_entity(), LubHelp::EntityRecord},
      {set(lng()), any_set(), any_set()},
      {any_set(), set(str()), any_set()},
      {set(tru()), set(fls()), set(boolean())},
      {set(lng()), set(str()), LubHelp::None},
      {set(ety("A")), set(ety("B")), LubHelp::EntityType},
      {rec({{"a", req(lng())}}), rec({{"a", req(lng())}, {"b", req(lng())}}), LubHelp::RecordWidth},
      {open_rec({{"a", req(lng())}}), open_rec({{"a", req(lng())}, {"b", req(lng())}}), LubHelp::RecordWidth},
      {rec({{"a", req(lng())}}), rec({{"a", opt(lng())}}), LubHelp::AttributeQualifier},
      {rec({{"a", req(lng())}}), rec({{"a", req(str())}}), LubHelp::None},
      {rec({{"a", req(tru())}}), rec({{"a", req(fls())}}), rec({{"a", req(boolean())}})},
      {rec({{"a", req(tru())}}), open_rec({{"a", req(fls())}}), open_rec({{"a", req(boolean())}})},
      {rec({{"a", req(lng())}}), open_rec({{"a", req(lng())}}), open_rec({{"a", req(lng())}})},
      {ext("decimal"), ext("decimal"), ext("decimal")},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto got = t::least_upper_bound(c.a, c.b, Strict);
    // This text is used only in the fault line; the verdict below compares the values themselves.
    std::string want = std::holds_alternative<Type>(c.expected)
                           ? std::get<Type>(c.expected).to_string()
                           : "fails " + std::string(t::lub_help_name(std::get<LubHelp>(c.expected)));
    // The kind of outcome is tested first, so `*got` is read only on success and `error()` only on
    // failure. An unexpected success or failure therefore counts as a mismatch.
    bool same = std::holds_alternative<Type>(c.expected) ? (got && *got == std::get<Type>(c.expected))
                                                        : (!got && got.error() == std::get<LubHelp>(c.expected));
    if (!same) faults += c.a.to_string() + " lub " + c.b.to_string() + ": got " + describe(got) + ", want " + want + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(LeastUpperBound, PermissiveMergesEntitiesAndDropsUnsharedAttributes) {
  // The operands are given as B, A and the union as A, B, so this also checks that member order
  // does not affect equality. Strict mode refuses the same join with EntityType.
  EXPECT_EQ(*t::least_upper_bound(ety("B"), ety("A"), Permissive), union_of({"A", "B"}));
  // any_entity absorbs a named entity from either side, instead of forming a union with it.
  EXPECT_EQ(*t::least_upper_bound(ety("A"), any_entity(), Permissive), any_entity());
  EXPECT_EQ(*t::least_upper_bound(any_entity(), ety("A"), Permissive), any_entity());
  // Width differences open the record; optionality differences make the attribute optional.
  auto lub = t::least_upper_bound(rec({{"a", req(lng())}, {"b", req(str())}}),
                                  rec({{"a", opt(lng())}, {"c", req(str())}}), Permissive);
  ASSERT_TRUE(lub);
  // `b` and `c` each occur on one side only, so both drop out and the record opens. `a` is
  // required on the left and optional on the right, so it stays as optional.
  EXPECT_EQ(*lub, open_rec({{"a", opt(lng())}}));
  // An attribute whose types do not merge is dropped silently.
  auto attrs = t::permissive_least_upper_bound(t::Attributes::with_attributes({{"a", req(lng())}, {"b", req(str())}}),
                                               t::Attributes::with_attributes({{"a", req(str())}, {"b", req(str())}}));
  // `a` is Long on one side and String on the other, so only `b` is left; this overload has no
  // failure to return.
  EXPECT_EQ(attrs.keys(), std::vector<std::string>{"b"});
  // Closed only when both are closed and every name of both survives.
  EXPECT_EQ(*t::least_upper_bound(rec({{"a", req(tru())}}), rec({{"a", req(fls())}}), Permissive),
            rec({{"a", req(boolean())}}));
}

TEST(LeastUpperBound, ComponentRules) {
  // Declared as EntityKind, not Type, so that the calls below go to the overload for entity kinds.
  t::EntityKind a = t::EntityLUB::single_entity(entity_type("A"));
  t::EntityKind b = t::EntityLUB::single_entity(entity_type("B"));
  EXPECT_EQ(t::least_upper_bound(a, b, Strict).error(), LubHelp::EntityType);
  EXPECT_EQ(*t::least_upper_bound(a, a, Strict), a);
  // The attribute types agree here, so the differing qualifier is what makes the join fail.
  EXPECT_EQ(t::least_upper_bound(req(lng()), opt(lng()), Strict).error(), LubHelp::AttributeQualifier);
  EXPECT_EQ(t::least_upper_bound(req(lng()), opt(str()), Strict).error(), LubHelp::None);  // the type's reason first
  EXPECT_EQ(*t::least_upper_bound(opt(tru()), opt(fls()), Strict), opt(boolean()));
  // Optional is the wider of the two, as it also allows the attribute to be absent, so it wins
  // where strict mode fails.
  EXPECT_EQ(*t::least_upper_bound(req(lng()), opt(lng()), Permissive), opt(lng()));
}

TEST(LeastUpperBound, ReduceFoldsFromNeverAndStopsAtTheFirstFailure) {
  // `never` joined with any type gives that type, so it is a neutral start and also the answer for
  // an empty list.
  EXPECT_EQ(*t::reduce_to_least_upper_bound({}, Strict), never());
  std::vector<Type> bools{tru(), fls(), tru()};
  // The fold goes from never to true, then to boolean with false, and stays there when true comes
  // again.
  EXPECT_EQ(*t::reduce_to_least_upper_bound(bools, Strict), boolean());
  std::vector<Type> mixed{ety("A"), rec({}), lng()};
  // `never` with A gives A, and A with a record fails with EntityRecord. That reason is returned
  // at once, and the Long at the end is not reached.
  EXPECT_EQ(t::reduce_to_least_upper_bound(mixed, Strict).error(), LubHelp::EntityRecord);
}

TEST(Disjointness, OnlyEntityBoundsWithoutCommonMembers) {
  struct Case {
    Type a, b;
    bool disjoint;
  };
  // A false answer does not mean that the types overlap. Long and String share no value and still
  // give false, because only two bounds with named entities can count as disjoint. A, B against B,
  // C is false because of the shared B, while A, B against C, D is true. Sets of A and of B give
  // false, and the empty set would fit both.
  const Case cases[] = {
      {ety("A"), ety("B"), true},
      {ety("A"), ety("A"), false},
      {union_of({"A", "B"}), union_of({"B", "C"}), false},
      {union_of({"A", "B"}), union_of({"C", "D"}), true},
      {ety("A"), any_entity(), false},
      {any_entity(), any_entity(), false},
      {lng(), str(), false},
      {set(ety("A")), set(ety("B")), false},
  };
  std::string faults;
  for (const Case& c : cases) {
    if (t::are_types_disjoint(c.a, c.b) != c.disjoint) faults += c.a.to_string() + " / " + c.b.to_string() + "\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
