#pragma once
// The definition sets of a schema under construction: every entity-type name, common-type name
// and action identifier that the fragments define, built before any reference is resolved.
// Resolution only asks membership; the sets only grow.
//
// The sets are ordered by the names' order, so everything that walks them (the shadowing
// check, and through it the error reported) is the same on every run. Names usually arrive in
// that order (each namespace's maps are walked in key order), so they go in at the end.
#include <optional>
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
  bool is_defined_as_action(const ast::EntityUID& uid) const { return action_uids_.contains(uid); }

  void mark_as_defined_as_entity_type(ast::InternalName name) { kernel::insert_ordered_key(entity_type_names_, std::move(name)); }
  void mark_as_defined_as_common_type(ast::InternalName name) { kernel::insert_ordered_key(common_type_names_, std::move(name)); }
  void mark_as_defined_as_action(ast::EntityUID uid) { kernel::insert_ordered_key(action_uids_, std::move(uid)); }

  const std::set<ast::InternalName>& entity_type_names() const { return entity_type_names_; }
  const std::set<ast::InternalName>& common_type_names() const { return common_type_names_; }
  const std::set<ast::EntityUID>& action_uids() const { return action_uids_; }

 private:
  std::set<ast::InternalName> entity_type_names_;
  std::set<ast::InternalName> common_type_names_;
  std::set<ast::EntityUID> action_uids_;
};

}  // namespace orvane_policy_core::validator::schema
