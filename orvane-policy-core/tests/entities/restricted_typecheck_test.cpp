/*
 * Checks restricted expressions against schema types, one table row per outcome. run gives the
 * checker a lookup that knows a single function and turns the result into "ok" or the message of
 * the first failure, so type mismatches and a failed function lookup can be compared as plain
 * text.
 */
#include "orvane_policy_core/entities/restricted_typecheck.h"

#include <gtest/gtest.h>

namespace {

using namespace orvane_policy_core;
using ast::Expr;
using ast::Literal;
using ast::SchemaType;
using entities::conformance::typecheck_restricted_expr_against_schematype;

ast::Name nm(const char* s) { return *ast::Name::from_components({}, s); }

// Declares `ip` as String -> ipaddr; nothing else exists.
struct OneFunction : ast::ExtensionFunctionLookup {
  // The body returns a boolean although the declared result is ipaddr, so the case that accepts
  // the call rests on the declaration and not on running the function.
  ast::ExtensionFunction ip{nm("ip"), ast::CallStyle::FunctionStyle,
                            [](std::span<const ast::Value>) -> ast::EvalResult<ast::Value> { return ast::Value(Literal(true)); },
                            SchemaType(SchemaType::Extension{nm("ipaddr")}), {SchemaType(SchemaType::String{})}};
  const ast::ExtensionFunction* lookup_function(const ast::Name& name) const override {
    return name == nm("ip") ? &ip : nullptr;
  }
};

Expr lit(Literal l) { return Expr(Expr::Lit{std::move(l)}); }

// "ok", or the failure's message.
std::string run(const Expr& e, const SchemaType& t) {
  OneFunction ext;
  auto r = typecheck_restricted_expr_against_schematype(ast::BorrowedRestrictedExpr::new_unchecked(e), t, ext);
  if (r) return "ok";
  // The error is a variant; the generic visitor requires that each alternative offers message().
  return std::visit([](const auto& err) { return err.message(); }, r.error());
}

TEST(RestrictedTypecheck, FirstFailureOfEachKind) {
  SchemaType lng = SchemaType::Long{};
  // The flag marks an attribute as required: a must be present, b may be missing.
  auto rec = SchemaType::record_of({{"a", {lng, true}}, {"b", {lng, false}}});
  // An unknown has no value yet, so its annotated type, long, is what is compared.
  auto unknown_long = Expr(Expr::Unknown{ast::Unknown{"u", ast::types::Type::long_type()}});
  struct Case {
    Expr expr;
    SchemaType type;
    std::string result;
  };
  // A set is checked element by element: in [1, "s"] the 1 passes and the message names only "s"
  // and the element type. For records the message quotes the whole value together with the missing
  // or unexpected attribute.
  const Case cases[] = {
      {lit(Literal(1)), lng, "ok"},
      {lit(Literal("x")), lng, "type mismatch: value was expected to have type long, but it actually has type string: `\"x\"`"},
      {Expr::set({}), SchemaType::EmptySet{}, "ok"},
      {Expr::set({lit(Literal(1)), lit(Literal("s"))}), SchemaType::set_of(lng),
       "type mismatch: value was expected to have type long, but it actually has type string: `\"s\"`"},
      {*Expr::record({{"b", lit(Literal(1))}}), rec,
       "type mismatch: value was expected to have type { \"a\" => (required) long, \"b\" => (optional) long }, but it is "
       "missing the required attribute `a`: `{\"b\": 1}`"},
      {*Expr::record({{"a", lit(Literal(1))}, {"c", lit(Literal(1))}}), rec,
       "type mismatch: value was expected to have type { \"a\" => (required) long, \"b\" => (optional) long }, but it "
       "contains an unexpected attribute `c`: `{\"a\": 1, \"c\": 1}`"},
      {unknown_long, lng, "ok"},
      {unknown_long, SchemaType::String{}, "type mismatch: value was expected to have type string, but it actually has type long: `unknown(\"u\")`"},
      {Expr::call_extension_fn(nm("ip"), {lit(Literal(5))}), SchemaType::Extension{nm("ipaddr")}, "ok"},  // args not examined
      {Expr::call_extension_fn(nm("nope"), {}), lng, "extension function `nope` does not exist"},
  };
  std::string faults;
  for (const Case& c : cases) {
    std::string got = run(c.expr, c.type);
    if (got != c.result) faults += got + "\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
