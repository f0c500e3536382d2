// Whether an authorizer's decision may read the request's input: judged over the lowered policies'
// conditions, node by node, by each node's own children.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/orvane_fixtures.h"
#include "support/small_stack.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/authorize/authorizer.h"
#include "vestrin_language/service_schema/builder.h"

namespace {

namespace core_ast = orvane_policy_core::ast;
using core_ast::Expr;
using vestrin_language::authorize::Authorizer;
using vestrin_language::authorize::AuthorizerBuilder;
using vestrin_language::authorize::condition_reads_input;
using vestrin_language::authorize::LoweredParts;

// The context has `input` and, beside it, `other`, so a test can tell a read of the input from a
// read of its neighbour. `input.b.c` gives a path that goes deeper than one attribute.
constexpr const char* schema = R"(
  entity User; entity Doc;
  action view appliesTo { principal: [User], resource: [Doc],
    context: { input: { a: Long, b: { c: Long } }, other: Long } };
)";

// The authorizer of a Vestrin policy set, lowered under the built-in event schema.
std::optional<Authorizer> authorizer_of(const std::string& policies) {
  auto set = vestrin_language::policy_set::LoweredPolicySet::from_str(
      policies, vestrin_language::service_schema::defaults(),
      vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(schema));
  // The policy text is cut to 300 characters because failing sets may be very long. `EXPECT` is
  // used since `ASSERT` can't return from a function that has a result; the empty optional tells
  // the caller to stop.
  EXPECT_TRUE(set.has_value()) << policies.substr(0, 300) << "\n" << (set ? "" : set.error().display());
  if (!set) return std::nullopt;
  // Given a whole lowered set, `create` can come back empty, unlike the form that takes
  // `LoweredParts`, so the result is checked before it is moved out.
  auto authorizer = Authorizer::create(set->lowered());
  EXPECT_TRUE(authorizer.has_value()) << policies.substr(0, 300);
  if (!authorizer) return std::nullopt;
  return *std::move(authorizer);
}

TEST(DecisionReadsInput, OverVestrinPolicySets) {
  struct Case {
    const char* name;
    std::string policies;
    bool reads;
  };
  const std::string view = R"(permit(principal, action == Action::"view", resource))";
  // A temporal condition is hoisted into a context attribute of its own, so it doesn't count even
  // if it looks at the input of past events. Testing or reading `input` counts, at whatever depth.
  // So does any use of `context` as a whole value, as in `==` or inside a set or record literal,
  // because the input is part of it. One such policy in the set is enough.
  const std::vector<Case> cases = {
      {"no policy", "", false},
      {"no condition", view + ";", false},
      {"scope only", R"(permit(principal == User::"u", action, resource in Doc::"d");)", false},
      {"a temporal field", view + R"( when temporal { count_within(1h, Action::"view"::request {}) > 3 };)", false},
      {"temporal fields reading the input's history",
       view + R"( when { temporal { count_within(1h, Action::"view"::request { input.a: 1 }) > 3 }
                  && temporal { previous within 1h (Action::"view"::request { input.b.c: 2 }) } };)",
       false},
      {"another context entry", view + " when { context.other == 1 && context has other };", false},
      {"by attribute", view + " when { context.input.a == 1 };", true},
      {"by a deeper attribute", view + " when { context.input.b.c == 1 };", true},
      {"by has", view + " when { context.input has a };", true},
      {"by has of input", view + " when { context has input };", true},
      {"whole, by ==", view + " when { context == {} };", true},
      {"the input whole, by ==", view + " when { context.input == {a: 1, b: {c: 2}} };", true},
      {"in a set literal", view + " when { [context].contains({}) };", true},
      {"in a record literal", view + " when { {k: context} has k };", true},
      {"in an if, under other reads",
       view + " when { if context.other == 1 then (context has other && [1, context.input.a].contains(1)) else false };",
       true},
      {"in the second policy alone",
       view + " when { context.other == 1 };\n" + R"(forbid(principal, action, resource) unless { context.input.a < 3 };)",
       true},
      {"beside a temporal field",
       view + R"( when { temporal { count_within(1h, Action::"view"::request {}) > 3 } && context.input.a == 1 };)", true},
  };
  for (const auto& c : cases) {
    auto authorizer = authorizer_of(c.policies);
    // The failure has already been reported by `authorizer_of`, so the loop goes on to the
    // remaining cases.
    if (!authorizer) continue;
    EXPECT_EQ(authorizer->decision_reads_input(), c.reads) << c.name;
  }
}

// A condition near the deepest the lowering takes (a chain of 1,000 `&&`), lowered on a large
// stack, is walked to its bottom on a stack of 64 KiB: the walk keeps its own stack. (Deeper trees
// than any text lowers to: `ConditionReadsInput.WalksAChainDeeperThanAnyStack`.)
TEST(DecisionReadsInput, WalksADeepConditionOnASmallStack) {
  std::string deep = "context has other";
  for (int i = 0; i < 1000; ++i) deep += " && context has other";
  const std::string view = R"(permit(principal, action == Action::"view", resource))";
  // The tail is the only place that mentions `input`, so the two runs differ by that alone. The
  // walk must get past about a thousand harmless tests to find it.
  for (const auto& [tail, reads] : {std::pair{std::string(""), false}, std::pair{std::string(" && context.input.a == 1"), true}}) {
    // Declared outside the callback so that the lowered policies outlive the large stack they were
    // built on.
    std::optional<LoweredParts> parts;
    // Parsing and lowering get 1 GiB, since this test is about the walk and not about how much
    // stack those steps need.
    orvane_policy_core::testing_support::on_small_stack(std::size_t{1} << 30, [&] {
      auto set = vestrin_language::policy_set::LoweredPolicySet::from_str(
          view + " when { " + deep + tail + " };", vestrin_language::service_schema::defaults(),
          vestrin_language::policy_schema::PolicySchema::from_orvaneschema_str(schema));
      ASSERT_TRUE(set.has_value()) << set.error().display();
      parts = LoweredParts::from_lowered(set->lowered());
    });
    // An `ASSERT` inside the callback returns from the callback only, so a failed lowering has to
    // be caught again here before `parts` is used.
    ASSERT_TRUE(parts.has_value());
    std::optional<bool> found;
    // Only the walk runs on the 64 KiB stack; the policies are built before it and destroyed after
    // it, elsewhere.
    orvane_policy_core::testing_support::on_small_stack(64 * 1024, [&] {
      found = vestrin_language::authorize::policies_read_input(*parts->policies);
    });
    // Comparing optionals also fails if the callback never set `found`.
    EXPECT_EQ(found, std::optional<bool>(reads)) << tail;
  }
}

// A policy engine the host gives may read anything: its decision counts as reading the input.
TEST(DecisionReadsInput, AHostsPolicyEngineReadsIt) {
  // A function and not a value, so that each authorizer is built from fresh parts. The condition
  // reads `context.x`, which is not the input, so judging the policies alone gives false.
  auto parts = [] {
    LoweredParts p;
    p.policy_ids = {"policy0"};
    p.policies = orvane_fixtures::policy_set({{"policy0", "permit(principal, action, resource) when { context.x == 1 };"}});
    p.decision_kinds = {"request"};
    return p;
  };
  EXPECT_FALSE(Authorizer::create(parts()).decision_reads_input());
  // The engine is one of the library's own, yet passing it through the builder is enough: the
  // policies' conditions no longer settle the answer.
  auto hosted = AuthorizerBuilder(parts()).policy_engine(std::make_unique<vestrin_language::engine::OrvanePolicyEngine>()).build();
  ASSERT_TRUE(hosted.has_value());
  EXPECT_TRUE(hosted->decision_reads_input());
}

Expr context() { return Expr(Expr::Var{core_ast::Var::Context}); }
Expr literal(std::int64_t n) { return Expr(Expr::Lit{core_ast::Literal(n)}); }
// Wraps its operand in a new reference, so the operand is not shared with another parent at this
// level. `both` and `equal` take references instead, which lets a test put the same node under
// several parents.
Expr get(Expr of, std::string attr) { return Expr(Expr::GetAttr{Expr::Ref::make(std::move(of)), std::move(attr)}); }
Expr has(Expr of, std::string attr) { return Expr(Expr::HasAttr{Expr::Ref::make(std::move(of)), std::move(attr)}); }
Expr both(Expr::Ref a, Expr::Ref b) { return Expr(Expr::And{std::move(a), std::move(b)}); }
Expr equal(Expr::Ref a, Expr::Ref b) { return Expr(Expr::BinaryApp{core_ast::BinaryOp::Eq, std::move(a), std::move(b)}); }

// Shared subtrees: each parent is judged by its own children, whoever else holds them, and a
// node shared many times over is walked once.
TEST(ConditionReadsInput, JudgesEachParentOfASharedSubtree) {
  const Expr::Ref shared_context = Expr::Ref::make(context());
  // Built from a copy of the context node, whereas the next line points at the shared node itself.
  // The cases need both kinds.
  const Expr::Ref other = Expr::Ref::make(get(*shared_context, "other"));
  const Expr::Ref other_by_shared = Expr::Ref::make(Expr(Expr::GetAttr{shared_context, "other"}));
  // Equality takes the context as a whole value, so this parent makes the shared node a read of
  // the input, while `other_by_shared` does not.
  const Expr::Ref compared = Expr::Ref::make(equal(shared_context, Expr::Ref::make(literal(1))));
  const Expr::Ref input_read = Expr::Ref::make(Expr(Expr::GetAttr{shared_context, "input"}));
  struct Case {
    const char* name;
    Expr condition;
    bool reads;
  };
  // The pairs with `compared` first and second matter most. If the walk marked the context node as
  // done after a harmless parent, a later parent using it whole would be missed, so the verdict
  // has to come from each parent and not from the node.
  const std::vector<Case> cases = {
      {"context alone", context(), true},
      {"a literal", literal(1), false},
      {"an attribute", get(context(), "other"), false},
      {"the input", get(context(), "input"), true},
      {"an attribute of the input", get(get(context(), "input"), "a"), true},
      {"has another", has(context(), "other"), false},
      {"has input", has(context(), "input"), true},
      {"one context node under two harmless parents", both(other_by_shared, Expr::Ref::make(has(*shared_context, "x"))), false},
      {"one context node read whole by its second parent", both(other_by_shared, compared), true},
      {"one context node read whole by its first parent", both(compared, other_by_shared), true},
      {"a harmless subtree shared", both(other, other), false},
      {"a reading subtree shared", both(other, Expr::Ref::make(both(input_read, input_read))), true},
      {"the input under a shared harmless node", both(other_by_shared, Expr::Ref::make(get(*input_read, "a"))), true},
      {"in a set", Expr::set({literal(1), context()}), true},
      {"an attribute in a set", Expr::set({literal(1), get(context(), "a")}), false},
      {"in a call", Expr::call_extension_fn(core_ast::Name::unqualified(core_ast::UnreservedId::try_from(core_ast::Id("f")).value()), {context()}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(condition_reads_input(c.condition), c.reads) << c.name;

  // A tree of 2^60 paths through 120 nodes: each level's two children are the one node below.
  Expr::Ref level = Expr::Ref::make(get(context(), "other"));
  // Each round doubles the number of paths while adding one node, so a walk that followed every
  // path would not end in practical time.
  for (int i = 0; i < 60; ++i) level = Expr::Ref::make(both(level, level));
  EXPECT_FALSE(condition_reads_input(*level));
  // The one read of the input lies at the bottom of 60 more doubled levels and beside a harmless
  // shared tree, so skipping nodes already seen must not skip this one.
  Expr::Ref reading = Expr::Ref::make(both(level, input_read));
  for (int i = 0; i < 60; ++i) reading = Expr::Ref::make(both(reading, reading));
  EXPECT_TRUE(condition_reads_input(*reading));
}

TEST(ConditionReadsInput, WalksAChainDeeperThanAnyStack) {
  for (bool reads : {false, true}) {
    // The node that decides the result is made first and ends up at the very bottom of the chain.
    Expr chain = reads ? get(context(), "input") : get(context(), "other");
    // The chain grows through the right operand with a literal on the left, so the walk must go
    // down 200,000 levels to reach the deciding node. Moving `chain` into the new parent avoids
    // copying it in each round.
    for (int i = 0; i < 200000; ++i) chain = both(Expr::Ref::make(literal(i)), Expr::Ref::make(std::move(chain)));
    EXPECT_EQ(condition_reads_input(chain), reads);
  }
}

}  // namespace
