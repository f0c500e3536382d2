#pragma once
// `AncestorSet`: the parents or the indirect ancestors of an entity, read as a set of uids.
//
// Two forms behind one reading. A hash set of uids, which grows one uid at a time: entities
// built one by one and closed by the store. Or positions into a sorted list of uids that many
// entities share (`kernel::IndexedSubset`): a schema's action entities, whose closed hierarchy
// holds a pair for every ancestor, so a chain of n actions holds n²/2 pairs, each 4 bytes
// rather than a full uid in a hash node. Copies share the positions. Adding a uid to the
// indexed form first turns it into a hash set of its own (its size once).
//
// The iteration order is unspecified (the hash set's keyed order, or the list's order): callers
// that show ancestors sort them.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <unordered_set>
#include <variant>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/kernel/indexed_subset.h"

namespace orvane_policy_core::ast {

class AncestorSet {
 public:
  using Hashed = std::unordered_set<EntityUID, KeyedHash<EntityUID>>;
  using Indexed = kernel::IndexedSubset<EntityUID>;

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = EntityUID;
    using difference_type = std::ptrdiff_t;
    using pointer = const EntityUID*;
    using reference = const EntityUID&;

    iterator() = default;
    explicit iterator(Hashed::const_iterator at) : hashed_(at) {}
    explicit iterator(Indexed::iterator at) : indexed_(at), is_indexed_(true) {}
    reference operator*() const { return is_indexed_ ? *indexed_ : *hashed_; }
    pointer operator->() const { return &**this; }
    iterator& operator++() {
      if (is_indexed_) {
        ++indexed_;
      } else {
        ++hashed_;
      }
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.is_indexed_ == b.is_indexed_ && (a.is_indexed_ ? a.indexed_ == b.indexed_ : a.hashed_ == b.hashed_);
    }

   private:
    Hashed::const_iterator hashed_{};
    Indexed::iterator indexed_{};
    bool is_indexed_ = false;
  };
  using const_iterator = iterator;

  AncestorSet() = default;
  AncestorSet(Hashed set) : form_(std::move(set)) {}  // NOLINT(google-explicit-constructor): read as the set it holds
  AncestorSet(std::initializer_list<EntityUID> uids) : form_(Hashed(uids)) {}
  explicit AncestorSet(Indexed set) : form_(std::move(set)) {}

  std::size_t size() const {
    return std::visit([](const auto& set) { return static_cast<std::size_t>(set.size()); }, form_);
  }
  bool empty() const { return size() == 0; }
  bool contains(const EntityUID& uid) const {
    return std::visit([&](const auto& set) { return set.contains(uid); }, form_);
  }
  iterator begin() const {
    return std::visit([](const auto& set) { return iterator(set.begin()); }, form_);
  }
  iterator end() const {
    return std::visit([](const auto& set) { return iterator(set.end()); }, form_);
  }
  // Whether the positions form is held (the sets read the same either way).
  bool is_indexed() const { return std::holds_alternative<Indexed>(form_); }

  // Adds `uid` when it is missing.
  void insert(EntityUID uid);

 private:
  std::variant<Hashed, Indexed> form_;
};

}  // namespace orvane_policy_core::ast
