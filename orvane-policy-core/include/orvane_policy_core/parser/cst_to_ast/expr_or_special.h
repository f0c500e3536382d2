#pragma once
// What one level of an expression converts into: a finished expression, or one of four forms
// that only some contexts accept (a bare variable, a bare name, a string literal whose escapes
// are still undecoded, a boolean literal). `into_expr` turns any of them into an expression or
// into the error that explains why it cannot be one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/expr_builder.h"
#include "orvane_policy_core/ast/literal.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace orvane_policy_core::parser::cst_to_ast {

// How an expression of a builder prints inside a message (as policy text). Specialised for
// each builder's expression type.
template <class E>
struct MessageText;

// A builder located at `loc`.
template <expr_builder::ExprBuilder B>
B builder_at(const std::optional<Loc>& loc) {
  return B{}.with_maybe_source_loc(loc ? &*loc : nullptr);
}

template <expr_builder::ExprBuilder B>
class ExprOrSpecial {
 public:
  using Expr = typename B::Expr;
  struct Expression { Expr expr; };
  struct Variable { ast::Var var; };
  struct BareName { ast::InternalName name; };
  // A view of the literal's text in the syntax tree, which must outlive this value.
  struct StringLiteral { std::string_view raw; };
  struct BooleanLiteral { bool value; };
  using Form = std::variant<Expression, Variable, BareName, StringLiteral, BooleanLiteral>;

  ExprOrSpecial(Form form, std::optional<Loc> loc) : form_(std::move(form)), loc_(std::move(loc)) {}
  static ExprOrSpecial expression(Expr e, std::optional<Loc> loc) { return ExprOrSpecial(Expression{std::move(e)}, std::move(loc)); }

  const Form& form() const { return form_; }
  template <class F>
  const F* as() const { return std::get_if<F>(&form_); }
  const std::optional<Loc>& loc() const { return loc_; }

  // The expression this value stands for.
  Result<Expr> into_expr() && {
    return std::visit(
        [&](auto& f) -> Result<Expr> {
          using F = std::remove_cvref_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Expression>) {
            return std::move(f.expr);
          } else if constexpr (std::is_same_v<F, Variable>) {
            return builder_at<B>(loc_).var(f.var);
          } else if constexpr (std::is_same_v<F, BareName>) {
            return fail(to_ast_err(ToASTErrorKind::ArbitraryVariable{f.name.to_string()}));
          } else if constexpr (std::is_same_v<F, StringLiteral>) {
            auto decoded = to_unescaped_string(f.raw);
            if (!decoded) return std::unexpected(unescape_errors(decoded.error(), loc_));
            return builder_at<B>(loc_).val(ast::Literal(std::move(*decoded)));
          } else {
            return builder_at<B>(loc_).val(ast::Literal(f.value));
          }
        },
        form_);
  }

  // The decoded text of a string literal; any other form is `InvalidString` with its text.
  Result<std::string> into_string_literal() && {
    if (const auto* s = as<StringLiteral>()) {
      auto decoded = to_unescaped_string(s->raw);
      if (!decoded) return std::unexpected(unescape_errors(decoded.error(), loc_));
      return std::move(*decoded);
    }
    return fail(to_ast_err(ToASTErrorKind::InvalidString{printed()}));
  }

  // The entity type a bare name or variable names; any other form comes back unchanged.
  std::expected<ast::EntityType, ExprOrSpecial> into_entity_type() && {
    if (const auto* v = as<Variable>()) {
      return ast::EntityType(
          ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(std::string(ast::to_string(v->var))))));
    }
    if (const auto* n = as<BareName>()) {
      auto name = ast::Name::try_from(n->name);
      if (name) return ast::EntityType(std::move(*name));
    }
    return std::unexpected(std::move(*this));
  }

  // An error of `kind` at this value's location.
  ToASTError to_ast_err(ToASTErrorKind kind) const { return ToASTError{std::move(kind), loc_}; }

  // The text messages show for this value: an expression as policy text, a variable's word, a
  // name with its path, `true`/`false`, a string literal in quotes.
  std::string printed() const {
    return std::visit(
        [](const auto& f) -> std::string {
          using F = std::remove_cvref_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Expression>) {
            return MessageText<Expr>::print(f.expr);
          } else if constexpr (std::is_same_v<F, Variable>) {
            return std::string(ast::to_string(f.var));
          } else if constexpr (std::is_same_v<F, BareName>) {
            return f.name.to_string();
          } else if constexpr (std::is_same_v<F, StringLiteral>) {
            return "\"" + std::string(f.raw) + "\"";
          } else {
            return f.value ? "true" : "false";
          }
        },
        form_);
  }

 private:
  Form form_;
  std::optional<Loc> loc_;
};

}  // namespace orvane_policy_core::parser::cst_to_ast
