/*
 * Finds the candidate closest to a key by edit distance. Texts are decoded from UTF-8 first, so a
 * character of several bytes counts as one edit. Both public functions use the same two-row table.
 */
#include "orvane_policy_core/kernel/fuzzy_match.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "orvane_policy_core/kernel/utf8.h"

namespace orvane_policy_core::fuzzy_match {
namespace {

// Two rows of the table suffice: each cell needs only its left, upper and diagonal neighbours.
std::size_t distance(const std::u32string& first, const std::u32string& second) {
  std::vector<std::size_t> previous(first.size() + 1);
  std::vector<std::size_t> current(first.size() + 1);
  // Row zero: reducing the first j characters to nothing costs j deletions.
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= second.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= first.size(); ++j) {
      if (second[i - 1] == first[j - 1]) {
        current[j] = previous[j - 1];
      } else {
        current[j] = 1 + std::min({current[j - 1], previous[j - 1], previous[j]});
      }
    }
    // The finished row is now in `previous`, which is why the result is read from there, even when
    // `second` is empty and the loop never runs.
    std::swap(previous, current);
  }
  return previous[first.size()];
}

}  // namespace

std::size_t levenshtein_distance(std::string_view a, std::string_view b) {
  return distance(kernel::decode_utf8(a), kernel::decode_utf8(b));
}

std::optional<std::string> fuzzy_search_limited(std::string_view key,
                                                std::span<const std::string> candidates,
                                                std::optional<std::size_t> max_distance) {
  if (key.empty() || candidates.empty()) return std::nullopt;
  const std::u32string decoded_key = kernel::decode_utf8(key);
  const std::string* best = nullptr;
  std::size_t best_distance = 0;
  for (const auto& candidate : candidates) {
    std::size_t d = distance(decoded_key, kernel::decode_utf8(candidate));
    // Strictly less, so the earliest of equally close candidates wins.
    if (best == nullptr || d < best_distance) {
      best = &candidate;
      best_distance = d;
    }
  }
  // The limit is inclusive: a distance of 2 passes a limit of 2.
  if (max_distance && best_distance > *max_distance) return std::nullopt;
  return *best;
}

}  // namespace orvane_policy_core::fuzzy_match
