// Position lists against a vector holding the same positions: through each of their forms (one
// position in place, one doubling block, chunks with a doubling array of their addresses), across
// every boundary between two forms, and copied, moved, assigned and cleared in each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "vestrin_language/engine/positions.h"

namespace {

using vestrin_language::engine::Positions;

constexpr std::size_t chunk = Positions::chunk;

// Every difference between `list` and `want`: size, each entry, the last, the iterators' span and
// a search for each entry and the gaps beside it.
std::string faults(const Positions& list, const std::vector<std::size_t>& want, const std::string& at) {
  std::string out;
  if (list.size() != want.size() || list.empty() != want.empty()) return at + ": size " + std::to_string(list.size()) + "\n";
  if (static_cast<std::size_t>(list.end() - list.begin()) != want.size()) out += at + ": iterators\n";
  for (std::size_t e = 0; e < want.size(); ++e) {
    if (list[e] != want[e]) return out + at + ": entry " + std::to_string(e) + "\n";
  }
  if (!want.empty() && list.back() != want.back()) out += at + ": back\n";
  for (std::size_t e = 0; e < want.size(); e += 1 + want.size() / 64) {
    for (std::size_t probe : {want[e], want[e] + 1}) {
      const auto found = std::lower_bound(list.begin(), list.end(), probe) - list.begin();
      const auto expected = std::lower_bound(want.begin(), want.end(), probe) - want.begin();
      if (found != expected) out += at + ": search for " + std::to_string(probe) + "\n";
    }
  }
  return out;
}

// Sizes at and beside each boundary: the one position in place, the block's first size and
// each doubling, the first chunk past the block and each doubling of the chunk addresses.
std::vector<std::size_t> sizes() {
  std::vector<std::size_t> out = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17};
  for (std::size_t s : {chunk / 2, chunk, 2 * chunk, 3 * chunk, 4 * chunk, 8 * chunk}) {
    for (std::size_t d : {s - 1, s, s + 1}) out.push_back(d);
  }
  return out;
}

TEST(Positions, HoldWhatAVectorHoldsInEveryForm) {
  std::string found;
  Positions list;
  std::vector<std::size_t> want;
  list.set_tag(7);
  const std::vector<std::size_t> checked = sizes();
  for (std::size_t size = 0; size <= checked.back() && found.size() < 2000; ++size) {
    if (std::find(checked.begin(), checked.end(), size) != checked.end()) {
      const std::string at = "size " + std::to_string(size);
      found += faults(list, want, at);
      // Copies, moves and assignments made at this size hold the same, tag and all.
      Positions copy(list);
      found += faults(copy, want, at + " copy");
      Positions assigned;
      assigned.push_back(99);
      assigned = copy;
      found += faults(assigned, want, at + " assigned");
      Positions moved(std::move(copy));
      found += faults(moved, want, at + " moved");
      if (!copy.empty()) found += at + ": moved-from list not empty\n";
      Positions move_assigned;
      for (std::size_t p = 0; p < 5; ++p) move_assigned.push_back(p);
      move_assigned = std::move(moved);
      found += faults(move_assigned, want, at + " move-assigned");
      if (assigned.tag() != 7 || move_assigned.tag() != 7) found += at + ": tag lost\n";
      // A copy grows apart from its source.
      assigned.push_back(want.empty() ? 0 : want.back() + 5);
      found += faults(list, want, at + " after its copy grew");
    }
    const std::size_t next = want.empty() ? 3 : want.back() + 1 + size % 3;
    list.push_back(next);
    want.push_back(next);
  }
  list.clear();
  found += faults(list, {}, "cleared");
  if (list.tag() != 7) found += "cleared: tag lost\n";
  list.push_back(4);
  list.push_back(6);
  found += faults(list, {4, 6}, "refilled");
  EXPECT_EQ(found.substr(0, 2000), "");
}

TEST(Positions, AreSixteenBytes) { EXPECT_EQ(sizeof(Positions), 16u); }

}  // namespace
