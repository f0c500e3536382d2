// The driver: scope checks, action application, slots, the impossible-policy fold and the order
// of the result lists.
#include "orvane_policy_core/validator/rbac/validator.h"

#include <gtest/gtest.h>

#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "validator/validation_support.h"

namespace {

using namespace validation_test;
using Lines = std::vector<std::string>;

// Holds a whole policy rather than a condition, because the findings of interest here come from
// the scope and quote the complete policy text.
struct Case {
  std::string policy;
  Lines errors;
  // Cases that expect no warning may leave this out; the comparison still requires an empty list.
  Lines warnings = {};
};

// Gathers mismatches across the cases into one report, each policy being validated alone and so
// named `p0`. The default schema is used unless a caller passes another.
void run_cases(const std::vector<Case>& cases, Schema schema = photo_schema()) {
  std::string faults;
  for (const auto& c : cases) {
    auto result = validate({c.policy}, schema);
    auto errors = describe(result.errors);
    auto warnings = describe(result.warnings);
    // Both lists are compared in order, so a case also fixes that a finding about a name comes
    // before the one about action application.
    if (errors != c.errors || warnings != c.warnings) {
      faults += "\n== " + c.policy + "\n  errors:";
      for (auto& e : errors) faults += "\n    " + e;
      faults += "\n  warnings:";
      for (auto& w : warnings) faults += "\n    " + w;
    }
  }
  EXPECT_EQ(faults, "");
}

// An unknown name in the scope gives its own error and also leaves no action that applies, hence
// the pairs of errors. The impossible-policy warning is decided separately: `Action::"veiw"` gets
// it, but the list of `view` and `nope` has the same two kinds of error and no warning. The `in`
// hint appears just where the replacement would make an action apply, so the clause it names
// differs between the Group and the Album cases.
TEST(ValidatorScope, NamesAndActionApplication) {
  run_cases({
      {R"(permit(principal, action, resource);)", {}},
      {R"(permit(principal == Usr::"a", action == Action::"view", resource);)",
       {R"(UnrecognizedEntityType `Usr`: for policy `p0`, unrecognized entity type `Usr` [did you mean `User`?])",
        R"(InvalidActionApplication `permit(principal == Usr::"a", action == Action::"view", resource);`: for policy `p0`, unable to find an applicable action given the policy scope constraints)"},
       // The undeclared literal leaves the condition untyped: failed, not impossible.
       {}},
      // An entity of type `Action` is never an unknown entity type.
      {R"(permit(principal == Action::"view", action, resource);)",
       {R"(InvalidActionApplication `permit(principal == Action::"view", action, resource);`: for policy `p0`, unable to find an applicable action given the policy scope constraints)"},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(permit(principal, action == Action::"veiw", resource);)",
       {R"(UnrecognizedActionId `Action::"veiw"`: for policy `p0`, unrecognized action `Action::"veiw"` [did you mean `Action::"edit"`?])",
        R"(InvalidActionApplication `permit(principal, action == Action::"veiw", resource);`: for policy `p0`, unable to find an applicable action given the policy scope constraints)"},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      // One undeclared action in the list empties the enumeration.
      {R"(permit(principal, action in [Action::"view", Action::"nope"], resource);)",
       {R"(UnrecognizedActionId `Action::"nope"`: for policy `p0`, unrecognized action `Action::"nope"` [did you mean `Action::"edit"`?])",
        R"(InvalidActionApplication `permit(principal, action in [Action::"view", Action::"nope"], resource);`: for policy `p0`, unable to find an applicable action given the policy scope constraints)"},
       {}},
      // `==` a group whose members are principals: `in` would have fixed it.
      {R"(permit(principal == Group::"g", action == Action::"view", resource);)",
       {R"(InvalidActionApplication `permit(principal == Group::"g", action == Action::"view", resource);`: for policy `p0`, unable to find an applicable action given the policy scope constraints [try replacing `==` with `in` in the principal clause])"},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(permit(principal in Group::"g", action == Action::"view", resource == Album::"a");)", {}},
      {R"(permit(principal, action == Action::"edit", resource == Album::"a");)",
       // Photos are members of albums: `in` would have let `edit` apply.
       {R"(InvalidActionApplication `permit(principal, action == Action::"edit", resource == Album::"a");`: for policy `p0`, unable to find an applicable action given the policy scope constraints [try replacing `==` with `in` in the resource clause])"},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
      {R"(permit(principal, action in Action::"readOnly", resource is Photo);)", {}},
      {R"(permit(principal is User in Group::"g", action, resource) when { Color::"blue" == Color::"red" };)",
       {R"(InvalidEnumEntity `Color::"blue"`: for policy `p0`: entity `Color::"blue"` is of an enumerated entity type, but `"blue"` is not declared as a valid eid [valid entity eids: "red", "green"])"},
       {R"(ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false for all valid requests)"}},
  });
}

// Covers the two ends where nothing is type checked: a set without policies, which gives empty
// lists, and a schema without actions.
TEST(ValidatorResult, EmptySetAndNoActions) {
  v::Validator validator(photo_schema());
  auto empty = validator.validate(ast::PolicySet(), v::ValidationMode::Strict);
  EXPECT_TRUE(empty.errors.empty());
  EXPECT_TRUE(empty.warnings.empty());
  // Without any declared action there is no request environment: every policy is impossible.
  Doc doc;
  // An entity type alone is declared, so the scope names nothing unknown and the errors below come
  // purely from the lack of an action.
  doc.entity("", "User");
  // The second condition, `1 + "a"`, would be a type error in an environment. With none to check
  // it in, the policy gets the same two findings as the plain one, and no UnexpectedType.
  auto result = validate({"permit(principal, action, resource);", "forbid(principal, action, resource) when { 1 + \"a\" };"},
                         build(doc));
  EXPECT_EQ(describe(result.errors),
            (Lines{"InvalidActionApplication `permit(principal, action, resource);`: for policy `p0`, unable to find an "
                   "applicable action given the policy scope constraints",
                   "InvalidActionApplication `forbid(principal, action, resource) when { 1 + \"a\" };`: for policy `p1`, "
                   "unable to find an applicable action given the policy scope constraints"}));
  EXPECT_EQ(describe(result.warnings),
            (Lines{"ImpossiblePolicy: for policy `p0`, policy is impossible: the policy expression evaluates to false "
                   "for all valid requests",
                   "ImpossiblePolicy: for policy `p1`, policy is impossible: the policy expression evaluates to false "
                   "for all valid requests"}));
}

// Fixes the order of both result lists with two policies that each add to both. Errors are grouped
// by policy; warnings follow another order, described at their comparison.
TEST(ValidatorResult, OrderAcrossPoliciesAndKinds) {
  // The UTF-8 bytes of the Cyrillic small letter o, which looks like the Latin one. Next to the
  // Latin `x` it makes a string of mixed scripts.
  const std::string cyr_o = "\xD0\xBE";
  // The first policy is joined from pieces because a raw string would keep an escape as plain
  // characters. The second is impossible through `false` although its principal type is unknown,
  // so it yields both an error and a warning.
  auto result = validate({
      // One type error found in two environments (album and photo) is reported once.
      R"(permit(principal, action == Action::"view", resource) when { principal.nme == "x)" + cyr_o + R"(" };)",
      R"(forbid(principal == Usr::"u", action, resource) when { false };)",
  });
  // The type error of `p0` comes before the scope errors of `p1`. Within `p1` the unknown type
  // precedes the inapplicable action.
  EXPECT_EQ(describe(result.errors),
            (Lines{
                R"(UnsafeAttributeAccess `principal.nme`: for policy `p0`, attribute `nme` on entity type `User` not found [did you mean `name`?])",
                R"(UnrecognizedEntityType `Usr`: for policy `p1`, unrecognized entity type `Usr` [did you mean `User`?])",
                R"(InvalidActionApplication `forbid(principal == Usr::"u", action, resource) when { false };`: for policy `p1`, unable to find an applicable action given the policy scope constraints)",
            }));
  // Here the order is not by policy: the impossible warning of `p1` stands before the mixed-script
  // warning of `p0`, so warnings about text follow those from type checking.
  EXPECT_EQ(describe(result.warnings),
            (Lines{
                R"(ImpossiblePolicy: for policy `p1`, policy is impossible: the policy expression evaluates to false for all valid requests)",
                "MixedScriptString: for policy `p0`, string `\"x" + cyr_o + "\"` contains mixed scripts",
            }));
}

// One template is linked three times, and the slot values of each link are checked against the
// schema. `good` yields nothing, `bad` names unknown types, and `wrong` uses a known type to which
// the action does not apply.
TEST(ValidatorSlots, TemplatesAndLinks) {
  ast::PolicySet set;
  auto t = policy_text::tmpl("t", R"(permit(principal in ?principal, action == Action::"view", resource == ?resource) when { principal.age > 1 };)");
  // Stops the test before the result is dereferenced in the next line.
  ASSERT_TRUE(t);
  ASSERT_TRUE(set.add_template(*t).has_value());
  ast::SlotValues good{{ast::SlotId::principal(), schema_test::euid("Group", "g")},
                       {ast::SlotId::resource(), schema_test::euid("Photo", "p")}};
  // Both type names are misspelt. Linking still succeeds, as asserted below, so finding unknown
  // types is left to validation.
  ast::SlotValues bad{{ast::SlotId::principal(), schema_test::euid("Gruop", "g")},
                      {ast::SlotId::resource(), schema_test::euid("Usr", "p")}};
  // User is declared, so there is no error about its name, but `view` applies to albums and
  // photos. The sole finding for this link is therefore the inapplicable action.
  ast::SlotValues wrong_action{{ast::SlotId::principal(), schema_test::euid("Group", "g")},
                               {ast::SlotId::resource(), schema_test::euid("User", "u")}};
  ASSERT_TRUE(set.link(ast::PolicyID("t"), ast::PolicyID("good"), good).has_value());
  ASSERT_TRUE(set.link(ast::PolicyID("t"), ast::PolicyID("bad"), bad).has_value());
  ASSERT_TRUE(set.link(ast::PolicyID("t"), ast::PolicyID("wrong"), wrong_action).has_value());
  v::Validator validator(photo_schema());
  auto result = validator.validate(set, v::ValidationMode::Strict);
  // Must stay identical to the template text above, because the findings of a link quote the
  // template's source.
  const std::string text = R"(permit(principal in ?principal, action == Action::"view", resource == ?resource) when { principal.age > 1 };)";
  // A type that comes from a slot value has no expression in the policy text, so its finding shows
  // `-` in that place. The principal's value is reported before the resource's, then the action.
  EXPECT_EQ(describe(result.errors),
            (Lines{
                R"(UnrecognizedEntityType `-`: for policy `bad`, unrecognized entity type `Gruop` [did you mean `Group`?])",
                R"(UnrecognizedEntityType `-`: for policy `bad`, unrecognized entity type `Usr` [did you mean `User`?])",
                "InvalidActionApplication `" + text + "`: for policy `bad`, unable to find an applicable action given the policy scope constraints",
                "InvalidActionApplication `" + text + "`: for policy `wrong`, unable to find an applicable action given the policy scope constraints",
            }));
  // Links whose values fit no action get no impossible-policy warning, unlike static policies with
  // such a scope.
  EXPECT_EQ(describe(result.warnings), Lines{});
}

// The slot candidates: `in` a slot gives every type the variable's type may be a member of,
// then that type; `==` a slot the type alone; no slot one absent type.
TEST(Typechecker, SlotCandidatesAndEnvironments) {
  // The checker is used directly to see the candidates and environments, which the result of a
  // whole validation does not show.
  v::typecheck::Typechecker checker(*photo_schema(), v::extensions::ExtensionSchemas::all_available(),
                                    v::ValidationMode::Strict);
  auto t = policy_text::tmpl("t", R"(permit(principal in ?principal, action, resource == ?resource);)");
  ASSERT_TRUE(t);
  auto names = [](const std::vector<std::optional<ast::EntityType>>& c) {
    Lines out;
    for (const auto& ty : c) out.push_back(ty ? ty->to_string() : "<none>");
    return out;
  };
  const auto& body = t->body();
  // The entity id is empty since just the type is taken from it. A User may be in a Group, so `in
  // ?principal` gives both types, the user's own last.
  EXPECT_EQ(names(checker.possible_slot_links(*t, ast::SlotId::principal(), schema_test::euid("User", "").entity_type(),
                                              body.principal_constraint().constraint)),
            (Lines{"Group", "User"}));
  // Photos can be in albums, yet `==` admits no ancestor, so Album must not appear here.
  EXPECT_EQ(names(checker.possible_slot_links(*t, ast::SlotId::resource(), schema_test::euid("Photo", "").entity_type(),
                                              body.resource_constraint().constraint)),
            (Lines{"Photo"}));
  auto only_resource = policy_text::tmpl("r", R"(permit(principal, action, resource in ?resource);)");
  ASSERT_TRUE(only_resource);
  // One absent entry instead of none keeps the combination of candidates from becoming empty, so a
  // policy without slots is still checked.
  EXPECT_EQ(names(checker.possible_slot_links(*only_resource, ast::SlotId::principal(), schema_test::euid("User", "").entity_type(),
                                              only_resource->body().principal_constraint().constraint)),
            (Lines{"<none>"}));
  // Environments: view (User x Album, User x Photo), comment and edit (User x Photo), in uid
  // order, each linked with the principal candidates (Group, User) and the one resource type.
  Lines envs;
  for (const auto& [env, check] : checker.typecheck_by_request_env(*t)) {
    const auto* d = env.declared();
    // Both slot types are dereferenced without a test, which holds for this template because it
    // uses both slots. A policy without slots would have none to read here.
    envs.push_back(d->action.to_string() + " " + d->principal.to_string() + "/" + d->principal_slot->to_string() + " " +
                   d->resource.to_string() + "/" + d->resource_slot->to_string());
  }
  // Four environments times two principal candidates times one resource candidate give eight
  // lines. The principal candidate varies fastest, and Album precedes Photo within `view`.
  EXPECT_EQ(envs, (Lines{R"(Action::"comment" User/Group Photo/Photo)", R"(Action::"comment" User/User Photo/Photo)",
                         R"(Action::"edit" User/Group Photo/Photo)", R"(Action::"edit" User/User Photo/Photo)",
                         R"(Action::"view" User/Group Album/Album)", R"(Action::"view" User/User Album/Album)",
                         R"(Action::"view" User/Group Photo/Photo)", R"(Action::"view" User/User Photo/Photo)"}));
  // A static policy is checked once per unlinked environment.
  auto s = policy_text::tmpl("s", R"(permit(principal, action, resource);)");
  // With one absent candidate for each slot the product is 1 x 1 per environment, so the two
  // counts agree.
  EXPECT_EQ(checker.typecheck_by_request_env(*s).size(), checker.unlinked_request_envs().size());
  // One environment for `comment`, one for `edit` and two for `view`.
  EXPECT_EQ(checker.unlinked_request_envs().size(), 4u);
}

// The fold: false in one environment and failing in another is neither impossible nor fine.
TEST(Typechecker, FoldOfEnvironments) {
  v::typecheck::Typechecker checker(*photo_schema(), v::extensions::ExtensionSchemas::all_available(),
                                    v::ValidationMode::Strict);
  // `ok` is the value returned by the check, `impossible` whether exactly one warning is added,
  // and `errors` the number of distinct findings. They are separate because a policy can be
  // impossible both with and without errors.
  struct Row {
    std::string policy;
    bool ok;
    bool impossible;
    std::size_t errors;
  };
  // In the second row the three Photo environments are false and the Album one has the error. In
  // the third, three Photo environments find the same error, which counts once. `resource.zzz`
  // gives two, as the message names the entity type and Album and Photo differ; `&& false` still
  // makes that policy impossible.
  const std::vector<Row> rows = {
      {R"(permit(principal, action, resource) when { false };)", true, true, 0},
      {R"(permit(principal, action, resource) when { resource is Album && resource.size > 1 };)", false, false, 1},
      {R"(permit(principal, action, resource) when { resource is Photo && 1 + "a" == 1 };)", false, false, 1},
      // False everywhere, with an error in the environments where it is false.
      {R"(permit(principal, action, resource) when { resource.zzz == 1 && false };)", false, true, 2},
      {R"(permit(principal, action, resource) when { principal.age > 1 };)", true, false, 0},
  };
  for (const auto& row : rows) {
    auto t = policy_text::tmpl("p", row.policy);
    ASSERT_TRUE(t);
    // Fresh sets for each row, as the check adds to what it is given. Equal findings are kept
    // once, which the expected counts depend on.
    v::typecheck::FindingSet<v::ValidationError> errors;
    v::typecheck::FindingSet<v::ValidationWarning> warnings;
    // This call fills both sets, so it has to come before their sizes are compared.
    EXPECT_EQ(checker.typecheck_policy(*t, errors, warnings), row.ok) << row.policy;
    EXPECT_EQ(warnings.size(), row.impossible ? 1u : 0u) << row.policy;
    EXPECT_EQ(errors.size(), row.errors) << row.policy << "\n" << ::testing::PrintToString(describe(errors.items()));
  }
}

}  // namespace
