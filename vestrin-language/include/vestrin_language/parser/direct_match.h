#pragma once
// The Vestrin grammar's successful run written as direct code (`peg/direct_matcher.h`): each
// rule of `grammar.cpp` is a function that makes the same nodes, with the same spans, in the
// same order, as the PEG runtime's run without failure records, several times faster than the
// interpreted table. Where it cannot vouch for the grammar's outcome (a text the grammar
// refuses, deep nesting, a spent call budget) it declines, and the caller runs the grammar,
// which alone reports failures. It mirrors the rule table: a change to `vestrin_rule_table()`
// must be made here too (the parser tests compare the two trees over every text they hold and
// over generated ones).
#include <optional>
#include <string_view>

#include "vestrin_language/parser/grammar.h"

namespace vestrin_language::parser {

// The items of a whole source (`Rule::policies`), matched one at a time so that only one item's
// nodes exist at once.
class DirectItems {
 public:
  explicit DirectItems(std::string_view text);

  enum class Step { item, end, declined };

  // Matches the next macro definition or policy. On `item`, `tree()` holds the `policies` node
  // (spanning the whole text) with that item as its one child, as the grammar makes it; the
  // reader may give back nodes of the item through the tree as it builds it. `end`: the text
  // ended as the grammar requires. `declined`: the grammar must decide the whole text, and the
  // items returned so far stand for nothing.
  Step next();
  peg::ParseTree& tree() { return tree_; }

 private:
  std::string_view text_;
  peg::ParseTree tree_;
  std::size_t pos_ = 0;
  std::size_t calls_left_ = 0;
  std::size_t items_ = 0;
  bool done_ = false;
};

// The tree the grammar makes for `text` from `start` (`Rule::policies` or `Rule::expr_entry`),
// or nothing where the direct matcher declines (every other start rule).
std::optional<peg::ParseTree> match_directly(Rule start, std::string_view text);

}  // namespace vestrin_language::parser
