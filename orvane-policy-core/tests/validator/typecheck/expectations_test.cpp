#include "orvane_policy_core/validator/typecheck/expectations.h"

#include <gtest/gtest.h>

#include "validator/type_support.h"

namespace {

using namespace vtest;
using namespace orvane_policy_core::validator::typecheck;
namespace ve = orvane_policy_core::validator::diagnostics::validation_errors;
using t::Capability;
using t::CapabilitySet;
using t::Type;
using TE = t::TypedExpr;

const ast::PolicyID pid("p");

ast::Expr var(ast::Var v) { return ast::Expr(ast::Expr::Var{v}); }
// The node is the same `principal` variable whatever the type, since these tests look at the type
// alone. A nullopt type stands for an expression that its own check could not type.
TE typed(std::optional<Type> ty) { return TE(TE::Var{ast::Var::Principal}, std::nullopt, std::move(ty)); }

// A checker stand-in that answers what it is given, counting its calls.
struct Scripted {
  TypecheckAnswer answer;
  int* calls;
  TypecheckAnswer operator()(const CapabilitySet&, const ast::Expr&) {
    ++*calls;
    return std::move(answer);
  }
};

TEST(TypecheckAnswer, ThenTypecheckKeepsFailuresAndStopsAtTheLimit) {
  int ran = 0;
  auto f = [&](TE e, CapabilitySet caps) {
    ++ran;
    // The answers fed in below were built without capabilities, so the continuation must see an
    // empty set.
    EXPECT_TRUE(caps.empty());
    return TypecheckAnswer::success(std::move(e));
  };
  // The continuation runs on the failed answer's expression and itself succeeds, yet the result
  // stays a failure: a later success cannot undo an earlier miss.
  auto failed = TypecheckAnswer::failure(typed(lng())).then_typecheck(f);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(failed.is_failure());
  // The limit carries no expression to hand on, so the continuation is skipped, `ran` stays at 1
  // and into_typed_expr gives nothing.
  auto limit = TypecheckAnswer::recursion_limit().then_typecheck(f);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(limit.is_recursion_limit());
  EXPECT_FALSE(std::move(limit).into_typed_expr().has_value());
  auto ok = TypecheckAnswer::success(typed(lng())).then_typecheck(f);
  EXPECT_TRUE(ok.is_success());
  EXPECT_TRUE(std::move(ok).into_fail().is_failure());
}

TEST(TypecheckAnswer, SequenceStopsProducingAtTheLimitButStillCombines) {
  int produced = 0;
  // Starts at a number the producer cannot reach, so a combiner that was never called would show
  // up in the check below.
  std::size_t pairs_seen = 99;
  auto result = TypecheckAnswer::sequence_all_then_typecheck(
      [&]() -> std::optional<TypecheckAnswer> {
        ++produced;
        if (produced == 1) return TypecheckAnswer::success(typed(lng()));
        if (produced == 2) return TypecheckAnswer::recursion_limit();
        if (produced == 3) return TypecheckAnswer::success(typed(str()));
        return std::nullopt;
      },
      [&](std::vector<std::pair<TE, CapabilitySet>> pairs) {
        pairs_seen = pairs.size();
        return TypecheckAnswer::success(typed(boolean()));
      });
  // The second answer is the limit, so the third is never asked for. The combiner still gets the
  // one pair gathered before it, but its success is replaced by the limit.
  EXPECT_EQ(produced, 2);
  EXPECT_EQ(pairs_seen, 1u);
  EXPECT_TRUE(result.is_recursion_limit());

  std::vector<TypecheckAnswer> answers;
  answers.push_back(TypecheckAnswer::success(typed(lng())));
  // A failure, even an untyped one, still yields a pair, so the combiner sees both operands.
  answers.push_back(TypecheckAnswer::failure(typed(std::nullopt)));
  auto failed = TypecheckAnswer::sequence_all_then_typecheck(std::move(answers), [&](auto pairs) {
    EXPECT_EQ(pairs.size(), 2u);
    return TypecheckAnswer::success(typed(boolean()));
  });
  ASSERT_TRUE(failed.is_failure());
  // The outcome is a failure, but the expression is the one the combiner built, with its boolean
  // type intact.
  EXPECT_EQ(std::move(failed).into_typed_expr()->data(), boolean());
}

TEST(Expectations, MetMissedAndUntypedOperands) {
  std::vector<ValidationError> errors;
  // The scope refers to `errors` rather than owning a list, which is why the checks below can read
  // the vector directly.
  ExpectationScope scope{pid, errors};
  auto loc = ast::Loc::make(3, 4, orvane_policy_core::parser::share_source("1 + 2"));
  const ast::Expr operand = ast::Expr(ast::Expr::Var{ast::Var::Principal}, loc);
  // A capability that the operand's answer will carry, used to tell whether it is passed on or
  // dropped.
  CapabilitySet caps{Capability::attribute(operand, "a")};
  int calls = 0;

  // A singleton boolean meets the boolean expectation; capabilities pass through.
  auto met = expect_type(scope, {}, operand, boolean(), HelpRule::None,
                         Scripted{TypecheckAnswer::success(typed(tru()), caps), &calls});
  ASSERT_TRUE(met.is_success());
  EXPECT_EQ(std::get<TypecheckAnswer::Success>(met.variant()).capabilities, caps);
  EXPECT_TRUE(errors.empty());

  // An operand its own check left untyped is not reported again.
  auto untyped = expect_type(scope, {}, operand, str(), HelpRule::None,
                             Scripted{TypecheckAnswer::failure(typed(std::nullopt)), &calls});
  EXPECT_TRUE(untyped.is_failure());
  EXPECT_TRUE(errors.empty());

  // A miss: one error at the operand, the node's type cleared, capabilities dropped.
  auto missed = expect_type(scope, {}, operand, str(), HelpRule::None,
                            Scripted{TypecheckAnswer::success(typed(lng()), caps), &calls});
  ASSERT_TRUE(missed.is_failure());
  // With the type gone, an enclosing expectation would take the untyped path tested above, so one
  // mistake is not reported again at each level.
  EXPECT_EQ(std::move(missed).into_typed_expr()->data(), std::nullopt);
  ASSERT_EQ(errors.size(), 1u);
  const auto* err = errors[0].as<ve::UnexpectedType>();
  ASSERT_NE(err, nullptr);
  // The expected types are a list even for a single expectation, because the error also serves
  // expect_one_of_types.
  EXPECT_EQ(err->expected, std::vector<Type>{str()});
  EXPECT_EQ(err->actual, lng());
  EXPECT_EQ(err->source_loc, loc);
  EXPECT_EQ(errors[0].message(), "for policy `p`, unexpected type: expected String but saw Long");

  // A failed operand that kept its type is still tested.
  errors.clear();
  auto failed_typed = expect_type(scope, {}, operand, str(), HelpRule::None,
                                  Scripted{TypecheckAnswer::failure(typed(lng())), &calls});
  EXPECT_TRUE(failed_typed.is_failure());
  // The answer was a failure already, so only the error count shows that Long was really compared
  // with String.
  EXPECT_EQ(errors.size(), 1u);

  // The recursion limit passes through unchanged.
  errors.clear();
  auto limit = expect_type(scope, {}, operand, str(), HelpRule::None, Scripted{TypecheckAnswer::recursion_limit(), &calls});
  EXPECT_TRUE(limit.is_recursion_limit());
  EXPECT_TRUE(errors.empty());
  // Five expectations, five calls: the operand is checked exactly once whether it succeeds, fails
  // or hits the limit.
  EXPECT_EQ(calls, 5);
}

TEST(Expectations, OneOfSeveralTypesAndAnEmptyList) {
  std::vector<ValidationError> errors;
  ExpectationScope scope{pid, errors};
  const ast::Expr operand = var(ast::Var::Resource);
  // The order matters for the text: the message below names the set first and the entity second.
  const std::vector<Type> expected{set(any_entity()), any_entity()};
  int calls = 0;
  auto check = [&](Type actual) {
    return expect_one_of_types(scope, {}, operand, expected, HelpRule::MembershipRight,
                               Scripted{TypecheckAnswer::success(typed(actual)), &calls});
  };
  // Accepting `User` for any_entity follows the permissive subtype rule; the strict one refuses
  // that pair.
  EXPECT_TRUE(check(ety("User")).is_success());
  EXPECT_TRUE(check(set(ety("User"))).is_success());
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(check(str()).is_failure());
  ASSERT_EQ(errors.size(), 1u);
  // MembershipRight on a string selects TryUsingLike, and this is the text of that hint.
  EXPECT_EQ(errors[0].help(), "try using `like` to examine the contents of a string");
  EXPECT_EQ(errors[0].message(),
            "for policy `p`, unexpected type: expected Set<__orvane::internal::AnyEntity>, or "
            "__orvane::internal::AnyEntity but saw String");
  errors.clear();
  // `never` is below other types in the lattice, so it would meet an ordinary expectation. It
  // still fails here because an empty list offers nothing to match, and the error carries an empty
  // list too.
  auto none = expect_one_of_types(scope, {}, operand, {}, HelpRule::None,
                                  Scripted{TypecheckAnswer::success(typed(never())), &calls});
  EXPECT_TRUE(none.is_failure());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].as<ve::UnexpectedType>()->expected.empty());
}

TEST(Expectations, HintRules) {
  struct Case {
    HelpRule rule;
    Type actual;
    std::optional<UnexpectedTypeHelp> help;
  };
  using H = UnexpectedTypeHelp;
  // The hint depends on the rule and the type together. A string gives ConcatenationNotSupported
  // under ArithmeticAdd, no hint under Arithmetic, TryUsingLike under Containment and
  // TryUsingEqEmptyString under Emptiness.
  const Case cases[] = {
      {HelpRule::None, str(), std::nullopt},
      {HelpRule::ArithmeticAdd, str(), H::ConcatenationNotSupported},
      {HelpRule::ArithmeticAdd, set(lng()), H::SetOperationsNotSupported},
      {HelpRule::Arithmetic, str(), std::nullopt},
      {HelpRule::Arithmetic, any_set(), H::SetOperationsNotSupported},
      {HelpRule::Arithmetic, boolean(), std::nullopt},
      {HelpRule::Containment, str(), H::TryUsingLike},
      {HelpRule::Containment, ety("U"), H::TryUsingIn},
      {HelpRule::Containment, any_entity(), H::TryUsingIn},
      {HelpRule::Containment, rec({}), H::TryUsingHas},
      {HelpRule::Containment, lng(), std::nullopt},
      {HelpRule::SingleElement, lng(), H::TryUsingSingleContains},
      {HelpRule::MembershipLeft, str(), H::TryUsingContains},
      {HelpRule::MembershipRight, str(), H::TryUsingLike},
      {HelpRule::MembershipRight, set(lng()), H::TryUsingContains},
      {HelpRule::MembershipRight, lng(), std::nullopt},
      {HelpRule::Emptiness, str(), H::TryUsingEqEmptyString},
      {HelpRule::Emptiness, lng(), std::nullopt},
      {HelpRule::Pattern, ety("U"), H::TryUsingIs},
      {HelpRule::Pattern, lng(), std::nullopt},
      {HelpRule::TypeTest, str(), H::TypeTestNotSupported},
  };
  std::string faults;
  for (const Case& c : cases) {
    auto got = apply_help_rule(c.rule, c.actual);
    // The rule is printed as its enum number, so count the enumerators to find the row that
    // failed.
    if (got != c.help) faults += std::to_string(static_cast<int>(c.rule)) + " on " + c.actual.to_string() + "\n";
  }
  EXPECT_EQ(faults, "");
  // Addition has a rule of its own because only there does a string operand earn the concatenation
  // hint; multiplication takes the general one.
  EXPECT_EQ(arithmetic_rule(ast::BinaryOp::Add), HelpRule::ArithmeticAdd);
  EXPECT_EQ(arithmetic_rule(ast::BinaryOp::Mul), HelpRule::Arithmetic);
}

TEST(Expectations, LeastUpperBoundOrError) {
  std::vector<ValidationError> errors;
  ExpectationScope scope{pid, errors};
  const ast::Expr e = var(ast::Var::Context);
  // No types at all join to `never`, the value the fold starts from.
  EXPECT_EQ(least_upper_bound_or_error(scope, e, {}, ve::LubContext::Set), never());
  std::vector<std::optional<Type>> with_gap{lng(), std::nullopt};
  // One untyped operand leaves the whole join untyped, and without an error, so a caller must not
  // read nullopt as proof that something was reported here.
  EXPECT_EQ(least_upper_bound_or_error(scope, e, with_gap, ve::LubContext::Set), std::nullopt);
  EXPECT_TRUE(errors.empty());
  std::vector<std::optional<Type>> bools{tru(), fls()};
  EXPECT_EQ(least_upper_bound_or_error(scope, e, bools, ve::LubContext::Conditional), boolean());
  // String comes first and appears twice, yet the message names Long and then String, once each:
  // the types are reported as an ordered set, not as passed.
  std::vector<std::optional<Type>> clash{str(), lng(), str()};
  EXPECT_EQ(least_upper_bound_or_error(scope, e, clash, ve::LubContext::Equality), std::nullopt);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message(), "the types Long and String are not compatible");
  // The Equality context selects this wording, and the policy is named here rather than in the
  // message.
  EXPECT_EQ(errors[0].help(), "for policy `p`, both operands to a `==` expression must have compatible types. Types "
                              "must be exactly equal to be compatible");
}

TEST(Capabilities, ShapeEqualityAndOrder) {
  const ast::Expr a1 = var(ast::Var::Principal);
  // Same shape as `a1` but with a source location, to show that the location plays no part in
  // comparing capabilities.
  const ast::Expr a2 = ast::Expr(ast::Expr::Var{ast::Var::Principal},
                                 ast::Loc::make(0, 1, orvane_policy_core::parser::share_source("p")));
  const ast::Expr b = var(ast::Var::Resource);
  CapabilitySet s{Capability::attribute(a1, "x"), Capability::attribute(a2, "x"), Capability::attribute(b, "x")};
  // The entries for `a1` and `a2` collapse into one, leaving principal and resource.
  EXPECT_EQ(s.size(), 2u);
  // An attribute capability takes its key as plain text, a tag capability as an expression, here
  // the literal "x".
  const ast::Expr tag = ast::Expr(ast::Expr::Lit{ast::Literal("x")});
  EXPECT_LT(Capability::attribute(a1, "x"), Capability::tag(a1, tag));  // same target and key: attributes first
  auto both = t::capability_intersection(s, CapabilitySet{Capability::attribute(b, "x")});
  EXPECT_EQ(both.size(), 1u);
  // The tag on `a1` does not merge with the attribute of the same key, so two entries plus one
  // make three.
  EXPECT_EQ(t::capability_union(s, CapabilitySet{Capability::tag(a1, tag)}).size(), 3u);
}

}  // namespace
