/*
 * Converts the small pieces of the parsed syntax tree (identifiers, names, strings, entity
 * references) into AST values or into parse errors. The usual step is to unwrap a node with
 * try_value, pass on its errors, then check the content. The checks stack: to_unreserved_ident and
 * to_internal_name build on to_valid_ident, and to_ref builds on to_internal_name and
 * as_valid_string. Names and references have parts that are checked independently, so one bad part
 * does not keep the others from being examined.
 */
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"

#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/from_normalized_str.h"
#include "orvane_policy_core/parser/cst_printer.h"
#include "orvane_policy_core/parser/text_to_cst.h"

namespace orvane_policy_core::parser {

// Each decoder fault becomes its own error, all placed at the same literal: two bad escapes in one
// string give two errors with one location.
ParseErrors unescape_errors(const UnescapeErrors& faults, const std::optional<Loc>& literal) {
  ErrorList errors;
  for (const UnescapeError& fault : faults) errors.add(ToASTError{ToASTErrorKind::Unescape{fault}, literal});
  if (errors.empty()) {
    // The decoder never fails without a fault; keep the failure visible all the same.
    errors.add(ToASTError{ToASTErrorKind::MembershipInvariantViolation{}, literal});
  }
  return std::move(errors).take();
}

namespace cst_to_ast {
namespace {

using Kind = cst::Ident::Kind;

// `principal`, `action`, `resource` and `context` have kinds of their own but fall to the default,
// so to_valid_ident still accepts them as names.
bool is_reserved_keyword(Kind kind) {
  switch (kind) {
    case Kind::True:
    case Kind::False:
    case Kind::In:
    case Kind::Has:
    case Kind::Like:
    case Kind::Is:
    case Kind::If:
    case Kind::Then:
    case Kind::Else:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Unlike to_valid_ident, this lets keywords such as `if` through and refuses only the Invalid
// kind.
Result<ast::AnyId> to_any_ident(const cst::Node<cst::Ident>& node) {
  auto ident = try_value(node);
  if (!ident) return std::unexpected(errors_of(std::move(ident.error())));
  if ((*ident)->kind == Kind::Invalid) return fail(to_ast_err(node, ToASTErrorKind::InvalidIdentifier{(*ident)->text}));
  return ast::AnyId(std::string((*ident)->spelling()));
}

Result<ast::Id> to_valid_ident(const cst::Node<cst::Ident>& node) {
  auto ident = try_value(node);
  if (!ident) return std::unexpected(errors_of(std::move(ident.error())));
  const cst::Ident& value = **ident;
  if (value.kind == Kind::Invalid) return fail(to_ast_err(node, ToASTErrorKind::InvalidIdentifier{value.text}));
  if (is_reserved_keyword(value.kind)) return fail(to_ast_err(node, ToASTErrorKind::ReservedIdentifier{value}));
  return ast::Id(std::string(value.spelling()));
}

Result<ast::UnreservedId> to_unreserved_ident(const cst::Node<cst::Ident>& node) {
  auto id = to_valid_ident(node);
  if (!id) return std::unexpected(std::move(id.error()));
  auto unreserved = ast::UnreservedId::try_from(std::move(*id));
  if (!unreserved) {
    // The id was moved into try_from, so the error is built from the reserved word itself and
    // takes its position from the node.
    return fail(to_ast_err(node, ToASTErrorKind::ReservedNamespace{ast::ReservedNameError(
                                     ast::InternalName::unqualified_name(ast::Id(std::string(ast::reserved_namespace_word))))}));
  }
  return std::move(*unreserved);
}

Result<ast::InternalName> to_internal_name(const cst::Node<cst::Name>& node) {
  auto name = try_value(node);
  if (!name) return std::unexpected(errors_of(std::move(name.error())));
  // A bad component does not end the loop, so its errors can be reported together with those of
  // later components and the basename. The path may then be short, but it is used only when
  // nothing failed.
  ErrorList path_errors;
  std::vector<ast::Id> path;
  path.reserve((*name)->path.size());
  for (const auto& component : (*name)->path) {
    auto id = to_valid_ident(component);
    if (id) {
      path.push_back(std::move(*id));
    } else {
      path_errors.add(std::move(id.error()));
    }
  }
  auto basename = to_valid_ident((*name)->name);
  if (!basename || path_errors) {
    ErrorList errors;
    // Basename errors are added ahead of the path errors, although the path comes first in the
    // source.
    errors.add_if_failed(basename);
    errors.add(std::move(path_errors).take_optional());
    return std::unexpected(std::move(errors).take());
  }
  return ast::InternalName(std::move(*basename), std::move(path), node.loc);
}

ToASTError reserved_name_error(ast::ReservedNameError error) {
  // The location has to be read before the error is moved away in the next statement.
  Loc loc = ast::reserved_name_error_loc(error);
  return ToASTError{ToASTErrorKind::ReservedNamespace{std::move(error)}, std::move(loc)};
}

Result<ast::EntityUID> to_ref(const cst::Node<cst::Ref>& node) {
  auto ref = try_value(node);
  if (!ref) return std::unexpected(errors_of(std::move(ref.error())));
  // std::get would throw on the record form, so it is turned away first, with its printed text in
  // the error.
  if (std::holds_alternative<cst::Ref::Record>((*ref)->value)) {
    return fail(to_ast_err(node, ToASTErrorKind::InvalidEntityLiteral{cst::to_text(**ref)}));
  }
  const auto& uid = std::get<cst::Ref::Uid>((*ref)->value);

  // Type and id are each computed in a lambda, so a return inside ends only that half. A reserved
  // type name therefore does not stop the string from being decoded.
  Result<ast::Name> type = [&]() -> Result<ast::Name> {
    auto name = to_internal_name(uid.path);
    if (!name) return std::unexpected(std::move(name.error()));
    auto checked = ast::Name::try_from(std::move(*name));
    if (!checked) return fail(reserved_name_error(std::move(checked.error())));
    return std::move(*checked);
  }();
  Result<std::string> id = [&]() -> Result<std::string> {
    auto raw = as_valid_string(uid.eid);
    if (!raw) return std::unexpected(std::move(raw.error()));
    auto decoded = to_unescaped_string(*raw);
    if (!decoded) return std::unexpected(unescape_errors(decoded.error(), node.loc));
    return std::move(*decoded);
  }();
  auto both = flatten_tuple_2(std::move(type), std::move(id));
  if (!both) return std::unexpected(std::move(both.error()));
  auto& [name, eid] = *both;
  return ast::EntityUID(ast::EntityType(std::move(name)), ast::Eid(std::move(eid)), node.loc);
}

// The view refers to text held by the syntax tree, so the tree must outlive it. Escapes are still
// raw here; to_ref decodes them afterwards.
Result<std::string_view> as_valid_string(const cst::Node<cst::Str>& node) {
  auto str = try_value(node);
  if (!str) return std::unexpected(errors_of(std::move(str.error())));
  if ((*str)->kind == cst::Str::Kind::Invalid) return fail(to_ast_err(node, ToASTErrorKind::InvalidString{(*str)->text}));
  return std::string_view((*str)->text);
}

// Raises no errors: null covers an empty node as well as anything other than a bare literal. A
// literal followed by an access, such as `"a".b`, also gives null.
const cst::Literal* to_lit(const cst::Node<cst::Member>& node) {
  const cst::Member* member = node.get();
  if (!member || !member->access.empty()) return nullptr;
  const cst::Primary* primary = member->item.get();
  if (!primary) return nullptr;
  const auto* literal = std::get_if<cst::Node<cst::Literal>>(&primary->value);
  return literal ? literal->get() : nullptr;
}

std::string_view construct_string_from_var(ast::Var var) { return ast::to_string(var); }

std::optional<ast::Var> var_of_ident(const cst::Ident& ident) {
  switch (ident.kind) {
    case Kind::Principal: return ast::Var::Principal;
    case Kind::Action: return ast::Var::Action;
    case Kind::Resource: return ast::Var::Resource;
    case Kind::Context: return ast::Var::Context;
    default: return std::nullopt;
  }
}

// An attribute must be a single identifier: `b` yields "b", while `a::b` fails with the whole path
// in the error.
Result<std::string> into_valid_attr(const ast::InternalName& name, const std::optional<Loc>& loc) {
  if (!name.is_unqualified()) return fail(ToASTError{ToASTErrorKind::PathAsAttribute{name.to_string()}, loc});
  return name.basename().as_str();
}

// Syntax errors and conversion errors come back through the same Result, so a caller handles both
// in one place.
Result<ast::EntityUID> parse_euid(std::string_view text) {
  auto ref = parse_ref(text);
  if (!ref) return std::unexpected(std::move(ref.error()));
  return to_ref(*ref);
}

}  // namespace cst_to_ast
}  // namespace orvane_policy_core::parser
