// The parse tree a match returns: nodes in pre-order, each with its rule and text span.
#include "peg/peg_internal.h"

namespace vestrin_language::peg {

const NodeRecord& Node::record() const { return tree_->nodes_[index_]; }

std::string_view Node::text() const {
  const NodeRecord& r = record();
  return tree_->text_.substr(r.start, r.end - r.start);
}

Node::Children Node::children() const {
  return Children(tree_, index_ + 1, record().subtree_end);
}

std::size_t Node::child_count() const { return children().size(); }

std::optional<Node> Node::first_child() const {
  Children kids = children();
  if (kids.empty()) return std::nullopt;
  return *kids.begin();
}

Node::Children::iterator& Node::Children::iterator::operator++() {
  index_ = tree_->records()[index_].subtree_end;
  return *this;
}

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
