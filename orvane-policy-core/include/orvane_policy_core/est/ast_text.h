#pragma once
// The policy text of data-model trees, written straight from them: byte for byte the text of
// converting the tree into the policy tree and printing that (`to_text(from_ast(...))`), with
// the same errors, but without building the converted copy, which costs more than the printing.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/est/expr_printer.h"

namespace orvane_policy_core::est {

// The text of an expression, as `ast_expr_text` writes it.
std::expected<std::string, PrintError> direct_expr_text(const ast::Expr& expr,
                                                        std::optional<std::size_t> limit = std::nullopt);

// The text of a policy, as `to_text(from_ast(policy))` writes it.
std::expected<std::string, PrintError> direct_policy_text(const ast::Policy& policy);

}  // namespace orvane_policy_core::est
