#pragma once
// The definition sets of a schema under construction: every entity-type name, common-type name
// and action identifier that the fragments define, built before any reference is resolved.
// Resolution only asks membership; the sets only grow.
//
// The sets are ordered by the names' order, so everything that walks them (the shadowing
// check, and through it the error reported) is the same on every run. Names usually arrive in
// that order (each namespace's maps are walked in key order), so they go in at the end.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <ranges>
#include <set>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/ordered_insert.h"

namespace orvane_policy_core::validator::schema {


class AllDefs {
 public:
  AllDefs() = default;

  bool is_defined_as_entity(const ast::InternalName& name) const { return entity_type_names_.contains(name); }
  bool is_defined_as_common(const ast::InternalName& name) const { return common_type_names_.contains(name); }
  bool is_defined_as_action(const ast::EntityUID& uid) const {
    return std::binary_search(action_uids_.begin(), action_uids_.end(), uid);
  }

  void mark_as_defined_as_entity_type(ast::InternalName name) { kernel::insert_ordered_key(entity_type_names_, std::move(name)); }
  void mark_as_defined_as_common_type(ast::InternalName name) { kernel::insert_ordered_key(common_type_names_, std::move(name)); }
  void mark_as_defined_as_action(ast::EntityUID uid) {
    auto at = action_uids_.empty() || action_uids_.back() < uid ? action_uids_.end()
                                                                 : std::lower_bound(action_uids_.begin(), action_uids_.end(), uid);
    if (at == action_uids_.end() || !(*at == uid)) action_uids_.insert(at, std::move(uid));
  }
  // Every uid of `uids`, however ordered: each one above the last held goes at the end, and
  // the list is sorted once at the end if any did not, so no uid is placed by a search.
  template <class Uids>
  void mark_as_defined_as_actions(const Uids& uids) {
    // Room for exactly these when a namespace of many actions comes (the list lives as long as
    // the schema's build); half again as much when many small ones do.
    const std::size_t needed = action_uids_.size() + static_cast<std::size_t>(std::ranges::distance(uids));
    if (needed > action_uids_.capacity()) action_uids_.reserve(std::max(needed, action_uids_.capacity() * 3 / 2));
    bool in_order = true;
    for (const ast::EntityUID& uid : uids) {
      in_order = in_order && (action_uids_.empty() || action_uids_.back() < uid);
      action_uids_.push_back(uid);
    }
    if (in_order) return;
    std::sort(action_uids_.begin(), action_uids_.end());
    action_uids_.erase(std::unique(action_uids_.begin(), action_uids_.end()), action_uids_.end());
  }

  const std::set<ast::InternalName>& entity_type_names() const { return entity_type_names_; }
  const std::set<ast::InternalName>& common_type_names() const { return common_type_names_; }
  // In order, without repeats.
  const std::vector<ast::EntityUID>& action_uids() const { return action_uids_; }

 private:
  std::set<ast::InternalName> entity_type_names_;
  std::set<ast::InternalName> common_type_names_;
  // Kept as a sorted list: a large schema's actions arrive in order, and a list takes each at
  // its end without a node of its own.
  std::vector<ast::EntityUID> action_uids_;
};

// Membership in one definition set for names asked mostly in ascending order (the parents of
// one entity type, which are a set): each name is sought from where the one before it stopped,
// a step or two on when the names follow each other among the definitions; a name below the
// one before, or far past it, is searched for in the whole set. Answers as `contains` does.
class AscendingLookup {
 public:
  explicit AscendingLookup(const std::set<ast::InternalName>& names) : names_(&names), at_(names.begin()) {}

  bool contains(const ast::InternalName& name) {
    // `at_` is the first definition not below the name asked last: every definition before it
    // is below `name` too when the one just before it is.
    if (at_ != names_->begin() && !(*std::prev(at_) < name)) {
      at_ = names_->lower_bound(name);
    } else {
      for (std::size_t steps = 0; at_ != names_->end() && *at_ < name; ++steps) {
        if (steps == max_steps) {
          at_ = names_->lower_bound(name);
          break;
        }
        ++at_;
      }
    }
    return at_ != names_->end() && *at_ == name;
  }

 private:
  static constexpr std::size_t max_steps = 8;
  const std::set<ast::InternalName>* names_;
  std::set<ast::InternalName>::const_iterator at_;
};

}  // namespace orvane_policy_core::validator::schema
