/*
 * Queries one built schema and validates requests against it, comparing results with exact names,
 * orders and error texts. `sample` builds that schema once and the tests share it, so a type or
 * action added there changes counts and lists expected further down. The first tests cover
 * lookups, hierarchies, request environments and the view offered to the type checker. The later
 * ones build requests and contexts, pass them through validation and look at which error is
 * reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "orvane_policy_core/validator/types/schema_queries.h"
#include "validator/validated_schema_support.h"

namespace {

using namespace schema_test;
using namespace orvane_policy_core::validator::schema;
namespace types = orvane_policy_core::validator::types;
using orvane_policy_core::extensions::Extensions;
// A schema with a three-level type hierarchy, an action group and an enumerated type.
const Schema& sample() {
  // Held in a static so that pointers and references handed out by the queries stay valid across
  // tests.
  static const Schema schema = [] {
    Doc doc;
    // `User` lies in `Group` and `Group` in `Org`, so `Org` reaches `User` only through the
    // transitive closure. `view` and `edit` have `read` as parent; `read` itself has no principal
    // or resource types and serves purely as a group.
    doc.entity("", "User", raws({"Group"}), rec({{"name", eoc("String")}}))
        .entity("", "Group", raws({"Org"}))
        .entity("", "Org")
        .entity("", "Photo", {}, rec({}))
        .entity("", "Album")
        .enum_entity("", "Color", {"red", "green"})
        .entity("NS", "Person")
        .entity("Other", "Person")
        .action("", "view", raws({"User", "Group"}), raws({"Photo", "Album", "Color"}),
                rec({{"ip", eoc("ipaddr")}, {"n", eoc("Long")}}), std::vector{parent("read")})
        .action("", "edit", raws({"User"}), raws({"Photo"}), rec({}), std::vector{parent("read")})
        .action("", "read", {}, {})
        .bare_action("", "lonely");
    return must_build(doc);
  }();
  return schema;
}

TEST(SchemaQueries, LookupsAndHierarchies) {
  const Schema& schema = sample();
  EXPECT_NE(schema->get_entity_type(ety("User")), nullptr);
  EXPECT_EQ(schema->get_entity_type(ety("Nobody")), nullptr);
  EXPECT_NE(schema->get_action_id(euid("Action", "view")), nullptr);
  EXPECT_EQ(schema->get_action_id(euid("Action", "nope")), nullptr);

  // Descendants come first and the type itself last. An undeclared type isn't an error here but is
  // returned as the sole member.
  EXPECT_EQ(texts(schema->get_entity_types_in(ety("Org"))), (std::vector<std::string>{"Group", "User", "Org"}));
  EXPECT_EQ(texts(schema->get_entity_types_in(ety("User"))), (std::vector<std::string>{"User"}));
  EXPECT_EQ(texts(schema->get_entity_types_in(ety("Nobody"))), (std::vector<std::string>{"Nobody"}));

  // An undeclared type gives no value, while a declared type without parents gives an empty set,
  // so a caller can tell the two apart.
  EXPECT_FALSE(schema->ancestors(ety("Nobody")));
  EXPECT_TRUE(schema->ancestors(ety("Org"))->empty());
  EXPECT_EQ(texts(*schema->ancestors(ety("User"))), (std::vector<std::string>{"Group", "Org"}));

  EXPECT_TRUE(schema->get_entity_type(ety("Group"))->has_descendant_entity_type(ety("User")));
  EXPECT_FALSE(schema->get_entity_type(ety("User"))->has_descendant_entity_type(ety("Group")));
  EXPECT_EQ(schema->get_entity_type(ety("User"))->attr("name")->attr_type, types::Type::primitive_string());
  EXPECT_EQ(schema->get_entity_type(ety("User"))->attr("age"), nullptr);
}

TEST(SchemaQueries, ActionsWithinASet) {
  const Schema& schema = sample();
  // An absent result becomes `<nothing>` so that it can't be mistaken for the empty list that an
  // empty input gives.
  auto in_set = [&](std::vector<ast::EntityUID> uids) -> std::vector<std::string> {
    auto got = schema->get_actions_in_set(uids);
    if (!got) return {"<nothing>"};
    return texts(*got);
  };
  EXPECT_EQ(in_set({euid("Action", "read")}),
            (std::vector<std::string>{R"(Action::"edit")", R"(Action::"view")", R"(Action::"read")"}));
  // Results follow the order of the input, so `lonely` precedes `edit`; the list isn't sorted as a
  // whole.
  EXPECT_EQ(in_set({euid("Action", "lonely"), euid("Action", "edit")}),
            (std::vector<std::string>{R"(Action::"lonely")", R"(Action::"edit")"}));
  // One undeclared action voids the whole answer, although `edit` alone would give a result.
  EXPECT_EQ(in_set({euid("Action", "edit"), euid("Action", "ghost")}), (std::vector<std::string>{"<nothing>"}));
  // An id that isn't of an action type is passed over instead, and the rest of the input still
  // answers.
  EXPECT_EQ(in_set({euid("User", "alice"), euid("Action", "edit")}), (std::vector<std::string>{R"(Action::"edit")"}));
  EXPECT_EQ(in_set({}), (std::vector<std::string>{}));
}

TEST(SchemaQueries, RequestEnvironmentsAndActionEntities) {
  const Schema& schema = sample();
  std::vector<std::string> envs;
  // An environment is one combination of principal type, action and resource type: `edit` gives 1
  // x 1 and `view` 2 x 3, seven in all. `read` and `lonely` have nothing to combine and give none.
  for (const auto& env : schema->unlinked_request_envs()) {
    envs.push_back(env.principal_type->to_string() + " " + env.action->to_string() + " " + env.resource_type->to_string());
    // Compares addresses, not contents: the environment points at the context held in the schema
    // and must not outlive it.
    EXPECT_EQ(env.context_type, &schema->get_action_id(*env.action)->context);
  }
  EXPECT_EQ(envs, (std::vector<std::string>{
                      R"(User Action::"edit" Photo)", R"(Group Action::"view" Album)", R"(Group Action::"view" Color)",
                      R"(Group Action::"view" Photo)", R"(User Action::"view" Album)", R"(User Action::"view" Color)",
                      R"(User Action::"view" Photo)"}));
  auto store = schema->action_entities_store();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size(), 4u);
  EXPECT_TRUE(store->entity(euid("Action", "view"))->is_ancestor(euid("Action", "read")));

  std::vector<std::string> ext = ValidatorSchema::extension_type_texts(Extensions::all_available());
  // Looks for each name instead of comparing the whole list, so repeated or further entries don't
  // matter.
  for (const char* n : {"decimal", "ipaddr", "datetime", "duration"}) {
    EXPECT_NE(std::find(ext.begin(), ext.end(), n), ext.end()) << n;
  }
}

TEST(SchemaQueries, TheValidatorTypesView) {
  const Schema& schema = sample();
  // Binding to the interface type selects its own lookups, whose results differ from the schema's:
  // `get_action_id` gives the action's id here, not a pointer to its definition.
  const types::ValidatorSchemaQueries& view = *schema;
  ASSERT_TRUE(view.get_entity_type(ety("User")));
  EXPECT_EQ(view.get_entity_type(ety("User"))->attributes.keys(), (std::vector<std::string>{"name"}));
  EXPECT_FALSE(view.get_entity_type(ety("Nobody")));
  EXPECT_EQ(view.get_action_id(euid("Action", "edit")), euid("Action", "edit"));
  // Six types in the empty namespace plus the two `Person` types, which their namespaces keep
  // apart. `Action` isn't counted, though the last check shows that an action literal still has it
  // as its type.
  EXPECT_EQ(view.entity_type_names().size(), 8u);
  EXPECT_EQ(view.action_ids().size(), 4u);
  EXPECT_EQ(types::euid_literal(euid("Action", "edit"), view), types::Type::named_entity_reference(ety("Action")));
}

// ---- request checks ----

ast::EntityUIDEntry known(const ast::EntityUID& uid) { return ast::EntityUIDEntry::known(uid); }

// The pairs are copied into a shared, constant record, which is the form the context is built
// from.
ast::Context context_of(std::vector<std::pair<std::string, ast::Value>> pairs) {
  return ast::Context::from_values(std::make_shared<const ast::RecordMap>(pairs.begin(), pairs.end()));
}

ast::Value lit(auto v) { return ast::Value(ast::Literal(v)); }

std::string check(const ast::Request& request) {
  auto checked = sample()->validate_request(request, Extensions::all_available());
  return checked ? "ok" : checked.error().message();
}

// A part that is unknown or absent skips the checks that need it. With an unknown action neither
// the fit of the principal and resource nor the context is looked at, and a request without a
// context passes where an empty one fails.
TEST(RequestChecks, EveryCheckInOrder) {
  auto alice = euid("User", "alice");
  auto view = euid("Action", "view");
  auto photo = euid("Photo", "p");
  ast::Context empty = ast::Context::empty();
  struct Case {
    std::string what;
    ast::Request request;
    std::string expected;
  };
  // Several requests break two rules at once, and the expected text shows which check comes first.
  // An `Org` principal doesn't fit `view`, yet the undeclared resource type `Ghost` is reported;
  // `Color::"blue"` is reported ahead of the undeclared action. Inside a context, undeclared
  // actions and enumerated ids come before the type mismatch that the same context would also
  // give, since it lacks `ip` and `n`.
  std::vector<Case> cases = {
      {"undeclared principal type before an undeclared action",
       ast::Request(known(euid("Ghost", "g")), known(euid("Action", "nope")), known(photo), empty),
       "principal type `Ghost` is not declared in the schema"},
      {"undeclared resource type before the principal's fit",
       ast::Request(known(euid("Org", "o")), known(view), known(euid("Ghost", "g")), empty),
       "resource type `Ghost` is not declared in the schema"},
      {"enumerated id even when the action is undeclared",
       ast::Request(known(alice), known(euid("Action", "nope")), known(euid("Color", "blue")), empty),
       R"(entity `Color::"blue"` is of an enumerated entity type, but `"blue"` is not declared as a valid eid)"},
      {"undeclared action", ast::Request(known(alice), known(euid("Action", "nope")), known(photo), empty),
       R"(request's action `Action::"nope"` is not declared in the schema)"},
      {"principal not valid", ast::Request(known(euid("Org", "o")), known(view), known(photo), empty),
       R"(principal type `Org` is not valid for `Action::"view"`)"},
      {"resource not valid", ast::Request(known(alice), known(view), known(euid("Org", "o")), empty),
       R"(resource type `Org` is not valid for `Action::"view"`)"},
      {"empty principal set refuses every principal",
       ast::Request(known(alice), known(euid("Action", "read")), known(photo), empty),
       R"(principal type `User` is not valid for `Action::"read"`)"},
      {"unknown entries are not checked",
       ast::Request(ast::EntityUIDEntry::unknown(ety("Ghost")), known(euid("Action", "read")),
                    ast::EntityUIDEntry::unknown(), std::nullopt),
       "ok"},
      {"an unknown action checks neither action nor context",
       ast::Request(known(alice), ast::EntityUIDEntry::unknown(), known(euid("Color", "red")), empty),
       "ok"},
      {"no context, no context check", ast::Request(known(alice), known(view), known(photo), std::nullopt), "ok"},
      {"context of the wrong type", ast::Request(known(alice), known(view), known(photo), empty),
       R"(context `{}` is not valid for `Action::"view"`)"},
      {"undeclared action inside the context",
       ast::Request(known(alice), known(view), known(photo), context_of({{"a", lit(euid("Action", "ghost"))}})),
       R"(request's action `Action::"ghost"` is not declared in the schema)"},
      {"enumerated id inside the context",
       ast::Request(known(alice), known(view), known(photo),
                    context_of({{"s", ast::Value::set({lit(euid("Color", "red")), lit(euid("Color", "pink"))})}})),
       R"(entity `Color::"pink"` is of an enumerated entity type, but `"pink"` is not declared as a valid eid)"},
      {"an undeclared non-action type inside the context is left to the type check",
       ast::Request(known(alice), known(view), known(photo), context_of({{"n", lit(euid("Ghost", "g"))}})),
       R"(context `{n: Ghost::"g"}` is not valid for `Action::"view"`)"},
      {"a residual that is not a restricted expression",
       ast::Request(known(alice), known(view), known(photo),
                    ast::Context::from_residuals(std::make_shared<const std::map<std::string, ast::Expr>>(
                        std::map<std::string, ast::Expr>{{"n", ast::Expr(ast::Expr::Var{ast::Var::Principal})}}))),
       R"(context `{n: principal}` is not valid for `Action::"view"`)"},
  };
  std::string faults;
  for (auto& c : cases) {
    std::string got = check(c.request);
    if (got != c.expected) faults += c.what + ":\n  expected " + c.expected + "\n       got " + got + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(RequestChecks, ContextsPrintBoundedAndCheckAgainstTheirAction) {
  // Six attributes are one more than the message prints: five are shown and the rest become `..`.
  // The context is refused because `edit` declares an empty record.
  auto ctx = context_of({{"a", lit(1)}, {"b", lit(2)}, {"c", lit(3)}, {"d", lit(4)}, {"e", lit(5)}, {"f", lit(6)}});
  auto checked = sample()->validate_context(ctx, euid("Action", "edit"), Extensions::all_available());
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            R"(context `{a: 1, b: 2, c: 3, d: 4, e: 5, .. }` is not valid for `Action::"edit"`)");
  EXPECT_TRUE(sample()->validate_context(ast::Context::empty(), euid("Action", "edit"), Extensions::all_available()));
  auto undeclared = sample()->validate_context(ast::Context::empty(), euid("Action", "nope"), Extensions::all_available());
  ASSERT_FALSE(undeclared);
  EXPECT_EQ(undeclared.error().message(), R"(request's action `Action::"nope"` is not declared in the schema)");
  // Enumerated ids are the only errors with help.
  auto principal = euid("Color", "blue");
  // A null pointer leaves that variable out of the check, so the enumerated id can be tested
  // without naming an action.
  auto scope = sample()->validate_scope_variables(&principal, nullptr, nullptr);
  ASSERT_FALSE(scope);
  // The ids are listed as declared; sorted, `green` would come first.
  EXPECT_EQ(scope.error().help(), R"(valid entity eids: "red", "green")");
  // The same undeclared id is refused in the last position too, so the check isn't limited to the
  // principal.
  auto unknown_type = sample()->validate_scope_variables(nullptr, nullptr, &principal);
  EXPECT_FALSE(unknown_type);
  // The request constructor hands the schema's error back.
  auto made = ast::Request::new_checked({euid("Org", "o"), std::nullopt}, {euid("Action", "edit"), std::nullopt},
                                        {euid("Photo", "p"), std::nullopt}, ast::Context::empty(), sample().get(),
                                        Extensions::all_available());
  // `Org` is a declared type but not a principal type of `edit`, so the constructor returns the
  // refusal in place of a request.
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(), R"(principal type `Org` is not valid for `Action::"edit"`)");
}

}  // namespace
