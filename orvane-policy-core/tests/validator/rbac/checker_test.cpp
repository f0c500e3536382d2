// The single-environment checker on trees built directly: calls the policy text cannot spell,
// the environment of an undeclared action, and input too deep for the stack.
#include "orvane_policy_core/validator/typecheck/single_env_typechecker.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "orvane_policy_core/ast/expr_tree_builder.h"
#include "validator/validation_support.h"

namespace {

using namespace validation_test;
namespace tc = orvane_policy_core::validator::typecheck;
namespace types = orvane_policy_core::validator::types;
using B = ast::ExprBuilder<>;

struct Checked {
  tc::TypecheckAnswer answer;
  tc::Errors errors;
};

Checked check(const ast::Expr& e, const tc::RequestEnv& env) {
  static const ast::PolicyID id("p");
  tc::SingleEnvTypechecker checker(*photo_schema(), v::extensions::ExtensionSchemas::all_available(), id, env,
                                   types::ValidationMode::Strict);
  tc::Errors errors;
  auto answer = checker.typecheck({}, e, errors);
  return {std::move(answer), std::move(errors)};
}

tc::RequestEnv view_env() {
  return tc::RequestEnv::DeclaredAction{schema_test::euid("User", "").entity_type(), schema_test::euid("Action", "view"),
                                        schema_test::euid("Photo", "").entity_type(),
                                        types::Type::closed_record_with_required_attributes({}), std::nullopt,
                                        std::nullopt};
}

std::string type_of(tc::TypecheckAnswer answer) {
  auto typed = std::move(answer).into_typed_expr();
  if (!typed) return "<limit>";
  return typed->data() ? typed->data()->to_string() : "<none>";
}

TEST(Checker, UndefinedFunctionStillChecksItsArguments) {
  auto bad_arg = B().get_attr(B().var(ast::Var::Principal), "nope");
  auto call = B().call_extension_fn(schema_test::euid("a::b::f", "").entity_type().name(), {bad_arg, B().val(1)});
  auto checked = check(call, view_env());
  EXPECT_TRUE(checked.answer.is_failure());
  EXPECT_EQ(describe(checked.errors),
            (std::vector<std::string>{"UndefinedFunction `-`: for policy `p`, undefined extension function: a::b::f",
                                      "UnsafeAttributeAccess `-`: for policy `p`, attribute `nope` on entity type `User` not found [did you mean `home`?]"}));
}

TEST(Checker, UndeclaredActionEnvironment) {
  const tc::RequestEnv undeclared = tc::RequestEnv::UndeclaredAction{};
  struct Row {
    ast::Expr expr;
    std::string type;
  };
  const std::vector<Row> rows = {
      {B().var(ast::Var::Principal), "__orvane::internal::AnyEntity"},
      {B().var(ast::Var::Context), "__orvane::internal::OpenRecord{}"},
      // `action` is no literal here: equality and membership fall back to the types.
      {B().is_eq(B().var(ast::Var::Action), B().val(schema_test::euid("Action", "view"))), "Bool"},
      {B().is_in(B().var(ast::Var::Action), B().val(schema_test::euid("Action", "readOnly"))), "Bool"},
      {B().is_eq(B().var(ast::Var::Action), B().val(schema_test::euid("Action", "view"))), "Bool"},
      {B().slot(ast::SlotId::principal()), "__orvane::internal::AnyEntity"},
  };
  for (const auto& row : rows) EXPECT_EQ(type_of(check(row.expr, undeclared).answer), row.type) << ast::to_string(row.expr);
  // The declared environment decides the same tests from the hierarchy.
  EXPECT_EQ(type_of(check(rows[2].expr, view_env()).answer), "__orvane::internal::True");
  EXPECT_EQ(type_of(check(rows[3].expr, view_env()).answer), "__orvane::internal::True");
  EXPECT_EQ(type_of(check(B().unknown(ast::Unknown{"u", std::nullopt}), view_env()).answer), "<none>");
}

ast::Expr deep_not(std::size_t depth) {
  ast::Expr e = B().val(true);
  for (std::size_t i = 0; i < depth; ++i) e = B().not_(std::move(e));
  return e;
}

// 100,000 nested operators: the walk stops at the stack guard instead of overflowing, and the
// validation of a policy holding them reports the recursion limit once, with the errors found
// before it.
TEST(Checker, DeepInputStopsAtTheStackGuard) {
  const ast::Expr deep = deep_not(100000);
  EXPECT_TRUE(check(deep, view_env()).answer.is_recursion_limit());

  ast::Expr cond = B().and_(B().is_eq(B().add(B().val(1), B().val(std::string("a"))), B().val(1)), deep);
  ast::Template t(ast::PolicyID("deep"), std::nullopt, ast::Annotations(), ast::Effect::Permit, ast::PrincipalConstraint{},
                  ast::ActionConstraint::any(), ast::ResourceConstraint{}, std::move(cond));
  ast::PolicySet set;
  ASSERT_TRUE(set.add_static(*ast::StaticPolicy::try_from(t)).has_value());
  v::Validator validator(photo_schema());
  auto result = validator.validate(set, v::ValidationMode::Strict);
  EXPECT_EQ(describe(result.errors),
            (std::vector<std::string>{
                "UnexpectedType `-`: for policy `deep`, unexpected type: expected Long but saw String [Orvane does not support string concatenation]",
                "RecursionLimit `-`: for policy `deep`, recursion limit reached"}));
  EXPECT_TRUE(result.warnings.empty());
}

}  // namespace

namespace has_paths {

tc::RequestEnv env_with_context(types::Type context) {
  return tc::RequestEnv::DeclaredAction{schema_test::euid("User", "").entity_type(), schema_test::euid("Action", "view"),
                                        schema_test::euid("Photo", "").entity_type(), std::move(context), std::nullopt,
                                        std::nullopt};
}

// { a: inner } with `a` optional or required, closed.
types::Type record_of_a(types::Type inner, bool required) {
  return types::Type::record_with_attributes(
      types::Attributes::with_attributes({{"a", types::AttributeType{std::move(inner), required}}}),
      types::OpenTag::ClosedAttributes);
}

// `context has a.a...a` as the lowering spells it: each access one cell shared with the next step.
ast::Expr shared_path(std::size_t n) {
  return B().has_path(B::share(B().var(ast::Var::Context)), {"a", std::vector<std::string>(n - 1, "a")});
}

// The same tree with no cell shared: every step builds its own copy of the prefix.
ast::Expr unshared_path(std::size_t n) {
  auto access = [](std::size_t len) {
    ast::Expr e = B().var(ast::Var::Context);
    for (std::size_t i = 0; i < len; ++i) e = B().get_attr(std::move(e), "a");
    return e;
  };
  ast::Expr result = B().has_attr(access(0), "a");
  for (std::size_t k = 1; k < n; ++k) result = B().and_(std::move(result), B().has_attr(access(k), "a"));
  return result;
}

struct Outcome {
  std::string kind, type;
  std::vector<std::string> errors;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome outcome(const ast::Expr& e, const tc::RequestEnv& env, std::size_t* nodes = nullptr) {
  static const ast::PolicyID id("p");
  tc::SingleEnvTypechecker checker(*photo_schema(), v::extensions::ExtensionSchemas::all_available(), id, env,
                                   types::ValidationMode::Strict);
  tc::Errors errors;
  auto answer = checker.typecheck({}, e, errors);
  if (nodes) *nodes = checker.nodes_typed();
  std::string kind = answer.is_success() ? "success" : answer.is_failure() ? "failure" : "limit";
  // As the policy's errors keep them: each once, first seen first.
  std::vector<std::string> once;
  for (std::string& e : describe(errors)) {
    if (std::find(once.begin(), once.end(), e) == once.end()) once.push_back(std::move(e));
  }
  return {kind, type_of(std::move(answer)), std::move(once)};
}

TEST(Checker, SharedHasPathTypesAsItsUnsharedCopy) {
  const types::Type str = types::Type::primitive_string();
  const std::vector<std::pair<std::string, types::Type>> contexts = {
      {"flat", types::Type::closed_record_with_required_attributes({})},
      {"nested optional", record_of_a(record_of_a(str, false), false)},
      {"nested required", record_of_a(record_of_a(str, true), true)},
      {"optional over required", record_of_a(record_of_a(record_of_a(str, true), true), false)},
      {"required over optional", record_of_a(record_of_a(str, false), true)},
      {"open", types::Type::any_record()},
  };
  for (const auto& [name, context] : contexts) {
    const tc::RequestEnv env = env_with_context(context);
    for (std::size_t n : {1u, 2u, 3u, 4u, 7u}) {
      EXPECT_EQ(outcome(shared_path(n), env), outcome(unshared_path(n), env)) << name << ", " << n << " names";
      // Member accesses of the path's cells after the test, the cells typed again under its facts.
      auto mixed = [&](ast::Expr has) {
        ast::Expr base = B().var(ast::Var::Context);
        for (std::size_t i = 0; i < n; ++i) base = B().get_attr(std::move(base), "a");
        return B().and_(std::move(has), B().is_eq(std::move(base), B().val("x")));
      };
      EXPECT_EQ(outcome(mixed(shared_path(n)), env), outcome(mixed(unshared_path(n)), env)) << name << ", mixed, " << n;
    }
  }
}

TEST(Checker, SharedHasPathWorkGrowsWithItsLength) {
  const tc::RequestEnv env = env_with_context(record_of_a(record_of_a(types::Type::primitive_string(), false), false));
  std::size_t shared = 0, unshared = 0;
  const std::size_t n = 300;
  const Outcome a = outcome(shared_path(n), env, &shared);
  const Outcome b = outcome(unshared_path(n), env, &unshared);
  EXPECT_EQ(a, b);
  // Each step types its test, its `&&` and one new access; the unshared copy retypes the prefix.
  EXPECT_LE(shared, 5 * n);
  EXPECT_GE(unshared, n * n / 2);
}

}  // namespace has_paths

namespace and_chains {

// The `&&` rule as one recursive step per level, as the checker typed chains before it walked
// their spine in a loop: the reference the loop must match.
tc::TypecheckAnswer reference_typecheck(const tc::SingleEnvTypechecker& checker, const types::CapabilitySet& prior,
                                        const ast::Expr& e, tc::Errors& errors) {
  const auto* node = e.as<ast::Expr::And>();
  if (!node) return checker.typecheck(prior, e, errors);
  static const ast::PolicyID id("p");
  const tc::ExpectationScope scope{id, errors, types::ValidationMode::Strict};
  auto recurse = [&](const types::CapabilitySet& p, const ast::Expr& x) { return reference_typecheck(checker, p, x, errors); };
  const types::Type boolean = types::Type::primitive_boolean();
  auto is = [](const std::optional<types::Type>& ty, types::BoolType which) {
    const auto* b = ty ? ty->as<types::Type::Bool>() : nullptr;
    return b && b->bool_type == which;
  };
  return tc::expect_type(scope, prior, *node->left, boolean, tc::HelpRule::None, recurse)
      .then_typecheck([&](types::TypedExpr left, types::CapabilitySet left_caps) -> tc::TypecheckAnswer {
        if (is(left.data(), types::BoolType::False)) return tc::TypecheckAnswer::success(std::move(left).with_source_loc(e.source_loc()));
        return tc::expect_type(scope, types::capability_union(prior, left_caps), *node->right, boolean, tc::HelpRule::None,
                               recurse)
            .then_typecheck([&](types::TypedExpr right, types::CapabilitySet right_caps) -> tc::TypecheckAnswer {
              const std::optional<types::Type> lt = left.data(), rt = right.data();
              auto build = [&](std::optional<types::Type> ty) {
                return types::TypedExpr(types::TypedExpr::And{types::TypedExpr::Ref::make(std::move(left)),
                                                              types::TypedExpr::Ref::make(std::move(right))},
                                        e.source_loc(), std::move(ty));
              };
              if (!lt || !rt) return tc::TypecheckAnswer::failure(build(boolean));
              if (is(rt, types::BoolType::False)) return tc::TypecheckAnswer::success(build(types::Type::singleton_boolean(false)));
              types::CapabilitySet both = types::capability_union(std::move(left_caps), right_caps);
              if (is(rt, types::BoolType::True)) return tc::TypecheckAnswer::success(build(lt), std::move(both));
              if (is(lt, types::BoolType::True)) return tc::TypecheckAnswer::success(build(rt), std::move(both));
              return tc::TypecheckAnswer::success(build(boolean), std::move(both));
            });
      });
}

// Kind, type, location of the answer and every error with its location.
std::vector<std::string> summary(tc::TypecheckAnswer answer, const tc::Errors& errors) {
  std::vector<std::string> out{answer.is_success() ? "success" : answer.is_failure() ? "failure" : "limit"};
  auto typed = std::move(answer).into_typed_expr();
  out.push_back(typed ? snippet(typed->source_loc()) : "<limit>");
  out.push_back(typed && typed->data() ? typed->data()->to_string() : "<none>");
  for (std::string& line : describe(errors)) out.push_back(std::move(line));
  return out;
}

// Each node over its own character of this text, so every location shows which node it is.
namespace parser = orvane_policy_core::parser;

const parser::SourceText& source() {
  static const parser::SourceText text = [] {
    std::string chars;
    for (char c = '!'; c <= '~'; ++c) chars += c;
    return parser::share_source(chars);
  }();
  return text;
}

struct Maker {
  std::size_t next = 0;
  parser::Loc loc() {
    const std::size_t at = next++ % source()->size();
    return parser::Loc::make(at, at + 1, source());
  }
  B b() { return B().with_maybe_source_loc(std::optional(loc())); }
  // Made as a node of its own: the builder folds two literals into one.
  ast::Expr and_(ast::Expr l, ast::Expr r) {
    return ast::Expr(ast::Expr::And{B::share(std::move(l)), B::share(std::move(r))}, loc());
  }
  // Over a context `{a?: String}`: operands of every answer the rule tells apart: true, false, plain booleans that grant or
  // need a capability, ill-typed ones and failed ones.
  ast::Expr operand(unsigned which) {
    switch (which % 9) {
      case 0: return b().val(true);
      case 1: return b().val(false);
      case 2: return b().has_attr(b().var(ast::Var::Context), "a");
      case 3: return b().is_eq(b().get_attr(b().var(ast::Var::Context), "a"), b().val("x"));
      case 4: return b().has_attr(b().var(ast::Var::Context), "nope");
      case 5: return b().val(1);
      case 6: return b().get_attr(b().var(ast::Var::Context), "nope");
      case 7: return b().or_(b().has_attr(b().var(ast::Var::Context), "a"), b().val(false));
      default: return and_(operand(which / 9 + 2), operand(which / 9 + 3));  // an `&&` on the right
    }
  }
};

TEST(Checker, AndChainsTypeAsTheRecursiveRule) {
  static const ast::PolicyID id("p");
  const tc::RequestEnv env = has_paths::env_with_context(has_paths::record_of_a(types::Type::primitive_string(), false));
  const tc::SingleEnvTypechecker checker(*photo_schema(), v::extensions::ExtensionSchemas::all_available(), id, env,
                                         types::ValidationMode::Strict);
  auto compare = [&](const ast::Expr& chain, const std::string& label) {
    tc::Errors fast_errors, reference_errors;
    auto fast = checker.typecheck({}, chain, fast_errors);
    auto reference = reference_typecheck(checker, {}, chain, reference_errors);
    EXPECT_EQ(summary(std::move(fast), fast_errors), summary(std::move(reference), reference_errors)) << label;
  };
  // Every pair and triple of operands, then long chains drawn at random.
  for (unsigned a = 0; a < 9; ++a) {
    for (unsigned b = 0; b < 9; ++b) {
      Maker m;
      compare(m.and_(m.operand(a), m.operand(b)), std::to_string(a) + " " + std::to_string(b));
      for (unsigned c = 0; c < 9; ++c) {
        Maker n;
        compare(n.and_(n.and_(n.operand(a), n.operand(b)), n.operand(c)),
                std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
      }
    }
  }
  std::uint64_t state = 53;
  auto draw = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  for (int round = 0; round < 300; ++round) {
    Maker m;
    // Mostly operands that keep the chain going, now and then one that decides or fails it.
    auto pick = [&] { return draw() % 4 == 0 ? draw() % 20 : std::vector<unsigned>{0, 2, 3, 7}[draw() % 4]; };
    ast::Expr chain = m.operand(pick());
    const std::size_t length = 1 + draw() % 40;
    for (std::size_t i = 0; i < length; ++i) chain = m.and_(std::move(chain), m.operand(pick()));
    compare(chain, "round " + std::to_string(round));
  }
}

// A chain far deeper than the stack could recurse through is typed in full: its spine costs no
// frame per level.
TEST(Checker, LongAndChainsNeedNoStackPerLevel) {
  Maker m;
  ast::Expr chain = m.operand(2);
  for (int i = 0; i < 50000; ++i) chain = m.and_(std::move(chain), m.operand(std::vector<unsigned>{0, 2, 3}[i % 3]));
  const Checked checked =
      check(chain, has_paths::env_with_context(has_paths::record_of_a(types::Type::primitive_string(), false)));
  EXPECT_TRUE(checked.answer.is_success());
  EXPECT_TRUE(checked.errors.empty());
}

}  // namespace and_chains
