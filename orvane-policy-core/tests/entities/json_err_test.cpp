// The value notation's error texts: every deserialization and serialization message with its
// context, the contexts themselves, the JSON displays, and the store error that prints one.
#include "orvane_policy_core/entities/json_err.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane_policy_core/entities/entities.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::entities;
using namespace orvane_policy_core::entities::json;

using Ctx = JsonDeserializationErrorContext;
using E = JsonDeserializationError;

// The empty list is the namespace path, so text becomes a name of a single component. The result
// is dereferenced unchecked, so pass one valid identifier and no `::` path.
ast::Name name(const char* text) { return *ast::Name::from_components({}, text); }
ast::EntityUID uid(const char* type, const char* id) { return ast::EntityUID(ast::EntityType(name(type)), ast::Eid(id)); }
ast::Expr lit(ast::Literal l) { return ast::Expr(ast::Expr::Lit{std::move(l)}); }

// One checked text. The name only labels the row in a failure report; got and expected must agree
// exactly, spaces and escapes included.
struct Row {
  const char* name;
  std::string got;
  std::string expected;
};

// Gathers the mismatches into one string and compares that with the empty string once, so a single
// run shows each wrong text side by side with its expected form instead of stopping at the first.
void expect_rows(const std::vector<Row>& rows) {
  std::string faults;
  for (const Row& r : rows) {
    if (r.got != r.expected) faults += std::string(r.name) + ":\n  got      " + r.got + "\n  expected " + r.expected + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(JsonErrors, Contexts) {
  const std::string tracker =
      "parsing context was unknown, please file a bug report at the project's issue tracker so we can improve this "
      "error message";
  // Entity ids are printed as quoted and escaped literals, while attribute and tag names go
  // between backticks: the id a"b appears as `User::"a\"b"`. The uid context holds no entity,
  // which is why its message speaks of an unknown one. The two debug rows show that a context with
  // fields lists them by name and one without prints its bare name.
  expect_rows({
      {"attribute", Ctx(Ctx::EntityAttribute{uid("User", "a\"b"), "x"}).message(), "in attribute `x` on `User::\"a\\\"b\"`"},
      {"tag", Ctx(Ctx::EntityTag{uid("User", "a"), "t"}).message(), "in tag `t` on `User::\"a\"`"},
      {"parents", Ctx(Ctx::EntityParents{uid("User", "a")}).message(), "in parents field of `User::\"a\"`"},
      {"uid", Ctx::entity_uid().message(), "in uid field of <unknown entity>"},
      {"context", Ctx(Ctx::Context{}).message(), "while parsing context"},
      {"policy", Ctx(Ctx::Policy{ast::PolicyID("p1")}).message(), "while parsing JSON policy `p1`"},
      {"template link", Ctx(Ctx::TemplateLink{}).message(), "while parsing a template link"},
      {"unknown", Ctx(Ctx::Unknown{}).message(), tracker},
      {"debug", Ctx(Ctx::EntityTag{uid("User", "a"), "t"}).debug_form(), "EntityTag { uid: User::\"a\", tag: \"t\" }"},
      {"debug unit", Ctx::entity_uid().debug_form(), "EntityUid"},
  });
}

// The rows cover the 19 alternatives of the error, with a second row where one alternative has two
// wordings. Errors that hold a context start with its text, a comma and a space; the others start
// directly with their own message, as the escape, argument count and action parent rows show.
TEST(JsonErrors, DeserializationMessages) {
  // Makes a new uid context for each row that needs one. The prefix in the next line is that
  // context's message plus the separator, so a change to the uid wording has to be made there too.
  auto ctx = [] { return E::context(Ctx::entity_uid()); };
  const std::string at = "in uid field of <unknown entity>, ";
  ast::SchemaType lng = ast::SchemaType::Long{};
  auto restricted = ast::RestrictedExpressionError(ast::InvalidRestrictedExpressionError{
      "variables", ast::Expr(ast::Expr::Var{ast::Var::Principal})});
  // The false is was_attr, which picks the word in the message: false gives "tag", true gives
  // "attribute". It is flipped after the table to check the other wording.
  auto eval = ast::EntityAttrEvaluationError{uid("User", "u"), "age", false,
                                             evaluator::EvaluationError::recursion_limit()};
  auto conformance = conformance::EntitySchemaConformanceError(conformance::EntitySchemaConformanceError::UndeclaredAction{uid("Action", "a")});
  // The message names the expected type, the actual type and the offending value in this order, so
  // swapping the first two arguments would turn "long ... string" around.
  auto mismatch = TypeMismatchError::type_mismatch(lng, ast::types::Type::string_type(),
                                                   ast::RestrictedExpr::new_unchecked(lit(ast::Literal("x"))));
  // InternalName takes the last component first and the namespace path second, the reverse of
  // Name::from_components. This one therefore reads `__orvane::T`, and the message quotes both the
  // whole name and the reserved part of it.
  auto reserved = ast::ReservedNameError(ast::InternalName(ast::Id("T"), {ast::Id("__orvane")}));
  // The keys are written b before a on purpose: the expected text has a first, which shows that
  // the message uses the sorting display and not the order of the input.
  JsonValue got = JsonValue::parse(R"({"b": 1, "a": [1, 2]})");
  expect_rows({
      {"Serde", E(E::Serde{JsonError{"syntax error at line 1"}}).message(), "syntax error at line 1"},
      {"ParseEscape", E(E::ParseEscape{EscapeKind::Entity, "{\n}", "unexpected end"}).message(),
       "failed to parse escape `__entity`: {\n}, errors: unexpected end"},
      {"ParseEscape extension", E(E::ParseEscape{EscapeKind::Extension, "ip ", "bad"}).message(),
       "failed to parse escape `__extn`: ip , errors: bad"},
      {"RestrictedExpressionError", E(E::RestrictedExpressionError{restricted}).message(),
       "not allowed to use variables in a restricted expression: `principal`"},
      {"ExpectedLiteralEntityRef", E::expected_entity_ref(Ctx::entity_uid(), got).message(),
       at + "expected a literal entity reference, but got `{\"a\":[1,2],\"b\":1}`"},
      {"ExpectedLiteralEntityRef expr", E::expected_entity_ref(Ctx::entity_uid(), lit(ast::Literal(uid("User", "u")))).message(),
       at + "expected a literal entity reference, but got `User::\"u\"`"},
      {"ExpectedExtnValue", E(E::ExpectedExtnValue{ctx(), std::make_shared<const JsonValueOrExpr>(JsonValue(7))}).message(),
       at + "expected an extension value, but got `7`"},
      {"ActionParentIsNotAction", E(E::ActionParentIsNotAction{uid("Action", "a"), uid("User", "u")}).message(),
       "action `Action::\"a\"` has a non-action parent `User::\"u\"`"},
      {"MissingImpliedConstructor",
       E(E::MissingImpliedConstructor{ctx(), std::make_shared<const ast::SchemaType>(ast::SchemaType::Extension{name("ipaddr")})})
           .message(),
       at + "missing extension constructor for ipaddr"},
      {"IncorrectNumOfArguments", E(E::IncorrectNumOfArguments{1, 3, "decimal"}).message(),
       "expected 1 arguments for function decimal but 3 arguments are provided"},
      {"FailedExtensionFunctionLookup",
       E(E::FailedExtensionFunctionLookup{extensions::FuncDoesNotExistError{name("nope"), std::nullopt}}).message(),
       "extension function `nope` does not exist"},
      {"DuplicateKey", E::duplicate_key(Ctx(Ctx::Context{}), "k").message(), "while parsing context, duplicate key `k` in record"},
      {"EntityAttributeEvaluation tag", E(E::EntityAttributeEvaluation{eval}).message(),
       "failed to evaluate tag `age` of `User::\"u\"`: recursion limit reached"},
      {"EntitySchemaConformance", E(E::EntitySchemaConformance{conformance}).message(),
       "found action entity `Action::\"a\"`, but it was not declared as an action in the schema"},
      {"UnexpectedRecordAttr", E(E::UnexpectedRecordAttr{ctx(), "r"}).message(),
       at + "record attribute `r` should not exist according to the schema"},
      {"MissingRequiredRecordAttr", E(E::MissingRequiredRecordAttr{ctx(), "r"}).message(),
       at + "expected the record to have an attribute `r`, but it does not"},
      {"TypeMismatch", E(E::TypeMismatch{ctx(), mismatch}).message(),
       at + "type mismatch: value was expected to have type long, but it actually has type string: `\"x\"`"},
      {"ExprTag", E(E::ExprTag{ctx()}).message(), at + "the `__expr` escape is no longer supported"},
      {"Null", E(E::Null{ctx()}).message(), at + "found a `null`; JSON `null`s are not allowed in Orvane"},
      {"ReservedName", E(E::ReservedName{reserved}).message(), "The name `__orvane::T` contains `__orvane`, which is reserved"},
      {"UnsupportedEntityTags", E(E::UnsupportedEntityTags{}).message(),
       "entity tags are not supported in this build; to use entity tags, you must enable the `entity-tags` "
       "experimental feature"},
  });
  // The rows above were built from copies of eval, so changing it here affects only the error made
  // next. Everything but the word for the kind of value must stay the same.
  eval.was_attr = true;
  EXPECT_EQ(E(E::EntityAttributeEvaluation{eval}).message(),
            "failed to evaluate attribute `age` of `User::\"u\"`: recursion limit reached");
  // Guards the table: a new alternative changes the count and fails here, a reminder to add its
  // message row before raising the number.
  EXPECT_EQ(std::variant_size_v<E::Variant>, 19u);
}

// Checks the structural form, which shows field names and nesting where message() gives prose. A
// context without fields prints as a bare word, strings are quoted, and the value found is wrapped
// in its kind, so the number 1 becomes `Json(1)`.
TEST(JsonErrors, DebugForms) {
  expect_rows({
      {"ExprTag", E(E::ExprTag{E::context(Ctx::entity_uid())}).debug_form(), "ExprTag { ctx: EntityUid }"},
      {"ParseEscape", E(E::ParseEscape{EscapeKind::Extension, "ip ", "bad"}).debug_form(),
       "ParseEscape { kind: Extension, value: \"ip \", errs: \"bad\" }"},
      {"ExpectedLiteralEntityRef", E::expected_entity_ref(Ctx(Ctx::Context{}), JsonValue(1)).debug_form(),
       "ExpectedLiteralEntityRef { ctx: Context, got: Json(1) }"},
      {"IncorrectNumOfArguments", E(E::IncorrectNumOfArguments{1, 2, "f"}).debug_form(),
       "IncorrectNumOfArguments { expected_arg_num: 1, provided_arg_num: 2, func_name: \"f\" }"},
  });
}

TEST(JsonErrors, SerializationMessages) {
  using S = JsonSerializationError;
  // The two call errors hold only the function name, so their messages state a fixed "0" or "2 or
  // more" and not the real count. The unexpected kind is printed in debug form, `Var(Principal)`,
  // unlike the restricted expression error above, which prints the policy text `principal`.
  expect_rows({
      {"WriterError", S(S::WriterError{JsonError{"invalid UTF-8 byte"}}).message(), "invalid UTF-8 byte"},
      {"CallWithoutArguments", S(S::CallWithoutArguments{name("decimal")}).message(),
       "unsupported call to `decimal` with 0 arguments"},
      {"ReservedRecordKey", S(S::ReservedRecordKey{"__entity"}).message(), "record uses reserved key `__entity`"},
      {"UnexpectedExpressionKind", S(S::UnexpectedExpressionKind{ast::Expr::Var{ast::Var::Principal}}).message(),
       "unexpected restricted expression `Var(Principal)`"},
      {"ResidualExpr",
       S(S::ResidualExpr{ast::Expr(ast::Expr::Unknown{ast::Unknown{"u", std::nullopt}})}).message(),
       "cannot encode residual as JSON: unknown(\"u\")"},
      {"CallWithManyArguments", S(S::CallWithManyArguments{name("ip")}).message(),
       "unsupported call to `ip` with 2 or more arguments"},
  });
  // Wrapping puts the store's own prefix before the inner message and leaves that message
  // unchanged.
  EntitiesError store_error = EntitiesError::Serialization{S(S::ReservedRecordKey{"__extn"})};
  EXPECT_EQ(store_error.message(), "error during entity serialization: record uses reserved key `__extn`");
}

// Pins how the display differs by level. An object's own keys are sorted, but its values are
// written compactly in stored order, so z stays before y. An array's elements are displayed one by
// one and joined with a comma and a space, giving `[1, 2]` inside an array but `[1,2]` inside an
// object. Keys of a displayed object are written unescaped, whereas compact_json escapes them.
TEST(JsonDisplay, SortsTopLevelKeysAndKeepsInnerText) {
  JsonValue object = JsonValue::parse(R"({"b": [1, 2], "a": {"z": 1, "y": "q\"\n"}})");
  expect_rows({
      {"object", display_value(object), "{\"a\":{\"z\":1,\"y\":\"q\\\"\\n\"},\"b\":[1,2]}"},
      {"array of objects", display_value(JsonValue::array({object, JsonValue::array({1, 2})})),
       "[{\"a\":{\"z\":1,\"y\":\"q\\\"\\n\"},\"b\":[1,2]}, [1, 2]]"},
      {"key as stored", display_value(JsonValue::parse(R"({"k\"ey": null})")), "{\"k\"ey\":null}"},
      {"scalars", display_value(JsonValue::array({nullptr, true, -3, 2.5, "\u0001\t"})),
       "[null, true, -3, 2.5, \"\\u0001\\t\"]"},
      {"compact escapes keys", compact_json(JsonValue::parse(R"({"k\"": [{}, []]})")), "{\"k\\\"\":[{},[]]}"},
      {"expression", display_json_value(lit(ast::Literal(uid("User", "a\"")))), "User::\"a\\\"\""},
  });
  // Deep arrays and objects are written without recursion.
  JsonValue deep = JsonValue::array();
  // Starting from one empty array, 100000 wraps give 100001 nested arrays. Each adds two brackets
  // and no separator, hence the expected size of 200002.
  for (int i = 0; i < 100000; ++i) deep = JsonValue::array({std::move(deep)});
  EXPECT_EQ(display_value(deep).size(), 200002u);
}

}  // namespace
