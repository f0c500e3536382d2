/*
 * Builds entities from attribute and tag expressions, looks values up in them, compares them, and
 * adds ancestors to shared ones without changing them for other holders. Creation evaluates all
 * attributes before any tag and stops at the first failure. Direct parents and indirect ancestors
 * live in two separate sets; listing joins them and `deep_eq` compares their union. `SharedEntity`
 * makes its own copy before a change when the entity was adopted or has other owners.
 */
#include "orvane_policy_core/ast/entity.h"

#include "orvane_policy_core/ast/restricted_expr.h"

namespace orvane_policy_core::ast {
namespace {

// Evaluates the pairs in order into a map; the first failure names its attribute or tag.
std::expected<Entity::AttrMap, EntityAttrEvaluationError> evaluate_pairs(const EntityUID& uid,
                                                                        const Entity::ExprPairs& pairs,
                                                                        bool are_attrs,
                                                                        const RestrictedExprInterpreter& evaluator) {
  Entity::AttrMap map;
  for (const auto& [name, expr] : pairs) {
    auto value = evaluator.partial_interpret(expr);
    if (!value) return std::unexpected(EntityAttrEvaluationError{uid, name, are_attrs, std::move(value.error())});
    // For a name given twice the last value wins, but the earlier expression is still evaluated
    // and can still fail the whole entity.
    map.insert_or_assign(name, *std::move(value));
  }
  return map;
}

}  // namespace

std::string EntityAttrEvaluationError::message() const {
  return std::string("in ") + (was_attr ? "attribute" : "tag") + " `" + attr_or_tag + "` of `" + uid.to_string() +
         "`: " + err.message();
}

Entity::Entity(EntityUID uid, AttrMap attrs, AncestorSet indirect_ancestors, AncestorSet parents, AttrMap tags)
    : uid_(std::move(uid)),
      attrs_(std::move(attrs)),
      indirect_ancestors_(std::move(indirect_ancestors)),
      parents_(std::move(parents)),
      tags_(std::move(tags)) {}

std::expected<Entity, EntityAttrEvaluationError> Entity::create(EntityUID uid, const ExprPairs& attrs,
                                                                AncestorSet indirect_ancestors, AncestorSet parents,
                                                                const ExprPairs& tags,
                                                                const RestrictedExprInterpreter& evaluator) {
  // `uid` is lent to both evaluations for their error texts, so it may be moved only into the
  // finished entity.
  auto attr_map = evaluate_pairs(uid, attrs, true, evaluator);
  if (!attr_map) return std::unexpected(std::move(attr_map.error()));
  auto tag_map = evaluate_pairs(uid, tags, false, evaluator);
  if (!tag_map) return std::unexpected(std::move(tag_map.error()));
  return Entity(std::move(uid), *std::move(attr_map), std::move(indirect_ancestors), std::move(parents),
                *std::move(tag_map));
}

void AncestorSet::insert(EntityUID uid) {
  if (const auto* indexed = std::get_if<Indexed>(&form_)) {
    if (indexed->contains(uid)) return;
    // The new hashed set is complete before the assignment destroys the indexed form that
    // `indexed` points into. A uid already present returns earlier and keeps the indexed form.
    form_ = Hashed(indexed->begin(), indexed->end());
  }
  std::get<Hashed>(form_).insert(std::move(uid));
}

Entity Entity::with_uid(EntityUID uid) { return Entity(std::move(uid), {}, {}, {}, {}); }

namespace {

// Entities usually have a handful of attributes: a scan comparing lengths first touches fewer
// bytes than the tree's ordered comparisons. Names are unique, so both find the same entry.
const PartialValue* find_name(const Entity::AttrMap& map, std::string_view name) {
  constexpr std::size_t scan_limit = 8;
  if (map.size() <= scan_limit) {
    for (const auto& [key, value] : map)
      if (key.size() == name.size() && std::string_view(key) == name) return &value;
    return nullptr;
  }
  auto found = map.find(name);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

const PartialValue* Entity::get(std::string_view attr) const { return find_name(attrs_, attr); }

const PartialValue* Entity::get_tag(std::string_view tag) const { return find_name(tags_, tag); }

// Parents come first. The references point into this entity's sets, so they must not outlive it or
// a change to those sets.
std::vector<std::reference_wrapper<const EntityUID>> Entity::ancestors() const {
  std::vector<std::reference_wrapper<const EntityUID>> out;
  out.reserve(parents_.size() + indirect_ancestors_.size());
  for (const EntityUID& parent : parents_) out.emplace_back(parent);
  for (const EntityUID& ancestor : indirect_ancestors_) out.emplace_back(ancestor);
  return out;
}

bool Entity::deep_eq(const Entity& other) const {
  if (uid_ != other.uid_) return false;
  if (attrs_ != other.attrs_) return false;
  if (tags_ != other.tags_) return false;
  // The union of both sets, compared as sets.
  auto covered_by = [](const Entity& a, const Entity& b) {
    for (const EntityUID& uid : a.parents_) {
      if (!b.is_ancestor(uid)) return false;
    }
    for (const EntityUID& uid : a.indirect_ancestors_) {
      if (!b.is_ancestor(uid)) return false;
    }
    return true;
  };
  // Both directions are needed, as one alone would accept a subset. Parent A with indirect
  // ancestor B equals parent B with indirect ancestor A.
  return covered_by(*this, other) && covered_by(other, *this);
}

// The pointer is only ever read until `add_edge_to` replaces it by a copy of our own.
SharedEntity::SharedEntity(std::shared_ptr<const Entity> shared)
    : entity_(std::const_pointer_cast<Entity>(std::move(shared))), adopted_(true) {}

Entity SharedEntity::take() && {
  // Moving out is allowed only for an unadopted entity with no other owner; otherwise the caller
  // gets a copy and the shared object stays intact.
  if (!adopted_ && entity_.use_count() == 1) return std::move(*entity_);
  return *entity_;
}

void SharedEntity::add_edge_to(EntityUID uid) {
  // An adopted entity came in as const, so it is copied even when this is its only owner. Clearing
  // `adopted_` lets later edges go into the copy directly.
  if (adopted_ || entity_.use_count() > 1) {
    entity_ = std::make_shared<Entity>(*entity_);
    adopted_ = false;
  }
  // A direct parent already counts as an ancestor and is not repeated among the indirect ones.
  if (entity_->parents_.contains(uid)) return;
  entity_->indirect_ancestors_.insert(std::move(uid));
}

}  // namespace orvane_policy_core::ast
