// The restricted evaluator: literals, sets, records and extension calls without a request, and
// entity and context construction through it.
#include "orvane_policy_core/evaluator/restricted_evaluator.h"

#include <gtest/gtest.h>

#include "eval_support.h"

namespace {
using namespace orvane_policy_core;
using namespace orvane_policy_core::evaluator;

using namespace eval_support;

// Evaluates an expression against the shared registry and describes the result, be it a value, a
// residual or an error. The wrapper is built unchecked, so an expression that is not restricted,
// such as `principal`, still reaches the evaluator, which must then report it.
std::string restricted(const Expr& e) {
  RestrictedEvaluator evaluator(registry());
  return describe(evaluator.partial_interpret(ast::BorrowedRestrictedExpr::new_unchecked(e)));
}

TEST(RestrictedEvaluator, EvaluatesRestrictedExpressions) {
  Faults faults;
  // Sets drop duplicates on evaluation: the two equal entity uids leave a single element.
  const std::pair<std::string, std::string> cases[] = {
      {"{d: decimal(\"1.5\"), ip: ip(\"10.0.0.1\")}", "value: {d: decimal(\"1.5\"), ip: ip(\"10.0.0.1\")}"},
      {"decimal(\"x\")",
       "error: error while evaluating `decimal` extension function: `x` is not a well-formed decimal value [help: valid "
       "decimal strings look like `12.34`: digits are required on both sides of `.`, up to 4 fractional digits are "
       "allowed, and the value must be in range -922337203685477.5808 to 922337203685477.5807] @ `decimal(\"x\")`"},
      {"[User::\"a\", User::\"a\"]", "value: [User::\"a\"]"},
      {"{}", "value: {}"},
      {"[1, {a: [true]}]", "value: [1, {a: [true]}]"},
  };
  for (const auto& [text, expected] : cases) faults.check(text, restricted(expr_of(text)), expected);

  Expr unknown(Expr::Unknown{ast::Unknown{"u", std::nullopt}});
  // One unknown field turns the whole record into a residual, while the field that is already
  // known stays in it as `1`.
  faults.check("unknown in a record", restricted(Expr(Expr::Record{std::make_shared<std::map<std::string, Expr>>(
                                          std::map<std::string, Expr>{{"a", unknown}, {"b", expr_of("1")}})})),
               "residual: {a: unknown(\"u\"), b: 1}");
  ast::Name nofunc = ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id("nofunc")));
  faults.check("unknown function", restricted(Expr::call_extension_fn(nofunc, {expr_of("1")})),
               "error: extension function `nofunc` does not exist @ <no location>");
  // The same missing function gives no error here. An unknown argument makes the call a residual,
  // so the name is reported only once the arguments are concrete, as in the check above.
  faults.check("unknown function, residual argument", restricted(Expr::call_extension_fn(nofunc, {unknown})),
               "residual: nofunc(unknown(\"u\"))");
  faults.check("not restricted", restricted(expr_of("principal")),
               "error: error while evaluating `Var` extension function: internal error: restricted expression holds a "
               "`Var` expression @ `principal`");
  EXPECT_EQ(faults.text(), "");
}

TEST(RestrictedEvaluator, BuildsEntitiesAndContexts) {
  RestrictedEvaluator evaluator(registry());
  auto attr = ast::RestrictedExpr::try_new(expr_of("decimal(\"1.5\")"));
  // Passes the restricted check because its form is allowed; the malformed address shows up only
  // when the expression is evaluated.
  auto bad = ast::RestrictedExpr::try_new(expr_of("[ip(\"nope\")]"));
  ASSERT_TRUE(attr && bad);
  auto built = Entity::create(uid("User::\"a\""), {{"d", *attr}}, {}, {}, {}, evaluator);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->get("d")->as_value()->to_string(), "decimal(\"1.5\")");
  // The attribute is the one that succeeded above, so the failure can come only from the tag, and
  // the error must say which of the two maps it came from.
  auto failed = Entity::create(uid("User::\"a\""), {{"d", *attr}}, {}, {}, {{"t", *bad}}, evaluator);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().was_attr);
  EXPECT_EQ(failed.error().attr_or_tag, "t");

  ast::Context context = context_of("{n: 1, d: decimal(\"2.5\")}");
  // Stops the test on null, since the next line dereferences the pointer.
  ASSERT_NE(context.as_values(), nullptr);
  EXPECT_EQ(context.as_values()->at("d").to_string(), "decimal(\"2.5\")");
}

}  // namespace
