// The parse tree a match returns: nodes in pre-order, each with its rule and text span.
#include "peg/peg_internal.h"

namespace vestrin_language::peg {

std::size_t Node::child_count() const { return children().size(); }

std::size_t Node::Children::size() const {
  std::size_t count = 0;
  for (auto it = begin(); it != end(); ++it) ++count;
  return count;
}

std::optional<Node> ParseTree::root() const {
  if (nodes_.empty()) return std::nullopt;
  return Node(this, 0);
}

}  // namespace vestrin_language::peg
