// Entities against a schema: each failure kind with its message, the order in which the steps
// report, enumerated ids, and the store's schema that declares nothing.
#include "orvane_policy_core/entities/conformance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/ast/value_conversion.h"
#include "orvane_policy_core/entities/restricted_typecheck.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "entities/schema_fixture.h"
#include "support/small_stack.h"

namespace orvane_policy_core::entities::conformance {
namespace {

using ast::Entity;
using ast::EntityUID;
using ast::Expr;
using ast::Literal;
using ast::PartialValue;
using ast::SchemaType;
using ast::Value;
using testing::ety;
using testing::euid;
using testing::make_entity;

// One registry serves the `decimal` helper, the checkers and the direct type checks, so a decimal
// value and the check that judges it look the function up in the same place.
const extensions::Extensions& registry() { return extensions::Extensions::all_available(); }

// Builds the value by calling the registered constructor, as evaluation of `decimal("1.5")` would,
// so it carries what the type check needs to name its type and print it back as a call.
Value decimal(const char* text) {
  const ast::ExtensionFunction* f = registry().lookup_function(*ast::Name::from_components({}, "decimal"));
  auto made = f->call(std::vector<Value>{Value(Literal(text))});
  // Two things can go wrong: the call can return an error, or it can succeed with something that
  // is not a concrete value. The second test dereferences `made`, so it must come after the first.
  if (!made || !made->as_value()) {
    ADD_FAILURE() << "not a decimal: " << text;
    // `ADD_FAILURE` records the failure without leaving the function, so some value must still be
    // returned. The plain string lets the caller carry on, with the test already marked as failed.
    return Value(Literal(text));
  }
  return *made->as_value();
}
Value uid_value(const char* type, const char* id) { return Value(Literal(euid(type, id))); }
Expr lit(Literal l) { return Expr(Expr::Lit{std::move(l)}); }

SchemaType long_t() { return SchemaType::Long{}; }
SchemaType string_t() { return SchemaType::String{}; }

// User: age (long) and name (string) required, nick optional, closed, no tags, ancestors Group.
// Group: open, level optional long, string tags. Ns::User, Color (enumerated), Doc (price:
// decimal, long tags), Box (tags: sets of actions). Actions `view` (attribute n = 1, parent
// `read`) and `read`.
struct ConformanceSchema : testing::TableSchema {
  // The declarations are chosen so that an entity can break one rule while meeting the others.
  // Changing an attribute, its required flag or an ancestor type here changes the expected
  // messages in the tables below.
  ConformanceSchema() {
    // `Group` is the one ancestor type a `User` may have, which is why a parent `Team::"t"` is
    // refused further down.
    testing::TypeDecl user = testing::TypeDecl::allowing({ety("Group")});
    // The flag beside each type says whether the attribute is required. `info` and `loose` hold
    // the same record type, but the extra `true` makes `loose` open: `{a: 1, b: 2}` passes there
    // and is a type mismatch in `info`, where `b` is unexpected.
    user.attrs = {{"age", {long_t(), true}}, {"name", {string_t(), true}}, {"nick", {string_t(), false}},
                  {"info", {SchemaType::record_of({{"a", {long_t(), true}}}), false}},
                  {"loose", {SchemaType::record_of({{"a", {long_t(), true}}}, true), false}},
                  {"teams", {SchemaType::set_of(long_t()), false}}};
    declare("User", user);
    testing::TypeDecl group;
    // An open type accepts attributes it does not declare, without a type check. Entity uids
    // inside such attributes are still checked, so `zzz` may hold a string but not an undeclared
    // action.
    group.open = true;
    group.attrs = {{"level", {long_t(), false}}};
    group.tags = string_t();
    declare("Group", group);
    // Shares its last name part with `User`, so that an undeclared `Org::User` has two declared
    // types to be offered as suggestions.
    declare("Ns::User", testing::TypeDecl());
    testing::TypeDecl color;
    // The quote inside the second id makes the messages and the help text prove their escaping.
    // The order matters too: the choices are expected back as `red`, then `gr"een`, which is not
    // alphabetical.
    color.eids = std::vector<ast::Eid>{ast::Eid("red"), ast::Eid("gr\"een")};
    declare("Color", color);
    testing::TypeDecl doc;
    doc.attrs = {{"price", {SchemaType(SchemaType::Extension{*ast::Name::from_components({}, "decimal")}), true}}};
    doc.tags = long_t();
    declare("Doc", doc);
    testing::TypeDecl box;
    // With sets of actions as tags, a set holding `Action::"nope"` has the right type and still
    // contains an undeclared uid. That separates the type check of tags from their uid check.
    box.tags = SchemaType::set_of(SchemaType::Entity{ety("Action")});
    declare("Box", box);
    // An action entity is compared with this declaration as a whole: leaving out the parent
    // `read`, or giving `n` as the string "1", makes it a mismatch of definition rather than an
    // attribute error.
    declare_action(make_entity(euid("Action", "view"), {{"n", PartialValue(Value(Literal(1)))}},
                               {euid("Action", "read")}));
    declare_action(make_entity(euid("Action", "read")));
  }
};

// Takes the pairs by value so that the attribute values can be moved out of them. If a name occurs
// twice, the later pair replaces the earlier one.
Entity::AttrMap attrs(std::vector<std::pair<std::string, PartialValue>> pairs) {
  Entity::AttrMap out;
  for (auto& [k, v] : pairs) out.insert_or_assign(k, std::move(v));
  return out;
}
// The smallest set of attributes a `User` conforms with: the two required ones. Cases start from
// it so that the fault they add is the one reported.
Entity::AttrMap good_user_attrs() {
  return attrs({{"age", Value(Literal(30))}, {"name", Value(Literal("n"))}});
}

// Folds success and failure into one string, so a table can expect "ok" or an exact message in the
// same field. The checker stops at its first fault, hence a single message per entity.
std::string check(const json::schema::Schema& schema, const Entity& entity) {
  EntitySchemaConformanceChecker checker(schema, registry());
  auto r = checker.validate_entity(entity);
  return r ? "ok" : r.error().message();
}

struct Case {
  const char* name;
  Entity entity;
  std::string expected;
};

// Every case runs; every wrong outcome is printed.
void run_cases(const json::schema::Schema& schema, const std::vector<Case>& cases) {
  std::string faults;
  for (const Case& c : cases) {
    std::string got = check(schema, c.entity);
    if (got != c.expected) faults += std::string(c.name) + ":\n  got      " + got + "\n  expected " + c.expected + "\n";
  }
  // Comparing the collected text with an empty string makes gtest print the whole list of wrong
  // cases in one failure.
  EXPECT_EQ(faults, "");
}

EntityUID user_u() { return euid("User", "u"); }

TEST(Conformance, EachKindWithItsMessage) {
  ConformanceSchema schema;
  // Starts from a conforming user and sets one attribute. An existing name is replaced, as when
  // `age` becomes "x", and a new one such as `zzz` is added, so the required attributes stay
  // present and the required check cannot fail first.
  auto with = [](std::string k, PartialValue v) {
    Entity::AttrMap a = good_user_attrs();
    a.insert_or_assign(std::move(k), std::move(v));
    return a;
  };
  // A call left unevaluated, to be stored as a residual attribute. Evaluating it is not needed for
  // the failure: the type check itself has to look up `nope` and report that it does not exist.
  auto nope_call = Expr::call_extension_fn(*ast::Name::from_components({}, "nope"), {lit(Literal("x"))});
  // Some cases work in pairs. A `Box` whose tag `a` holds an undeclared action and whose tag `b`
  // is 1 reports the type of `b`, while the same `a` alone reports the action, so the types of
  // both tags are checked before the uids. Likewise a `has` expression, which is not a restricted
  // expression, passes the type check of `age`, yet an undeclared action inside it is still found.
  std::vector<Case> cases = {
      {"conforming", make_entity(user_u(), good_user_attrs(), {euid("Group", "g")}), "ok"},
      {"undeclared action", make_entity(euid("Action", "edit")),
       "found action entity `Action::\"edit\"`, but it was not declared as an action in the schema"},
      {"declared action as declared", make_entity(euid("Action", "view"), attrs({{"n", Value(Literal(1))}}),
                                                  {euid("Action", "read")}),
       "ok"},
      {"action attribute differs, even if ill-typed",
       make_entity(euid("Action", "view"), attrs({{"n", Value(Literal("1"))}}), {euid("Action", "read")}),
       "definition of action `Action::\"view\"` does not match its schema declaration"},
      {"action ancestor differs", make_entity(euid("Action", "view"), attrs({{"n", Value(Literal(1))}})),
       "definition of action `Action::\"view\"` does not match its schema declaration"},
      {"undeclared type", make_entity(euid("Org::User", "u")),
       "entity `Org::User::\"u\"` has type `Org::User` which is not declared in the schema"},
      {"missing required", make_entity(user_u(), attrs({{"age", Value(Literal(1))}})),
       "expected entity `User::\"u\"` to have attribute `name`, but it does not"},
      {"two missing: the first by name", make_entity(user_u()),
       "expected entity `User::\"u\"` to have attribute `age`, but it does not"},
      {"unexpected attribute", make_entity(user_u(), with("zzz", Value(Literal(1)))),
       "attribute `zzz` on `User::\"u\"` should not exist according to the schema"},
      {"closed: unexpected even holding an undeclared action",
       make_entity(user_u(), with("zzz", uid_value("Action", "nope"))),
       "attribute `zzz` on `User::\"u\"` should not exist according to the schema"},
      {"open: not type-checked, but its uids are",
       make_entity(euid("Group", "g"), attrs({{"zzz", uid_value("Action", "nope")}})),
       "found action entity `Action::\"nope\"`, but it was not declared as an action in the schema"},
      {"open: undeclared attribute of any type", make_entity(euid("Group", "g"), attrs({{"zzz", Value(Literal("x"))}})),
       "ok"},
      {"type mismatch", make_entity(user_u(), with("age", Value(Literal("x")))),
       "in attribute `age` on `User::\"u\"`, type mismatch: value was expected to have type long, but it actually "
       "has type string: `\"x\"`"},
      {"decimal where a long is declared", make_entity(user_u(), with("age", decimal("1.5"))),
       "in attribute `age` on `User::\"u\"`, type mismatch: value was expected to have type long, but it actually "
       "has type decimal: `decimal(\"1.5\")`"},
      {"decimal declared and given", make_entity(euid("Doc", "d"), attrs({{"price", decimal("1.5")}})), "ok"},
      {"empty set for a set of longs", make_entity(user_u(), with("teams", Value::set({}))), "ok"},
      {"record lacking a required field", make_entity(user_u(), with("info", Value::empty_record())),
       "in attribute `info` on `User::\"u\"`, type mismatch: value was expected to have type { \"a\" => (required) "
       "long }, but it is missing the required attribute `a`: `{}`"},
      {"closed record with an extra field",
       make_entity(user_u(), with("info", Value::record({{"a", Value(Literal(1))}, {"b", Value(Literal(2))}}))),
       "in attribute `info` on `User::\"u\"`, type mismatch: value was expected to have type { \"a\" => (required) "
       "long }, but it contains an unexpected attribute `b`: `{\"a\": 1, \"b\": 2}`"},
      {"open record with an extra field",
       make_entity(user_u(), with("loose", Value::record({{"a", Value(Literal(1))}, {"b", Value(Literal(2))}}))),
       "ok"},
      {"unknown extension function", make_entity(user_u(), with("age", PartialValue(nope_call))),
       "in `attribute` `age` on `User::\"u\"`, extension function `nope` does not exist"},
      {"non-restricted residual passes the type check",
       make_entity(user_u(), with("age", PartialValue(Expr::has_attr(lit(Literal(euid("Group", "g"))), "x")))), "ok"},
      {"non-restricted residual: its uids are still checked",
       make_entity(user_u(), with("age", PartialValue(Expr::has_attr(lit(Literal(euid("Action", "nope"))), "x")))),
       "found action entity `Action::\"nope\"`, but it was not declared as an action in the schema"},
      {"ancestor type not allowed", make_entity(user_u(), good_user_attrs(), {euid("Team", "t")}),
       "`User::\"u\"` is not allowed to have an ancestor of type `Team` according to the schema"},
      {"ancestor uid checked before its type", make_entity(user_u(), good_user_attrs(), {euid("Action", "nope")}),
       "found action entity `Action::\"nope\"`, but it was not declared as an action in the schema"},
      {"unexpected tag", make_entity(user_u(), good_user_attrs(), {}, attrs({{"t", Value(Literal(1))}})),
       "found a tag `t` on `User::\"u\"`, but no tags should exist on `User::\"u\"` according to the schema"},
      {"tag type mismatch",
       make_entity(euid("Doc", "d"), attrs({{"price", decimal("1.0")}}), {}, attrs({{"t", Value(Literal("x"))}})),
       "in tag `t` on `Doc::\"d\"`, type mismatch: value was expected to have type long, but it actually has type "
       "string: `\"x\"`"},
      {"tags: every type first, then the uids",
       make_entity(euid("Box", "b"), {}, {},
                   attrs({{"a", Value::set({uid_value("Action", "nope")})}, {"b", Value(Literal(1))}})),
       "in tag `b` on `Box::\"b\"`, type mismatch: value was expected to have type [`Action`], but it actually has "
       "type long: `1`"},
      {"tag uids", make_entity(euid("Box", "b"), {}, {}, attrs({{"a", Value::set({uid_value("Action", "nope")})}})),
       "found action entity `Action::\"nope\"`, but it was not declared as an action in the schema"},
      {"enumerated: valid", make_entity(euid("Color", "gr\"een")), "ok"},
      {"enumerated: any attribute", make_entity(euid("Color", "red"), attrs({{"a", Value(Literal(1))}})),
       "attribute `a` on `Color::\"red\"` should not exist according to the schema"},
      {"enumerated: any tag", make_entity(euid("Color", "red"), {}, {}, attrs({{"a", Value(Literal(1))}})),
       "found a tag `a` on `Color::\"red\"`, but no tags should exist on `Color::\"red\"` according to the schema"},
      {"enumerated: an undeclared id", make_entity(euid("Color", "bl\"ue")),
       "entity `Color::\"bl\\\"ue\"` is of an enumerated entity type, but `\"bl\\\"ue\"` is not declared as a valid "
       "eid"},
      {"enumerated id of an ancestor", make_entity(euid("Group", "g"), {}, {euid("Color", "blue")}),
       "entity `Color::\"blue\"` is of an enumerated entity type, but `\"blue\"` is not declared as a valid eid"},
  };
  run_cases(schema, cases);
}

TEST(Conformance, StepsReportInOrder) {
  // The sequence pinned here is required attributes, then attributes in name order, then
  // ancestors, then tags. Moving a step in the checker changes which message a caller sees for an
  // entity with several faults.
  ConformanceSchema schema;
  // Every fault at once, then one removed at a time: each step reports before the next runs.
  Entity::AttrMap attrs_missing = attrs({{"age", Value(Literal("x"))}, {"zzz", Value(Literal(1))}});
  // Adding `name` satisfies the required check, so the walk over the attributes is reached. Both
  // `age` and `zzz` are wrong, and `age` is reported because it sorts first.
  Entity::AttrMap attrs_bad = attrs({{"age", Value(Literal("x"))}, {"name", Value(Literal("n"))}, {"zzz", Value(Literal(1))}});
  // With `age` repaired, `zzz` is the remaining attribute fault. It is reported ahead of the bad
  // parent and the tag, which are still there.
  Entity::AttrMap attrs_extra = attrs({{"age", Value(Literal(1))}, {"name", Value(Literal("n"))}, {"zzz", Value(Literal(1))}});
  // A `User` declares no tags, so this tag is a fault in each case that carries it. It is not the
  // one reported, because an earlier step fails first.
  Entity::AttrMap tags = attrs({{"t", Value(Literal(1))}});
  // In the case with two parents, `Action::"nope"` is listed second but reported instead of
  // `Team::"t"`, so the order in which parents are given does not decide the message.
  std::vector<Case> cases = {
      {"required first", make_entity(user_u(), attrs_missing, {euid("Team", "t")}, tags),
       "expected entity `User::\"u\"` to have attribute `name`, but it does not"},
      {"attributes by name", make_entity(user_u(), attrs_bad, {euid("Team", "t")}, tags),
       "in attribute `age` on `User::\"u\"`, type mismatch: value was expected to have type long, but it actually "
       "has type string: `\"x\"`"},
      {"then the next attribute", make_entity(user_u(), attrs_extra, {euid("Team", "t")}, tags),
       "attribute `zzz` on `User::\"u\"` should not exist according to the schema"},
      {"ancestors before tags", make_entity(user_u(), good_user_attrs(), {euid("Team", "t")}, tags),
       "`User::\"u\"` is not allowed to have an ancestor of type `Team` according to the schema"},
      {"parents by uid", make_entity(user_u(), good_user_attrs(), {euid("Team", "t"), euid("Action", "nope")}),
       "found action entity `Action::\"nope\"`, but it was not declared as an action in the schema"},
      {"enumerated own id before its attributes", make_entity(euid("Color", "x"), attrs({{"a", Value(Literal(1))}})),
       "entity `Color::\"x\"` is of an enumerated entity type, but `\"x\"` is not declared as a valid eid"},
  };
  run_cases(schema, cases);
}

TEST(Conformance, ErrorFieldsAndForms) {
  ConformanceSchema schema;
  EntitySchemaConformanceChecker checker(schema, registry());

  auto undeclared = checker.validate_entity(make_entity(euid("Org::User", "u")));
  // `as` gives a null pointer when the error is of another kind, so the assertion has to stand
  // before the fields are read.
  const auto* unexpected = undeclared.error().as<UnexpectedEntityTypeError>();
  ASSERT_NE(unexpected, nullptr);
  // The vectors are compared whole, so the order of the suggestions counts as well as their
  // content. `Group`, `Color` and the other types with a different last part must not appear.
  EXPECT_EQ(unexpected->suggested_types, (std::vector<ast::EntityType>{ety("User"), ety("Ns::User")}));

  // `name` is supplied so that the missing-attribute check passes and the wrong type of `age` is
  // what gets reported.
  auto mismatch = checker.validate_entity(make_entity(user_u(), attrs({{"age", Value(Literal("x"))}, {"name", Value(Literal("n"))}})));
  const auto* tm = mismatch.error().as<EntitySchemaConformanceError::TypeMismatch>();
  ASSERT_NE(tm, nullptr);
  EXPECT_EQ(tm->context, AttrOrTag::Attr);
  EXPECT_EQ(tm->attr_or_tag, "age");
  // The error keeps the declared type as a value, not just as words in its message, so callers can
  // inspect it.
  EXPECT_EQ(tm->err.expected(), long_t());

  // A tab in the id shows that the message and the debug form both print it as an escape and not
  // as a raw character.
  auto enum_err = checker.validate_entity(make_entity(euid("Color", "a\tb")));
  const auto* invalid = enum_err.error().as<InvalidEnumEntityError>();
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(invalid->help(), "valid entity eids: \"red\", \"gr\\\"een\"");
  EXPECT_EQ(enum_err.error().message(),
            "entity `Color::\"a\\tb\"` is of an enumerated entity type, but `\"a\\tb\"` is not declared as a valid eid");
  EXPECT_EQ(enum_err.error().debug_form(),
            "InvalidEnumEntity(InvalidEnumEntityError { uid: Color::\"a\\tb\", choices: [\"red\", \"gr\\\"een\"] })");

  // Built directly through its factory, without validating an entity, since just the printed form
  // is of interest here.
  EXPECT_EQ(EntitySchemaConformanceError::invalid_ancestor_type(user_u(), ety("Team")).debug_form(),
            "InvalidAncestorType { uid: User::\"u\", ancestor_ty: Team }");
  // The two forms differ: `to_string` gives the lower-case word used in messages, while
  // `debug_form` gives the name of the enumerator.
  EXPECT_EQ(to_string(AttrOrTag::Tag), "tag");
  EXPECT_EQ(debug_form(AttrOrTag::Attr), "Attr");

  // The free checks of request values.
  EXPECT_TRUE(validate_euid(schema, euid("Team", "t")));
  // `Team` is not declared at all and still passes above, so this check does not stand in for the
  // one on entity types. An id outside the choices of an enumerated type is refused.
  EXPECT_FALSE(validate_euid(schema, euid("Color", "blue")));
  // The undeclared action sits in a set inside a record, so the check has to descend through both
  // to find it.
  EXPECT_FALSE(validate_euids_in_partial_value(
      schema, PartialValue(Value::record({{"a", Value::set({uid_value("Action", "nope")})}}))));
  EXPECT_TRUE(validate_euids_in_partial_value(schema, PartialValue(Value::set({uid_value("Action", "view")}))));
}

TEST(Conformance, SchemaDeclaringNothing) {
  json::schema::NoEntitiesSchema schema;
  // `Ns::Action` counts as an action type despite its namespace, so the first case gets the
  // message for undeclared actions and not the one for undeclared types.
  std::vector<Case> cases = {
      {"action", make_entity(euid("Ns::Action", "view")),
       "found action entity `Ns::Action::\"view\"`, but it was not declared as an action in the schema"},
      {"entity", make_entity(user_u()), "entity `User::\"u\"` has type `User` which is not declared in the schema"},
  };
  run_cases(schema, cases);
  EntitySchemaConformanceChecker checker(schema, registry());
  // With no declared types there is nothing to suggest, so the list must be empty while the error
  // kind stays the same.
  EXPECT_TRUE(checker.validate_entity(make_entity(user_u())).error().as<UnexpectedEntityTypeError>()->suggested_types.empty());
}

// The type check of a value answers as the check of its restricted expression does, error for
// error, for every pairing of value kinds and declared types: bare literals take a short road,
// which must agree with the general one, and with the schema's uid check of the value.
TEST(Conformance, ValueTypeChecksAgreeWithTheExpressionCheck) {
  ConformanceSchema schema;
  // Eleven values meet the eight types below, giving 88 pairings. `Color::"blue"` and
  // `Action::"nope"` are there for the uid check, which must refuse both: one is not among the
  // choices, the other is not declared.
  const std::vector<Value> values = {
      Value(Literal(true)), Value(Literal(std::int64_t{-3})), Value(Literal("s")), Value(Literal("")),
      uid_value("Group", "g"), uid_value("Color", "blue"), uid_value("Action", "nope"), decimal("1.5"),
      Value::set({}), Value::set({Value(Literal(std::int64_t{1}))}), Value::record({{"a", Value(Literal(std::int64_t{1}))}})};
  const std::vector<SchemaType> types = {
      SchemaType::Bool{}, long_t(), string_t(), SchemaType::Entity{ety("Group")}, SchemaType::set_of(long_t()),
      SchemaType::EmptySet{}, SchemaType::record_of({{"a", {long_t(), true}}}), SchemaType::Extension{*ast::Name::from_components({}, "decimal")}};
  // Reduces a result to text that can be compared. Mismatches are compared by their full message,
  // other errors by their position in the variant, so two errors of the same other kind count as
  // equal whatever they contain.
  auto shown = [](const std::expected<void, TypecheckError>& r) -> std::string {
    if (r) return "ok";
    if (const auto* m = std::get_if<json::TypeMismatchError>(&r.error())) return m->message();
    return "error " + std::to_string(r.error().index());
  };
  std::string faults;
  // Counts the pairings that pass. Without it, two checks that refused everything with the same
  // errors would agree and the test would prove nothing.
  std::size_t passed = 0;
  for (std::size_t v = 0; v < values.size(); ++v) {
    const PartialValue value(values[v]);
    for (std::size_t t = 0; t < types.size(); ++t) {
      const auto got = typecheck_value_against_schematype(value, types[t], registry());
      const auto restricted = ast::to_restricted_expr(value);
      ASSERT_TRUE(restricted);
      const auto want = typecheck_restricted_expr_against_schematype(restricted->as_borrowed(), types[t], registry());
      passed += got.has_value();
      // A fault is labelled with the indexes of value and type, counted from 0: "1/2" is the value
      // -3 against string.
      if (shown(got) != shown(want)) faults += std::to_string(v) + "/" + std::to_string(t) + ": " + shown(got) + " vs " + shown(want) + "\n";
    }
    // The uid check of the value as the walk over its expression finds it.
    bool walked_ok = true;
    // Held in a local so that the nodes handed out as pointers by the iterator stay alive during
    // the walk.
    const Expr whole = ast::to_expr(values[v]);
    ast::ExprIterator nodes(whole);
    while (const Expr* node = nodes.next()) {
      const auto* l = node->as<Expr::Lit>();
      // Works out the expected answer independently: one refused uid anywhere in the expression is
      // enough to make it false, and a value without uids stays true.
      if (l && l->lit.as_entity_uid() && !validate_euid(schema, *l->lit.as_entity_uid())) walked_ok = false;
    }
    // The uid check does not depend on a declared type, so it is compared once per value, outside
    // the loop over types.
    if (validate_euids_in_partial_value(schema, value).has_value() != walked_ok) faults += std::to_string(v) + ": uid check\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_GE(passed, 6u);
}

// A value and a declared type nested deeper than the stack allows: the check fails, it does not
// crash.
TEST(Conformance, DeepValuesFailTheTypeCheckInsteadOfCrashing) {
  // On the 512 KiB stack used below, 5000 levels leave about 104 bytes a level, too little for a
  // check that recurses through several calls per level.
  constexpr int depth = 5000;
  SchemaType type = long_t();
  Value value(Literal(1));
  // Type and value are wrapped together, so they match at each level down to the long at the
  // centre. A failure can then come from the depth and not from a real mismatch.
  for (int i = 0; i < depth; ++i) {
    type = SchemaType::set_of(std::move(type));
    value = Value::set({std::move(value)});
  }
  // The optional tells a check that did not run from one that ran and failed, since the result is
  // assigned inside the lambda.
  std::optional<std::expected<void, TypecheckError>> result;
  testing_support::on_small_stack(512 * 1024, [&] { result = typecheck_value_against_schematype(PartialValue(value), type, registry()); });
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  // Running out of stack is reported as a type mismatch, the same error kind that an ordinary
  // wrong type gives.
  const auto* mismatch = std::get_if<json::TypeMismatchError>(&result->error());
  ASSERT_NE(mismatch, nullptr);
  // The wording separates this failure from ordinary mismatches, which go on to name the actual
  // type or the offending attribute.
  EXPECT_NE(mismatch->message().find("but it does not"), std::string::npos);
  // A shallow value of the same shape passes on the same stack.
  SchemaType shallow_type = SchemaType::set_of(SchemaType::set_of(long_t()));
  Value shallow = Value::set({Value::set({Value(Literal(1))})});
  // Clears the earlier failure, so that the `has_value` check below proves the second run assigned
  // its own result.
  result.reset();
  // The stack size is the same as for the deep value, so a pass here shows that the size alone
  // does not cause the failure.
  testing_support::on_small_stack(512 * 1024, [&] { result = typecheck_value_against_schematype(PartialValue(shallow), shallow_type, registry()); });
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(*result);
}

}  // namespace
}  // namespace orvane_policy_core::entities::conformance
