// Binary operators: equality, comparison, arithmetic, containment and tags. Membership (`in`) is
// membership.cpp's.
#include <set>

#include "orvane_policy_core/validator/typecheck/single_env_typechecker.h"
#include "validator/typecheck/typed_nodes.h"

namespace orvane_policy_core::validator::typecheck {

namespace ve = diagnostics::validation_errors;
using namespace detail;
using types::Capability;

namespace {
// The result type of an operator whose outcome is not known while typechecking, as opposed to the
// singleton True and False types.
const Type kBool = Type::primitive_boolean();

// `expr` must be a BinaryApp, since the cast is dereferenced unchecked. Both operands are
// consumed, so callers copy any operand type they still need beforehand. An empty `ty` makes a
// node without a type, as the failing tag rules want.
TypedExpr binary_node(const ast::Expr& expr, TypedExpr lhs, TypedExpr rhs, std::optional<Type> ty) {
  const ast::BinaryOp op = expr.as<ast::Expr::BinaryApp>()->op;
  return typed(TypedExpr::BinaryApp{op, share(std::move(lhs)), share(std::move(rhs))}, expr.source_loc(), std::move(ty));
}
}  // namespace

// Each operand is checked against `prior`, and the node is built in the innermost continuation,
// where both typed operands are at hand. The continuations leave their capability set unnamed:
// what one operand's check establishes is not handed to the other operand's check.
TypecheckAnswer SingleEnvTypechecker::typecheck_binary(const CapabilitySet& prior, const ast::Expr& expr,
                                                       Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::BinaryApp>();
  const ast::Expr& arg1 = *node.arg1;
  const ast::Expr& arg2 = *node.arg2;
  const bool strict = mode_ == types::ValidationMode::Strict;
  switch (node.op) {
    case ast::BinaryOp::Eq: {
      // Both operands are checked before either answer is looked at.
      TypecheckAnswer lhs = typecheck(prior, arg1, errors);
      // Errors in the right operand are therefore recorded even if the left one fails. The other
      // operators handled in this switch check the right operand inside the left one's
      // continuation.
      TypecheckAnswer rhs = typecheck(prior, arg2, errors);
      return std::move(lhs).then_typecheck([&](TypedExpr l, CapabilitySet) {
        return std::move(rhs).then_typecheck([&](TypedExpr r, CapabilitySet) {
          // Copied first because building the node moves both operands away, while the strict
          // check below still needs their types.
          const std::optional<Type> lt = l.data(), rt = r.data();
          TypedExpr out = binary_node(expr, std::move(l), std::move(r), type_of_equality(arg1, lt, arg2, rt));
          if (!strict) return TypecheckAnswer::success(std::move(out));
          return enforce_strict_equality(expr, std::move(out), lt, rt, errors, ve::LubContext::Equality);
        });
      });
    }
    case ast::BinaryOp::Less:
    case ast::BinaryOp::LessEq:
      return typecheck(prior, arg1, errors).then_typecheck([&](TypedExpr l, CapabilitySet) {
        return typecheck(prior, arg2, errors).then_typecheck([&](TypedExpr r, CapabilitySet) {
          return typecheck_comparison(expr, std::move(l), std::move(r), errors);
        });
      });
    case ast::BinaryOp::Add:
    case ast::BinaryOp::Sub:
    case ast::BinaryOp::Mul: {
      // The rule differs for `+` alone, which adds a hint about string concatenation to a type
      // error.
      const HelpRule help = arithmetic_rule(node.op);
      return expect(prior, arg1, Type::primitive_long(), help, errors).then_typecheck([&](TypedExpr l, CapabilitySet) {
        return expect(prior, arg2, Type::primitive_long(), help, errors).then_typecheck([&](TypedExpr r, CapabilitySet) {
          return TypecheckAnswer::success(binary_node(expr, std::move(l), std::move(r), Type::primitive_long()));
        });
      });
    }
    case ast::BinaryOp::In: return typecheck_in(prior, expr, errors);
    case ast::BinaryOp::Contains:
      return expect(prior, arg1, Type::any_set(), HelpRule::Containment, errors).then_typecheck([&](TypedExpr l, CapabilitySet) {
        // The right operand is checked without an expected type, because a set may hold elements
        // of any type; strict mode compares it with the element type afterwards.
        return typecheck(prior, arg2, errors).then_typecheck([&](TypedExpr r, CapabilitySet) {
          // Stays empty when the left operand has no type or its set has no known element type.
          // The strict check then has nothing to compare and lets the call pass.
          std::optional<Type> elem;
          if (const auto* set = l.data() ? l.data()->as<Type::Set>() : nullptr; set && set->element_type) elem = *set->element_type;
          const std::optional<Type> rt = r.data();
          TypedExpr out = binary_node(expr, std::move(l), std::move(r), kBool);
          if (!strict) return TypecheckAnswer::success(std::move(out));
          return enforce_strict_equality(expr, std::move(out), elem, rt, errors, ve::LubContext::Contains);
        });
      });
    case ast::BinaryOp::ContainsAll:
    case ast::BinaryOp::ContainsAny:
      return expect(prior, arg1, Type::any_set(), HelpRule::Containment, errors).then_typecheck([&](TypedExpr l, CapabilitySet) {
        return expect(prior, arg2, Type::any_set(), HelpRule::SingleElement, errors).then_typecheck([&](TypedExpr r, CapabilitySet) {
          const std::optional<Type> lt = l.data(), rt = r.data();
          TypedExpr out = binary_node(expr, std::move(l), std::move(r), kBool);
          if (!strict) return TypecheckAnswer::success(std::move(out));
          // Here the two set types are compared as wholes, whereas `contains` compares the left
          // set's element type with the right operand.
          return enforce_strict_equality(expr, std::move(out), lt, rt, errors, ve::LubContext::ContainsAnyAll);
        });
      });
    case ast::BinaryOp::HasTag:
    case ast::BinaryOp::GetTag:
      // Both tag operators ask for an entity on the left and a string on the right, and part ways
      // at the last step. `prior` is passed along because both rules look up the tag capability in
      // it.
      return expect(prior, arg1, Type::any_entity_reference(), HelpRule::None, errors).then_typecheck([&](TypedExpr l, CapabilitySet) {
        return expect(prior, arg2, Type::primitive_string(), HelpRule::None, errors).then_typecheck([&](TypedExpr r, CapabilitySet) {
          return node.op == ast::BinaryOp::HasTag ? typecheck_has_tag(prior, expr, std::move(l), std::move(r), errors)
                                                  : typecheck_get_tag(prior, expr, std::move(l), std::move(r), errors);
        });
      });
  }
  return TypecheckAnswer::recursion_limit();  // unreachable: every operator is handled above
}

// Tries to decide the equality from types and literals: disjoint types give False, two literals
// give True or False, and the rest is a plain Boolean. A missing operand type skips the first
// test, but two literals can still decide the result.
std::optional<Type> SingleEnvTypechecker::type_of_equality(const ast::Expr& lhs, const std::optional<Type>& lhs_ty,
                                                           const ast::Expr& rhs,
                                                           const std::optional<Type>& rhs_ty) const {
  if (lhs_ty && rhs_ty && types::are_types_disjoint(*lhs_ty, *rhs_ty)) return Type::singleton_boolean(false);
  // `action` stands for the environment's action when that is declared.
  auto literal_of = [&](const ast::Expr& e) -> std::optional<ast::Literal> {
    if (const auto* lit = e.as<ast::Expr::Lit>()) return lit->lit;
    if (const auto* var = e.as<ast::Expr::Var>(); var && var->var == ast::Var::Action) {
      if (const ast::EntityUID* action = env_.action_entity_uid()) return ast::Literal(*action);
    }
    return std::nullopt;
  };
  std::optional<ast::Literal> l = literal_of(lhs), r = literal_of(rhs);
  // Kinds are compared first, so literals of different kinds give False without their values being
  // compared. If the environment's action is `Action::"view"`, then `action == Action::"view"` is
  // True and `action == Action::"edit"` is False.
  if (l && r) return Type::singleton_boolean(l->kind() == r->kind() && *l == *r);
  return kBool;
}

// Requires the two types to have a least upper bound in the current mode. An outcome already typed
// True or False is exempt, and so is a pair with a missing type. For `contains`, `lhs` is the
// set's element type, not the operand's type. A failed answer still carries the node with its
// result type.
TypecheckAnswer SingleEnvTypechecker::enforce_strict_equality(const ast::Expr& expr, TypedExpr typed_expr,
                                                              const std::optional<Type>& lhs,
                                                              const std::optional<Type>& rhs, Errors& errors,
                                                              ve::LubContext context) const {
  if (is_true(typed_expr.data()) || is_false(typed_expr.data()) || !lhs || !rhs) {
    return TypecheckAnswer::success(std::move(typed_expr));
  }
  auto lub = types::least_upper_bound(*lhs, *rhs, mode_);
  if (lub) return TypecheckAnswer::success(std::move(typed_expr));
  errors.push_back(ValidationError::incompatible_types(expr.source_loc(), policy_id_, {*lhs, *rhs}, lub.error(), context));
  return TypecheckAnswer::failure(std::move(typed_expr));
}

// Must stay in step with expected_comparison_op_types, which spells out the same set of types for
// error messages.
bool SingleEnvTypechecker::is_valid_comparison_op_type(const Type& ty) const {
  if (ty.kind() == Type::Kind::Long) return true;
  const auto* ext = ty.as<Type::ExtensionType>();
  return ext && extensions_.types_with_operator_overloading().contains(ext->name);
}

std::vector<Type> SingleEnvTypechecker::expected_comparison_op_types() const {
  std::vector<Type> out;
  for (const ast::Name& name : extensions_.types_with_operator_overloading()) out.push_back(Type::extension(name));
  out.push_back(Type::primitive_long());
  return out;
}

// Succeeds for two operands of the same comparable type. On a mismatch the error goes to the
// operand that disagrees with a comparable one: for Long beside String, the String side is told
// that Long was expected.
TypecheckAnswer SingleEnvTypechecker::typecheck_comparison(const ast::Expr& expr, TypedExpr lhs, TypedExpr rhs,
                                                           Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::BinaryApp>();
  const std::optional<Type> t1 = lhs.data(), t2 = rhs.data();
  TypedExpr out = binary_node(expr, std::move(lhs), std::move(rhs), kBool);
  // An operand without a type fails the comparison, but no error is added for it here.
  if (!t1 || !t2) return TypecheckAnswer::failure(std::move(out));
  auto report = [&](const ast::Expr& operand, std::vector<Type> expected, const Type& actual) {
    errors.push_back(ve::UnexpectedType{operand.source_loc(), policy_id_, std::move(expected), actual, std::nullopt});
  };
  const bool never1 = t1->kind() == Type::Kind::Never, never2 = t2->kind() == Type::Kind::Never;
  if (never1 && never2) return TypecheckAnswer::failure(std::move(out));
  // `Never` adapts to the other side: with Long the comparison succeeds, with String the String
  // operand is reported. Two `Never` operands fail above without an error, as neither says which
  // type was meant.
  if (never1 || never2) {
    const Type& t = never1 ? *t2 : *t1;
    if (is_valid_comparison_op_type(t)) return TypecheckAnswer::success(std::move(out));
    report(never1 ? *node.arg2 : *node.arg1, expected_comparison_op_types(), t);
    return TypecheckAnswer::failure(std::move(out));
  }
  if (*t1 == *t2 && is_valid_comparison_op_type(*t1)) return TypecheckAnswer::success(std::move(out));
  // `Long` beside anything else asks for `Long` before any extension type is considered.
  if (t1->kind() == Type::Kind::Long) {
    report(*node.arg2, {Type::primitive_long()}, *t2);
  } else if (t2->kind() == Type::Kind::Long) {
    report(*node.arg1, {Type::primitive_long()}, *t1);
  } else if (is_valid_comparison_op_type(*t1)) {
    report(*node.arg2, {*t1}, *t2);
  } else if (is_valid_comparison_op_type(*t2)) {
    report(*node.arg1, {*t2}, *t1);
  } else {
    // Neither side hints at the intended type, so both are reported, left before right, each with
    // the full list of comparable types.
    report(*node.arg1, expected_comparison_op_types(), *t1);
    report(*node.arg2, expected_comparison_op_types(), *t2);
  }
  return TypecheckAnswer::failure(std::move(out));
}

// Collects the distinct tag types of the entity types that `kind` can stand for. With no `lub` to
// narrow it, every entity type in the schema is searched. If A and B have String tags and C has
// none, the result is a single String. An empty result means that none of them allows tags; names
// the schema doesn't know are skipped.
std::vector<Type> SingleEnvTypechecker::tag_types(const types::EntityKind& kind) const {
  std::set<Type> tags;
  auto add = [&](const ast::EntityType& name) {
    const schema::ValidatorEntityType* ty = schema_.get_entity_type(name);
    if (ty && ty->tag_type()) tags.insert(*ty->tag_type());
  };
  if (const types::EntityLUB* lub = kind.lub()) {
    for (const ast::EntityType& name : lub->lub_elements()) add(name);
  } else {
    for (const schema::ValidatorEntityType& ty : schema_.entity_types()) add(ty.name);
  }
  return {tags.begin(), tags.end()};
}

// On success the answer carries a capability built from the two operand expressions.
// typecheck_get_tag demands the same capability, so a tag can be read where a matching `hasTag` is
// known to hold.
TypecheckAnswer SingleEnvTypechecker::typecheck_has_tag(const CapabilitySet& prior, const ast::Expr& expr,
                                                        TypedExpr lhs, TypedExpr rhs, Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::BinaryApp>();
  const std::optional<Type> t1 = lhs.data();
  if (!t1) return TypecheckAnswer::failure(binary_node(expr, std::move(lhs), std::move(rhs), std::nullopt));
  const types::EntityKind* kind = t1->entity_kind();
  // The caller has already asked for an entity here, so a type without an entity kind is reported
  // as an internal error, not as a mistake in the policy.
  if (!kind) {
    errors.push_back(ve::InternalInvariantViolation{expr.source_loc(), policy_id_});
    return TypecheckAnswer::failure(binary_node(expr, std::move(lhs), std::move(rhs), std::nullopt));
  }
  Capability cap = Capability::tag(*node.arg1, *node.arg2);
  Type ty = kBool;
  // The lack of tags is tested first, so the result is False even if `prior` holds the capability.
  // The capability is returned in all three cases.
  if (tag_types(*kind).empty()) ty = Type::singleton_boolean(false);
  else if (prior.contains(cap)) ty = Type::singleton_boolean(true);
  return TypecheckAnswer::success(binary_node(expr, std::move(lhs), std::move(rhs), std::move(ty)),
                                  CapabilitySet{std::move(cap)});
}

TypecheckAnswer SingleEnvTypechecker::typecheck_get_tag(const CapabilitySet& prior, const ast::Expr& expr,
                                                        TypedExpr lhs, TypedExpr rhs, Errors& errors) const {
  const auto& node = *expr.as<ast::Expr::BinaryApp>();
  const auto& loc = expr.source_loc();
  // A copy, because `kind` below points into it and has to stay valid when `lhs` is moved into the
  // node.
  const std::optional<Type> t1 = lhs.data();
  // Moves both operands out, so it must be the last use of them on its path; the error below that
  // needs `rhs` is pushed before the call.
  auto fail = [&] { return TypecheckAnswer::failure(binary_node(expr, std::move(lhs), std::move(rhs), std::nullopt)); };
  if (!t1) return fail();
  const types::EntityKind* kind = t1->entity_kind();
  if (!kind) {
    errors.push_back(ve::InternalInvariantViolation{loc, policy_id_});
    return fail();
  }
  // Tested before the tag types are looked up, so an unguarded access is reported as such even on
  // an entity type that allows no tags.
  if (!prior.contains(Capability::tag(*node.arg1, *node.arg2))) {
    std::optional<types::EntityLUB> lub;
    if (kind->lub()) lub = *kind->lub();
    errors.push_back(ve::UnsafeTagAccess{loc, policy_id_, std::move(lub), rhs});
    return fail();
  }
  std::vector<Type> tags = tag_types(*kind);
  if (tags.empty()) {
    // Stays empty when the kind has no `lub` or its `lub` does not come down to one entity type;
    // the error then names no type.
    std::optional<ast::EntityType> single;
    if (kind->lub()) single = kind->lub()->into_single_entity();
    errors.push_back(ve::NoTagsAllowed{loc, policy_id_, std::move(single)});
    return fail();
  }
  // `tags` has at least one element here. Several tag types need a common upper bound in the
  // current mode, which becomes the type of the access; without one, the error lists them all.
  auto lub = types::reduce_to_least_upper_bound(tags, mode_);
  if (!lub) {
    errors.push_back(ValidationError::incompatible_types(loc, policy_id_, std::move(tags), lub.error(), ve::LubContext::GetTag));
    return fail();
  }
  return TypecheckAnswer::success(binary_node(expr, std::move(lhs), std::move(rhs), std::move(*lub)));
}

}  // namespace orvane_policy_core::validator::typecheck
