// The lowering driver: lowered policy text and augmented schema text for whole sources, policy
// ids and spans, clause joining, annotations, the hoisted tables, and which error wins.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "api/lower/corpus.h"
#include "api/lower/reads_back.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "vestrin_language/api/lower/lower.h"
#include "vestrin_language/event_schema/parse.h"
#include "vestrin_language/extension/provider/declarations.h"
#include "vestrin_language/extension/temporal/temporal.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::api;

const std::string base_schema =
    "entity User;\n"
    "entity Doc;\n"
    "type Ctx = { ip: String };\n"
    "action \"view\" appliesTo { principal: [User], resource: [Doc], context: Ctx };\n"
    "action \"edit\" appliesTo { principal: [User], resource: [Doc], context: { reason: String } };\n"
    "action \"admin\";\n";

policy_set::ParsedPolicySet parse(const std::string& text, service_schema::ServiceSchema service = {}) {
  auto parsed = policy_set::ParsedPolicySet::parse(text, service);
  if (!parsed) {
    ADD_FAILURE() << text << ": " << parsed.error().display();
    return {};
  }
  return *std::move(parsed);
}

// The error's debug form with the text it blames.
std::string failure(const Error& error, const error::SourceText& source) {
  std::string out = "error: " + error.debug_form();
  if (const auto* o = error.as<Error::Orvaneify>(); o && o->error.loc()) {
    const auto& span = o->error.loc()->span;
    out += " @ " + std::string(source->substr(span.offset, span.length));
  }
  return out;
}

// The policy text, or the failure of lowering or printing.
std::string outcome(const std::expected<Lowered, Error>& lowered, const error::SourceText& source) {
  if (!lowered) return failure(lowered.error(), source);
  // Every test's lowered output must also be real policy text.
  EXPECT_EQ(round_trip::unread_policies(*lowered->policy_set), "") << *source;
  auto text = policy_set_text(*lowered);
  return text ? *text : "print " + failure(text.error(), source);
}

std::string lower_text(const std::string& text, const std::string& schema = base_schema,
                       std::optional<std::string_view> distincter = std::nullopt) {
  auto parsed = parse(text);
  return outcome(lower(parsed, schema, distincter), parsed.source);
}

// The error's display with the text it blames, or the policy text.
std::string shown(const std::string& text, const std::string& schema = base_schema,
                  std::optional<std::string_view> distincter = std::nullopt) {
  auto parsed = parse(text);
  auto lowered = lower(parsed, schema, distincter);
  if (lowered) return outcome(lowered, parsed.source);
  std::string out = "error: " + lowered.error().display();
  if (const auto* o = lowered.error().as<Error::Orvaneify>(); o && o->error.loc()) {
    const auto& span = o->error.loc()->span;
    out += " @ " + std::string(parsed.source->substr(span.offset, span.length));
  }
  return out;
}

const std::string worked_example =
    "@id(\"first\") @doc permit(principal is User, action == Action::\"view\", resource)\n"
    "  when { temporal { Action::\"view\"::request {} } && ns::risk(context.ip) > 3 }\n"
    "  unless { principal == resource };\n"
    "forbid(principal, action in [Action::\"edit\"], resource in Doc::\"d\")\n"
    "  when { temporal { Action::\"edit\"::request {} } };";

TEST(Lower, WorkedExampleLowersToPolicyAndSchemaText) {
  service_schema::ServiceSchema service;
  auto set = policy_set::LoweredPolicySet::from_str(worked_example, service,
                                                    policy_schema::PolicySchema::from_orvaneschema_str(base_schema));
  ASSERT_TRUE(set.has_value()) << set.error().display();
  const Lowered& l = set->lowered();
  EXPECT_EQ(*policy_set_text(l),
            "@doc(\"\")\n@id(\"first\")\n"
            "permit(principal is User, action == Action::\"view\", resource) when { "
            "((context.policy_0__temporal_0) && (!(((context.providers).policy_0_p_1) <= 3))) && "
            "(!(principal == resource)) };\n"
            "forbid(principal, action in Action::\"edit\", resource in Doc::\"d\") when { context.policy_1__temporal_0 };");
  // Contexts written as a common-type name are inlined (names fully qualified); `admin` has no
  // applies-to part and gets nothing.
  EXPECT_EQ(*set->orvane_schema_str(),
            "type Ctx = {\n  ip: String\n};\n\nentity Doc;\n\nentity User;\n\naction \"admin\";\n\n"
            "action \"edit\" appliesTo {\n  principal: [User],\n  resource: [Doc],\n  context: {\n"
            "    policy_1__temporal_0: __orvane::Bool,\n    providers: {\n      policy_0_p_1: String\n    },\n"
            "    reason: String\n  }\n};\n\n"
            "action \"view\" appliesTo {\n  principal: [User],\n  resource: [Doc],\n  context: {\n"
            "    ip: __orvane::String,\n    policy_0__temporal_0: __orvane::Bool,\n    providers: {\n"
            "      policy_0_p_1: String\n    }\n  }\n};\n");

  EXPECT_EQ(l.policy_ids, (std::vector<std::string>{"policy_0", "policy_1"}));
  ASSERT_EQ(l.policy_spans.size(), 2u);
  EXPECT_TRUE(l.source->substr(l.policy_spans[1].start, l.policy_spans[1].end - l.policy_spans[1].start).starts_with("forbid("));
  ASSERT_EQ(l.temporal_fields.size(), 2u);
  EXPECT_EQ(l.temporal_fields[0].name, "policy_0__temporal_0");
  EXPECT_EQ(l.temporal_fields[0].actions, (std::vector<ActionRef>{{"view", std::nullopt}}));
  EXPECT_EQ(l.temporal_fields[0].action_scope, (ActionScope{ActionScope::One{{"view", std::nullopt}}}));
  EXPECT_EQ(l.temporal_fields[0].principal, (orvaneify::ScopeConstraint{orvaneify::ScopeConstraint::Is{"User"}}));
  EXPECT_EQ(l.temporal_fields[1].name, "policy_1__temporal_0");
  EXPECT_EQ(l.temporal_fields[1].resource,
            (orvaneify::ScopeConstraint{orvaneify::ScopeConstraint::Entity{"Doc", true}}));
  ASSERT_EQ(l.provider_fields.size(), 1u);
  EXPECT_EQ(l.provider_fields[0].name, "policy_0_p_1");
  EXPECT_EQ(l.provider_fields[0].invocation.name(), "ns::risk");
  EXPECT_FALSE(l.provider_fields[0].decl.has_value());
  // The built-in event schema pins `callerPrincipal` to the principal on every event.
  EXPECT_EQ(l.partition_keys, (std::vector<engine::PartitionKey>{{{"callerPrincipal"}, {"principal"}, 'p'}}));
  EXPECT_EQ(l.relativized_temporal_fields.size(), 2u);
  EXPECT_EQ(l.relativized_temporal_fields[1].temporal.span, l.temporal_fields[1].temporal.span);
  EXPECT_EQ(l.decision_kinds, (std::set<std::string>{"request"}));
  EXPECT_FALSE(l.event_schema->events.empty());
}

// A parsed set handed over whole lowers as a borrowed one does: the same text, fields, conditions
// and spans, relativized forms and errors, its temporal conditions moved rather than copied.
TEST(Lower, AHandedOverSetLowersAsABorrowedOne) {
  namespace tast = extension::temporal::ast;
  const std::string counted =
      R"((count for (t: Timepoint). where formerly within 1h (Action::"view"::request {} && tp(t))) >= 1)";
  std::string chain = counted;
  for (int i = 0; i < 401; ++i) chain += " && " + counted;
  const std::string cases[] = {
      worked_example,
      "def temporal cw(?w, ?c) { count for ($t: Timepoint). where (formerly within ?w (?c && tp($t))) };\n"
      "permit(principal, action, resource) when temporal { cw(1h, Action::\"view\"::request {}) >= 1 && "
      "cw(2h, Action::\"edit\"::request {}) >= 2 };",
      "def temporal seen(?c) { formerly within 5m (?c) };\n"
      "permit(principal, action, resource) when { temporal { seen(Action::\"view\"::request {}) && "
      "!previous within 1h (Action::\"edit\"::request {}) } && temporal { Action::\"view\"::request {} } };\n"
      "forbid(principal, action, resource) when temporal { Action::\"edit\"::request {} since within 1d "
      "Action::\"view\"::request {} };",
      "permit(principal, action, resource) when temporal { " + counted + " };",
      // Refused after the walk: the error, as the borrowed set gives it.
      "forbid(principal, action, resource) when temporal { !(" + chain + ") };",
  };
  auto describe = [](const std::expected<Lowered, Error>& lowered, const error::SourceText& source) {
    std::string out = outcome(lowered, source);
    if (!lowered) return out;
    auto fields = [&](const std::vector<TemporalField>& list) {
      for (const TemporalField& field : list) {
        out += "\n" + field.name + " " + std::to_string(field.temporal.span.start) + ".." +
               std::to_string(field.temporal.span.end) + " " + tast::to_sexpr(field.temporal.condition);
      }
    };
    fields(lowered->temporal_fields);
    out += "\nrelativized:";
    fields(lowered->relativized_temporal_fields);
    return out;
  };
  for (const std::string& text : cases) {
    auto borrowed = parse(text);
    const std::string expected = describe(lower(borrowed, base_schema), borrowed.source);
    auto handed = parse(text);
    const error::SourceText source = handed.source;
    EXPECT_EQ(describe(lower(std::move(handed), base_schema), source), expected) << text;
    // The borrowed set still holds its conditions: lowering it again gives the same.
    EXPECT_EQ(describe(lower(borrowed, base_schema), borrowed.source), expected) << text;
  }
}

// Where the stack's bounds cannot be read (no `/proc`, or a stack the guard does not know), a
// shallow policy lowers as anywhere else; the nesting counts alone still refuse deep input.
TEST(Lower, UnreadableStackBoundsStopOnlyDeepInput) {
  const std::string shallow = "permit(principal, action, resource) when { 1 + 1 == 2 };";
  const std::string expected = lower_text(shallow);
  orvane_policy_core::kernel::StackBoundsScope unreadable{orvane_policy_core::kernel::StackBounds{}};
  EXPECT_EQ(lower_text(shallow), expected);
  const std::string deep = "permit(principal, action, resource) when { " + std::string(100000, '(') + "true" +
                           std::string(100000, ')') + " };";
  auto parsed = policy_set::ParsedPolicySet::parse(deep, {});
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().display().find("recursion limit reached"), std::string::npos) << parsed.error().display();
}

// Temporal conditions are counted after expansion, with the stack guard blind: a block whose
// expanded condition nests exactly `max_nesting` levels lowers, one level more is refused, located
// at the block's body, naming the limit. Chains and runs are one level (a block of them lowers
// whatever their length). Every text here is well within the count as read.
TEST(Lower, ExpandedTemporalNestingIsCountedNotMeasuredOnTheStack) {
  namespace tast = extension::temporal::ast;
  const std::string p = R"(Action::"view"::request {})";
  // Each pair `!(p && ...)` is two levels: `a` nests fifty pairs, `b` one.
  std::string pairs = "?c";
  for (int i = 0; i < 50; ++i) pairs = "!(" + p + " && " + pairs + ")";
  const std::string defs = "def temporal a(?c) { " + pairs + " };\ndef temporal b(?c) { !(" + p + " && ?c) };\n";
  auto block = [&](const std::string& innermost) {
    std::string condition = innermost;
    for (int i = 0; i < 49; ++i) condition = "b(" + condition + ")";
    for (int i = 0; i < 11; ++i) condition = "a(" + condition + ")";
    return "forbid(principal, action, resource) when temporal { " + condition + " };";
  };
  // 2 x (11 x 50 + 49) levels of pairs, then the innermost: a chain's operands at 1,200 levels.
  ASSERT_EQ(tast::max_nesting, 1200u);
  orvane_policy_core::kernel::StackBoundsScope unreadable{orvane_policy_core::kernel::StackBounds{}};
  const std::string at_the_limit = block(p + " && " + p);
  EXPECT_EQ(shown(defs + at_the_limit).find("error"), std::string::npos);
  const std::string past = block(p + " && (" + p + " && " + p + ")");
  const std::size_t body = past.find('{') + 2;
  EXPECT_EQ(shown(defs + past), "error: " + extension::temporal::nested_too_deeply_message() + " @ " +
                                    past.substr(body, past.rfind('}') - body));
  // A run of 50,000 `!` over a macro whose body is another such run over a chain that holds the
  // argument, a chain of 50,000 conjuncts: three levels once expanded.
  std::string chain = p;
  for (int i = 0; i < 50000; ++i) chain += " && " + p;
  const std::string long_ones = "def temporal c(?c) { " + std::string(50000, '!') + "(?c && " + p + ") };\n" +
                                "forbid(principal, action, resource) when temporal { " + std::string(50000, '!') +
                                "c(" + chain + ") };";
  EXPECT_EQ(shown(long_ones).find("error"), std::string::npos) << shown(long_ones).substr(0, 300);
}

// The lowering's bound on nested temporal operators counts each top part of a condition on its
// own: a chain of counts (each a `formerly` inside an aggregate) of any length lowers, while the
// same chain under one `!` (one part, each link a level, as the runtime decides it) is refused
// past the bound.
TEST(Lower, TopChainsOfNestedTemporalTermsAreManyShallowConditions) {
  const std::string term = R"((count for (t: Timepoint). where formerly within 1h (Action::"view"::request {} && tp(t))) >= 1)";
  std::string chain = term;
  for (int i = 0; i < 2000; ++i) chain += " && " + term;
  auto block = [](const std::string& condition) {
    return "forbid(principal, action, resource) when temporal { " + condition + " };";
  };
  EXPECT_EQ(shown(block(chain)).find("error"), std::string::npos);
  EXPECT_EQ(shown(block("!!(" + chain + ")")).find("error"), std::string::npos);
  const std::string negated = shown(block("!(" + chain + ")"));
  EXPECT_EQ(negated.rfind("error: this temporal condition nests `formerly`, `previous`, `since` or an aggregate inside "
                          "another and is nested more than " +
                              std::to_string(max_temporal_depth) + " levels deep",
                          0),
            0u)
      << negated.substr(0, 300);
}

TEST(Lower, ClausesJoinLeftToRight) {
  struct Case {
    std::string clauses;
    std::string want;
  };
  std::vector<Case> cases = {
      {"", "permit(principal, action, resource) when { true };"},
      {"unless { principal.a }", "permit(principal, action, resource) when { !(principal.a) };"},
      {"when { principal.a } unless { principal.b } when { principal.c }",
       "permit(principal, action, resource) when { ((principal.a) && (!(principal.b))) && (principal.c) };"},
      // Joining goes through the builder, which folds two literals.
      {"when { true } when { false }", "permit(principal, action, resource) when { false };"},
  };
  std::string faults;
  for (const Case& c : cases) {
    std::string got = shown("permit(principal, action, resource) " + c.clauses + ";");
    if (got != c.want) faults += c.clauses + "\n  got  " + got + "\n  want " + c.want + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(Lower, PolicyIdsAndTheDistincter) {
  auto parsed = parse("permit(principal, action, resource);\nforbid(principal, action, resource);");
  auto plain = lower(parsed, base_schema);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->policy_ids, (std::vector<std::string>{"policy_0", "policy_1"}));
  auto named = lower(parsed, base_schema, "x");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->policy_ids, (std::vector<std::string>{"x_0", "x_1"}));
  std::vector<std::string> in_set;
  for (const auto& [id, policy] : named->policy_set->policies()) in_set.push_back(id.as_str());
  EXPECT_EQ(in_set, named->policy_ids);
  // The distincter is checked before anything is read, even a schema that cannot be read.
  for (std::string_view bad : {"1x", "x y", " x", ""}) {
    auto refused = lower(parsed, "entity", bad);
    ASSERT_FALSE(refused.has_value()) << bad;
    EXPECT_EQ(refused.error().display(),
              "invalid distincter `" + std::string(bad) + "`: must be a Orvane identifier ([_A-Za-z][_A-Za-z0-9]*)");
  }
}

TEST(Lower, AnnotationsWhoseKeyIsNoIdentifierAreDropped) {
  auto parsed = parse("@b(\"1\") @m @b(\"2\") permit(principal, action, resource);");
  // Keys the parser would not produce, as another front end might hand them over.
  auto& annotations = parsed.policy_set.policies.at(0).annotations;
  annotations.push_back(ast::Annotation{"not an id", std::string("x")});
  annotations.push_back(ast::Annotation{"a::b", std::string("x")});
  annotations.push_back(ast::Annotation{"", std::string("x")});
  annotations.push_back(ast::Annotation{"if", std::string("kept")});
  annotations.push_back(ast::Annotation{"_a1", std::nullopt});
  EXPECT_EQ(outcome(lower(parsed, base_schema), parsed.source),
            "@_a1(\"\")\n@b(\"2\")\n@if(\"kept\")\n@m(\"\")\npermit(principal, action, resource) when { true };");
}

TEST(Lower, ErrorsAndTheirPrecedence) {
  const std::string ok = "permit(principal, action, resource) when { principal.a };\n";
  const std::string unknown_method = "permit(principal, action, resource) when { context.x.m() };\n";
  const std::string second_clause = "permit(principal, action, resource) when { context.x == 1 } when { context.y.n() };\n";
  const std::string temporal_on_nope =
      "permit(principal, action == Action::\"nope\", resource) when { temporal { Action::\"nope\"::request {} } };\n";
  const std::string provider = "permit(principal, action, resource) when { ns::p(1) };\n";
  struct Case {
    std::string name;
    std::string text;
    std::string schema;
    std::string want;
  };
  std::vector<Case> cases = {
      {"lowering error, located", ok + unknown_method, base_schema, "error: unknown method `m` @ context.x.m()"},
      {"first failing policy, first failing clause", ok + second_clause + unknown_method, base_schema,
       "error: unknown method `n` @ context.y.n()"},
      {"template slot", "permit(principal == ?principal, action, resource);", base_schema,
       "error: policy is not static (contains a template slot): found slot `?principal` where slots are not allowed @ "
       "permit(principal == ?principal, action, resource);"},
      // Conditions may hold slots too, so lowering must keep walking them.
      {"template slot in a condition", "permit(principal, action, resource) when { resource == ?resource };",
       base_schema,
       "error: policy is not static (contains a template slot): found slot `?resource` where slots are not allowed @ "
       "permit(principal, action, resource) when { resource == ?resource };"},
      // Deep in a later clause of a later policy, after policies that lowered none.
      {"template slot deep in a later policy", ok + ok + "permit(principal, action, resource) when { true } unless { "
       "{a: [1, if principal.b then ?principal else resource]} == {} };\n",
       base_schema,
       "error: policy is not static (contains a template slot): found slot `?principal` where slots are not allowed @ "
       "permit(principal, action, resource) when { true } unless { {a: [1, if principal.b then ?principal else "
       "resource]} == {} };"},
      {"event schema error hides policy errors", unknown_method, "entity User; action",
       "error: event schema error: parse action schema: error parsing schema: unexpected end of input"},
      {"policy error hides augmentation errors", temporal_on_nope + unknown_method, base_schema,
       "error: unknown method `m` @ context.x.m()"},
      {"augmentation error", temporal_on_nope, base_schema,
       "error: schema augmentation failed: action `nope` not found in schema"},
      {"provider augmentation error", provider,
       "entity U; action \"a\" appliesTo { principal: [U], resource: [U], context: { providers: Long } };",
       "error: provider schema augmentation failed: action `a` already has a `providers` attribute that is not an "
       "inline record; cannot merge hoisted provider fields into it"},
  };
  std::string faults;
  for (const Case& c : cases) {
    std::string got = shown(c.text, c.schema);
    if (got != c.want) faults += c.name + "\n  got  " + got + "\n  want " + c.want + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(Lower, PoliciesAndSchemaAreHandedOverAsThePublicTypes) {
  auto parsed = parse(worked_example);
  auto lowered = lower(parsed, base_schema);
  ASSERT_TRUE(lowered.has_value()) << lowered.error().display();
  // The public set holds the lowered policies in policy order and prints them as the core set does;
  // the core set is the one inside it, not a copy.
  ASSERT_NE(lowered->policies, nullptr);
  EXPECT_EQ(lowered->policy_set.get(), &lowered->policies->ast());
  std::vector<std::string> ids;
  for (const auto& [id, policy] : lowered->policies->policies()) ids.push_back(id.as_str());
  EXPECT_EQ(ids, lowered->policy_ids);
  EXPECT_TRUE(lowered->policies->templates().empty());
  EXPECT_EQ(lowered->policies->to_string(), *policy_set_text(*lowered));
  // The schema is the augmented one: the hoisted attributes are in the contexts it declares.
  ASSERT_TRUE(lowered->schema.has_value());
  std::map<std::string, std::string> contexts;
  for (const auto& action : lowered->schema->core().action_ids()) {
    contexts[action.get_key().to_string()] = action.context_type().to_string();
  }
  ASSERT_TRUE(contexts.contains("Action::\"view\""));
  EXPECT_NE(contexts["Action::\"view\""].find("policy_0__temporal_0"), std::string::npos) << contexts["Action::\"view\""];
  EXPECT_NE(contexts["Action::\"edit\""].find("policy_1__temporal_0"), std::string::npos) << contexts["Action::\"edit\""];
  EXPECT_NE(contexts["Action::\"edit\""].find("policy_0_p_1"), std::string::npos) << contexts["Action::\"edit\""];
  // An empty set converts too.
  auto empty = parse("");
  auto none = lower(empty, base_schema);
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_EQ(none->policies->policies().size(), 0u);
  EXPECT_EQ(none->policies->to_string(), "");
  EXPECT_TRUE(none->schema.has_value());
}

TEST(Lower, ASchemaThatDoesNotValidateFailsLastAsTheSchemaError) {
  // Reads, derives, augments and assembles (no context to inline), but names a parent action
  // nobody declares.
  const std::string dangling =
      "entity User;\nentity Doc;\naction \"view\" appliesTo { principal: [User], resource: [Doc] };\n"
      "action \"orphan\" in [\"Nowhere\"];\n";
  const std::string ok = "permit(principal, action, resource) when { temporal { Action::\"view\"::request {} } };\n";
  const std::string unknown_method = "permit(principal, action, resource) when { context.x.m() };\n";
  const std::string reserved_binder =
      "permit(principal, action == Action::\"view\", resource) when { temporal { exists (__pin_t: Timepoint). "
      "(Action::\"view\"::request {} && tp(__pin_t)) } };\n";
  auto parsed = parse(ok);
  auto lowered = lower(parsed, dangling);
  ASSERT_FALSE(lowered.has_value());
  ASSERT_NE(lowered.error().as<Error::OrvaneSchema>(), nullptr) << lowered.error().debug_form();
  auto direct = orvane_policy::Schema::from_orvaneschema_str(dangling);
  ASSERT_FALSE(direct.has_value());
  // Displayed as the engine's own error, unchanged.
  EXPECT_EQ(lowered.error().display(), direct.error().message());
  EXPECT_NE(lowered.error().display().find("Nowhere"), std::string::npos) << lowered.error().display();
  // Every earlier failure wins over it: a policy error, and the rewrite of a hoisted condition.
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  std::vector<Case> cases = {
      {"policy error", ok + unknown_method, "unknown method `m`"},
      {"rewrite error", reserved_binder,
       "`__pin_t` is reserved for variables generated by the temporal rewrite (names starting with `__pin_`); rename "
       "the `exists` / `for` / `tp` / `sum` variable"},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto p = parse(c.text);
    auto got = lower(p, dangling);
    std::string shown_text = got ? std::string("lowered") : got.error().display();
    if (got || got.error().as<Error::Orvaneify>() == nullptr || shown_text != c.want) {
      faults += c.name + "\n  got  " + shown_text + "\n  want " + c.want + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// A hierarchy that its longest parent chains already show past the bound fails at the schema
// step without being converted: the conversion's own failures (an undefined attribute type) never
// run, while every earlier step's still win.
TEST(Lower, AHierarchySurelyPastTheBoundFailsUnconverted) {
  const auto chain_schema = [](std::size_t n) {
    std::string text = "entity User;\nentity Doc;\naction \"view\" appliesTo { principal: [User], resource: [Doc] };\n"
                       "entity Odd { a: Undefined };\n";
    for (std::size_t i = 0; i + 1 < n; ++i) text += "entity E" + std::to_string(i) + " in [E" + std::to_string(i + 1) + "];\n";
    return text + "entity E" + std::to_string(n - 1) + ";\n";
  };
  // A chain of n holds n(n - 1)/2 pairs.
  std::size_t n = 2;
  while ((n + 1) * n / 2 <= orvane_policy_core::validator::schema::max_hierarchy_pairs) ++n;
  const std::string too_large = "entity type hierarchy too large: its transitive closure would hold more than " +
                                std::to_string(orvane_policy_core::validator::schema::max_hierarchy_pairs) +
                                " pairs of a member and an ancestor";
  const std::string ok = "permit(principal, action, resource);\n";
  const std::string hoisting = "permit(principal, action, resource) when { temporal { Action::\"view\"::request {} } };\n";
  const std::string unknown_method = "permit(principal, action, resource) when { context.x.m() };\n";
  struct Case {
    std::string name;
    std::string policy;
    std::size_t chain;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"past the bound", ok, n + 1, too_large},
      {"past the bound, hoisting", hoisting, n + 1, too_large},
      {"at the bound", ok, n, "failed to resolve type: Undefined"},
      {"past the bound, policy error", ok + unknown_method, n + 1, "unknown method `m`"},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto p = parse(c.policy);
    auto got = lower(p, chain_schema(c.chain));
    const std::string shown_text = got ? std::string("lowered") : got.error().display();
    if (shown_text != c.want) faults += c.name + "\n  got  " + shown_text + "\n  want " + c.want + "\n";
  }
  EXPECT_EQ(faults, "");
}

// The text writes each shared part at each use: a `has` test of a path of n names writes the
// path before each of its n steps, about n * n / 2 nodes. Past `max_printed_nodes` the text
// fails at the `has` test, before anything is converted; the count is the text's own.
TEST(Lower, PrintedTextIsBounded) {
  auto has_path = [](std::size_t n) {
    std::string path = "a";
    for (std::size_t i = 1; i < n; ++i) path += ".a";
    return "context has " + path;
  };
  auto policy = [](const std::string& condition) {
    return "permit(principal, action, resource) when { " + condition + " };";
  };
  // The failure's message and the text it blames, or the text.
  auto printed = [](const std::string& text) {
    auto parsed = parse(text);
    auto lowered = lower(parsed, base_schema);
    if (!lowered) return "lowering failed: " + lowered.error().display();
    auto out = policy_set_text(*lowered);
    if (out) return *out;
    const auto* o = out.error().as<Error::Orvaneify>();
    if (o == nullptr || !o->error.loc()) return "unlocated: " + out.error().display();
    const auto& span = o->error.loc()->span;
    return o->error.message() + " @ " + std::string(parsed.source->substr(span.offset, span.length));
  };
  // n names: n tests of 2 .. n + 1 nodes and n - 1 conjunctions, n (n + 5) / 2 - 1 nodes in all.
  EXPECT_EQ(printed(policy(has_path(3))),
            "permit(principal, action, resource) when { ((context has a) && ((context.a) has a)) && "
            "(((context.a).a) has a) };");
  auto written = [](std::size_t n) { return n * (n + 5) / 2 - 1; };
  std::size_t fits = 1;
  while (written(fits + 1) <= max_printed_nodes) ++fits;
  const std::string too_large = "the Orvane text of this expression would write out more than " +
                                std::to_string(max_printed_nodes) +
                                " expression nodes (the text repeats each part the lowering shares, such as the "
                                "path before each step of a `has` test); shorten it @ ";
  // Right at the bound the text is written whole.
  const std::string at_bound = printed(policy(has_path(fits)));
  EXPECT_TRUE(at_bound.starts_with("permit(principal, action, resource) when { ") && at_bound.ends_with(").a) has a) };"))
      << at_bound.substr(at_bound.size() - 200);
  // One name past the bound, fifty times past it, and past it in the second policy only; the
  // expression's span takes the blank after it.
  for (std::size_t n : {fits + 1, std::size_t{10000}}) {
    EXPECT_EQ(printed(policy(has_path(n))), too_large + has_path(n) + " ") << n;
  }
  EXPECT_EQ(printed(policy(has_path(fits / 2)) + "\n" + policy(has_path(fits + 1))),
            too_large + has_path(fits + 1) + " ");
}

// Many policies, each far under `max_printed_nodes`, or a few nodes of a long name written at
// each step, would print hundreds of megabytes: the set's text is bounded as a whole, in nodes
// (counted before writing) and in bytes, and the policy that takes it past either bound is blamed.
TEST(Lower, PrintedSetIsBounded) {
  auto has_policy = [](const std::string& first, std::size_t n) {
    std::string path = first;
    for (std::size_t i = 1; i < n; ++i) path += ".a";
    return "permit(principal, action, resource) when { context has " + path + " };\n";
  };
  auto repeated = [](const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
  };
  // The text's length, or the failure's message and the policy it blames.
  auto printed = [](const std::string& text) {
    auto parsed = parse(text);
    auto lowered = lower(parsed, base_schema);
    if (!lowered) return "lowering failed: " + lowered.error().display();
    auto out = policy_set_text(*lowered);
    if (out) return "printed " + std::to_string(out->size()) + " bytes";
    const auto* o = out.error().as<Error::Orvaneify>();
    if (o == nullptr || !o->error.loc()) return "unlocated: " + out.error().display();
    const auto& span = o->error.loc()->span;
    return o->error.message() + " @ " + std::to_string(span.offset);
  };
  const std::string too_large = "the Orvane text of this policy set would write out more than " +
                                std::to_string(max_printed_set_nodes) + " expression nodes or " +
                                std::to_string(max_printed_set_bytes) +
                                " bytes in all (the text repeats each part the lowering shares, such as the path "
                                "before each step of a `has` test); write fewer or shorter policies @ ";
  // A policy of a path of 500 names writes 500 * 505 / 2 - 1 nodes.
  const std::string nodes_policy = has_policy("a", 500);
  const std::size_t per_policy = 500 * 505 / 2 - 1;
  const std::size_t fit = max_printed_set_nodes / per_policy;
  // A path whose first name is 100,000 bytes long: each step writes it again.
  const std::string long_name(100000, 'b');
  auto bytes_policy = [&](std::size_t n) { return has_policy(long_name, n); };
  const std::size_t bytes_fit = max_printed_set_bytes / (long_name.size() + 16);  // steps of the long name that fit
  // After a policy of the long name at `bytes_fit + 50` steps, the policy of 500 names (counted
  // from 0) whose nodes take the set past its bound.
  const std::size_t long_nodes = (bytes_fit + 50) * (bytes_fit + 55) / 2 - 1;
  std::size_t nodes_crossing = 0;
  while (long_nodes + (nodes_crossing + 1) * per_policy <= max_printed_set_nodes) ++nodes_crossing;
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // a prefix of what `printed` gives
  };
  const std::vector<Case> cases = {
      {"nodes: as many policies as fit", repeated(nodes_policy, fit), "printed "},
      {"nodes: one policy more", repeated(nodes_policy, fit + 1), too_large + std::to_string(fit * nodes_policy.size())},
      {"nodes: a small policy after the bound",
       repeated(nodes_policy, fit + 1) + "permit(principal, action, resource);\n",
       too_large + std::to_string(fit * nodes_policy.size())},
      {"bytes: a long name written at fewer steps than fit", bytes_policy(bytes_fit / 2), "printed "},
      {"bytes: a long name written at more steps than fit", bytes_policy(bytes_fit + 50), too_large + "0"},
      {"bytes: the second policy crosses",
       bytes_policy(bytes_fit / 2) + bytes_policy(bytes_fit / 2 + 50),
       too_large + std::to_string(bytes_policy(bytes_fit / 2).size())},
      // The node bounds are checked before anything is written: a set past them is refused
      // there, even where writing it would have passed the byte bound at an earlier policy.
      {"nodes before bytes: the bytes pass at the first policy, the nodes at a later one",
       bytes_policy(bytes_fit + 50) + repeated(nodes_policy, fit + 1),
       too_large + std::to_string(bytes_policy(bytes_fit + 50).size() + nodes_crossing * nodes_policy.size())},
  };
  std::string faults;
  for (const Case& c : cases) {
    const std::string got = printed(c.text);
    if (!got.starts_with(c.want) || (c.want != "printed " && got != c.want)) {
      faults += c.name + "\n  got  " + got.substr(0, 300) + "\n  want " + c.want + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(Lower, EmptySetKeepsTheBaseSchemaAndTheEvents) {
  auto parsed = parse("");
  auto lowered = lower(parsed, base_schema);
  ASSERT_TRUE(lowered.has_value());
  EXPECT_TRUE(lowered->policy_ids.empty());
  EXPECT_TRUE(lowered->policy_spans.empty());
  EXPECT_TRUE(lowered->temporal_fields.empty());
  EXPECT_TRUE(lowered->provider_fields.empty());
  EXPECT_EQ(lowered->policy_set->policies().size(), 0u);
  auto base = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(base_schema);
  ASSERT_TRUE(base.has_value());
  EXPECT_TRUE(*lowered->schema_fragment == base->fragment);
  EXPECT_EQ(lowered->partition_keys.size(), 1u);
  EXPECT_EQ(lowered->decision_kinds, (std::set<std::string>{"request"}));
}

TEST(Lower, WithoutUniversalPinsNothingIsRelativized) {
  auto events = event_schema::parse_event_schema("decision event <A>::request { requestId: String, }\n");
  ASSERT_TRUE(events.has_value()) << events.error();
  service_schema::ServiceSchema service;
  service.event_schema = std::make_shared<const event_schema::EventSchema>(*std::move(events));
  auto parsed = parse("permit(principal, action, resource) when { temporal { Action::\"view\"::request {} } };", service);
  auto lowered = lower(parsed, base_schema);
  ASSERT_TRUE(lowered.has_value()) << lowered.error().display();
  EXPECT_TRUE(lowered->partition_keys.empty());
  ASSERT_EQ(lowered->relativized_temporal_fields.size(), 1u);
  EXPECT_EQ(extension::temporal::ast::to_sexpr(lowered->relativized_temporal_fields[0].temporal.condition),
            extension::temporal::ast::to_sexpr(lowered->temporal_fields[0].temporal.condition));
}

TEST(Lower, WithTheBuiltInEventSchemaPreviousIsRelativized) {
  auto parsed = parse(
      "permit(principal, action, resource) when { temporal { previous within 1h (Action::\"view\"::request {}) } };");
  auto lowered = lower(parsed, base_schema);
  ASSERT_TRUE(lowered.has_value()) << lowered.error().display();
  ASSERT_EQ(lowered->temporal_fields.size(), 1u);
  ASSERT_EQ(lowered->relativized_temporal_fields.size(), 1u);
  namespace tast = extension::temporal::ast;
  const std::string plain = tast::to_sexpr(lowered->temporal_fields[0].temporal.condition);
  const std::string relativized = tast::to_sexpr(lowered->relativized_temporal_fields[0].temporal.condition);
  // Pins are injected into the field as written; the relativized copy ranges over the key's events.
  EXPECT_NE(plain.find("callerPrincipal"), std::string::npos) << plain;
  EXPECT_NE(relativized, plain);
  EXPECT_NE(relativized.find("(keyed-previous"), std::string::npos) << relativized;
}

TEST(Lower, EventSignaturesFollowTheDerivationOrder) {
  auto events = event_schema::parse_event_schema(
      "decision event <A>::request { pin who: principalType(A) = principal, }\n"
      "event <A>::done { n: Long }\n");
  ASSERT_TRUE(events.has_value()) << events.error();
  service_schema::ServiceSchema service;
  service.event_schema = std::make_shared<const event_schema::EventSchema>(*std::move(events));
  auto parsed = parse("", service);
  auto lowered = lower(parsed, base_schema + "namespace N { entity E; action \"go\" appliesTo { principal: E, resource: E }; }\n");
  ASSERT_TRUE(lowered.has_value()) << lowered.error().display();
  // Namespace by namespace, actions ascending, declarations in text order.
  std::vector<std::string> order;
  for (const EventSignature& s : lowered->event_signatures) {
    std::string ns;
    for (const auto& segment : s.namespace_) ns += segment + "::";
    order.push_back(ns + s.action + "/" + s.kind + (s.decision ? "!" : ""));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"admin/request!", "admin/done", "edit/request!", "edit/done", "view/request!",
                                             "view/done", "N::go/request!", "N::go/done"}));
  ASSERT_EQ(lowered->event_signatures.size(), 8u);
  const EventSignature& go = lowered->event_signatures[6];
  EXPECT_EQ(go.pins, (std::vector<EventPin>{{{"who"}, {"principal"}, 'p'}}));
  EXPECT_EQ(go.fields, (std::vector<EventFieldPath>{{{"who"}, event_schema::EntityTypes{{"E"}}}}));
  EXPECT_EQ(lowered->event_signatures[7].fields,
            (std::vector<EventFieldPath>{{{"n"}, event_schema::TypeText{"Long"}}}));
}

// Signatures of events alike are copied from the last of their kind; each must still be the
// signature of its own event, over actions whose shapes alternate and repeat.
TEST(Lower, EachEventSignatureIsItsEvents) {
  auto parsed = parse("");
  const std::string applies = "appliesTo { principal: [E], resource: [E], context: { input: { n: Long } } }";
  const std::string other = "appliesTo { principal: [E], resource: [E], context: { input: { n: String } } }";
  auto lowered = lower(parsed, "entity E;\naction a0; action a1 " + applies + "; action a2 " + applies + "; action a3 " +
                                   other + "; action a4 " + applies + "; action a5; action a6;\n"
                                   "namespace N { entity F; action b0; action b1; }\n");
  ASSERT_TRUE(lowered.has_value()) << lowered.error().display();
  const auto& events = lowered->event_schema->events;
  ASSERT_EQ(lowered->event_signatures.size(), events.size());
  ASSERT_EQ(events.size(), 27u);
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(lowered->event_signatures[i], event_signature(events[i])) << events[i].action << " " << events[i].kind;
  }
}

TEST(Lower, ProviderFieldsCarryTheirDeclaration) {
  namespace decls = extension::provider::declarations;
  decls::ProviderDecl decl;
  decl.outputType = decls::ParamType("integer");
  service_schema::ServiceSchema service;
  service.providers = service_schema::ProviderTable{{"ns::p", std::make_shared<const decls::ProviderDecl>(decl)}};
  auto parsed = parse("permit(principal, action, resource) when { ns::p(1) > 2 && ns::q(1) };", service);
  auto lowered = lower(parsed, base_schema);
  ASSERT_TRUE(lowered.has_value()) << lowered.error().display();
  ASSERT_EQ(lowered->provider_fields.size(), 2u);
  ASSERT_TRUE(lowered->provider_fields[0].decl.has_value());
  EXPECT_EQ(lowered->provider_fields[0].decl->outputType.type, "integer");
  EXPECT_FALSE(lowered->provider_fields[1].decl.has_value());
  // Every action with an applies-to part gets both, whatever the policy's scope.
  EXPECT_EQ(lowered->provider_fields[0].actions, (std::vector<ActionRef>{{"edit", std::nullopt}, {"view", std::nullopt}}));
}

// The validated schema is built from the base with a few hoisted attributes and widened to the
// rest; it must be the schema the augmented document builds whole, whatever the base declares:
// namespaces, action groups, shared context types, a name the namespace shadows, a `providers`
// record of its own, and attributes a hoisted name replaces (one the small build cannot convert).
TEST(Lower, SchemaIsTheAugmentedDocumentBuiltWhole) {
  namespace decls = extension::provider::declarations;
  service_schema::ServiceSchema service;
  decls::ProviderDecl count;
  count.outputType = decls::ParamType("integer");
  decls::ProviderDecl tags;
  tags.outputType = decls::ParamType("set");
  tags.outputType.items = std::make_unique<decls::ParamType>("string");
  decls::ProviderDecl profile;
  profile.outputType = decls::ParamType("record");
  profile.outputType.properties.emplace("level", decls::ParamType("long"));
  profile.outputType.properties.emplace("name", decls::ParamType("string"));
  profile.outputType.required = {"level"};
  decls::ProviderDecl price;
  price.outputType = decls::ParamType("decimal");
  service.providers = service_schema::ProviderTable{{"ns::count", std::make_shared<const decls::ProviderDecl>(count)},
                                                    {"ns::price", std::make_shared<const decls::ProviderDecl>(price)},
                                                    {"ns::tags", std::make_shared<const decls::ProviderDecl>(tags)},
                                                    {"ns::profile", std::make_shared<const decls::ProviderDecl>(profile)}};
  // policy_0 reaches every action, policy_1 only `edit`; policy_2 hoists seven provider fields
  // (p_0 to p_6) of five types, p_4 of p_0's, p_6 of p_5's.
  const std::string source =
      "permit(principal, action, resource) when { temporal { Action::\"view\"::request {} } };\n"
      "permit(principal, action == Action::\"edit\", resource) when { temporal { Action::\"view\"::request {} } };\n"
      "permit(principal, action, resource) when { ns::count(1) > 2 && ns::tags(1) == [\"a\"] && "
      "ns::profile(1).level > 1 && ns::other(1) == \"x\" && ns::count(2) < 9 && ns::price(1) == ns::price(2) };\n";
  const std::string users = "entity User;\nentity Doc;\n";
  const std::string view = "action \"view\" appliesTo { principal: [User], resource: [Doc] };\n";
  // `edit` declaring the names policy_1 and p_4 are hoisted under, with a type of `type`.
  auto replaced = [&](const std::string& type) {
    return users + view + "action \"edit\" appliesTo { principal: [User], resource: [Doc], context: { "
                          "policy_1__temporal_0: " + type + ", providers: { own: Long, policy_2_p_4: " + type + " } } };\n";
  };
  struct Case {
    std::string name;
    std::string schema;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"realistic", corpus::schema, corpus::source(60) + source},
      {"shadowed name", users + view + "namespace N {\n  type decimal = String;\n  action \"audit\" appliesTo "
                                     "{ principal: [User], resource: [User], context: { n: Long } };\n}\n"
                                     "action \"edit\" appliesTo { principal: [User], resource: [Doc] };\n",
       source},
      {"replaced attributes", replaced("String"), source},
      {"replaced attributes of an unknown type", replaced("Nowhere"), source},
      {"temporal fields only", base_schema, source.substr(0, source.rfind("permit"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse(c.source, service);
    auto lowered = lower(parsed, c.schema);
    ASSERT_TRUE(lowered.has_value()) << lowered.error().display();
    ASSERT_TRUE(lowered->schema.has_value());
    auto whole = orvane_policy::SchemaFragment::try_from(lowered->schema_fragment);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    auto built = std::move(*whole).try_into();
    ASSERT_TRUE(built.has_value()) << built.error().message();
    const auto& got = lowered->schema->core();
    const auto& want = built->core();
    ASSERT_EQ(got.action_ids().size(), want.action_ids().size());
    for (std::size_t i = 0; i < want.action_ids().size(); ++i) {
      const auto& g = got.action_ids()[i];
      const auto& w = want.action_ids()[i];
      EXPECT_EQ(g.name, w.name);
      EXPECT_EQ(g.context_type(), w.context_type()) << g.context_type().to_string() << "\n" << w.context_type().to_string();
      EXPECT_EQ(g.principals(), w.principals());
      EXPECT_EQ(g.resources(), w.resources());
      EXPECT_EQ(std::vector<orvane_policy_core::ast::EntityUID>(g.descendants.begin(), g.descendants.end()),
                std::vector<orvane_policy_core::ast::EntityUID>(w.descendants.begin(), w.descendants.end()));
    }
    ASSERT_EQ(got.entity_types().size(), want.entity_types().size());
    for (std::size_t i = 0; i < want.entity_types().size(); ++i) {
      EXPECT_EQ(got.entity_types()[i].name, want.entity_types()[i].name);
    }
  }
}

}  // namespace

// A caller that keeps only some parts of a lowering gets those parts as a caller keeping all of
// them does, the others left out, and the same failure for an input that fails: every check runs.
TEST(Lower, PartsNotKeptAreLeftOutAndEveryCheckStillRuns) {
  const std::string dangling =
      "entity User;\nentity Doc;\naction \"view\" appliesTo { principal: [User], resource: [Doc] };\n"
      "action \"orphan\" in [\"Nowhere\"];\n";
  const std::string temporal = "permit(principal, action, resource) when { temporal { Action::\"view\"::request {} } };\n";
  const std::string plain = "permit(principal, action, resource) when { principal == resource };\n";
  struct Input {
    std::string name;
    std::string text;
    std::string schema;
  };
  const std::vector<Input> inputs = {
      {"temporal and provider fields", worked_example, base_schema},
      {"plain policy", plain, base_schema},
      {"no policy", "", base_schema},
      {"schema error after hoisting", temporal, dangling},
      {"schema error", plain, dangling},
      {"augmentation error", "permit(principal, action == Action::\"nope\", resource) when { temporal { "
                             "Action::\"nope\"::request {} } };\n", base_schema},
      {"event schema error", plain, "entity User; action"},
      // Actions alike share their events' shape; the field's own action's events still count.
      {"temporal field on an action like the one before",
       "permit(principal, action == Action::\"read2\", resource) when { temporal { Action::\"read2\"::request {} } };\n",
       "entity User;\nentity Doc;\naction \"read\" appliesTo { principal: [User], resource: [Doc] };\n"
       "action \"read2\" appliesTo { principal: [User], resource: [Doc] };\n"},
  };
  const std::vector<std::pair<std::string, Kept>> keeps = {
      {"none", Kept{.schema_fragment = false, .event_schema = false, .event_signatures = false, .schema = false}},
      {"document", Kept{.schema_fragment = true, .event_schema = false, .event_signatures = false, .schema = false}},
      {"schema and signatures", Kept{.schema_fragment = false, .event_schema = false, .event_signatures = true, .schema = true}},
      {"events and schema", Kept{.schema_fragment = false, .event_schema = true, .event_signatures = false, .schema = true}},
      {"schema", Kept{.schema_fragment = false, .event_schema = false, .event_signatures = false, .schema = true}},
      {"events for temporal fields and schema", Kept{.schema_fragment = false, .event_schema = true,
                                                     .event_signatures = false, .schema = true,
                                                     .event_schema_for_temporal_only = true}},
  };
  // The temporal fields as the runtime takes them: names, actions and conditions, pins injected
  // and relativized (each by its event's own action).
  auto fields_of = [](const Lowered& lowered) {
    std::string out;
    for (const auto* fields : {&lowered.temporal_fields, &lowered.relativized_temporal_fields}) {
      for (const TemporalField& field : *fields) {
        out += field.name + " " + std::to_string(field.actions.size()) + " " +
               extension::temporal::ast::to_sexpr(field.temporal.condition) + "\n";
      }
    }
    return out;
  };
  std::string faults;
  for (const Input& input : inputs) {
    auto parsed = parse(input.text);
    auto all = lower(parsed, input.schema);
    for (const auto& [keep_name, kept] : keeps) {
      const std::string at = input.name + ", keeping " + keep_name + ": ";
      auto some = lower(parsed, input.schema, std::nullopt, kept);
      if (all.has_value() != some.has_value()) {
        faults += at + "succeeds " + (some ? "only when parts are left out" : "only when all are kept") + "\n";
        continue;
      }
      if (!all) {
        if (some.error().debug_form() != all.error().debug_form()) {
          faults += at + some.error().debug_form() + "\n  instead of " + all.error().debug_form() + "\n";
        }
        continue;
      }
      if (outcome(some, parsed.source) != outcome(all, parsed.source)) faults += at + "other policy text\n";
      if (some->temporal_fields.size() != all->temporal_fields.size() ||
          some->provider_fields.size() != all->provider_fields.size() || some->decision_kinds != all->decision_kinds) {
        faults += at + "other hoisted fields or decision kinds\n";
      }
      if (fields_of(*some) != fields_of(*all) || some->partition_keys != all->partition_keys) {
        faults += at + "other temporal fields or partition keys\n";
      }
      if (kept.schema_fragment != (some->schema_fragment != nullptr) ||
          (kept.schema_fragment && !(*some->schema_fragment == *all->schema_fragment))) {
        faults += at + "document\n";
      }
      const bool events_kept =
          kept.event_schema && (!kept.event_schema_for_temporal_only || !all->temporal_fields.empty());
      if (events_kept != (some->event_schema != nullptr) ||
          (events_kept && some->event_schema->events.size() != all->event_schema->events.size())) {
        faults += at + "derived events\n";
      }
      if (some->event_signatures != (kept.event_signatures ? all->event_signatures : std::vector<EventSignature>{})) {
        faults += at + "signatures\n";
      }
      if (kept.schema != some->schema.has_value() ||
          (kept.schema && some->schema->core().action_ids().size() != all->schema->core().action_ids().size())) {
        faults += at + "validated schema\n";
      }
    }
  }
  EXPECT_EQ(faults, "");
}
