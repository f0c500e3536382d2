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
  // more than `max_nodes` expression nodes, each use of a shared node counted; and, over all the
  // policies it appends, on writing more than `max_total_nodes` nodes or a text longer than
  // `max_text_bytes` (the text appended to, checked at each node and after each policy; the
  // same error kind: the caller tells the bounds apart).
  explicit PolicyTextWriter(std::size_t max_nodes, std::size_t max_total_nodes = static_cast<std::size_t>(-1),
                            std::size_t max_text_bytes = static_cast<std::size_t>(-1))
      : max_nodes_(max_nodes), total_nodes_left_(max_total_nodes), max_text_bytes_(max_text_bytes) {}

  // Appends the policy's text; on failure `text` ends with a part of it.
  std::expected<void, PrintError> append(std::string& text, const ast::Policy& policy);

 private:
  std::size_t max_nodes_ = static_cast<std::size_t>(-1);
  std::size_t total_nodes_left_ = static_cast<std::size_t>(-1);
  std::size_t max_text_bytes_ = static_cast<std::size_t>(-1);
  // Entity type name to whether it reads back as itself.
  std::unordered_map<std::string, bool> names_read_;
};

}  // namespace orvane_policy_core::est
