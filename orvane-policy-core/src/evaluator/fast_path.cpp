// The decision road of the evaluator: a policy condition over known inputs evaluated without
// building values. Every intermediate result is a small view (a boolean, a number, or a pointer
// to a text, uid, set, record or extension value that the expression tree, the request or the
// store already holds), so nothing is copied, located, allocated or reference-counted on the way.
//
// The road only ever answers with the boolean the full evaluation gives. Whatever it does not
// handle itself (an error of any kind, a residual, an extension call, a record literal, a set
// literal with a non-literal element, arithmetic overflow, a nesting deeper than its cap) makes
// it give up, and the caller evaluates the whole condition again the full way, which produces the
// error, residual or location exactly as before. Evaluation reads only immutable inputs, so
// starting over gives the same outcome as if the road had never been taken.
#include <optional>

#include "evaluator/internal.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::evaluator {
namespace {

using ast::EntityUID;
using detail::Expr;
using detail::Value;

// Deeper conditions take the full road; the cap bounds this road's own stack use.
constexpr int max_depth = 64;
// Stack the full road may need for `max_depth` levels of nesting, on top of the guard's margin:
// the road is only taken when the full evaluation could not reach the stack guard either, so
// giving up can never turn a `RecursionLimit` into a value or the reverse.
constexpr std::size_t stack_reserve = kernel::minimum_free_stack + max_depth * 16384;

// One intermediate result. `Other` is a set, record or extension value held elsewhere;
// `LitSet` is a set literal whose elements are all literals, not yet made into a set.
struct View {
  enum class Kind : std::uint8_t { Bool, Long, Str, Uid, Other, LitSet };
  Kind kind;
  bool b = false;
  std::int64_t l = 0;
  const std::string* str = nullptr;
  const EntityUID* uid = nullptr;
  const std::shared_ptr<const EntityUID>* shared_uid = nullptr;  // null when the uid is not held shared
  const Value* other = nullptr;
  const std::vector<Expr>* elems = nullptr;

  static View boolean(bool v) { return View{Kind::Bool, v}; }
  static View number(std::int64_t v) {
    View out{Kind::Long};
    out.l = v;
    return out;
  }
};

using Maybe = std::optional<View>;

Maybe of_literal(const ast::Literal& lit) {
  switch (lit.kind()) {
    case ast::LiteralKind::Bool: return View::boolean(*lit.as_bool());
    case ast::LiteralKind::Long: return View::number(*lit.as_long());
    case ast::LiteralKind::String: {
      View out{View::Kind::Str};
      out.str = lit.as_string();
      return out;
    }
    case ast::LiteralKind::EntityUID: {
      View out{View::Kind::Uid};
      out.shared_uid = lit.shared_entity_uid();
      out.uid = out.shared_uid->get();
      return out;
    }
  }
  return std::nullopt;
}

Maybe of_value(const Value& v) {
  if (const ast::Literal* lit = v.as_lit()) return of_literal(*lit);
  View out{View::Kind::Other};
  out.other = &v;
  return out;
}

Maybe of_partial(const ast::PartialValue* pv) {
  if (!pv) return std::nullopt;
  const Value* v = pv->as_value();
  if (!v) return std::nullopt;
  return of_value(*v);
}

bool is_literal_kind(View::Kind k) { return k <= View::Kind::Uid; }

// Equality of two literal views, as literal equality.
bool literal_eq(const View& a, const View& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case View::Kind::Bool: return a.b == b.b;
    case View::Kind::Long: return a.l == b.l;
    case View::Kind::Str: return *a.str == *b.str;
    case View::Kind::Uid: return a.uid == b.uid || *a.uid == *b.uid;
    default: return false;
  }
}

// Value equality; nothing when a set literal takes part.
std::optional<bool> equal(const View& a, const View& b) {
  if (a.kind == View::Kind::LitSet || b.kind == View::Kind::LitSet) return std::nullopt;
  if (is_literal_kind(a.kind) && is_literal_kind(b.kind)) return literal_eq(a, b);
  if (a.kind == View::Kind::Other && b.kind == View::Kind::Other) return *a.other == *b.other;
  return false;  // a literal never equals a set, record or extension value
}

// The view as a value of its own, for the set operations that take one.
Value materialise(const View& v) {
  switch (v.kind) {
    case View::Kind::Bool: return Value(v.b);
    case View::Kind::Long: return Value(v.l);
    case View::Kind::Str: return Value(*v.str);
    case View::Kind::Uid:
      return Value(v.shared_uid ? ast::Literal(*v.shared_uid) : ast::Literal(std::make_shared<const EntityUID>(*v.uid)));
    default: return *v.other;
  }
}

class Road {
 public:
  Road(const Evaluator& ev, const ast::SlotValues& slots) : ev_(ev), slots_(slots) {}

  Maybe eval(const Expr& expr) {
    if (depth_ == max_depth) return std::nullopt;
    ++depth_;
    Maybe out = node(expr);
    --depth_;
    return out;
  }

 private:
  const ast::Entity* entity_of(const View& v) const {
    return v.shared_uid ? ev_.entity(*v.shared_uid) : ev_.entities().entity(*v.uid);
  }

  Maybe boolean(const Expr& expr) {
    Maybe v = eval(expr);
    if (!v || v->kind != View::Kind::Bool) return std::nullopt;
    return v;
  }

  Maybe var(ast::Var v) {
    if (v == ast::Var::Context) {
      const Value* context = ev_.context().as_value();
      if (!context) return std::nullopt;
      return of_value(*context);
    }
    const ast::EntityUIDEntry& entry =
        v == ast::Var::Principal ? ev_.principal() : v == ast::Var::Action ? ev_.action() : ev_.resource();
    const auto* known = entry.as_known();
    if (!known) return std::nullopt;
    View out{View::Kind::Uid};
    out.shared_uid = &known->euid;
    out.uid = known->euid.get();
    return out;
  }

  Maybe get_attr(const View& operand, const std::string& attr) {
    if (operand.kind == View::Kind::Uid) {
      const ast::Entity* entity = entity_of(operand);
      if (!entity) return std::nullopt;
      return of_partial(entity->get(attr));
    }
    if (operand.kind != View::Kind::Other) return std::nullopt;
    const ast::RecordMap* record = operand.other->as_record();
    if (!record) return std::nullopt;
    auto field = record->find(attr);
    if (field == record->end()) return std::nullopt;
    return of_value(field->second);
  }

  Maybe has_attr(const View& operand, const std::string& attr) {
    if (operand.kind == View::Kind::Uid) {
      const ast::Entity* entity = entity_of(operand);
      return View::boolean(entity && entity->get(attr));
    }
    if (operand.kind != View::Kind::Other) return std::nullopt;
    const ast::RecordMap* record = operand.other->as_record();
    if (!record) return std::nullopt;
    return View::boolean(record->contains(attr));
  }

  // `uid in rhs`: rhs an entity or a set of entities only.
  Maybe in(const View& lhs, const View& rhs) {
    if (lhs.kind != View::Kind::Uid) return std::nullopt;
    const ast::Entity* entity = entity_of(lhs);
    auto matches = [&](const EntityUID& candidate) {
      return candidate == *lhs.uid || (entity && entity->is_ancestor(candidate));
    };
    if (rhs.kind == View::Kind::Uid) return View::boolean(matches(*rhs.uid));
    if (rhs.kind == View::Kind::LitSet) {
      for (const Expr& element : *rhs.elems)
        if (!element.as<Expr::Lit>()->lit.as_entity_uid()) return std::nullopt;
      for (const Expr& element : *rhs.elems)
        if (matches(*element.as<Expr::Lit>()->lit.as_entity_uid())) return View::boolean(true);
      return View::boolean(false);
    }
    const ast::Set* set = rhs.kind == View::Kind::Other ? rhs.other->as_set() : nullptr;
    if (!set) return std::nullopt;
    for (const Value& element : *set)
      if (!element.as_lit() || !element.as_lit()->as_entity_uid()) return std::nullopt;
    for (const Value& element : *set)
      if (matches(*element.as_lit()->as_entity_uid())) return View::boolean(true);
    return View::boolean(false);
  }

  Maybe contains(const View& set_view, const View& item) {
    if (item.kind == View::Kind::LitSet) return std::nullopt;
    if (set_view.kind == View::Kind::LitSet) {
      for (const Expr& element : *set_view.elems) {
        Maybe e = of_literal(element.as<Expr::Lit>()->lit);
        if (e && is_literal_kind(item.kind) && literal_eq(*e, item)) return View::boolean(true);
      }
      return View::boolean(false);
    }
    const ast::Set* set = set_view.kind == View::Kind::Other ? set_view.other->as_set() : nullptr;
    if (!set) return std::nullopt;
    if (item.kind == View::Kind::Str && set->size() <= 16) {
      // A short scan spares copying the text into a value.
      for (const Value& element : *set) {
        const std::string* text = element.as_lit() ? element.as_lit()->as_string() : nullptr;
        if (text && *text == *item.str) return View::boolean(true);
      }
      return View::boolean(false);
    }
    if (item.kind == View::Kind::Other) return View::boolean(set->contains(*item.other));
    return View::boolean(set->contains(materialise(item)));
  }

  Maybe binary(ast::BinaryOp op, const View& a, const View& b) {
    using Op = ast::BinaryOp;
    bool longs = a.kind == View::Kind::Long && b.kind == View::Kind::Long;
    switch (op) {
      case Op::Eq: {
        auto eq = equal(a, b);
        if (!eq) return std::nullopt;
        return View::boolean(*eq);
      }
      case Op::Less: return longs ? Maybe(View::boolean(a.l < b.l)) : std::nullopt;
      case Op::LessEq: return longs ? Maybe(View::boolean(a.l <= b.l)) : std::nullopt;
      case Op::Add:
      case Op::Sub:
      case Op::Mul: {
        if (!longs) return std::nullopt;
        std::int64_t result = 0;
        bool overflow = op == Op::Add   ? __builtin_add_overflow(a.l, b.l, &result)
                        : op == Op::Sub ? __builtin_sub_overflow(a.l, b.l, &result)
                                        : __builtin_mul_overflow(a.l, b.l, &result);
        if (overflow) return std::nullopt;
        return View::number(result);
      }
      case Op::In: return in(a, b);
      case Op::Contains: return contains(a, b);
      case Op::ContainsAll:
      case Op::ContainsAny: {
        const ast::Set* left = a.kind == View::Kind::Other ? a.other->as_set() : nullptr;
        const ast::Set* right = b.kind == View::Kind::Other ? b.other->as_set() : nullptr;
        if (!left || !right) return std::nullopt;
        return View::boolean(op == Op::ContainsAll ? right->is_subset(*left) : !left->is_disjoint(*right));
      }
      case Op::GetTag:
      case Op::HasTag: {
        if (a.kind != View::Kind::Uid || b.kind != View::Kind::Str) return std::nullopt;
        const ast::Entity* entity = entity_of(a);
        if (op == Op::HasTag) return View::boolean(entity && entity->get_tag(*b.str));
        if (!entity) return std::nullopt;
        return of_partial(entity->get_tag(*b.str));
      }
    }
    return std::nullopt;
  }

  Maybe unary(ast::UnaryOp op, const View& v) {
    switch (op) {
      case ast::UnaryOp::Not:
        if (v.kind != View::Kind::Bool) return std::nullopt;
        return View::boolean(!v.b);
      case ast::UnaryOp::Neg: {
        std::int64_t result = 0;
        if (v.kind != View::Kind::Long || __builtin_sub_overflow(std::int64_t{0}, v.l, &result)) return std::nullopt;
        return View::number(result);
      }
      case ast::UnaryOp::IsEmpty: {
        if (v.kind == View::Kind::LitSet) return View::boolean(v.elems->empty());
        const ast::Set* set = v.kind == View::Kind::Other ? v.other->as_set() : nullptr;
        if (!set) return std::nullopt;
        return View::boolean(set->empty());
      }
    }
    return std::nullopt;
  }

  Maybe node(const Expr& expr) {
    switch (static_cast<ast::ExprKindIndex>(expr.kind_index())) {
      case ast::ExprKindIndex::Lit: return of_literal(expr.as<Expr::Lit>()->lit);
      case ast::ExprKindIndex::Var: return var(expr.as<Expr::Var>()->var);
      case ast::ExprKindIndex::Slot: {
        auto found = slots_.find(expr.as<Expr::Slot>()->id);
        if (found == slots_.end()) return std::nullopt;
        View out{View::Kind::Uid};
        out.uid = &found->second;
        return out;
      }
      case ast::ExprKindIndex::If: {
        const auto* n = expr.as<Expr::If>();
        Maybe test = boolean(*n->test_expr);
        if (!test) return std::nullopt;
        return eval(test->b ? *n->then_expr : *n->else_expr);
      }
      case ast::ExprKindIndex::And:
      case ast::ExprKindIndex::Or: {
        bool is_and = expr.kind_index() == static_cast<std::size_t>(ast::ExprKindIndex::And);
        const Expr& left = is_and ? *expr.as<Expr::And>()->left : *expr.as<Expr::Or>()->left;
        const Expr& right = is_and ? *expr.as<Expr::And>()->right : *expr.as<Expr::Or>()->right;
        Maybe l = boolean(left);
        if (!l || l->b != is_and) return l;
        return boolean(right);
      }
      case ast::ExprKindIndex::UnaryApp: {
        const auto* n = expr.as<Expr::UnaryApp>();
        Maybe v = eval(*n->arg);
        if (!v) return std::nullopt;
        return unary(n->op, *v);
      }
      case ast::ExprKindIndex::BinaryApp: {
        const auto* n = expr.as<Expr::BinaryApp>();
        Maybe a = eval(*n->arg1);
        if (!a) return std::nullopt;
        Maybe b = eval(*n->arg2);
        if (!b) return std::nullopt;
        return binary(n->op, *a, *b);
      }
      case ast::ExprKindIndex::GetAttr: {
        const auto* n = expr.as<Expr::GetAttr>();
        Maybe operand = eval(*n->expr);
        if (!operand) return std::nullopt;
        return get_attr(*operand, n->attr);
      }
      case ast::ExprKindIndex::HasAttr: {
        const auto* n = expr.as<Expr::HasAttr>();
        Maybe operand = eval(*n->expr);
        if (!operand) return std::nullopt;
        return has_attr(*operand, n->attr);
      }
      case ast::ExprKindIndex::Like: {
        const auto* n = expr.as<Expr::Like>();
        Maybe operand = eval(*n->expr);
        if (!operand || operand->kind != View::Kind::Str) return std::nullopt;
        return View::boolean(n->pattern.wildcard_match(*operand->str));
      }
      case ast::ExprKindIndex::Is: {
        const auto* n = expr.as<Expr::Is>();
        Maybe operand = eval(*n->expr);
        if (!operand || operand->kind != View::Kind::Uid) return std::nullopt;
        return View::boolean(operand->uid->entity_type() == n->entity_type);
      }
      case ast::ExprKindIndex::Set: {
        const auto* n = expr.as<Expr::Set>();
        for (const Expr& element : *n->elems)
          if (!element.as<Expr::Lit>()) return std::nullopt;
        View out{View::Kind::LitSet};
        out.elems = n->elems.get();
        return out;
      }
      default: return std::nullopt;  // unknowns, extension calls and record literals
    }
  }

  const Evaluator& ev_;
  const ast::SlotValues& slots_;
  int depth_ = 0;
};

}  // namespace

std::optional<bool> Evaluator::try_decide(const Expr& expr, const SlotEnv& slots) const {
  if (kernel::remaining_stack() < stack_reserve) return std::nullopt;
  Road road(*this, slots);
  std::optional<View> result = road.eval(expr);
  if (!result || result->kind != View::Kind::Bool) return std::nullopt;
  return result->b;
}

}  // namespace orvane_policy_core::evaluator
