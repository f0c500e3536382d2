/*
 * Checks whether restricted expressions and partial values fit a given type. Small builders make
 * the expressions, a table pairs each type with an expression and the expected answer, and the
 * later tests cover the error path and residual values. The check works on structure and declared
 * signatures, without evaluating extension calls. Its result has three outcomes, fits, does not
 * fit, or error, and the tests keep a plain mismatch apart from an error.
 */
#include "orvane_policy_core/validator/types/value_check.h"

#include <gtest/gtest.h>

#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/extensions/extensions.h"
#include "validator/type_support.h"

namespace {

using namespace vtest;
using ast::Expr;
using ast::Literal;
using t::Type;

const auto& registry() { return orvane_policy_core::extensions::Extensions::all_available(); }

Expr lit(Literal l) { return Expr(Expr::Lit{std::move(l)}); }
Expr unknown() { return Expr(Expr::Unknown{ast::Unknown{"u", std::nullopt}}); }
// The builder's result is dereferenced at once, so the pairs must be ones that Expr::record
// accepts.
Expr record(std::vector<std::pair<std::string, Expr>> pairs) { return *Expr::record(std::move(pairs)); }
// This builds the call without checking that the function exists, which lets a later test pass a
// misspelled name through to the checker.
Expr call(const char* fn, std::vector<Expr> args) { return Expr::call_extension_fn(name(fn), std::move(args)); }
Expr euid(const char* type, const char* id) { return lit(Literal(uid(type, id))); }

TEST(ValueCheck, Table) {
  struct Case {
    Type type;
    Expr expr;
    bool answer;
  };
  // A closed record rejects the undeclared b, while an open one accepts it even when its value is
  // unknown. A missing optional attribute is fine, a missing required one is not. An unknown fits
  // neither Long nor a set, but passes where nothing inspects it, as inside a set of any element.
  // Extension calls are judged by function and argument types.
  const Case cases[] = {
      {never(), lit(Literal(true)), false},
      {boolean(), lit(Literal(false)), true},
      {tru(), lit(Literal(true)), true},
      {tru(), lit(Literal(false)), false},
      {fls(), lit(Literal(false)), true},
      {boolean(), lit(Literal(1)), false},
      {lng(), lit(Literal(1)), true},
      {str(), lit(Literal("s")), true},
      {str(), lit(Literal(1)), false},
      {any_entity(), euid("User", "a"), true},
      {ety("User"), euid("User", "a"), true},
      {ety("User"), euid("Admin", "a"), false},  // no hierarchy is consulted
      {union_of({"Admin", "User"}), euid("Admin", "a"), true},
      {any_set(), Expr::set({lit(Literal(1)), unknown()}), true},  // elements not looked at
      {set(lng()), Expr::set({}), true},
      {set(lng()), Expr::set({lit(Literal(1)), lit(Literal("x"))}), false},
      {set(lng()), lit(Literal(1)), false},
      {rec({{"a", req(lng())}}), record({{"a", lit(Literal(1))}, {"b", lit(Literal(2))}}), false},
      {open_rec({{"a", req(lng())}}), record({{"a", lit(Literal(1))}, {"b", unknown()}}), true},
      {rec({{"a", req(lng())}, {"b", opt(str())}}), record({{"a", lit(Literal(1))}}), true},
      {rec({{"a", req(lng())}, {"b", opt(str())}}), record({{"b", lit(Literal("x"))}}), false},
      {rec({{"b", opt(str())}}), record({}), true},
      {rec({{"a", req(lng())}}), record({{"a", lit(Literal("x"))}}), false},
      {lng(), unknown(), false},
      {any_set(), unknown(), false},
      {ext("decimal"), call("decimal", {lit(Literal("not a decimal"))}), true},  // never evaluated
      {ext("ipaddr"), call("decimal", {lit(Literal("1.0"))}), false},
      {ext("ipaddr"), call("ip", {lit(Literal(5))}), false},  // argument of the wrong declared type
      {ext("ipaddr"), lit(Literal("10.0.0.1")), false},
      {rec({{"d", req(ext("duration"))}}), record({{"d", call("duration", {lit(Literal("1h"))})}}), true},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto got = t::typecheck_restricted_expr(c.type, c.expr, registry());
    // An error counts as a failed row too, and testing for it first keeps the dereference from
    // running without a value.
    if (!got || *got != c.answer) faults += c.type.to_string() + " vs " + ast::to_string(c.expr) + "\n";
  }
  EXPECT_EQ(faults, "");
}

TEST(ValueCheck, UnknownFunctionIsTheOnlyError) {
  auto got = t::typecheck_restricted_expr(set(ext("decimal")), Expr::set({call("decimel", {lit(Literal("1.0"))})}),
                                          registry());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "extension function `decimel` does not exist");
  // Not reached when an earlier element already answers false.
  auto earlier = t::typecheck_restricted_expr(set(ext("decimal")),
                                              Expr::set({lit(Literal(1)), call("decimel", {})}), registry());
  // The integer 1 already fails to be a decimal, so the check stops with false before it meets the
  // misspelled call. Element order therefore decides between an answer and an error.
  ASSERT_TRUE(earlier);
  EXPECT_FALSE(*earlier);
}

TEST(ValueCheck, PartialValues) {
  auto value = ast::Value::record({{"a", ast::Value(Literal(1))}, {"s", ast::Value::set({ast::Value(Literal("x"))})}});
  auto ty = rec({{"a", req(lng())}, {"s", req(set(str()))}});
  // Comparing the whole result with a bool holds only if it has a value, so an error would fail
  // here as well.
  EXPECT_EQ(t::typecheck_partial_value(ty, ast::PartialValue(value), registry()), true);
  EXPECT_EQ(t::typecheck_partial_value(rec({{"a", req(str())}}), ast::PartialValue(value), registry()), false);
  // A residual that is not restricted is false, not an error.
  ast::PartialValue residual(Expr(Expr::Var{ast::Var::Context}));
  EXPECT_EQ(t::typecheck_partial_value(Type::any_record(), residual, registry()), false);
  ast::PartialValue restricted_residual(record({{"a", unknown()}}));
  // The open record type declares no attributes, so the unknown under a is not inspected and the
  // residual fits.
  EXPECT_EQ(t::typecheck_partial_value(Type::any_record(), restricted_residual, registry()), true);
}

}  // namespace
