#pragma once
// The leaves of the syntax tree as data-model values: identifiers, names, entity references,
// strings; and reading an entity identifier from text.
#include <optional>
#include <string>
#include <string_view>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/parser/cst.h"
#include "orvane_policy_core/parser/cst_to_ast/result.h"

namespace orvane_policy_core::parser::cst_to_ast {

// Every identifier, keywords and reserved words included.
Result<ast::AnyId> to_any_ident(const cst::Node<cst::Ident>& node);
// Refuses the nine reserved keywords (`true`, `if`, ...); `__orvane` passes.
Result<ast::Id> to_valid_ident(const cst::Node<cst::Ident>& node);
// As `to_valid_ident`, and refuses `__orvane`.
Result<ast::UnreservedId> to_unreserved_ident(const cst::Node<cst::Ident>& node);
// Every component through `to_valid_ident`; the basename's errors come before the path's.
// No reserved-namespace check.
Result<ast::InternalName> to_internal_name(const cst::Node<cst::Name>& node);
// `Type::"id"`, the id's escapes decoded; the form with braces is refused.
Result<ast::EntityUID> to_ref(const cst::Node<cst::Ref>& node);
// The raw text of a valid string node (a view into the tree; escapes undecoded).
Result<std::string_view> as_valid_string(const cst::Node<cst::Str>& node);
// The literal of a member that is exactly a bare literal; null otherwise.
const cst::Literal* to_lit(const cst::Node<cst::Member>& node);

// "principal", "action", "resource" or "context".
std::string_view construct_string_from_var(ast::Var var);
// The request variable a keyword identifier stands for, if any.
std::optional<ast::Var> var_of_ident(const cst::Ident& ident);

// A name written as a record key: its basename, or `PathAsAttribute` at `loc` for a qualified
// name.
Result<std::string> into_valid_attr(const ast::InternalName& name, const std::optional<Loc>& loc);

// The `ReservedNamespace` error of a name in the reserved namespace, at the name's location or,
// when it has none, over a new text holding the printed name.
ToASTError reserved_name_error(ast::ReservedNameError error);

// An entity identifier read from text, e.g. `User::"alice"`; blanks and comments between tokens
// are allowed.
Result<ast::EntityUID> parse_euid(std::string_view text);

}  // namespace orvane_policy_core::parser::cst_to_ast
