#pragma once
// A set of templates and policies keyed by id. Everything iterates in insertion order, so what
// the set yields never depends on a hash.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/scope_index.h"
#include "orvane_policy_core/kernel/position_table.h"

namespace orvane_policy_core::ast {

// Entries in the order they were added, read by position; whoever fills it keeps the index.
template <class K, class V>
class OrderedEntries {
 public:
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const std::pair<K, V>& at(std::size_t position) const { return entries_[position]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  void push_back(K key, V value) { entries_.emplace_back(std::move(key), std::move(value)); }
  void pop_back() { entries_.pop_back(); }

 private:
  std::vector<std::pair<K, V>> entries_;
};

// A hash map that iterates in insertion order. Replacing a key's value keeps its position.
template <class K, class V>
class InsertionOrderedMap {
 public:
  const V* find(const K& key) const {
    auto at = index_.find(key);
    return at == index_.end() ? nullptr : &entries_[at->second].second;
  }
  const K* find_key(const K& key) const {
    auto at = index_.find(key);
    return at == index_.end() ? nullptr : &entries_[at->second].first;
  }
  V* find_mut(const K& key) {
    auto at = index_.find(key);
    return at == index_.end() ? nullptr : &entries_[at->second].second;
  }
  bool contains(const K& key) const { return index_.contains(key); }
  void insert_or_assign(K key, V value) {
    // One lookup: the slot in the index is made or found in the same step.
    auto [at, fresh] = index_.try_emplace(key, entries_.size());
    if (!fresh) {
      entries_[at->second].second = std::move(value);
      return;
    }
    try {
      entries_.emplace_back(std::move(key), std::move(value));
    } catch (...) {
      index_.erase(at);
      throw;
    }
  }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The entry at `position` in insertion order.
  const std::pair<K, V>& at(std::size_t position) const { return entries_[position]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<std::pair<K, V>> entries_;
  std::unordered_map<K, std::size_t, KeyedHash<K>> index_;
};

// "duplicate template or policy id `<id>`", the id in its display form.
struct PolicySetError {
  PolicyID id;
  std::string message() const;
};

// Why a template could not be linked.
struct LinkingError {
  enum class Kind : std::uint8_t {
    NoSuchTemplate,  // `id` names no template of the set
    DuplicateId,     // `id`, the new policy's id, is taken
    MissingValues,   // `slots` of the template got no value
    ExtraValues,     // `slots` got a value the template has no slot for
  };
  Kind kind;
  PolicyID id;
  std::vector<SlotId> slots;
  std::string message() const;
};

class PolicySet {
 public:
  PolicySet() = default;
  PolicySet(const PolicySet&) = default;
  PolicySet(PolicySet&&) noexcept = default;
  PolicySet& operator=(const PolicySet&) = default;
  PolicySet& operator=(PolicySet&&) noexcept = default;
  // Releases the templates last to first in stretches (`kernel::StretchedRelease`): a large set
  // is dropped at about the cost per policy of a small one.
  ~PolicySet();

  // Room for `n` more templates and policies, when the caller knows how many will come.
  void reserve(std::size_t n);

  // Records the policy under its id as a template of its own, as a policy, and as that
  // template's one link. Fails, changing nothing, when a template or a policy has the id.
  std::expected<void, PolicySetError> add_static(StaticPolicy policy);
  // Adds a template (with or without slots) to be linked later.
  std::expected<void, PolicySetError> add_template(Template t);
  // A new policy `new_id` from the template `template_id`, each of its slots filled from
  // `values`, which must name exactly the template's slots.
  std::expected<void, LinkingError> link(const PolicyID& template_id, PolicyID new_id,
                                         SlotValues values);

  const Template* get_template(const PolicyID& id) const;
  std::shared_ptr<const Template> get_template_shared(const PolicyID& id) const;
  const Policy* get(const PolicyID& id) const;
  // The ids of the policies made from a template, in the order they were added.
  std::vector<PolicyID> links_of(const PolicyID& template_id) const;

  // In insertion order.
  const OrderedEntries<PolicyID, std::shared_ptr<const Template>>& templates() const {
    return templates_;
  }
  const OrderedEntries<PolicyID, Policy>& policies() const { return links_; }
  // The position of the policy `id` in `policies()`.
  std::optional<std::size_t> position(const PolicyID& id) const;
  std::size_t size() const { return links_.size(); }
  // The policies by what their scopes fix; positions are those of `policies()`.
  const ScopeIndex& scope_index() const { return scope_index_; }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  // Where an id stands: as a template, as a policy, or both (a static policy).
  struct Place {
    std::uint32_t template_at = kNone;
    std::uint32_t link_at = kNone;
  };

  // One index for every id, templates and policies sharing one namespace: a
  // `kernel::PositionTable` over the id's plain string hash, the id read back from the entry its
  // place names, so the index holds no copy of it and makes no allocation per id. The places sit
  // in the order they were claimed. The process's random hash key buys nothing here: the set
  // iterates in insertion order.
  class Index {
   public:
    // The place of `id` in `set` (whose entries hold the ids), or null.
    const Place* find(std::string_view id, const PolicySet& set) const;
    // The place of `id`, made empty (both positions `kNone`) when the id is new. A new place
    // must be filled before the next call.
    std::pair<Place*, bool> try_emplace(std::string_view id, const PolicySet& set);
    // Room for `n` more ids without growing.
    void reserve(std::size_t n, const PolicySet& set);

   private:
    // The id of each place, as the table reads it.
    auto id_at(const PolicySet& set) const {
      return [this, &set](std::size_t position) { return std::string_view(set.id_at(places_[position]).as_str()); };
    }
    std::vector<Place> places_;
    kernel::PositionTable<std::hash<std::string_view>> table_;
  };

  // The id a place stands for (its template's entry, else its policy's).
  const PolicyID& id_at(const Place& place) const;

  Index index_;
  OrderedEntries<PolicyID, std::shared_ptr<const Template>> templates_;
  OrderedEntries<PolicyID, Policy> links_;
  // By template position, for the templates `link` was called on only: the positions in
  // `links_` of the links it made, in the order they were added. A static policy's own link (its
  // place's `link_at`) is not listed here, so adding one costs nothing here.
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> template_links_;
  ScopeIndex scope_index_;
};

}  // namespace orvane_policy_core::ast
