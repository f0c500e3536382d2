// The latest entry per value of tallies numbering their values through one shared table, against
// a plain map per tally: values met by one tally alone, by all, and by one among many; each
// tally through both of its forms and the switches between them; copies going their own way.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vestrin_language/engine/latest_by_value.h"

namespace {

using vestrin_language::engine::LatestByValue;
using vestrin_language::engine::TallyValues;

// Tallies over one table, and what each should answer.
struct Tallies {
  explicit Tallies(std::size_t n) : tallies(n), expected(n) {}
  TallyValues values;
  std::vector<LatestByValue> tallies;
  std::vector<std::map<std::string, std::uint32_t>> expected;
  // Per text, the tally that met it first (which keeps it in the table, not among its own).
  std::map<std::string, std::size_t> first;
  std::uint32_t next_entry = 0;

  void meet(std::size_t tally, const std::string& text) {
    const std::uint32_t entry = next_entry++;
    tallies[tally].set(values, values.intern(text), entry);
    expected[tally][text] = entry;
    first.try_emplace(text, tally);
  }

  // A fault in what `tally` answers for `text`, or nothing.
  std::string fault(const std::string& label, std::size_t tally, const std::string& text) const {
    const auto number = values.find(text);
    const auto want = expected[tally].find(text);
    if (!number) return want == expected[tally].end() ? "" : label + ": \"" + text + "\" not numbered\n";
    const auto got = tallies[tally].find(values, *number);
    if (want == expected[tally].end() ? !got.has_value() : got == want->second) return "";
    return label + ": tally " + std::to_string(tally) + " \"" + text + "\": got " + (got ? std::to_string(*got) : "none") +
           ", expected " + (want == expected[tally].end() ? "none" : std::to_string(want->second)) + "\n";
  }

  // Every fault at once: each tally asked for every text met by any, and one never met.
  std::string faults(const std::string& label) const {
    std::map<std::string, bool> texts;
    for (const auto& e : expected) {
      for (const auto& [text, entry] : e) texts[text] = true;
    }
    std::string out;
    for (std::size_t t = 0; t < tallies.size(); ++t) {
      for (const auto& [text, unused] : texts) out += fault(label, t, text);
      std::size_t own = 0;
      for (const auto& [text, entry] : expected[t]) own += first.at(text) != t;
      if (tallies[t].size() != own) {
        out += label + ": tally " + std::to_string(t) + " keeps " + std::to_string(tallies[t].size()) + " values, expected " +
               std::to_string(own) + "\n";
      }
    }
    if (values.find("never met")) out += label + ": a text never met is numbered\n";
    return out;
  }
};

std::string text(int n) { return "v" + std::to_string(n); }

// The first few lines of `faults`: one fault tends to show at many steps.
std::string first_lines(const std::string& faults) {
  std::size_t at = 0;
  for (int line = 0; line < 12 && at != std::string::npos; ++line) at = faults.find('\n', at + 1);
  return at == std::string::npos ? faults : faults.substr(0, at) + "\n...";
}

class Draws {
 public:
  int next(int range) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((seed_ >> 33) % static_cast<std::uint64_t>(range));
  }

 private:
  std::uint64_t seed_ = 7;
};

// Each pattern meets values through its tallies in its own way.
struct Pattern {
  const char* name;
  std::size_t tallies;
  int steps;
  // The tally and the value of step `k`.
  std::pair<std::size_t, int> (*step)(int k, Draws& draws);
};

const Pattern patterns[] = {
    // Each value met by one tally alone: all kept beside the values in the table.
    {"split", 3, 600, [](int k, Draws& d) { return std::pair<std::size_t, int>(k % 3, k / 2 + d.next(4)); }},
    // One stream met by every tally, with repeats: all but the first tally keep their own, dense.
    {"stream", 4, 800, [](int k, Draws& d) { return std::pair<std::size_t, int>(k % 4, k / 4 - d.next(3)); }},
    // Values met by a random few of many tallies.
    {"scattered", 9, 2000, [](int k, Draws& d) { return std::pair<std::size_t, int>(d.next(9), d.next(k / 3 + 5)); }},
};

TEST(LatestByValue, KeepsEachTallysLatestEntryPerValue) {
  for (const Pattern& p : patterns) {
    Draws draws;
    Tallies t(p.tallies);
    std::string faults;
    for (int k = 0; k < p.steps; ++k) {
      const auto [tally, value] = p.step(k, draws);
      t.meet(tally, text(value));
      // The value just met, through every tally; everything now and then.
      for (std::size_t other = 0; other < p.tallies; ++other) faults += t.fault(p.name, other, text(value));
      if (k % 97 == 0) faults += t.faults(std::string(p.name) + " step " + std::to_string(k));
    }
    EXPECT_EQ(first_lines(faults + t.faults(p.name)), "");
  }
}

// A tally meeting a value now and then among many another tally met first (sparse), then as
// many as the span of their numbers asks for (dense), then one far past what it met (sparse
// again), three times over: each form answers, and so does each switch.
TEST(LatestByValue, AnswersThroughBothFormsAndTheSwitches) {
  Draws draws;
  Tallies t(2);
  int numbered = 0;
  auto lead = [&](int n) {
    for (int i = 0; i < n; ++i) t.meet(0, text(numbered++));
  };
  std::string faults;
  int switches = 0;
  for (int round = 0; round < 3; ++round) {
    const std::string label = "round " + std::to_string(round);
    for (int i = 0; i < 30; ++i) {
      lead(40);
      t.meet(1, text(draws.next(numbered)));
    }
    EXPECT_FALSE(t.tallies[1].dense()) << label;
    faults += t.faults(label + ", sparse");
    for (int i = 0; i < 100000 && !t.tallies[1].dense(); ++i) {
      lead(1);
      t.meet(1, text(numbered - 1));
      t.meet(1, text(draws.next(numbered)));
    }
    switches += t.tallies[1].dense();
    faults += t.faults(label + ", dense");
    lead(8 * static_cast<int>(t.tallies[1].size() + 10));
    t.meet(1, text(numbered - 1));
    switches += !t.tallies[1].dense();
    faults += t.faults(label + ", sparse again");
  }
  EXPECT_EQ(first_lines(faults), "");
  EXPECT_EQ(switches, 6);
  // The first tally met every value first, so it keeps none itself.
  EXPECT_EQ(t.tallies[0].size(), 0u);
}

// A copy of the table with its tallies, each then meeting values of its own: neither sees the
// other's, and each answers for its own past.
TEST(LatestByValue, CopiesGoTheirOwnWay) {
  for (const Pattern& p : patterns) {
    Draws draws;
    Tallies original(p.tallies);
    for (int k = 0; k < p.steps / 2; ++k) {
      const auto [tally, value] = p.step(k, draws);
      original.meet(tally, text(value));
    }
    Tallies copy = original;
    for (int k = p.steps / 2; k < p.steps; ++k) {
      const auto [tally, value] = p.step(k, draws);
      original.meet(tally, text(value));
      // The copy meets other values, some the original has too, through other tallies.
      copy.meet((tally + 1) % p.tallies, text(value % 7 == 0 ? value : value + 100000));
    }
    EXPECT_EQ(first_lines(original.faults(std::string(p.name) + " original")), "");
    EXPECT_EQ(first_lines(copy.faults(std::string(p.name) + " copy")), "");
  }
}

}  // namespace
