// Lowering of provider calls and method chains: the converted arguments, the hoisted fields with
// their names and result types, the replacement expression, and the refusals with their spans.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vestrin_language/extension/provider/declarations.h"
#include "vestrin_language/orvaneify/provider_call.h"
#include "vestrin_language/policy_set/parsed_policy_set.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::orvaneify;

namespace orvane = orvane_policy_core::ast;
namespace decls = extension::provider::declarations;

// Prints an argument with its kind in front, so a string `1` and an integer `1` can't pass for
// each other in the expected texts. The visitor has one overload per form; a form added to the
// variant won't compile here until it gets its own.
std::string show(const provider_ast::Arg& arg) {
  struct Visitor {
    std::string operator()(const provider_ast::FieldPathArg& a) const {
      std::string out = "Path(";
      // The separator goes before each segment but the first, so a lone `principal` prints as
      // `Path(principal)` with no dot.
      for (std::size_t i = 0; i < a.segments.size(); ++i) out += (i ? "." : "") + a.segments[i];
      return out + ")";
    }
    std::string operator()(const provider_ast::StringArg& a) const { return "String(" + a.text + ")"; }
    std::string operator()(const provider_ast::LongArg& a) const { return "Integer(" + std::to_string(a.value) + ")"; }
    std::string operator()(const provider_ast::DecimalArg& a) const { return "Decimal(" + a.text + ")"; }
    std::string operator()(const provider_ast::BoolArg& a) const { return a.value ? "Bool(true)" : "Bool(false)"; }
    std::string operator()(const provider_ast::SetArg& a) const {
      std::string out = "Set(";
      // Recurses through the free function, so sets inside sets print at any depth: `[1, "y"]`
      // gives `Set(Integer(1), String(y))`.
      for (std::size_t i = 0; i < a.items.size(); ++i) out += (i ? ", " : "") + show(a.items[i]);
      return out + ")";
    }
  };
  return std::visit(Visitor{}, arg.value);
}

// An empty list gives an empty string, so a method without arguments prints as `m()`.
std::string show(const std::vector<provider_ast::Arg>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + show(args[i]);
  return out;
}

// `name[type] = path(args).m(args)...` for every hoisted field.
std::string show(const ProviderField& f) {
  std::string out = f.name + "[" + f.result_type + "] = " + f.invocation.name() + "(" + show(f.invocation.args) + ")";
  // Methods follow in stored order, which is call order from the root outwards.
  for (const auto& m : f.methods) out += "." + m.name + "(" + show(m.args) + ")";
  return out;
}

// Bodies hold one entry per condition in source order, across all policies. A parse failure leaves
// a single "parse: " entry and no fields.
struct Lowering {
  std::vector<std::string> bodies;  // lowered body, or "error: message @ blamed text"
  std::vector<std::string> fields;
};

// Lowers the conditions of every policy of `text` the way the driver does.
Lowering lower_text(const std::string& text, const service_schema::ProviderTable* decls = nullptr) {
  // Parses the text, then lowers each condition of each policy through one shared context.
  // Declarations are optional, and the context keeps a bare pointer to them, so a table passed in
  // must outlive the call.
  Lowering out;
  service_schema::ServiceSchema schema;
  auto set = policy_set::ParsedPolicySet::parse(text, schema);
  if (!set) {
    out.bodies.push_back("parse: " + set.error().display());
    return out;
  }
  // One context serves all policies, so hoisted fields pile up in it in lowering order and are
  // read once at the end.
  LoweringContext context;
  context.provider_decls = decls;
  for (std::size_t i = 0; i < set->policy_set.policies.size(); ++i) {
    const ast::Policy& policy = set->policy_set.policies[i];
    // Ids go by position, so the third policy is `policy_2`. The id prefixes each hoisted name,
    // which keeps names from different policies apart even though their counters restart.
    context.policy_id = "policy_" + std::to_string(i);
    // The counter restarts per policy and not per condition. Resetting it inside the inner loop
    // would give two `when` clauses of one policy the same names.
    context.next_attribute = 0;
    // The scope belongs to the policy, so it is worked out once and reused for all its conditions.
    ScopedAction scope = scoped_action(policy.scope.action);
    for (const ast::Cond& cond : policy.conds) {
      auto lowered = lower_expr(cond.body, scope, context, set->source);
      if (lowered) {
        out.bodies.push_back(orvane::to_string(*lowered));
      } else {
        const auto& e = lowered.error();
        // The span is half-open, so its length is end minus start. Cutting the blamed text out of
        // the source makes a wrong span readable in a failure; "-" stands for an error with no
        // span.
        out.bodies.push_back("error: " + e.message + " @ " +
                             std::string(e.span ? set->source->substr(e.span->start, e.span->end - e.span->start) : "-"));
      }
    }
  }
  // Fields are collected even when a body was refused, which lets a test check that a refused call
  // hoisted nothing.
  for (const ProviderField& f : context.provider_fields) out.fields.push_back(show(f));
  return out;
}

std::string when(const std::string& body) { return "permit(principal, action, resource) when { " + body + " };"; }

// Given when the argument's form is not accepted at all, such as a bare `action`, an entity
// literal, arithmetic or a nested call.
const std::string general =
    "a provider argument must be an attribute path rooted at `context`, `principal`, or `resource`, a string / "
    "integer / bool / `decimal(…)` literal, or a set of those";
// Given when the form is right but the root is not: `action.id` gets this message, while `action`
// alone gets the general one.
const std::string path_message =
    "a provider argument that is an attribute access must be an attribute path rooted at `context`, `principal`, or "
    "`resource` (e.g. `context.input.x`, `principal.id`)";
// Here the call is recognised but its operand isn't a string literal, as in `decimal(context.x)`.
const std::string decimal_message = "`decimal(…)` provider argument requires a string literal, e.g. `decimal(\"0.5\")`";

TEST(ProviderLowering, ArgumentsConvertByForm) {
  // One argument of each accepted form, including a one-segment path and a set that mixes element
  // kinds.
  Lowering got = lower_text(when("ns::p(context.a.b, principal, 3, \"x\", true, decimal(\"0.5\"), [1, \"y\"])"));
  // The whole call is replaced by a read of `context.providers`, under a name made of the policy
  // id, `_p_` and the counter. The arguments survive in the hoisted field alone.
  EXPECT_EQ(got.bodies, std::vector<std::string>{"(context.providers).policy_0_p_0"});
  EXPECT_EQ(got.fields, std::vector<std::string>{
                            "policy_0_p_0[String] = ns::p(Path(context.a.b), Path(principal), Integer(3), String(x), "
                            "Bool(true), Decimal(0.5), Set(Integer(1), String(y)))"});
}

TEST(ProviderLowering, RefusedArgumentsBlameTheirCallOrMethod) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Each wanted text ends in the blamed source, so these cases fix the order of conversion as well
  // as the message. In `ns::p(action).m(1 + 2)` both arguments are bad; blame on the full chain
  // shows that `.m` was converted first.
  std::vector<Case> cases = {
      {"ns::p(action)", "error: " + general + " @ ns::p(action)"},
      {"ns::p(User::\"a\")", "error: " + general + " @ ns::p(User::\"a\")"},
      {"ns::p(1 + 2)", "error: " + general + " @ ns::p(1 + 2)"},
      {"ns::p(ns::q(1))", "error: " + general + " @ ns::p(ns::q(1))"},
      {"ns::p(-(1))", "error: " + general + " @ ns::p(-(1))"},
      {"ns::p(action.id)", "error: " + path_message + " @ ns::p(action.id)"},
      {"ns::p(decimal(context.x))", "error: " + decimal_message + " @ ns::p(decimal(context.x))"},
      // Elements nested in sets blame the call too.
      {"ns::p([1, [action]])", "error: " + general + " @ ns::p([1, [action]])"},
      // A method's arguments blame the method call node, which spans the chain up to it.
      {"ns::p(1).m(action) == 1", "error: " + general + " @ ns::p(1).m(action)"},
      // Outer methods are converted before inner ones and before the root.
      {"ns::p(action).m(1 + 2)", "error: " + general + " @ ns::p(action).m(1 + 2)"},
      // Arguments are converted before the root is examined.
      {"context.x.m(1 + 2)", "error: " + general + " @ context.x.m(1 + 2)"},
      {"ns::p(1).f.m()",
       "error: a field or index projection may not appear before a provider method in the same chain; put "
       "projections after the method chain @ ns::p(1).f.m()"},
  };
  std::string faults;
  for (const Case& c : cases) {
    Lowering got = lower_text(when(c.body));
    // Each case has one condition, so any other number of bodies is shown as a count in angle
    // brackets and counts as a mismatch.
    std::string body = got.bodies.size() == 1 ? got.bodies[0] : "<" + std::to_string(got.bodies.size()) + ">";
    if (body != c.want) faults += c.body + "\n  got  " + body + "\n  want " + c.want + "\n";
    // Conversion has to succeed for the whole chain before a field is stored; otherwise a refused
    // call would leave a field that no expression reads.
    if (!got.fields.empty()) faults += c.body + ": hoisted a field of a refused call\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ProviderLowering, OneCounterForTemporalBlocksAndProviderCalls) {
  const std::string block = "temporal { A::\"a\"::ev {} }";
  // Three policies: two with the same single call, then one with two `when` clauses that mix
  // temporal blocks and calls.
  Lowering got = lower_text(when("ns::p(1)") + "\n" + when("ns::p(1)") + "\n" +
                            "permit(principal, action, resource) when { " + block + " && ns::p(1) && " + block +
                            " } when { ns::q(2) };");
  // In the third policy the first block takes 0, `ns::p` 1, the second block 2, and `ns::q` in the
  // next clause 3. Results of blocks sit directly under `context`, those of calls under
  // `context.providers`.
  EXPECT_EQ(got.bodies, (std::vector<std::string>{
                            "(context.providers).policy_0_p_0",
                            "(context.providers).policy_1_p_0",
                            "((context.policy_2__temporal_0) && ((context.providers).policy_2_p_1)) && "
                            "(context.policy_2__temporal_2)",
                            "(context.providers).policy_2_p_3",
                        }));
  // Temporal blocks use up numbers without adding a provider field, which is why 0 and 2 are
  // absent for the third policy. `ns::q` still gets `_p_`, so that part does not come from the
  // provider's name.
  EXPECT_EQ(got.fields, (std::vector<std::string>{
                            "policy_0_p_0[String] = ns::p(Integer(1))",
                            "policy_1_p_0[String] = ns::p(Integer(1))",
                            "policy_2_p_1[String] = ns::p(Integer(1))",
                            "policy_2_p_3[String] = ns::q(Integer(2))",
                        }));
}

// Two providers: `ns::p` returns an integer and declares a method `m` returning a boolean;
// `a::b::c` returns a set of integers and declares no method.
service_schema::ProviderTable declarations() {
  decls::ProviderDecl p;
  p.outputType = decls::ParamType("integer");
  decls::MethodDecl m;
  m.outputType = decls::ParamType("boolean");
  p.availableMethods.emplace("m", m);
  decls::ProviderDecl deep;
  deep.outputType = decls::ParamType("set");
  deep.outputType.items = std::make_unique<decls::ParamType>("integer");
  service_schema::ProviderTable table;
  table.emplace("ns::p", std::make_shared<const decls::ProviderDecl>(std::move(p)));
  table.emplace("a::b::c", std::make_shared<const decls::ProviderDecl>(std::move(deep)));
  return table;
}

TEST(ProviderLowering, ResultTypesComeFromTheDeclarations) {
  service_schema::ProviderTable table = declarations();
  // The expected names are asked of the declaration types themselves, so this test checks which
  // declaration is chosen and not how types are spelled.
  std::string expected_p = decls::ParamType("integer").to_orvane_type();
  std::string expected_m = decls::ParamType("boolean").to_orvane_type();
  // `String` is also the fallback, so if either type mapped to it, a failed lookup would look the
  // same as a correct one.
  ASSERT_NE(expected_p, "String");
  ASSERT_NE(expected_m, "String");
  // Five chains in one condition: a plain call, a declared method with a projection after it, an
  // undeclared method, an undeclared provider, and a method on a provider that declares none.
  Lowering got = lower_text(when("ns::p(1) == 1 && ns::p(1).m().f && ns::p(1).x(2) && ns::other(1) && a::b::c(1).n()"),
                            &table);
  ASSERT_EQ(got.bodies.size(), 1u);
  // The trailing `.f` is applied outside the replaced chain, so the second field stands for
  // `ns::p(1).m()` and the projection reads from its result.
  EXPECT_EQ(got.bodies[0],
            "((((((context.providers).policy_0_p_0) == 1) && (((context.providers).policy_0_p_1).f)) && "
            "((context.providers).policy_0_p_2)) && ((context.providers).policy_0_p_3)) && ((context.providers).policy_0_p_4)");
  // The last method decides the type. `ns::p(1).x(2)` falls back to `String` and doesn't take over
  // the integer declared for `ns::p`.
  EXPECT_EQ(got.fields, (std::vector<std::string>{
                            "policy_0_p_0[" + expected_p + "] = ns::p(Integer(1))",
                            "policy_0_p_1[" + expected_m + "] = ns::p(Integer(1)).m()",
                            // An undeclared last method, an undeclared provider: `String`.
                            "policy_0_p_2[String] = ns::p(Integer(1)).x(Integer(2))",
                            "policy_0_p_3[String] = ns::other(Integer(1))",
                            "policy_0_p_4[String] = a::b::c(Integer(1)).n()",
                        }));
  // A chain whose root call has no `::` is an unknown method, whatever the declarations.
  auto source = orvane_policy_core::parser::share_source("p(1).m()");
  // The tree is built by hand with spans that index into `p(1).m()`: 2 to 3 is the literal, 0 to 4
  // the root call, 0 to 8 the chain. Changing the source text means changing these offsets.
  std::vector<ast::Expr> args;
  args.push_back(ast::Expr(ast::ExprKind::Lit{orvane::Literal(std::int64_t{1})}, error::Span{2, 3}));
  ast::Expr root(ast::ExprKind::Call{"p", std::move(args)}, error::Span{0, 4});
  ast::Expr chain(ast::ExprKind::MethodCall{ast::box(std::move(root)), "m", {}}, error::Span{0, 8});
  LoweringContext context;
  context.provider_decls = &table;
  auto refused = lower_expr(chain, ScopedAction{}, context, source);
  ASSERT_FALSE(refused.has_value());
  // Blame falls on the whole chain, 0 to 8, and not on the root call whose name lacks the `::`.
  EXPECT_EQ(refused.error(), (RawOrvaneifyError{"unknown method `m`", error::Span{0, 8}}));
  EXPECT_TRUE(context.provider_fields.empty());
  // Without declarations every field is `String`.
  Lowering plain = lower_text(when("ns::p(1).m()"));
  EXPECT_EQ(plain.fields, std::vector<std::string>{"policy_0_p_0[String] = ns::p(Integer(1)).m()"});
}

// Sets up the context directly, because the path segments, spans and target actions it checks
// don't appear in the printed form of a field.
TEST(ProviderLowering, InvocationKeepsPathAndSpans) {
  service_schema::ServiceSchema schema;
  auto set = policy_set::ParsedPolicySet::parse(when("a::b::c(1).m(2)"), schema);
  ASSERT_TRUE(set.has_value());
  LoweringContext context;
  context.policy_id = "policy_0";
  auto lowered = lower_expr(set->policy_set.policies.at(0).conds.at(0).body, ScopedAction{}, context, set->source);
  ASSERT_TRUE(lowered.has_value());
  ASSERT_EQ(context.provider_fields.size(), 1u);
  const ProviderField& f = context.provider_fields[0];
  EXPECT_EQ(f.invocation.path, (std::vector<std::string>{"a", "b", "c"}));
  // Turns a half-open span back into source text, so the expectations read as code and not as
  // offsets.
  auto text = [&](provider_ast::Span s) { return set->source->substr(s.start, s.end - s.start); };
  EXPECT_EQ(text(f.invocation.span), "a::b::c(1)");
  ASSERT_EQ(f.methods.size(), 1u);
  // A method's span starts where the chain starts, so it includes the root call, while the
  // invocation's own span stops before `.m(2)`.
  EXPECT_EQ(text(f.methods[0].span), "a::b::c(1).m(2)");
  // All three nodes of `context.providers.<name>` carry the chain's location.
  ASSERT_TRUE(lowered->source_loc().has_value());
  EXPECT_EQ(lowered->source_loc()->snippet(), "a::b::c(1).m(2)");
  EXPECT_TRUE(f.target_actions.empty());
}

TEST(ProviderLowering, ProjectionsAfterTheChainAreLocatedAtTheirOwnNodes) {
  auto source = orvane_policy_core::parser::share_source("context.providers.x.f.g");
  // Projections apply in list order, the first one innermost. Each span ends after its own field:
  // 21 follows `f` and 23 follows `g` in the source above.
  auto e = apply_orvane_projection(orvane::ExprBuilder<>().var(orvane::Var::Context),
                                   {{"f", error::Span{0, 21}}, {"g", error::Span{0, 23}}}, source);
  EXPECT_EQ(orvane::to_string(e), "(context.f).g");
  ASSERT_TRUE(e.source_loc().has_value());
  // The outermost node must carry the span given for `g`, 0 to 23; reusing the one for `f` would
  // cut the snippet off before `.g`.
  EXPECT_EQ(e.source_loc()->snippet(), "context.providers.x.f.g");
}

}  // namespace
