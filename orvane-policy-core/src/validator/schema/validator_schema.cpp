// Building the validated schema: the fixed pipeline from the caller's fragments to closed,
// converted entity types and actions. Steps marked "at once" return their first error; the
// gathered steps run every item and join the failures into one error after the step.
#include "orvane_policy_core/validator/schema/validator_schema.h"

#include <algorithm>
#include <bit>
#include <map>
#include <unordered_set>
#include <utility>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/ordered_insert.h"
#include "orvane_policy_core/transitive_closure/transitive_closure.h"
#include "orvane_policy_core/validator/json_schema/qualify.h"
#include "orvane_policy_core/validator/schema/builtin.h"
#include "orvane_policy_core/validator/schema/type_conversion.h"

namespace orvane_policy_core::validator::schema {

namespace {

using IName = ast::InternalName;
using IType = json_schema::Type<IName>;
using QualifiedEntityFragment = EntityTypeFragment<IName>;
using QualifiedActionFragment = ActionFragment<IName, EntityType>;

// A declared type converted and resolved at once against the common types.
std::expected<types::Type, SchemaError> convert_declared(IType type, std::span<const ast::Name> extension_types,
                                                         std::optional<parser::Loc> loc,
                                                         const ResolvedCommonTypes& common) {
  // Most entity types of a large schema declare no attributes: the empty closed record needs
  // neither checks nor common types, and shares the one empty attribute map.
  if (const auto* record = type.as<json_schema::RecordType<IName>>();
      record && record->attributes.empty() && !record->additional_attributes) {
    return types::Type::record_with_attributes(types::Attributes(), types::OpenTag::ClosedAttributes);
  }
  auto converted = try_jsonschema_type_into_validator_type(std::move(type), extension_types, std::move(loc));
  if (!converted) return std::unexpected(std::move(converted.error()));
  auto located = std::move(*converted).resolve_common_type_refs(common);
  if (!located) return std::unexpected(std::move(located.error()));
  return std::move(located->ty);
}

// Every entity type named inside `type` that `defs` does not define as an entity type. Common
// types share their parts wherever they are used, so each shared part (`seen`, across calls) is
// searched once.
void check_undeclared_in_type(const types::Type& type, const AllDefs& defs, std::set<EntityType>& undeclared,
                              std::unordered_set<const void*>& seen) {
  std::vector<const types::Type*> work{&type};
  while (!work.empty()) {
    const types::Type* at = work.back();
    work.pop_back();
    if (const auto* set = at->as<types::Type::Set>()) {
      if (set->element_type && seen.insert(set->element_type.get()).second) work.push_back(set->element_type.get());
    } else if (const auto* record = at->as<types::Type::Record>()) {
      if (!seen.insert(record->attrs.shared().get()).second) continue;
      for (const auto& [name, attribute] : record->attrs.map()) work.push_back(&attribute.attr_type);
    } else if (const auto* kind = at->entity_kind(); kind && kind->lub()) {
      for (const EntityType& ty : kind->lub()->lub_elements()) {
        if (!defs.is_defined_as_entity(ty.internal_name())) undeclared.insert(ty);
      }
    }
  }
}

struct Merged {
  std::map<IName, IType> common_types;
  std::map<EntityType, QualifiedEntityFragment> entity_types;
  std::map<EntityUID, QualifiedActionFragment> actions;
};

// Step 7: every namespace's definitions into one set of maps; a key met twice ends it.
std::expected<Merged, SchemaError> merge(std::vector<QualifiedFragment> fragments) {
  Merged out;
  for (auto& fragment : fragments) {
    for (auto& def : fragment.namespaces) {
      // The first namespace's maps are taken whole (a large schema is mostly one namespace);
      // the others' are in key order, so most keys go in at the end.
      if (out.common_types.empty()) out.common_types.swap(def.common_types);
      if (out.entity_types.empty()) out.entity_types.swap(def.entity_types);
      if (out.actions.empty()) out.actions.swap(def.actions);
      for (auto& [name, type] : def.common_types) {
        if (!kernel::insert_ordered(out.common_types, name, std::move(type)).second) {
          return std::unexpected(SchemaError(DuplicateCommonTypeError{name}));
        }
      }
      for (auto& [ty, entity] : def.entity_types) {
        if (!kernel::insert_ordered(out.entity_types, ty, std::move(entity)).second) {
          return std::unexpected(SchemaError(DuplicateEntityTypeError{ty}));
        }
      }
      for (auto& [uid, action] : def.actions) {
        if (!kernel::insert_ordered(out.actions, uid, std::move(action)).second) {
          return std::unexpected(SchemaError(DuplicateActionError{uid.to_string()}));
        }
      }
    }
  }
  return out;
}

// A record's direct descendants until the hierarchy is closed. Most records of a large schema
// have none: they share one empty set instead of allocating their own.
template <class Key>
IndexedSubset<Key> direct_descendants(std::set<Key> descendants) {
  static const IndexedSubset<Key> none{std::set<Key>{}};
  if (descendants.empty()) return none;
  return IndexedSubset<Key>(std::move(descendants));
}

// Step 10 for one entity type.
std::expected<ValidatorEntityType, SchemaError> convert_entity_type(const EntityType& name,
                                                                    QualifiedEntityFragment fragment,
                                                                    std::set<EntityType> descendants,
                                                                    std::span<const ast::Name> extension_types,
                                                                    const ResolvedCommonTypes& common) {
  if (auto* e = std::get_if<QualifiedEntityFragment::Enum>(&fragment.kind)) {
    return ValidatorEntityType::new_enum(name, direct_descendants(std::move(descendants)), std::move(e->choices),
                                         name.loc());
  }
  auto& standard = std::get<QualifiedEntityFragment::Standard>(fragment.kind);
  auto shape = convert_declared(std::move(standard.attributes), extension_types, name.loc(), common);
  if (!shape) return std::unexpected(std::move(shape.error()));
  auto record = record_attributes_or_none(*shape);
  if (!record) {
    return std::unexpected(SchemaError(ContextOrShapeNotRecordError{{ContextOrShape::EntityTypeShape{name}}}));
  }
  std::optional<types::Type> tags;
  if (standard.tags) {
    auto converted = convert_declared(std::move(*standard.tags), extension_types, name.loc(), common);
    if (!converted) return std::unexpected(std::move(converted.error()));
    tags = *std::move(converted);
  }
  return ValidatorEntityType::new_standard(name, direct_descendants(std::move(descendants)), std::move(record->first),
                                           record->second,
                                           std::move(tags), name.loc());
}

// Step 12 for one action.
std::expected<ValidatorActionId, SchemaError> convert_action(const EntityUID& uid, QualifiedActionFragment fragment,
                                                             std::set<EntityUID> descendants,
                                                             std::span<const ast::Name> extension_types,
                                                             const ResolvedCommonTypes& common) {
  auto context = convert_declared(std::move(fragment.context), extension_types, fragment.loc, common);
  if (!context) return std::unexpected(std::move(context.error()));
  auto record = record_attributes_or_none(*context);
  if (!record) return std::unexpected(SchemaError(ContextOrShapeNotRecordError{{ContextOrShape::ActionContext{uid}}}));
  return ValidatorActionId{uid, std::move(fragment.applies_to), direct_descendants(std::move(descendants)),
                           types::Type::record_with_attributes(std::move(record->first), record->second),
                           std::move(fragment.loc)};
}

// The converted records in key order, their keys beside them (the list the closure's sets
// are built over).
template <class Key, class Record>
struct Converted {
  std::shared_ptr<std::vector<Key>> keys = std::make_shared<std::vector<Key>>();
  std::vector<Record> records;

  bool contains(const Key& key) const { return std::binary_search(keys->begin(), keys->end(), key); }
};

// Steps 10 and 12: every fragment converted with its direct children (taken out of
// `children`, which keeps only the names that nothing declares); the failures joined. Each
// fragment is taken out of `fragments` and freed once converted, so a large schema never
// holds both forms whole, and its key moves to the list.
template <class Record, class Key, class Fragment, class Convert>
std::expected<Converted<Key, Record>, SchemaError> convert_all(std::map<Key, Fragment>& fragments,
                                                               std::map<Key, std::set<Key>>& children,
                                                               Convert&& convert) {
  Converted<Key, Record> out;
  out.keys->reserve(fragments.size());
  out.records.reserve(fragments.size());
  std::vector<SchemaError> errors;
  while (!fragments.empty()) {
    auto node = fragments.extract(fragments.begin());
    std::set<Key> descendants;
    if (auto at = children.find(node.key()); at != children.end()) {
      descendants = std::move(at->second);
      children.erase(at);
    }
    auto record = convert(node.key(), std::move(node.mapped()), std::move(descendants));
    if (!record) {
      errors.push_back(std::move(record.error()));
    } else {
      out.keys->push_back(std::move(node.key()));
      out.records.push_back(*std::move(record));
    }
  }
  if (!errors.empty()) return std::unexpected(SchemaError::join_nonempty(std::move(errors)));
  return out;
}

// Puts distinct positions below `n` in ascending order. A set that covers a large share of the
// positions (a long chain's) is marked in a bitmap and read back in order, at a bit per
// position rather than a sort's comparisons per member; `marks` is all clear again afterwards.
void sort_positions(std::vector<std::uint32_t>& positions, std::size_t n, std::vector<std::uint64_t>& marks) {
  if (positions.size() < 2) return;
  if (positions.size() * 16 < n) {
    std::sort(positions.begin(), positions.end());
    return;
  }
  marks.resize((n + 63) / 64);
  for (std::uint32_t p : positions) marks[p / 64] |= std::uint64_t{1} << (p % 64);
  std::size_t out = 0;
  for (std::size_t w = 0; w < marks.size(); ++w) {
    for (std::uint64_t bits = std::exchange(marks[w], 0); bits != 0; bits &= bits - 1)
      positions[out++] = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
  }
}

// Each record's direct descendants as converted, as ascending positions of declared records
// (each a child that names this record as a parent).
template <class Key, class Record>
std::vector<std::vector<std::size_t>> edges_of(const Converted<Key, Record>& converted) {
  const std::vector<Key>* names = converted.keys.get();
  std::vector<std::vector<std::size_t>> edges(converted.records.size());
  std::size_t v = 0;
  for (const Record& record : converted.records) {
    for (const Key& child : record.descendants) {
      auto at = std::lower_bound(names->begin(), names->end(), child);
      if (at != names->end() && *at == child) edges[v].push_back(static_cast<std::size_t>(at - names->begin()));
    }
    ++v;
  }
  return edges;
}

// Steps 13 and 14: each record's direct descendants (`edges`, per record its direct
// descendants' positions, ascending) become every record it reaches, as positions into the records' names in order, shared by the members of a cycle.
// The component search costs the closed pairs, 4 bytes each, so it stops past
// `max_hierarchy_pairs` and the hierarchy is refused (the members of a cycle share one list,
// but each pair is counted, as the ancestor sets built from the lists hold every one). With
// `acyclic`, the first name that lies on a cycle is returned (the first to reach itself once
// closed).
template <class Key, class Record>
std::expected<std::optional<Key>, HierarchyTooLargeError> close_hierarchy(Converted<Key, Record>& converted,
                                                                          std::vector<std::vector<std::size_t>> edges,
                                                                          bool acyclic, HierarchyTooLargeError::Of of) {
  const std::vector<Key>* names = converted.keys.get();
  std::vector<Record>& records = converted.records;
  std::size_t v = 0;
  // Without a single edge (the actions of most large schemas) every record reaches nothing: each
  // gets the one empty list the search below would give it, without the search.
  if (std::all_of(edges.begin(), edges.end(), [](const std::vector<std::size_t>& e) { return e.empty(); })) {
    const auto none = std::make_shared<const std::vector<std::uint32_t>>();
    const std::shared_ptr<const std::vector<Key>> shared_names = converted.keys;
    for (Record& record : records) record.descendants = IndexedSubset<Key>(shared_names, none);
    return std::optional<Key>{};
  }
  const HierarchyTooLargeError too_large{of, max_hierarchy_pairs};
  transitive_closure::detail::Components found =
      transitive_closure::detail::strongly_connected_components(edges, max_hierarchy_pairs);
  if (found.over_budget) return std::unexpected(too_large);
  std::size_t pairs = 0;
  for (std::size_t c = 0; c < found.members.size(); ++c) {
    std::size_t total = 0;
    for (std::uint32_t a : found.ancestry[c]) total += found.members[a].size();
    pairs += total * found.members[c].size();  // each factor is below the records' count
    if (pairs > max_hierarchy_pairs) return std::unexpected(too_large);
  }
  std::vector<std::shared_ptr<const std::vector<std::uint32_t>>> reached(records.size());
  // Most records of a large schema reach nothing: they share one empty list.
  const auto reach_nothing = std::make_shared<const std::vector<std::uint32_t>>();
  std::vector<std::uint64_t> marks;
  std::optional<std::size_t> first_on_cycle;
  for (std::size_t c = 0; c < found.members.size(); ++c) {
    // The component list becomes the position list (each component is read here only): in
    // place where every component reached is one record, as in any acyclic hierarchy.
    std::vector<std::uint32_t> positions = std::move(found.ancestry[c]);
    std::size_t total = 0;
    for (std::uint32_t a : positions) total += found.members[a].size();
    if (total == positions.size()) {
      for (std::uint32_t& a : positions) a = static_cast<std::uint32_t>(found.members[a].front());
    } else {
      std::vector<std::uint32_t> components = std::move(positions);
      positions.clear();
      positions.reserve(total);
      for (std::uint32_t a : components) {
        for (std::size_t m : found.members[a]) positions.push_back(static_cast<std::uint32_t>(m));
      }
    }
    sort_positions(positions, records.size(), marks);
    auto shared =
        positions.empty() ? reach_nothing : std::make_shared<const std::vector<std::uint32_t>>(std::move(positions));
    const bool cyclic = std::binary_search(shared->begin(), shared->end(), found.members[c].front());
    for (std::size_t m : found.members[c]) {
      reached[m] = shared;
      if (cyclic && (!first_on_cycle || m < *first_on_cycle)) first_on_cycle = m;
    }
  }
  std::optional<Key> on_cycle;
  if (acyclic && first_on_cycle) on_cycle = (*names)[*first_on_cycle];
  const std::shared_ptr<const std::vector<Key>> shared_names = converted.keys;
  v = 0;
  for (Record& record : records) record.descendants = IndexedSubset<Key>(shared_names, std::move(reached[v++]));
  return on_cycle;
}

// Step 15.
std::expected<void, SchemaError> check_for_undeclared(const AllDefs& defs,
                                                      const Converted<EntityType, ValidatorEntityType>& entity_types,
                                                      const std::map<EntityType, std::set<EntityType>>& undeclared_parents,
                                                      const Converted<EntityUID, ValidatorActionId>& actions,
                                                      const std::map<EntityUID, std::set<EntityUID>>& undeclared_actions,
                                                      const ResolvedCommonTypes& common) {
  std::set<EntityType> undeclared;
  std::unordered_set<const void*> seen;
  for (const auto& [parent, children] : undeclared_parents) undeclared.insert(parent);
  for (const ValidatorEntityType& entity : entity_types.records) {
    for (const auto& [attr, attribute] : entity.attributes.map()) {
      check_undeclared_in_type(attribute.attr_type, defs, undeclared, seen);
    }
  }
  for (const auto& [name, located] : common) check_undeclared_in_type(located.ty, defs, undeclared, seen);
  for (const ValidatorActionId& action : actions.records) {
    check_undeclared_in_type(action.context, defs, undeclared, seen);
    for (const auto* set : {&action.applies_to.principal_types, &action.applies_to.resource_types}) {
      for (const EntityType& ty : *set) {
        if (!entity_types.contains(ty)) undeclared.insert(ty);
      }
    }
  }
  if (!undeclared.empty()) {
    return std::unexpected(SchemaError(UndeclaredEntityTypesError{{undeclared.begin(), undeclared.end()}}));
  }
  if (!undeclared_actions.empty()) {
    std::vector<EntityUID> missing;
    for (const auto& [uid, children] : undeclared_actions) missing.push_back(uid);
    return std::unexpected(SchemaError(ActionInvariantViolationError{std::move(missing)}));
  }
  return {};
}

// Steps 1-15.
std::expected<ValidatorSchema::Records, SchemaError> build_records(std::vector<ConditionalFragment> fragments,
                                                                   std::span<const ast::Name> extension_types) {
  auto names = BuiltinNames::from_extension_types(extension_types);
  if (!names) {
    // The registry only offers unqualified type names (its one failure); a qualified one cannot
    // be used as a type.
    const ast::Name* qualified = &extension_types.front();
    for (const ast::Name& name : extension_types) {
      if (!name.is_unqualified()) qualified = &name;
    }
    return std::unexpected(SchemaError(UnknownExtensionTypeError{*qualified, std::nullopt}));
  }
  // Steps 1-6: the built-in fragment, definitions, shadowing, aliases, action entity types and
  // full qualification.
  auto qualified = qualify_fragments(std::move(fragments), *names);
  if (!qualified) return std::unexpected(std::move(qualified.error()));
  const AllDefs& defs = qualified->defs;

  // Step 7.
  auto merged = merge(std::move(qualified->fragments));
  if (!merged) return std::unexpected(std::move(merged.error()));

  // Step 8.
  auto common = CommonTypeResolver(merged->common_types).resolve(extension_types);
  if (!common) return std::unexpected(std::move(common.error()));

  // Step 9. A declared parent's children become its edges at once, as positions in key order
  // (the order the converted records take): no set of names per parent is built, converted
  // and searched again to give the same positions. Only parents that nothing declares are
  // kept by name, for step 15.
  std::map<EntityType, std::set<EntityType>> entity_children;
  std::vector<std::vector<std::size_t>> entity_edges(merged->entity_types.size());
  {
    std::vector<const EntityType*> keys;
    keys.reserve(merged->entity_types.size());
    for (const auto& entry : merged->entity_types) keys.push_back(&entry.first);
    const auto by_name = [](const EntityType* key, const EntityType& name) { return *key < name; };
    // A type's parents come in name order: each after the first is sought from where the one
    // before it was, in steps that double, so a long parent list costs about a comparison or
    // two a parent rather than a search of every key.
    const auto find = [&](const EntityType& name, std::size_t from) {
      const std::size_t n = keys.size();
      std::size_t lo = from;
      if (lo == 0 || !(*keys[lo - 1] < name)) return std::lower_bound(keys.begin(), keys.end(), name, by_name);
      std::size_t hi = lo;
      for (std::size_t step = 1; hi < n && *keys[hi] < name; step *= 2) {
        lo = hi + 1;
        hi = std::min(n, lo + step);
      }
      return std::lower_bound(keys.begin() + static_cast<std::ptrdiff_t>(lo),
                              keys.begin() + static_cast<std::ptrdiff_t>(hi), name, by_name);
    };
    std::size_t child = 0;
    for (const auto& [name, fragment] : merged->entity_types) {
      std::size_t from = 0;
      for (const IName* parent : fragment.parents()) {
        auto parent_type = internal_name_to_entity_type(*parent);
        if (!parent_type) return std::unexpected(SchemaError(std::move(parent_type.error())));
        auto at = find(*parent_type, from);
        from = static_cast<std::size_t>(at - keys.begin());
        if (at == keys.end() || !(**at == *parent_type)) {
          entity_children[*std::move(parent_type)].insert(name);
          continue;
        }
        // Children are met in ascending position, so each list is ascending; a parent named
        // twice is one edge.
        auto& edges = entity_edges[static_cast<std::size_t>(at - keys.begin())];
        if (edges.empty() || edges.back() != child) edges.push_back(child);
      }
      ++child;
    }
  }

  // Step 10 (gathered).
  auto entity_types = convert_all<ValidatorEntityType>(
      merged->entity_types, entity_children, [&](const EntityType& name, auto fragment, auto descendants) {
        return convert_entity_type(name, std::move(fragment), std::move(descendants), extension_types, *common);
      });
  if (!entity_types) return std::unexpected(std::move(entity_types.error()));

  // Step 11.
  std::map<EntityUID, std::set<EntityUID>> action_children;
  for (const auto& [uid, fragment] : merged->actions) {
    for (const auto& parent : fragment.parents) {
      auto parent_uid = json_schema::to_entity_uid(parent);
      if (!parent_uid) return std::unexpected(SchemaError(std::move(parent_uid.error())));
      action_children[*std::move(parent_uid)].insert(uid);
    }
  }

  // Step 12 (gathered).
  auto actions = convert_all<ValidatorActionId>(
      merged->actions, action_children, [&](const EntityUID& uid, auto fragment, auto descendants) {
        return convert_action(uid, std::move(fragment), std::move(descendants), extension_types, *common);
      });
  if (!actions) return std::unexpected(std::move(actions.error()));

  // Step 13: cycles among entity types are accepted.
  if (auto closed =
          close_hierarchy(*entity_types, std::move(entity_edges), false, HierarchyTooLargeError::Of::EntityTypes);
      !closed) {
    return std::unexpected(SchemaError(closed.error()));
  }
  // Step 14: the action hierarchy must be acyclic.
  auto cyclic = close_hierarchy(*actions, edges_of(*actions), true, HierarchyTooLargeError::Of::Actions);
  if (!cyclic) return std::unexpected(SchemaError(cyclic.error()));
  if (*cyclic) {
    return std::unexpected(SchemaError::from_action_tc_error(TcError<EntityUID>{TcError<EntityUID>::HasCycle{**cyclic}}));
  }

  // Step 15.
  if (auto checked = check_for_undeclared(defs, *entity_types, entity_children, *actions, action_children, *common);
      !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  return ValidatorSchema::Records{std::move(entity_types->records), std::move(actions->records)};
}

}  // namespace

std::expected<std::shared_ptr<const ValidatorSchema>, SchemaError> ValidatorSchema::from_schema_fragments(
    std::vector<ConditionalFragment> fragments, std::span<const ast::Name> extension_types) {
  auto records = build_records(std::move(fragments), extension_types);
  if (!records) return std::unexpected(std::move(records.error()));
  // Step 16.
  return new_from_maps(std::move(records->entity_types), std::move(records->actions));
}

std::expected<std::shared_ptr<const ValidatorSchema>, SchemaError> ValidatorSchema::from_schema_fragments(
    std::vector<ConditionalFragment> fragments, const extensions::Extensions& extensions) {
  std::vector<ast::Name> names = extension_type_names(extensions);
  return from_schema_fragments(std::move(fragments), names);
}

std::expected<ValidatorSchema::Records, SchemaError> ValidatorSchema::records_from_schema_fragments(
    std::vector<ConditionalFragment> fragments, const extensions::Extensions& extensions) {
  std::vector<ast::Name> names = extension_type_names(extensions);
  return build_records(std::move(fragments), names);
}

std::expected<std::shared_ptr<const ValidatorSchema>, SchemaError> ValidatorSchema::from_fragment(
    const json_schema::Fragment<RawName>& fragment, const extensions::Extensions& extensions) {
  auto conditional = from_schema_fragment(fragment);
  if (!conditional) return std::unexpected(std::move(conditional.error()));
  std::vector<ConditionalFragment> fragments;
  fragments.push_back(*std::move(conditional));
  return from_schema_fragments(std::move(fragments), extensions);
}

std::shared_ptr<const ValidatorSchema> ValidatorSchema::empty() { return new_from_maps({}, {}); }

ValidatorSchema::ValidatorSchema(Private, std::vector<ValidatorEntityType> entity_types,
                                 std::vector<ValidatorActionId> actions)
    : entity_types_(std::move(entity_types)), action_ids_(std::move(actions)) {
  entity_index_.reserve(entity_types_.size(), entity_types_.size(), entity_name_at());
  action_index_.reserve(action_ids_.size(), action_ids_.size(), action_name_at());
  // Each entity type's ancestors, the descendant sets inverted once: 4 bytes a pair. Sets built
  // over the schema's own list of names give their positions as they are.
  auto names = std::make_shared<std::vector<EntityType>>();
  names->reserve(entity_types_.size());
  for (const auto& entity : entity_types_) names->push_back(entity.name);
  std::vector<std::vector<std::uint32_t>> ancestors(entity_types_.size());
  const std::vector<EntityType>* same_names = nullptr;
  for (std::size_t i = 0; i < entity_types_.size(); ++i) {
    const IndexedSubset<EntityType>& descendants = entity_types_[i].descendants;
    const std::vector<EntityType>* given = descendants.names().get();
    if (given != same_names && *given == *names) same_names = given;
    if (given == same_names) {
      for (std::uint32_t d : descendants.positions()) ancestors[d].push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    for (const EntityType& d : descendants) {
      if (auto at = entity_position(d)) ancestors[*at].push_back(static_cast<std::uint32_t>(i));
    }
  }
  std::shared_ptr<const std::vector<EntityType>> shared_names = std::move(names);
  entity_ancestors_.reserve(entity_types_.size());
  const auto no_ancestors = std::make_shared<const std::vector<std::uint32_t>>();
  for (auto& positions : ancestors) {
    entity_ancestors_.emplace_back(shared_names, positions.empty() ? no_ancestors
                                                                   : std::make_shared<const std::vector<std::uint32_t>>(
                                                                         std::move(positions)));
  }
  // Each action's parents are every action whose closed descendants hold it, so they already are
  // all of its ancestors: positions into the schema's sorted action uids, 4 bytes a pair (a
  // chain of n actions holds n²/2 of them). Descendant sets built over that same list give
  // their positions as they are; the list itself is shared with them.
  std::shared_ptr<const std::vector<EntityUID>> uids;
  const std::vector<EntityUID>* checked = nullptr;
  auto is_uid_list = [&](const std::vector<EntityUID>& given) {
    return std::equal(given.begin(), given.end(), action_ids_.begin(), action_ids_.end(),
                      [](const EntityUID& uid, const ValidatorActionId& action) { return uid == action.name; });
  };
  for (const auto& action : action_ids_) {
    const auto& given = action.descendants.names();
    if (given.get() == checked) continue;
    checked = given.get();
    if (is_uid_list(*given)) {
      uids = given;
      break;
    }
  }
  if (!uids) {
    auto own = std::make_shared<std::vector<EntityUID>>();
    own->reserve(action_ids_.size());
    for (const auto& action : action_ids_) own->push_back(action.name);
    uids = std::move(own);
  }
  // Two passes, counting and then filling, so each list is allocated once at its size.
  std::vector<std::vector<std::uint32_t>> parents(action_ids_.size());
  std::vector<std::uint32_t> counts(action_ids_.size(), 0);
  auto each_descendant = [&](std::size_t i, auto&& visit) {
    const IndexedSubset<EntityUID>& descendants = action_ids_[i].descendants;
    if (descendants.names() == uids) {
      for (std::uint32_t d : descendants.positions()) visit(d);
      return;
    }
    for (const EntityUID& descendant : descendants) {
      if (auto at = action_position(descendant)) visit(*at);
    }
  };
  for (std::size_t i = 0; i < action_ids_.size(); ++i) each_descendant(i, [&](std::size_t d) { ++counts[d]; });
  for (std::size_t d = 0; d < action_ids_.size(); ++d) {
    parents[d].resize(counts[d]);
    counts[d] = 0;
  }
  for (std::size_t i = 0; i < action_ids_.size(); ++i)
    each_descendant(i, [&](std::size_t d) { parents[d][counts[d]++] = static_cast<std::uint32_t>(i); });
  // Walked by ascending `i`, each list is ascending and without repeats.
  index_action_types(parents);
  auto no_parents = std::make_shared<const std::vector<std::uint32_t>>();
  action_entities_.reserve(action_ids_.size());
  for (std::size_t i = 0; i < action_ids_.size(); ++i) {
    auto positions =
        parents[i].empty() ? no_parents : std::make_shared<const std::vector<std::uint32_t>>(std::move(parents[i]));
    action_entities_.push_back(std::make_shared<const ast::Entity>(
        action_ids_[i].name, ast::Entity::AttrMap{}, ast::AncestorSet{},
        ast::AncestorSet(ast::AncestorSet::Indexed(uids, std::move(positions))), ast::Entity::AttrMap{}));
  }
}

std::optional<std::size_t> ValidatorSchema::entity_position(const EntityType& ty) const {
  const std::size_t held = entity_index_.find(ty, entity_name_at());
  if (held == kernel::no_position) return std::nullopt;
  return held;
}

std::optional<std::size_t> ValidatorSchema::action_position(const EntityUID& uid) const {
  const std::size_t held = action_index_.find(uid, action_name_at());
  if (held == kernel::no_position) return std::nullopt;
  return held;
}

// Action uids order by type first, so the actions of one type are one run of positions, and an
// action's ascending ancestor positions meet each ancestor type in one run: one step per type.
void ValidatorSchema::index_action_types(const std::vector<std::vector<std::uint32_t>>& ancestors) {
  std::vector<std::uint32_t> type_of(action_ids_.size());
  std::vector<std::uint32_t> run_end;  // per action type, one past its last position
  for (std::size_t i = 0; i < action_ids_.size(); ++i) {
    const EntityType& type = action_ids_[i].name.entity_type();
    if (action_types_.empty() || !(action_types_.back() == type)) {
      action_types_.push_back(type);
      run_end.push_back(0);
    }
    run_end.back() = static_cast<std::uint32_t>(i + 1);
    type_of[i] = static_cast<std::uint32_t>(action_types_.size() - 1);
  }
  action_types_reached_.resize(action_types_.size());
  for (std::size_t d = 0; d < action_ids_.size(); ++d) {
    const std::vector<std::uint32_t>& list = ancestors[d];
    for (auto at = list.begin(); at != list.end();) {
      const std::uint32_t k = type_of[*at];
      action_types_reached_[k].push_back(type_of[d]);
      at = std::lower_bound(at, list.end(), run_end[k]);
    }
  }
  for (auto& reached : action_types_reached_) {
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    reached.shrink_to_fit();
  }
}

std::shared_ptr<const ValidatorSchema> ValidatorSchema::new_from_maps(std::vector<ValidatorEntityType> entity_types,
                                                                      std::vector<ValidatorActionId> actions) {
  return std::make_shared<const ValidatorSchema>(Private{}, std::move(entity_types), std::move(actions));
}

}  // namespace orvane_policy_core::validator::schema
