#pragma once
// The policy text of data-model trees, written straight from them: byte for byte the text of
// converting the tree into the policy tree and printing that (`to_text(from_ast(...))`), with
// the same errors, but without building the converted copy, which costs more than the printing.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/est/expr_printer.h"

namespace orvane_policy_core::est {

// The text of an expression, as `ast_expr_text` writes it.
std::expected<std::string, PrintError> direct_expr_text(const ast::Expr& expr,
                                                        std::optional<std::size_t> limit = std::nullopt);

// The text of a policy, as `to_text(from_ast(policy))` writes it.
std::expected<std::string, PrintError> direct_policy_text(const ast::Policy& policy);

// Policies written one after another onto one text, each as `direct_policy_text` writes it;
// what the writer learns of the entity type names it meets serves every later policy.
class PolicyTextWriter {
 public:
  PolicyTextWriter() = default;
  // A writer that fails with `PrintError::Kind::NodeLimit` on a condition whose text would write
  // more than `max_nodes` expression nodes, each use of a shared node counted.
  explicit PolicyTextWriter(std::size_t max_nodes) : max_nodes_(max_nodes) {}

  // Appends the policy's text; on failure `text` ends with a part of it.
  std::expected<void, PrintError> append(std::string& text, const ast::Policy& policy);

 private:
  std::size_t max_nodes_ = static_cast<std::size_t>(-1);
  // Entity type name to whether it reads back as itself.
  std::unordered_map<std::string, bool> names_read_;
};

}  // namespace orvane_policy_core::est
