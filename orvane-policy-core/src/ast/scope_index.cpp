#include "orvane_policy_core/ast/scope_index.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace orvane_policy_core::ast {

namespace {

// What a principal or resource scope requires of the entry's type.
struct TypeNeed {
  const EntityType* type = nullptr;  // null: any type
  bool unresolved = false;           // refers to a slot without a value: may fail with an error
};

TypeNeed type_need(const PrincipalOrResourceConstraint& constraint, SlotId slot, const SlotValues& values) {
  using C = PrincipalOrResourceConstraint;
  return std::visit(
      [&](const auto& c) -> TypeNeed {
        using K = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<K, C::Any>) {
          return {};
        } else if constexpr (std::is_same_v<K, C::Is>) {
          return {c.entity_type.get()};
        } else {
          bool unresolved = c.ref.is_slot() && !values.contains(slot);
          if constexpr (std::is_same_v<K, C::IsIn>) {
            return {c.entity_type.get(), unresolved};
          } else if constexpr (std::is_same_v<K, C::Eq>) {
            if (unresolved) return {nullptr, true};
            if (const auto* uid = c.ref.as_euid()) return {&(*uid)->entity_type()};
            return {&values.find(slot)->second.entity_type()};
          } else {
            return {nullptr, unresolved};
          }
        }
      },
      constraint.variant());
}

std::uint64_t pair_key(std::uint32_t principal_type, std::uint32_t resource_type) {
  return (std::uint64_t{principal_type} << 32) | resource_type;
}

// Buckets with at most this many groups are scanned; larger ones are looked up by type pair.
constexpr std::size_t scanned_groups = 8;

void push_position(std::vector<std::uint32_t>& positions, std::uint32_t position) {
  // `action in [A, A]` lands in one bucket twice.
  if (positions.empty() || positions.back() != position) positions.push_back(position);
}

}  // namespace

void ScopeIndex::Bucket::add(std::uint32_t principal_type, std::uint32_t resource_type, std::uint32_t position) {
  if (groups.size() > scanned_groups) {
    auto [at, added] = by_types.try_emplace(pair_key(principal_type, resource_type), groups.size());
    if (added) groups.push_back(Group{principal_type, resource_type, {}});
    push_position(groups[at->second].positions, position);
    return;
  }
  // A scanned bucket has no map: its few groups are searched as `matching` searches them.
  auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
    return g.principal_type == principal_type && g.resource_type == resource_type;
  });
  if (group != groups.end()) {
    push_position(group->positions, position);
    return;
  }
  groups.push_back(Group{principal_type, resource_type, {position}});
  if (groups.size() > scanned_groups) {
    for (std::uint32_t at = 0; at < groups.size(); ++at)
      by_types.emplace(pair_key(groups[at].principal_type, groups[at].resource_type), at);
  }
}

void ScopeIndex::Bucket::matching(std::uint32_t principal_type, std::uint32_t resource_type, Lists& lists) const {
  if (groups.size() <= scanned_groups) {
    for (const Group& group : groups) {
      if ((group.principal_type == any_type || group.principal_type == principal_type) &&
          (group.resource_type == any_type || group.resource_type == resource_type))
        lists.push_back(&group.positions);
    }
    return;
  }
  for (std::uint32_t p : {any_type, principal_type}) {
    for (std::uint32_t r : {any_type, resource_type}) {
      auto found = by_types.find(pair_key(p, r));
      if (found != by_types.end()) lists.push_back(&groups[found->second].positions);
    }
  }
}

std::size_t ScopeIndex::TypeHash::operator()(const EntityType& type) const noexcept {
  std::size_t h = std::hash<std::string_view>{}(type.internal_name().basename().as_str());
  for (const Id& component : type.path()) h = h * 31 + std::hash<std::string_view>{}(component.as_str());
  return h;
}

std::uint32_t ScopeIndex::type_id(const EntityType* type) {
  if (type == nullptr) return any_type;
  return types_.try_emplace(*type, static_cast<std::uint32_t>(types_.size() + 1)).first->second;
}

std::uint32_t ScopeIndex::find_type(const EntityType& type) const {
  if (types_.empty()) return unseen_type;
  auto found = types_.find(type);
  return found == types_.end() ? unseen_type : found->second;
}

void ScopeIndex::add(const Policy& policy) {
  const std::uint32_t position = size_++;
  const TemplateBody& body = policy.get_template()->body();
  TypeNeed principal = type_need(body.principal_constraint().constraint, SlotId::principal(), policy.values());
  TypeNeed resource = type_need(body.resource_constraint().constraint, SlotId::resource(), policy.values());
  if (principal.unresolved || resource.unresolved) {
    // Evaluated for every request, so that its error is reported wherever evaluation meets it.
    any_action_.add(any_type, any_type, position);
    return;
  }
  std::uint32_t p = type_id(principal.type);
  std::uint32_t r = type_id(resource.type);
  using A = ActionConstraint;
  const A::Variant& action = body.action_constraint().variant();
  if (const auto* eq = std::get_if<A::Eq>(&action)) {
    action_eq_[*eq->uid].add(p, r, position);
  } else if (const auto* in = std::get_if<A::In>(&action)) {
    for (const auto& uid : in->uids) action_in_[*uid].add(p, r, position);
  } else {
    any_action_.add(p, r, position);
  }
}

void ScopeIndex::candidates(const EntityUID& principal, const EntityUID& action, const Entity* action_entity,
                            const EntityUID& resource, std::vector<std::uint32_t>& out) const {
  std::span<const std::uint32_t> found = candidate_positions(principal, action, action_entity, resource, out);
  if (found.data() != out.data()) out.assign(found.begin(), found.end());
}

std::span<const std::uint32_t> ScopeIndex::candidate_positions(const EntityUID& principal, const EntityUID& action,
                                                               const Entity* action_entity, const EntityUID& resource,
                                                               std::vector<std::uint32_t>& out) const {
  const std::uint32_t p = find_type(principal.entity_type());
  const std::uint32_t r = find_type(resource.entity_type());
  Lists lists;
  any_action_.matching(p, r, lists);
  if (auto found = action_eq_.find(action); found != action_eq_.end()) found->second.matching(p, r, lists);
  if (!action_in_.empty()) {
    // `action in [U, ...]` holds when the action is U or below it: walk the action's ancestors or
    // the listed actions, whichever are fewer.
    std::size_t ancestors = action_entity ? action_entity->parents().size() + action_entity->indirect_ancestors().size() : 0;
    if (ancestors + 1 <= action_in_.size()) {
      auto take = [&](const EntityUID& uid) {
        if (auto found = action_in_.find(uid); found != action_in_.end()) found->second.matching(p, r, lists);
      };
      take(action);
      if (action_entity) {
        for (const EntityUID& uid : action_entity->parents()) take(uid);
        for (const EntityUID& uid : action_entity->indirect_ancestors()) take(uid);
      }
    } else {
      for (const auto& [uid, bucket] : action_in_) {
        if (uid == action || (action_entity && action_entity->is_ancestor(uid))) bucket.matching(p, r, lists);
      }
    }
  }
  // One list is the answer as it stands (a list holds each position once, ascending).
  if (lists.size() == 0) return {};
  if (lists.size() == 1) return *lists[0];
  out.clear();
  std::size_t total = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) total += lists[i]->size();
  out.reserve(total);
  // Each list is ascending: merged in, one after the other. A policy that names several of the
  // actions comes from several lists, and is kept once.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    auto middle = out.insert(out.end(), lists[i]->begin(), lists[i]->end());
    std::inplace_merge(out.begin(), middle, out.end());
  }
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace orvane_policy_core::ast
