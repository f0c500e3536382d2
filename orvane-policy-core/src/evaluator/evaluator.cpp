// The evaluator's dispatch over the sixteen expression kinds, with the short circuits of `if`,
// `&&` and `||` and the residual rules of partial evaluation. Each kind's work is a function of
// its own that is never inlined into the dispatch, so one level of nesting costs only the
// frames of the kind actually met.
#include "orvane_policy_core/evaluator/evaluator.h"

#include "evaluator/internal.h"
#include "orvane_policy_core/ast/value_conversion.h"
#include "orvane_policy_core/evaluator/ops.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::evaluator {

using namespace detail;

namespace {

ast::PartialValue initial_context(const ast::Request& request) {
  if (request.context()) return request.context()->to_partial_value();
  return ast::PartialValue(Expr(Expr::Unknown{ast::Unknown{"context", std::nullopt}}));
}

// The entity type an unknown is annotated with, if it is an unknown with one.
const ast::EntityType* typed_unknown(const Expr& residual) {
  const auto* unknown = residual.as<Expr::Unknown>();
  if (!unknown || !unknown->unknown->type_annotation) return nullptr;
  return unknown->unknown->type_annotation->entity_type();
}

Value take_value(PartialValue pv) { return std::get<Value>(std::move(pv).into_variant()); }
Expr take_residual(PartialValue pv) { return std::get<Expr>(std::move(pv).into_variant()); }

// A branch of a residual `if`, `&&` or `||`: its result as an expression, or, when it failed,
// the branch itself unevaluated (its error may arise again when the residual is evaluated).
Expr::Ref branch_part(Result result, const Expr::Ref& branch) {
  if (!result) return branch;
  return share(into_expr(std::move(*result)));
}

[[gnu::noinline]] Result eval_var(const Evaluator& ev, ast::Var var) {
  // A known entry is its entity; the location is the expression's, set by the caller.
  auto entry = [var](const ast::EntityUIDEntry& e) -> Result {
    if (const auto* known = e.as_known()) return Value(ast::Literal(known->euid));
    return e.evaluate(var);
  };
  switch (var) {
    case ast::Var::Principal: return entry(ev.principal());
    case ast::Var::Action: return entry(ev.action());
    case ast::Var::Resource: return entry(ev.resource());
    case ast::Var::Context: return ev.context();
  }
  return ev.context();
}

[[gnu::noinline]] Result eval_slot(const Expr& expr, ast::SlotId id, const SlotEnv& slots) {
  auto found = slots.find(id);
  if (found == slots.end()) return std::unexpected(EvaluationError::unlinked_slot(id, expr.source_loc()));
  return Value(ast::Literal(found->second));
}

[[gnu::noinline]] Result eval_if(const Evaluator& ev, const Expr::If& node, const SlotEnv& slots) {
  Result test = ev.partial_interpret(*node.test_expr(), slots);
  if (!test) return test;
  if (const Value* v = test->as_value()) {
    auto b = v->get_as_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    return ev.partial_interpret(*b ? *node.then_expr() : *node.else_expr(), slots);
  }
  Expr::Ref then_part = branch_part(ev.partial_interpret(*node.then_expr(), slots), node.then_expr());
  Expr::Ref else_part = branch_part(ev.partial_interpret(*node.else_expr(), slots), node.else_expr());
  return Expr(Expr::If{share(take_residual(std::move(*test))), std::move(then_part), std::move(else_part)});
}

// `&&` (`is_and`) or `||`: the left operand decides when it is false (true for `||`); a known
// left operand otherwise gives the right one's boolean, or a residual over the literal.
[[gnu::noinline]] Result eval_and_or(const Evaluator& ev, bool is_and, const Expr::Ref& left, const Expr::Ref& right,
                                     const SlotEnv& slots) {
  Result l = ev.partial_interpret(*left, slots);
  if (!l) return l;
  auto make = [&](Expr::Ref a, Expr::Ref b) -> Expr {
    if (is_and) return Expr(Expr::And{std::move(a), std::move(b)});
    return Expr(Expr::Or{std::move(a), std::move(b)});
  };
  if (const Value* v = l->as_value()) {
    auto b = v->get_as_bool();
    if (!b) return std::unexpected(std::move(b.error()));
    if (*b != is_and) return Value(*b);
    Result r = ev.partial_interpret(*right, slots);
    if (!r) return r;
    if (const Value* rv = r->as_value()) {
      auto rb = rv->get_as_bool();
      if (!rb) return std::unexpected(std::move(rb.error()));
      return Value(*rb);
    }
    return make(share(Expr(Expr::Lit{ast::Literal(is_and)})), share(take_residual(std::move(*r))));
  }
  Expr::Ref right_part = branch_part(ev.partial_interpret(*right, slots), right);
  return make(share(take_residual(std::move(*l))), std::move(right_part));
}

[[gnu::noinline]] Result eval_unary(const Evaluator& ev, const Expr& expr, const Expr::UnaryApp& node,
                                    const SlotEnv& slots) {
  Result arg = ev.partial_interpret(*node.arg, slots);
  if (!arg) return arg;
  if (arg->is_value()) {
    auto out = unary_app(node.op, take_value(std::move(*arg)), expr.source_loc());
    if (!out) return std::unexpected(std::move(out.error()));
    return std::move(*out);
  }
  return Expr(Expr::UnaryApp{node.op, share(take_residual(std::move(*arg)))});
}

// An `==` between an entity and an unknown of another entity type is false.
std::optional<bool> short_circuit_value_and_residual(const Value& v, const Expr& residual, ast::BinaryOp op) {
  if (op != ast::BinaryOp::Eq) return std::nullopt;
  const ast::EntityType* annotated = typed_unknown(residual);
  const ast::EntityUID* uid = v.as_lit() ? v.as_lit()->as_entity_uid() : nullptr;
  if (!annotated || !uid || uid->entity_type() == *annotated) return std::nullopt;
  return false;
}

std::optional<bool> short_circuit_residual_and_value(const Expr& residual, const Value& v, ast::BinaryOp op) {
  switch (op) {
    case ast::BinaryOp::Eq:
    case ast::BinaryOp::Add:
    case ast::BinaryOp::Mul:
    case ast::BinaryOp::ContainsAny: return short_circuit_value_and_residual(v, residual, op);
    default: return std::nullopt;
  }
}

std::optional<bool> short_circuit_two_typed_residuals(const Expr& a, const Expr& b, ast::BinaryOp op) {
  if (op != ast::BinaryOp::Eq) return std::nullopt;
  const ast::EntityType* ta = typed_unknown(a);
  const ast::EntityType* tb = typed_unknown(b);
  if (!ta || !tb || *ta == *tb) return std::nullopt;
  return false;
}

// Both operands known.
Result apply_binary(const Evaluator& ev, const Expr& expr, ast::BinaryOp op, Value a, Value b) {
  auto lift = [](ast::EvalResult<Value> r) -> Result {
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move(*r);
  };
  switch (op) {
    case ast::BinaryOp::Eq: return Value(a == b);
    case ast::BinaryOp::Less: return lift(binary_relation(RelationOp::Less, a, b, ev.extensions()));
    case ast::BinaryOp::LessEq: return lift(binary_relation(RelationOp::LessEq, a, b, ev.extensions()));
    case ast::BinaryOp::Add: return lift(binary_arith(ArithOp::Add, std::move(a), std::move(b), expr.source_loc()));
    case ast::BinaryOp::Sub: return lift(binary_arith(ArithOp::Sub, std::move(a), std::move(b), expr.source_loc()));
    case ast::BinaryOp::Mul: return lift(binary_arith(ArithOp::Mul, std::move(a), std::move(b), expr.source_loc()));
    case ast::BinaryOp::In: return in(ev, a, b);
    case ast::BinaryOp::Contains: {
      const ast::Set* set = a.as_set();
      if (!set) return std::unexpected(EvaluationError::type_error_single(ast::types::Type::set_type(), a));
      return Value(set->contains(b));
    }
    case ast::BinaryOp::ContainsAll:
    case ast::BinaryOp::ContainsAny: {
      auto left = a.get_as_set();
      if (!left) return std::unexpected(std::move(left.error()));
      auto right = b.get_as_set();
      if (!right) return std::unexpected(std::move(right.error()));
      if (op == ast::BinaryOp::ContainsAll) return Value(right->get().is_subset(left->get()));
      return Value(!left->get().is_disjoint(right->get()));
    }
    case ast::BinaryOp::GetTag: return get_tag(ev, a, b, expr.source_loc());
    case ast::BinaryOp::HasTag: return has_tag(ev, a, b);
  }
  return Value(false);
}

[[gnu::noinline]] Result eval_binary(const Evaluator& ev, const Expr& expr, const Expr::BinaryApp& node,
                                     const SlotEnv& slots) {
  Result first = ev.partial_interpret(*node.arg1, slots);
  if (!first) return first;
  Result second = ev.partial_interpret(*node.arg2, slots);
  if (!second) return second;
  const Value* a = first->as_value();
  const Value* b = second->as_value();
  if (a && b) return apply_binary(ev, expr, node.op, take_value(std::move(*first)), take_value(std::move(*second)));
  std::optional<bool> decided;
  if (!a && !b) decided = short_circuit_two_typed_residuals(*first->as_residual(), *second->as_residual(), node.op);
  else if (!a) decided = short_circuit_residual_and_value(*first->as_residual(), *b, node.op);
  else decided = short_circuit_value_and_residual(*a, *second->as_residual(), node.op);
  if (decided) return Value(*decided);
  return Expr(Expr::BinaryApp{node.op, share(into_expr(std::move(*first))), share(into_expr(std::move(*second)))});
}

[[gnu::noinline]] Result eval_get_attr(const Evaluator& ev, const Expr& expr, const Expr::GetAttr& node,
                                       const SlotEnv& slots) {
  Result operand = ev.partial_interpret(*node.expr, slots);
  if (!operand) return operand;
  return get_attr(ev, std::move(*operand), node.attr, slots, expr.source_loc());
}

[[gnu::noinline]] Result eval_has_attr(const Evaluator& ev, const Expr::HasAttr& node, const SlotEnv& slots) {
  Result operand = ev.partial_interpret(*node.expr, slots);
  if (!operand) return operand;
  return has_attr(ev, std::move(*operand), node.attr);
}

[[gnu::noinline]] Result eval_like(const Evaluator& ev, const Expr::Like& node, const SlotEnv& slots) {
  Result operand = ev.partial_interpret(*node.expr, slots);
  if (!operand) return operand;
  if (const Value* v = operand->as_value()) {
    auto text = v->get_as_string();
    if (!text) return std::unexpected(std::move(text.error()));
    return Value(node.pattern.wildcard_match(text->get().view()));
  }
  return Expr(Expr::Like{share(take_residual(std::move(*operand))), node.pattern});
}

[[gnu::noinline]] Result eval_is(const Evaluator& ev, const Expr::Is& node, const SlotEnv& slots) {
  Result operand = ev.partial_interpret(*node.expr, slots);
  if (!operand) return operand;
  if (const Value* v = operand->as_value()) {
    auto uid = v->get_as_entity();
    if (!uid) return std::unexpected(std::move(uid.error()));
    return Value(uid->get().entity_type() == node.entity_type);
  }
  if (const ast::EntityType* annotated = typed_unknown(*operand->as_residual()))
    return Value(*annotated == node.entity_type);
  return Expr(Expr::Is{share(take_residual(std::move(*operand))), node.entity_type});
}

}  // namespace

namespace detail {

Result interpret_node(const Evaluator& ev, const Expr& expr, const SlotEnv& slots) {
  auto child = [&](const Expr& e) { return ev.partial_interpret(e, slots); };
  switch (static_cast<ast::ExprKindIndex>(expr.kind_index())) {
    case ast::ExprKindIndex::Lit: return Value(expr.as<Expr::Lit>()->lit);
    case ast::ExprKindIndex::Var: return eval_var(ev, expr.as<Expr::Var>()->var);
    case ast::ExprKindIndex::Slot: return eval_slot(expr, expr.as<Expr::Slot>()->id, slots);
    case ast::ExprKindIndex::Unknown: return PartialValue(expr);
    case ast::ExprKindIndex::If: return eval_if(ev, *expr.as<Expr::If>(), slots);
    case ast::ExprKindIndex::And: {
      const auto* node = expr.as<Expr::And>();
      return eval_and_or(ev, true, node->left, node->right, slots);
    }
    case ast::ExprKindIndex::Or: {
      const auto* node = expr.as<Expr::Or>();
      return eval_and_or(ev, false, node->left, node->right, slots);
    }
    case ast::ExprKindIndex::UnaryApp: return eval_unary(ev, expr, *expr.as<Expr::UnaryApp>(), slots);
    case ast::ExprKindIndex::BinaryApp: return eval_binary(ev, expr, *expr.as<Expr::BinaryApp>(), slots);
    case ast::ExprKindIndex::ExtensionFunctionApp:
      return eval_extension_call(*expr.as<Expr::ExtensionFunctionApp>(), ev.extensions(), child);
    case ast::ExprKindIndex::GetAttr: return eval_get_attr(ev, expr, *expr.as<Expr::GetAttr>(), slots);
    case ast::ExprKindIndex::HasAttr: return eval_has_attr(ev, *expr.as<Expr::HasAttr>(), slots);
    case ast::ExprKindIndex::Like: return eval_like(ev, *expr.as<Expr::Like>(), slots);
    case ast::ExprKindIndex::Is: return eval_is(ev, *expr.as<Expr::Is>(), slots);
    case ast::ExprKindIndex::Set: return eval_set(*expr.as<Expr::Set>(), child);
    case ast::ExprKindIndex::Record: return eval_record(*expr.as<Expr::Record>(), child);
  }
  return Value(false);
}

}  // namespace detail

Evaluator::Evaluator(const ast::Request& request, const entities::Entities& entities,
                     const extensions::Extensions& extensions)
    : principal_(request.principal()),
      action_(request.action()),
      resource_(request.resource()),
      context_(initial_context(request)),
      entities_(entities),
      extensions_(extensions) {
  auto known = [&](const ast::EntityUIDEntry& entry, const ast::EntityUID*& uid, const ast::Entity*& entity) {
    if (const auto* k = entry.as_known()) {
      uid = k->euid.get();
      entity = entities.entity(*uid);
    }
  };
  known(principal_, principal_uid_, principal_entity_);
  known(action_, action_uid_, action_entity_);
  known(resource_, resource_uid_, resource_entity_);
}

ast::EvalResult<PartialValue> Evaluator::partial_interpret(const Expr& expr, const SlotEnv& slots) const {
  if (kernel::stack_is_low()) return std::unexpected(EvaluationError::recursion_limit());
  Result result = interpret_node(*this, expr, slots);
  // One named result returned on every path, so it is never moved on the way out.
  if (result) result->set_source_loc(expr.source_loc());
  else if (!result.error().source_loc()) result.error() = std::move(result.error()).with_maybe_source_loc(expr.source_loc());
  return result;
}

ast::EvalResult<Value> Evaluator::interpret(const Expr& expr, const SlotEnv& slots) const {
  Result result = partial_interpret(expr, slots);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->is_value()) return take_value(std::move(*result));
  Expr residual = take_residual(std::move(*result));
  auto loc = residual.source_loc();
  return std::unexpected(EvaluationError::non_value(std::move(residual), std::move(loc)));
}

}  // namespace orvane_policy_core::evaluator
