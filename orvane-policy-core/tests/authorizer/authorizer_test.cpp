// The authorizer's decisions, reasons and errors, and the evaluation of whole policies: the
// direct scope test must agree with evaluating the built condition in every respect.
#include "orvane_policy_core/authorizer/authorizer.h"

#include <gtest/gtest.h>

#include "evaluator/eval_support.h"

namespace orvane_policy_core::authorizer {
namespace {

using namespace eval_support;

using eval_support::describe;
// Puts decision, reasons, errors and error locations into one string, so a single comparison also
// checks their order. The using-declaration above is needed because this overload would otherwise
// hide the ones from eval_support, which a using-directive alone does not bring into this scope.
std::string describe(const Response& r) {
  std::string out = r.decision == Decision::Allow ? "Allow [" : "Deny [";
  for (std::size_t i = 0; i < r.diagnostics.reason.size(); ++i) out += (i ? ", " : "") + r.diagnostics.reason[i].as_str();
  out += "]";
  for (const AuthorizationError& e : r.diagnostics.errors)
    out += " | " + e.message() + " @ " + describe_loc(e.error.source_loc());
  return out;
}

// Builds a set of static policies in the order of the given pairs. That order matters to callers,
// since reasons and errors are expected in it. The checks are EXPECT because ASSERT cannot be used
// in a function that returns a value.
ast::PolicySet policy_set(const std::vector<std::pair<std::string, std::string>>& policies) {
  ast::PolicySet set;
  for (const auto& [id, text] : policies) {
    auto st = ast::StaticPolicy::try_from(template_of(text, id));
    EXPECT_TRUE(st.has_value()) << text;
    EXPECT_TRUE(set.add_static(std::move(*st)).has_value()) << id;
  }
  return set;
}

// Decision tests against one small store. Expected texts are written for the response that
// `decide` returns, and every call to it also compares the other ways of reaching that response.
class AuthorizerTest : public ::testing::Test {
 protected:
  // Runs one fixed request (alice views d1) through `is_authorized`, through `is_authorized_core`
  // converted by `Response::from`, and through `Authorizer::decide`. The first two must agree in
  // full text, the third in the decision only. Passing nullopt makes the context unknown, which
  // differs from the default, an empty context.
  std::string decide(const std::vector<std::pair<std::string, std::string>>& policies,
                     std::optional<ast::Context> context = ast::Context::empty()) {
    ast::PolicySet set = policy_set(policies);
    ast::Request req = request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", std::move(context));
    Authorizer authorizer;
    Response response = authorizer.is_authorized(req, set, entities_);
    std::string lean = describe(response);
    std::string full = describe(Response::from(authorizer.is_authorized_core(req, set, entities_)));
    EXPECT_EQ(lean, full) << "the two roads to a response disagree";
    EXPECT_EQ(authorizer.decide(req, set, entities_), response.decision) << "the decision alone differs: " << lean;
    return lean;
  }

  // Alice is the only entity with an attribute, and her membership in admins is what makes the
  // `principal in Group` scopes match. She has no `nope`, so `principal.nope` is a reliable
  // evaluation error.
  entities::Entities entities_ = store({entity("User::\"alice\"", {"Group::\"admins\""}, {{"age", "30"}}),
                                        entity("Group::\"admins\"")});
};

TEST_F(AuthorizerTest, DecisionsReasonsAndErrors) {
  const std::string allow = "permit(principal, action, resource);";
  const std::string deny = "forbid(principal in Group::\"admins\", action, resource);";
  const std::string failing_permit = "permit(principal, action, resource) when { principal.nope };";
  const std::string failing_forbid = "forbid(principal, action, resource) when { principal.nope };";
  Faults faults;
  // With no policies at all the answer is Deny, with neither a reason nor an error.
  faults.check("empty", decide({}), "Deny []");
  faults.check("one permit", decide({{"p1", allow}}), "Allow [p1]");
  // A satisfied forbid overrides the permit, and only the forbid is listed as a reason, although
  // p1 is satisfied too.
  faults.check("permit and forbid", decide({{"p1", allow}, {"f1", deny}}), "Deny [f1]");
  // The ids are deliberately out of alphabetical order: reasons follow the order of insertion, not
  // of sorting.
  faults.check("two permits", decide({{"p2", allow}, {"p1", allow}}), "Allow [p2, p1]");
  // A permit that fails grants nothing, and its error is reported next to the Deny. The location
  // is the failing subexpression, not the whole policy.
  faults.check("failing permit", decide({{"p1", failing_permit}}),
               "Deny [] | error while evaluating policy `p1`: `User::\"alice\"` does not have the attribute `nope` @ "
               "`principal.nope`");
  // An error in a forbid does not block: the policy counts as not satisfied, p1 still allows, and
  // the error remains visible in the diagnostics.
  faults.check("failing forbid cannot deny", decide({{"p1", allow}, {"f1", failing_forbid}}),
               "Allow [p1] | error while evaluating policy `f1`: `User::\"alice\"` does not have the attribute `nope` @ "
               "`principal.nope`");
  // A condition must yield a boolean. The long 1 is not coerced to true but becomes a type error
  // located at the literal.
  faults.check("non-boolean", decide({{"p1", "permit(principal, action, resource) when { 1 };"}}),
               "Deny [] | error while evaluating policy `p1`: type error: expected bool, got long @ `1`");
  // Policy b comes before a in the set, so its error comes first. In `1 < "x"` the left operand
  // has the right type, so the error points at the string.
  faults.check("errors in policy order",
               decide({{"b", failing_permit}, {"a", "permit(principal, action, resource) when { 1 < \"x\" };"}}),
               "Deny [] | error while evaluating policy `b`: `User::\"alice\"` does not have the attribute `nope` @ "
               "`principal.nope` | error while evaluating policy `a`: type error: expected long, got string @ `\"x\"`");
  // A scope that does not match is an ordinary false: it leaves no reason and no error.
  faults.check("false permit", decide({{"p1", "permit(principal == User::\"bob\", action, resource);"}}), "Deny []");
  // Without a context, `context` is unknown: the forbid is residual, so no permit is a reason.
  faults.check("residual forbid",
               decide({{"p1", allow}, {"f1", "forbid(principal, action, resource) when { context.flag };"},
                       {"p2", "permit(principal, action, resource) when { context.flag };"}},
                      std::nullopt),
               "Allow [] | error while evaluating policy `f1`: the expression contains unknown(s): `true && (true && (true "
               "&& ((unknown(\"context\")).flag)))` @ `forbid(principal, action, resource) when { context.flag };` | error "
               "while evaluating policy `p2`: the expression contains unknown(s): `true && (true && (true && "
               "((unknown(\"context\")).flag)))` @ `permit(principal, action, resource) when { context.flag };`");
  EXPECT_EQ(faults.text(), "");
}

// Each of the four policies ends differently: p is satisfied, f is false, e fails and r stays
// undecided. The core response must keep them apart, along with what is needed to rebuild the
// satisfied ones.
TEST_F(AuthorizerTest, CoreResponseKeepsEveryBucket) {
  ast::PolicySet set = policy_set({{"p", "@note(\"x\") permit(principal, action, resource);"},
                                   {"f", "forbid(principal, action, resource) when { false };"},
                                   {"e", "forbid(principal, action, resource) when { principal.nope };"},
                                   {"r", "permit(principal, action, resource) when { context.x };"}});
  // The missing context is what leaves `context.x` in r unresolved, so r lands among the residual
  // permits.
  ast::Request req = request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", std::nullopt);
  PartialResponse core = Authorizer().is_authorized_core(req, set, entities_);
  ASSERT_EQ(core.satisfied_permits.size(), 1u);
  EXPECT_EQ(core.satisfied_permits.find(ast::PolicyID("p"))->get()->size(), 1u);  // the shared annotations
  ASSERT_NE(core.false_forbids.find(ast::PolicyID("f")), nullptr);
  EXPECT_EQ(core.false_forbids.find(ast::PolicyID("f"))->state, ErrorState::NoError);
  // A failing forbid is filed with the false ones, because it cannot deny. Only the state tells e,
  // which failed, from f, which really evaluated to false.
  ASSERT_NE(core.false_forbids.find(ast::PolicyID("e")), nullptr);
  EXPECT_EQ(core.false_forbids.find(ast::PolicyID("e"))->state, ErrorState::Error);
  EXPECT_EQ(core.residual_permits.size(), 1u);
  // `errors` holds just the outright failure of e. `all_errors` expects two, since r, being
  // residual, is reported as an error as well.
  ASSERT_EQ(core.errors.size(), 1u);
  EXPECT_EQ(core.all_errors().size(), 2u);
  // Policies rebuilt from the satisfied bucket keep their id, effect and annotations, but the
  // condition is reduced to `true`, the value it evaluated to.
  auto permits = core.definitely_satisfied_permits();
  ASSERT_EQ(permits.size(), 1u);
  EXPECT_EQ(permits[0].id().as_str(), "p");
  EXPECT_EQ(permits[0].effect(), ast::Effect::Permit);
  EXPECT_EQ(permits[0].annotations().size(), 1u);
  EXPECT_EQ(ast::to_string(permits[0].condition()), "true");
  EXPECT_TRUE(core.definitely_satisfied_forbids().empty());
}

// `partial_evaluate` against the evaluation of the built condition, for known and unknown
// entries, with and without a context: values, residual shapes, errors and their locations.
TEST_F(AuthorizerTest, PolicyEvaluationEqualsEvaluatingTheBuiltCondition) {
  std::vector<ast::Policy> policies;
  // The first texts vary the scope (`==`, `in`, lists, `is`, `is … in`), the later ones the
  // conditions. Failures matter as much as values: 30 * 9223372036854775807 does not fit a signed
  // 64-bit integer, and `like` is applied to a long.
  for (const char* text : {
           "permit(principal, action, resource);",
           "permit(principal == User::\"alice\", action == Action::\"view\", resource);",
           "permit(principal in Group::\"admins\", action in [Action::\"edit\", Action::\"view\"], resource is Doc);",
           "permit(principal is User in Group::\"admins\", action, resource is Doc in Doc::\"d1\");",
           "permit(principal is Group in Group::\"admins\", action, resource);",
           "forbid(principal, action == Action::\"edit\", resource) when { principal.nope };",
           "permit(principal, action, resource) when { 1 };",
           "permit(principal, action, resource) when { false };",
           "permit(principal, action, resource) when { principal.nope };",
           "permit(principal, action, resource) unless { context.flag } when { principal.age > 3 };",
           "permit(principal == User::\"bob\", action, resource) when { principal.nope };",
           "permit(principal, action, resource in Doc::\"d1\") when { context.x + 1 };",
           // conditions the evaluator's decision road takes (and the failures it leaves to the full road)
           "permit(principal in Group::\"admins\", action, resource) when { principal.age >= 30 && context.flag == false };",
           "permit(principal, action, resource) when { [\"a\", \"b\"].contains(context.s) || principal has age };",
           "permit(principal, action, resource) when { if context.flag then false else principal.age + 1 == 31 };",
           "forbid(principal, action, resource) when { principal.age like \"3*\" };",
           "permit(principal, action, resource) when { principal in [Group::\"admins\"] && !(resource in principal) };",
           "permit(principal, action, resource) when { context.x * 2 - 2 == 0 && [1, 2].contains(context.x) };",
           "forbid(principal, action, resource) when { principal.age * 9223372036854775807 > 0 };",
           "permit(principal, action, resource) unless { resource has owner && resource.owner == principal };",
       })
    policies.push_back(policy_of(text));
  // One template is shared by two policies, one with both slots filled and one with none, so the
  // slot values alone account for any difference between their results.
  auto linked = std::make_shared<const ast::Template>(
      template_of("permit(principal == ?principal, action, resource in ?resource) when { principal.age == 30 };"));
  policies.emplace_back(linked, ast::PolicyID("linked"),
                        ast::SlotValues{{ast::SlotId::principal(), uid("User::\"alice\"")},
                                        {ast::SlotId::resource(), uid("Doc::\"d1\"")}});
  // Without values, both roads must report the missing slot in the same way, location included.
  policies.emplace_back(linked, ast::PolicyID("unlinked"), ast::SlotValues{});
  // All requests below have a User as principal, so the `is` test passes and evaluation goes on to
  // the empty slot.
  auto is_in = std::make_shared<const ast::Template>(template_of("permit(principal is User in ?principal, action, resource);"));
  policies.emplace_back(is_in, ast::PolicyID("is-in-unlinked"), ast::SlotValues{});
  // This policy is built from an expression rather than parsed, so the type error for the literal
  // 1 has no policy text behind it. Both roads must agree on that case too.
  policies.push_back(ast::Policy::from_when_clause_annos(ast::Effect::Permit,
                                                         std::make_shared<const Expr>(Expr(Expr::Lit{ast::Literal(1)})),
                                                         ast::PolicyID("unlocated"), std::nullopt,
                                                         std::make_shared<const ast::Annotations>()));

  // The requests cover alice with a full context, alice with an unknown one, and bob, who has no
  // entity in the store and whose context lacks `x` and `s`. The same policy can therefore give a
  // value, a residual or an error.
  const std::vector<ast::Request> requests = {
      request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", context_of("{flag: false, x: 1}")),
      request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", std::nullopt),
      request("User::\"bob\"", "Action::\"edit\"", "Doc::\"d2\"", context_of("{flag: true}")),
  };
  Faults faults;
  for (std::size_t r = 0; r < requests.size(); ++r) {
    // One evaluator serves all policies of a request and both roads, so they see the same request,
    // store and extensions.
    evaluator::Evaluator ev(requests[r], entities_, registry());
    for (std::size_t i = 0; i < policies.size(); ++i) {
      const ast::Policy& policy = policies[i];
      std::string direct = describe(ev.partial_evaluate(policy));
      // The policy's slot values are passed along, because the built condition can still refer to
      // slots, and they are resolved only during interpretation.
      auto built = ev.partial_interpret(policy.condition(), policy.values());
      std::string expected;
      // Plain interpretation accepts a value of any type, while `partial_evaluate` demands a
      // boolean. For a non-boolean literal the expected text is therefore the type error built
      // here, not the value itself.
      if (built && built->as_value() && !built->as_value()->as_lit()->as_bool())
        expected = eval_support::describe(EvaluationError::type_error_single(ast::types::Type::bool_type(), *built->as_value()));
      else
        expected = describe(built);
      // The index identifies the policy, since `policy_of` is given no id. The 20 texts above take
      // 0 to 19, so policy 20 is the one named "linked".
      faults.check("request " + std::to_string(r) + ", policy " + std::to_string(i) + " " + policy.id().as_str(), direct,
                   expected);
    }
  }
  EXPECT_EQ(faults.text(), "");
}

// Checks two failures that have to stay inside the evaluation result: a slot without a value, and
// a condition nested so deeply that evaluation may reach its recursion limit.
TEST_F(AuthorizerTest, UnlinkedSlotsAndDeepConditionsAreErrorsOfTheirPolicy) {
  auto linked = std::make_shared<const ast::Template>(template_of("permit(principal in ?principal, action, resource);"));
  ast::Policy unlinked(linked, ast::PolicyID("t1"), ast::SlotValues{});
  evaluator::Evaluator ev(request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", ast::Context::empty()),
                          entities_, registry());
  EXPECT_EQ(describe(ev.partial_evaluate(unlinked)), "error: template slot `?principal` was not linked @ `?principal`");

  // Each pass makes the previous tree the right operand of a new `&&`, giving 100000 levels.
  // Moving `deep` hands the tree over instead of copying it each time. All the leaves are true, so
  // the full result would be true.
  Expr deep = Expr(Expr::Lit{ast::Literal(true)});
  for (int i = 0; i < 100000; ++i) deep = Expr(Expr::And{Expr::Ref::make(Expr(Expr::Lit{ast::Literal(true)})),
                                                         Expr::Ref::make(std::move(deep))});
  ast::PolicySet set;
  // The template is assembled directly from the expression, so the nesting never passes through
  // the policy parser and the test reaches evaluation itself.
  ASSERT_TRUE(set.add_static(*ast::StaticPolicy::try_from(ast::Template(
      ast::PolicyID("deep"), std::nullopt, {}, ast::Effect::Permit, {}, {}, {}, std::move(deep)))));
  Response response = Authorizer().is_authorized(
      request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", ast::Context::empty()), set, entities_);
  // Two outcomes are accepted: a Deny whose single error is the recursion limit, or an Allow with
  // the policy as its reason. ASSERT on the count keeps `errors[0]` from being read when the list
  // is empty.
  if (response.decision == Decision::Deny) {
    ASSERT_EQ(response.diagnostics.errors.size(), 1u);
    EXPECT_EQ(response.diagnostics.errors[0].message(), "error while evaluating policy `deep`: recursion limit reached");
  } else {
    EXPECT_EQ(response.diagnostics.reason.size(), 1u);
  }
}

// The scope index against evaluating every policy. The store holds an action hierarchy (view
// under read under all, edit under write); the requests take known and unknown actions (one with
// no entity, one of another action type with the same id), principals and resources of several
// types, and a missing context (residuals). For every request: a policy the index leaves out
// evaluates to false, and the response equals the one every policy's evaluation gives.
class ScopeIndexTest : public ::testing::Test {
 protected:
  // Adds the static policies first, then the templates, then their links, as a link needs its
  // template in the set. EXPECT is used because ASSERT does not work in a constructor.
  ScopeIndexTest() {
    // The order of these entries is the order the candidate strings below expect. "in-twice" names
    // view twice and also read, which is above view, yet it must be a candidate only once.
    for (const auto& [id, text] : std::vector<std::pair<std::string, std::string>>{
             {"any", "permit(principal, action, resource) when { context.n == 1 };"},
             {"view", "permit(principal, action == Action::\"view\", resource);"},
             {"edit-error", "forbid(principal, action == Action::\"edit\", resource) when { principal.nope };"},
             {"in-read", "permit(principal, action in Action::\"read\", resource is Doc);"},
             {"in-list", "forbid(principal, action in [Action::\"edit\", Action::\"all\"], resource) when { context.n > 5 };"},
             {"in-twice", "permit(principal, action in [Action::\"view\", Action::\"read\", Action::\"view\"], resource);"},
             {"user-eq", "permit(principal == User::\"alice\", action == Action::\"view\", resource);"},
             {"group-is", "permit(principal is Group, action, resource is Folder);"},
             {"user-is-in", "permit(principal is User in Group::\"admins\", action in [Action::\"write\"], resource);"},
             {"doc-in", "forbid(principal, action, resource in Folder::\"f1\") unless { context.n == 1 };"},
             {"other-type", "permit(principal, action == Other::Action::\"view\", resource);"},
             {"delete", "permit(principal, action == Action::\"delete\", resource is Doc) when { principal.nope };"},
         }) {
      // The `st &&` test comes first, so a text that does not convert is reported under its id
      // without being dereferenced.
      auto st = ast::StaticPolicy::try_from(template_of(text, id));
      EXPECT_TRUE(st && set_.add_static(std::move(*st))) << id;
    }
    EXPECT_TRUE(set_.add_template(template_of("permit(principal == ?principal, action == Action::\"view\", resource in "
                                              "?resource) when { context.n < 3 };",
                                              "t-eq")));
    EXPECT_TRUE(set_.add_template(
        template_of("forbid(principal in ?principal, action in [Action::\"read\", Action::\"edit\"], resource is Doc);", "t-in")));
    // `principal == ?principal` ties a link to the type of its value, so "t-eq-admins" suits only
    // Group principals. `principal in ?principal` does not, so "t-in-bob" stays a candidate even
    // for alice.
    link("t-eq", "t-eq-alice", "User::\"alice\"", "Folder::\"f1\"");
    link("t-eq", "t-eq-admins", "Group::\"admins\"", "Doc::\"d1\"");
    link("t-in", "t-in-admins", "Group::\"admins\"", std::nullopt);
    link("t-in", "t-in-bob", "User::\"bob\"", std::nullopt);
  }

  // Fills the principal slot always and the resource slot only on request, because template "t-in"
  // has no resource slot.
  void link(const std::string& t, const std::string& id, std::string_view principal, std::optional<std::string_view> resource) {
    ast::SlotValues values{{ast::SlotId::principal(), uid(principal)}};
    if (resource) values.emplace(ast::SlotId::resource(), uid(*resource));
    EXPECT_TRUE(set_.link(ast::PolicyID(t), ast::PolicyID(id), std::move(values)).has_value()) << id;
  }

  // The ids of the index's candidates for a request, in order.
  std::string candidates(const ast::Request& req) const {
    // The index answers with positions in the set's policy list. Translating them to ids makes
    // expectations readable while keeping the order.
    std::vector<std::uint32_t> positions;
    // The entries are dereferenced as known, so this helper must not be given a request with an
    // unknown principal, action or resource.
    const auto& action = *req.action().as_known()->euid;
    // The action's entity is passed because it carries the actions above it. An action without an
    // entity, such as delete, can still match the policies that name it.
    set_.scope_index().candidates(*req.principal().as_known()->euid, action, entities_.entity(action),
                                  *req.resource().as_known()->euid, positions);
    std::string out;
    for (std::uint32_t position : positions) out += (out.empty() ? "" : " ") + set_.policies().at(position).first.as_str();
    return out;
  }

  ast::PolicySet set_;
  // View reaches all only through read, so "in-list", which names all, tests an ancestor two steps
  // up. Delete and the Robot type are left out of the store on purpose.
  entities::Entities entities_ =
      store({entity("User::\"alice\"", {"Group::\"admins\""}), entity("User::\"bob\""), entity("Group::\"admins\""),
             entity("Doc::\"d1\"", {"Folder::\"f1\""}), entity("Folder::\"f1\""),
             entity("Action::\"view\"", {"Action::\"read\""}), entity("Action::\"read\"", {"Action::\"all\""}),
             entity("Action::\"edit\"", {"Action::\"write\""}), entity("Action::\"write\""), entity("Action::\"all\""),
             entity("Other::Action::\"view\"")});
};

TEST_F(ScopeIndexTest, IndexedRoadEqualsEvaluatingEveryPolicy) {
  std::vector<ast::Request> requests;
  // Four principals, six actions, two resources and two kinds of context make 96 requests. The
  // type Robot is neither in the store nor in any policy scope.
  for (const char* principal : {"User::\"alice\"", "User::\"bob\"", "Group::\"admins\"", "Robot::\"r2\""}) {
    for (const char* action : {"Action::\"view\"", "Action::\"read\"", "Action::\"edit\"", "Action::\"delete\"",
                               "Other::Action::\"view\"", "Action::\"all\""}) {
      for (const char* resource : {"Doc::\"d1\"", "Folder::\"f1\""}) {
        requests.push_back(request(principal, action, resource, context_of("{n: 1}")));
        requests.push_back(request(principal, action, resource, std::nullopt));
      }
    }
  }
  Faults faults;
  const Authorizer authorizer;
  for (const ast::Request& req : requests) {
    std::string what = req.principal().as_known()->euid->to_string() + " " + req.action().as_known()->euid->to_string() +
                       " " + req.resource().as_known()->euid->to_string() + (req.context() ? "" : " (no context)");
    const Response response = authorizer.is_authorized(req, set_, entities_);
    // `is_authorized` takes the indexed road and the core road evaluates the whole set. Comparing
    // full texts also catches an error or residual that the index would have dropped, even where
    // the decision is the same.
    faults.check(what, describe(response), describe(Response::from(authorizer.is_authorized_core(req, set_, entities_))));
    faults.check(what + ": the decision alone", authorizer.decide(req, set_, entities_) == Decision::Allow ? "Allow" : "Deny",
                 response.decision == Decision::Allow ? "Allow" : "Deny");
    // The spaces at both ends let the first and last ids be found as whole words, like those in
    // the middle.
    std::string kept = " " + candidates(req) + " ";
    evaluator::Evaluator ev(req, entities_, registry());
    // A policy left out must be plainly false. Were it an error or a residual, skipping it would
    // lose a diagnostic. When alice views, "edit-error" is false on its action already, so
    // `principal.nope` is never reached.
    for (const auto& [id, policy] : set_.policies()) {
      if (kept.find(" " + id.as_str() + " ") == std::string::npos)
        faults.check(what + ": left out " + id.as_str(), describe(ev.partial_evaluate(policy)), "value: false");
    }
  }
  // With an unknown entry every policy is evaluated: the residuals of all the scopes show.
  ast::Request partial(ast::EntityUIDEntry::known(uid("User::\"alice\"")), ast::EntityUIDEntry::unknown(),
                       ast::EntityUIDEntry::known(uid("Doc::\"d1\"")), context_of("{n: 1}"));
  Response partial_response = authorizer.is_authorized(partial, set_, entities_);
  faults.check("unknown action", describe(partial_response),
               describe(Response::from(authorizer.is_authorized_core(partial, set_, entities_))));
  // With a known action of type Action, "other-type" would be dropped. Its id in the text shows
  // that the index was not used to narrow the set when the action is unknown.
  EXPECT_NE(describe(partial_response).find("`other-type`"), std::string::npos) << describe(partial_response);
  EXPECT_EQ(faults.text(), "");
}

// What the index keeps: exactly the policies that the action (with the actions above it) and the
// two entity types admit, in the set's order.
TEST_F(ScopeIndexTest, CandidatesFollowActionHierarchyAndTypes) {
  // Supplies a new context for each request. The contents do not affect the result, since
  // `candidates` reads only the principal, action and resource.
  auto ctx = [] { return context_of("{n: 1}"); };
  Faults faults;
  // "in-read" and "in-list" come in through the actions above view. "group-is" fails on the
  // principal's type and "user-is-in" on the action, which is not under write.
  faults.check("alice views a doc", candidates(request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"", ctx())),
               "any view in-read in-list in-twice user-eq doc-in t-eq-alice t-in-admins t-in-bob");
  // A Group principal drops "user-eq" and "t-eq-alice", and a Folder resource drops "in-read" and
  // both "t-in" links. "t-eq-admins" stays although its resource slot holds a Doc, because `in`
  // does not fix a type.
  faults.check("admins view a folder", candidates(request("Group::\"admins\"", "Action::\"view\"", "Folder::\"f1\"", ctx())),
               "any view in-list in-twice group-is doc-in t-eq-admins");
  // Bob is not in admins, yet "user-is-in" is kept: the index checks the action, through write,
  // and the type User, and leaves membership to evaluation.
  faults.check("bob edits a doc", candidates(request("User::\"bob\"", "Action::\"edit\"", "Doc::\"d1\"", ctx())),
               "any edit-error in-list user-is-in doc-in t-in-admins t-in-bob");
  faults.check("an action with no entity", candidates(request("User::\"bob\"", "Action::\"delete\"", "Doc::\"d1\"", ctx())),
               "any doc-in delete");
  // The type of an action counts as well as its id, so "view" and "user-eq" are absent here.
  faults.check("same id, other action type",
               candidates(request("User::\"bob\"", "Other::Action::\"view\"", "Doc::\"d1\"", ctx())), "any doc-in other-type");
  // The hierarchy works upwards only: "in-list" names all itself, while "in-read" names an action
  // below it. "doc-in" stays because `in Folder::"f1"` does not restrict the resource's type.
  faults.check("a type no scope names", candidates(request("Robot::\"r\"", "Action::\"all\"", "Robot::\"r\"", ctx())),
               "any in-list doc-in");
  EXPECT_EQ(faults.text(), "");
}

// A policy whose scope refers to a slot without a value can fail with an error, so it is a
// candidate of every request (a set never holds one: linking fills every slot).
TEST(ScopeIndex, UnfilledSlotIsAlwaysCandidate) {
  // The two templates leave different slots open, one on the principal and one on the resource, so
  // each side is tested by itself.
  auto principal_slot = std::make_shared<const ast::Template>(
      template_of("permit(principal == ?principal, action == Action::\"edit\", resource is Doc);"));
  auto resource_slot = std::make_shared<const ast::Template>(
      template_of("permit(principal is User, action == Action::\"edit\", resource is Doc in ?resource);"));
  ast::ScopeIndex index;
  index.add(policy_of("permit(principal, action == Action::\"edit\", resource);"));
  index.add(ast::Policy(principal_slot, ast::PolicyID("a"), ast::SlotValues{}));
  index.add(ast::Policy(resource_slot, ast::PolicyID("b"), ast::SlotValues{}));
  std::vector<std::uint32_t> positions;
  // The request differs from the policies in action, principal type and resource type. Policy 0 is
  // dropped on its action, while the two with unfilled slots remain.
  index.candidates(uid("Group::\"g\""), uid("Action::\"view\""), nullptr, uid("Folder::\"f\""), positions);
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{1, 2}));
  // The same vector is passed again, so the expected {0, 1, 2} also shows that a call replaces
  // earlier contents and that the policies kept for every request are merged in position order.
  index.candidates(uid("Group::\"g\""), uid("Action::\"edit\""), nullptr, uid("Folder::\"f\""), positions);
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 1, 2}));
}

// One action's policies over many pairs of types: a bucket scans its first groups and looks the
// rest up by type pair once it has more. The pairs come in an order that meets early pairs again
// after the bucket has outgrown the scan; after every addition, each request gets exactly the
// policies whose two types admit it.
TEST(ScopeIndex, BucketsFindEveryGroupBeforeAndAfterOutgrowingTheScan) {
  // Five principal types times four resource types, counting "any type" on each side, give the 20
  // pairs used below.
  const std::vector<std::string> principals = {"", "P0", "P1", "P2", "P3"};  // "": any type
  const std::vector<std::string> resources = {"", "R0", "R1", "R2"};
  // Writes `principal is P1` for a named type and just `principal` for the empty one.
  auto scope = [](const char* var, const std::string& type) { return type.empty() ? std::string(var) : var + (" is " + type); };
  auto text = [](const std::vector<std::uint32_t>& positions) {
    std::string out;
    for (std::uint32_t at : positions) out += std::to_string(at) + " ";
    return out;
  };
  ast::ScopeIndex index;
  // A plain copy of what the index holds: entry `at` describes the policy at position `at`, so the
  // two must be extended together.
  std::vector<std::pair<std::string, std::string>> added;
  Faults faults;
  for (std::size_t step = 0; step < 40; ++step) {
    // As 7 and 20 have no common factor, steps 0 to 19 visit every pair once (0, 7, 14, 1, ...)
    // and steps 20 to 39 repeat them in the same order, adding a second policy to each group.
    const std::size_t pair = step * 7 % 20;
    // Splits the pair number into its two indices: pair 7 gives principal 2 (P1) and resource 1
    // (R0).
    const std::string& p = principals[pair % 5];
    const std::string& r = resources[pair / 5];
    index.add(policy_of("permit(" + scope("principal", p) + ", action == Action::\"view\", " + scope("resource", r) + ");"));
    added.emplace_back(p, r);
    // "Unseen" occurs in no policy, so it must get only those that leave that side open.
    for (const std::string qp : {"P0", "P1", "P2", "P3", "Unseen"}) {
      for (const std::string qr : {"R0", "R1", "R2", "Unseen"}) {
        std::vector<std::uint32_t> expected, got;
        for (std::uint32_t at = 0; at < added.size(); ++at) {
          // The reference answer comes from a linear check of every added policy: an empty type
          // admits everything, any other must be equal. Walking upwards gives the ascending order
          // expected of the index.
          if ((added[at].first.empty() || added[at].first == qp) && (added[at].second.empty() || added[at].second == qr))
            expected.push_back(at);
        }
        // Only the types of these uids vary, and the null entity means no action stands above
        // view, so the result depends on the type pair alone.
        index.candidates(uid(qp + "::\"p\""), uid("Action::\"view\""), nullptr, uid(qr + "::\"r\""), got);
        faults.check(std::to_string(added.size()) + " policies, " + qp + " and " + qr, text(got), text(expected));
      }
    }
  }
  EXPECT_EQ(faults.text(), "");
}

}  // namespace
}  // namespace orvane_policy_core::authorizer
