// Expressions from policy text through both builders: what each converts into, and the exact
// errors (kind, message, located text) of those that do not convert.
#include <gtest/gtest.h>

#include "conversion_support.h"

namespace {

using namespace conversion_support;

// One expression that both builders accept, with the text each result prints. The members are
// views, so a case must be built from string literals or other text that outlives the test run.
struct Converts {
  std::string_view input;
  std::string_view policy_tree;  // the printed policy tree
  // Left empty, it means that the data model prints exactly like the policy tree. It is filled
  // where the data model rewrites the expression: `1 >= 2` stays as written in the policy tree but
  // becomes `!(1 < 2)` in the data model.
  std::string_view data_model = {};  // the printed data model, when it differs
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of `Converts`. Without it a failing case would be shown as a dump of the struct's bytes instead
// of the expression.
void PrintTo(const Converts& c, std::ostream* os) { *os << c.input; }

// Adds nothing to the GoogleTest base; the type exists so that several case lists can be
// instantiated against the same test body under different prefixes.
class ConvertsTo : public ::testing::TestWithParam<Converts> {};

TEST_P(ConvertsTo, BothBuilders) {
  const Converts& c = GetParam();
  auto out = convert_both(c.input);
  // Comparing with an empty vector, rather than asking whether the list is empty, makes a failure
  // print the unexpected messages. The check does not stop the test, so the two texts are compared
  // as well.
  EXPECT_EQ(out.policy_tree.errors, std::vector<std::string>{});
  EXPECT_EQ(out.policy_tree.text, c.policy_tree);
  // Falls back to the policy tree text when the case names no separate one. For `1 != 2` the case
  // does name one, so the data model must print `!(1 == 2)`; for `1 < 2` both must print `1 < 2`.
  EXPECT_EQ(out.data_model.text, c.data_model.empty() ? c.policy_tree : c.data_model);
}

// Covers the conditional, `||`, `&&`, additive, multiplicative and unary levels. The printed form
// puts parentheses around nested operations, which is what makes the grouping visible: `1 - 2 + 3`
// must come out as `(1 - 2) + 3`, not `1 - (2 + 3)`.
std::vector<Converts> levels_converts_to_cases() {
  // Constant operands fold in the data model alone, and not completely: `true && false ||
  // principal` becomes `false || principal`. A minus directly before a number is part of the
  // literal, which is how -9223372036854775808 fits although its digits alone exceed the signed
  // 64-bit maximum. So `--5` is one negation of the literal -5, while `-(5)` and `-5.foo` keep the
  // minus as an operator. Four `!` in a row are still accepted; the failing cases below use five.
  return {
        Converts{"if principal then 1 else 2", "if principal then 1 else 2"},
        Converts{"principal || action || resource", "(principal || action) || resource"},
        Converts{"principal || (action || resource)", "principal || (action || resource)"},
        Converts{"1 - 2 + 3", "(1 - 2) + 3"},
        Converts{"1 * 2 * 3", "(1 * 2) * 3"},
        Converts{"true && false || principal", "(true && false) || principal", "false || principal"},
        Converts{"!!!!principal", "!(!(!(!principal)))"},
        Converts{"-9223372036854775808", "(-9223372036854775808)"},
        Converts{"-5", "(-5)"},
        Converts{"--5", "-((-5))"},
        Converts{"-(5)", "-(5)"},
        Converts{"-principal.age", "-(principal.age)"},
        Converts{"-5.foo", "-(5.foo)"}};
}

// The prefix becomes part of the test name, as in `Levels/ConvertsTo.BothBuilders/0`. It may be
// used again with `FailsWith` because it needs to be unique only within one fixture.
INSTANTIATE_TEST_SUITE_P(Levels, ConvertsTo, ::testing::ValuesIn(levels_converts_to_cases()));

// Shows where the two outputs part. The policy tree keeps `>=`, `>`, `!=` and `is ... in` as
// written, while the data model expresses them through `<`, `<=`, `==`, negation and conjunction:
// `1 > 2` turns into `!(1 <= 2)`.
std::vector<Converts> relations_converts_to_cases() {
  return {
        Converts{"1 < 2", "1 < 2"},
        Converts{"1 >= 2", "1 >= 2", "!(1 < 2)"},
        Converts{"1 > 2", "1 > 2", "!(1 <= 2)"},
        Converts{"1 != 2", "1 != 2", "!(1 == 2)"},
        Converts{"principal in [action, resource]", "principal in [action, resource]"},
        Converts{"(1 < 2) == true", "(1 < 2) == true"},
        Converts{"principal has a", "principal has a"},
        Converts{"principal has a.b.c", "((principal has a) && ((principal.a) has b)) && (((principal.a).b) has c)"},
        Converts{"principal has \"a b\"", "principal has \"a b\""},
        Converts{"principal has principal", "principal has principal"},
        Converts{"principal has \"\\u{61}\"", "principal has a"},
        Converts{"principal like \"a*\"", "principal like \"a*\""},
        Converts{"principal like \"a\\*\"", "principal like \"a\\*\""},
        Converts{"principal is User", "principal is User"},
        Converts{"principal is Ns::User", "principal is Ns::User"},
        Converts{"principal is principal", "principal is principal"},
        Converts{"principal is User in resource", "principal is User in resource",
                 "(principal is User) && (principal in resource)"}};
}

INSTANTIATE_TEST_SUITE_P(Relations, ConvertsTo, ::testing::ValuesIn(relations_converts_to_cases()));

// Attribute access, method calls and extension functions. A method name without an argument list
// is an ordinary attribute, so `principal.contains` converts although `contains` is also a method.
std::vector<Converts> members_converts_to_cases() {
  // Indexing with a string gives the same result as a dot when the string is an identifier:
  // `principal["department"]` prints as `principal.department`, but `context["user-agent"]` has to
  // keep its brackets. `decimal("1.0", 2)` converts with two arguments, so conversion does not
  // hold this extension function to an argument count the way it does for `contains` and
  // `isEmpty`.
  return {
        Converts{"principal.department", "principal.department"},
        Converts{"principal[\"department\"]", "principal.department"},
        Converts{"principal.contains", "principal.contains"},
        Converts{"principal.isEmpty()", "principal.isEmpty()"},
        Converts{"context.tags.hasTag(\"x\")", "(context.tags).hasTag(\"x\")"},
        Converts{"context.tags.getTag(\"x\").containsAll([1])", "((context.tags).getTag(\"x\")).containsAll([1])"},
        Converts{"context.a.lessThan(context.b)", "(context.a).lessThan(context.b)"},
        Converts{"decimal(\"1.0\", 2)", "decimal(\"1.0\", 2)"},
        Converts{"ip(\"10.0.0.1\").isInRange(ip(\"10.0.0.0/8\"))", "(ip(\"10.0.0.1\")).isInRange(ip(\"10.0.0.0/8\"))"},
        Converts{"principal.permit", "principal.permit"},
        Converts{"context[\"user-agent\"]", "context[\"user-agent\"]"}};
}

INSTANTIATE_TEST_SUITE_P(Members, ConvertsTo, ::testing::ValuesIn(members_converts_to_cases()));

// Parentheses around a whole expression leave no trace in the output. Record entries need not
// print in source order: `{principal: 1, "b c": 2}` comes back with `"b c"` first.
std::vector<Converts> primaries_converts_to_cases() {
  return {
        Converts{"?principal == ?resource", "?principal == ?resource"},
        Converts{"(principal)", "principal"},
        Converts{"(\"a\\n\")", "\"a\\n\""},
        Converts{"[]", "[]"},
        Converts{"{}", "{}"},
        Converts{"{principal: 1, \"b c\": 2}", "{\"b c\": 2, principal: 1}"},
        Converts{"User::\"a\\u{62}\"", "User::\"ab\""},
        Converts{"9223372036854775807", "9223372036854775807"}};
}

INSTANTIATE_TEST_SUITE_P(Primaries, ConvertsTo, ::testing::ValuesIn(primaries_converts_to_cases()));

// One expression that parses but does not convert, with the errors it must give.
struct Fails {
  std::string_view input;
  // Compared as a whole list, so order and count matter as much as wording. An entry reads as the
  // error kind, a colon, the message, then `@` and the source text at the error's location in
  // backquotes.
  std::vector<std::string> errors;
};

// Prints the input alone; the expected errors already appear in the failed comparison.
void PrintTo(const Fails& c, std::ostream* os) { *os << c.input; }

class FailsWith : public ::testing::TestWithParam<Fails> {};

// Error texts are compared on the data model's side, and the policy tree's side must have printed
// nothing. A failed conversion therefore may not leave a partial expression behind, even where
// some operands were valid, as in `[1, foo, 2]`.
TEST_P(FailsWith, BothBuilders) {
  const Fails& c = GetParam();
  auto out = convert_both(c.input);
  EXPECT_EQ(out.data_model.errors, c.errors);
  EXPECT_EQ(out.policy_tree.text, "");
}

// Which errors survive depends on the operator. A conditional reports its bad parts from left to
// right, so `if foo then 1 else bar` gives `foo` and then `bar`, but a chain such as `foo ||
// bar.baz` keeps the later error and drops the one for `foo`.
std::vector<Fails> levels_fails_with_cases() {
  // Division and modulo are reported once per kind over the whole chain: `1 / 2 % 3` gives two
  // errors, both located at the full text. A bad operand after the operator takes their place, so
  // `1 / (foo)` names `foo` and not the division. Too many unary operators hide the operand's own
  // error, as with `!!!!!foo.bar`. For -9223372036854775809 the message quotes the digits without
  // the sign, yet the location includes it.
  return {
        Fails{"if foo then 1 else bar",
              {"ArbitraryVariable: invalid variable: foo @ `foo`", "ArbitraryVariable: invalid variable: bar @ `bar`"}},
        Fails{"foo::bar || true", {"ArbitraryVariable: invalid variable: foo::bar @ `foo::bar`"}},
        Fails{"foo || bar.baz",
              {"InvalidAccess: invalid member access `bar.baz`, `bar` has no fields or methods @ `bar.baz`"}},
        // A first operand that cannot be an expression is reported only when no later one fails.
        Fails{"foo && 1 && 2", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"foo && 1 && bar", {"ArbitraryVariable: invalid variable: bar @ `bar`"}},
        Fails{"1 - foo + 2", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"foo - 1 + bar.baz",
              {"InvalidAccess: invalid member access `bar.baz`, `bar` has no fields or methods @ `bar.baz`"}},
        Fails{"foo * 2 * 3", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"foo * 2 / 3", {"UnsupportedDivision: division is not supported @ `foo * 2 / 3`"}},
        Fails{"1 / 2", {"UnsupportedDivision: division is not supported @ `1 / 2`"}},
        Fails{"1 % 2 * 3", {"UnsupportedModulo: remainder/modulo is not supported @ `1 % 2 * 3`"}},
        Fails{"1 / (foo)", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"1 / 2 % 3",
              {"UnsupportedDivision: division is not supported @ `1 / 2 % 3`",
               "UnsupportedModulo: remainder/modulo is not supported @ `1 / 2 % 3`"}},
        Fails{"!!!!!foo.bar", {"UnaryOpLimit: too many occurrences of `!` @ `!!!!!foo.bar`"}},
        Fails{"------foo", {"UnaryOpLimit: too many occurrences of `-` @ `------foo`"}},
        Fails{"-9223372036854775809",
              {"IntegerLiteralTooLarge: integer literal `9223372036854775809` is too large @ `-9223372036854775809`"}},
        Fails{"9223372036854775808",
              {"IntegerLiteralTooLarge: integer literal `9223372036854775808` is too large @ `9223372036854775808`"}},
        Fails{"foo", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"!foo", {"ArbitraryVariable: invalid variable: foo @ `foo`"}}};
}

INSTANTIATE_TEST_SUITE_P(Levels, FailsWith, ::testing::ValuesIn(levels_fails_with_cases()));

// Chained relations are refused in addition to bad operands, which come first: `1 < foo == 3`
// names `foo` and then the ambiguity. With `1 = 2 = 3` the ambiguity is reported and the single
// `=` is not.
std::vector<Fails> relations_fails_with_cases() {
  // The left side's error does not always survive a bad right side. `foo has "\q"` reports the
  // escape alone, while `foo like` and `foo is 1` report `foo` first. An error in the type name
  // hides both neighbours in `foo is bar::__orvane in baz`, and in `foo is User in baz` the error
  // for `foo` hides that for `baz`. The `has` message quotes the entire right side, but the
  // location can be narrower: for `a.b()` it covers just `()`.
  return {
        Fails{"1 < 2 < 3",
              {"AmbiguousOperators: multiple relational operators (>, ==, in, etc.) must be used with parentheses to "
               "make ordering explicit @ `1 < 2 < 3`"}},
        Fails{"1 < foo == 3",
              {"ArbitraryVariable: invalid variable: foo @ `foo`",
               "AmbiguousOperators: multiple relational operators (>, ==, in, etc.) must be used with parentheses to "
               "make ordering explicit @ `1 < foo == 3`"}},
        Fails{"1 = 2", {"InvalidSingleEq: '=' is not a valid operator in Orvane @ `1 = 2`"}},
        Fails{"1 = 2 = 3",
              {"AmbiguousOperators: multiple relational operators (>, ==, in, etc.) must be used with parentheses to "
               "make ordering explicit @ `1 = 2 = 3`"}},
        Fails{"1 = foo", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"foo < 1", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"principal has \"a\".b", {"InvalidHasRHS: invalid RHS of a `has` operation: \"a\".b @ `\"a\".b`"}},
        Fails{"principal has a + b", {"InvalidHasRHS: invalid RHS of a `has` operation: a + b @ `a + b`"}},
        Fails{"principal has -a", {"InvalidHasRHS: invalid RHS of a `has` operation: -a @ `-a`"}},
        Fails{"principal has 1", {"InvalidHasRHS: invalid RHS of a `has` operation: 1 @ `1`"}},
        Fails{"principal has (a)", {"InvalidHasRHS: invalid RHS of a `has` operation: (a) @ `(a)`"}},
        Fails{"principal has [a]", {"InvalidHasRHS: invalid RHS of a `has` operation: [a] @ `[a]`"}},
        Fails{"principal has ?principal",
              {"InvalidHasRHS: invalid RHS of a `has` operation: ?principal @ `?principal`"}},
        Fails{"principal has Ns::\"id\"", {"InvalidHasRHS: invalid RHS of a `has` operation: Ns::\"id\" @ `Ns::\"id\"`"}},
        Fails{"principal has a.b()", {"InvalidHasRHS: invalid RHS of a `has` operation: a.b() @ `()`"}},
        Fails{"principal has a[\"b\"]", {"InvalidHasRHS: invalid RHS of a `has` operation: a[\"b\"] @ `[\"b\"]`"}},
        Fails{"principal has A::b",
              {"PathAsAttribute: `A::b` cannot be used as an attribute as it contains a namespace @ `A::b`"}},
        Fails{"principal has true",
              {"ReservedIdentifier: this identifier is reserved and cannot be used: true @ `true`"}},
        Fails{"principal has a.__orvane",
              {"ReservedNamespace: The name `__orvane` contains `__orvane`, which is reserved @ `__orvane`"}},
        Fails{"foo has \"\\q\"", {"Unescape: the input `\\q` is not a valid escape @ `\"\\q\"`"}},
        Fails{"foo has a", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"principal like x",
              {"InvalidPattern: right hand side of a `like` expression must be a pattern literal, but got `x` @ `x`"}},
        Fails{"principal like A::b",
              {"InvalidPattern: right hand side of a `like` expression must be a pattern literal, but got `A::b` @ "
               "`A::b`"}},
        Fails{"principal like true",
              {"InvalidPattern: right hand side of a `like` expression must be a pattern literal, but got `true` @ "
               "`true`"}},
        Fails{"principal like 1",
              {"InvalidPattern: right hand side of a `like` expression must be a pattern literal, but got `1` @ `1`"}},
        Fails{"foo like \"\\q\\u{zz}\"",
              {"ArbitraryVariable: invalid variable: foo @ `foo`",
               "Unescape: the input `\\q` is not a valid escape @ `\"\\q\\u{zz}\"`",
               "Unescape: the input `\\u{z` is not a valid escape @ `\"\\q\\u{zz}\"`"}},
        Fails{"foo like \"a\" + 1", {"ArbitraryVariable: invalid variable: foo @ `foo`", "InvalidPattern: right hand side of a `like` expression must be a pattern "
                                     "literal, but got `\"a\" + 1` @ `\"a\" + 1`"}},
        Fails{"principal is \"User\"",
              {"InvalidIsType: right hand side of an `is` expression must be an entity type name, but got "
               "`\"User\"` @ `\"User\"`"}},
        Fails{"foo is 1",
              {"ArbitraryVariable: invalid variable: foo @ `foo`",
               "InvalidIsType: right hand side of an `is` expression must be an entity type name, but got `1` @ `1`"}},
        Fails{"foo is bar::__orvane in baz", {"ReservedNamespace: The name `bar::__orvane` contains `__orvane`, "
                                               "which is reserved @ `bar::__orvane`"}},
        Fails{"principal is User in baz", {"ArbitraryVariable: invalid variable: baz @ `baz`"}},
        Fails{"foo is User in baz", {"ArbitraryVariable: invalid variable: foo @ `foo`"}}};
}

INSTANTIATE_TEST_SUITE_P(Relations, FailsWith, ::testing::ValuesIn(relations_fails_with_cases()));

// The way a name is used decides the error kind. `foo.bar` is a bad access, `foo.bar()` a call on
// something without methods, and `foo["b\"r"]` a bad index; `lessThan(...)` and
// `context.amount.decimal()` are known names called in the wrong style.
std::vector<Fails> members_fails_with_cases() {
  // A namespace makes a different name, so `foo::contains` is an unknown function and not the
  // method `contains`. A bad index or argument replaces the complaint about the unknown variable
  // at the front: `foo[1]` reports `1`, and `foo.a[1].b(bar)` reports `1` and `bar` but never
  // `foo`. Arity messages switch between `argument` and `arguments` by count.
  return {
        Fails{"principal(1)", {"VariableCall: `principal(...)` is not a valid function call @ `principal(1)`"}},
        Fails{"(principal)(1)",
              {"ExpressionCall: function calls must be of the form `<name>(arg1, arg2, ...)` @ `(principal)(1)`"}},
        Fails{"\"a\"(1)", {"ExpressionCall: function calls must be of the form `<name>(arg1, arg2, ...)` @ `\"a\"(1)`"}},
        Fails{"foo.bar", {"InvalidAccess: invalid member access `foo.bar`, `foo` has no fields or methods @ `foo.bar`"}},
        Fails{"foo.bar()",
              {"NoMethods: attempted to call `foo.bar(...)`, but `foo` does not have any methods @ `foo.bar()`"}},
        Fails{"foo[\"b\\\"r\"]",
              {"InvalidIndex: invalid indexing expression `foo[\"b\\\"r\"]`, `foo` has no fields @ `foo[\"b\\\"r\"]`"}},
        Fails{"context.isEmpty(1)",
              {"WrongArity: call to `isEmpty` requires exactly 0 arguments, but got 1 argument @ "
               "`context.isEmpty(1)`"}},
        Fails{"context.contains()",
              {"WrongArity: call to `contains` requires exactly 1 argument, but got 0 arguments @ "
               "`context.contains()`"}},
        Fails{"context.contains(1, 2)",
              {"WrongArity: call to `contains` requires exactly 1 argument, but got 2 arguments @ "
               "`context.contains(1, 2)`"}},
        Fails{"lessThan(context.a, context.b)",
              {"FunctionCallOnMethod: `lessThan` is a method, not a function @ `lessThan(context.a, context.b)`"}},
        Fails{"contains(principal)", {"FunctionCallOnMethod: `contains` is a method, not a function @ "
                                      "`contains(principal)`"}},
        Fails{"context.amount.decimal()",
              {"MethodCallOnFunction: `decimal` is a function, not a method @ `context.amount.decimal()`"}},
        Fails{"foo::contains(principal)",
              {"UnknownFunction: `foo::contains` is not a valid function @ `foo::contains(principal)`"}},
        Fails{"context.frobnicate()", {"UnknownMethod: `frobnicate` is not a valid method @ `context.frobnicate()`"}},
        Fails{"principal[1]", {"InvalidString: invalid string literal: 1 @ `1`"}},
        Fails{"principal[context]", {"InvalidString: invalid string literal: context @ `context`"}},
        Fails{"principal[true]", {"InvalidString: invalid string literal: true @ `true`"}},
        Fails{"foo[1]", {"InvalidString: invalid string literal: 1 @ `1`"}},
        Fails{"principal.__orvane",
              {"ReservedNamespace: The name `__orvane` contains `__orvane`, which is reserved @ `__orvane`"}},
        Fails{"foo.a[1].b(bar)",
              {"InvalidString: invalid string literal: 1 @ `1`", "ArbitraryVariable: invalid variable: bar @ `bar`"}},
        Fails{"principal.contains(1)(2)",
              {"ExpressionCall: function calls must be of the form `<name>(arg1, arg2, ...)` @ "
               "`principal.contains(1)(2)`"}},
        Fails{"decimal(foo)", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"principal.contains(foo)", {"ArbitraryVariable: invalid variable: foo @ `foo`"}}};
}

INSTANTIATE_TEST_SUITE_P(Members, FailsWith, ::testing::ValuesIn(members_fails_with_cases()));

// `__orvane` is reserved as a complete name component in any position, not as a prefix:
// `foo::__orvane` is refused for the reservation, but `__orvanex` is just an unknown variable.
std::vector<Fails> primaries_fails_with_cases() {
  // Record keys are compared by value, so `"a"` and `a` collide, and the error covers the whole
  // record. A bad key usually leaves the value checked, as in `{a::b: foo}` with two errors, but
  // `{(foo): bar}` stops at the key. In an entity reference the type's error precedes the id's,
  // and a bad escape is located at the full reference.
  return {
        Fails{"__orvane::foo",
              {"ReservedNamespace: The name `__orvane::foo` contains `__orvane`, which is reserved @ `__orvane::foo`"}},
        Fails{"foo::__orvane",
              {"ReservedNamespace: The name `foo::__orvane` contains `__orvane`, which is reserved @ `foo::__orvane`"}},
        Fails{"__orvanex", {"ArbitraryVariable: invalid variable: __orvanex @ `__orvanex`"}},
        Fails{"(foo::bar)", {"ArbitraryVariable: invalid variable: foo::bar @ `foo::bar`"}},
        Fails{"[1, foo, 2]", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"[foo, bar]",
              {"ArbitraryVariable: invalid variable: foo @ `foo`", "ArbitraryVariable: invalid variable: bar @ `bar`"}},
        Fails{"{\"a\": 1, a: 2}",
              {"ExpressionConstructionError: duplicate key `a` in record literal @ `{\"a\": 1, a: 2}`"}},
        Fails{"{true: 1}", {"ReservedIdentifier: this identifier is reserved and cannot be used: true @ `true`"}},
        Fails{"{1: 2}", {"InvalidAttribute: invalid attribute name: 1 @ `1`"}},
        Fails{"{principal.a: 2}", {"InvalidAttribute: invalid attribute name: principal.a @ `principal.a`"}},
        Fails{"{\"\\q\": 1}", {"Unescape: the input `\\q` is not a valid escape @ `\"\\q\"`"}},
        Fails{"{a::b: foo}",
              {"PathAsAttribute: `a::b` cannot be used as an attribute as it contains a namespace @ `a::b`",
               "ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"{(foo): bar}", {"ArbitraryVariable: invalid variable: foo @ `foo`"}},
        Fails{"{__orvane: 1}",
              {"ReservedNamespace: The name `__orvane` contains `__orvane`, which is reserved @ `__orvane`"}},
        Fails{"User::\"\\q\"", {"Unescape: the input `\\q` is not a valid escape @ `User::\"\\q\"`"}},
        Fails{"__orvane::User::\"\\q\"",
              {"ReservedNamespace: The name `__orvane::User` contains `__orvane`, which is reserved @ "
               "`__orvane::User`",
               "Unescape: the input `\\q` is not a valid escape @ `__orvane::User::\"\\q\"`"}}};
}

INSTANTIATE_TEST_SUITE_P(Primaries, FailsWith, ::testing::ValuesIn(primaries_fails_with_cases()));

}  // namespace

namespace {

// Hints and suggestions travel as help text beside the message, never in it.
std::optional<std::string> help_of_first_error(std::string_view expr) {
  // Parses the text as a policy condition and converts it with the `AstBuilder` alone, then reads
  // the help of the first error.
  auto policy = parse_condition(expr);
  // The two fixed texts keep an expression that did not parse, or that converted after all, apart
  // from `std::nullopt`, which here means an error without help. Otherwise the tests expecting no
  // suggestion could pass for the wrong reason.
  if (!policy) return "no parse";
  auto converted = cst_to_ast::to_expr<cst_to_ast::AstBuilder>(condition_of(*policy));
  if (converted) return "converted";
  // `std::get` throws if the first error is not a `ToASTError`, so the expressions passed in have
  // to fail during conversion.
  return std::get<ToASTError>(converted.error().front().error).kind.help();
}

TEST(Hints, UnknownNamesSuggestTheClosestExtensionName) {
  // `lessThen` is one letter away from `lessThan`. The suggestion works for method calls here and
  // for plain function calls with `decimel` below.
  EXPECT_EQ(help_of_first_error("context.lessThen(1)"), "did you mean `lessThan`?");
  EXPECT_EQ(help_of_first_error("decimel(\"1\")"), "did you mean `decimal`?");
  // Nothing resembles this name, so the error must carry no help at all instead of a far-fetched
  // suggestion.
  EXPECT_EQ(help_of_first_error("context.zzzzzzzzzz()"), std::nullopt);
  // The six built-in methods are no extension functions and are never suggested.
  EXPECT_EQ(help_of_first_error("context.containz(1)"), std::nullopt);
}

}  // namespace
