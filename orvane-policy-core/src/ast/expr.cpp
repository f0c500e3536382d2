/*
 * Works on whole expression trees: structural equality, a structural order, a test for which kinds
 * a tree contains, and collection of its slots, next to debug text for leaf data and for a
 * duplicate-key error. eq_shape and cmp_shape keep their pending node pairs in a vector instead of
 * recursing, so a deep tree costs heap and not call stack. cmp_shape ranks two nodes by kind, has
 * shape_steps break same-kind nodes into ordered components, and lets the first unequal component
 * decide.
 */
#include "orvane_policy_core/ast/expr.h"

#include <ostream>

#include "orvane_policy_core/ast/shared_walk.h"
#include "orvane_policy_core/kernel/text_escape.h"

namespace orvane_policy_core::ast {

// The ordinary node: the variant of kinds (24-byte alternatives plus its index) and a 16-byte
// location; with the reference's 8-byte count a node is one 56-byte heap block, which keeps a
// chain of field accesses (a node per two bytes of text) under 30 bytes of heap per byte.
static_assert(sizeof(Expr::Kind) == 32);
static_assert(sizeof(Expr) == 48);
static_assert(sizeof(Expr::Ref) == 8);
static_assert(sizeof(SharedBox<Name>) == 8);

// These explicit instantiations emit the members of both templates for NoData in this translation
// unit.
template class BasicExpr<NoData>;
template class BasicExprIterator<NoData>;

namespace expr_detail {

// The quotes go on outside the escaping call, so they are not escaped themselves.
std::string quoted_debug(std::string_view text) {
  std::string out = "\"";
  kernel::escape_debug_to(out, text);
  out += '"';
  return out;
}

std::string loc_debug_form(const std::optional<parser::Loc>& loc) {
  if (!loc) return "None";
  return "Some(" + loc->developer_form() + ")";
}

std::string unknown_debug_form(const Unknown& unknown) {
  std::string out = "Unknown { name: " + quoted_debug(unknown.name) + ", type_annotation: ";
  out += unknown.type_annotation ? "Some(" + unknown.type_annotation->to_string() + ")" : "None";
  out += " }";
  return out;
}

// The switch has no default label, which lets a compiler warn when an enumerator is left out; the
// return after it serves a value outside the listed kinds.
std::string literal_debug_form(const Literal& lit) {
  switch (lit.kind()) {
    case LiteralKind::Bool: return "Bool(" + lit.to_string() + ")";
    case LiteralKind::Long: return "Long(" + lit.to_string() + ")";
    case LiteralKind::String: return "String(" + quoted_debug(*lit.as_string()) + ")";
    case LiteralKind::EntityUID: return "EntityUID(" + lit.to_string() + ")";
  }
  return lit.to_string();
}

}  // namespace expr_detail

// The context is appended verbatim after the key, so it has to read as the end of the sentence.
std::string ExpressionConstructionError::message() const {
  return "duplicate key `" + error_.key + "` " + error_.context;
}

std::string ExpressionConstructionError::debug_form() const {
  return "DuplicateKey(DuplicateKeyError { key: " + expr_detail::quoted_debug(error_.key) +
         ", context: " + expr_detail::quoted_debug(error_.context) + " })";
}

// Takes one pair at a time from a stack, compares the data held in the two nodes, then queues
// their children as pairs. Only the kind and its contents are read from a node here, so its source
// location has no say. The first mismatch ends the walk, and an empty stack means equality.
bool eq_shape(const Expr& a, const Expr& b) {
  std::vector<std::pair<const Expr*, const Expr*>> work;
  work.emplace_back(&a, &b);
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    // Checked first, so that the two helpers below are handed variants holding the same
    // alternative.
    if (x->kind_index() != y->kind_index()) return false;
    if (!expr_detail::same_leaves<Expr>(x->expr_kind(), y->expr_kind())) return false;
    expr_detail::push_child_pairs<Expr>(x->expr_kind(), y->expr_kind(), work,
                                        /*skip_shared=*/false);
  }
  return true;
}

// Gives each kind its place in the order used by cmp_shape, independent of the numeric values of
// the enumerators. Renumbering a case changes how expressions sort: a literal (0) comes before a
// record (14) whatever either contains. A value outside the list gets 16 and sorts last.
int shape_rank(ExprKindIndex kind) {
  switch (kind) {
    case ExprKindIndex::Lit: return 0;
    case ExprKindIndex::Var: return 1;
    case ExprKindIndex::Slot: return 2;
    case ExprKindIndex::Unknown: return 3;
    case ExprKindIndex::If: return 4;
    case ExprKindIndex::And: return 5;
    case ExprKindIndex::Or: return 6;
    case ExprKindIndex::UnaryApp: return 7;
    case ExprKindIndex::BinaryApp: return 8;
    case ExprKindIndex::ExtensionFunctionApp: return 9;
    case ExprKindIndex::GetAttr: return 10;
    case ExprKindIndex::HasAttr: return 11;
    case ExprKindIndex::Like: return 12;
    case ExprKindIndex::Set: return 13;
    case ExprKindIndex::Record: return 14;
    case ExprKindIndex::Is: return 15;
  }
  return 16;
}

namespace {

// One step of the shape order: either two subtrees still to compare, or a component already
// compared (`a` null). Steps are answered in order; the first unequal one decides.
struct ShapeStep {
  const Expr* a = nullptr;
  const Expr* b = nullptr;
  // Read only when `a` is null; a subtree step leaves it at equal.
  std::strong_ordering known = std::strong_ordering::equal;
};

template <class E>
std::strong_ordering by_value(const E& x, const E& y) {
  return x <=> y;
}

// The components of two same-kind nodes, in the order the shape order compares them.
void shape_steps(const Expr& a, const Expr& b, std::vector<ShapeStep>& steps) {
  auto known = [&](std::strong_ordering o) { steps.push_back({nullptr, nullptr, o}); };
  // Steps hold raw pointers into the two trees, so both expressions must outlive the work list.
  auto sub = [&](const Expr::Ref& x, const Expr::Ref& y) { steps.push_back({x.get(), y.get()}); };
  auto list = [&](const Expr::List& x, const Expr::List& y) {
    // Size comes first, so a list of two elements sorts before one of three whatever they hold.
    // When sizes differ, the element steps pushed after this one are never reached.
    known(x->size() <=> y->size());
    for (std::size_t i = 0; i < x->size() && i < y->size(); ++i)
      steps.push_back({&(*x)[i], &(*y)[i]});
  };
  std::visit(
      [&](const auto& x) {
        using K = std::remove_cvref_t<decltype(x)>;
        // std::get throws if `b` holds another alternative; cmp_shape calls this only after the
        // ranks of both nodes compare equal.
        const K& y = std::get<K>(b.expr_kind());
        if constexpr (std::is_same_v<K, Expr::Lit>) {
          known(x.lit <=> y.lit);
        } else if constexpr (std::is_same_v<K, Expr::Var>) {
          known(x.var <=> y.var);
        } else if constexpr (std::is_same_v<K, Expr::Slot>) {
          known(x.id <=> y.id);
        } else if constexpr (std::is_same_v<K, Expr::Unknown>) {
          known(*x.unknown <=> *y.unknown);
        } else if constexpr (std::is_same_v<K, Expr::If>) {
          sub(x.test_expr(), y.test_expr());
          sub(x.then_expr(), y.then_expr());
          sub(x.else_expr(), y.else_expr());
        } else if constexpr (std::is_same_v<K, Expr::And> || std::is_same_v<K, Expr::Or>) {
          sub(x.left, y.left);
          sub(x.right, y.right);
        } else if constexpr (std::is_same_v<K, Expr::UnaryApp>) {
          known(x.op <=> y.op);
          sub(x.arg, y.arg);
        } else if constexpr (std::is_same_v<K, Expr::BinaryApp>) {
          known(x.op <=> y.op);
          sub(x.arg1, y.arg1);
          sub(x.arg2, y.arg2);
        } else if constexpr (std::is_same_v<K, Expr::ExtensionFunctionApp>) {
          known(*x.fn_name <=> *y.fn_name);
          list(x.args, y.args);
        } else if constexpr (std::is_same_v<K, Expr::GetAttr> ||
                             std::is_same_v<K, Expr::HasAttr>) {
          // The attribute outranks the subject: when the attributes differ, the expressions they
          // are taken from are not compared.
          known(x.attr <=> y.attr);
          sub(x.expr, y.expr);
        } else if constexpr (std::is_same_v<K, Expr::Like>) {
          known(x.pattern <=> y.pattern);
          sub(x.expr, y.expr);
        } else if constexpr (std::is_same_v<K, Expr::Is>) {
          known(*x.entity_type <=> *y.entity_type);
          sub(x.expr, y.expr);
        } else if constexpr (std::is_same_v<K, Expr::Set>) {
          list(x.elems, y.elems);
        } else if constexpr (std::is_same_v<K, Expr::Record>) {
          // As with lists, the field count decides first. Fields are then paired by position, the
          // key before its value, so a differing key settles the order before the values under it
          // are looked at.
          known(x.fields->size() <=> y.fields->size());
          auto p = x.fields->begin();
          for (auto q = y.fields->begin(); p != x.fields->end() && q != y.fields->end();
               ++p, ++q) {
            known(p->first <=> q->first);
            steps.push_back({&p->second, &q->second});
          }
        }
      },
      a.expr_kind());
}

}  // namespace

// Compares depth first, using `work` as a stack whose top is the next component to settle. A
// subtree step is replaced by the steps of its components, so everything below a first child is
// settled before the second child is touched.
std::strong_ordering cmp_shape(const Expr& a, const Expr& b) {
  std::vector<ShapeStep> work{{&a, &b}};
  std::vector<ShapeStep> steps;
  while (!work.empty()) {
    ShapeStep step = work.back();
    work.pop_back();
    if (!step.a) {
      // Everything earlier in the order was equal by now, so this component decides for the whole
      // trees.
      if (step.known != 0) return step.known;
      continue;
    }
    int ra = shape_rank(static_cast<ExprKindIndex>(step.a->kind_index()));
    int rb = shape_rank(static_cast<ExprKindIndex>(step.b->kind_index()));
    if (ra != rb) return ra <=> rb;
    // A scratch buffer reused across rounds; without the clear, steps of earlier nodes would be
    // queued again.
    steps.clear();
    shape_steps(*step.a, *step.b, steps);
    // Pushed in reverse so the first component ends on top. For two `if` nodes the steps are test,
    // then, else; they go in as else, then, test, and test is popped first.
    work.insert(work.end(), steps.rbegin(), steps.rend());
  }
  return std::strong_ordering::equal;
}

// Holds when the walk meets nothing but literals, variables, unknowns, sets and records. A set of
// a literal and a variable passes; the same set with an `and` inside fails, because one node of
// another kind is enough.
bool is_projectable(const Expr& expr) {
  ExprIterator walk(expr);
  while (const Expr* node = walk.next()) {
    switch (static_cast<ExprKindIndex>(node->kind_index())) {
      case ExprKindIndex::Lit:
      case ExprKindIndex::Var:
      case ExprKindIndex::Unknown:
      case ExprKindIndex::Set:
      case ExprKindIndex::Record:
        break;
      default:
        return false;
    }
  }
  return true;
}

std::vector<Slot> slots(const Expr& expr) {
  // Each shared node is searched once: a `has` test of a long path shares the path with the
  // tests before it.
  std::vector<Slot> found;
  // The callback does not merge by id: two separate nodes with the same slot id each add an entry,
  // with their own location.
  collect_in_walk_order(expr, found, [](const Expr& node, std::vector<Slot>& out) {
    if (auto* slot = node.as<Expr::Slot>()) out.push_back(Slot{slot->id, node.source_loc()});
  });
  return found;
}

std::ostream& operator<<(std::ostream& out, const Expr& expr) { return out << to_string(expr); }

}  // namespace orvane_policy_core::ast
