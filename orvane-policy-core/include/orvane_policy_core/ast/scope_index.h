#pragma once
// Which policies of a set can apply to a request, told from what the request fixes before any
// condition runs: its action, and the entity types of its principal and its resource.
//
// A scope names the actions it applies to (`==` one, `in` a list, which also takes every action
// below a listed one in the store's hierarchy, or any), and at most one entity type for the
// principal and one for the resource (`==` an entity or a linked slot, `is`, `is ... in`). A
// policy whose scope fails on these alone evaluates to false without an error, so a decision
// that evaluates only the positions `candidates` gives has the same answer, reasons and errors
// as one that evaluates every policy. A scope that refers to a slot without a value could fail
// with an error, so such a policy is always a candidate.
//
// Built one policy at a time as the set grows; a query costs a few hash lookups plus the
// candidates themselves, whatever the number of policies for other actions or types.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/policy.h"

namespace orvane_policy_core::ast {

class ScopeIndex {
 public:
  // Records `policy` as the next position (0, 1, 2, ... in the order of the calls).
  void add(const Policy& policy);

  // The positions, ascending, of the policies whose scope can hold for a request of these
  // entries; `action_entity` is the store's entity of the action, or null when it has none.
  // A view of the index's own list where one group of policies answers (the usual case: nothing
  // is copied), else of `buffer`, filled with the groups' lists merged. Valid while the index and
  // the buffer are unchanged.
  std::span<const std::uint32_t> candidate_positions(const EntityUID& principal, const EntityUID& action,
                                                     const Entity* action_entity, const EntityUID& resource,
                                                     std::vector<std::uint32_t>& buffer) const;
  // The same positions copied into `out`.
  void candidates(const EntityUID& principal, const EntityUID& action, const Entity* action_entity,
                  const EntityUID& resource, std::vector<std::uint32_t>& out) const;

  std::uint32_t size() const { return size_; }

 private:
  // Type ids: 0 for "any type"; a type the index has never seen matches no other id.
  static constexpr std::uint32_t any_type = 0;
  static constexpr std::uint32_t unseen_type = UINT32_MAX;

  // The position lists a query gathers: the first few held in place, so a query allocates
  // nothing for them.
  class Lists {
   public:
    void push_back(const std::vector<std::uint32_t>* list) {
      if (size_ < inline_capacity) {
        inline_[size_] = list;
      } else {
        overflow_.push_back(list);
      }
      ++size_;
    }
    std::size_t size() const { return size_; }
    const std::vector<std::uint32_t>* operator[](std::size_t i) const {
      return i < inline_capacity ? inline_[i] : overflow_[i - inline_capacity];
    }

   private:
    static constexpr std::size_t inline_capacity = 8;
    std::array<const std::vector<std::uint32_t>*, inline_capacity> inline_{};
    std::vector<const std::vector<std::uint32_t>*> overflow_;
    std::size_t size_ = 0;
  };

  // The policies of one action key, grouped by the pair of types their scopes require.
  struct Bucket {
    struct Group {
      std::uint32_t principal_type;
      std::uint32_t resource_type;
      std::vector<std::uint32_t> positions;
    };
    std::vector<Group> groups;
    // Group by type pair, kept only once a bucket has more groups than are scanned.
    std::unordered_map<std::uint64_t, std::uint32_t> by_types;

    void add(std::uint32_t principal_type, std::uint32_t resource_type, std::uint32_t position);
    // The position lists of the groups that a request of these two type ids matches.
    void matching(std::uint32_t principal_type, std::uint32_t resource_type, Lists& lists) const;
  };

  std::uint32_t type_id(const EntityType* type);
  std::uint32_t find_type(const EntityType& type) const;

  // A uid's keyed hash is made with it: the maps read it rather than hash it again for every
  // node they step over.
  struct UidHash {
    std::size_t operator()(const EntityUID& uid) const noexcept { return static_cast<std::size_t>(uid.hash()); }
  };

  Bucket any_action_;
  std::unordered_map<EntityUID, Bucket, UidHash> action_eq_;
  std::unordered_map<EntityUID, Bucket, UidHash> action_in_;
  // The plain string hash of the names: every policy looks up two types as it is added, and the
  // map is private, so the process's keyed hash buys nothing here.
  struct TypeHash {
    std::size_t operator()(const EntityType& type) const noexcept;
  };
  std::unordered_map<EntityType, std::uint32_t, TypeHash> types_;
  std::uint32_t size_ = 0;
};

}  // namespace orvane_policy_core::ast
