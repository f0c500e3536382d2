// The policy file the parsing benchmark reads, used here as a realistic input: it parses into
// its items, and every cut of it either parses or fails with a well-formed report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "../../benches/parser/policy_corpus.h"
#include "vestrin_language/parser/grammar.h"

namespace {
using namespace vestrin_language;
using namespace vestrin_language::parser;

// The tree is a flat array of records, so one pass over the indices reaches nodes at whatever
// depth without recursion.
std::size_t count_nodes(const peg::ParseTree& tree, Rule rule) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    if (tree.record(i).rule == rule_number(rule)) ++count;
  }
  return count;
}

// Counts by plain text search, independent of the parser, which gives the tree counts something to
// be compared with.
std::size_t occurrences(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string_view::npos;
       at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

TEST(PolicyCorpus, ParsesIntoItsDefinitionsPoliciesAndBlocks) {
  const std::string_view text = bench::payments_policies;
  auto parsed = VestrinParser::parse(Rule::policies, text);
  ASSERT_TRUE(parsed) << "failed at " << parsed.error().position;
  // These counts rest on how the corpus is laid out: a definition starts a line other than the
  // first, a policy has exactly one @id annotation, and a block is written with one blank before
  // its brace. Editing the corpus in another style breaks them without a parser fault.
  EXPECT_EQ(count_nodes(*parsed, Rule::def_decl), occurrences(text, "\ndef "));
  EXPECT_EQ(count_nodes(*parsed, Rule::policy), occurrences(text, "@id("));
  EXPECT_EQ(count_nodes(*parsed, Rule::extension_marker), occurrences(text, "temporal {"));
  auto root = parsed->root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root->start(), 0u);
  EXPECT_EQ(root->end(), text.size());
}

TEST(PolicyCorpus, EveryCutParsesOrReportsASortedListOfTrackedRules) {
  const std::string_view text = bench::payments_policies;
  const std::uint16_t never_reported[] = {rule_number(Rule::WHITESPACE), rule_number(Rule::COMMENT),
                                          rule_number(Rule::ident_start),
                                          rule_number(Rule::ident_cont)};
  std::size_t failures = 0;
  // Starts with the empty text and moves on by 41 bytes, so cuts land inside tokens as well as
  // between them.
  for (std::size_t cut = 0; cut <= text.size(); cut += 41) {
    auto parsed = VestrinParser::parse(Rule::policies, text.substr(0, cut));
    if (parsed) continue;
    ++failures;
    const peg::FailureReport& report = parsed.error();
    EXPECT_FALSE(report.recursion_limit_reached) << cut;
    EXPECT_LE(report.position, cut);
    EXPECT_FALSE(report.expected.empty()) << cut;
    EXPECT_TRUE(std::is_sorted(report.expected.begin(), report.expected.end())) << cut;
    // Looking at neighbours finds duplicates because the list is sorted, as checked just above.
    EXPECT_EQ(std::adjacent_find(report.expected.begin(), report.expected.end()),
              report.expected.end())
        << cut;
    EXPECT_TRUE(report.unexpected.empty()) << cut;
    for (std::uint16_t rule : never_reported) {
      EXPECT_EQ(std::count(report.expected.begin(), report.expected.end(), rule), 0) << cut;
    }
  }
  // Most cuts fall inside a policy.
  EXPECT_GT(failures, text.size() / 41 / 2);
}

}  // namespace
