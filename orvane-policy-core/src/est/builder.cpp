/*
 * Builds expression nodes bottom-up: a method takes finished child expressions or literal data and
 * returns one new node that owns them. Operand children go through `share` into shared pointers,
 * while set elements, record values and call arguments stay by value in containers inside the
 * node. The methods are rvalue-qualified, so a builder is spent by one call, and a method that
 * leans on another starts from a fresh `Builder{}`. `unary_app` and `binary_app` turn AST
 * operators into these calls, and `from_ast` passes the class as the target of the AST conversion.
 * Building a record is the one method here that reports an error, on a repeated key.
 */
#include "orvane_policy_core/est/builder.h"

#include <map>

#include "orvane_policy_core/ast/expr_conversion.h"

namespace orvane_policy_core::est {

namespace {
// `kind` is stored without a check, so callers must pass a kind that takes one operand.
Expr unary(ExprKind kind, Expr e) { return ExprNoExt::Unary{kind, share(std::move(e))}; }
// The first argument becomes the left operand and the second the right; the printer later picks
// infix or method form from `kind` alone.
Expr binary(ExprKind kind, Expr a, Expr b) {
  return ExprNoExt::Binary{kind, share(std::move(a)), share(std::move(b))};
}
}  // namespace

Expr Builder::val(const ast::Literal& lit) && {
  return ExprNoExt::Value{entities::json::OrvaneValueJson::from_lit(lit)};
}
Expr Builder::var(ast::Var var) && { return ExprNoExt::Var{var}; }
Expr Builder::slot(ast::SlotId slot) && { return ExprNoExt::Slot{slot}; }

// An unknown has no node type of its own: it becomes an extension call to `unknown` whose only
// argument is the name as a literal, so the name `x` gives `unknown("x")`.
Expr Builder::unknown(const ast::Unknown& unknown) && {
  std::vector<Expr> args;
  args.push_back(Builder{}.val(ast::Literal(unknown.name)));
  ExtFuncCall call;
  // The map must end up with exactly one entry, because the printer refuses a call that names no
  // function or several.
  call.calls.emplace("unknown", std::move(args));
  return call;
}

Expr Builder::ite(Expr test, Expr then_expr, Expr else_expr) && {
  return ExprNoExt::If{share(std::move(test)), share(std::move(then_expr)), share(std::move(else_expr))};
}
Expr Builder::not_(Expr e) && { return unary(ExprKind::Not, std::move(e)); }
Expr Builder::neg(Expr e) && { return unary(ExprKind::Neg, std::move(e)); }
Expr Builder::is_empty(Expr e) && { return unary(ExprKind::IsEmpty, std::move(e)); }
Expr Builder::and_(Expr a, Expr b) && { return binary(ExprKind::And, std::move(a), std::move(b)); }
Expr Builder::or_(Expr a, Expr b) && { return binary(ExprKind::Or, std::move(a), std::move(b)); }
Expr Builder::is_eq(Expr a, Expr b) && { return binary(ExprKind::Eq, std::move(a), std::move(b)); }
// `binary_app` has no case that leads here, nor to `greater` or `greatereq`; these kinds come from
// callers that ask for them directly.
Expr Builder::noteq(Expr a, Expr b) && { return binary(ExprKind::NotEq, std::move(a), std::move(b)); }
Expr Builder::less(Expr a, Expr b) && { return binary(ExprKind::Less, std::move(a), std::move(b)); }
Expr Builder::lesseq(Expr a, Expr b) && { return binary(ExprKind::LessEq, std::move(a), std::move(b)); }
Expr Builder::greater(Expr a, Expr b) && { return binary(ExprKind::Greater, std::move(a), std::move(b)); }
Expr Builder::greatereq(Expr a, Expr b) && { return binary(ExprKind::GreaterEq, std::move(a), std::move(b)); }
Expr Builder::add(Expr a, Expr b) && { return binary(ExprKind::Add, std::move(a), std::move(b)); }
Expr Builder::sub(Expr a, Expr b) && { return binary(ExprKind::Sub, std::move(a), std::move(b)); }
Expr Builder::mul(Expr a, Expr b) && { return binary(ExprKind::Mul, std::move(a), std::move(b)); }
Expr Builder::is_in(Expr a, Expr b) && { return binary(ExprKind::In, std::move(a), std::move(b)); }
Expr Builder::contains(Expr a, Expr b) && { return binary(ExprKind::Contains, std::move(a), std::move(b)); }
Expr Builder::contains_all(Expr a, Expr b) && {
  return binary(ExprKind::ContainsAll, std::move(a), std::move(b));
}
Expr Builder::contains_any(Expr a, Expr b) && {
  return binary(ExprKind::ContainsAny, std::move(a), std::move(b));
}
Expr Builder::get_tag(Expr a, Expr b) && { return binary(ExprKind::GetTag, std::move(a), std::move(b)); }
Expr Builder::has_tag(Expr a, Expr b) && { return binary(ExprKind::HasTag, std::move(a), std::move(b)); }

Expr Builder::unary_app(ast::UnaryOp op, Expr e) && {
  switch (op) {
    case ast::UnaryOp::Not: return Builder{}.not_(std::move(e));
    case ast::UnaryOp::Neg: return Builder{}.neg(std::move(e));
    case ast::UnaryOp::IsEmpty: return Builder{}.is_empty(std::move(e));
  }
  // Gives a result to the path where no case matched. A new operator needs its own case above, or
  // it would come out as `Not`.
  return Builder{}.not_(std::move(e));
}

Expr Builder::binary_app(ast::BinaryOp op, Expr a, Expr b) && {
  using Op = ast::BinaryOp;
  switch (op) {
    case Op::Eq: return Builder{}.is_eq(std::move(a), std::move(b));
    case Op::Less: return Builder{}.less(std::move(a), std::move(b));
    case Op::LessEq: return Builder{}.lesseq(std::move(a), std::move(b));
    case Op::Add: return Builder{}.add(std::move(a), std::move(b));
    case Op::Sub: return Builder{}.sub(std::move(a), std::move(b));
    case Op::Mul: return Builder{}.mul(std::move(a), std::move(b));
    case Op::In: return Builder{}.is_in(std::move(a), std::move(b));
    case Op::Contains: return Builder{}.contains(std::move(a), std::move(b));
    case Op::ContainsAll: return Builder{}.contains_all(std::move(a), std::move(b));
    case Op::ContainsAny: return Builder{}.contains_any(std::move(a), std::move(b));
    case Op::GetTag: return Builder{}.get_tag(std::move(a), std::move(b));
    case Op::HasTag: return Builder{}.has_tag(std::move(a), std::move(b));
  }
  // As in `unary_app`, an operator without a case would silently become an equality test.
  return Builder{}.is_eq(std::move(a), std::move(b));
}

// Only wraps the operand; the `_shared` variant is the single place that lays out the node.
Expr Builder::get_attr(Expr e, std::string attr) && {
  return Builder{}.get_attr_shared(share(std::move(e)), std::move(attr));
}
Expr Builder::has_attr(Expr e, std::string attr) && {
  return Builder{}.has_attr_shared(share(std::move(e)), std::move(attr));
}
// Takes an operand that is already shared, so a caller can put several nodes over one child
// without copying the subtree.
Expr Builder::get_attr_shared(SharedExpr e, std::string attr) && {
  return ExprNoExt::GetAttr{std::move(e), std::move(attr)};
}
Expr Builder::has_attr_shared(SharedExpr e, std::string attr) && {
  // The empty last member is the list of further path names, so this node tests a single
  // attribute.
  return ExprNoExt::HasAttr{std::move(e), std::move(attr), {}};
}

Expr Builder::like(Expr e, const ast::Pattern& pattern) && {
  return ExprNoExt::Like{share(std::move(e)), pattern_from_ast(pattern)};
}

Expr Builder::is_entity_type(Expr e, const ast::EntityType& type) && {
  // `nullopt` means there is no `in` part, and the printer stops after the type name.
  return ExprNoExt::Is{share(std::move(e)), type.to_string(), std::nullopt};
}
Expr Builder::is_in_entity_type(Expr e, const ast::EntityType& type, Expr in_entity) && {
  return ExprNoExt::Is{share(std::move(e)), type.to_string(), share(std::move(in_entity))};
}

Expr Builder::set(std::vector<Expr> elems) && { return ExprNoExt::Set{std::move(elems)}; }

std::expected<Expr, Builder::Error> Builder::record(std::vector<std::pair<std::string, Expr>> pairs) && {
  // An ordered map, so fields are kept by name whatever the order of the pairs: `b`, `a` is stored
  // and printed as `a`, `b`.
  std::map<std::string, Expr> fields;
  for (auto& [name, value] : pairs) {
    // The check comes before the moves because the error still needs `name`. With `emplace` alone,
    // the pairs `a`, `b`, `a` would keep the first `a` and drop the last without a word; here the
    // third pair ends the call with an error.
    if (fields.contains(name)) return std::unexpected(Error::duplicate_key(name, ast::record_literal_context));
    fields.emplace(std::move(name), std::move(value));
  }
  return ExprNoExt::Record{std::move(fields)};
}

Expr Builder::call_extension_fn(const ast::Name& fn_name, std::vector<Expr> args) && {
  ExtFuncCall call;
  call.calls.emplace(fn_name.to_string(), std::move(args));
  return call;
}

Expr Builder::call_extension_fn(const ast::Name& fn_name, expr_builder::NonEmpty<Expr> args) && {
  std::vector<Expr> all;
  all.reserve(args.tail.size() + 1);
  // The head must come first, since the printer writes the first argument as the receiver of a
  // method-style call. A head with two tail arguments gives a list of three.
  all.push_back(std::move(args.head));
  for (auto& arg : args.tail) all.push_back(std::move(arg));
  return Builder{}.call_extension_fn(fn_name, std::move(all));
}

Expr Builder::extended_has_attr(Expr e, expr_builder::NonEmpty<std::string> path) && {
  return expr_builder::extended_has_attr(Builder{}, std::move(e), std::move(path));
}

kernel::InternalResult<Expr> from_ast(const ast::Expr& expr) { return ast::try_into_expr<Builder>(expr); }

}  // namespace orvane_policy_core::est
