// The evaluator's decision road (`try_decide`) against the full evaluation: for every expression
// of the table the road either gives nothing or exactly the boolean the full evaluation gives,
// and it does give one for the constructs it is meant to handle (so a road that always gave up
// would fail here too). Policies evaluated through `partial_evaluate`, which takes the road
// first, keep the full evaluation's outcome, error and location.
#include <gtest/gtest.h>

#include "eval_support.h"
#include "orvane_policy_core/evaluator/evaluator.h"

namespace orvane_policy_core::evaluator {
namespace {

using namespace eval_support;

// "true"/"false": the road decides so; "full": it leaves the expression to the full evaluation.
struct RoadCase {
  std::string text;
  std::string road;
};

class DecisionRoadTest : public ::testing::Test {
 protected:
  // Alice reaches `Group::"staff"` only through `Group::"admins"`, so the `in` rows need the
  // closure that `store` computes. `User::"wide"` has eleven attributes, among them `j` and `jj`,
  // so a lookup that mixes up a name and its prefix changes a result. `User::"tagged"` keeps the
  // attribute `t` apart from the tags `x` and `y`. `User::"ghost"` is not in the store, which
  // gives the rows an absent entity.
  DecisionRoadTest()
      : entities_(store({
            entity("User::\"alice\"", {"Group::\"admins\""},
                   {{"age", "30"}, {"dept", "\"eng\""}, {"tags", "[\"a\", \"b\"]"}, {"boss", "User::\"bob\""},
                    {"when", "datetime(\"2020-01-01\")"}, {"nums", "[1, 2, 3]"}, {"rec", "{x: 1}"}}),
            entity("User::\"bob\"", {}, {{"age", "40"}, {"tags", "[\"b\"]"}}),
            entity("Group::\"admins\"", {"Group::\"staff\""}),
            entity("Group::\"staff\""),
            entity("User::\"tagged\"", {}, {{"t", "1"}}, {{"x", "\"vx\""}, {"y", "2"}}),
            entity("User::\"wide\"", {},
                   {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}, {"g", "7"}, {"h", "8"},
                    {"i", "9"}, {"j", "10"}, {"jj", "11"}}),
        })),
        request_(request("User::\"alice\"", "Action::\"view\"", "Doc::\"d1\"",
                         context_of("{n: 1, flag: true, s: \"text\", rec: {x: 1}, set: [1, 2], ip: ip(\"1.2.3.4\")}"))),
        evaluator_(request_, entities_, registry()) {}

  // The full evaluation as a boolean, or its description when it is not one.
  std::string full(const Expr& e, const ast::SlotValues& slots) const {
    auto r = evaluator_.interpret(e, slots);
    // Each step is tested before it is used: no error, a literal, a boolean. The last test asks
    // only whether a boolean is there and the dereference then reads it, so a result of false
    // comes out as "false" and does not fall through to the description.
    if (r && r->as_lit() && r->as_lit()->as_bool()) return *r->as_lit()->as_bool() ? "true" : "false";
    // A non-boolean gets the prefix "value: " and an error starts with "error: ", so neither can
    // equal the road's "true" or "false". A road that decided `principal.age` would be set against
    // "value: 30" and reported.
    return r ? "value: " + r->to_string() : describe(r.error());
  }

  // Compares twice: the road against the table, then, if the road has decided, against the full
  // evaluation. The first catches a road that gives up, or decides, where it must not; the second
  // catches a wrong boolean even if the table has it too. For a row where the road gives nothing
  // the full evaluation is not run here, so such a row says nothing of its result.
  void check(Faults& faults, const std::string& label, const Expr& e, const std::string& expected,
             const ast::SlotValues& slots = {}) const {
    std::optional<bool> road = evaluator_.try_decide(e, slots);
    std::string got = road ? (*road ? "true" : "false") : "full";
    faults.check(label + " (road)", got, expected);
    if (road) faults.check(label + " (road against the full evaluation)", got, full(e, slots));
  }

  void run(const std::vector<RoadCase>& cases) {
    Faults faults;
    for (const RoadCase& c : cases) check(faults, c.text, expr_of(c.text), c.road);
    EXPECT_EQ(faults.text(), "");
  }

  entities::Entities entities_;
  ast::Request request_;
  Evaluator evaluator_;
};

// Rows with `principal.nope` in a part that must not be read work as traps: alice has no such
// attribute, so reading it in `false && principal.nope` would be an error. Numbers follow from the
// fixture: `context.n` is 1, so `context.n * 3 - 4` is 3 - 4 = -1, and `principal.boss.age > 35`
// goes through bob, whose age is 40.
TEST_F(DecisionRoadTest, DecidesWhatItHandlesAsTheFullEvaluationDoes) {
  // A row of "full" does not mean that the full evaluation fails: `[1, 2] == [2, 1]` has a plain
  // boolean value, yet the road leaves it. Near pairs mark the border:
  // `principal.tags.containsAny(["z", "a"])` is decided, while
  // `principal.tags.containsAny([context.n])`, with a computed element, is left. A road that
  // learns to decide more constructs needs their rows changed from "full" to the boolean.
  run({
      // variables, attributes, records and the hierarchy
      {"principal.age == 30", "true"},
      {"principal.dept == \"eng\" && principal.age < 31", "true"},
      {"principal.age <= 29 || principal.dept like \"e*\"", "true"},
      {"principal.boss == User::\"bob\"", "true"},
      {"principal.boss.age > 35", "true"},
      {"principal in Group::\"staff\"", "true"},
      {"principal in [Doc::\"x\", Group::\"admins\"]", "true"},
      {"principal in []", "false"},
      {"principal in principal", "true"},
      {"User::\"ghost\" in User::\"ghost\"", "true"},
      {"User::\"ghost\" in Group::\"staff\"", "false"},
      {"Group::\"staff\" in principal", "false"},
      {"principal has dept", "true"},
      {"principal has nope", "false"},
      {"User::\"ghost\" has x", "false"},
      {"context.rec has x", "true"},
      {"context.rec.x == 1", "true"},
      {"context.n + 1 == 2 && context.flag", "true"},
      {"context.n * 3 - 4 == -1", "true"},
      {"-context.n == -1", "true"},
      {"!context.flag", "false"},
      {"if context.flag then principal.age == 30 else false", "true"},
      {"if !context.flag then principal.nope else true", "true"},
      {"false && principal.nope", "false"},
      {"true || principal.nope", "true"},
      {"principal is User", "true"},
      {"resource is User", "false"},
      // sets: literals of literals, stored sets, containment
      {"principal.tags.contains(\"a\")", "true"},
      {"principal.tags.contains(\"z\")", "false"},
      {"principal.tags.contains(1)", "false"},
      {"[\"d1\", \"eng\"].contains(principal.dept)", "true"},
      {"[1, \"eng\"].contains(principal.boss)", "false"},
      {"principal.tags.containsAll(User::\"bob\".tags)", "true"},
      {"User::\"bob\".tags.containsAny(principal.nums)", "false"},
      {"principal.nums.contains(2)", "true"},
      {"principal.tags.containsAny([\"z\", \"a\"])", "true"},
      {"principal.tags.containsAny([\"z\", 1, User::\"bob\"])", "false"},
      {"principal.tags.containsAny([])", "false"},
      {"principal.tags.containsAll([\"b\", \"a\", \"a\"])", "true"},
      {"principal.tags.containsAll([\"a\", \"c\"])", "false"},
      {"principal.tags.containsAll([])", "true"},
      {"principal.nums.containsAny([3, 4])", "true"},
      {"principal.nums.containsAll([3, \"3\"])", "false"},
      {"[\"q\", \"b\"].containsAny(principal.tags)", "true"},
      {"[\"q\", true].containsAny(principal.tags)", "false"},
      {"context.set.contains(context.n)", "true"},
      {"[].isEmpty()", "true"},
      {"principal.tags.isEmpty()", "false"},
      {"principal.tags == User::\"bob\".tags", "false"},
      {"principal.tags == principal.tags", "true"},
      {"principal.tags == \"a\"", "false"},
      {"context.rec == principal.rec", "true"},
      {"1 == \"1\"", "false"},
      {"User::\"tagged\".hasTag(\"x\")", "true"},
      {"User::\"tagged\".hasTag(\"t\")", "false"},
      {"User::\"tagged\".getTag(\"y\") == 2", "true"},
      {"principal.when == principal.when", "true"},
      {"User::\"wide\".j == 10 && User::\"wide\".jj == 11 && User::\"wide\".a == 1", "true"},
      {"User::\"wide\" has k || User::\"wide\" has ab", "false"},
      {"User::\"tagged\" has t && !(User::\"tagged\" has tt)", "true"},
      // left to the full evaluation: errors, non-booleans, extension calls, record literals
      {"principal.nope", "full"},
      {"principal.age", "full"},
      {"true && 1", "full"},
      {"if 1 then true else false", "full"},
      {"User::\"ghost\".x == 1", "full"},
      {"principal in [principal, 1]", "full"},
      {"principal in 1", "full"},
      {"[principal] in principal", "full"},
      {"1.contains(1)", "full"},
      {"[1, 2] == [2, 1]", "full"},
      {"[context.n].contains(1)", "full"},
      {"[\"a\", \"b\", \"c\"].containsAll(principal.tags)", "full"},
      {"[1].containsAny([1])", "full"},
      {"principal.age.containsAny([1])", "full"},
      {"principal.tags.containsAny([context.n])", "full"},
      {"{a: 1} has a", "full"},
      {"9223372036854775807 + 1 == 0", "full"},
      {"-(-9223372036854775807 - 1) == 0", "full"},
      {"\"a\" < \"b\"", "full"},
      {"principal.when < datetime(\"2021-01-01\")", "full"},
      {"context.ip.isIpv4()", "full"},
      {"User::\"tagged\".getTag(\"t\") == 1", "full"},
      {"User::\"tagged\".getTag(1) == 1", "full"},
      {"1 like \"a*\"", "full"},
      {"1 is User", "full"},
  });
}

// The request's own entities are looked up when first read: each entry finds its own entity
// whichever is read first, on both roads and in scope tests.
TEST(DecisionRoadEntriesTest, EachEntryFindsItsOwnStoredEntity) {
  // The principal, action and resource share the attribute `n` with the values 1, 3 and 2, so
  // swapping any two of their entities breaks one of the comparisons in the first rows below. The
  // action alone has no parent, which the negated `in` relies on.
  entities::Entities entities = store({
      entity("User::\"p\"", {"Group::\"g\""}, {{"n", "1"}}),
      entity("Action::\"a\"", {}, {{"n", "3"}}),
      entity("Doc::\"r\"", {"Group::\"g\""}, {{"n", "2"}}),
      entity("Group::\"g\""),
  });
  ast::Request req = request("User::\"p\"", "Action::\"a\"", "Doc::\"r\"", context_of("{}"));
  // The first three rows are one conjunction in three orders, so the principal, the resource and
  // the action each get to be the first entity read. In the last row all three comparisons are
  // false (1 == 2, 2 == 1, 3 == 1), so `||` stops at none of them and all three entries are read.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"principal.n == 1 && resource.n == 2 && action.n == 3", "value: true"},
      {"resource.n == 2 && action.n == 3 && principal.n == 1", "value: true"},
      {"action.n == 3 && principal.n == 1 && resource.n == 2", "value: true"},
      {"resource in Group::\"g\" && principal in Group::\"g\" && !(action in Group::\"g\")", "value: true"},
      {"principal.n == 2 || resource.n == 1 || action.n == 1", "value: false"},
  };
  Faults faults;
  for (const auto& [text, expected] : cases) {
    for (bool road : {true, false}) {
      // A fresh evaluator per case, so each order of first reads is its own.
      Evaluator evaluator(req, entities, registry());
      std::string got;
      if (road) {
        auto decided = evaluator.try_decide(expr_of(text), {});
        got = decided ? std::string("value: ") + (*decided ? "true" : "false") : "full";
      } else {
        got = describe(evaluator.partial_interpret(expr_of(text), {}));
      }
      faults.check(text + (road ? " (road)" : " (full)"), got, expected);
    }
  }
  // The first policy reads the principal and the resource only through the `in` tests of its
  // scope. The second looks the resource up in the scope and the principal in the condition, so
  // lookups made in the two parts have to work together.
  for (const char* scope : {"permit(principal in Group::\"g\", action, resource in Group::\"g\");",
                            "permit(principal, action, resource in Group::\"g\") when { principal.n == 1 };"}) {
    Evaluator evaluator(req, entities, registry());
    faults.check(scope, describe(evaluator.partial_evaluate(policy_of(scope))), "value: true");
  }
  EXPECT_EQ(faults.text(), "");
}

// Policy text has slots only in scopes, so these conditions are built as trees.
TEST_F(DecisionRoadTest, SlotsAreReadFromTheLinkValues) {
  auto share = [](Expr e) { return Expr::Ref::make(std::move(e)); };
  auto slot = [&](ast::SlotId id) { return share(Expr(Expr::Slot{id})); };
  auto binary = [&](ast::BinaryOp op, Expr::Ref a, std::string_view b) {
    return Expr(Expr::BinaryApp{op, std::move(a), share(expr_of(b))});
  };
  ast::SlotValues slots;
  // Only the principal slot has a value, alice's uid. `?resource` has nothing to stand for, and
  // the road must give up on it instead of deciding that it differs from the resource.
  slots.emplace(ast::SlotId::principal(), uid("User::\"alice\""));
  Faults faults;
  check(faults, "?principal == principal", binary(ast::BinaryOp::Eq, slot(ast::SlotId::principal()), "principal"), "true",
        slots);
  check(faults, "?principal in Group::\"staff\"",
        binary(ast::BinaryOp::In, slot(ast::SlotId::principal()), "Group::\"staff\""), "true", slots);
  check(faults, "?principal.age == 30",
        binary(ast::BinaryOp::Eq, share(Expr(Expr::GetAttr{slot(ast::SlotId::principal()), "age"})), "30"), "true", slots);
  check(faults, "?resource == resource (unlinked)", binary(ast::BinaryOp::Eq, slot(ast::SlotId::resource()), "resource"),
        "full", slots);
  // The same expression as in the first check, but without the `slots` argument, so the default
  // empty map is used. The road answered true there and must give nothing here.
  check(faults, "?principal == principal (no links)",
        binary(ast::BinaryOp::Eq, slot(ast::SlotId::principal()), "principal"), "full");
  EXPECT_EQ(faults.text(), "");
}

TEST_F(DecisionRoadTest, DeepNestingIsLeftToTheFullEvaluation) {
  // Each turn wraps the text so far as the left operand of another `&&`, giving 100 nested links
  // here and 20 below. Every operand is `context.flag`, which is true, so only the depth can make
  // the road give up. Its limit has to lie between the two depths.
  std::string deep = "context.flag";
  for (int i = 0; i < 100; ++i) deep = "(" + deep + " && context.flag)";
  std::string shallow = "context.flag";
  for (int i = 0; i < 20; ++i) shallow = "(" + shallow + " && context.flag)";
  run({{deep, "full"}, {shallow, "true"}});
}

// Whole policies: the outcome through `partial_evaluate` (road first) is the full evaluation's.
TEST_F(DecisionRoadTest, PoliciesKeepTheFullOutcome) {
  struct PolicyCase {
    std::string text;
    std::string expected;
  };
  // Alice's age of 30 is not above 30, so the second `when` fails. In the error rows the road can
  // give nothing, and message and location must come from the full evaluation behind it. Alice has
  // seven attributes; the help names the first five in order and counts the other two, `tags` and
  // `when`. The sum 1 + 9223372036854775807 leaves the signed 64-bit range.
  std::vector<PolicyCase> cases = {
      {"permit(principal in Group::\"staff\", action, resource) when { principal.age == 30 };", "value: true"},
      {"permit(principal, action, resource) when { principal.age > 30 } unless { context.flag };", "value: false"},
      {"permit(principal, action, resource) unless { principal.dept like \"x*\" };", "value: true"},
      {"permit(principal, action, resource) when { principal.nope };",
       "error: `User::\"alice\"` does not have the attribute `nope` [help: available attributes: "
       "[age,boss,dept,nums,rec, ... (2 more attributes) ]] @ `principal.nope`"},
      {"permit(principal, action, resource) when { principal.age };",
       "error: type error: expected bool, got long @ `principal.age`"},
      {"forbid(principal, action, resource) when { principal.tags.contains(1 + 9223372036854775807) };",
       "error: integer overflow while attempting to add the values `1` and `9223372036854775807` @ "
       "`1 + 9223372036854775807`"},
  };
  Faults faults;
  for (const auto& c : cases) faults.check(c.text, describe(evaluator_.partial_evaluate(policy_of(c.text))), c.expected);
  EXPECT_EQ(faults.text(), "");
}

}  // namespace
}  // namespace orvane_policy_core::evaluator
