/*
 * Implements the expression node's classification and teardown, and converts patterns between this
 * form and the AST's. An expression holds either an extension call or one of the other node types,
 * and `kind` folds both levels into one enum. Destruction runs through `TreeRelease`, which
 * empties a node of its children before the node itself goes away. Code that visits the inner node
 * has to rule out the extension call first.
 */
#include "orvane_policy_core/est/expr.h"

#include "orvane_policy_core/kernel/deep_release.h"
#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::est {

// A wildcard has no text; the static empty string lets the method return a reference that stays
// valid in that case too.
const std::string& PatternElem::text() const {
  static const std::string empty;
  return text_ ? *text_ : empty;
}

// Gives one element per character and merges nothing: `a`, `b`, wildcard becomes three elements,
// each literal holding the UTF-8 bytes of one character.
std::vector<PatternElem> pattern_from_ast(const ast::Pattern& pattern) {
  std::vector<PatternElem> out;
  out.reserve(pattern.size());
  for (const ast::PatternElem& elem : pattern.elems()) {
    if (elem.is_wildcard()) {
      out.push_back(PatternElem::wildcard());
    } else {
      std::string text;
      kernel::append_utf8(text, *elem.as_char());
      out.push_back(PatternElem::literal(std::move(text)));
    }
  }
  return out;
}

// A literal may hold several characters here and is split again: the literal `ab` and a wildcard
// give three AST elements. An empty literal adds nothing.
ast::Pattern pattern_to_ast(const std::vector<PatternElem>& elems) {
  std::vector<ast::PatternElem> out;
  for (const PatternElem& elem : elems) {
    if (elem.is_wildcard()) {
      out.push_back(ast::PatternElem::wildcard());
      continue;
    }
    for (char32_t c : kernel::decode_utf8(elem.text())) out.push_back(ast::PatternElem::character(c));
  }
  return ast::Pattern(std::move(out));
}

ExprKind Expr::kind() const {
  // Must come before the visit, because `std::get<ExprNoExt>` throws when the variant holds a
  // call.
  if (std::holds_alternative<ExtFuncCall>(value_)) return ExprKind::ExtFuncCall;
  return std::visit(
      [](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // Unary and binary nodes cover many operators and carry their own kind; for the other
        // types the type alone decides. The final `else` takes whatever is left as a record, so a
        // new node type needs its own branch.
        if constexpr (std::is_same_v<K, ExprNoExt::Value>) return ExprKind::Value;
        else if constexpr (std::is_same_v<K, ExprNoExt::Var>) return ExprKind::Var;
        else if constexpr (std::is_same_v<K, ExprNoExt::Slot>) return ExprKind::Slot;
        else if constexpr (std::is_same_v<K, ExprNoExt::Unary>) return k.kind;
        else if constexpr (std::is_same_v<K, ExprNoExt::Binary>) return k.kind;
        else if constexpr (std::is_same_v<K, ExprNoExt::GetAttr>) return ExprKind::GetAttr;
        else if constexpr (std::is_same_v<K, ExprNoExt::HasAttr>) return ExprKind::HasAttr;
        else if constexpr (std::is_same_v<K, ExprNoExt::Like>) return ExprKind::Like;
        else if constexpr (std::is_same_v<K, ExprNoExt::Is>) return ExprKind::Is;
        else if constexpr (std::is_same_v<K, ExprNoExt::If>) return ExprKind::If;
        else if constexpr (std::is_same_v<K, ExprNoExt::Set>) return ExprKind::Set;
        else return ExprKind::Record;
      },
      std::get<ExprNoExt>(value_).node);
}

// Releasing a node hands its shared operands to the kernel's work list and moves the nodes it
// holds by value (set elements, record values, call arguments) into a flat local list, so that
// neither a long operand chain nor deeply nested sets recurse in destructors.
class TreeRelease {
 public:
  static void release(Expr& root) {
    kernel::DeferredRelease operands;
    std::vector<Expr> by_value;
    detach(root, operands, by_value);
    while (!by_value.empty()) {
      // The node is moved out before `detach` runs, since `detach` appends to the same vector and
      // could invalidate a reference into it. When `node` dies at the end of the round its
      // destructor calls `release` again, but finds no children left.
      Expr node = std::move(by_value.back());
      by_value.pop_back();
      detach(node, operands, by_value);
    }
  }

 private:
  static void detach(Expr& e, kernel::DeferredRelease& operands, std::vector<Expr>& by_value) {
    // Clearing the list afterwards destroys only moved-from shells, so it does not descend into
    // the subtrees.
    auto take_all = [&](std::vector<Expr>& list) {
      for (Expr& item : list) by_value.push_back(std::move(item));
      list.clear();
    };
    if (auto* call = std::get_if<ExtFuncCall>(&e.value_)) {
      for (auto& [name, args] : call->calls) take_all(args);
      call->calls.clear();
      return;
    }
    std::visit(
        [&](auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ExprNoExt::Unary>) {
            operands.take(k.arg);
          } else if constexpr (std::is_same_v<K, ExprNoExt::Binary>) {
            operands.take(k.left);
            operands.take(k.right);
          } else if constexpr (std::is_same_v<K, ExprNoExt::GetAttr> || std::is_same_v<K, ExprNoExt::HasAttr> ||
                               std::is_same_v<K, ExprNoExt::Like>) {
            operands.take(k.left);
          } else if constexpr (std::is_same_v<K, ExprNoExt::Is>) {
            operands.take(k.left);
            operands.take(k.in_entity);
          } else if constexpr (std::is_same_v<K, ExprNoExt::If>) {
            operands.take(k.test_expr);
            operands.take(k.then_expr);
            operands.take(k.else_expr);
          } else if constexpr (std::is_same_v<K, ExprNoExt::Set>) {
            take_all(k.elems);
          } else if constexpr (std::is_same_v<K, ExprNoExt::Record>) {
            // Each entry is taken out of the map before its value is moved to the list, so the map
            // shrinks to empty. Values, variables and slots match no branch, as they hold no child
            // expressions.
            while (!k.fields.empty()) {
              auto entry = k.fields.extract(k.fields.begin());
              by_value.push_back(std::move(entry.mapped()));
            }
          }
        },
        std::get<ExprNoExt>(e.value_).node);
  }
};

Expr::Expr(ExprNoExt node) : value_(std::move(node)) {}
Expr::Expr(ExtFuncCall call) : value_(std::move(call)) {}
Expr::Expr(const Expr&) = default;
// Declaring a destructor suppresses the implicit moves, so they are defaulted by hand; without
// them the moves in `TreeRelease` would copy whole nodes. `noexcept` lets a growing vector move
// its elements instead of copying them.
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(const Expr&) = default;
Expr& Expr::operator=(Expr&&) noexcept = default;
Expr::~Expr() { TreeRelease::release(*this); }

}  // namespace orvane_policy_core::est
