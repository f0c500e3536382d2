/*
 * Checks, character for character, the messages that entity validation produces. The helpers build
 * literals, records and entity ids; the first test feeds them to the expression display alone, the
 * second wraps them as restricted expressions inside type mismatch errors, and the last covers ids
 * that an enumerated entity type does not list. The type mismatch messages embed the same sorted
 * display, so a change in its ordering or escaping breaks the first two tests together.
 */
#include "orvane_policy_core/entities/type_mismatch.h"

#include <gtest/gtest.h>

#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/entities/invalid_enum_entity.h"

namespace {

using namespace orvane_policy_core;
using ast::Expr;
using ast::Literal;
using ast::RestrictedExpr;
using ast::SchemaType;
using entities::json::display_restricted_expr;
using entities::json::TypeMismatchError;

Expr lit(Literal l) { return Expr(Expr::Lit{std::move(l)}); }
Expr str(const char* s) { return lit(Literal(s)); }
// The result is dereferenced untested, so pass only pairs that Expr::record accepts.
Expr record(std::vector<std::pair<std::string, Expr>> pairs) { return *Expr::record(std::move(pairs)); }
ast::EntityUID uid(const char* type, const char* id) {
  return ast::EntityUID(ast::EntityType(*ast::Name::from_components({}, type)), ast::Eid(id));
}

TEST(DisplayRestrictedExpr, SortsSetItemsAndRecordKeys) {
  struct Case {
    Expr expr;
    std::string text;
  };
  // Set items are ordered by their text and not by value: 10 comes before 9 because '1' sorts
  // before '9', and the nested set follows because '[' sorts after the digits.
  const Case cases[] = {
      {Expr::set({str("b"), str("a"), str("c")}), "[\"a\", \"b\", \"c\"]"},
      {Expr::set({}), "[]"},
      {record({}), "{}"},
      {Expr::set({lit(Literal(10)), lit(Literal(9)), Expr::set({str("z"), str("y")})}), "[10, 9, [\"y\", \"z\"]]"},
      // keys escaped; values as policy text, so a set inside a record keeps its order
      {record({{"b", Expr::set({str("z"), str("y")})}, {"a\"q", lit(Literal(true))}}),
       "{\"a\\\"q\": true, \"b\": [\"z\", \"y\"]}"},
      {lit(Literal(uid("User", "al\"ice"))), "User::\"al\\\"ice\""},
  };
  // Differences are gathered into one string, so a single run reports each case that fails.
  std::string faults;
  for (const Case& c : cases) {
    std::string got = display_restricted_expr(c.expr);
    if (got != c.text) faults += got + " != " + c.text + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(TypeMismatchError, MessagesOfEveryReason) {
  SchemaType lng = SchemaType::Long{};
  auto rec = SchemaType::record_of({{"a", ast::AttributeType{lng, true}}});
  // Written as b, a on purpose: the messages below must show a, b.
  auto value = RestrictedExpr::new_unchecked(Expr::set({str("b"), str("a")}));
  EXPECT_EQ(TypeMismatchError::type_mismatch(lng, ast::types::Type::set_type(), value).message(),
            "type mismatch: value was expected to have type long, but it actually has type set: `[\"a\", \"b\"]`");
  EXPECT_EQ(TypeMismatchError::type_mismatch(lng, std::nullopt, value).message(),
            "type mismatch: value was expected to have type long, but it does not: `[\"a\", \"b\"]`");
  // One record serves both errors: it has `b`, which the type does not list, and lacks `a`, which
  // the type requires.
  auto r = RestrictedExpr::new_unchecked(record({{"b", lit(Literal(1))}}));
  EXPECT_EQ(TypeMismatchError::unexpected_attr(rec, "b", r).message(),
            "type mismatch: value was expected to have type { \"a\" => (required) long }, but it contains an "
            "unexpected attribute `b`: `{\"b\": 1}`");
  EXPECT_EQ(TypeMismatchError::missing_required_attr(rec, "a", r).message(),
            "type mismatch: value was expected to have type { \"a\" => (required) long }, but it is missing the "
            "required attribute `a`: `{\"b\": 1}`");
  EXPECT_NE(TypeMismatchError::missing_required_attr(rec, "a", r).debug_form().find("MissingRequiredAtr"),
            std::string::npos);
}

TEST(InvalidEnumEntity, MessageHelpAndCheck) {
  std::vector<ast::Eid> choices{ast::Eid("a"), ast::Eid("b\"c")};
  // The result holds the error, so an empty one means that the id is among the choices.
  EXPECT_FALSE(entities::conformance::is_valid_enumerated_entity(choices, uid("E", "a")));
  auto err = entities::conformance::is_valid_enumerated_entity(choices, uid("E", "x\"y"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message(),
            "entity `E::\"x\\\"y\"` is of an enumerated entity type, but `\"x\\\"y\"` is not declared as a valid eid");
  EXPECT_EQ(err->help(), "valid entity eids: \"a\", \"b\\\"c\"");
}

}  // namespace
