/*
 * Exercises the public engine from text to answer: schemas are read and printed back, policies
 * validated against them, and requests authorized over a small entity store. The validation and
 * authorization tests get their policy sets from the core sets of the support header, while one
 * small schema text serves the schema, validation and conformance tests. Where a public result
 * wraps a core one, such as a validation error, the tests compare the two. Each test builds its
 * own values, so none depends on another having run.
 */
#include "orvane_policy/api/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api_support.h"
#include "orvane_policy_core/validator/orvane_schema/from_text.h"

namespace {

using orvane_policy::Authorizer;
using orvane_policy::Context;
using orvane_policy::Decision;
using orvane_policy::Entities;
using orvane_policy::EntityUid;
using orvane_policy::PolicyId;
using orvane_policy::PolicySet;
using orvane_policy::Request;
using orvane_policy::Schema;
using orvane_policy::SchemaFragment;
using orvane_policy::ValidationError;
using orvane_policy::Validator;

// Several tests rest on these details: exactly one action, so action counts are 1, and a required
// `age` of type Long on `User`, so a string there does not conform.
constexpr const char* kSchemaText =
    "entity User { age: Long };\n"
    "entity Doc;\n"
    "action view appliesTo { principal: User, resource: Doc };\n";

Schema schema() { return Schema::from_orvaneschema_str(kSchemaText).value(); }
EntityUid uid(const std::string& text) { return EntityUid::from_str(text).value(); }
// Takes id and text pairs and keeps their order, which the tests of reported order rely on.
PolicySet policies(const std::vector<std::pair<std::string, std::string>>& texts) {
  return PolicySet::try_from(api_test::static_set(texts)).value();
}

TEST(SchemaFromText, BuildsAndReportsParseErrors) {
  auto ok = Schema::from_orvaneschema_str(kSchemaText);
  ASSERT_TRUE(ok);
  auto actions = ok->action_entities();
  ASSERT_TRUE(actions);
  EXPECT_EQ(actions->size(), 1u);

  // The declaration lacks a type name, so parsing fails. Only the public prefix of the message is
  // checked, not the parser's wording.
  auto bad = Schema::from_orvaneschema_str("entity ;");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("error parsing schema: ")) << bad.error().message();
}

TEST(SchemaFragmentRoundTrip, PrintsTheDocumentAsSchemaText) {
  auto converted = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(kSchemaText);
  ASSERT_TRUE(converted);
  auto fragment = SchemaFragment::try_from(converted->fragment);
  ASSERT_TRUE(fragment);
  // Printing comes before `try_into`, which is called on the moved fragment.
  auto text = fragment->to_orvaneschema();
  ASSERT_TRUE(text) << text.error().message();
  // The printed text reads back to an equal schema.
  auto reread = Schema::from_orvaneschema_str(*text);
  ASSERT_TRUE(reread) << *text;
  auto built = std::move(*fragment).try_into();
  ASSERT_TRUE(built);
  // The two schemas are compared by their number of entity types, one built from the fragment
  // directly and one from its printed text.
  EXPECT_EQ(built->core().entity_types().size(), reread->core().entity_types().size());
  EXPECT_EQ(built->core().action_ids().size(), 1u);
}

TEST(SchemaFragmentRoundTrip, ASharedDocumentConvertsAndPrintsAsACopiedOne) {
  auto converted = orvane_policy_core::validator::orvane_schema::from_orvaneschema_str(kSchemaText);
  ASSERT_TRUE(converted);
  auto copied = SchemaFragment::try_from(converted->fragment);
  // The pointer selects the sharing form of `try_from`; the document itself is a copy made here,
  // so both fragments start from equal content.
  auto shared = SchemaFragment::try_from(std::make_shared<const SchemaFragment::Document>(converted->fragment));
  ASSERT_TRUE(copied);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->to_orvaneschema().value_or("print error"), copied->to_orvaneschema().value_or("print error"));
  auto built = std::move(*shared).try_into();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->core().action_ids().size(), 1u);
}

TEST(ValidatorStrict, ReportsInCoreOrderWithPublicKinds) {
  Validator validator(schema());
  auto clean = validator.validate(policies({{"p0", "permit(principal, action == Action::\"view\", resource);"}}));
  EXPECT_TRUE(clean.validation_passed());
  // Against the schema that declares nothing, the same policy names an unknown action.
  auto bare = Validator(Schema::empty())
                  .validate(policies({{"p0", "permit(principal, action == Action::\"view\", resource);"}}));
  // Must stop the test when empty, since the first error is read next.
  ASSERT_FALSE(bare.errors.empty());
  EXPECT_EQ(bare.errors[0].kind(), ValidationError::Kind::UnrecognizedActionId);

  // Each policy fails in its own way: `Usr` is not a declared type, the condition `1` is a Long
  // and not a boolean, and `decimal` gets two arguments instead of one.
  auto result = validator.validate(policies({
      {"p0", "permit(principal == Usr::\"a\", action == Action::\"view\", resource);"},
      {"p1", "permit(principal, action == Action::\"view\", resource) when { 1 };"},
      {"p2", "permit(principal, action == Action::\"view\", resource) when { decimal(\"1.0\", \"2.0\") == decimal(\"1.0\") };"},
  }));
  std::vector<std::pair<ValidationError::Kind, std::string>> got;
  for (const auto& e : result.errors) got.emplace_back(e.kind(), e.policy_id().as_str());
  using K = ValidationError::Kind;
  // The comparison covers order as well as content. `p0` yields two findings, because a scope with
  // an unknown principal type also leaves `view` with no principal it applies to.
  const std::vector<std::pair<K, std::string>> expected = {
      {K::UnrecognizedEntityType, "p0"},
      {K::InvalidActionApplication, "p0"},
      {K::UnexpectedType, "p1"},
      {K::WrongNumberArguments, "p2"},
  };
  EXPECT_EQ(got, expected);

  for (const auto& e : result.errors) {
    EXPECT_EQ(e.message(), e.core().message());
    // Every finding here points into its policy's text.
    ASSERT_TRUE(e.source_code().has_value()) << e.message();
    ASSERT_EQ(e.labels().size(), 1u) << e.message();
    // A label may end exactly at the end of the text, hence less or equal.
    EXPECT_LE(e.labels()[0].loc.end(), e.source_code()->size());
    switch (e.kind()) {
      case ValidationError::Kind::UnrecognizedEntityType:
        ASSERT_TRUE(e.help().has_value());
        EXPECT_EQ(*e.help(), *e.core().help());
        // The help for the misspelt `Usr` has to mention the declared `User`.
        EXPECT_NE(e.help()->find("User"), std::string::npos) << *e.help();
        break;
      case ValidationError::Kind::WrongNumberArguments:
        EXPECT_FALSE(e.help().has_value());
        break;
      default:
        break;
    }
  }
}

// User "a" views Doc "d"; the store holds the user alone.
std::expected<Request, orvane_policy::RequestValidationError> view_by_a() {
  // No schema is passed, so the request is not checked against one.
  return Request::create(uid(R"(User::"a")"), uid(R"(Action::"view")"), uid(R"(Doc::"d")"), Context::empty());
}
std::expected<Entities, orvane_policy::EntitiesError> store_of_a() {
  // The user is bare, without `age`, which is what makes `principal.age` fail in the policies
  // named `broken`.
  return Entities::from_entities({orvane_policy::Entity::with_uid(uid(R"(User::"a")"))});
}

TEST(AuthorizerDecides, ReasonsAndPolicyErrors) {
  auto set = policies({
      {"allow", "permit(principal, action, resource);"},
      {"broken", "forbid(principal, action, resource) when { principal.age > 1 };"},
  });
  auto request = view_by_a();
  ASSERT_TRUE(request);
  auto entities = store_of_a();
  ASSERT_TRUE(entities);

  auto response = Authorizer().is_authorized(*request, set, *entities);
  // The `forbid` would win if it applied, but a policy whose condition errors is left out of the
  // decision and reported, so the `permit` decides.
  EXPECT_EQ(response.decision, Decision::Allow);
  EXPECT_EQ(response.diagnostics.reason.size(), 1u);
  EXPECT_TRUE(response.diagnostics.reason.contains(PolicyId("allow")));
  ASSERT_EQ(response.diagnostics.errors.size(), 1u);
  const auto& error = response.diagnostics.errors[0];
  // The public message names the policy and then repeats the inner evaluation error.
  EXPECT_EQ(error.message(), "error while evaluating policy `broken`: " + error.error.message());
}

// The ordered answer is the same decision, errors and reasons, the reasons in the set's order.
TEST(AuthorizerDecides, InOrderGivesTheSameAnswerWithReasonsInSetOrder) {
  // The ids are added as `z`, `a`, `m`, so an answer sorted by id would give `a`, `m`, `z` and
  // fail the order check below.
  auto set = policies({
      {"z", "permit(principal, action, resource);"},
      {"a", "permit(principal, action, resource) when { true };"},
      {"m", "permit(principal == User::\"a\", action, resource);"},
      {"broken", "forbid(principal, action, resource) when { principal.age > 1 };"},
  });
  auto request = view_by_a();
  ASSERT_TRUE(request);
  auto entities = store_of_a();
  ASSERT_TRUE(entities);
  auto unordered = Authorizer().is_authorized(*request, set, *entities);
  auto ordered = Authorizer().is_authorized_in_order(*request, set, *entities);
  EXPECT_EQ(ordered.decision, unordered.decision);
  EXPECT_EQ(ordered.reasons, (std::vector<PolicyId>{PolicyId("z"), PolicyId("a"), PolicyId("m")}));
  EXPECT_EQ(ordered.reasons.size(), unordered.diagnostics.reason.size());
  // With equal sizes and distinct ids, finding each ordered reason in the unordered set shows that
  // both hold the same reasons.
  for (const auto& id : ordered.reasons) EXPECT_TRUE(unordered.diagnostics.reason.contains(id)) << id.as_str();
  ASSERT_EQ(ordered.errors.size(), 1u);
  EXPECT_EQ(ordered.errors[0].message(), unordered.diagnostics.errors[0].message());
}

TEST(RequestWithSchema, UndeclaredActionIsRefused) {
  Schema s = schema();
  auto ok = Request::create(uid(R"(User::"a")"), uid(R"(Action::"view")"), uid(R"(Doc::"d")"), Context::empty(), &s);
  EXPECT_TRUE(ok);
  // Only the action differs from the accepted request, so the refusal comes down to `edit`.
  auto refused =
      Request::create(uid(R"(User::"a")"), uid(R"(Action::"edit")"), uid(R"(Doc::"d")"), Context::empty(), &s);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find(R"(Action::"edit")"), std::string::npos) << refused.error().message();
}

TEST(EntitiesWithSchema, ConformanceAndActions) {
  Schema s = schema();
  std::unordered_map<std::string, orvane_policy::RestrictedExpression> attrs;
  attrs.emplace("age", orvane_policy::RestrictedExpression::new_string("old"));
  auto wrong = orvane_policy::Entity::create(uid(R"(User::"a")"), attrs, {});
  // Creating the entity succeeds because no schema is involved yet; the wrong type of `age` is
  // caught when the store is built with one.
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(Entities::from_entities({*wrong}, &s));
  // No entities are given, so the single entry is the schema's own action `view`.
  auto with_actions = Entities::from_entities({}, &s);
  ASSERT_TRUE(with_actions);
  EXPECT_EQ(with_actions->size(), 1u);
}

}  // namespace
