#pragma once
// Checks a grammar's direct matcher against the grammar on one text: either the matcher
// declines, or it made exactly the grammar's tree (every node's rule, span and nesting).
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "support/peg_sexpr.h"
#include "vestrin_language/peg/peg.h"

namespace vestrin_language::peg::testing {

inline bool same_records(const ParseTree& a, const ParseTree& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const NodeRecord &x = a.record(i), &y = b.record(i);
    if (x.rule != y.rule || x.start != y.start || x.end != y.end || x.subtree_end != y.subtree_end) {
      return false;
    }
  }
  return true;
}

// `grammar`: the grammar's outcome on `text`; `direct`: the matcher's. `must_take`: the
// grammar's success must have been matched directly too.
inline void expect_direct_agrees(const ParseResult& grammar, std::optional<ParseTree> direct,
                                 const Grammar& compiled, std::string_view text,
                                 bool must_take = true) {
  if (!grammar) {
    EXPECT_FALSE(direct) << "taken directly, refused by the grammar: " << text;
    return;
  }
  if (!direct) {
    EXPECT_FALSE(must_take) << "declined, taken by the grammar: " << text;
    return;
  }
  EXPECT_TRUE(same_records(*direct, *grammar)) << text;
  EXPECT_EQ(to_sexpr(ParseResult(std::move(*direct)), compiled), to_sexpr(grammar, compiled))
      << text;
}

}  // namespace vestrin_language::peg::testing
