/*
 * Checks the policy tree by printing it and comparing the exact text. Policies are built by hand
 * from an unconstrained base, made by filling template slots, or converted from the data model,
 * and nearly all of them end in the same printing helper. Separate tests cover annotations, both
 * as printed lines and as read from JSON with their refusals. Each test builds its own values, so
 * the tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "est/est_test_support.h"
#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "orvane_policy_core/est/policy.h"

namespace {

using namespace est_test;
namespace est = orvane_policy_core::est;
namespace json = orvane_policy_core::entities::json;
using est::ActionConstraint;
using est::ActionInConstraint;
using est::All;
using est::Annotations;
using est::Clause;
using est::EntityOperand;
using est::EqConstraint;
using est::IsConstraint;
using est::PrincipalConstraint;
using est::PrincipalOrResourceInConstraint;
using est::ResourceConstraint;
using est::SlotOperand;

// Stores the type as plain text without parsing it here. That is what lets a case below build a
// uid with the type `A B`, whose fault shows up when the policy is printed.
json::EntityUidJson euid(std::string type_text, std::string id) {
  return json::EntityUidJson::scope_pair(json::TypeAndId{std::move(type_text), std::move(id)});
}
EntityOperand entity(std::string type_text, std::string id) { return EntityOperand{euid(std::move(type_text), std::move(id))}; }
// The type name of an `is` constraint is held through a shared pointer to a constant string, so
// literals are wrapped here.
std::shared_ptr<const std::string> text_of(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// The common starting point: permit, with no constraint in the three scope positions and no
// conditions or annotations. Tests change just the parts they are about, so the rest of the
// expected text stays `principal, action, resource`.
est::Policy unconstrained() {
  return est::Policy{ast::Effect::Permit, PrincipalConstraint{All{}}, ActionConstraint{All{}},
                     ResourceConstraint{All{}}, {}, {}};
}

// A failed print becomes a marked text instead of a dereferenced error, so a comparison that fails
// shows the reason in its output.
std::string printed(const est::Policy& policy) {
  auto text = est::to_text(policy);
  return text ? *text : "<error: " + text.error().message() + ">";
}

TEST(PolicyText, ThreeLineExample) {
  est::Policy policy = unconstrained();
  // `id` is inserted before `audit` but printed after it: the lines follow the order of the names,
  // not of insertion. The entry without a value prints as a bare `@audit`, with no parentheses.
  policy.annotations.emplace(ast::AnyId("id"), ast::Annotation{"p1", std::nullopt});
  policy.annotations.emplace(ast::AnyId("audit"), std::nullopt);
  policy.principal = PrincipalConstraint{EqConstraint{entity("User", "u1")}};
  policy.action = ActionConstraint{ActionInConstraint{ActionInConstraint::Set{{euid("Action", "read"), euid("Action", "list")}}}};
  // The `is` constraint has an optional second part; when it is present, the text goes on with
  // `in` and the entity, here `resource is Doc in Folder::"f1"`.
  policy.resource = ResourceConstraint{IsConstraint{text_of("Doc"), PrincipalOrResourceInConstraint{entity("Folder", "f1")}}};
  policy.conditions.push_back(Clause::when(attr(context(), "ok")));
  EXPECT_EQ(printed(policy),
            "@audit\n"
            "@id(\"p1\")\n"
            "permit(principal == User::\"u1\", action in [Action::\"read\", Action::\"list\"], resource is Doc in "
            "Folder::\"f1\") when { context.ok };");
}

// The policy is given as a function, so it is built when its test runs and not while the table is
// being made. The what text is printed on failure to tell which row broke.
struct PolicyCase {
  const char* what;
  std::function<est::Policy()> build;
  const char* text;
};

// Each row becomes a test of its own, so one wrong text does not hide the results of the others.
class PolicyPrintsAs : public ::testing::TestWithParam<PolicyCase> {};
TEST_P(PolicyPrintsAs, Exactly) { EXPECT_EQ(printed(GetParam().build()), GetParam().text) << GetParam().what; }

std::vector<PolicyCase> policies_policy_prints_as_cases() {
  return {
        PolicyCase{"nothing constrained", unconstrained, "permit(principal, action, resource);"},
        PolicyCase{"forbid with two clauses",
                   [] {
                     est::Policy p = unconstrained();
                     p.effect = ast::Effect::Forbid;
                     // The clauses keep the order in which they are added, and each prints its own
                     // keyword, so the `when` comes before the `unless`.
                     p.conditions.push_back(Clause::when(principal()));
                     p.conditions.push_back(Clause::unless(resource()));
                     return p;
                   },
                   "forbid(principal, action, resource) when { principal } unless { resource };"},
        PolicyCase{"annotation values",
                   [] {
                     est::Policy p = unconstrained();
                     // An empty value is not the same as no value: it keeps its parentheses and
                     // prints as `@if("")`. The key also shows that a reserved word is accepted as
                     // an annotation name.
                     p.annotations.emplace(ast::AnyId("if"), ast::Annotation{"", std::nullopt});
                     // The value holds a quote, a backslash and a newline. Each must come out
                     // escaped, so the annotation stays on one line and reads back as the same
                     // string.
                     p.annotations.emplace(ast::AnyId("a"), ast::Annotation{"q\"b\\c\nd", std::nullopt});
                     return p;
                   },
                   "@a(\"q\\\"b\\\\c\\nd\")\n@if(\"\")\npermit(principal, action, resource);"},
        PolicyCase{"action in a one-element set and a single action",
                   [] {
                     est::Policy p = unconstrained();
                     // A set of one keeps its brackets and prints as `in [Action::"a"]`. The
                     // Single form of the same action, used in the next case, prints without them,
                     // so the two remain distinct in the tree.
                     p.action = ActionConstraint{ActionInConstraint{ActionInConstraint::Set{{euid("Action", "a")}}}};
                     p.principal = PrincipalConstraint{PrincipalOrResourceInConstraint{SlotOperand{ast::SlotId::principal()}}};
                     return p;
                   },
                   "permit(principal in ?principal, action in [Action::\"a\"], resource);"},
        PolicyCase{"single action and an empty set",
                   [] {
                     est::Policy p = unconstrained();
                     p.action = ActionConstraint{ActionInConstraint{ActionInConstraint::Single{euid("Action", "a")}}};
                     p.resource = ResourceConstraint{EqConstraint{SlotOperand{ast::SlotId::resource()}}};
                     return p;
                   },
                   "permit(principal, action in Action::\"a\", resource == ?resource);"},
        PolicyCase{"empty action set and action equality",
                   [] {
                     est::Policy p = unconstrained();
                     // An empty set still prints its brackets, as `action in []`, and so is not
                     // confused with an unconstrained action, which prints as `action` alone.
                     p.action = ActionConstraint{ActionInConstraint{ActionInConstraint::Set{}}};
                     // Without the second part the text ends after the type name, while the
                     // resource below has one and goes on with `in ?resource`.
                     p.principal = PrincipalConstraint{IsConstraint{text_of("Doc"), std::nullopt}};
                     p.resource = ResourceConstraint{IsConstraint{text_of("Doc"), PrincipalOrResourceInConstraint{
                                                                                      SlotOperand{ast::SlotId::resource()}}}};
                     return p;
                   },
                   "permit(principal is Doc, action in [], resource is Doc in ?resource);"},
        PolicyCase{"identifiers that do not read back",
                   [] {
                     est::Policy p = unconstrained();
                     // The type text fails to parse at its second word, `B`. The printer writes a
                     // note in place of the uid and carries on, so the rest of the policy is still
                     // printed. The line breaks in the expected text come from the indented JSON
                     // quoted in that note.
                     p.principal = PrincipalConstraint{EqConstraint{entity("A B", "x")}};
                     // A uid that is not an entity reference at all, here the number 7, gets a
                     // note in the same way, with the value quoted in it.
                     p.action = ActionConstraint{EqConstraint{EntityOperand{json::EntityUidJson(json::EntityUidJson::OtherValue{7})}}};
                     return p;
                   },
                   "permit(principal == (invalid entity uid: failed to parse escape `__entity`: {\n  \"type\": \"A "
                   "B\",\n  \"id\": \"x\"\n}, errors: unexpected token `B`), action == (invalid entity uid: in uid field "
                   "of <unknown entity>, expected a literal entity reference, but got `7`), resource);"}};
}

INSTANTIATE_TEST_SUITE_P(Policies, PolicyPrintsAs, ::testing::ValuesIn(policies_policy_prints_as_cases()));

TEST(AnnotationText, IndentedLinesOnly) {
  Annotations annotations;
  annotations.emplace(ast::AnyId("b"), std::nullopt);
  annotations.emplace(ast::AnyId("a"), ast::Annotation{"x", std::nullopt});
  std::string out;
  // The 4 is the number of spaces put before each line. Every annotation ends with a newline, the
  // last one included, so the policy's text can follow directly.
  est::fmt_indented(out, annotations, 4);
  EXPECT_EQ(out, "    @a(\"x\")\n    @b\n");
  std::string none;
  // With no annotations nothing is written, neither spaces nor a newline.
  est::fmt_indented(none, Annotations{}, 4);
  EXPECT_EQ(none, "");
  std::string plain;
  est::fmt(plain, annotations);
  EXPECT_EQ(plain, "@a(\"x\")\n@b\n");
}

// In contrast to an unreadable uid, which is printed as a note, an expression that cannot be
// printed makes the whole call fail. Here the extension call names no function, and the clause
// holding it is enough to lose the text.
TEST(PolicyText, ExpressionFailuresStopThePrinting) {
  est::Policy p = unconstrained();
  p.conditions.push_back(Clause::when(Expr(est::ExtFuncCall{})));
  auto text = est::to_text(p);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), est::PrintError::Kind::MissingOperator);
}

// The values are added step by step: none, then the principal's, then both. A link succeeds once
// each slot in the policy has a value.
TEST(Linking, FillsSlotsAndReportsTheFirstMissingOne) {
  est::Policy p = unconstrained();
  p.principal = PrincipalConstraint{EqConstraint{SlotOperand{ast::SlotId::principal()}}};
  p.resource = ResourceConstraint{IsConstraint{text_of("Doc"), PrincipalOrResourceInConstraint{SlotOperand{ast::SlotId::resource()}}}};
  // Both slots lack a value, but one error is reported, and it names the principal because that
  // scope position is looked at before the resource.
  auto missing_both = est::link(p, {});
  ASSERT_FALSE(missing_both);
  EXPECT_EQ(missing_both.error().message(), "failed to link template: no value provided for `?principal`");

  est::LinkValues only_principal;
  only_principal.emplace(ast::SlotId::principal(), euid("User", "u"));
  auto missing_resource = est::link(p, only_principal);
  ASSERT_FALSE(missing_resource);
  EXPECT_EQ(missing_resource.error().message(), "failed to link template: no value provided for `?resource`");

  // Starts from a copy, which leaves the map with just the principal as it was for the call above.
  est::LinkValues both = only_principal;
  both.emplace(ast::SlotId::resource(), euid("Folder", "f"));
  auto linked = est::link(p, both);
  ASSERT_TRUE(linked);
  // The resource slot sits in the `in` part of an `is` constraint, and it is filled there while
  // the `is Doc` part is kept.
  EXPECT_EQ(printed(*linked), "permit(principal == User::\"u\", action, resource is Doc in Folder::\"f\");");

  // Without slots nothing changes, whatever the values.
  auto unchanged = est::link(unconstrained(), both);
  // Both values are given but the policy has no slot to take them. Values without a matching slot
  // are accepted and ignored, not reported as an error.
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(printed(*unchanged), "permit(principal, action, resource);");
}

// Policies and templates of the data model.
using TreeBuilder = ast::ExprBuilder<ast::NoData>;

// Fixes the id and the permit effect, which these tests do not vary. An absent condition is passed
// on as nullopt and later gives a policy without clauses.
ast::Template make_template(ast::PrincipalConstraint principal, ast::ActionConstraint action,
                            ast::ResourceConstraint resource, std::optional<ast::Expr> condition,
                            ast::Annotations annotations = {}) {
  return ast::Template(ast::PolicyID("t"), std::nullopt, std::move(annotations), ast::Effect::Permit,
                       std::move(principal), std::move(action), std::move(resource), std::move(condition));
}

TEST(FromDataModel, ScopeRulesAndOneWhenClause) {
  ast::Annotations annotations;
  annotations.emplace(ast::AnyId("note"), ast::Annotation{"", std::nullopt});
  // The slot reference carries no name of its own: it prints as `?principal` or `?resource`
  // according to the scope position it is used in. The inequality comes back as a negated
  // equality, `!(principal == resource)`, since that is how the builder expresses it.
  ast::Template t = make_template(
      {ast::PrincipalOrResourceConstraint::is_entity_type_in(type({"Ns"}, "User"), ast::EntityReference::slot())},
      ast::ActionConstraint::is_in({uid({}, "Action", "a")}),
      {ast::PrincipalOrResourceConstraint::is_in(ast::EntityReference::slot())},
      TreeBuilder{}.noteq(TreeBuilder{}.var(ast::Var::Principal), TreeBuilder{}.var(ast::Var::Resource)),
      annotations);
  auto policy = est::from_ast(t);
  ASSERT_TRUE(policy);
  EXPECT_EQ(printed(*policy),
            "@note(\"\")\npermit(principal is Ns::User in ?principal, action in Action::\"a\", resource in "
            "?resource) when { !(principal == resource) };");
  // The data model holds a single condition, so the conversion yields one clause, and it is of the
  // `when` kind.
  ASSERT_EQ(policy->conditions.size(), 1u);
  EXPECT_EQ(policy->conditions[0].kind, Clause::Kind::When);
}

TEST(FromDataModel, LinkedPoliciesFillTheirSlotsAndNoConditionGivesNoClause) {
  auto t = std::make_shared<const ast::Template>(
      make_template({ast::PrincipalOrResourceConstraint::is_eq(ast::EntityReference::slot())},
                    ast::ActionConstraint::is_in({}),
                    {ast::PrincipalOrResourceConstraint::is_in(ast::EntityReference::slot())}, std::nullopt));
  // Only the resource gets a value. The conversion fills that slot with the folder and leaves the
  // principal as `?principal`, so an unfilled slot is not an error here, unlike in est::link.
  ast::SlotValues values;
  values.emplace(ast::SlotId::resource(), uid({}, "Folder", "v"));
  ast::Policy linked(t, ast::PolicyID("l"), values);
  auto policy = est::from_ast(linked);
  ASSERT_TRUE(policy);
  EXPECT_TRUE(policy->conditions.empty());
  EXPECT_EQ(printed(*policy), "permit(principal == ?principal, action in [], resource in Folder::\"v\");");

  // The number of actions decides the form after conversion: two print as a bracketed list, none
  // as `[]` above, and exactly one loses its brackets, as in `action in Action::"a"` of the
  // earlier test.
  auto two = est::from_ast(make_template({}, ast::ActionConstraint::is_in({uid({}, "Action", "a"), uid({}, "Action", "b")}),
                                         {ast::PrincipalOrResourceConstraint::is_entity_type(type({}, "T"))}, std::nullopt));
  ASSERT_TRUE(two);
  EXPECT_EQ(printed(*two), "permit(principal, action in [Action::\"a\", Action::\"b\"], resource is T);");
}

}  // namespace

namespace {

TEST(AnnotationsFromJson, ObjectsWithNullAndStringValues) {
  // A JSON null means an annotation without a value and prints as `@b`, while an empty string is a
  // value and prints as `@if("")`.
  auto read = est::annotations_from_json(nlohmann::json::parse(R"({"b": null, "a": "x", "if": ""})"));
  ASSERT_TRUE(read) << read.error();
  std::string out;
  est::fmt(out, *read);
  EXPECT_EQ(out, "@a(\"x\")\n@b\n@if(\"\")\n");
}

// A JSON text that parses correctly but must be refused as annotations, with the exact message
// expected.
struct JsonErrorCase {
  const char* json;
  const char* message;
};

class AnnotationsFromJsonRefuse : public ::testing::TestWithParam<JsonErrorCase> {};
TEST_P(AnnotationsFromJsonRefuse, WithTheReadersMessage) {
  auto read = est::annotations_from_json(nlohmann::json::parse(GetParam().json));
  // Stops the test if the text was accepted, because the next line reads the error, which exists
  // only after a refusal.
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), GetParam().message);
}

// The rows go from the outside in: first two values that are not objects, then a value that is
// neither null nor a string, and last a name that is no identifier because it starts with a digit.
// That last message also quotes the parser's complaint about the `1`.
std::vector<JsonErrorCase> json_annotations_from_json_refuse_cases() {
  return {
      JsonErrorCase{"[1]", "invalid type: sequence, expected a map"},
      JsonErrorCase{"null", "invalid type: null, expected a map"},
      JsonErrorCase{R"({"a": 1})", "invalid type: integer `1`, expected a string"},
      JsonErrorCase{R"({"1a": "x"})", "invalid id `1a`: unexpected token `1`"}};
}

INSTANTIATE_TEST_SUITE_P(
    Json, AnnotationsFromJsonRefuse, ::testing::ValuesIn(json_annotations_from_json_refuse_cases()));

}  // namespace
