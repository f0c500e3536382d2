// The walk: the stack guard, dispatch by kind, and the typing rules of every kind except binary
// operators (binary_ops.cpp, membership.cpp) and extension calls (extension_calls.cpp).
#include "orvane_policy_core/validator/typecheck/single_env_typechecker.h"

#include <algorithm>
#include <limits>

#include "orvane_policy_core/kernel/fuzzy_match.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "validator/typecheck/typed_nodes.h"

namespace orvane_policy_core::validator::typecheck {

namespace ve = diagnostics::validation_errors;
using namespace detail;
using types::Capability;
using types::capability_intersection;
using types::capability_union;

namespace {
const Type kBool = Type::primitive_boolean();
}  // namespace

// Types the operand through `typecheck` and then requires its type to fit one of those in
// `expected`. The callback writes to the same `errors`, so errors from inside the operand and the
// mismatch itself end up in one list.
TypecheckAnswer SingleEnvTypechecker::expect(const CapabilitySet& prior, const ast::Expr& expr,
                                             std::span<const Type> expected, HelpRule help, Errors& errors) const {
  return expect_one_of_types(scope(errors), prior, expr, expected, help,
                             [&](const CapabilitySet& p, const ast::Expr& e) { return typecheck(p, e, errors); });
}

// Entry point for each node that is walked. Leaves are typed here and other kinds go to their own
// method, which comes back through `typecheck` or `expect` for its operands. Success, failure and
// recursion limit are separate answers: a failure still carries a typed node, so checking can go
// on around it.
TypecheckAnswer SingleEnvTypechecker::typecheck(const CapabilitySet& prior, const ast::Expr& expr,
                                                Errors& errors) const {
  // Tested before anything else, so a node refused here is neither counted nor given an error.
  if (kernel::stack_is_low()) return TypecheckAnswer::recursion_limit();
  ++nodes_typed_;
  const auto& loc = expr.source_loc();
  switch (static_cast<ast::ExprKindIndex>(expr.kind_index())) {
    case ast::ExprKindIndex::Lit: {
      const ast::Literal& lit = expr.as<ast::Expr::Lit>()->lit;
      std::optional<Type> ty = literal_type(lit);
      // An undeclared entity type or action: the driver reports the name.
      if (!ty) return TypecheckAnswer::failure(typed(TypedExpr::Lit{lit}, loc, std::nullopt));
      return TypecheckAnswer::success(typed(TypedExpr::Lit{lit}, loc, std::move(ty)));
    }
    case ast::ExprKindIndex::Var: {
      const ast::Var var = expr.as<ast::Expr::Var>()->var;
      std::optional<Type> ty;
      switch (var) {
        case ast::Var::Principal: ty = env_.principal_type(); break;
        case ast::Var::Resource: ty = env_.resource_type(); break;
        case ast::Var::Context: ty = env_.context_type(); break;
        case ast::Var::Action:
          if (const ast::EntityUID* action = env_.action_entity_uid()) {
            // The action is known exactly in a declared environment, so it is typed as that entity
            // literal. The schema lookup may give no type, which is why `ty` is tested after the
            // switch.
            ty = types::euid_literal(*action, schema_.queries());
          } else {
            ty = Type::any_entity_reference();
          }
          break;
      }
      if (!ty) return TypecheckAnswer::failure(typed(TypedExpr::Var{var}, loc, std::nullopt));
      return TypecheckAnswer::success(typed(TypedExpr::Var{var}, loc, std::move(ty)));
    }
    case ast::ExprKindIndex::Slot: {
      const ast::SlotId id = expr.as<ast::Expr::Slot>()->id;
      const std::optional<ast::EntityType>* slot_ty =
          id.is_principal() ? env_.principal_slot_type() : env_.resource_slot_type();
      // Two things can be absent: the pointer, when no action is declared, and the optional behind
      // it, when the slot has no type. Both give any entity, so a slot on its own never fails.
      Type ty = slot_ty && *slot_ty ? Type::named_entity_reference(**slot_ty) : Type::any_entity_reference();
      return TypecheckAnswer::success(typed(TypedExpr::Slot{id}, loc, std::move(ty)));
    }
    case ast::ExprKindIndex::Unknown:
      // An unknown has no type to offer, so it fails without recording an error here.
      return TypecheckAnswer::failure(typed(TypedExpr::Unknown{expr.as<ast::Expr::Unknown>()->unknown}, loc, std::nullopt));
    case ast::ExprKindIndex::If: return typecheck_if(prior, expr, errors);
    case ast::ExprKindIndex::And: return typecheck_and(prior, expr, errors);
    case ast::ExprKindIndex::Or: return typecheck_or(prior, expr, errors);
    case ast::ExprKindIndex::UnaryApp: return typecheck_unary(prior, expr, errors);
    case ast::ExprKindIndex::BinaryApp: return typecheck_binary(prior, expr, errors);
    case ast::ExprKindIndex::ExtensionFunctionApp: return typecheck_extension(prior, expr, errors);
    case ast::ExprKindIndex::GetAttr: return typecheck_get_attr_remembered(prior, expr, errors);
    case ast::ExprKindIndex::HasAttr: return typecheck_has_attr(prior, expr, errors);
    case ast::ExprKindIndex::Like: return typecheck_like(prior, expr, errors);
    case ast::ExprKindIndex::Is: return typecheck_is(prior, expr, errors);
    case ast::ExprKindIndex::Set: return typecheck_set(prior, expr, errors);
    case ast::ExprKindIndex::Record: return typecheck_record(prior, expr, errors);
  }
  return TypecheckAnswer::recursion_limit();  // unreachable: every kind is handled above
}

// A boolean gets the type of its own value, True or False, not Bool. The short cuts in `if`, `&&`,
// `||` and `!` depend on this: `false && x` never looks at `x`. Only the entity case passes
// through a schema lookup, which may find no type.
std::optional<Type> SingleEnvTypechecker::literal_type(const ast::Literal& lit) const {
  if (const bool* b = lit.as_bool()) return Type::singleton_boolean(*b);
  if (lit.as_long()) return Type::primitive_long();
  if (lit.as_string()) return Type::primitive_string();
  if (const ast::EntityUID* uid = lit.as_entity_uid()) return types::euid_literal(*uid, schema_.queries());
  return std::nullopt;
}

// The literal case of `typecheck` without an answer around it, for the constant sets and records
// below. The flag tells the caller whether the literal would have failed; it is read before `ty`
// is moved into the node.
std::pair<TypedExpr, bool> SingleEnvTypechecker::typed_literal(const ast::Expr& expr) const {
  const ast::Literal& lit = expr.as<ast::Expr::Lit>()->lit;
  std::optional<Type> ty = literal_type(lit);
  const bool has_type = ty.has_value();
  return {typed(TypedExpr::Lit{lit}, expr.source_loc(), std::move(ty)), has_type};
}

// Types the test first and lets its type choose the branches: True takes only the then-branch,
// False only the else-branch, and Bool both. Capabilities are facts that hold when an expression
// is true, so those of the test are added to `prior` for the then-branch alone.
TypecheckAnswer SingleEnvTypechecker::typecheck_if(const CapabilitySet& prior, const ast::Expr& expr,
                                                   Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::If>();
  const auto& loc = expr.source_loc();
  return expect(prior, *node.test_expr(), kBool, HelpRule::None, errors)
      .then_typecheck([&](TypedExpr test, CapabilitySet test_caps) -> TypecheckAnswer {
        auto test_ref = share(std::move(test));
        if (is_true(test_ref->data())) {
          // The else-branch cannot be reached: it is not examined, and the then-branch stands in for it.
          return typecheck(capability_union(prior, test_caps), *node.then_expr(), errors)
              .then_typecheck([&](TypedExpr then, CapabilitySet then_caps) {
                auto then_ref = share(std::move(then));
                std::optional<Type> ty = then_ref->data();
                // The test is known to hold here, so its capabilities join those of the
                // then-branch. The skipped branch needs a node as well, and sharing the pointer
                // fills both places.
                return TypecheckAnswer::success(typed(TypedExpr::If{test_ref, then_ref, then_ref}, loc, std::move(ty)),
                                                capability_union(std::move(test_caps), then_caps));
              });
        }
        if (is_false(test_ref->data())) {
          // A false test proves nothing, so `test_caps` is neither given to the else-branch nor
          // returned.
          return typecheck(prior, *node.else_expr(), errors).then_typecheck([&](TypedExpr els, CapabilitySet else_caps) {
            auto else_ref = share(std::move(els));
            std::optional<Type> ty = else_ref->data();
            return TypecheckAnswer::success(typed(TypedExpr::If{test_ref, else_ref, else_ref}, loc, std::move(ty)),
                                            std::move(else_caps));
          });
        }
        // Both branches are typed, the then-branch first, before either answer is looked at.
        TypecheckAnswer then_answer = typecheck(capability_union(prior, test_caps), *node.then_expr(), errors);
        TypecheckAnswer else_answer = typecheck(prior, *node.else_expr(), errors);
        if (then_answer.is_recursion_limit()) return TypecheckAnswer::recursion_limit();
        // Read before the answer is moved from, since the continuation also receives the node of a
        // failed then-branch.
        const bool then_succeeded = then_answer.is_success();
        return std::move(then_answer).then_typecheck([&](TypedExpr then, CapabilitySet then_caps) {
          // If the result is true through the then-branch, the test was true as well. For `if
          // principal has a then principal has b else principal has a`, with both attributes
          // optional, the then side becomes {b, a} and the else side is {a}; the intersection
          // below keeps a, which holds either way.
          if (then_succeeded) then_caps = capability_union(std::move(then_caps), test_caps);
          return std::move(else_answer).then_typecheck([&](TypedExpr els, CapabilitySet else_caps) {
            const std::optional<Type> branch_types[] = {then.data(), els.data()};
            std::optional<Type> lub =
                least_upper_bound_or_error(scope(errors), expr, branch_types, ve::LubContext::Conditional);
            // Must be read before `lub` is moved into the node. Without a common type the node is
            // still built, but untyped, and the answer is a failure.
            const bool bound = lub.has_value();
            TypedExpr out = typed(TypedExpr::If{test_ref, share(std::move(then)), share(std::move(els))}, loc, std::move(lub));
            if (!bound) return TypecheckAnswer::failure(std::move(out));
            return TypecheckAnswer::success(std::move(out), capability_intersection(then_caps, else_caps));
          });
        });
      });
}

TypecheckAnswer SingleEnvTypechecker::typecheck_and(const CapabilitySet& prior, const ast::Expr& expr,
                                                    Errors& errors) const {
  // A chain `a && b && c` nests to the left as deep as it is long; every `&&` on that spine
  // hands its left operand the same facts, so the spine is walked down in a loop and its levels
  // are finished from the bottom up, each as the recursive rule would: the operand's expectation,
  // then the level's rule. Only right operands recurse.
  std::vector<const ast::Expr*> spine{&expr};
  // For `a && b && c` the spine becomes [(a && b) && c, a && b] and `first` is a. The loop below
  // then finishes `a && b` before the whole. Long chains thus use no extra stack for their left
  // side.
  for (;;) {
    const ast::Expr& left = *spine.back()->as<ast::Expr::And>()->left;
    if (left.kind_index() != static_cast<std::size_t>(ast::ExprKindIndex::And)) break;
    // The top node was counted by `typecheck`; the inner ones never pass through it, so they are
    // counted here.
    ++nodes_typed_;
    spine.push_back(&left);
  }
  const ast::Expr& first = *spine.back()->as<ast::Expr::And>()->left;
  TypecheckAnswer answer = expect(prior, first, kBool, HelpRule::None, errors);
  for (std::size_t level = spine.size(); level-- > 0;) {
    if (answer.is_recursion_limit()) return answer;
    // A false left operand decides its `&&`, whose answer is that operand, false, without
    // capabilities; so it decides every level above too, and the top's location is the one kept.
    if (answer.is_success() && is_false(std::get<TypecheckAnswer::Success>(answer.variant()).expr.data())) {
      TypedExpr decided = *std::move(answer).into_typed_expr();
      return TypecheckAnswer::success(std::move(decided).with_source_loc(expr.source_loc()));
    }
    answer = and_level(prior, *spine[level], std::move(answer), errors);
    // An inner level is the left operand of the one above and must be boolean, as `expect` would
    // have required. The top level is left out because its expected type is for the caller to
    // check.
    if (level > 0) {
      answer = expect_one_of_types_after_check(scope(errors), std::move(answer), *spine[level],
                                               std::span<const Type>(&kBool, 1), HelpRule::None);
    }
  }
  return answer;
}

// Finishes one `&&` from the answer of its left operand, which may be a whole lower part of the
// chain. `prior` is the set the chain started with; facts from the left reach the right operand
// only through `left_caps`.
TypecheckAnswer SingleEnvTypechecker::and_level(const CapabilitySet& prior, const ast::Expr& expr,
                                                TypecheckAnswer left_answer, Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::And>();
  const auto& loc = expr.source_loc();
  return std::move(left_answer)
      .then_typecheck([&](TypedExpr left, CapabilitySet left_caps) -> TypecheckAnswer {
        // A false left operand decides: the right one is not examined and no `&&` node is built.
        if (is_false(left.data())) return TypecheckAnswer::success(std::move(left).with_source_loc(loc));
        // The right operand is evaluated only after the left one was true, so it may rely on the
        // facts of the left. This is how `principal has nick && principal.nick == "x"` gets its
        // guard for an optional attribute.
        return expect(capability_union(prior, left_caps), *node.right, kBool, HelpRule::None, errors)
            .then_typecheck([&](TypedExpr right, CapabilitySet right_caps) -> TypecheckAnswer {
              // Copied before `build` moves both operands away; each path below calls `build`
              // once.
              const std::optional<Type> lt = left.data(), rt = right.data();
              auto build = [&](std::optional<Type> ty) {
                return typed(TypedExpr::And{share(std::move(left)), share(std::move(right))}, loc, std::move(ty));
              };
              // The node keeps the type Bool although the answer fails, so the expressions around
              // it can still be typed.
              if (!lt || !rt) return TypecheckAnswer::failure(build(kBool));
              // A conjunction that is never true has no facts to give, so both capability sets are
              // dropped.
              if (is_false(rt)) return TypecheckAnswer::success(build(Type::singleton_boolean(false)));
              // When `&&` is true both operands were, so both sets hold. The type follows the
              // operand that is still open: Bool && True is Bool, True && Bool is Bool, and True
              // && True is True.
              CapabilitySet both = capability_union(std::move(left_caps), right_caps);
              if (is_true(rt)) return TypecheckAnswer::success(build(lt), std::move(both));
              if (is_true(lt)) return TypecheckAnswer::success(build(rt), std::move(both));
              return TypecheckAnswer::success(build(kBool), std::move(both));
            });
      });
}

// Types the left operand, then the right one unless the left is True. Unlike `&&`, this recurses
// on both sides, so a long `||` chain uses stack for its depth and can reach the recursion limit.
TypecheckAnswer SingleEnvTypechecker::typecheck_or(const CapabilitySet& prior, const ast::Expr& expr,
                                                   Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::Or>();
  const auto& loc = expr.source_loc();
  return expect(prior, *node.left, kBool, HelpRule::None, errors)
      .then_typecheck([&](TypedExpr left, CapabilitySet left_caps) -> TypecheckAnswer {
        // The left operand decides, so it becomes the answer itself, without an `||` node, but
        // with the location of the whole expression. Errors in the right operand are not reported
        // in this case.
        if (is_true(left.data())) return TypecheckAnswer::success(std::move(left).with_source_loc(loc), std::move(left_caps));
        // The right operand runs only when the left one was false: it learns nothing from it.
        return expect(prior, *node.right, kBool, HelpRule::None, errors)
            .then_typecheck([&](TypedExpr right, CapabilitySet right_caps) -> TypecheckAnswer {
              const std::optional<Type> lt = left.data(), rt = right.data();
              auto build = [&](std::optional<Type> ty) {
                return typed(TypedExpr::Or{share(std::move(left)), share(std::move(right))}, loc, std::move(ty));
              };
              if (!lt || !rt) return TypecheckAnswer::failure(build(kBool));
              // With a False right operand, only the left one can make the result true. The type
              // and the capabilities are therefore those of the left.
              if (is_false(rt)) return TypecheckAnswer::success(build(lt), std::move(left_caps));
              if (is_true(rt)) return TypecheckAnswer::success(build(Type::singleton_boolean(true)), std::move(right_caps));
              if (is_false(lt)) return TypecheckAnswer::success(build(rt), std::move(right_caps));
              // Either operand may have made the result true, so only facts found in both sets are
              // kept. `principal has a || principal has b` gives none, and neither attribute may
              // then be read without another test.
              return TypecheckAnswer::success(build(kBool), capability_intersection(left_caps, right_caps));
            });
      });
}

// `!` wants a boolean, negation a long and the emptiness test a set of any element type. The
// capabilities of the operand are dropped: what holds when `principal has a` is true is no help
// when its negation is.
TypecheckAnswer SingleEnvTypechecker::typecheck_unary(const CapabilitySet& prior, const ast::Expr& expr,
                                                      Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::UnaryApp>();
  const auto& loc = expr.source_loc();
  const ast::UnaryOp op = node.op;
  Type expected = op == ast::UnaryOp::Not ? kBool : op == ast::UnaryOp::Neg ? Type::primitive_long() : Type::any_set();
  const HelpRule help = op == ast::UnaryOp::IsEmpty ? HelpRule::Emptiness : HelpRule::None;
  return expect(prior, *node.arg, std::move(expected), help, errors).then_typecheck([&](TypedExpr arg, CapabilitySet) {
    std::optional<Type> ty;
    bool failed = false;
    switch (op) {
      case ast::UnaryOp::Not:
        // Only `!` reads the type of its operand, so only here does a missing one have to be
        // handled. Known values are flipped, `!true` being False; the other two operators have a
        // fixed result type.
        if (!arg.data()) failed = true, ty = kBool;
        else if (is_true(arg.data())) ty = Type::singleton_boolean(false);
        else if (is_false(arg.data())) ty = Type::singleton_boolean(true);
        else ty = kBool;
        break;
      case ast::UnaryOp::Neg: ty = Type::primitive_long(); break;
      case ast::UnaryOp::IsEmpty: ty = kBool; break;
    }
    TypedExpr out = typed(TypedExpr::UnaryApp{op, share(std::move(arg))}, loc, std::move(ty));
    return failed ? TypecheckAnswer::failure(std::move(out)) : TypecheckAnswer::success(std::move(out));
  });
}

namespace {
// The candidate closest to `attr` by edit distance, the first of equally close ones.
std::optional<std::string> closest(const std::vector<std::string>& candidates, const std::string& attr) {
  // Without a name to compare there is no suggestion.
  if (attr.empty()) return std::nullopt;
  std::optional<std::string> best;
  // Starting from the maximum lets the first candidate win however far off it is, so a nonempty
  // list always gives a suggestion. For `nmae` with candidates `age` (distance 3) and `name`
  // (distance 2), the answer is `name`.
  std::size_t best_distance = std::numeric_limits<std::size_t>::max();
  for (const std::string& c : candidates) {
    const std::size_t d = fuzzy_match::levenshtein_distance(attr, c);
    if (d < best_distance) best_distance = d, best = c;
  }
  return best;
}
}  // namespace

// Returns the earlier answer when the same node is checked again under the same conditions. The
// key is the address of the node, so an expression must stay alive and in place while its entry is
// in use. There is one entry per node; checking it with another capability set or error list
// replaces the entry.
TypecheckAnswer SingleEnvTypechecker::typecheck_get_attr_remembered(const CapabilitySet& prior, const ast::Expr& expr,
                                                                    Errors& errors) const {
  if (auto it = remembered_.find(&expr); it != remembered_.end()) {
    const Remembered& r = it->second;
    // Its errors are in `errors` already; the policy's errors keep each one once, first seen first.
    if (r.errors == &errors && r.prior == prior) return r.answer;
  }
  TypecheckAnswer answer = typecheck_get_attr(prior, expr, errors);
  // The recursion limit depends on the stack left, not on the node: it is never remembered.
  if (!answer.is_recursion_limit()) remembered_.insert_or_assign(&expr, Remembered{prior, &errors, answer});
  return answer;
}

// Types the target, looks the attribute up in that type, and then asks whether reading it is
// allowed. An unknown attribute gives an untyped failure, while an unguarded optional one fails
// but keeps its type.
TypecheckAnswer SingleEnvTypechecker::typecheck_get_attr(const CapabilitySet& prior, const ast::Expr& expr,
                                                         Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::GetAttr>();
  const auto& loc = expr.source_loc();
  const Type expected[] = {Type::any_entity_reference(), Type::any_record()};
  return expect(prior, *node.expr, expected, HelpRule::None, errors)
      .then_typecheck([&](TypedExpr target, CapabilitySet) -> TypecheckAnswer {
        // Without a target type there is nowhere to look the attribute up, so no attribute error
        // is added.
        if (!target.data()) return TypecheckAnswer::failure(typed(TypedExpr::GetAttr{share(std::move(target)), node.attr}, loc, std::nullopt));
        // A copy, because the target is moved into the result node while its type may still be
        // needed.
        const Type target_ty = *target.data();
        std::optional<types::AttributeType> attr = types::lookup_attribute_type(schema_.queries(), target_ty, node.attr);
        // Reads `target`, so it has to be called before `target` is moved into a node. Both error
        // paths below keep to that order.
        auto access = [&] { return ve::AttributeAccess::from_expr(env_.action_entity_uid(), target, node.attr.str()); };
        if (!attr) {
          std::vector<std::string> candidates;
          // Names for the suggestion come from the schema for an entity and from the record type
          // itself otherwise.
          if (const types::EntityKind* kind = target_ty.entity_kind()) {
            candidates = types::all_known_attrs(*kind, schema_.queries());
          } else if (const auto* record = target_ty.as<Type::Record>()) {
            candidates = record->attrs.keys();
          }
          // The last field tells whether the type might still have the attribute although no
          // definite type was found for it.
          errors.push_back(ve::UnsafeAttributeAccess{loc, policy_id_, access(), closest(candidates, node.attr.str()),
                                                     types::may_have_attr(schema_.queries(), target_ty, node.attr)});
          return TypecheckAnswer::failure(typed(TypedExpr::GetAttr{share(std::move(target)), node.attr}, loc, std::nullopt));
        }
        // An optional attribute needs a test of the same operand (by shape) in force.
        const bool guarded = attr->is_required || prior.contains(Capability::attribute(*node.expr, node.attr.str()));
        if (!guarded) errors.push_back(ve::UnsafeOptionalAttributeAccess{loc, policy_id_, access()});
        // The type of the attribute is kept even when unguarded, so the surrounding expression can
        // be checked against it.
        TypedExpr out = typed(TypedExpr::GetAttr{share(std::move(target)), node.attr}, loc, std::move(attr->attr_type));
        return guarded ? TypecheckAnswer::success(std::move(out)) : TypecheckAnswer::failure(std::move(out));
      });
}

// The source of attribute capabilities: a test of an attribute found in the type yields one for
// this operand and name, which `typecheck_get_attr` later looks for in `prior`.
TypecheckAnswer SingleEnvTypechecker::typecheck_has_attr(const CapabilitySet& prior, const ast::Expr& expr,
                                                         Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::HasAttr>();
  const auto& loc = expr.source_loc();
  const Type expected[] = {Type::any_entity_reference(), Type::any_record()};
  return expect(prior, *node.expr, expected, HelpRule::MembershipRight, errors)
      .then_typecheck([&](TypedExpr target, CapabilitySet) -> TypecheckAnswer {
        // The result of a presence test is boolean whatever the operand is, so even the failed
        // node is given Bool.
        if (!target.data()) return TypecheckAnswer::failure(typed(TypedExpr::HasAttr{share(std::move(target)), node.attr}, loc, kBool));
        const Type target_ty = *target.data();
        std::optional<types::AttributeType> attr = types::lookup_attribute_type(schema_.queries(), target_ty, node.attr);
        TypedExpr::HasAttr kind{share(std::move(target)), node.attr};
        if (!attr) {
          // An attribute that was not found is False only if the type cannot have it at all. For a
          // closed record {a: Long}, `has b` is False, and the right side of an `&&` after it is
          // not examined.
          Type ty = types::may_have_attr(schema_.queries(), target_ty, node.attr) ? kBool : Type::singleton_boolean(false);
          return TypecheckAnswer::success(typed(std::move(kind), loc, std::move(ty)));
        }
        Capability cap = Capability::attribute(*node.expr, node.attr.str());
        // True either because an earlier test already proved it or because a record type requires
        // the attribute. A required attribute of an entity still gives Bool, so code guarded by
        // the test continues to be treated as conditional.
        const bool known = prior.contains(cap) || (attr->is_required && target_ty.kind() == Type::Kind::Record);
        Type ty = known ? Type::singleton_boolean(true) : kBool;
        // The capability is returned even when the type is Bool. It states what holds if this test
        // is true, and it is for the callers to apply it only there.
        return TypecheckAnswer::success(typed(std::move(kind), loc, std::move(ty)), CapabilitySet{std::move(cap)});
      });
}

// The operand must be a string; the result is Bool whatever the pattern is, so a match is never
// decided here, even on a literal.
TypecheckAnswer SingleEnvTypechecker::typecheck_like(const CapabilitySet& prior, const ast::Expr& expr,
                                                     Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::Like>();
  return expect(prior, *node.expr, Type::primitive_string(), HelpRule::Pattern, errors)
      .then_typecheck([&](TypedExpr target, CapabilitySet) {
        return TypecheckAnswer::success(typed(TypedExpr::Like{share(std::move(target)), node.pattern}, expr.source_loc(), kBool));
      });
}

// Compares the tested type with the entity types the operand can have. If they are {User, Group},
// `is User` is Bool and `is Photo` is False; if they are {User} alone, `is User` is True. An
// entity of unknown type gives Bool.
TypecheckAnswer SingleEnvTypechecker::typecheck_is(const CapabilitySet& prior, const ast::Expr& expr,
                                                   Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::Is>();
  return expect(prior, *node.expr, Type::any_entity_reference(), HelpRule::TypeTest, errors)
      .then_typecheck([&](TypedExpr target, CapabilitySet) {
        // Points into the type held by `target`, so it must not be followed once `target` has been
        // moved. The return below only compares it with null, to fail an operand that has no
        // entity type.
        const types::EntityKind* kind = target.data() ? target.data()->entity_kind() : nullptr;
        std::optional<Type> ty = kBool;
        if (kind && kind->lub()) {
          const types::EntityLUB& lub = *kind->lub();
          if (!lub.contains(node.entity_type)) ty = Type::singleton_boolean(false);
          else if (lub.size() == 1) ty = Type::singleton_boolean(true);
        }
        TypedExpr out = typed(TypedExpr::Is{share(std::move(target)), node.entity_type}, expr.source_loc(), std::move(ty));
        return kind ? TypecheckAnswer::success(std::move(out)) : TypecheckAnswer::failure(std::move(out));
      });
}

// Two ways to type the elements, both ending in `finish_set`, which finds the common element type.
// Capabilities of elements are dropped, since being in a set does not make an element true.
TypecheckAnswer SingleEnvTypechecker::typecheck_set(const CapabilitySet& prior, const ast::Expr& expr,
                                                    Errors& errors) const {
  const auto& elems = *expr.as<ast::Expr::Set>()->elems;
  const auto is_literal = [](const ast::Expr& e) {
    return static_cast<ast::ExprKindIndex>(e.kind_index()) == ast::ExprKindIndex::Lit;
  };
  // An empty set also goes this way, as `all_of` holds for no elements. When the stack is low the
  // ordinary way is taken instead, where `typecheck` reports the recursion limit for each element.
  if (std::all_of(elems.begin(), elems.end(), is_literal) && !kernel::stack_is_low()) {
    // Literals alone (a large constant list): each is typed as the walk types a literal, without
    // an answer of its own to make, combine and release; the walk would record no error for any.
    std::vector<TypedExpr> out_elems;
    out_elems.reserve(elems.size());
    bool any_failed = false;
    for (const ast::Expr& e : elems) {
      // These literals do not pass through `typecheck`, so they are counted here to keep the total
      // the same on both ways.
      ++nodes_typed_;
      auto [node, has_type] = typed_literal(e);
      any_failed = any_failed || !has_type;
      out_elems.push_back(std::move(node));
    }
    return finish_set(expr, std::move(out_elems), any_failed, errors);
  }
  // Every element is typed before anything is combined, so each one's errors are recorded.
  std::vector<TypecheckAnswer> answers;
  answers.reserve(elems.size());
  for (const ast::Expr& e : elems) answers.push_back(typecheck(prior, e, errors));
  return TypecheckAnswer::sequence_all_then_typecheck(
      std::move(answers), [&](std::vector<std::pair<TypedExpr, CapabilitySet>> typed_elems) -> TypecheckAnswer {
        std::vector<TypedExpr> out_elems;
        out_elems.reserve(typed_elems.size());
        for (auto& [e, caps] : typed_elems) out_elems.push_back(std::move(e));
        // False because the sequence itself accounts for failed elements; only the literal way has
        // to pass the flag.
        return finish_set(expr, std::move(out_elems), false, errors);
      });
}

// Turns typed elements into a set node. For `[1, 2]` both elements are Long and the result is a
// set of Long; elements without a common type leave the set untyped and failed.
TypecheckAnswer SingleEnvTypechecker::finish_set(const ast::Expr& expr, std::vector<TypedExpr> out_elems,
                                                 bool any_failed, Errors& errors) const {
  std::vector<std::optional<Type>> elem_types;
  elem_types.reserve(out_elems.size());
  for (const TypedExpr& e : out_elems) elem_types.push_back(e.data());
  // Has to come before `build`, which moves the elements into the node. It also comes before the
  // test for an empty set in strict mode.
  std::optional<Type> lub = least_upper_bound_or_error(scope(errors), expr, elem_types, ve::LubContext::Set);
  auto build = [&](std::optional<Type> ty) {
    return typed(TypedExpr::Set{std::make_shared<const std::vector<TypedExpr>>(std::move(out_elems))},
                 expr.source_loc(), std::move(ty));
  };
  TypecheckAnswer answer = [&] {
    if (mode_ == types::ValidationMode::Strict && expr.as<ast::Expr::Set>()->elems->empty()) {
      errors.push_back(ve::EmptySetForbidden{expr.source_loc(), policy_id_});
      return TypecheckAnswer::failure(build(std::nullopt));
    }
    if (!lub) return TypecheckAnswer::failure(build(std::nullopt));
    return TypecheckAnswer::success(build(Type::set(std::move(*lub))));
  }();
  // As the sequence of answers does: a failed element makes the set's answer a failure.
  return any_failed ? std::move(answer).into_fail() : answer;
}

// Gives a closed record type in which each field is required. `{a: 1, b: true}` has `a` of type
// Long and `b` of type True. One untyped value leaves the whole record untyped, but its node still
// holds all the fields.
TypecheckAnswer SingleEnvTypechecker::typecheck_record(const CapabilitySet& prior, const ast::Expr& expr,
                                                       Errors& errors) const {
  const auto& fields = *expr.as<ast::Expr::Record>()->fields;
  auto finish = [&](std::vector<std::pair<TypedExpr, CapabilitySet>> values) -> TypecheckAnswer {
    std::map<std::string, TypedExpr> out;
    std::vector<std::pair<std::string, Type>> attrs;
    attrs.reserve(values.size());
    bool all_typed = true;
    // Steps through the fields alongside the values, taking each name from here. This needs
    // exactly one value per field, in the order of `fields`; both callers below provide that.
    auto name = fields.begin();
    for (auto& [value, caps] : values) {
      // The type is copied before the value is moved into the map further down.
      if (value.data()) attrs.emplace_back(name->first, *value.data());
      else all_typed = false;
      // The fields come in key order: each goes at the end, found without a search.
      out.emplace_hint(out.end(), name->first, std::move(value));
      ++name;
    }
    std::optional<Type> ty;
    if (all_typed) ty = Type::closed_record_with_required_attributes(std::move(attrs));
    TypedExpr node = typed(TypedExpr::Record{std::make_shared<const std::map<std::string, TypedExpr>>(std::move(out))},
                           expr.source_loc(), std::move(ty));
    return all_typed ? TypecheckAnswer::success(std::move(node)) : TypecheckAnswer::failure(std::move(node));
  };
  const auto literal_value = [](const auto& field) {
    return static_cast<ast::ExprKindIndex>(field.second.kind_index()) == ast::ExprKindIndex::Lit;
  };
  // As for sets, an empty record takes this way, and a low stack sends the literals through
  // `typecheck` so that the limit is reported.
  if (std::all_of(fields.begin(), fields.end(), literal_value) && !kernel::stack_is_low()) {
    // Literal values alone (a large constant record): each typed as the walk types a literal,
    // without an answer of its own; the walk would record no error for any.
    std::vector<std::pair<TypedExpr, CapabilitySet>> values;
    values.reserve(fields.size());
    bool any_failed = false;
    for (const auto& field : fields) {
      ++nodes_typed_;
      auto [node, has_type] = typed_literal(field.second);
      any_failed = any_failed || !has_type;
      // A literal proves no facts; the empty set is there only to give `finish` the pairs it takes
      // from the sequence.
      values.emplace_back(std::move(node), CapabilitySet{});
    }
    TypecheckAnswer answer = finish(std::move(values));
    // As the sequence of answers does: a failed value makes the record's answer a failure.
    return any_failed ? std::move(answer).into_fail() : answer;
  }
  auto it = fields.begin();
  return TypecheckAnswer::sequence_all_then_typecheck(
      [&]() -> std::optional<TypecheckAnswer> {
        if (it == fields.end()) return std::nullopt;
        // Values are typed one by one as the sequence asks for them, and nullopt ends it. The
        // iterator moves on before `typecheck` runs, so each field is typed once.
        return typecheck(prior, (it++)->second, errors);
      },
      finish, fields.size());
}

}  // namespace orvane_policy_core::validator::typecheck
