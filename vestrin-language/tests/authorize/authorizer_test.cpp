#include "vestrin_language/authorize/authorizer.h"

#include <gtest/gtest.h>

#include "support/orvane_fixtures.h"
#include "support/temporal_trees.h"

namespace {

using namespace vestrin_language::authorize;
using namespace temporal_trees;
using orvane_fixtures::policy_set;
using vestrin_language::engine::OrvanePolicyEngine;
using vestrin_language::engine::PolicyEngine;
using vestrin_language::engine::PolicyEngineResponse;
using vestrin_language::engine::PreparedField;
using vestrin_language::engine::ProviderResolver;
using vestrin_language::engine::ResolverAnswer;
using vestrin_language::interpreter::value::Event;
using vestrin_language::interpreter::value::Record;
using vestrin_language::interpreter::value::Value;
namespace provider = vestrin_language::extension::provider;

// The action is in the `Action` entity type, and principal and resource are set because a decision
// event without a principal is answered with an error. Tests that need a failure remove or add
// parts afterwards.
Event event(std::string id, std::string kind, std::int64_t at = 0) {
  Event e = Event::from_action_parts({"Action"}, std::move(id), std::move(kind));
  e.scope.principal = Value::entity("User", "alice");
  e.scope.resource = Value::entity("Doc", "d1");
  e.timestamp = at;
  return e;
}

// `policy_ids` keeps the order of the argument, and a reason's index is a position in that list.
// With `request` as the sole decision kind, an event of kind `response` gets no answer from an
// authorizer built from these parts.
LoweredParts parts(std::vector<std::pair<std::string, std::string>> policies) {
  LoweredParts p;
  for (const auto& [id, text] : policies) p.policy_ids.push_back(id);
  p.policies = policy_set(policies);
  p.decision_kinds = {"request"};
  return p;
}

// The field goes into both lists because the builder picks one by partitioning mode; with both
// filled, the test behaves the same whichever is picked. The copy has to come before the move, or
// the first list would receive a moved-from field.
void add_field(LoweredParts& p, PreparedField field) {
  p.temporal_fields.push_back(field);
  p.relativized_temporal_fields.push_back(std::move(field));
}

// A missing response gives a marker text, so it can't be mistaken for a response without errors,
// which gives the empty string. Each error ends in a newline, so expected texts must carry one
// too.
std::string errors_of(const std::optional<Response>& r) {
  std::string out;
  if (!r) return "<no response>";
  for (const auto& e : r->errors) out += e + "\n";
  return out;
}

// "login" allowed only once a `view` response was recorded within the last minute.
TEST(Authorizer, RecordsEveryEventAndDecidesOnlyDecisionKinds) {
  LoweredParts p = parts({{"policy0", "permit(principal, action, resource) when { context.policy0__temporal_0 };"}});
  // The field name has to equal the context attribute the policy reads, since this is how the
  // temporal answer reaches the condition.
  add_field(p, {"policy0__temporal_0", formerly(within(60), pred({"Action"}, "view", "response"))});
  Authorizer authorizer = Authorizer::create(std::move(p));

  // No `view` response has been seen at time 1, so the field is false. The empty error text shows
  // that the attribute is present with that value: an absent attribute would have been reported as
  // an evaluation error.
  auto before = authorizer.is_authorized(event("login", "request", 1));
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->decision, Decision::Deny);
  EXPECT_EQ(errors_of(before), "");
  // `response` is not a decision kind, so there is no answer, yet the event must enter the history
  // for the next call to be allowed.
  EXPECT_FALSE(authorizer.is_authorized(event("view", "response", 2)).has_value());
  // The `view` response at time 2 is 1 second old at time 3, well inside the 60 second window, so
  // the field turns true.
  auto after = authorizer.is_authorized(event("login", "request", 3));
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->decision, Decision::Allow) << errors_of(after);
  // The index 0 is the place of `policy0` in `policy_ids`.
  EXPECT_EQ(after->reasons, (std::vector<VestrinRuleRef>{{"policy0", 0}}));
}

TEST(Authorizer, FailuresDenyWithOneErrorAndStillRecord) {
  LoweredParts p = parts({{"policy0", "permit(principal, action, resource);"}});
  // No policy reads this field. It gives the default engine a reason to keep a history, which the
  // count at the end relies on, and it supplies the attribute name that the second event clashes
  // with.
  add_field(p, {"policy0__temporal_0", formerly(within(60), pred({"Action"}, "view", "request"))});
  Authorizer authorizer = Authorizer::create(std::move(p));

  Event no_principal = event("view", "request");
  no_principal.scope.principal.reset();
  // The policy permits everything, so a Deny here can come only from the failure. The reasons must
  // be empty too, as no policy was the cause.
  auto r = authorizer.is_authorized(no_principal);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->decision, Decision::Deny);
  EXPECT_TRUE(r->reasons.empty());
  EXPECT_EQ(errors_of(r), "decision event has no principal in scope\n");

  // A context entry named like a temporal attribute is a duplicate key.
  Event clash = event("view", "request");
  clash.data.request_context.insert("policy0__temporal_0", Value::boolean(true));
  // The event brings the key itself and the temporal field adds it again. The context build
  // reports this instead of letting one value silently replace the other.
  EXPECT_EQ(errors_of(authorizer.is_authorized(clash)),
            "context build: duplicate key `policy0__temporal_0` in context\n");

  // A decimal the engine refuses fails when the context is evaluated.
  Event bad_decimal = event("view", "request");
  bad_decimal.data.request_context.insert("d", Value::decimal("1.23456"));
  // `rfind` with position 0 tests for a prefix. The rest of the text is the engine's own detail
  // and is left open.
  EXPECT_EQ(errors_of(authorizer.is_authorized(bad_decimal)).rfind("context build: ", 0), 0u);

  // All three failed requests are in the history, so an event is recorded even when its decision
  // breaks off with an error. The cast to a reference throws if the default engine is of another
  // type.
  EXPECT_EQ(dynamic_cast<const vestrin_language::engine::InMemoryTemporalEngine&>(authorizer.temporal_engine())
                .stored_events(),
            3u);
}

// A temporal engine whose evaluation always fails, and which cannot partition.
class FailingTemporalEngine final : public vestrin_language::engine::TemporalEngine {
 public:
  std::expected<void, vestrin_language::api::Error> prepare(std::vector<PreparedField>, vestrin_language::engine::SharedSchema,
                                                           std::vector<vestrin_language::api::EventSignature>) override {
    return {};
  }
  void observe(const Event&) override { ++observed; }
  void observe(std::shared_ptr<const Event>) override { ++observed; }
  // Fails without writing to the results, so a decision that went on regardless would have no
  // temporal values to use.
  std::expected<void, std::string> evaluate_into(vestrin_language::engine::FieldResults&) const override {
    return std::unexpected(std::string(vestrin_language::engine::EvaluateError::no_event_text));
  }
  // This answer is what makes a partitioned build fail when there are partition keys.
  bool supports_partitioning() const override { return false; }
  void set_partition_keys(std::vector<vestrin_language::engine::PartitionKey>) override {}
  int observed = 0;
};

TEST(Authorizer, TemporalFailureAndPartitioningSupport) {
  auto built = AuthorizerBuilder(parts({{"policy0", "permit(principal, action, resource);"}}))
                   .temporal_engine(std::make_unique<FailingTemporalEngine>())
                   .build();
  ASSERT_TRUE(built.has_value());
  // The authorizer puts `temporal evaluation: ` before the engine's own text. `context build: `
  // does the same job for context failures, so the prefix tells which step failed.
  EXPECT_EQ(errors_of(built->is_authorized(event("view", "request"))), "temporal evaluation: no event observed\n");

  LoweredParts keyed = parts({});
  // One key is enough for partitioning to have something to split by; without it the request for
  // partitioning would be ignored, as the last check of this test shows.
  keyed.partition_keys.push_back({{"callerPrincipal"}, {"principal"}, 0});
  // The build must fail here and not fall back to a flat history, because the two modes evaluate
  // different field lists and could decide differently.
  auto refused = AuthorizerBuilder(keyed).temporal_engine(std::make_unique<FailingTemporalEngine>()).partitioned(true).build();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(),
            "partitioned temporal evaluation requested but the temporal engine does not support partitioning");
  // Without partition keys the flag has no effect.
  EXPECT_TRUE(AuthorizerBuilder(parts({})).temporal_engine(std::make_unique<FailingTemporalEngine>()).partitioned(true).build());
}

// What a temporal engine was prepared with.
struct PreparedWith {
  std::vector<std::string> names;
  std::vector<vestrin_language::api::EventSignature> signatures;
  int calls = 0;
};

// Notes what `prepare` receives, then passes everything on to a real in-memory engine, so the
// authorizer still gets true temporal answers. The notes live in a shared object because the
// engine itself is moved into the builder, out of the test's reach.
class RecordingTemporalEngine final : public vestrin_language::engine::TemporalEngine {
 public:
  explicit RecordingTemporalEngine(std::shared_ptr<PreparedWith> seen) : seen_(std::move(seen)) {}
  std::expected<void, vestrin_language::api::Error> prepare(std::vector<PreparedField> fields,
                                                           vestrin_language::engine::SharedSchema,
                                                           std::vector<vestrin_language::api::EventSignature> signatures)
      override {
    ++seen_->calls;
    // Names are read before `fields` is moved on below. They are appended over calls, while the
    // signatures are replaced, so a second preparation would show up as repeated names as well as
    // in `calls`.
    for (const PreparedField& field : fields) seen_->names.push_back(field.name);
    seen_->signatures = std::move(signatures);
    // The inner engine is given the fields alone; the signatures have already been moved into the
    // notes.
    return inner_.prepare(std::move(fields));
  }
  void observe(const Event& e) override { inner_.observe(e); }
  void observe(std::shared_ptr<const Event> e) override { inner_.observe(std::move(e)); }
  std::expected<void, std::string> evaluate_into(vestrin_language::engine::FieldResults& out) const override {
    return inner_.evaluate_into(out);
  }
  bool supports_partitioning() const override { return true; }
  void set_partition_keys(std::vector<vestrin_language::engine::PartitionKey> keys) override {
    inner_.set_partition_keys(std::move(keys));
  }

 private:
  std::shared_ptr<PreparedWith> seen_;
  vestrin_language::engine::InMemoryTemporalEngine inner_;
};

// The temporal engine is prepared once, with the field list in use and the lowered set's event
// signatures beside it.
TEST(Authorizer, TemporalEngineIsPreparedWithFieldsAndSignatures) {
  LoweredParts p = parts({{"policy0", "permit(principal, action, resource) when { context.g };"}});
  // The two lists get different names and values so that they can be told apart: `f` is 1 == 2,
  // false, and `g` is 1 == 1, true. The policy reads `g`, which exists only in the relativized
  // list.
  p.temporal_fields.push_back({"f", cmp(lng(1), vestrin_language::extension::temporal::ast::CmpOp::Eq, lng(2))});
  p.relativized_temporal_fields.push_back({"g", cmp(lng(1), vestrin_language::extension::temporal::ast::CmpOp::Eq, lng(1))});
  vestrin_language::api::EventSignature view;
  view.action = "view";
  view.kind = "request";
  view.decision = true;
  vestrin_language::api::EventSignature log;
  // The second signature differs from the first in namespace, action, kind and decision flag, so
  // the comparison below covers non-default values of each.
  log.namespace_ = {"App"};
  log.action = "log";
  log.kind = "audit";
  p.event_signatures = {view, log};
  auto seen = std::make_shared<PreparedWith>();
  // The builder gets a copy of `p`, since `p.event_signatures` is still needed for the comparison
  // below.
  auto built = AuthorizerBuilder(p).temporal_engine(std::make_unique<RecordingTemporalEngine>(seen)).build();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(seen->calls, 1);
  EXPECT_EQ(seen->names, (std::vector<std::string>{"g"}));  // a flat history: the relativized fields
  EXPECT_EQ(seen->signatures, p.event_signatures);
  // The decision reads the engine's answer for that field.
  EXPECT_EQ(built->is_authorized(event("view", "request"))->decision, Decision::Allow);
}

// Partitioned mode evaluates the fields as hoisted; a flat history the relativized ones.
TEST(Authorizer, PartitioningChoosesTheFieldList) {
  // Both lists hold a field of the same name, but `temporal_fields` says 1 == 1 and the
  // relativized list 1 == 2. The decision therefore tells which list was evaluated: Allow for the
  // first, Deny for the second.
  auto make = [](bool partitioned) {
    LoweredParts p = parts({{"policy0", "permit(principal, action, resource) when { context.f };"}});
    p.temporal_fields.push_back({"f", cmp(lng(1), vestrin_language::extension::temporal::ast::CmpOp::Eq, lng(1))});
    p.relativized_temporal_fields.push_back({"f", cmp(lng(1), vestrin_language::extension::temporal::ast::CmpOp::Eq, lng(2))});
    // The key is given in both modes, so the `partitioned` flag is the one thing that differs
    // between the two authorizers.
    p.partition_keys.push_back({{"callerPrincipal"}, {"principal"}, 0});
    return *AuthorizerBuilder(std::move(p)).partitioned(partitioned).build();
  };
  EXPECT_EQ(make(true).is_authorized(event("view", "request"))->decision, Decision::Allow);
  EXPECT_EQ(make(false).is_authorized(event("view", "request"))->decision, Decision::Deny);
}

// A policy engine that answers with fixed reasons and records what it was prepared with.
class FixedEngine final : public PolicyEngine {
 public:
  // With `refuse` set, `prepare` fails, which lets a test see how the builder passes on an
  // engine's error.
  explicit FixedEngine(PolicyEngineResponse answer, bool refuse = false) : answer_(std::move(answer)), refuse_(refuse) {}
  std::expected<void, vestrin_language::api::Error> prepare(vestrin_language::engine::SharedPolicySet,
                                                            vestrin_language::engine::SharedSchema) override {
    if (refuse_) return std::unexpected(vestrin_language::api::Error{vestrin_language::api::Error::EventSchema{"no"}});
    return {};
  }
  // Neither the request nor the entities are looked at, so whatever differs between this answer
  // and the response was done by the authorizer.
  PolicyEngineResponse is_authorized(const orvane_policy::Request&, const orvane_policy::Entities&) const override {
    return answer_;
  }

 private:
  PolicyEngineResponse answer_;
  bool refuse_;
};

TEST(Authorizer, ReasonsFollowTheEngineAndDropUnknownIds) {
  LoweredParts p = parts({});
  // `policy1` stands at positions 1 and 3 to show which one a reason gets: the first, as the
  // expected index 1 below says.
  p.policy_ids = {"policy0", "policy1", "policy2", "policy1"};
  // `stranger` is in no list of policy ids, so there is no index to give it and it has to be
  // dropped.
  PolicyEngineResponse answer{Decision::Allow, {"policy2", "stranger", "policy1"}, {"e1", "e2"}};
  auto authorizer = *AuthorizerBuilder(std::move(p)).policy_engine(std::make_unique<FixedEngine>(answer)).build();
  auto r = authorizer.is_authorized(event("view", "request"));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->decision, Decision::Allow);
  // The order is the engine's, `policy2` before `policy1`, and not that of the indexes. Errors are
  // passed on unchanged and don't turn the Allow into a Deny.
  EXPECT_EQ(r->reasons, (std::vector<VestrinRuleRef>{{"policy2", 2}, {"policy1", 1}}));
  EXPECT_EQ(r->errors, (std::vector<std::string>{"e1", "e2"}));

  // A policy engine that refuses its policies makes `build` itself fail, so no authorizer exists
  // with an unprepared engine. The engine's error is returned as it is.
  auto refused = AuthorizerBuilder(parts({})).policy_engine(std::make_unique<FixedEngine>(answer, true)).build();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "event schema error: no");
}

TEST(OrvanePolicyEngine, UnpreparedDeniesAndTheLastPreparationDecides) {
  OrvanePolicyEngine engine;
  auto request = orvane_policy::Request::create(orvane_fixtures::uid(R"(User::"a")"),
                                               orvane_fixtures::uid(R"(Action::"v")"),
                                               orvane_fixtures::uid(R"(Doc::"d")"), orvane_policy::Context::empty())
                     .value();
  orvane_policy::Entities empty;
  // An engine without policies must deny and say why. The error is what sets this apart from an
  // ordinary Deny where no policy matched.
  auto unprepared = engine.is_authorized(request, empty);
  EXPECT_EQ(unprepared.decision, Decision::Deny);
  EXPECT_TRUE(unprepared.reasons.empty());
  EXPECT_EQ(unprepared.errors, std::vector<std::string>{"policy engine was not prepared"});

  // The two sets contradict each other under different ids, so the result shows that the second
  // preparation replaces the first: the answer is Allow and names `q` alone.
  ASSERT_TRUE(engine.prepare(policy_set({{"p", "forbid(principal, action, resource);"}}), nullptr));
  ASSERT_TRUE(engine.prepare(policy_set({{"q", "permit(principal, action, resource);"}}), nullptr));
  auto prepared = engine.is_authorized(request, empty);
  EXPECT_EQ(prepared.decision, Decision::Allow);
  EXPECT_EQ(prepared.reasons, std::vector<std::string>{"q"});
  EXPECT_TRUE(prepared.errors.empty());
}

// ---- providers

provider::declarations::ProviderDecl declared(std::string script) {
  provider::declarations::ProviderDecl d;
  // The script is the whole implementation given; the second member stays unset.
  d.implementation = provider::declarations::Implementation{std::move(script), std::nullopt};
  return d;
}

// Every invocation made here takes one argument, the context path `context.n`, so the event must
// carry `n` for a script to compute with it. A `decl` of `nullopt` stands for a provider without a
// declaration. The methods form a chain applied in the order given, each without arguments.
vestrin_language::api::ProviderField field(std::string name, std::vector<std::string> path,
                                           std::optional<provider::declarations::ProviderDecl> decl,
                                           std::vector<std::string> methods = {}) {
  vestrin_language::api::ProviderField f;
  f.name = std::move(name);
  f.invocation.path = std::move(path);
  f.invocation.args.push_back(provider::ast::Arg{provider::ast::FieldPathArg{{"context", "n"}}});
  for (auto& m : methods) f.methods.push_back(provider::ast::MethodCall{std::move(m), {}, {}});
  f.decl = std::move(decl);
  return f;
}

// Answers calls of `risk::score` as the test says, declines every other provider.
class Resolver final : public ProviderResolver {
 public:
  explicit Resolver(ResolverAnswer answer) : answer_(std::move(answer)) {}
  // Counts each call, declined ones included, but keeps the arguments only of calls it answers.
  // `NotHandled` sends the authorizer on to the provider's declaration, unlike `Failed`, which
  // ends the decision with an error.
  ResolverAnswer resolve(std::span<const std::string> name, std::span<const Value> args) override {
    ++calls;
    if (name.size() != 2 || name[0] != "risk" || name[1] != "score") return {ResolverAnswer::NotHandled{}};
    seen_args.assign(args.begin(), args.end());
    return answer_;
  }
  int calls = 0;
  std::vector<Value> seen_args;

 private:
  ResolverAnswer answer_;
};

// `resolver` left empty means that none is installed, which is different from one that declines.
// An `errors` text ending in `: ` is compared as a prefix.
struct ProviderCase {
  std::string name;
  std::vector<vestrin_language::api::ProviderField> fields;
  std::optional<ResolverAnswer> resolver;
  Decision decision;
  std::string errors;
};

TEST(Authorizer, ProviderFieldsInTheContext) {
  // With `n` at 7, `evaluate` gives 8, the value the policy wants. `double` is used only by cases
  // that name it in a chain.
  const std::string script = "function evaluate(n) return n + 1 end\nfunction double(v) return v * 2 end";
  // The `has` test comes first so that a context without `providers` gives a plain Deny with no
  // evaluation error, as the first case expects.
  const std::string policy =
      "permit(principal, action, resource) when { context has providers && context.providers.policy0_p_0 == 8 };";
  // Each allowed case reaches 8 by its own route: 7 + 1 from the script, (7 - 3) * 2 from script
  // and chain, 4 * 2 from a resolved value and the declared `double`. In the declining case the
  // resolver holds 0, so using its answer by mistake would give Deny. A resolver's failure is
  // final even where a working script is declared.
  const std::vector<ProviderCase> cases = {
      {"no provider fields: no providers attribute", {}, std::nullopt, Decision::Deny, ""},
      {"script runs", {field("policy0_p_0", {"risk", "score"}, declared(script))}, std::nullopt, Decision::Allow, ""},
      {"script and chain", {field("policy0_p_0", {"risk", "score"}, declared("function evaluate(n) return n - 3 end\nfunction double(v) return v * 2 end"), {"double"})},
       std::nullopt, Decision::Allow, ""},
      {"undeclared",
       {field("policy0_p_0", {"risk", "score"}, std::nullopt)},
       std::nullopt,
       Decision::Deny,
       "provider `risk::score` was not declared (no entry in the providers declarations), so it has no implementation "
       "to evaluate\n"},
      {"resolver declines: the declaration runs",
       {field("policy0_p_0", {"other"}, declared("function evaluate(n) return 8 end"))},
       ResolverAnswer{ResolverAnswer::Handled{Value::long_(0)}}, Decision::Allow, ""},
      {"resolver value",
       {field("policy0_p_0", {"risk", "score"}, std::nullopt)},
       ResolverAnswer{ResolverAnswer::Handled{Value::long_(8)}}, Decision::Allow, ""},
      {"resolver failure unchanged",
       {field("policy0_p_0", {"risk", "score"}, declared(script))},
       ResolverAnswer{ResolverAnswer::Failed{"upstream down"}}, Decision::Deny, "upstream down\n"},
      {"chain on a resolved value without a declaration",
       {field("policy0_p_0", {"risk", "score"}, std::nullopt, {"double"})},
       ResolverAnswer{ResolverAnswer::Handled{Value::long_(4)}}, Decision::Deny,
       "provider `risk::score` has a method chain but is not declared, so its methods cannot be evaluated\n"},
      {"chain on a resolved value with a declaration",
       {field("policy0_p_0", {"risk", "score"}, declared(script), {"double"})},
       ResolverAnswer{ResolverAnswer::Handled{Value::long_(4)}}, Decision::Allow, ""},
      {"script error unchanged",
       {field("policy0_p_0", {"risk", "score"}, declared("function evaluate(n) error('boom') end"))},
       std::nullopt, Decision::Deny, "provider `risk::score`: script error calling `evaluate`: "},
  };
  std::string faults;
  for (const auto& c : cases) {
    LoweredParts p = parts({{"policy0", policy}});
    p.provider_fields = c.fields;
    AuthorizerBuilder builder(std::move(p));
    // The setter is called on the moved builder and its result assigned back, so the optional step
    // can sit between construction and `build`.
    if (c.resolver) builder = std::move(builder).provider_resolver(std::make_unique<Resolver>(*c.resolver));
    auto authorizer = *std::move(builder).build();
    Event e = event("view", "request");
    // This 7 is the argument of every provider call in the table; changing it changes all the sums
    // that lead to 8.
    e.data.request_context.insert("n", Value::long_(7));
    auto r = authorizer.is_authorized(e);
    std::string errors = errors_of(r);
    // Script error texts carry the engine's detail: compare their fixed start only.
    if (c.errors.ends_with(": ")) errors = errors.substr(0, c.errors.size());
    // Mismatches are collected and compared once after the loop, so one run names every failing
    // case and not just the first.
    if (!r || r->decision != c.decision || errors != c.errors) {
      faults += c.name + ": decision " + (r && r->decision == Decision::Allow ? "Allow" : "Deny") + ", errors [" +
                errors + "]\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(Authorizer, ResolverSeesResolvedArguments) {
  LoweredParts p = parts({});
  p.provider_fields.push_back(field("policy0_p_0", {"risk", "score"}, std::nullopt));
  auto owned = std::make_unique<Resolver>(ResolverAnswer{ResolverAnswer::Handled{Value::long_(1)}});
  // The raw pointer is taken before ownership moves into the builder, and stays valid while
  // `authorizer`, which then owns the resolver, is alive.
  Resolver* resolver = owned.get();
  auto authorizer = *AuthorizerBuilder(std::move(p)).provider_resolver(std::move(owned)).build();
  Event e = event("view", "request");
  e.data.request_context.insert("n", Value::string("seven"));
  // There are no policies, so the decision itself is of no interest; a response shows that the
  // request was decided and the provider fields with it.
  ASSERT_TRUE(authorizer.is_authorized(e).has_value());
  EXPECT_EQ(resolver->calls, 1);
  ASSERT_EQ(resolver->seen_args.size(), 1u);
  // The path `context.n` has been replaced by its value. A string is used where other tests use a
  // number, to show that the value's type is kept.
  EXPECT_TRUE(resolver->seen_args[0].eq(Value::string("seven")));
}

// A decision as one line: the decision, each reason and each error.
std::string shown(const std::optional<Response>& r) {
  // A missing response has its own word, so that events which get no decision can be compared
  // between two authorizers in the same way as decisions.
  if (!r) return "none";
  std::string out = r->decision == Decision::Allow ? "Allow" : "Deny";
  for (const auto& reason : r->reasons) out += " " + reason.policy_id + "@" + std::to_string(reason.index);
  for (const auto& error : r->errors) out += " [" + error + "]";
  return out;
}

// The default temporal engine keeps a history only where a temporal field reads it; a host's
// engine is told of every event. Either way every answer, reason and error is the one of an
// authorizer that records everything.
TEST(Authorizer, KeepsAHistoryOnlyWhereAFieldReadsIt) {
  // The two sets differ only in `policy2`: it permits `login` on a temporal condition, or without
  // any condition. Without the temporal field, nothing reads the history. `policy0` reads
  // `context.n` without a `has` guard, so events lacking `n` produce an evaluation error.
  auto make_parts = [](bool temporal) {
    LoweredParts p = parts({{"policy0", "permit(principal, action, resource) when { context.n > 1 };"},
                            {"policy1", "forbid(principal, action == Action::\"delete\", resource);"},
                            {"policy2", temporal ? "permit(principal, action == Action::\"login\", resource) "
                                                   "when { context.policy2__temporal_0 };"
                                                 : "permit(principal, action == Action::\"login\", resource);"}});
    if (temporal) add_field(p, {"policy2__temporal_0", formerly(within(60), pred({"Action"}, "view", "response"))});
    return p;
  };
  // Takes the event by value, so the caller's event is left as it was.
  auto with_n = [](Event e, std::int64_t n) {
    e.data.request_context.insert("n", Value::long_(n));
    return e;
  };
  Event no_principal = event("view", "request", 6);
  no_principal.scope.principal.reset();
  // This is a clash only for the temporal set, where the field adds the same key. For the other
  // set the entry is just one more context value.
  Event clash = with_n(event("view", "request", 7), 2);
  clash.data.request_context.insert("policy2__temporal_0", Value::boolean(true));
  Event bad_decimal = with_n(event("view", "request", 8), 2);
  bad_decimal.data.request_context.insert("d", Value::decimal("1.23456"));
  // The `view` response at time 3 makes the `login` at 4 pass under the temporal set; the one at
  // 100 is 97 seconds later and outside the 60 second window. Between them come a forbidden
  // action, a value of `n` too low for `policy0`, and three events that can fail before any policy
  // is evaluated.
  const std::vector<Event> events = {
      event("login", "request", 1),     with_n(event("view", "request", 2), 2), event("view", "response", 3),
      event("login", "request", 4),     with_n(event("delete", "request", 5), 5), with_n(event("view", "request", 5), 0),
      no_principal,                     clash,                                    bad_decimal,
      event("login", "request", 100),
  };
  struct Case {
    bool temporal;
    std::size_t kept;               // events the default engine keeps
    std::vector<std::string> want;  // what the recording authorizer answers, first and fourth login
  };
  // In both sets `login` has no `n`, so `policy0` reports an error, yet `policy2` can still allow
  // beside it. Without a temporal condition both logins pass. With one, the login at time 1 comes
  // before any `view` response and is denied, while the one at time 4 is allowed.
  const std::vector<Case> cases = {
      {false, 0, {"Allow policy2@2 [error while evaluating policy `policy0`: record does not have the attribute `n`]",
                  "Allow policy2@2 [error while evaluating policy `policy0`: record does not have the attribute `n`]"}},
      {true, events.size(), {"Deny [error while evaluating policy `policy0`: record does not have the attribute `n`]",
                             "Allow policy2@2 [error while evaluating policy `policy0`: record does not have the attribute `n`]"}},
  };
  for (const Case& c : cases) {
    Authorizer plain = Authorizer::create(make_parts(c.temporal));
    // The engine is of the same type as the default, but because it is handed in through the
    // builder it counts as the host's and is told of every event.
    auto recording = AuthorizerBuilder(make_parts(c.temporal))
                         .temporal_engine(std::make_unique<vestrin_language::engine::InMemoryTemporalEngine>())
                         .build();
    ASSERT_TRUE(recording.has_value());
    std::vector<std::string> answers;
    for (std::size_t i = 0; i < events.size(); ++i) {
      // Both entry points: the event copied, and handed over shared.
      auto mine = i % 2 == 0 ? plain.is_authorized(events[i])
                             : plain.is_authorized(std::make_shared<const Event>(events[i]));
      auto theirs = recording->is_authorized(events[i]);
      // The full text is compared for each event, so skipping the history may change neither
      // reasons nor errors. This includes the events that get no answer.
      EXPECT_EQ(shown(mine), shown(theirs)) << "event " << i << (c.temporal ? ", temporal set" : "");
      // The recording authorizer is the reference: its answers are held against fixed texts below,
      // so the two cannot agree on the same wrong result unnoticed.
      answers.push_back(shown(theirs));
    }
    EXPECT_EQ(answers[0], c.want[0]);
    EXPECT_EQ(answers[3], c.want[1]);
    auto kept = [](const Authorizer& a) {
      return dynamic_cast<const vestrin_language::engine::InMemoryTemporalEngine&>(a.temporal_engine()).stored_events();
    };
    // Zero events for the set without temporal fields, all of them for the other, failed and
    // undecided events included.
    EXPECT_EQ(kept(plain), c.kept);
    EXPECT_EQ(kept(*recording), events.size());
  }
}

}  // namespace
