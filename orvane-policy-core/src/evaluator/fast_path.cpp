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
// Stack this road may need for `max_depth` levels of nesting, on top of the guard's margin, so
// it never meets the guard itself.
constexpr std::size_t stack_reserve = kernel::minimum_free_stack + max_depth * 16384;

// One intermediate result, small enough to travel in registers. `Other` is a set, record or
// extension value held elsewhere; `LitSet` is a set literal whose elements are all literals,
// not yet made into a set; `Fail` means the road gives up.
struct View {
  enum class Kind : std::uint8_t { Bool, Long, Str, Uid, Other, LitSet, Fail };
  Kind kind = Kind::Fail;
  bool flag = false;  // the boolean of `Bool`; for `Uid`, whether `shared` (not `uid`) is set
  union {
    std::int64_t l;
    const ast::ImmutableText* str;
    const EntityUID* uid;
    const std::shared_ptr<const EntityUID>* shared;
    const Value* other;
    const std::vector<Expr>* elems;
  };

  View() : l(0) {}
  static View fail() { return View(); }
  static View boolean(bool v) {
    View out;
    out.kind = Kind::Bool;
    out.flag = v;
    return out;
  }
  static View number(std::int64_t v) {
    View out;
    out.kind = Kind::Long;
    out.l = v;
    return out;
  }
  static View text(const ast::ImmutableText* s) {
    View out;
    out.kind = Kind::Str;
    out.str = s;
    return out;
  }
  static View entity(const std::shared_ptr<const EntityUID>* s) {
    View out;
    out.kind = Kind::Uid;
    out.flag = true;
    out.shared = s;
    return out;
  }
  static View entity(const EntityUID* u) {
    View out;
    out.kind = Kind::Uid;
    out.uid = u;
    return out;
  }
  static View held(const Value* v) {
    View out;
    out.kind = Kind::Other;
    out.other = v;
    return out;
  }
  static View literal_set(const std::vector<Expr>* e) {
    View out;
    out.kind = Kind::LitSet;
    out.elems = e;
    return out;
  }

  bool failed() const { return kind == Kind::Fail; }
  bool b() const { return flag; }
  const EntityUID& entity_uid() const { return flag ? **shared : *uid; }
};
static_assert(sizeof(View) == 16);

View of_literal(const ast::Literal& lit) {
  switch (lit.kind()) {
    case ast::LiteralKind::Bool: return View::boolean(*lit.as_bool());
    case ast::LiteralKind::Long: return View::number(*lit.as_long());
    case ast::LiteralKind::String: return View::text(lit.as_string());
    case ast::LiteralKind::EntityUID: return View::entity(lit.shared_entity_uid());
  }
  return View::fail();
}

View of_value(const Value& v) {
  if (const ast::Literal* lit = v.as_lit()) return of_literal(*lit);
  return View::held(&v);
}

View of_partial(const ast::PartialValue* pv) {
  if (!pv) return View::fail();
  const Value* v = pv->as_value();
  if (!v) return View::fail();
  return of_value(*v);
}

bool is_literal_kind(View::Kind k) { return k <= View::Kind::Uid; }

// Equality of two literal views, as literal equality.
bool literal_eq(const View& a, const View& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case View::Kind::Bool: return a.flag == b.flag;
    case View::Kind::Long: return a.l == b.l;
    case View::Kind::Str: return *a.str == b.str->view();
    case View::Kind::Uid: return a.entity_uid() == b.entity_uid();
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
    case View::Kind::Bool: return Value(v.flag);
    case View::Kind::Long: return Value(v.l);
    case View::Kind::Str: return Value(ast::Literal(*v.str));  // a long text is shared, not copied
    case View::Kind::Uid:
      return Value(v.flag ? ast::Literal(*v.shared) : ast::Literal(std::make_shared<const EntityUID>(*v.uid)));
    default: return *v.other;
  }
}

// The set a view holds, or null.
const ast::Set* set_of(const View& v) { return v.kind == View::Kind::Other ? v.other->as_set() : nullptr; }
const ast::RecordMap* record_of(const View& v) { return v.kind == View::Kind::Other ? v.other->as_record() : nullptr; }

class Road {
 public:
  Road(const Evaluator& ev, const ast::SlotValues& slots) : ev_(ev), slots_(slots) {}

  View eval(const Expr& expr) {
    if (depth_ == max_depth) return View::fail();
    ++depth_;
    View out = node(expr);
    --depth_;
    return out;
  }

 private:
  // Found by the identity of a request uid first, as the full evaluation finds it.
  const ast::Entity* entity_of(const View& v) const {
    return v.flag ? ev_.entity(*v.shared) : ev_.entity(*v.uid);
  }

  View boolean(const Expr& expr) {
    View v = eval(expr);
    return v.kind == View::Kind::Bool ? v : View::fail();
  }

  View var(ast::Var v) {
    if (v == ast::Var::Context) {
      const Value* context = ev_.context().as_value();
      return context ? of_value(*context) : View::fail();
    }
    const ast::EntityUIDEntry& entry =
        v == ast::Var::Principal ? ev_.principal() : v == ast::Var::Action ? ev_.action() : ev_.resource();
    const auto* known = entry.as_known();
    return known ? View::entity(&known->euid) : View::fail();
  }

  View get_attr(const View& operand, std::string_view attr) {
    if (operand.kind == View::Kind::Uid) {
      const ast::Entity* entity = entity_of(operand);
      return entity ? of_partial(entity->get(attr)) : View::fail();
    }
    const ast::RecordMap* record = record_of(operand);
    if (!record) return View::fail();
    auto field = record->find(attr);
    return field == record->end() ? View::fail() : of_value(field->second);
  }

  View has_attr(const View& operand, std::string_view attr) {
    if (operand.kind == View::Kind::Uid) {
      const ast::Entity* entity = entity_of(operand);
      return View::boolean(entity && entity->get(attr));
    }
    const ast::RecordMap* record = record_of(operand);
    return record ? View::boolean(record->contains(attr)) : View::fail();
  }

  // `uid in rhs`: rhs an entity or a set of entities only.
  View in(const View& lhs, const View& rhs) {
    if (lhs.kind != View::Kind::Uid) return View::fail();
    const EntityUID& uid = lhs.entity_uid();
    const ast::Entity* entity = entity_of(lhs);
    auto matches = [&](const EntityUID& candidate) {
      return candidate == uid || (entity && entity->is_ancestor(candidate));
    };
    if (rhs.kind == View::Kind::Uid) return View::boolean(matches(rhs.entity_uid()));
    if (rhs.kind == View::Kind::LitSet) {
      for (const Expr& element : *rhs.elems)
        if (!element.as<Expr::Lit>()->lit.as_entity_uid()) return View::fail();
      for (const Expr& element : *rhs.elems)
        if (matches(*element.as<Expr::Lit>()->lit.as_entity_uid())) return View::boolean(true);
      return View::boolean(false);
    }
    const ast::Set* set = set_of(rhs);
    if (!set) return View::fail();
    for (const Value& element : *set)
      if (!element.as_lit() || !element.as_lit()->as_entity_uid()) return View::fail();
    for (const Value& element : *set)
      if (matches(*element.as_lit()->as_entity_uid())) return View::boolean(true);
    return View::boolean(false);
  }

  View contains(const View& set_view, const View& item) {
    if (item.kind == View::Kind::LitSet) return View::fail();
    if (set_view.kind == View::Kind::LitSet) {
      if (!is_literal_kind(item.kind)) return View::boolean(false);  // literals never equal other values
      for (const Expr& element : *set_view.elems)
        if (literal_eq(of_literal(element.as<Expr::Lit>()->lit), item)) return View::boolean(true);
      return View::boolean(false);
    }
    const ast::Set* set = set_of(set_view);
    if (!set) return View::fail();
    if (item.kind == View::Kind::Str && set->size() <= 16) {
      // A short scan spares copying the text into a value.
      for (const Value& element : *set) {
        const ast::ImmutableText* text = element.as_lit() ? element.as_lit()->as_string() : nullptr;
        if (text && *text == item.str->view()) return View::boolean(true);
      }
      return View::boolean(false);
    }
    if (item.kind == View::Kind::Other) return View::boolean(set->contains(*item.other));
    return View::boolean(set->contains(materialise(item)));
  }

  // `a.containsAll(b)` (every element of `b` in `a`) or `a.containsAny(b)`. A set literal of
  // literals is probed element by element into the other, stored set, without being built;
  // `containsAll` with the literal on the left, or literals on both sides, take the full road.
  View contains_all_or_any(bool all, const View& a, const View& b) {
    const ast::Set* left = set_of(a);
    const ast::Set* right = set_of(b);
    if (left && right) return View::boolean(all ? right->is_subset(*left) : !left->is_disjoint(*right));
    const ast::Set* stored = left ? left : right;
    const View& probes = left ? b : a;
    if (!stored || probes.kind != View::Kind::LitSet || (all && !left)) return View::fail();
    for (const Expr& element : *probes.elems) {
      bool found = stored->contains(element.as<Expr::Lit>()->lit);
      if (found != all) return View::boolean(found);
    }
    return View::boolean(all);
  }

  View binary(ast::BinaryOp op, const View& a, const View& b) {
    using Op = ast::BinaryOp;
    bool longs = a.kind == View::Kind::Long && b.kind == View::Kind::Long;
    switch (op) {
      case Op::Eq: {
        auto eq = equal(a, b);
        return eq ? View::boolean(*eq) : View::fail();
      }
      case Op::Less: return longs ? View::boolean(a.l < b.l) : View::fail();
      case Op::LessEq: return longs ? View::boolean(a.l <= b.l) : View::fail();
      case Op::Add:
      case Op::Sub:
      case Op::Mul: {
        if (!longs) return View::fail();
        std::int64_t result = 0;
        bool overflow = op == Op::Add   ? __builtin_add_overflow(a.l, b.l, &result)
                        : op == Op::Sub ? __builtin_sub_overflow(a.l, b.l, &result)
                                        : __builtin_mul_overflow(a.l, b.l, &result);
        return overflow ? View::fail() : View::number(result);
      }
      case Op::In: return in(a, b);
      case Op::Contains: return contains(a, b);
      case Op::ContainsAll:
      case Op::ContainsAny: return contains_all_or_any(op == Op::ContainsAll, a, b);
      case Op::GetTag:
      case Op::HasTag: {
        if (a.kind != View::Kind::Uid || b.kind != View::Kind::Str) return View::fail();
        const ast::Entity* entity = entity_of(a);
        if (op == Op::HasTag) return View::boolean(entity && entity->get_tag(b.str->view()));
        return entity ? of_partial(entity->get_tag(b.str->view())) : View::fail();
      }
    }
    return View::fail();
  }

  View unary(ast::UnaryOp op, const View& v) {
    switch (op) {
      case ast::UnaryOp::Not: return v.kind == View::Kind::Bool ? View::boolean(!v.flag) : View::fail();
      case ast::UnaryOp::Neg: {
        std::int64_t result = 0;
        if (v.kind != View::Kind::Long || __builtin_sub_overflow(std::int64_t{0}, v.l, &result)) return View::fail();
        return View::number(result);
      }
      case ast::UnaryOp::IsEmpty: {
        if (v.kind == View::Kind::LitSet) return View::boolean(v.elems->empty());
        const ast::Set* set = set_of(v);
        return set ? View::boolean(set->empty()) : View::fail();
      }
    }
    return View::fail();
  }

  View node(const Expr& expr) {
    switch (static_cast<ast::ExprKindIndex>(expr.kind_index())) {
      case ast::ExprKindIndex::Lit: return of_literal(expr.as<Expr::Lit>()->lit);
      case ast::ExprKindIndex::Var: return var(expr.as<Expr::Var>()->var);
      case ast::ExprKindIndex::Slot: {
        auto found = slots_.find(expr.as<Expr::Slot>()->id);
        return found == slots_.end() ? View::fail() : View::entity(&found->second);
      }
      case ast::ExprKindIndex::If: {
        const auto* n = expr.as<Expr::If>();
        View test = boolean(*n->test_expr());
        if (test.failed()) return test;
        return eval(test.b() ? *n->then_expr() : *n->else_expr());
      }
      case ast::ExprKindIndex::And:
      case ast::ExprKindIndex::Or: {
        bool is_and = expr.kind_index() == static_cast<std::size_t>(ast::ExprKindIndex::And);
        const Expr& left = is_and ? *expr.as<Expr::And>()->left : *expr.as<Expr::Or>()->left;
        const Expr& right = is_and ? *expr.as<Expr::And>()->right : *expr.as<Expr::Or>()->right;
        View l = boolean(left);
        if (l.failed() || l.b() != is_and) return l;
        return boolean(right);
      }
      case ast::ExprKindIndex::UnaryApp: {
        const auto* n = expr.as<Expr::UnaryApp>();
        View v = eval(*n->arg);
        return v.failed() ? v : unary(n->op, v);
      }
      case ast::ExprKindIndex::BinaryApp: {
        const auto* n = expr.as<Expr::BinaryApp>();
        View a = eval(*n->arg1);
        if (a.failed()) return a;
        View b = eval(*n->arg2);
        return b.failed() ? b : binary(n->op, a, b);
      }
      case ast::ExprKindIndex::GetAttr: {
        const auto* n = expr.as<Expr::GetAttr>();
        View operand = eval(*n->expr);
        return operand.failed() ? operand : get_attr(operand, n->attr);
      }
      case ast::ExprKindIndex::HasAttr: {
        const auto* n = expr.as<Expr::HasAttr>();
        View operand = eval(*n->expr);
        return operand.failed() ? operand : has_attr(operand, n->attr);
      }
      case ast::ExprKindIndex::Like: {
        const auto* n = expr.as<Expr::Like>();
        View operand = eval(*n->expr);
        if (operand.kind != View::Kind::Str) return View::fail();
        return View::boolean(n->pattern.wildcard_match(operand.str->view()));
      }
      case ast::ExprKindIndex::Is: {
        const auto* n = expr.as<Expr::Is>();
        View operand = eval(*n->expr);
        if (operand.kind != View::Kind::Uid) return View::fail();
        return View::boolean(operand.entity_uid().entity_type() == n->entity_type);
      }
      case ast::ExprKindIndex::Set: {
        const auto* n = expr.as<Expr::Set>();
        for (const Expr& element : *n->elems)
          if (!element.as<Expr::Lit>()) return View::fail();
        return View::literal_set(n->elems.get());
      }
      default: return View::fail();  // unknowns, extension calls and record literals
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
  View result = road.eval(expr);
  if (result.kind != View::Kind::Bool) return std::nullopt;
  return result.b();
}

}  // namespace orvane_policy_core::evaluator
