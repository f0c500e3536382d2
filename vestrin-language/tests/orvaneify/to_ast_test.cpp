// Lowering of Vestrin condition bodies: the Orvane text each lowers to, the hoisted temporal
// fields and their numbering, and the errors with the spans they blame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/kernel/loc.h"
#include "vestrin_language/orvaneify/to_ast.h"
#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::orvaneify;

namespace orvane = orvane_policy_core::ast;

// On failure the test is marked as failed and an empty set is returned, so a loop over its
// policies simply runs zero times.
policy_set::ParsedPolicySet parse(const std::string& text) {
  service_schema::ServiceSchema schema;
  auto parsed = policy_set::ParsedPolicySet::parse(text, schema);
  if (!parsed) ADD_FAILURE() << text << ": " << parsed.error().display();
  return parsed ? *std::move(parsed) : policy_set::ParsedPolicySet{};
}

// Lowers every condition of every policy the way the driver does (a context per set, the id and
// counter reset per policy) and prints each lowered body, or the error with its blamed text.
std::vector<std::string> lower_all(const std::string& text, LoweringContext& context) {
  std::vector<std::string> out;
  policy_set::ParsedPolicySet set = parse(text);
  for (std::size_t i = 0; i < set.policy_set.policies.size(); ++i) {
    const ast::Policy& policy = set.policy_set.policies[i];
    // The id comes from the policy's position in the set and becomes the prefix of every hoisted
    // name. That prefix keeps names apart although the counter below starts again at 0 for each
    // policy.
    context.policy_id = "policy_" + std::to_string(i);
    context.principal = scope_constraint(policy.scope.principal);
    context.resource = scope_constraint(policy.scope.resource);
    context.next_attribute = 0;
    ScopedAction scope = scoped_action(policy.scope.action);
    // `when` and `unless` bodies are lowered alike. The negation an `unless` implies is not added
    // here, so its text appears without a leading `!`.
    for (const ast::Cond& cond : policy.conds) {
      auto lowered = lower_expr(cond.body, scope, context, set.source);
      if (lowered) {
        out.push_back(orvane::to_string(*lowered));
      } else {
        const auto& e = lowered.error();
        // The blamed text is cut out of the source by the error's span, which lets a test compare
        // readable text instead of offsets. An error without a span prints `-`.
        out.push_back("error: " + e.message + " @ " +
                      std::string(e.span ? set.source->substr(e.span->start, e.span->end - e.span->start) : "-"));
      }
    }
  }
  return out;
}

std::string lower_one(const std::string& body) {
  LoweringContext context;
  auto out = lower_all("permit(principal, action, resource) when { " + body + " };", context);
  // A body that fails to parse yields no result at all, so the count is reported instead of
  // reading a first element that does not exist.
  return out.size() == 1 ? out[0] : "<" + std::to_string(out.size()) + " results>";
}

struct Case {
  std::string vestrin;
  std::string orvane;
};

// Lowers each body as the only condition of an unconstrained policy and gathers all mismatches
// before the single check.
void expect_lowered(const std::vector<Case>& cases) {
  std::string faults;
  for (const Case& c : cases) {
    std::string got = lower_one(c.vestrin);
    if (got != c.orvane) faults += c.vestrin + "\n  got  " + got + "\n  want " + c.orvane + "\n";
  }
  EXPECT_EQ(faults, "");
}

// The printer puts every compound operand in parentheses, so the expected texts show the tree's
// exact shape.
TEST(LowerExpr, ComparisonsAreNegationsWithOperandsInOrder) {
  // Three operators have no node of their own: `!=` becomes a negated `==`, `>` a negated `<=`,
  // and `>=` a negated `<`. The operands are never swapped, so `a > b` does not turn into `b < a`.
  // Variables and literals print without parentheses, as `principal == resource` shows.
  expect_lowered({
      {"principal.a != resource.b", "!((principal.a) == (resource.b))"},
      {"principal.a > resource.b", "!((principal.a) <= (resource.b))"},
      {"principal.a >= resource.b", "!((principal.a) < (resource.b))"},
      {"principal.a < 3", "(principal.a) < 3"},
      {"principal.a <= 3", "(principal.a) <= 3"},
      {"principal == resource", "principal == resource"},
  });
}

TEST(LowerExpr, OnlyTwoBooleanLiteralsFold) {
  // Folding needs a literal on both sides. `false && context.x` stays whole although its left side
  // already decides it, and the unary `!true` and `-(5)` are left alone too.
  expect_lowered({
      {"true || false", "true"},
      {"true && false", "false"},
      {"false && context.x", "false && (context.x)"},
      {"!true", "!true"},
      {"-(5)", "-(5)"},
  });
}

TEST(LowerExpr, OperatorsAndExtensionFunctions) {
  // The first case fixes precedence and grouping: `n + 1 - 2 * m` is the difference of `n + 1` and
  // `2 * m`. The datetime case shows that the rewriting of `>` does not depend on the operand
  // types.
  expect_lowered({
      {"principal.n + 1 - 2 * principal.m", "((principal.n) + 1) - (2 * (principal.m))"},
      {"principal in resource", "principal in resource"},
      {"[1, 2].contains(1)", "[1, 2].contains(1)"},
      {"[1].containsAll([1]) && [1].containsAny([2])", "([1].containsAll([1])) && ([1].containsAny([2]))"},
      {"principal.getTag(\"t\") == 1 && principal.hasTag(\"t\")", "((principal.getTag(\"t\")) == 1) && (principal.hasTag(\"t\"))"},
      {"[].isEmpty()", "[].isEmpty()"},
      {"ip(\"10.0.0.1\").isInRange(ip(\"10.0.0.0/8\"))", "(ip(\"10.0.0.1\")).isInRange(ip(\"10.0.0.0/8\"))"},
      {"decimal(\"1.5\").lessThan(decimal(\"2.0\"))", "(decimal(\"1.5\")).lessThan(decimal(\"2.0\"))"},
      {"datetime(\"2024-01-01\").offset(duration(\"1h\")) > datetime(\"2024-01-01\")",
       "!(((datetime(\"2024-01-01\")).offset(duration(\"1h\"))) <= (datetime(\"2024-01-01\")))"},
      {"context.t.toDate() == context.t.toTime()", "((context.t).toDate()) == ((context.t).toTime())"},
  });
}

// Every operator of both tables, applied to `principal` (and `resource`).
TEST(LowerExpr, EveryOperatorOfTheTables) {
  // The source is nine characters long, so the span 0 to 9 given to every call covers all of it.
  auto source = orvane_policy_core::parser::share_source("principal");
  auto var = [](orvane::Var v) { return orvane::ExprBuilder<>().var(v); };
  std::vector<std::string> unary;
  // The index is cast straight to the enumerator, so the enum must run from 0 without gaps and the
  // expected list must follow its order. A new operator raises the count and fails the comparison
  // until its text is added at the right place.
  for (std::size_t i = 0; i < ast::unary_op_count; ++i) {
    unary.push_back(orvane::to_string(
        lower_unary(static_cast<ast::UnaryOp>(i), var(orvane::Var::Principal), source, error::Span{0, 9})));
  }
  EXPECT_EQ(unary, (std::vector<std::string>{
                       "!principal", "-(principal)", "principal.isEmpty()", "decimal(principal)",
                       "datetime(principal)", "duration(principal)", "ip(principal)", "principal.isIpv4()",
                       "principal.isIpv6()", "principal.isLoopback()", "principal.isMulticast()",
                       "principal.toDate()", "principal.toTime()", "principal.toMilliseconds()",
                       "principal.toSeconds()", "principal.toMinutes()", "principal.toHours()",
                       "principal.toDays()"}));
  std::vector<std::string> binary;
  for (std::size_t i = 0; i < ast::binary_op_count; ++i) {
    binary.push_back(orvane::to_string(lower_binary(static_cast<ast::BinaryOp>(i), var(orvane::Var::Principal),
                                                    var(orvane::Var::Resource), source, error::Span{0, 9})));
  }
  // Only the second, fifth and sixth entries, for `!=`, `>` and `>=`, are negated forms. The rest
  // map one to one, printed either as infix operators or as methods on the left operand.
  EXPECT_EQ(binary, (std::vector<std::string>{
                        "principal == resource", "!(principal == resource)", "principal < resource",
                        "principal <= resource", "!(principal <= resource)", "!(principal < resource)",
                        "principal && resource", "principal || resource", "principal + resource",
                        "principal - resource", "principal * resource", "principal in resource",
                        "principal.contains(resource)", "principal.containsAll(resource)",
                        "principal.containsAny(resource)", "principal.getTag(resource)",
                        "principal.hasTag(resource)", "principal.isInRange(resource)",
                        "principal.offset(resource)", "principal.durationSince(resource)",
                        "principal.lessThan(resource)", "principal.lessThanOrEqual(resource)",
                        "principal.greaterThan(resource)", "principal.greaterThanOrEqual(resource)"}));
}

TEST(LowerExpr, HasPathsIsInAndCompoundForms) {
  // A path in `has` is tested step by step, each check guarding the access in the next: `a.b.c`
  // checks `a`, then `b` on `principal.a`, then `c` on `principal.a.b`, grouped to the left. `is
  // ... in` splits into two tests that both name the principal. An index by the string `k` becomes
  // a plain attribute access, and record keys come out sorted.
  expect_lowered({
      {"principal has a", "principal has a"},
      {"context has \"a b\"", "context has \"a b\""},
      {"principal has a.b", "(principal has a) && ((principal.a) has b)"},
      {"principal has a.b.c", "((principal has a) && ((principal.a) has b)) && (((principal.a).b) has c)"},
      {"principal is User in resource.owners", "(principal is User) && (principal in (resource.owners))"},
      {"principal is Ns::User", "principal is Ns::User"},
      {"principal.name like \"a*b\"", "(principal.name) like \"a*b\""},
      {"if context.x then 1 else 2", "if (context.x) then 1 else 2"},
      {"{b: 1, a: principal[\"k\"]} == context.r", "{a: principal.k, b: 1} == (context.r)"},
  });
}

TEST(LowerExpr, TemporalBlocksAreHoistedAndNumberedPerPolicy) {
  const std::string block_a = "temporal { A::\"a\"::ev {} }";
  const std::string block_b = "temporal { A::\"b\"::ev {} }";
  const std::string text =
      "permit(principal is User, action == Action::\"view\", resource) when { " + block_a + " && " + block_b +
      " } unless { " + block_a + " };\n"
      "forbid(principal, action in [Ns::Action::\"x\"], resource in Folder::\"f\") when { {b: " + block_b +
      ", a: " + block_a + "} == context.r };";
  // One context serves both policies, so their fields pile up in one list: three from the first
  // and two from the second.
  LoweringContext context;
  std::vector<std::string> got = lower_all(text, context);
  // `block_a` occurs twice in the first policy and gets numbers 0 and 2, so equal blocks are not
  // shared. The `unless` body goes on counting where the `when` body stopped, and the second
  // policy starts at 0 again. An `unless` is not marked in any way in the lowered text.
  std::vector<std::string> want = {
      "(context.policy_0__temporal_0) && (context.policy_0__temporal_1)",
      "context.policy_0__temporal_2",
      "{a: context.policy_1__temporal_0, b: context.policy_1__temporal_1} == (context.r)",
  };
  EXPECT_EQ(got, want);
  ASSERT_EQ(context.temporal_fields.size(), 5u);
  std::vector<std::string> fields;
  for (const ContextField& f : context.temporal_fields) {
    // Lowering records only the scope; it does not work out which actions the scope covers.
    EXPECT_TRUE(f.target_actions.empty());
    // Each field also keeps the principal and resource constraints of its policy. The recorded
    // span covers the inside of the block, without the `temporal` keyword and braces but with the
    // blank before the closing one.
    fields.push_back(f.name + " " + debug_form(f.scope) + " " + debug_form(f.principal) + " " +
                     debug_form(f.resource) + " " + text.substr(f.temporal.span.start, f.temporal.span.end - f.temporal.span.start));
  }
  std::vector<std::string> want_fields = {
      "policy_0__temporal_0 One(, view) Is(User) Any A::\"a\"::ev {} ",
      "policy_0__temporal_1 One(, view) Is(User) Any A::\"b\"::ev {} ",
      "policy_0__temporal_2 One(, view) Is(User) Any A::\"a\"::ev {} ",
      // Record values go in key order: `a` before `b`.
      "policy_1__temporal_0 List[(Ns, x)] Any Entity(Folder, in) A::\"a\"::ev {} ",
      "policy_1__temporal_1 List[(Ns, x)] Any Entity(Folder, in) A::\"b\"::ev {} ",
  };
  EXPECT_EQ(fields, want_fields);
}

// Every node carries the span of the Vestrin node it was made for, the nodes a form adds (the
// negation of `!=`, the `&&` of `is ... in`, a hoisted field's path) included. Listed as the
// pre-order walk meets them: a node, then its children last to first.
TEST(LowerExpr, NodesCarryTheSpanOfTheirVestrinNode) {
  struct Located {
    std::string vestrin;
    std::vector<std::string> snippets;
  };
  // The front end's spans of some forms take in the blank after them.
  const std::string is_in = "principal is User in resource ";
  // A method chain on a provider call followed by an attribute access. Only the part up to `f(2)`
  // is hoisted; `.g` remains an ordinary access on the hoisted value.
  const std::string chain = "risk::score(1).f(2).g";
  // For `principal.a != 1` the negation and the equality share the whole text, then the walk meets
  // `1` before `principal.a`. A folded `true && false` is one node with the span of both literals.
  // In the chain, three nodes carry the call's text, because the hoisted path is made of
  // `context`, `providers` and the field. The arguments 1 and 2 have no entry, as they are no
  // longer part of the expression.
  const std::vector<Located> cases = {
      {"principal.a != 1", {"principal.a != 1", "principal.a != 1", "1", "principal.a", "principal"}},
      {is_in, {is_in, is_in, "resource", "principal", is_in, "principal"}},
      {"if true then [1] else principal.n like \"a*\"",
       {"if true then [1] else principal.n like \"a*\"", "principal.n like \"a*\"", "principal.n", "principal",
        "[1]", "1", "true"}},
      {"true && false", {"true && false"}},
      {"-(2) < context.ip.isInRange(ip(\"10.0.0.0/8\"))",
       {"-(2) < context.ip.isInRange(ip(\"10.0.0.0/8\"))", "context.ip.isInRange(ip(\"10.0.0.0/8\"))",
        "ip(\"10.0.0.0/8\")", "\"10.0.0.0/8\"", "context.ip.isInRange(ip(\"10.0.0.0/8\"))", "context", "-(2)", "2"}},
      {"temporal { A::\"a\"::ev {} }", {"temporal { A::\"a\"::ev {} }", "temporal { A::\"a\"::ev {} }"}},
      {chain + " == 3", {chain + " == 3", "3", chain, "risk::score(1).f(2)", "risk::score(1).f(2)", "risk::score(1).f(2)"}},
  };
  std::string faults;
  for (const Located& c : cases) {
    // The closing brace follows the text directly, so a trailing blank occurs only where the case
    // supplies one itself, as `is_in` does.
    policy_set::ParsedPolicySet set = parse("permit(principal, action, resource) when { " + c.vestrin + "};");
    LoweringContext context;
    context.policy_id = "policy_0";
    auto lowered = lower_expr(set.policy_set.policies.at(0).conds.at(0).body, ScopedAction{}, context, set.source);
    if (!lowered) {
      faults += c.vestrin + ": " + lowered.error().message + "\n";
      continue;
    }
    std::vector<std::string> got;
    orvane::ExprIterator walk(*lowered);
    while (const orvane::Expr* at = walk.next()) {
      const auto& loc = at->source_loc();
      got.push_back(loc && loc->snippet() ? std::string(*loc->snippet()) : "<none>");
    }
    if (got != c.snippets) {
      faults += c.vestrin + "\n  got ";
      // The brackets make a trailing blank visible in the failure text.
      for (const std::string& g : got) faults += " [" + g + "]";
      faults += "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// Trees the front end never hands over (it rejects them first) are built by hand.
ast::Expr node(ast::ExprKind::Variant kind, std::uint64_t start, std::uint64_t end) {
  // The end offset is exclusive: 0 and 2 cover `?p` in the source below.
  return ast::Expr(std::move(kind), error::Span{start, end});
}

TEST(LowerExpr, ErrorsNameTheNodeAndBlameItsSpan) {
  // This text is never parsed. It only gives the offsets a meaning: `ns::f(1)` is 5 to 13, with
  // `.m(2)` it runs to 18, `foo(3)` is 21 to 27, and `x.m(4)` is 30 to 36.
  auto source = orvane_policy_core::parser::share_source("?p + ns::f(1).m(2) + foo(3) + x.m(4)");
  LoweringContext context;
  context.policy_id = "policy_0";
  ScopedAction scope;

  auto param = node(ast::ExprKind::Param{"p"}, 0, 2);
  auto e1 = lower_expr(param, scope, context, source);
  ASSERT_FALSE(e1.has_value());
  EXPECT_EQ(e1.error(), (RawOrvaneifyError{"macro parameter `?p` reached lowering — expansion did not substitute it",
                                           error::Span{0, 2}}));

  // No provider declarations are set in the context, so `foo`, a name without a namespace, can
  // only end in the error for an unresolved call.
  auto call = node(ast::ExprKind::Call{"foo", {}}, 21, 27);
  auto e2 = lower_expr(call, scope, context, source);
  ASSERT_FALSE(e2.has_value());
  EXPECT_EQ(e2.error().message,
            "unresolved call to `foo` reached lowering — it is not a declared information provider, not a declared "
            "macro, and not a Orvane built-in (macro expansion runs before lowering)");
  EXPECT_EQ(e2.error().span, (error::Span{21, 27}));

  // A method on something that is not a provider call, even behind attribute accesses.
  auto receiver = node(ast::ExprKind::GetAttr{ast::box(node(ast::ExprKind::Var{ast::Variable::Context}, 30, 31)), "x"}, 30, 31);
  // The receiver is an attribute of `context`, so following the accesses down does not end in a
  // provider call. The error blames the whole method call, not the receiver.
  auto method = node(ast::ExprKind::MethodCall{ast::box(std::move(receiver)), "m", {}}, 30, 36);
  auto e3 = lower_expr(method, scope, context, source);
  ASSERT_FALSE(e3.has_value());
  EXPECT_EQ(e3.error(), (RawOrvaneifyError{"unknown method `m`", error::Span{30, 36}}));

  // An error in a left operand is returned before the right one is looked at.
  auto both = node(ast::ExprKind::Binary{ast::BinaryOp::Add, ast::box(node(ast::ExprKind::Param{"p"}, 0, 2)),
                                         ast::box(node(ast::ExprKind::Call{"foo", {}}, 21, 27))},
                   0, 27);
  // Both operands would fail, the left at 0 to 2 and the right at 21 to 27, so the span tells
  // which one was reported.
  auto e4 = lower_expr(both, scope, context, source);
  ASSERT_FALSE(e4.has_value());
  EXPECT_EQ(e4.error().span, (error::Span{0, 2}));

  // Provider calls and chains rooted in one are hoisted, sharing the counter.
  auto provider_call = [] {
    std::vector<ast::Expr> args;
    args.push_back(node(ast::ExprKind::Lit{orvane::Literal(std::int64_t{1})}, 11, 12));
    return node(ast::ExprKind::Call{"ns::f", std::move(args)}, 5, 13);
  };
  // Each use calls the lambda for a fresh tree. The method takes the first as its receiver and the
  // second is lowered alone.
  auto chain = node(ast::ExprKind::MethodCall{ast::box(provider_call()), "m", {}}, 5, 18);
  // The failed attempts above used this same context, yet the first field below is still number 0,
  // so they took no number from the counter.
  auto l1 = lower_expr(chain, scope, context, source);
  auto l2 = lower_expr(provider_call(), scope, context, source);
  ASSERT_TRUE(l1.has_value() && l2.has_value());
  // The whole chain shrinks to one attribute below `context.providers`; the method does not appear
  // in the expression.
  EXPECT_EQ(orvane::to_string(*l1), "(context.providers).policy_0_p_0");
  EXPECT_EQ(orvane::to_string(*l2), "(context.providers).policy_0_p_1");
  ASSERT_EQ(context.provider_fields.size(), 2u);
  // The method moved into the field's record instead, so the chain's field has one and the bare
  // call's field has none.
  EXPECT_EQ(context.provider_fields[0].methods.size(), 1u);
  EXPECT_EQ(context.provider_fields[1].methods.size(), 0u);
}

TEST(LowerExpr, DeepInputFailsWithTheRecursionLimit) {
  std::string body;
  // Each `!` adds a level to the tree, so 200000 of them go far deeper than ordinary policies do.
  for (int i = 0; i < 200000; ++i) body += "!";
  body += "true";
  // Parsing may already refuse it; what must hold is that nothing crashes.
  service_schema::ServiceSchema schema;
  auto parsed = policy_set::ParsedPolicySet::parse("permit(principal, action, resource) when { " + body + " };", schema);
  // With no tree there is nothing to lower, so the test reports itself as skipped instead of
  // passing without a check.
  if (!parsed) GTEST_SKIP() << "the front end refuses this depth";
  LoweringContext context;
  auto lowered = lower_expr(parsed->policy_set.policies.at(0).conds.at(0).body, ScopedAction{}, context, parsed->source);
  // Lowering has to report the depth as an ordinary error value; the dereference of `error()`
  // below is valid only in that case.
  ASSERT_FALSE(lowered.has_value());
  EXPECT_EQ(lowered.error().message, "recursion limit reached");
}

}  // namespace
