// The Orvane policy text benchmarks must take the direct reader's road whole: every policy of
// the lowered corpus (printed as the benchmark prints it) and of the varied policy file is read
// directly, into exactly the template that syntax tree and conversion make of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/lower/corpus.h"
#include "parser/cst_to_ast/direct_reader_support.h"
#include "parser/policy_file.h"
#include "vestrin_language/api/lower/lower.h"

namespace vestrin_language::api {
namespace {

std::vector<std::string> lowered_texts() {
  service_schema::ServiceSchema service;
  auto parsed = policy_set::ParsedPolicySet::parse(corpus::source(1000), service);
  EXPECT_TRUE(parsed.has_value());
  if (!parsed) return {};
  auto lowered = lower(*parsed, corpus::schema);
  EXPECT_TRUE(lowered.has_value());
  if (!lowered) return {};
  std::vector<std::string> texts;
  for (const auto& [id, policy] : lowered->policies->policies()) texts.push_back(policy.printable().to_text());
  return texts;
}

TEST(DirectReaderCorpora, EveryBenchmarkPolicyIsReadDirectlyAsTheReferenceReadsIt) {
  struct Corpus {
    const char* name;
    std::vector<std::string> texts;
  };
  const std::vector<Corpus> corpora = {
      {"lowered", lowered_texts()},
      {"varied", orvane_policy_core::parser::bench::policy_file(300)},
  };
  for (const Corpus& corpus : corpora) {
    ASSERT_GE(corpus.texts.size(), 300u) << corpus.name;
    std::size_t declined = 0;
    for (const std::string& text : corpus.texts) {
      bool accepted = false;
      EXPECT_TRUE(direct_reader_support::agrees(text, &accepted)) << corpus.name;
      if (!accepted) {
        ++declined;
        ADD_FAILURE() << corpus.name << ": declined " << text;
      }
    }
    EXPECT_EQ(declined, 0u) << corpus.name;
  }
}

}  // namespace
}  // namespace vestrin_language::api
