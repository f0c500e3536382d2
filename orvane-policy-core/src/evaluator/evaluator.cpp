// The evaluator's walk over the sixteen expression kinds, with the short circuits of `if`,
// `&&` and `||` and the residual rules of partial evaluation.
//
// The walk keeps its own two stacks on the heap instead of one native frame per level of
// nesting: the steps still waiting for a child's result (the node and how far it has got, 24
// bytes each) and the results of finished children. A node pushes the child it evaluates next
// and resumes, one stage further, once that child's result sits on top of the results. So any
// condition the readers accept, however long its chains of `!`, `-`, `&&`, `||`, `+`, `if` or
// field accesses and however deep its records and sets, evaluates to its value on any stack,
// at a cost in heap linear in its nesting.
#include "orvane_policy_core/evaluator/evaluator.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "evaluator/internal.h"
#include "orvane_policy_core/ast/record_map.h"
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

Result eval_var(const Evaluator& ev, ast::Var var) {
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

Result eval_slot(const Expr& expr, ast::SlotId id, const SlotEnv& slots) {
  auto found = slots.find(id);
  if (found == slots.end()) return std::unexpected(EvaluationError::unlinked_slot(id, expr.source_loc()));
  return Value(ast::Literal(found->second));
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

using Fields = std::map<std::string, Expr>;

// One walk over one expression. Each finished node's result takes the location rule: a value or
// residual carries the node's location, an error without one takes it.
class Walk {
 public:
  Walk(const Evaluator& ev, const SlotEnv& slots) : ev_(ev), slots_(slots) {}

  Result run(const Expr& root) {
    enter(root);
    while (!steps_.empty()) resume();
    return pop();
  }

 private:
  // A node waiting for its children. `stage` is how far it has got; `count` the children of a
  // set, record or call finished so far; `field` the record field to evaluate next.
  struct Step {
    const Expr* expr;
    std::uint32_t stage;
    std::uint32_t count;
    Fields::const_iterator field;
  };

  Result pop() {
    Result out = std::move(results_.back());
    results_.pop_back();
    return out;
  }

  // The result of a node that needed no step of its own.
  void finished(const Expr& expr, Result result) {
    if (result) result->set_source_loc(expr.source_loc());
    else if (!result.error().source_loc()) result.error() = std::move(result.error()).with_maybe_source_loc(expr.source_loc());
    results_.push_back(std::move(result));
  }

  // The result of the node of the top step, which is done.
  void done(Result result) {
    const Expr& expr = *steps_.back().expr;
    steps_.pop_back();
    finished(expr, std::move(result));
  }

  // Leaves finish at once; any other node waits as a step.
  void enter(const Expr& expr) {
    switch (static_cast<ast::ExprKindIndex>(expr.kind_index())) {
      case ast::ExprKindIndex::Lit: return finished(expr, Value(expr.as<Expr::Lit>()->lit));
      case ast::ExprKindIndex::Var: return finished(expr, eval_var(ev_, expr.as<Expr::Var>()->var));
      case ast::ExprKindIndex::Slot: return finished(expr, eval_slot(expr, expr.as<Expr::Slot>()->id, slots_));
      case ast::ExprKindIndex::Unknown: return finished(expr, PartialValue(expr));
      case ast::ExprKindIndex::Set:
      case ast::ExprKindIndex::Record:
        if (auto made = of_literals(expr)) return finished(expr, *std::move(made));
        steps_.push_back(Step{&expr, 0, 0, {}});
        return;
      default: steps_.push_back(Step{&expr, 0, 0, {}});
    }
  }

  // A set or record written of literals alone (a policy's constant list or table) made straight
  // from its children, each value with its literal's location as a step would give it: no step
  // or result per child and no list between them and the container, which for a large literal
  // are most of its cost and fresh memory on every request. None for any other.
  static std::optional<Value> of_literals(const Expr& expr) {
    const auto literal = [](const Expr& child) { return child.as<Expr::Lit>() != nullptr; };
    const auto value = [](const Expr& child) { return Value(child.as<Expr::Lit>()->lit, child.source_loc()); };
    if (const auto* set = expr.as<Expr::Set>()) {
      const std::vector<Expr>& elems = *set->elems;
      if (!std::all_of(elems.begin(), elems.end(), literal)) return std::nullopt;
      std::vector<Value> values;
      values.reserve(elems.size());
      for (const Expr& elem : elems) values.push_back(value(elem));
      return Value::set(std::move(values));
    }
    const Fields& fields = *expr.as<Expr::Record>()->fields;
    if (!std::all_of(fields.begin(), fields.end(), [&](const auto& field) { return literal(field.second); })) {
      return std::nullopt;
    }
    if (fields.empty()) return Value::empty_record();
    // The fields' names are distinct and in the map's byte-wise order, the record's own.
    return Value(ast::ValueKind(ast::ValueKind::Record(ast::RecordMap::make_shared(fields.size(), [&](ast::RecordMap& map) {
      for (const auto& [name, field] : fields) map.append_sorted(name, value(field));
    }))));
  }

  // Sends the top step on to `stage`, evaluating `child` first.
  void then(std::uint32_t stage, const Expr& child) {
    steps_.back().stage = stage;
    enter(child);
  }

  void resume() {
    const Step& step = steps_.back();
    const Expr& expr = *step.expr;
    switch (static_cast<ast::ExprKindIndex>(expr.kind_index())) {
      case ast::ExprKindIndex::If: return resume_if(*expr.as<Expr::If>(), step.stage);
      case ast::ExprKindIndex::And: {
        const auto* node = expr.as<Expr::And>();
        return resume_and_or(true, node->left, node->right, step.stage);
      }
      case ast::ExprKindIndex::Or: {
        const auto* node = expr.as<Expr::Or>();
        return resume_and_or(false, node->left, node->right, step.stage);
      }
      case ast::ExprKindIndex::UnaryApp: {
        const auto* node = expr.as<Expr::UnaryApp>();
        if (step.stage == 0) return then(1, *node->arg);
        return done(unary(expr, *node, pop()));
      }
      case ast::ExprKindIndex::BinaryApp: return resume_binary(expr, *expr.as<Expr::BinaryApp>(), step.stage);
      case ast::ExprKindIndex::GetAttr: {
        const auto* node = expr.as<Expr::GetAttr>();
        if (step.stage == 0) return then(1, *node->expr);
        Result operand = pop();
        if (!operand) return done(std::move(operand));
        return done(get_attr(ev_, std::move(*operand), node->attr, slots_, expr.source_loc()));
      }
      case ast::ExprKindIndex::HasAttr: {
        const auto* node = expr.as<Expr::HasAttr>();
        if (step.stage == 0) return then(1, *node->expr);
        Result operand = pop();
        if (!operand) return done(std::move(operand));
        return done(has_attr(ev_, std::move(*operand), node->attr));
      }
      case ast::ExprKindIndex::Like: {
        const auto* node = expr.as<Expr::Like>();
        if (step.stage == 0) return then(1, *node->expr);
        return done(like(*node, pop()));
      }
      case ast::ExprKindIndex::Is: {
        const auto* node = expr.as<Expr::Is>();
        if (step.stage == 0) return then(1, *node->expr);
        return done(is(*node, pop()));
      }
      case ast::ExprKindIndex::ExtensionFunctionApp: {
        const auto* node = expr.as<Expr::ExtensionFunctionApp>();
        const std::vector<Expr>& args = *node->args;
        auto items = gather(args.size(), [&](std::size_t i) -> const Expr& { return args[i]; });
        if (items) done(finish_extension_call(*node, ev_.extensions(), std::move(*items)));
        return;
      }
      case ast::ExprKindIndex::Set: {
        const std::vector<Expr>& elems = *expr.as<Expr::Set>()->elems;
        auto items = gather(elems.size(), [&](std::size_t i) -> const Expr& { return elems[i]; });
        if (items) done(finish_set(std::move(*items)));
        return;
      }
      case ast::ExprKindIndex::Record: {
        const auto* node = expr.as<Expr::Record>();
        auto items = gather(node->fields->size(), [&](std::size_t) -> const Expr& {
          Step& top = steps_.back();
          if (top.count == 0) top.field = node->fields->begin();
          return (top.field++)->second;
        });
        if (items) done(finish_record(*node, std::move(*items)));
        return;
      }
      default: return done(Value(false));  // leaves never wait
    }
  }

  // The children of a set, record or call one after another: the next child to evaluate is
  // entered and nothing is returned, until all have finished (their values, in order) or one
  // failed (the top step is then done with that error).
  template <class Nth>
  std::optional<std::vector<PartialValue>> gather(std::size_t size, Nth&& nth) {
    Step& step = steps_.back();
    if (step.stage == 1) {
      if (!results_.back()) {
        Result error = pop();
        results_.erase(results_.end() - static_cast<std::ptrdiff_t>(step.count), results_.end());
        done(std::move(error));
        return std::nullopt;
      }
      ++step.count;
    }
    if (step.count < size) {
      const Expr& child = nth(step.count);
      then(1, child);
      return std::nullopt;
    }
    std::vector<PartialValue> items;
    items.reserve(size);
    for (std::size_t i = results_.size() - size; i < results_.size(); ++i) items.push_back(std::move(*results_[i]));
    results_.erase(results_.end() - static_cast<std::ptrdiff_t>(size), results_.end());
    return items;
  }

  void resume_if(const Expr::If& node, std::uint32_t stage) {
    switch (stage) {
      case 0: return then(1, *node.test_expr());
      case 1: {
        // The test's result stays below the branches while they are evaluated.
        const Result& test = results_.back();
        if (!test) return done(pop());
        if (const Value* v = test->as_value()) {
          auto b = v->get_as_bool();
          results_.pop_back();
          if (!b) return done(std::unexpected(std::move(b.error())));
          return then(2, *b ? *node.then_expr() : *node.else_expr());
        }
        return then(3, *node.then_expr());
      }
      case 2: return done(pop());
      case 3: return then(4, *node.else_expr());
      default: {
        Expr::Ref else_part = branch_part(pop(), node.else_expr());
        Expr::Ref then_part = branch_part(pop(), node.then_expr());
        Result test = pop();
        return done(Expr(Expr::If{share(take_residual(std::move(*test))), std::move(then_part), std::move(else_part)}));
      }
    }
  }

  // `&&` (`is_and`) or `||`: the left operand decides when it is false (true for `||`); a known
  // left operand otherwise gives the right one's boolean, or a residual over the literal.
  void resume_and_or(bool is_and, const Expr::Ref& left, const Expr::Ref& right, std::uint32_t stage) {
    auto make = [&](Expr::Ref a, Expr::Ref b) -> Expr {
      if (is_and) return Expr(Expr::And{std::move(a), std::move(b)});
      return Expr(Expr::Or{std::move(a), std::move(b)});
    };
    switch (stage) {
      case 0: return then(1, *left);
      case 1: {
        const Result& l = results_.back();
        if (!l) return done(pop());
        if (const Value* v = l->as_value()) {
          auto b = v->get_as_bool();
          results_.pop_back();
          if (!b) return done(std::unexpected(std::move(b.error())));
          if (*b != is_and) {
            // Every enclosing `&&` (`||`) waiting on this one as its left operand is decided
            // by the same value: a left-nested chain (a `has` path's tests) ends at once, each
            // link's result the outermost's.
            const auto kind = steps_.back().expr->kind_index();
            while (steps_.size() > 1 && steps_[steps_.size() - 2].stage == 1 &&
                   steps_[steps_.size() - 2].expr->kind_index() == kind) {
              steps_.pop_back();
            }
            return done(Value(*b));
          }
          return then(2, *right);
        }
        return then(3, *right);  // the residual left operand stays below
      }
      case 2: {
        Result r = pop();
        if (!r) return done(std::move(r));
        if (const Value* rv = r->as_value()) {
          auto rb = rv->get_as_bool();
          if (!rb) return done(std::unexpected(std::move(rb.error())));
          return done(Value(*rb));
        }
        return done(make(share(Expr(Expr::Lit{ast::Literal(is_and)})), share(take_residual(std::move(*r)))));
      }
      default: {
        Expr::Ref right_part = branch_part(pop(), right);
        Result l = pop();
        return done(make(share(take_residual(std::move(*l))), std::move(right_part)));
      }
    }
  }

  void resume_binary(const Expr& expr, const Expr::BinaryApp& node, std::uint32_t stage) {
    if (stage == 0) return then(1, *node.arg1);
    if (stage == 1) {
      if (!results_.back()) return done(pop());
      return then(2, *node.arg2);  // the first operand stays below
    }
    Result second = pop();
    Result first = pop();
    if (!second) return done(std::move(second));
    const Value* a = first->as_value();
    const Value* b = second->as_value();
    if (a && b)
      return done(apply_binary(ev_, expr, node.op, take_value(std::move(*first)), take_value(std::move(*second))));
    std::optional<bool> decided;
    if (!a && !b) decided = short_circuit_two_typed_residuals(*first->as_residual(), *second->as_residual(), node.op);
    else if (!a) decided = short_circuit_residual_and_value(*first->as_residual(), *b, node.op);
    else decided = short_circuit_value_and_residual(*a, *second->as_residual(), node.op);
    if (decided) return done(Value(*decided));
    return done(
        Expr(Expr::BinaryApp{node.op, share(into_expr(std::move(*first))), share(into_expr(std::move(*second)))}));
  }

  static Result unary(const Expr& expr, const Expr::UnaryApp& node, Result arg) {
    if (!arg) return arg;
    if (arg->is_value()) {
      auto out = unary_app(node.op, take_value(std::move(*arg)), expr.source_loc());
      if (!out) return std::unexpected(std::move(out.error()));
      return std::move(*out);
    }
    return Expr(Expr::UnaryApp{node.op, share(take_residual(std::move(*arg)))});
  }

  static Result like(const Expr::Like& node, Result operand) {
    if (!operand) return operand;
    if (const Value* v = operand->as_value()) {
      auto text = v->get_as_string();
      if (!text) return std::unexpected(std::move(text.error()));
      return Value(node.pattern.wildcard_match(text->get().view()));
    }
    return Expr(Expr::Like{share(take_residual(std::move(*operand))), node.pattern});
  }

  static Result is(const Expr::Is& node, Result operand) {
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

  const Evaluator& ev_;
  const SlotEnv& slots_;
  std::vector<Step> steps_;
  std::vector<Result> results_;
};

}  // namespace

namespace detail {

Result finish_extension_call(const Expr::ExtensionFunctionApp& app, const extensions::Extensions& extensions,
                             std::vector<PartialValue> args) {
  auto parts = ast::split(std::move(args));
  if (auto* values = std::get_if<std::vector<Value>>(&parts)) {
    auto function = extensions.func(app.fn_name);
    if (!function) return std::unexpected(EvaluationError::failed_extension_function_lookup(std::move(function.error())));
    return (*function)->call(*values);
  }
  return Expr::call_extension_fn(app.fn_name, std::get<std::vector<Expr>>(std::move(parts)));
}

Result finish_set(std::vector<PartialValue> elems) {
  auto parts = ast::split(std::move(elems));
  if (auto* values = std::get_if<std::vector<Value>>(&parts)) return Value::set(std::move(*values));
  return Expr::set(std::get<std::vector<Expr>>(std::move(parts)));
}

// Keys come from a map, so the rebuilt record cannot repeat one.
Result finish_record(const Expr::Record& record, std::vector<PartialValue> fields) {
  auto parts = ast::split(std::move(fields));
  if (auto* values = std::get_if<std::vector<Value>>(&parts)) {
    if (values->empty()) return Value::empty_record();
    // In the map's byte-wise order, the record's own: placed, never sorted.
    auto value = values->begin();
    return Value(ast::ValueKind(ast::ValueKind::Record(ast::RecordMap::make_shared(values->size(), [&](ast::RecordMap& map) {
      for (const auto& [name, field] : *record.fields) map.append_sorted(name, std::move(*value++));
    }))));
  }
  auto exprs = std::get<std::vector<Expr>>(std::move(parts));
  auto map = std::make_shared<std::map<std::string, Expr>>();
  auto expr = exprs.begin();
  for (const auto& [name, field] : *record.fields) map->emplace_hint(map->end(), name, std::move(*expr++));
  return Expr(Expr::Record{std::move(map)});
}

}  // namespace detail

Evaluator::Evaluator(const ast::Request& request, const entities::Entities& entities,
                     const extensions::Extensions& extensions, ScopeEntities scope)
    : principal_(request.principal()),
      action_(request.action()),
      resource_(request.resource()),
      context_(initial_context(request)),
      entities_(entities),
      extensions_(extensions),
      bare_scope_(scope == ScopeEntities::BareUnlessStored) {
  auto known = [](const ast::EntityUIDEntry& entry, const ast::EntityUID*& uid) {
    if (const auto* k = entry.as_known()) uid = k->euid.get();
  };
  known(principal_, principal_uid_);
  known(action_, action_uid_);
  known(resource_, resource_uid_);
}

ast::EvalResult<PartialValue> Evaluator::partial_interpret(const Expr& expr, const SlotEnv& slots) const {
  // A walk started inside another (a projected residual field) takes native frames of its own.
  if (kernel::stack_is_low()) return std::unexpected(EvaluationError::recursion_limit());
  return Walk(*this, slots).run(expr);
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
