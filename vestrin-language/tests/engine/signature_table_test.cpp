#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vestrin_language/engine/history_index.h"

namespace {

using vestrin_language::engine::SignatureTable;

struct Triple {
  std::vector<std::string> path;
  std::string id;
  std::string kind;
};

// Triples are numbered in order of first sight; a triple seen again gets its number back, and
// triples that differ anywhere (even where their texts run together) never share one.
TEST(SignatureTable, NumbersEachTripleOnceInOrderOfFirstSight) {
  const std::vector<Triple> triples = {
      {{"Action"}, "view", "request"},
      {{"Action"}, "view", "error"},
      {{}, "view", "request"},
      {{"Ns", "Action"}, "view", "request"},
      {{"NsAction"}, "view", "request"},
      {{"Ns::Action"}, "view", "request"},
      {{"Ns", "", "Action"}, "view", "request"},
      {{"Action"}, "vie", "wrequest"},
      {{"Action", "view"}, "", "request"},
      {{""}, "view", "request"},
      {{"Action"}, "", ""},
      {{"Action"}, std::string("v\0w", 3), "request"},
  };
  SignatureTable table;
  std::string faults;
  for (std::size_t i = 0; i < triples.size(); ++i) {
    const auto& t = triples[i];
    if (table.intern(t.path, t.id, t.kind) != i) faults += "new triple " + std::to_string(i) + " misnumbered\n";
  }
  for (std::size_t i = triples.size(); i-- > 0;) {
    const auto& t = triples[i];
    if (table.intern(t.path, t.id, t.kind) != i) faults += "triple " + std::to_string(i) + " renumbered\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_EQ(table.intern(std::vector<std::string>{"Other"}, "view", "request"), triples.size());
}

}  // namespace
