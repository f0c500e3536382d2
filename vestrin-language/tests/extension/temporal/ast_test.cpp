// The temporal syntax tree on its own: the renderings, the expansion-only accessors with their
// internal-error texts, the debug form, and value semantics (deep copies, trees too deep to copy
// or drop by recursion).
#include "vestrin_language/extension/temporal/ast.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/small_stack.h"

namespace {

// A thirty-second of a main thread's 8 MiB: a walk taking a frame per level of a deep tree
// overflows it within a few thousand levels, whatever stack the process was started with.
constexpr std::size_t deep_stack = std::size_t{256} << 10;

using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;
using namespace vestrin_language::extension::temporal::ast;

Condition var_cmp(std::string name, std::int64_t value, Span span) {
  return {Comparison{Term{Var{std::move(name)}}, Term{Long{value}}, CmpOp::Lt}, span};
}

TEST(TemporalTree, TypesRenderAsWritten) {
  EXPECT_EQ(Type{Named{{"Long"}}}.render(), "Long");
  EXPECT_EQ((Type{Named{{"A", "B", "C"}}}.render()), "A::B::C");
  EXPECT_EQ(Type{Timepoint{}}.render(), "Timepoint");
}

TEST(TemporalTree, IntervalsRenderAsAmountAndUnitLetter) {
  EXPECT_EQ((Interval{0, TimeUnit::Seconds}.render()), "0s");
  EXPECT_EQ((Interval{90, TimeUnit::Minutes}.render()), "90m");
  EXPECT_EQ((Interval{-5, TimeUnit::Hours}.render()), "-5h");
  EXPECT_EQ((Interval{INT64_MIN, TimeUnit::Days}.render()), "-9223372036854775808d");
  EXPECT_EQ(unit_seconds(TimeUnit::Seconds), 1);
  EXPECT_EQ(unit_seconds(TimeUnit::Minutes), 60);
  EXPECT_EQ(unit_seconds(TimeUnit::Hours), 3600);
  EXPECT_EQ(unit_seconds(TimeUnit::Days), 86400);
}

TEST(TemporalTree, ExpandedWindowsAndSlotsAnswerAndMacroFormsAreInternalErrors) {
  auto window = WithinSpec{Interval{5, TimeUnit::Hours}}.interval();
  ASSERT_TRUE(window);
  EXPECT_EQ(*window, (Interval{5, TimeUnit::Hours}));

  auto param_window = WithinSpec{Param{"w"}}.interval();
  ASSERT_FALSE(param_window);
  EXPECT_EQ(param_window.error().message(),
            "internal error: WithinSpec::interval: still a ?w after expansion (parser bug or "
            "pre-expansion call)");

  const BinderSlot slot = BinderSlot::plain("x");
  auto plain = slot.name();
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "x");
  EXPECT_EQ(BinderSlot{Param{"p"}}.name().error().detail(),
            "BinderSlot::name: still a ?p after expansion (parser bug or pre-expansion call)");
  EXPECT_EQ(BinderSlot{Binder{"b"}}.name().error().detail(),
            "BinderSlot::name: still a $b after expansion (parser bug or pre-expansion call)");
  EXPECT_EQ(BinderSlot{Binder{"b"}}.plain_name(), nullptr);
}

TEST(TemporalTree, KindsAreDescribedForDiagnostics) {
  EXPECT_EQ(describe(ConditionKind{Sigil{"s", false}}), "an unresolved macro parameter");
  EXPECT_EQ(describe(ConditionKind{Tp{BinderSlot::plain("t")}}), "a `tp(…)`");
  EXPECT_EQ(describe(ConditionKind{Or{var_cmp("a", 1, {}), var_cmp("b", 1, {})}}),
            "a disjunction (internal)");
}

TEST(TemporalTree, DeepCopySharesNothingWithItsSource) {
  Condition source{And{var_cmp("x", 1, {0, 5}),
                       Condition{Exists{TypedBinder{BinderSlot::plain("y"), Type{Named{{"Long"}}}},
                                        var_cmp("y", 2, {20, 25})},
                                 {9, 26}}},
                   {0, 26}};
  Condition copy = source;
  auto& inner = std::get<Exists>(std::get<And>(copy.kind).right->kind);
  std::get<Var>(std::get<Comparison>(inner.body->kind).lhs.kind).name = "changed";
  EXPECT_EQ(to_sexpr(source),
            "(and 0..26 (cmp 0..5 < (var x) (long 1)) (exists 9..26 (y: Long) (cmp 20..25 < "
            "(var y) (long 2))))");
  EXPECT_EQ(to_sexpr(copy),
            "(and 0..26 (cmp 0..5 < (var x) (long 1)) (exists 9..26 (y: Long) (cmp 20..25 < "
            "(var changed) (long 2))))");
}

TEST(TemporalTree, TermsAndAggregatesPrintEveryKind) {
  std::vector<Term> items;
  items.push_back(Term{Decimal{"1.5"}});
  items.push_back(Term{String{"a\"", "a\\\""}});
  items.push_back(Term{Bool{true}});
  items.push_back(Term{ContextField{{"a", "b"}}});
  items.push_back(Term{ScopeField{{"principal", "age"}}});
  items.push_back(Term{Wildcard{}});
  items.push_back(Term{Param{"p"}});
  items.push_back(Term{Binder{"b"}});
  items.push_back(Term{Entity{"Ns::User", "alice"}});
  Term array{Array{std::move(items)}};
  EXPECT_EQ(
      to_sexpr(array),
      R"([(decimal "1.5") (string "a\"") (bool true) (context a b) (scope principal age) * ?p $b (entity Ns::User "alice")])");

  AggExpr sum{Sum{Condition{Tp{BinderSlot{Binder{"t"}}}, {20, 25}},
                  {TypedBinder{BinderSlot::plain("v"), Type{Named{{"Long"}}}},
                   TypedBinder{BinderSlot{Binder{"t"}}, Type{Timepoint{}}}},
                  BinderSlot::plain("v")},
              {0, 25}};
  EXPECT_EQ(to_sexpr(sum), "(sum 0..25 v (for (v: Long) ($t: Timepoint)) (tp 20..25 $t))");
}

// A box given one of its own descendants (the natural way to replace a node by a part of it)
// takes that descendant; the rest of its old subtree is dropped.
TEST(TemporalTree, ABoxTakesOneOfItsOwnDescendants) {
  const auto tree = [] {
    return Condition{And{Condition{Not{Condition{Not{var_cmp("a", 1, {6, 11})}, {2, 12}}}, {1, 12}},
                         var_cmp("b", 2, {16, 21})},
                     {0, 21}};
  };
  {
    Condition t = tree();
    Box<Condition>& left = std::get<And>(t.kind).left;
    left = std::move(std::get<Not>(left->kind).body);  // a child
    EXPECT_EQ(to_sexpr(t), "(and 0..21 (not 2..12 (cmp 6..11 < (var a) (long 1))) (cmp 16..21 < (var b) (long 2)))");
  }
  {
    Condition t = tree();
    Box<Condition>& left = std::get<And>(t.kind).left;
    left = std::move(std::get<Not>(std::get<Not>(left->kind).body->kind).body);  // a grandchild
    EXPECT_EQ(to_sexpr(t), "(and 0..21 (cmp 6..11 < (var a) (long 1)) (cmp 16..21 < (var b) (long 2)))");
  }
}

// A chain as long as the builders make from a long `&&` text, and a nest of arrays: copying and
// dropping them must not recurse once per level.
// On a 256 KiB stack with 6,400 levels: fewer bytes a level than 200,000 levels on a main
// thread's 8 MiB.
TEST(TemporalTree, VeryDeepTreesCopyAndDropWithoutRecursion) {
  orvane_policy_core::testing_support::on_small_stack(deep_stack, [&] {
    constexpr int depth = 6400;
    Condition chain = var_cmp("x", 0, {0, 1});
    for (int i = 1; i < depth; ++i) {
      chain = Condition{Not{std::move(chain)}, {0, 1}};
    }
    Condition copy = chain;
    const Condition* walk = &copy;
    int nots = 0;
    while (const auto* negation = std::get_if<Not>(&walk->kind)) {
      walk = negation->body.get();
      ++nots;
    }
    EXPECT_EQ(nots, depth - 1);

    Term nest{Long{7}};
    for (int i = 0; i < depth; ++i) {
      std::vector<Term> one;
      one.push_back(std::move(nest));
      nest = Term{Array{std::move(one)}};
    }
    Term nest_copy = nest;
    EXPECT_EQ(std::get<Array>(nest_copy.kind).items->size(), 1u);
  });
}

}  // namespace
