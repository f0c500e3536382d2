#include "orvane_policy_core/ast/request.h"

#include <gtest/gtest.h>

#include "expr_test_support.h"

namespace {

using namespace expr_test;
using orvane_policy_core::evaluator::EvaluationError;

// Evaluates records of literals; an unknown anywhere leaves the record as a residual; a call
// of `fail` is an evaluation error; a record it is asked to evaluate into something else when
// the record has an attribute named `not_a_record`.
struct FakeInterpreter : PartialInterpreter {
  // Returns at the first field that decides the outcome, but an unknown only sets a flag, so a
  // failing call or `not_a_record` met after it still takes precedence.
  std::expected<PartialValue, EvaluationError> partial_interpret(
      BorrowedRestrictedExpr expr) const override {
    const auto* record = expr.expr().as<Expr::Record>();
    // A non-record becomes the long 0 instead of an error, so this fake never reports an
    // evaluation error for one.
    if (!record) return PartialValue(Value(Literal(std::int64_t{0})));
    std::vector<std::pair<std::string, Value>> values;
    bool residual = false;
    for (const auto& [name, e] : *record->fields) {
      if (name == "not_a_record") return PartialValue(Value(Literal(true)));
      if (e.as<Expr::Unknown>()) residual = true;
      else if (auto* call = e.as<Expr::ExtensionFunctionApp>())
        return std::unexpected(EvaluationError::wrong_num_arguments(call->fn_name, 1, 0));
      else if (auto* lit = e.as<Expr::Lit>()) values.emplace_back(name, Value(lit->lit));
    }
    // Hands back the whole input, known fields included. That is why {a: 1, u: unknown} gives a
    // context with two residuals rather than one, and why its field map can be the very one of the
    // input.
    if (residual) return PartialValue(expr.expr());
    return PartialValue(Value::record(std::move(values), expr.expr().source_loc()));
  }
};

// Covers the two states of a built context: values when each field is known, residuals as soon as
// one is not.
TEST(Context, FromExpressions) {
  FakeInterpreter evaluator;
  auto empty = Context::from_expr(BorrowedRestrictedExpr::new_unchecked(record({})), evaluator);
  ASSERT_TRUE(empty.has_value());
  ASSERT_NE(empty->as_values(), nullptr);
  EXPECT_TRUE(empty->as_values()->empty());

  // Given with `b` first, so the printed forms below also show that fields come out in name order.
  Expr literals = record({{"b", lit(2)}, {"a", lit_str("x")}});
  auto known = Context::from_expr(BorrowedRestrictedExpr::new_unchecked(literals), evaluator);
  ASSERT_TRUE(known.has_value());
  ASSERT_NE(known->as_values(), nullptr);
  EXPECT_EQ(known->as_values()->at("b"), Value(Literal(std::int64_t{2})));
  // A limit of 1 prints one field and then the dots: `a`, the first by name, not `b`, the first
  // given.
  EXPECT_EQ(known->to_string_bounded(1), "{a: \"x\", .. }");
  EXPECT_EQ(known->to_string(), "{a: \"x\", b: 2}");

  Expr with_unknown = record({{"a", lit(1)}, {"u", B{}.unknown({"u", std::nullopt})}});
  auto residual = Context::from_expr(BorrowedRestrictedExpr::new_unchecked(with_unknown), evaluator);
  ASSERT_TRUE(residual.has_value());
  ASSERT_NE(residual->as_residuals(), nullptr);
  EXPECT_EQ(residual->as_residuals()->size(), 2u);
  // Shares the record's map rather than copying it.
  EXPECT_EQ(residual->as_residuals(), with_unknown.as<Expr::Record>()->fields.get());
  EXPECT_EQ(*residual->to_partial_value().as_residual(), with_unknown);
}

// The expected number is the position of the alternative in the error's variant, so reordering
// those alternatives changes this table. The last row is a proper record that the interpreter
// turns into `true`; it must be reported as an internal error (3), not as a non-record input (0).
TEST(Context, Failures) {
  FakeInterpreter evaluator;
  struct Case {
    const char* what;
    Expr e;
    std::size_t variant;  // NotARecord, Evaluation, ExpressionConstruction, Internal
  };
  const Case cases[] = {
      {"literal", lit(1), 0},
      {"set", set({lit(1), lit(2)}), 0},
      {"evaluation error", record({{"a", B{}.call_extension_fn(name("fail"), {})}}), 1},
      {"evaluated into a non-record", record({{"not_a_record", lit(1)}}), 3},
  };
  for (const auto& c : cases) {
    auto made = Context::from_expr(BorrowedRestrictedExpr::new_unchecked(c.e), evaluator);
    // An assertion rather than an expectation, because reading error() of a result that holds a
    // value is undefined behaviour.
    ASSERT_FALSE(made.has_value()) << c.what;
    EXPECT_EQ(made.error().variant().index(), c.variant) << c.what;
  }
  auto not_record = Context::from_expr(BorrowedRestrictedExpr::new_unchecked(lit(1)), evaluator);
  ASSERT_NE(not_record.error().as_not_a_record(), nullptr);
  EXPECT_EQ(not_record.error().as_not_a_record()->expr, lit(1));
  EXPECT_EQ(not_record.error().message(), "expression is not a record: " + to_string(lit(1)));
  auto internal = Context::from_expr(
      BorrowedRestrictedExpr::new_unchecked(record({{"not_a_record", lit(1)}})), evaluator);
  // Looks for a fragment, so the rest of the message can change without failing here.
  EXPECT_NE(internal.error().message().find(
                "`from_restricted_partial_val_unchecked` should succeed when called on a record."),
            std::string::npos);
}

TEST(Context, FromPartialValues) {
  auto from_value = Context::from_restricted_partial_val_unchecked(
      PartialValue(Value::record({{"k", Value(Literal(true))}}, loc(0, 1))));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->as_values()->size(), 1u);
  // The input had a location and the expected value has none. Values compare without locations, so
  // this checks contents only.
  EXPECT_EQ(from_value->to_partial_value(), PartialValue(Value::record({{"k", Value(Literal(true))}})));

  Loc at = loc(2, 4);
  auto not_record = Context::from_restricted_partial_val_unchecked(
      PartialValue(Value(Literal(std::int64_t{5}), at)));
  ASSERT_FALSE(not_record.has_value());
  ASSERT_NE(not_record.error().as_not_a_record(), nullptr);
  // The offending value 5 comes back as a literal expression. Equality does not show whether its
  // location survived the conversion, so the next line checks that separately.
  EXPECT_EQ(not_record.error().as_not_a_record()->expr, lit(5));
  ASSERT_TRUE(not_record.error().as_not_a_record()->expr.source_loc().has_value());

  auto residual_not_record =
      Context::from_restricted_partial_val_unchecked(PartialValue(B{}.unknown({"u", std::nullopt})));
  ASSERT_FALSE(residual_not_record.has_value());
  EXPECT_EQ(residual_not_record.error().as_not_a_record()->expr, B{}.unknown({"u", std::nullopt}));
}

// A known entry evaluates to its uid, and the variable passed in leaves no trace in the result. An
// unknown entry takes its name from the variable, so Var::Resource gives an unknown called
// "resource", with the entity type attached only if one was given.
TEST(EntityUIDEntry, Evaluation) {
  Loc at = loc(1, 3);
  PartialValue known = EntityUIDEntry::known(uid("User", "alice"), at).evaluate(Var::Principal);
  ASSERT_NE(known.as_value(), nullptr);
  EXPECT_EQ(*known.as_value(), Value(Literal(uid("User", "alice"))));
  ASSERT_TRUE(known.as_value()->loc().has_value());
  EXPECT_EQ(known.as_value()->loc()->start(), 1u);

  PartialValue typed = EntityUIDEntry::unknown(etype("Photo"), at).evaluate(Var::Resource);
  ASSERT_NE(typed.as_residual(), nullptr);
  EXPECT_EQ(*typed.as_residual(), B{}.unknown({"resource", types::Type::entity(etype("Photo"))}));
  EXPECT_EQ(typed.as_residual()->source_loc()->start(), 1u);

  PartialValue untyped = EntityUIDEntry::unknown().evaluate(Var::Action);
  EXPECT_EQ(*untyped.as_residual(), B{}.unknown({"action", std::nullopt}));
}

struct RefusingSchema {
  // Mutable because validation is a const method and still has to count.
  mutable int calls = 0;
  std::expected<void, std::string> validate_request(const Request& r, const int&) const {
    ++calls;
    // Dereferences the action without a check, so requests validated by this schema need a known
    // action.
    if (r.action().as_known()->euid->eid().as_str() == "forbidden") return std::unexpected("no");
    return {};
  }
};

TEST(Request, BuiltWithOrWithoutASchema) {
  Loc p = loc(0, 1), a = loc(2, 3), r = loc(4, 5);
  Request plain = Request::new_unchecked({uid("User", "u"), p}, {uid("Action", "view"), a},
                                         {uid("Photo", "x"), r}, Context::empty());
  ASSERT_NE(plain.principal().as_known(), nullptr);
  EXPECT_EQ(plain.principal().loc()->start(), 0u);
  EXPECT_EQ(plain.resource().loc()->start(), 4u);
  EXPECT_EQ(plain.action().as_known()->euid->eid().as_str(), "view");
  ASSERT_TRUE(plain.context().has_value());

  RefusingSchema schema;
  // Only fills the extensions parameter, which the schema above takes as an int and does not read.
  int extensions = 0;
  auto ok = Request::new_checked({uid("User", "u"), p}, {uid("Action", "view"), a},
                                 {uid("Photo", "x"), r}, Context::empty(), &schema, extensions);
  EXPECT_TRUE(ok.has_value());
  auto refused = Request::new_checked({uid("User", "u"), p}, {uid("Action", "forbidden"), a},
                                      {uid("Photo", "x"), r}, Context::empty(), &schema, extensions);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no");
  // One call for the accepted request and one for the refused one.
  EXPECT_EQ(schema.calls, 2);
  // With a null schema the same "forbidden" action goes through, since nothing validates it. The
  // cast gives the null pointer the schema type that a bare nullptr could not supply.
  auto unchecked = Request::new_checked({uid("User", "u"), p}, {uid("Action", "forbidden"), a},
                                        {uid("Photo", "x"), r}, Context::empty(),
                                        static_cast<const RefusingSchema*>(nullptr), extensions);
  EXPECT_TRUE(unchecked.has_value());
}

}  // namespace
