#pragma once
// The pattern of a `like` test: characters and wildcards, matched against a whole text.
#include <compare>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/kernel/pattern_elem.h"

namespace orvane_policy_core::ast {

class Pattern {
 public:
  // Takes the list over; the list is shared by every copy and never changed afterwards.
  explicit Pattern(std::vector<PatternElem> elems);
  Pattern(std::initializer_list<PatternElem> elems);
  // Collects any sequence of elements (for example a policy tree's converted elements).
  template <class It>
  Pattern(It first, It last) : Pattern(std::vector<PatternElem>(first, last)) {}

  const std::vector<PatternElem>& elems() const { return *elems_; }
  std::size_t size() const { return elems_->size(); }

  // Whether the whole text matches: no implicit wildcard at either end. Characters are Unicode
  // scalar values compared exactly. Time is linear in the two lengths (the literal runs between
  // wildcards are each found once, leftmost); memory is bounded by the decoded text.
  bool wildcard_match(std::string_view text) const;

  // The printed form without quotes: `*` for a wildcard, `\*` for a literal star, every other
  // character in the character escape form. Reads back as the same pattern.
  std::string to_string() const;

  friend bool operator==(const Pattern& a, const Pattern& b);
  // Element by element (a character before the wildcard, characters by code point); a pattern
  // that is a prefix of the other is less. Expression shapes order patterns this way.
  friend std::strong_ordering operator<=>(const Pattern& a, const Pattern& b);
  // The length, then per element whether it is a wildcard and its character.
  void hash_into(Hasher& hasher) const;

 private:
  std::shared_ptr<const std::vector<PatternElem>> elems_;
};

}  // namespace orvane_policy_core::ast
