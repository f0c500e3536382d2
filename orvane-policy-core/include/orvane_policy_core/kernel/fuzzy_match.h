#pragma once
// The closest-name search behind "did you mean" suggestions. Callers gather the known names in
// their own order and word the suggestion themselves.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane_policy_core::fuzzy_match {

// The edit distance over Unicode characters (not bytes): insertion, deletion and substitution
// cost 1 each, no transposition; characters compare exactly.
std::size_t levenshtein_distance(std::string_view a, std::string_view b);

// The candidate closest to `key`, ties going to the earliest in the list; nothing when the key
// or the list is empty, or when the best distance exceeds `max_distance` (equal is accepted).
std::optional<std::string> fuzzy_search_limited(std::string_view key,
                                                std::span<const std::string> candidates,
                                                std::optional<std::size_t> max_distance);

// The same search without a bound.
inline std::optional<std::string> fuzzy_search(std::string_view key,
                                               std::span<const std::string> candidates) {
  return fuzzy_search_limited(key, candidates, std::nullopt);
}

}  // namespace orvane_policy_core::fuzzy_match
