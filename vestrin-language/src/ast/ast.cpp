#include "vestrin_language/ast/ast.h"

#include <array>
#include <utility>

#include "orvane_policy_core/kernel/deep_release.h"
#include "orvane_policy_core/kernel/work_stack.h"

namespace vestrin_language::ast {

namespace {

constexpr std::array<std::string_view, unary_op_count> unary_names = {
    "Not", "Neg", "IsEmpty", "Decimal", "Datetime", "Duration", "Ip", "IsIpv4", "IsIpv6",
    "IsLoopback", "IsMulticast", "ToDate", "ToTime", "ToMilliseconds", "ToSeconds", "ToMinutes",
    "ToHours", "ToDays"};
constexpr std::array<std::string_view, binary_op_count> binary_names = {
    "Eq", "NotEq", "Less", "LessEq", "Greater", "GreaterEq", "And", "Or", "Add", "Sub", "Mul", "In",
    "Contains", "ContainsAll", "ContainsAny", "GetTag", "HasTag", "IsInRange", "Offset",
    "DurationSince", "LessThan", "LessThanOrEqual", "GreaterThan", "GreaterThanOrEqual"};

template <class H>
struct Unboxed {
  using type = H;
};
template <class T>
struct Unboxed<HeapValue<T>> {
  using type = T;
};

// Calls `f` with the kind a node holds, skipping a boxed kind moved from (it has no slots, and
// reading it through `ExprKind::visit` would make a box for it).
template <class K, class F>
void visit_held(K& kind, F&& f) {
  std::visit(
      [&](auto& held) {
        using H = std::remove_cvref_t<decltype(held)>;
        if constexpr (std::is_same_v<H, typename Unboxed<H>::type>) {
          f(held);
        } else if (held.has_value()) {
          f(held.get());
        }
      },
      kind.v);
}

// Visits the child slots of a node in walk order: `boxed` with each child box (`ExprBox&`, or
// const), `listed` with each child held in a list (`Expr&`, or const). Only `Is::in` may hold
// a null box; moved-from nodes hold null boxes too, and a boxed kind moved from has no slots.
template <class K, class Boxed, class Listed>
void visit_slots(K& kind, Boxed&& boxed, Listed&& listed) {
  visit_held(kind, [&](auto& node) {
    using T = std::remove_cvref_t<decltype(node)>;
    if constexpr (std::is_same_v<T, ExprKind::Unary>) {
      boxed(node.operand);
    } else if constexpr (std::is_same_v<T, ExprKind::Binary>) {
      boxed(node.lhs);
      boxed(node.rhs);
    } else if constexpr (std::is_same_v<T, ExprKind::GetAttr> || std::is_same_v<T, ExprKind::Has> ||
                         std::is_same_v<T, ExprKind::Like>) {
      boxed(node.receiver);
    } else if constexpr (std::is_same_v<T, ExprKind::Is>) {
      boxed(node.receiver);
      boxed(node.in);
    } else if constexpr (std::is_same_v<T, ExprKind::If>) {
      boxed(node.cond);
      boxed(node.then);
      boxed(node.else_);
    } else if constexpr (std::is_same_v<T, ExprKind::Set>) {
      for (auto& e : node.elements) listed(e);
    } else if constexpr (std::is_same_v<T, ExprKind::Record>) {
      for (auto& [key, e] : node.entries) listed(e);
    } else if constexpr (std::is_same_v<T, ExprKind::Call>) {
      for (auto& e : node.args) listed(e);
    } else if constexpr (std::is_same_v<T, ExprKind::MethodCall>) {
      boxed(node.receiver);
      for (auto& e : node.args) listed(e);
    }
  });
}

// Visits the children of a node in walk order, `f` called with each child `Expr&` (or const).
template <class K, class F>
void visit_children(K& kind, F&& f) {
  visit_slots(
      kind,
      [&](auto& box) {
        if (box) f(*box);
      },
      f);
}

bool has_children(const ExprKind& kind) {
  bool any = false;
  visit_children(kind, [&](const Expr&) { any = true; });
  return any;
}

// A copy of `src`'s own payload whose child slots hold placeholders; each (source child,
// placeholder) pair is appended to `pending` for the caller to fill.
ExprKind::Variant shallow_copy(const ExprKind& src, std::vector<std::pair<const Expr*, Expr*>>& pending) {
  auto boxed = [&](const ExprBox& child) -> ExprBox {
    if (!child) return nullptr;
    auto out = std::make_unique<Expr>();
    pending.emplace_back(child.get(), out.get());
    return out;
  };
  auto listed = [&](const std::vector<Expr>& children) {
    std::vector<Expr> out(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) pending.emplace_back(&children[i], &out[i]);
    return out;
  };
  // A boxed kind moved from reads, and so is copied, as an empty one.
  return src.visit(
      [&](const auto& node) -> ExprKind::Variant {
        using T = std::remove_cvref_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ExprKind::Unary>) {
          return ExprKind::Unary{node.op, boxed(node.operand)};
        } else if constexpr (std::is_same_v<T, ExprKind::Binary>) {
          return ExprKind::Binary{node.op, boxed(node.lhs), boxed(node.rhs)};
        } else if constexpr (std::is_same_v<T, ExprKind::GetAttr>) {
          return ExprKind::GetAttr{boxed(node.receiver), node.attr};
        } else if constexpr (std::is_same_v<T, ExprKind::Has>) {
          return ExprKind::Has{boxed(node.receiver), node.path};
        } else if constexpr (std::is_same_v<T, ExprKind::Like>) {
          return ExprKind::Like{boxed(node.receiver), node.pattern};
        } else if constexpr (std::is_same_v<T, ExprKind::Is>) {
          return ExprKind::Is{boxed(node.receiver), node.entity_type, boxed(node.in)};
        } else if constexpr (std::is_same_v<T, ExprKind::If>) {
          return ExprKind::If{boxed(node.cond), boxed(node.then), boxed(node.else_)};
        } else if constexpr (std::is_same_v<T, ExprKind::Set>) {
          return ExprKind::Set{listed(node.elements)};
        } else if constexpr (std::is_same_v<T, ExprKind::Record>) {
          ExprKind::Record out;
          for (const auto& [key, value] : node.entries) {
            auto [it, inserted] = out.entries.emplace(key, Expr());
            pending.emplace_back(&value, &it->second);
          }
          return out;
        } else if constexpr (std::is_same_v<T, ExprKind::Call>) {
          return ExprKind::Call{node.name, listed(node.args)};
        } else if constexpr (std::is_same_v<T, ExprKind::MethodCall>) {
          return ExprKind::MethodCall{boxed(node.receiver), node.name, listed(node.args)};
        } else {
          return node;  // no children: a plain copy
        }
      });
}

// Most trees released hold a few nodes with children at once: their work lists stay off the heap.
using DoomedNodes = orvane_policy_core::kernel::WorkStack<Expr, 8>;
using DoomedBoxes = orvane_policy_core::kernel::WorkStack<ExprBox, 16>;

// Moves the children of `kind` onto `out`, leaving the slots holding empty, childless nodes.
void take_children(ExprKind& kind, DoomedNodes& out) {
  visit_children(kind, [&](Expr& child) {
    if (has_children(child.kind)) out.push_back(std::move(child));
  });
}

// The same, as boxes: the children with children of `kind`, taken out in their boxes (a listed
// child moved into a new one), so that releasing `kind` meets only leaves.
void take_child_boxes(ExprKind& kind, DoomedBoxes& out) {
  visit_slots(
      kind,
      [&](ExprBox& box) {
        if (box && has_children(box->kind)) out.push_back(std::move(box));
      },
      [&](Expr& child) {
        if (has_children(child.kind)) out.push_back(std::make_unique<Expr>(std::move(child)));
      });
}


}  // namespace

std::string_view to_string(UnaryOp op) { return unary_names[static_cast<std::size_t>(op)]; }
std::string_view to_string(BinaryOp op) { return binary_names[static_cast<std::size_t>(op)]; }

std::string_view to_string(Variable var) {
  switch (var) {
    case Variable::Principal: return "principal";
    case Variable::Action: return "action";
    case Variable::Resource: return "resource";
    case Variable::Context: return "context";
  }
  return "?";
}

std::string_view to_string(SlotName slot) { return slot == SlotName::Principal ? "?principal" : "?resource"; }

Expr::Expr(const Expr& other) : kind{ExprKind::Lit{orvane::Literal(false)}}, span(other.span) {
  std::vector<std::pair<const Expr*, Expr*>> pending;
  kind.v = shallow_copy(other.kind, pending);
  while (!pending.empty()) {
    auto [src, dst] = pending.back();
    pending.pop_back();
    dst->span = src->span;
    dst->kind.v = shallow_copy(src->kind, pending);
  }
}

Expr& Expr::operator=(const Expr& other) {
  if (this != &other) *this = Expr(other);
  return *this;
}

Expr& Expr::operator=(Expr&& other) noexcept {
  if (this != &other) {
    // `other` may lie inside this tree (a node replaced by one of its own children): take its
    // value out before the old children are released, then release them iteratively.
    ExprKind taken = std::move(other.kind);
    const Span taken_span = other.span;
    DoomedNodes doomed;
    take_children(kind, doomed);
    kind = std::move(taken);
    span = taken_span;
    while (!doomed.empty()) {
      Expr e = doomed.pop();
      take_children(e.kind, doomed);
    }
  }
  return *this;
}

Expr::~Expr() {
  if (!has_children(kind)) return;
  // Boxes move as pointers, where moving the nodes would copy each one's payload: a child
  // with children leaves its parent in its box; a listed one is boxed first.
  DoomedBoxes doomed;
  take_child_boxes(kind, doomed);
  while (!doomed.empty()) {
    ExprBox e = doomed.pop();
    take_child_boxes(e->kind, doomed);
  }
}

void for_each_child(Expr& e, const std::function<void(Expr&)>& f) { visit_children(e.kind, f); }
void for_each_child(const Expr& e, const std::function<void(const Expr&)>& f) { visit_children(e.kind, f); }

std::vector<Expr*> children_of(Expr& e) {
  std::vector<Expr*> out;
  visit_children(e.kind, [&](Expr& child) { out.push_back(&child); });
  return out;
}

std::vector<const Expr*> children_of(const Expr& e) {
  std::vector<const Expr*> out;
  visit_children(e.kind, [&](const Expr& child) { out.push_back(&child); });
  return out;
}

void for_each_node(const Expr& e, const std::function<void(const Expr&)>& visit) {
  std::vector<const Expr*> stack{&e};
  std::vector<const Expr*> kids;
  while (!stack.empty()) {
    const Expr* node = stack.back();
    stack.pop_back();
    visit(*node);
    kids.clear();
    visit_children(node->kind, [&](const Expr& child) { kids.push_back(&child); });
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

PolicySet::~PolicySet() {
  // Last built first: their blocks lie nearest the end of what the heap holds, where freed room
  // merges the most cheaply (a 5 MB set drops about a tenth faster than front to back).
  orvane_policy_core::kernel::StretchedRelease stretches;
  for (auto policy = policies.rbegin(); policy != policies.rend(); ++policy) {
    { const Policy doomed = std::move(*policy); }
    stretches.after_one();
  }
}

std::vector<const temporal::Condition*> Policy::temporal_conditions() const {
  std::vector<const temporal::Condition*> out;
  for (const Cond& cond : conds) {
    for_each_node(cond.body, [&](const Expr& node) {
      if (auto* t = node.kind.as<ExprKind::Temporal>()) out.push_back(&t->condition.get());
    });
  }
  return out;
}

std::vector<Span> Policy::temporal_block_spans() const {
  std::vector<Span> out;
  for (const Cond& cond : conds) {
    for_each_node(cond.body, [&](const Expr& node) {
      if (node.kind.as<ExprKind::Temporal>()) out.push_back(node.span);
    });
  }
  return out;
}

}  // namespace vestrin_language::ast
