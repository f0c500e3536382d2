/*
 * Checks how extension values compare, hash, convert and print, using two small types that each
 * hold one number. The tests call the comparison methods on the bare objects first. They then work
 * on whole values, which pair such an object with the constructor name and arguments that rebuild
 * it. That pairing is what lets a value turn back into an expression and print as a constructor
 * call.
 */
#include <gtest/gtest.h>

#include <memory>

#include "orvane_policy_core/ast/extension_value.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/value.h"
#include "orvane_policy_core/ast/value_conversion.h"

namespace orvane_policy_core::ast {
namespace {

// The result of try_from is dereferenced unchecked, so the text must not be the reserved namespace
// word.
Name name_of(std::string text) { return Name::unqualified(*UnreservedId::try_from(Id(std::move(text)))); }

// Two small concrete extension types, enough to exercise the interface.
class Tenths final : public InternalExtensionValue {
 public:
  explicit Tenths(long tenths) : tenths_(tenths) {}
  std::string debug_form() const override { return "Tenths(" + std::to_string(tenths_) + ")"; }
  Name type_name() const override { return name_of("decimal"); }
  bool supports_operator_overloading() const override { return false; }
  // Rebuilds the value as a call on its printed text: 15 tenths become decimal("1.5").
  RestrictedExpr canonical_repr() const override {
    return RestrictedExpr::new_unchecked(
        Expr::call_extension_fn(name_of("decimal"), {Expr(Expr::Lit{Literal(text())})}));
  }
  // The cast gives null for any other concrete type, so a mismatch is plain inequality and the
  // numbers are never compared across types.
  bool equals_extvalue(const InternalExtensionValue& other) const override {
    auto* same = dynamic_cast<const Tenths*>(&other);
    return same != nullptr && same->tenths_ == tenths_;
  }
  // Within the type the number decides. Across types the type name does, so a mixed collection
  // still has one consistent order.
  std::weak_ordering cmp_extvalue(const InternalExtensionValue& other) const override {
    if (auto* same = dynamic_cast<const Tenths*>(&other)) return tenths_ <=> same->tenths_;
    return cmp_by_type_name(*this, other);
  }
  // Splits the number into whole part and last digit: 15 gives 15 / 10 = 1 and 15 % 10 = 5, so
  // "1.5", and 20 gives "2.0".
  std::string text() const { return std::to_string(tenths_ / 10) + "." + std::to_string(tenths_ % 10); }

 private:
  long tenths_;
};

class Instant final : public InternalExtensionValue {
 public:
  explicit Instant(long ms) : ms_(ms) {}
  std::string debug_form() const override { return "Instant"; }
  Name type_name() const override { return name_of("datetime"); }
  bool supports_operator_overloading() const override { return true; }
  RestrictedExpr canonical_repr() const override {
    // The argument is the same "x" whatever ms_ holds, so this call does not tell two instants
    // apart; equality and order read ms_ instead.
    return RestrictedExpr::new_unchecked(Expr::call_extension_fn(name_of("datetime"), {Expr(Expr::Lit{Literal("x")})}));
  }
  bool equals_extvalue(const InternalExtensionValue& other) const override {
    auto* same = dynamic_cast<const Instant*>(&other);
    return same != nullptr && same->ms_ == ms_;
  }
  std::weak_ordering cmp_extvalue(const InternalExtensionValue& other) const override {
    if (auto* same = dynamic_cast<const Instant*>(&other)) return ms_ <=> same->ms_;
    return cmp_by_type_name(*this, other);
  }

 private:
  long ms_;
};

// The object is built first because the argument is its own text, which keeps the stored call and
// the stored number in agreement.
Value decimal_value(long tenths) {
  auto object = std::make_shared<const Tenths>(tenths);
  std::vector<RestrictedExpr> args = {RestrictedExpr::new_unchecked(Expr(Expr::Lit{Literal(object->text())}))};
  return Value(ValueKind(std::make_shared<const RepresentableExtensionValue>(name_of("decimal"), std::move(args), object)));
}

Value instant_value(long ms) {
  auto object = std::make_shared<const Instant>(ms);
  std::vector<RestrictedExpr> args = {RestrictedExpr::new_unchecked(Expr(Expr::Lit{Literal("x")}))};
  return Value(
      ValueKind(std::make_shared<const RepresentableExtensionValue>(name_of("datetime"), std::move(args), object)));
}

TEST(ExtensionValueTest, DifferentConcreteTypesAreUnequalAndOrderByTypeName) {
  Tenths d(15);
  Instant t(0);
  EXPECT_FALSE(d.equals_extvalue(t));
  EXPECT_FALSE(t.equals_extvalue(d));
  // The names share "d" and differ at the second letter, 'a' against 'e'. Both directions are
  // checked, since each type has its own cmp_extvalue.
  EXPECT_EQ(t.cmp_extvalue(d), std::weak_ordering::less);  // datetime before decimal
  EXPECT_EQ(d.cmp_extvalue(t), std::weak_ordering::greater);
  EXPECT_TRUE(d.equals_extvalue(Tenths(15)));
  EXPECT_EQ(d.cmp_extvalue(Tenths(20)), std::weak_ordering::less);
}

TEST(ExtensionValueTest, ValuesOfExtensionKind) {
  // Two separate objects with the same number, so equality and hash must look at content and not
  // at the pointer.
  Value a = decimal_value(15);
  Value b = decimal_value(15);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Value>()(a), std::hash<Value>()(b));
  EXPECT_NE(a, decimal_value(20));
  EXPECT_LT(a, decimal_value(20));
  // 99 is larger than 15, yet the instant comes first: the type name outranks the number.
  EXPECT_LT(instant_value(99), a);
  // Every record orders before every extension value.
  EXPECT_LT(Value::record({{"z", Value(1)}}), instant_value(0));
  EXPECT_NE(a, instant_value(15));

  types::Type type = a.type_of();
  EXPECT_EQ(type.kind(), types::TypeKind::Extension);
  EXPECT_EQ(type.to_string(), "decimal");

  // Three members go in, two of them equal, so two remain.
  Value set = Value::set({decimal_value(20), decimal_value(15), decimal_value(15)});
  EXPECT_EQ(set.as_set()->size(), 2u);
  // fast() is null for this set, so the lookup below has to succeed without it.
  EXPECT_EQ(set.as_set()->fast(), nullptr);
  EXPECT_TRUE(set.as_set()->contains(decimal_value(20)));
}

TEST(ExtensionValueTest, ConvertsBackIntoItsConstructorCall) {
  Value value = decimal_value(15);
  Expr expr = to_expr(value);
  const auto* call = expr.as<Expr::ExtensionFunctionApp>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->fn_name->to_string(), "decimal");
  ASSERT_EQ(call->args->size(), 1u);
  const auto* arg = (*call->args)[0].as<Expr::Lit>();
  ASSERT_NE(arg, nullptr);
  EXPECT_EQ(arg->lit, Literal("1.5"));
  // The expression was made from a value and not read from text, so it has no place in a source.
  EXPECT_FALSE(expr.source_loc().has_value());
  // Both ways back to an expression, to_expr and the extension value's own method, must agree.
  EXPECT_EQ(value.as_extension()->to_restricted_expr().expr(), expr);
}

TEST(ExtensionValueTest, PrintsAsItsConstructorCall) {
  // Whatever printer expressions use, an extension value prints as its rebuilding call.
  Expr call = Expr::call_extension_fn(name_of("decimal"), {Expr(Expr::Lit{Literal("2.0")})});
  EXPECT_EQ(decimal_value(20).to_string(), to_string(call));
  EXPECT_EQ(Value::record({{"d", decimal_value(20)}}).to_string(), "{d: " + to_string(call) + "}");
}

}  // namespace
}  // namespace orvane_policy_core::ast
