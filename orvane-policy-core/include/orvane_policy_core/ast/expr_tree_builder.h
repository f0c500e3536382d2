#pragma once
// The data model's builder: makes `BasicExpr` nodes that carry the builder's location and data.
// Two boolean literals joined by `and_`/`or_` fold into one literal; `noteq`, `greater`,
// `greatereq` and `is_in_entity_type` are composed from other nodes, since the tree has no kinds
// of their own for them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/expr_builder.h"

namespace orvane_policy_core::ast {

template <ExprData T = NoData>
class ExprBuilder {
 public:
  using Expr = BasicExpr<T>;
  using SharedExpr = typename Expr::Ref;
  using Error = ExpressionConstructionError;

  ExprBuilder() = default;
  static ExprBuilder with_data(T data) {
    ExprBuilder b;
    b.data_ = std::move(data);
    return b;
  }

  static SharedExpr share(Expr e) { return SharedExpr::make(std::move(e)); }

  ExprBuilder with_maybe_source_loc(const parser::Loc* loc) && {
    loc_ = loc ? std::optional<parser::Loc>(*loc) : std::nullopt;
    return std::move(*this);
  }
  ExprBuilder with_maybe_source_loc(const std::optional<parser::Loc>& loc) && {
    loc_ = loc;
    return std::move(*this);
  }
  // A location made for this node moves in (each copy counts a reference to the source text).
  ExprBuilder with_maybe_source_loc(std::optional<parser::Loc>&& loc) && {
    loc_ = std::move(loc);
    return std::move(*this);
  }
  template <ExprData U>
  ExprBuilder with_same_source_loc(const BasicExpr<U>& e) && {
    loc_ = e.source_loc();
    return std::move(*this);
  }

  const std::optional<parser::Loc>& source_loc() const { return loc_; }
  const T& data() const { return data_; }

  Expr val(Literal lit) && { return std::move(*this).make(typename Expr::Lit{std::move(lit)}); }
  template <class V>
    requires std::constructible_from<Literal, V>
  Expr val(V&& v) && {
    return std::move(*this).make(typename Expr::Lit{Literal(std::forward<V>(v))});
  }
  Expr var(Var v) && { return std::move(*this).make(typename Expr::Var{v}); }
  Expr slot(SlotId s) && { return std::move(*this).make(typename Expr::Slot{s}); }
  Expr unknown(Unknown u) && { return std::move(*this).make(typename Expr::Unknown{std::move(u)}); }

  Expr ite(Expr test, Expr then, Expr otherwise) && {
    return std::move(*this).make(typename Expr::If{share(std::move(test)), share(std::move(then)),
                                  share(std::move(otherwise))});
  }

  Expr not_(Expr e) && { return std::move(*this).make(typename Expr::UnaryApp{UnaryOp::Not, share(std::move(e))}); }
  Expr neg(Expr e) && { return std::move(*this).make(typename Expr::UnaryApp{UnaryOp::Neg, share(std::move(e))}); }
  Expr is_empty(Expr e) && {
    return std::move(*this).make(typename Expr::UnaryApp{UnaryOp::IsEmpty, share(std::move(e))});
  }
  Expr unary_app(UnaryOp op, Expr e) && {
    return std::move(*this).make(typename Expr::UnaryApp{op, share(std::move(e))});
  }

  // Two boolean literals fold into one: b's value when a is true, else false.
  Expr and_(Expr a, Expr b) && {
    if (auto folded = both_bools(a, b)) return std::move(*this).make(typename Expr::Lit{Literal(folded->first ? folded->second : false)});
    return std::move(*this).make(typename Expr::And{share(std::move(a)), share(std::move(b))});
  }
  // Two boolean literals fold into one: true when a is true, else b's value.
  Expr or_(Expr a, Expr b) && {
    if (auto folded = both_bools(a, b)) return std::move(*this).make(typename Expr::Lit{Literal(folded->first ? true : folded->second)});
    return std::move(*this).make(typename Expr::Or{share(std::move(a)), share(std::move(b))});
  }

  Expr binary_app(BinaryOp op, Expr a, Expr b) && {
    return std::move(*this).make(typename Expr::BinaryApp{op, share(std::move(a)), share(std::move(b))});
  }
  Expr is_eq(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::Eq, std::move(a), std::move(b)); }
  Expr less(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::Less, std::move(a), std::move(b)); }
  Expr lesseq(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::LessEq, std::move(a), std::move(b)); }
  Expr add(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::Add, std::move(a), std::move(b)); }
  Expr sub(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::Sub, std::move(a), std::move(b)); }
  Expr mul(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::Mul, std::move(a), std::move(b)); }
  Expr is_in(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::In, std::move(a), std::move(b)); }
  Expr contains(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::Contains, std::move(a), std::move(b)); }
  Expr contains_all(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::ContainsAll, std::move(a), std::move(b)); }
  Expr contains_any(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::ContainsAny, std::move(a), std::move(b)); }
  Expr get_tag(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::GetTag, std::move(a), std::move(b)); }
  Expr has_tag(Expr a, Expr b) && { return std::move(*this).binary_app(BinaryOp::HasTag, std::move(a), std::move(b)); }

  // `a != b` is `!(a == b)`, `a > b` is `!(a <= b)`, `a >= b` is `!(a < b)`; both nodes carry
  // the builder's location.
  Expr noteq(Expr a, Expr b) && { return std::move(*this).negated(BinaryOp::Eq, std::move(a), std::move(b)); }
  Expr greater(Expr a, Expr b) && { return std::move(*this).negated(BinaryOp::LessEq, std::move(a), std::move(b)); }
  Expr greatereq(Expr a, Expr b) && { return std::move(*this).negated(BinaryOp::Less, std::move(a), std::move(b)); }

  Expr get_attr(Expr e, std::string attr) && { return std::move(*this).get_attr_shared(share(std::move(e)), std::move(attr)); }
  Expr has_attr(Expr e, std::string attr) && { return std::move(*this).has_attr_shared(share(std::move(e)), std::move(attr)); }
  Expr get_attr_shared(SharedExpr e, std::string attr) && {
    return std::move(*this).make(typename Expr::GetAttr{std::move(e), std::move(attr)});
  }
  Expr has_attr_shared(SharedExpr e, std::string attr) && {
    return std::move(*this).make(typename Expr::HasAttr{std::move(e), std::move(attr)});
  }

  // `e has a1.a2...an` as `expr_builder::extended_has_attr_arc` spells it, the same nodes,
  // sharing and locations, each node made straight in its shared cell: a long path makes three
  // nodes a step, and building each as a value first, then moving it into its cell, cost more
  // than the cells.
  Expr has_path(SharedExpr base, expr_builder::NonEmpty<std::string> names) && {
    if (names.tail.empty()) return std::move(*this).has_attr_shared(std::move(base), std::move(names.head));
    auto cell = [&](auto kind) { return SharedExpr::make(typename Expr::Kind(std::move(kind)), loc_, data_); };
    AttrName previous(names.head);
    SharedExpr result = cell(typename Expr::HasAttr{base, previous});
    SharedExpr path = std::move(base);
    const std::size_t last = names.tail.size() - 1;
    for (std::size_t i = 0; i < last; ++i) {
      AttrName name(names.tail[i]);
      path = cell(typename Expr::GetAttr{std::move(path), std::move(previous)});
      result = cell(typename Expr::And{std::move(result), cell(typename Expr::HasAttr{path, name})});
      previous = std::move(name);
    }
    path = cell(typename Expr::GetAttr{std::move(path), std::move(previous)});
    SharedExpr test = cell(typename Expr::HasAttr{std::move(path), AttrName(names.tail[last])});
    return std::move(*this).make(typename Expr::And{std::move(result), std::move(test)});
  }

  Expr like(Expr e, Pattern pattern) && {
    return std::move(*this).make(typename Expr::Like{share(std::move(e)), std::move(pattern)});
  }
  Expr is_entity_type(Expr e, EntityType entity_type) && {
    return std::move(*this).make(typename Expr::Is{share(std::move(e)), std::move(entity_type)});
  }
  // `e is T in x`: (e is T) && (e in x), e one shared cell used by both tests.
  Expr is_in_entity_type(Expr e, EntityType entity_type, Expr in_expr) && {
    SharedExpr shared = share(std::move(e));
    Expr is_test = copy().make(typename Expr::Is{shared, std::move(entity_type)});
    Expr in_test = copy().make(typename Expr::BinaryApp{BinaryOp::In, shared, share(std::move(in_expr))});
    return std::move(*this).and_(std::move(is_test), std::move(in_test));
  }

  Expr set(std::vector<Expr> elems) && {
    return std::move(*this).make(typename Expr::Set{std::make_shared<const std::vector<Expr>>(std::move(elems))});
  }
  // Ordered by name; a name given twice fails, naming it (the first repeat in input order).
  std::expected<Expr, Error> record(std::vector<std::pair<std::string, Expr>> pairs) && {
    auto built = Expr::record(std::move(pairs));
    if (!built) return std::unexpected(std::move(built.error()));
    return std::move(*this).stamp(std::move(*built));
  }
  Expr call_extension_fn(Name fn_name, std::vector<Expr> args) && {
    return std::move(*this).make(typename Expr::ExtensionFunctionApp{
        std::move(fn_name), std::make_shared<const std::vector<Expr>>(std::move(args))});
  }

 private:
  ExprBuilder copy() const { return *this; }

  Expr make(typename Expr::Kind kind) && {
    return Expr(std::move(kind), std::move(loc_), std::move(data_));
  }
  Expr stamp(Expr e) && { return Expr(e.expr_kind(), std::move(loc_), std::move(data_)); }

  Expr negated(BinaryOp op, Expr a, Expr b) && {
    Expr inner = copy().binary_app(op, std::move(a), std::move(b));
    return std::move(*this).not_(std::move(inner));
  }

  static std::optional<std::pair<bool, bool>> both_bools(const Expr& a, const Expr& b) {
    auto* x = a.template as<typename Expr::Lit>();
    auto* y = b.template as<typename Expr::Lit>();
    if (!x || !y || !x->lit.as_bool() || !y->lit.as_bool()) return std::nullopt;
    return std::pair{*x->lit.as_bool(), *y->lit.as_bool()};
  }

  std::optional<parser::Loc> loc_;
  T data_{};
};

static_assert(expr_builder::ExprBuilder<ExprBuilder<NoData>>);

}  // namespace orvane_policy_core::ast
