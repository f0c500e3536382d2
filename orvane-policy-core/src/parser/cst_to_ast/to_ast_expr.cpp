// The expression conversion into the data model, and the `has` right-hand side, which both
// builders read the same way.
#include "expr_conversion_impl.h"
#include "orvane_policy_core/est/expr_printer.h"

namespace orvane_policy_core::parser::cst_to_ast {

std::string MessageText<ast::Expr>::print(const ast::Expr& expr) {
  auto text = est::ast_expr_text(expr);
  // Every expression the conversion builds prints; fall back to the developer form otherwise.
  return text ? std::move(*text) : ast::to_string(expr);
}

// Explicit instantiations: the template bodies come in through the implementation header, and
// these lines emit the AstBuilder versions that other translation units link against.
template Result<ExprOrSpecial<AstBuilder>> to_expr_or_special<AstBuilder>(const cst::Node<cst::Expr>&);
template Result<ast::Expr> to_expr<AstBuilder>(const cst::Node<cst::Expr>&);
template Result<ExprOrSpecial<AstBuilder>> add_to_expr_or_special<AstBuilder>(const cst::Node<cst::Add>&);

// Accepts either one string literal or a dotted path of identifiers. The right-hand side arrives
// as a full Add, so the code descends through Mult, Unary and Member to the Primary and refuses it
// as soon as a level holds an operator. For example, `a.b.c` gives the path [a, b, c], `"a b"`
// gives a string, and `a + b` is refused at the Add level.
Result<HasRhs> to_has_rhs(const cst::Node<cst::Add>& node) {
  using EOS = ExprOrSpecial<AstBuilder>;
  // Whatever location is passed, the message quotes the text of the whole right-hand side; the
  // location alone narrows down to the offending part.
  auto refused_at = [&](const std::optional<Loc>& loc) {
    return fail(ToASTError{ToASTErrorKind::InvalidHasRHS{cst::to_text(cst::view(node))}, loc});
  };
  // A node without a value is reported as such instead of being dereferenced; the parser leaves
  // absent nodes where it recovered from a syntax error.
  auto empty = [](const auto& n) { return fail(to_ast_err(n, ToASTErrorKind::EmptyNodeInvariantViolation{})); };

  const cst::Add* add = node.get();
  if (!add) return empty(node);
  if (!add->extended.empty()) return refused_at(node.loc);
  const cst::Mult* mult = add->initial.get();
  if (!mult) return empty(add->initial);
  if (!mult->extended.empty()) return refused_at(node.loc);
  const cst::Unary* unary = mult->initial.get();
  if (!unary) return empty(mult->initial);
  if (unary->op) return refused_at(node.loc);
  const cst::Member* member = unary->item.get();
  if (!member) return empty(unary->item);
  const cst::Primary* primary = member->item.get();
  if (!primary) return empty(member->item);
  // Other kinds, such as a parenthesised expression, a list or a slot, are refused before
  // conversion, so errors inside them are not reported in place of the refusal.
  bool readable = std::holds_alternative<cst::Node<cst::Literal>>(primary->value) ||
                  std::holds_alternative<cst::Node<cst::Name>>(primary->value);
  if (!readable) return refused_at(member->item.loc);

  // Converts the primary by itself. Converting the whole member would turn `a.b` into an attribute
  // access expression, while the path needs the separate identifiers.
  auto converted = detail::Conversion<AstBuilder>().run([&](auto& conversion) { return conversion.primary(member->item); });
  if (!converted) return std::unexpected(std::move(converted.error()));
  const EOS& head = *converted;

  std::vector<ast::UnreservedId> path;
  if (const auto* s = head.as<EOS::StringLiteral>()) {
    // A string names one attribute and cannot start a path, so `"a".b` is refused.
    if (!member->access.empty()) return refused_at(node.loc);
    auto decoded = to_unescaped_string(s->raw);
    if (!decoded) return std::unexpected(unescape_errors(decoded.error(), head.loc()));
    return HasRhs(std::move(*decoded));
  } else if (const auto* b = head.as<EOS::BooleanLiteral>()) {
    // The words true and false arrive as boolean literals, not names, so they have to be turned
    // back into keywords for the message.
    return fail(head.to_ast_err(
        ToASTErrorKind::ReservedIdentifier{cst::Ident::keyword(b->value ? cst::Ident::Kind::True : cst::Ident::Kind::False)}));
  } else if (const auto* v = head.as<EOS::Variable>()) {
    // A variable word such as `principal` is a legal attribute name here, so it is turned back
    // into its spelling and joins the path like any other identifier.
    auto id = ast::UnreservedId::try_from(ast::Id(std::string(construct_string_from_var(v->var))));
    if (!id) return fail(reserved_name_error(std::move(id.error())));
    path.push_back(std::move(*id));
  } else if (const auto* n = head.as<EOS::BareName>()) {
    // A name with a namespace, such as `A::b`, gets its own error kind because it is a path of the
    // wrong sort rather than an unreadable expression.
    if (!n->name.is_unqualified()) {
      return fail(head.to_ast_err(ToASTErrorKind::PathAsAttribute{cst::to_text(cst::view(node))}));
    }
    auto name = ast::Name::try_from(n->name);
    if (!name) return fail(reserved_name_error(std::move(name.error())));
    path.push_back(name->basename());
  } else {
    // Literals that are neither strings nor booleans, such as numbers, end up here.
    return refused_at(head.loc());
  }

  for (const auto& access : member->access) {
    const cst::MemAccess* value = access.get();
    if (!value) return empty(access);
    // A call or an index after the head is refused at that access, so for `a.b[0]` the location
    // points at the index part.
    const auto* field = std::get_if<cst::MemAccess::Field>(&value->value);
    if (!field) return refused_at(access.loc);
    auto id = to_unreserved_ident(field->name);
    if (!id) return std::unexpected(std::move(id.error()));
    path.push_back(std::move(*id));
  }
  // The path holds at least the head identifier, since the branches that add none have returned by
  // now.
  return HasRhs(std::move(path));
}

}  // namespace orvane_policy_core::parser::cst_to_ast
