// The schema view: lookups, rich types, admission by scope constraints, scope and context paths.
#include <gtest/gtest.h>

#include "extension/temporal/validate/support.h"
#include "vestrin_language/extension/temporal/validate/schema_info.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::extension;
using namespace vestrin_language::extension::temporal;
using namespace vestrin_language::extension::temporal::schema_info;

using namespace validate::testing;

// GoogleTest builds a new fixture object for each test, so every test gets its own view of the
// schema.
class SchemaView : public ::testing::Test {
 protected:
  SchemaInfo info = SchemaInfo::from_validator_schema(schema_from());
  // The handle is dereferenced without a check, so the shared schema must go on declaring `view`
  // in the empty namespace.
  ActionHandle view() const { return *info.action(std::nullopt, "view"); }
};

TEST_F(SchemaView, Lookups) {
  // An empty namespace string means the same as no namespace.
  EXPECT_TRUE(info.entity_type(std::string(""), "User"));
  EXPECT_TRUE(info.entity_type(std::string("Ns"), "Doc"));
  // `Doc` is declared in `Ns`, and a lookup without a namespace does not go searching for it
  // there.
  EXPECT_FALSE(info.entity_type(std::nullopt, "Doc"));
  // Text that is not a valid type name is simply not found; the lookup does not throw.
  EXPECT_FALSE(info.entity_type(std::nullopt, "Us er"));
  // The ids are optional: an enum type gives its list, and an ordinary type such as `User` gives
  // no list at all, which is not the same as an empty one.
  EXPECT_EQ(info.entity_type(std::nullopt, "Color")->enum_eids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(info.entity_type(std::nullopt, "User")->enum_eids(), std::nullopt);
  // Sorted by the name after the namespace, which puts `Ns::Doc` among the D's.
  EXPECT_EQ(info.known_entity_refs(), (std::vector<std::string>{"Admin", "Color", "Ns::Doc", "Group", "User"}));
  ASSERT_TRUE(info.action(std::string("Ns"), "ro"));
  EXPECT_EQ(info.action(std::string("Ns"), "ro")->predicate_ref(), "Ns::ro");
  EXPECT_EQ(view().predicate_ref(), "view");
  EXPECT_FALSE(info.action(std::nullopt, "ro"));
  // An id holding a quote is found in its written form and as it stands.
  ASSERT_TRUE(info.action(std::nullopt, "q\\\"x"));
  ASSERT_TRUE(info.action(std::nullopt, "q\"x"));
  // Whichever form was used for the lookup, the reference comes back in the written form with the
  // quote escaped.
  EXPECT_EQ(info.action(std::nullopt, "q\"x")->predicate_ref(), "q\\\"x");
}

// Rich types are the strings the checks compare and display: sets become `array`, records
// `object`, and an entity type keeps its name only where exactly one is possible.
TEST_F(SchemaView, RichTypes) {
  namespace vt = orvane_policy_core::validator::types;
  using orvane_policy_core::ast::EntityType;
  const auto& admin = info.entity_type(std::nullopt, "Admin")->entity_type().name;
  const auto& user = info.entity_type(std::nullopt, "User")->entity_type().name;
  EXPECT_EQ(rich_type(vt::Type::set(vt::Type::set(vt::Type::primitive_long()))), "array<array<int>>");
  // A set of unknown element type gets no brackets, the same string an empty array literal has.
  EXPECT_EQ(rich_type(vt::Type::any_set()), "array");
  EXPECT_EQ(rich_type(vt::Type::never()), "never");
  // The validator has a type for the single value true; it is widened to `boolean`.
  EXPECT_EQ(rich_type(vt::Type::singleton_boolean(true)), "boolean");
  EXPECT_EQ(rich_type(vt::Type::primitive_string()), "string");
  EXPECT_EQ(rich_type(vt::Type::any_record()), "object");
  EXPECT_EQ(rich_type(vt::Type::named_entity_reference(admin)), "entity:Admin");
  // The type here may be an `Admin` or a `User`. No single name fits, so it falls back to the
  // `entity` given for any entity.
  EXPECT_EQ(rich_type(vt::Type::entity_lub(*vt::EntityLUB::from_types({admin, user}))), "entity");
  EXPECT_EQ(rich_type(vt::Type::any_entity_reference()), "entity");
  auto ctx = view().resolve_context_path({"input", "when"});
  EXPECT_EQ(ctx, ContextLookup{ContextLookup::Resolved{"string"}});
  EXPECT_EQ(info.action(std::string("Ns"), "ro")->resolve_context_path({"input", "d"}),
            ContextLookup{ContextLookup::Resolved{"decimal"}});
}

// Admission asks whether an entity type could satisfy a scope constraint, and narrowing gives the
// type that is left over once the constraint has ruled the others out.
TEST_F(SchemaView, Admission) {
  const auto h = view();
  auto type = [&](const char* name) { return info.entity_type(std::nullopt, name)->entity_type().name; };
  struct Case {
    ScopeConstraint c;
    const char* candidate;
    bool want;
  };
  // With `false` the constraint names one entity, so only its own type fits. With `true` it also
  // takes types that can be members of it: `Group` then admits `Admin` as well as `Group`, while
  // `User` does not admit `Admin`.
  const std::vector<Case> cases{
      {any(), "User", true},
      {is("Admin"), "Admin", true},
      {is("Admin"), "User", false},
      {entity("Group", false), "Group", true},
      {entity("Group", false), "Admin", false},
      {entity("Group", true), "Admin", true},
      {entity("Group", true), "Group", true},
      {entity("User", true), "Admin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(h.admits(c.c, type(c.candidate)), c.want) << c.candidate;
  const auto p = is("Admin"), none = is("Nope"), r = entity("Group", false);
  // Principal and resource must both be admitted. A null constraint leaves its side open, and
  // `Nope`, which no type matches, is enough on either side to fail the whole.
  EXPECT_TRUE(h.admits_any_env(&p, &r));
  EXPECT_TRUE(h.admits_any_env(nullptr, nullptr));
  EXPECT_FALSE(h.admits_any_env(&none, nullptr));
  EXPECT_FALSE(h.admits_any_env(nullptr, &none));
  EXPECT_EQ(h.principal_type_narrowed(&p), "entity:Admin");
  // `view` takes more than one principal type, so without narrowing the result is the general
  // `entity`. A constraint that admits none gives no type at all.
  EXPECT_EQ(h.principal_type_narrowed(nullptr), "entity");
  EXPECT_EQ(h.principal_type_narrowed(&none), std::nullopt);
  EXPECT_EQ(h.resource_type_narrowed(nullptr), "entity:Group");
  // One possible type keeps its name even without a constraint, though not its namespace:
  // `Ns::Doc` becomes `entity:Doc`.
  EXPECT_EQ(info.action(std::string("Ns"), "ro")->principal_type_narrowed(nullptr), "entity:Doc");
}

TEST_F(SchemaView, ScopePaths) {
  const auto h = view();
  // These are named variables because the rows hold pointers to them, and they must live as long
  // as the table does.
  const auto admin = is("Admin"), user = is("User"), nope = is("Nope");
  struct Case {
    std::string root;
    std::vector<std::string> segments;
    const ScopeConstraint* narrowing;
    ScopePath want;
  };
  // A path is tried on each principal type the narrowing leaves. It resolves if they agree, is
  // ambiguous if their types differ, and otherwise the failure is reported. `level` shows both
  // outcomes: `int` and `string` when open, `int` alone under `is Admin`.
  const std::vector<Case> cases{
      {"principal", {}, nullptr, {ScopePath::NotApplicable{}}},
      {"context", {"name"}, nullptr, {ScopePath::NotApplicable{}}},
      {"principal", {"name"}, nullptr, {ScopePath::Resolved{"string"}}},
      {"principal", {"level"}, nullptr, {ScopePath::Ambiguous{{"int", "string"}}}},
      {"principal", {"level"}, &admin, {ScopePath::Resolved{"int"}}},
      {"principal", {"rec"}, nullptr, {ScopePath::MissingAttribute{{"User"}, "rec"}}},
      {"principal", {"rec", "inner"}, &admin, {ScopePath::Resolved{"int"}}},
      {"principal", {"rec", "nope"}, &admin, {ScopePath::MissingAttribute{{"Admin"}, "nope"}}},
      // Admin fails as not a record, User as missing; Admin comes first by name.
      {"principal", {"name", "first"}, nullptr, {ScopePath::NotARecord{"first"}}},
      {"principal", {"id"}, nullptr, {ScopePath::Resolved{"string"}}},
      {"principal", {"id", "x"}, &user, {ScopePath::NotARecord{"x"}}},
      {"resource", {"zz"}, nullptr, {ScopePath::MissingAttribute{{"Group"}, "zz"}}},
      {"principal", {"name"}, &nope, {ScopePath::NotApplicable{}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.resolve_scope_path(c.root, c.segments, c.narrowing), c.want) << c.root << "." << c.segments.size();
  }
  EXPECT_EQ(h.scope_attribute_type("principal", {"name"}, nullptr), "string");
  // This shorter form gives a type only for a path that resolves to one, so the ambiguous `level`
  // comes back empty.
  EXPECT_EQ(h.scope_attribute_type("principal", {"level"}, nullptr), std::nullopt);
}

// Context paths belong to the action and not to an entity, so no narrowing is involved.
TEST_F(SchemaView, ContextPaths) {
  const auto h = view();
  EXPECT_EQ(h.resolve_context_path({"input", "amount"}), ContextLookup{ContextLookup::Resolved{"int"}});
  EXPECT_EQ(h.resolve_context_path({"input", "who"}), ContextLookup{ContextLookup::Resolved{"entity:User"}});
  EXPECT_EQ(h.resolve_context_path({"input", "tags"}), ContextLookup{ContextLookup::Resolved{"array<int>"}});
  // A path may stop at a record, which is then typed `object`.
  EXPECT_EQ(h.resolve_context_path({"input"}), ContextLookup{ContextLookup::Resolved{"object"}});
  EXPECT_EQ(h.resolve_context_path({"input", "amount", "x"}), ContextLookup{ContextLookup::NotARecord{"x"}});
  EXPECT_EQ(h.resolve_context_path({"input", "nope"}), ContextLookup{ContextLookup::MissingField{"nope"}});
  // A miss at the first segment is `NoSuchField` and names nothing, while the miss inside `input`
  // above names the segment that failed. The empty path counts as a first-level miss too.
  EXPECT_EQ(h.resolve_context_path({"nope"}), ContextLookup{ContextLookup::NoSuchField{}});
  EXPECT_EQ(h.resolve_context_path({}), ContextLookup{ContextLookup::NoSuchField{}});
  // `id` is not built in here, although `principal.id` resolves to `string` in the scope paths.
  EXPECT_EQ(h.resolve_context_path({"id"}), ContextLookup{ContextLookup::NoSuchField{}});
  // The names come back in alphabetical order, and an action without input fields gives an empty
  // list.
  EXPECT_EQ(h.input_field_names(), (std::vector<std::string>{"amount", "tags", "when", "who"}));
  EXPECT_TRUE(info.action(std::nullopt, "none")->input_field_names().empty());
}

}  // namespace
