/*
 * Checks what an expression node promises to the code that builds and compares it: how records and
 * sets are stored, what equality, hashing and ordering count, which location a node reports, and
 * how a tree is walked, searched for slots and printed. Trees come from the makers in the support
 * header or straight from the builder, and go through `==`, `eq_shape`, `cmp_shape` and
 * `hash_into` side by side, since these must agree on which trees are the same. The larger tests
 * are tables whose rows carry a label, streamed into the failure message so the row can be found.
 */
#include "orvane_policy_core/ast/expr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "expr_test_support.h"

namespace {

using namespace expr_test;

// Starts a fresh hasher from the same seed on every call, so two results differ only through what
// the trees write into it.
std::uint64_t hash_of(const Expr& e) {
  Hasher h(42);
  e.hash_into(h);
  return h.finish();
}

using TaggedExpr = BasicExpr<Tag>;

// `a` stands first and third with `b` between them, so the repeat has to be found although the two
// are not neighbours. The key and both texts are pinned word for word.
TEST(ExprRecord, FirstRepeatedNameFailsWithItsMessage) {
  auto built = Expr::record({{"a", lit(1)}, {"b", lit(2)}, {"a", lit(3)}});
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().duplicate_key_error().key, "a");
  EXPECT_EQ(built.error().message(), "duplicate key `a` in record literal");
  EXPECT_EQ(built.error().debug_form(),
            "DuplicateKey(DuplicateKeyError { key: \"a\", context: \"in record literal\" })");
}

// The pairs go in as b, a and must come out as a, b, so `begin()` is the field whose value is 1.
// The size is asserted first because `begin()` is dereferenced right after.
TEST(ExprRecord, OrdersByNameAndAllowsEmpty) {
  Expr r = record({{"b", lit(2)}, {"a", lit(1)}});
  const auto& fields = *r.as<Expr::Record>()->fields;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields.begin()->first, "a");
  EXPECT_EQ(fields.begin()->second, lit(1));
  // The temporary record lives until the end of the full expression, long enough for the pointer
  // that `as` returns into it.
  EXPECT_TRUE(record({}).as<Expr::Record>()->fields->empty());
}

// The error here is a variant, and the test tells its two alternatives apart: lists of different
// lengths give an internal error, a repeated name gives the same construction error type a
// caller's own mistake would.
TEST(ExprRecord, ListsOfUnequalLengthAreAnInternalError) {
  auto ok = Expr::record_from_lists({"x", "y"}, {lit(1), lit(2)});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, record({{"x", lit(1)}, {"y", lit(2)}}));

  // Two names against one expression: there is no value to pair with `y`.
  auto short_exprs = Expr::record_from_lists({"x", "y"}, {lit(1)});
  ASSERT_FALSE(short_exprs.has_value());
  ASSERT_TRUE(std::holds_alternative<orvane_policy_core::kernel::InternalError>(short_exprs.error()));
  EXPECT_NE(std::get<orvane_policy_core::kernel::InternalError>(short_exprs.error()).message().find(
                "internal error"),
            std::string::npos);

  // Both lists have two entries, so the lengths agree and the repeated `x` is what fails.
  auto dup = Expr::record_from_lists({"x", "x"}, {lit(1), lit(2)});
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(std::holds_alternative<ExpressionConstructionError>(dup.error()));
}

// A set node holds its elements as written, neither sorted nor merged: {1, 1, 2} keeps three
// entries and the 2 stays at index 2.
TEST(ExprSet, KeepsOrderAndDuplicates) {
  Expr s = set({lit(1), lit(1), lit(2)});
  const auto& elems = *s.as<Expr::Set>()->elems;
  ASSERT_EQ(elems.size(), 3u);
  EXPECT_EQ(elems[0], lit(1));
  EXPECT_EQ(elems[2], lit(2));
  EXPECT_TRUE(set({}).as<Expr::Set>()->elems->empty());
}

// First half: two trees that differ in span and source text alone are equal by every measure.
// Second half: two nodes that differ in their datum alone are not, and hash apart too.
TEST(ExprEquality, LocationsNeverCountButDataDoes) {
  Expr a = B{}.with_maybe_source_loc(loc(0, 3)).and_(principal(), lit(1));
  Expr b = B{}.with_maybe_source_loc(loc(4, 9, "other")).and_(principal(), lit(1));
  EXPECT_EQ(a, b);
  EXPECT_EQ(hash_of(a), hash_of(b));
  EXPECT_TRUE(eq_shape(a, b));
  EXPECT_EQ(cmp_shape(a, b), std::strong_ordering::equal);

  // `Tag` supplies its own equality and `hash_expr_data`, so 1 against 2 must reach both the
  // comparison and the hash.
  auto t1 = ExprBuilder<Tag>::with_data(Tag{1}).var(Var::Principal);
  auto t2 = ExprBuilder<Tag>::with_data(Tag{2}).var(Var::Principal);
  EXPECT_NE(t1, t2);
  EXPECT_EQ(t1, ExprBuilder<Tag>::with_data(Tag{1}).var(Var::Principal));
  // Both hashers share one seed; otherwise the results could differ without the data being hashed
  // at all.
  Hasher h1(1), h2(1);
  t1.hash_into(h1);
  t2.hash_into(h2);
  EXPECT_NE(h1.finish(), h2.finish());
}

// A node keeps exactly the location it was given: none, a span over a text, or a span whose
// text is gone (null), through every way of setting and carrying it.
TEST(ExprLocation, EveryLocationReadsBackAsGiven) {
  // The given locations are no location, a span with its text, the same span with a null text, and
  // an empty span over an empty text. The last two are the ones easily mistaken for no location,
  // and they must still read back as present.
  const Loc located = loc(2, 7);
  const Loc textless{located.span, nullptr};
  const std::vector<std::optional<Loc>> given = {std::nullopt, located, textless, loc(0, 0, "")};
  // Mismatches are gathered as lines of text and compared with the empty string at the end, so one
  // run names each failing way and case index.
  std::string faults;
  auto check = [&](const char* how, std::size_t i, const Expr& e) {
    const std::optional<Loc>& want = given[i];
    const std::optional<Loc> got = e.source_loc();
    // Presence is compared first. Past that, either both are empty and `!got` settles it, or both
    // hold a location and can be dereferenced.
    const bool same = got.has_value() == want.has_value() &&
                      (!got || (got->span.offset == want->span.offset && got->span.length == want->span.length &&
                                got->src == want->src));
    if (!same || e.has_source_loc() != want.has_value()) faults += std::string(how) + " case " + std::to_string(i) + "\n";
  };
  for (std::size_t i = 0; i < given.size(); ++i) {
    Expr made(Expr::Var{Var::Principal}, given[i]);
    check("constructed", i, made);
    // Starts from a real location, so case 0 shows that setting no location clears the old one,
    // and the others that the new one replaces it.
    Expr set_later = principal().with_source_loc(located);
    set_later.set_source_loc(given[i]);
    check("set", i, set_later);
    // `as_const` selects the overload that must leave its object alone and return a copy; the
    // temporary literal after it takes the one for expiring objects.
    check("with (copy)", i, std::as_const(set_later).with_source_loc(given[i]));
    check("with (move)", i, lit(1).with_source_loc(given[i]));
    Expr copied(made);
    check("copied", i, copied);
    // `copied` is moved from here and must not be read afterwards; `made` stays whole for the
    // assignment below.
    Expr moved(std::move(copied));
    check("moved", i, moved);
    // The target begins as a literal without a location, so the assignment has to bring over the
    // node and its location together.
    Expr assigned = lit(2);
    assigned = made;
    check("assigned", i, assigned);
    // Whatever location `made` carries, it equals a variable that has none.
    EXPECT_EQ(made, principal());
  }
  EXPECT_EQ(faults, "");
}

// The two trees of a row differ in one respect, and equality, shape equality and ordering must
// each notice it.
TEST(ExprEquality, DistinguishesEveryKindOfDifference) {
  struct Case {
    const char* what;
    Expr a, b;
  };
  // Several rows look alike when printed or read quickly: the number 1 and the string "1", a
  // wildcard and a literal `*` character, `A::User` and `User` with the same last name. The last
  // row hides its difference, 2 against 3, inside a set below two operators, so a comparison that
  // stops early would miss it.
  const Case cases[] = {
      {"literal", lit(1), lit(2)},
      {"literal kind", lit(1), lit_str("1")},
      {"variable", principal(), resource()},
      {"slot", slot_principal(), slot_resource()},
      {"unknown annotation", B{}.unknown({"u", std::nullopt}),
       B{}.unknown({"u", types::Type::long_type()})},
      {"operator", B{}.less(lit(1), lit(2)), B{}.lesseq(lit(1), lit(2))},
      {"operand order", B{}.less(lit(1), lit(2)), B{}.less(lit(2), lit(1))},
      {"attribute", B{}.get_attr(principal(), "a"), B{}.get_attr(principal(), "b")},
      {"has vs get", B{}.get_attr(principal(), "a"), B{}.has_attr(principal(), "a")},
      {"pattern", B{}.like(principal(), Pattern{PatternElem::wildcard()}),
       B{}.like(principal(), Pattern{PatternElem::character(U'*')})},
      {"entity type", B{}.is_entity_type(principal(), etype("A::User")),
       B{}.is_entity_type(principal(), etype("User"))},
      {"set length", set({lit(1)}), set({lit(1), lit(1)})},
      {"record name", record({{"a", lit(1)}}), record({{"b", lit(1)}})},
      {"record value", record({{"a", lit(1)}}), record({{"a", lit(2)}})},
      {"function", B{}.call_extension_fn(name("f"), {lit(1)}),
       B{}.call_extension_fn(name("g"), {lit(1)})},
      {"deep leaf", B{}.and_(principal(), B{}.or_(lit(1), set({lit(2)}))),
       B{}.and_(principal(), B{}.or_(lit(1), set({lit(3)})))},
  };
  for (const auto& c : cases) {
    EXPECT_NE(c.a, c.b) << c.what;
    EXPECT_FALSE(eq_shape(c.a, c.b)) << c.what;
    EXPECT_NE(cmp_shape(c.a, c.b), std::strong_ordering::equal) << c.what;
    // `0 <=> x` turns an ordering round: if b against a is greater, the right side is less, which
    // is what a against b must give. An ordering that is not antisymmetric would break sorting.
    EXPECT_EQ(cmp_shape(c.a, c.b), 0 <=> cmp_shape(c.b, c.a)) << c.what;
    EXPECT_EQ(c.a, Expr(c.a)) << c.what;
  }
}

// An unknown, a function's name and an `is` type sit in a shared box each: two nodes built apart
// hold two boxes, and are still equal, hash alike and order alike when the values are equal.
TEST(ExprEquality, BoxedPartsCompareAndHashByValue) {
  // `make` builds a node from a text and an offset, and `box` gives the address of the shared
  // value inside it. The lambdas capture nothing, so they convert to these plain function
  // pointers.
  struct Case {
    const char* what;
    Expr (*make)(const char* text, std::size_t at);
    const void* (*box)(const Expr& e);
  };
  // The unknown row ignores the offset. The other two put it into the location of the name inside
  // the box, so their two boxes also differ in location, which must not count.
  const Case cases[] = {
      {"unknown", [](const char* text, std::size_t) { return B{}.unknown({text, types::Type::long_type()}); },
       [](const Expr& e) -> const void* { return &e.as<Expr::Unknown>()->unknown.get(); }},
      {"function",
       [](const char* text, std::size_t at) {
         return B{}.call_extension_fn(name(text).with_loc(loc(at, at + 1)), {lit(1)});
       },
       [](const Expr& e) -> const void* { return &e.as<Expr::ExtensionFunctionApp>()->fn_name.get(); }},
      {"entity type",
       [](const char* text, std::size_t at) {
         return B{}.is_entity_type(principal(), etype(text).with_loc(loc(at, at + 1)));
       },
       [](const Expr& e) -> const void* { return &e.as<Expr::Is>()->entity_type.get(); }},
  };
  for (const auto& c : cases) {
    const Expr a = c.make("A::b", 0);
    const Expr b = c.make("A::b", 3);
    // Guards the premise: with a single box behind both nodes, comparing addresses would be enough
    // and the checks below would prove nothing about values.
    ASSERT_NE(c.box(a), c.box(b)) << c.what;
    EXPECT_EQ(a, b) << c.what;
    EXPECT_EQ(hash_of(a), hash_of(b)) << c.what;
    EXPECT_EQ(cmp_shape(a, b), std::strong_ordering::equal) << c.what;

    const Expr copy = a;
    // Copying a node shares its box instead of building another.
    EXPECT_EQ(c.box(copy), c.box(a)) << c.what;
    EXPECT_EQ(copy, a) << c.what;

    // Differs from `a` in the last letter alone, with the namespace and length unchanged, so hash
    // and order have to read the text in the box.
    const Expr other = c.make("A::c", 0);
    EXPECT_NE(a, other) << c.what;
    EXPECT_NE(hash_of(a), hash_of(other)) << c.what;
    EXPECT_NE(cmp_shape(a, other), std::strong_ordering::equal) << c.what;
  }
}

// Both trees are built over the same `and` node, so their operands lead to the same children.
TEST(ExprEquality, SharedChildrenAreEqualWithoutDescending) {
  Expr shared = B{}.and_(principal(), lit(1));
  Expr a = B{}.not_(shared);
  Expr b = B{}.not_(shared);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.as<Expr::UnaryApp>()->arg->as<Expr::And>()->left,
            Expr(a).as<Expr::UnaryApp>()->arg->as<Expr::And>()->left);  // copies share children
}

// The order of shapes has its own ranking of kinds and its own tie-breaks within a kind. Callers
// that sort by it depend on each rule below.
TEST(ExprShape, OrdersKindsByTheirOwnRank) {
  struct Case {
    const char* what;
    Expr less, greater;
  };
  // In many rows a later part points the other way, to show which part decides. {5} comes before
  // {1, 2, 3} because length 1 beats length 3 although 5 is greater than 1. `Z::a` comes before
  // `b` because the last names a and b are compared ahead of the namespace. {a: 1, z: 0} comes
  // before {a: 2, b: 0} because value 1 against 2 is met before z against b; comparing the names
  // first would reverse it.
  const Case cases[] = {
      {"is after set", set({}), B{}.is_entity_type(lit(0), etype("A"))},
      {"is after record", record({}), B{}.is_entity_type(lit(0), etype("A"))},
      {"record after set", set({lit(1), lit(2)}), record({})},
      {"set length before elements", set({lit(5)}), set({lit(1), lit(2), lit(3)})},
      {"pattern elements before length",
       B{}.like(lit(0), Pattern{PatternElem::character(U'a'), PatternElem::character(U'b')}),
       B{}.like(lit(0), Pattern{PatternElem::character(U'a'), PatternElem::wildcard()})},
      {"pattern prefix first", B{}.like(lit(0), Pattern{PatternElem::character(U'a')}),
       B{}.like(lit(0), Pattern{PatternElem::character(U'a'), PatternElem::character(U'b')})},
      {"fewer arguments first", B{}.call_extension_fn(name("f"), {lit(9)}),
       B{}.call_extension_fn(name("f"), {lit(1), lit(2)})},
      {"function name by basename first", B{}.call_extension_fn(name("Z::a"), {}),
       B{}.call_extension_fn(name("b"), {})},
      {"literal before variable", lit(100), principal()},
      {"variables in declaration order", principal(), B{}.var(Var::Action)},
      {"slots principal first", slot_principal(), slot_resource()},
      {"unknown without annotation first", B{}.unknown({"u", std::nullopt}),
       B{}.unknown({"u", types::Type::bool_type()})},
      {"operators in declaration order", B{}.is_eq(lit(9), lit(9)), B{}.less(lit(0), lit(0))},
      {"attribute name first", B{}.get_attr(lit(9), "a"), B{}.get_attr(lit(0), "b")},
      {"record names interleave with values",
       record({{"a", lit(1)}, {"z", lit(0)}}), record({{"a", lit(2)}, {"b", lit(0)}})},
      {"and before or", B{}.and_(principal(), principal()), B{}.or_(principal(), principal())},
      {"if before and", B{}.ite(principal(), principal(), principal()),
       B{}.and_(principal(), principal())},
  };
  for (const auto& c : cases) {
    // Both directions are checked, so an ordering that answers less for every pair fails.
    EXPECT_EQ(cmp_shape(c.less, c.greater), std::strong_ordering::less) << c.what;
    EXPECT_EQ(cmp_shape(c.greater, c.less), std::strong_ordering::greater) << c.what;
  }
  // Set at 13 and Is at 15 leave 14 between them, where the rows above place Record.
  EXPECT_EQ(shape_rank(ExprKindIndex::Is), 15);
  EXPECT_EQ(shape_rank(ExprKindIndex::Set), 13);
}

TEST(ExprQueries, Projectability) {
  struct Case {
    const char* what;
    Expr e;
    bool projectable;
  };
  // Projectability looks through containers, so a slot inside a record rules the record out while
  // literals, variables and unknowns do not. The `and` of two literals passes because the builder
  // folds it; with a variable operand the operator remains and the answer is no.
  const Case cases[] = {
      {"record of set of literal and variable",
       record({{"a", set({lit(1), principal()})}}), true},
      {"record holding a slot", record({{"a", slot_principal()}}), false},
      {"lone unknown", B{}.unknown({"u", std::nullopt}), true},
      {"attribute access", B{}.get_attr(principal(), "a"), false},
      {"and of literals folded", B{}.and_(lit_bool(true), lit_bool(false)), true},
      {"and of variable", B{}.and_(principal(), lit_bool(false)), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_projectable(c.e), c.projectable) << c.what;
}

TEST(ExprQueries, SlotsComeInWalkOrderWithTheirOwnLocations) {
  // The principal slot is the left operand at 0 and the resource slot the right one at 2. The walk
  // takes the last child first, so the resource slot is reported first.
  Expr both = B{}.is_eq(B{}.with_maybe_source_loc(loc(0, 1)).slot(SlotId::principal()),
                        B{}.with_maybe_source_loc(loc(2, 3)).slot(SlotId::resource()));
  auto found = slots(both);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, SlotId::resource());
  EXPECT_EQ(found[1].id, SlotId::principal());
  EXPECT_EQ(found[0].loc->start(), 2u);

  // A slot used twice is reported twice, each with its own location: the right operand at 5, then
  // the left one at 0.
  Expr twice = B{}.is_eq(B{}.with_maybe_source_loc(loc(0, 1)).slot(SlotId::principal()),
                         B{}.with_maybe_source_loc(loc(5, 6)).slot(SlotId::principal()));
  found = slots(twice);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].id, SlotId::principal());
  EXPECT_EQ(found[0].loc->start(), 5u);
  EXPECT_EQ(found[1].loc->start(), 0u);
  EXPECT_TRUE(slots(principal()).empty());
}

// Conditions share subtrees (a `has` test of a path shares the path with the tests before it):
// the slots are those of the walk over every occurrence, but a shared subtree is searched once.
TEST(ExprQueries, SlotsOfSharedSubtreesAreThoseOfTheFullWalk) {
  // The reference answer: a plain walk over every occurrence, noting id and start offset. It
  // dereferences the location of each slot it meets, so a slot added to the cases below needs one.
  auto every_occurrence = [](const Expr& e) {
    std::vector<std::pair<SlotId, std::size_t>> out;
    ExprIterator walk(e);
    while (const Expr* node = walk.next()) {
      if (auto* slot = node->as<Expr::Slot>()) out.emplace_back(slot->id, node->source_loc()->start());
    }
    return out;
  };
  // Puts the result of `slots` into the same form, so the comparison covers order and repeats as
  // well as which slots were found.
  auto found = [](const Expr& e) {
    std::vector<std::pair<SlotId, std::size_t>> out;
    for (const Slot& slot : slots(e)) out.emplace_back(slot.id, slot.loc->start());
    return out;
  };
  Expr shared_slot = B{}.with_maybe_source_loc(loc(4, 5)).slot(SlotId::resource());
  Expr once = B{}.and_(path_tests(principal(), 3), shared_slot);  // copies share its children
  std::vector<Expr> items;
  items.push_back(path_tests(principal(), 2));
  items.push_back(shared_slot);
  items.push_back(B{}.set({path_tests(principal(), 2)}));
  Expr listed = B{}.set(std::move(items));
  struct Case {
    const char* what;
    Expr expr;
  };
  // Skipping shared subtrees must not lose repeats. In the first row each of the four tests
  // reaches the one root slot, so four entries are expected from a single slot node. The rows that
  // start with a slot-free path check that remembering it as empty does not hide the slot beside
  // it.
  std::vector<Case> cases = {
      {"path over a slot", path_tests(B{}.with_maybe_source_loc(loc(1, 2)).slot(SlotId::principal()), 4)},
      {"slot-free path, then a slot", B{}.and_(path_tests(principal(), 4), shared_slot)},
      {"a slot, then a slot-free path", B{}.or_(shared_slot, path_tests(principal(), 3))},
      {"the same slot-free subtree and slot twice", B{}.is_eq(once, once)},
      {"the same set twice (copies share its list)", B{}.and_(listed, B{}.or_(listed, listed))},
      {"the same conditional twice (copies share its branches)",
       [&] {
         // The slot sits in the else branch alone. The conditional occurs twice and the slot once
         // more on its own, so three entries are expected.
         Expr cond = B{}.ite(principal(), path_tests(principal(), 3), B{}.and_(shared_slot, path_tests(principal(), 2)));
         return B{}.and_(cond, B{}.or_(cond, shared_slot));
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.expr), every_occurrence(c.expr)) << c.what;

  // 20,000 tests over one shared path: the walk over every occurrence visits 200 million nodes.
  Expr long_chain = path_tests(principal(), 20000);
  // Test i reaches a path of i names, so the occurrences add up to about 20,000 × 20,000 / 2,
  // while the distinct nodes grow only in step with the number of tests.
  EXPECT_TRUE(slots(long_chain).empty());
  Expr over_slot = path_tests(B{}.with_maybe_source_loc(loc(1, 2)).slot(SlotId::principal()), 500);
  // One slot node under 500 tests counts 500 times: searching it once must still report every
  // occurrence.
  EXPECT_EQ(slots(over_slot).size(), 500u);
}

TEST(ExprIterator, PreOrderLastChildFirst) {
  // The result points into the tree passed in, so that tree has to outlive it; the callers below
  // that read the nodes keep theirs in a named variable.
  auto walk = [](const Expr& e) {
    std::vector<const Expr*> seen;
    ExprIterator it(e);
    while (const Expr* n = it.next()) seen.push_back(n);
    return seen;
  };
  Expr ite = B{}.ite(lit(1), lit(2), lit(3));
  auto seen = walk(ite);
  ASSERT_EQ(seen.size(), 4u);
  // Compared by address: the walk hands out the tree's own nodes, beginning with the root itself.
  EXPECT_EQ(seen[0], &ite);
  EXPECT_EQ(*seen[1], lit(3));
  EXPECT_EQ(*seen[2], lit(2));
  EXPECT_EQ(*seen[3], lit(1));

  // Given as b, a, c, stored as a, b, c and walked from the back, so the values come as 3, 2, 1.
  Expr rec = record({{"b", lit(2)}, {"a", lit(1)}, {"c", lit(3)}});
  seen = walk(rec);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(*seen[1], lit(3));
  EXPECT_EQ(*seen[2], lit(2));
  EXPECT_EQ(*seen[3], lit(1));

  // A subtree shared by two parents is visited once per parent.
  Expr shared = B{}.not_(principal());
  Expr both = B{}.and_(shared, shared);
  // One `and`, plus the `not` and its variable counted under both operands: 1 + 2 × 2 = 5.
  EXPECT_EQ(walk(both).size(), 5u);
}

TEST(ExprDebugForm, ShowsKindsFieldsLocationsAndData) {
  // The location belongs to the `has` node; the variable inside it has none. The dump must
  // therefore show `None` for the inner node and `Some(` for the outer one.
  Expr e = B{}.with_maybe_source_loc(loc(0, 4, "true")).has_attr(principal(), "a b");
  std::string dump = e.debug_form();
  EXPECT_NE(dump.find("HasAttr { expr: Expr { expr_kind: Var(Principal), source_loc: None, "
                      "data: () }, attr: \"a b\" }"),
            std::string::npos)
      << dump;
  EXPECT_NE(dump.find("source_loc: Some("), std::string::npos) << dump;
  // With a datum type of its own, the last field is printed by that type's `debug_expr_data`,
  // where a plain node prints `()`.
  auto tagged = ExprBuilder<Tag>::with_data(Tag{7}).unknown({"u", types::Type::long_type()});
  EXPECT_EQ(tagged.debug_form(),
            "Expr { expr_kind: Unknown(Unknown { name: \"u\", type_annotation: Some(long) }), "
            "source_loc: None, data: Tag(7) }");
}

}  // namespace
