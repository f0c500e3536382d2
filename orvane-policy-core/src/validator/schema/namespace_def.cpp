#include "orvane_policy_core/validator/schema/namespace_def.h"

#include <algorithm>
#include <ranges>
#include <tuple>
#include <type_traits>
#include <utility>

#include "orvane_policy_core/kernel/ordered_insert.h"
#include "orvane_policy_core/validator/json_schema/qualify.h"

namespace orvane_policy_core::validator::schema {

using ast::InternalName;
namespace js = json_schema;

namespace {

// The qualified name of a declaration: the identifier, located at the declaration, placed in
// the namespace.
InternalName declared_name(const ast::Id& id, const std::optional<parser::Loc>& loc,
                           const std::optional<InternalName>& ns) {
  return InternalName::unqualified_name(id, loc).qualify_with(ns);
}

js::Type<ConditionalName> empty_closed_record() { return js::Type<ConditionalName>::record({}, false); }

// A record type without attributes at the next name stage, as the name passes rebuild it (its
// flag and location kept); null for any other type, which takes the passes' walk. Most actions
// of a large schema have this context, and the walk's set-up costs more than the copy.
template <class N2, class N>
std::optional<js::Type<N2>> bare_record(const js::Type<N>& type) {
  const auto* record = type.template as<js::RecordType<N>>();
  if (record == nullptr || !record->attributes.empty()) return std::nullopt;
  return js::Type<N2>(js::RecordType<N2>{{}, record->additional_attributes}, type.loc);
}

std::set<ConditionalName> conditional_set(const std::vector<RawName>& names, const std::optional<InternalName>& ns) {
  std::set<ConditionalName> out;
  const bool all_unqualified = std::ranges::all_of(names, [](const RawName& name) { return name.name().is_unqualified(); });
  // A short list is inserted as it stands: sorting it would cost more than the searches.
  if (names.size() < 16 || !all_unqualified) {
    for (const auto& name : names) out.insert(name.conditionally_qualify_with(ns, ReferenceType::Entity));
    return out;
  }
  // Unqualified names share their candidates' namespace parts, so they order as their texts
  // do and are equal when their texts are: a large list is put in order by sorting views of
  // the texts (the first of equal ones kept, as an insert keeps it) and each is placed at the
  // set's end, instead of searched for through the tree with whole-name comparisons.
  std::vector<const RawName*> order;
  order.reserve(names.size());
  for (const auto& name : names) order.push_back(&name);
  const auto text = [](const RawName* name) -> const std::string& { return name->name().basename().as_str(); };
  std::ranges::stable_sort(order, [&](const RawName* a, const RawName* b) { return text(a) < text(b); });
  const RawName* last = nullptr;
  for (const auto* name : order) {
    if (last && text(last) == text(name)) continue;
    out.emplace_hint(out.end(), name->conditionally_qualify_with(ns, ReferenceType::Entity));
    last = name;
  }
  return out;
}

// Folds failures that are all type-not-defined errors.
SchemaError type_errors(std::vector<TypeNotDefinedError> errors) {
  return SchemaError(TypeNotDefinedError::join_nonempty(std::move(errors)));
}

}  // namespace

std::expected<ConditionalNamespaceDef, SchemaError> from_namespace_definition(
    std::optional<InternalName> ns, const js::NamespaceDefinition<RawName>& def) {
  for (const auto& [id, type] : def.entity_types) {
    if (id.as_str() == "Action") return std::unexpected(SchemaError(ActionEntityTypeDeclaredError{}));
  }
  std::vector<std::string> with_attributes;
  for (const auto& [name, action] : def.actions) {
    if (action.attributes) with_attributes.push_back(name);
  }
  if (!with_attributes.empty()) {
    std::sort(with_attributes.begin(), with_attributes.end());
    return std::unexpected(SchemaError(
        UnsupportedFeatureError{UnsupportedFeature{UnsupportedFeature::ActionAttributes{std::move(with_attributes)}}}));
  }

  ConditionalNamespaceDef out;
  out.namespace_name = ns;
  for (const auto& [id, common] : def.common_types) {
    InternalName name = declared_name(id.id().id(), common.loc, ns);
    if (out.common_types.contains(name)) return std::unexpected(SchemaError(DuplicateCommonTypeError{std::move(name)}));
    out.common_types.emplace(std::move(name), js::conditionally_qualify_type_references(common.ty, ns));
  }
  // Every action of the namespace has the one type `Action` there: named and checked for the
  // first action only, the later ones taking its type as made.
  std::optional<ast::EntityType> action_type;
  for (const auto& [id, action] : def.actions) {
    auto uid = action_type ? std::expected<ast::EntityUID, ast::ReservedNameError>(std::in_place, *action_type, ast::Eid(id))
                           : js::to_entity_uid(js::qualify_with(js::ActionEntityUID<RawName>{id, std::nullopt}, ns));
    if (!uid) return std::unexpected(SchemaError(std::move(uid.error())));
    if (!action_type) action_type.emplace(uid->entity_type());
    // Declarations arrive in name order, which is the uids' order within one namespace: a uid
    // above the last one held is new and goes at the end without a search.
    const bool in_order = out.actions.empty() || std::prev(out.actions.end())->first < *uid;
    if (!in_order && out.actions.contains(*uid)) return std::unexpected(SchemaError(DuplicateActionError{id}));
    ActionFragment<ConditionalName, ConditionalName> fragment{empty_closed_record(), {}, {}, action.loc};
    if (action.applies_to) {
      const js::Type<RawName>& context = action.applies_to->context.ty;
      auto bare = bare_record<ConditionalName>(context);
      fragment.context = bare ? *std::move(bare) : js::conditionally_qualify_type_references(context, ns);
      if (!action.applies_to->principal_types.empty())
        fragment.applies_to.principal_types = conditional_set(action.applies_to->principal_types, ns);
      if (!action.applies_to->resource_types.empty())
        fragment.applies_to.resource_types = conditional_set(action.applies_to->resource_types, ns);
    }
    if (action.member_of) {
      for (const auto& parent : *action.member_of) {
        fragment.parents.insert(js::conditionally_qualify_type_references(parent, ns));
      }
    }
    out.actions.emplace_hint(in_order ? out.actions.end() : out.actions.lower_bound(*uid), *std::move(uid),
                             std::move(fragment));
  }
  for (const auto& [id, type] : def.entity_types) {
    InternalName name = declared_name(id.id(), type.loc, ns);
    auto checked = ast::Name::try_from(name);
    if (!checked) return std::unexpected(SchemaError(std::move(checked.error())));
    ast::EntityType key(*std::move(checked));
    // Declarations arrive in name order: a key above the last one held is new.
    const bool in_order = out.entity_types.empty() || std::prev(out.entity_types.end())->first < key;
    if (!in_order && out.entity_types.contains(key)) {
      return std::unexpected(SchemaError(DuplicateEntityTypeError{std::move(key)}));
    }
    EntityTypeFragment<ConditionalName> fragment{typename EntityTypeFragment<ConditionalName>::Enum{}};
    if (const auto* standard = std::get_if<js::StandardEntityType<RawName>>(&type.kind)) {
      std::optional<js::Type<ConditionalName>> tags;
      if (standard->tags) tags.emplace(js::conditionally_qualify_type_references(*standard->tags, ns));
      fragment.kind = typename EntityTypeFragment<ConditionalName>::Standard{
          js::conditionally_qualify_type_references(standard->shape.ty, ns), conditional_set(standard->member_of_types, ns),
          std::move(tags)};
    } else {
      fragment.kind = typename EntityTypeFragment<ConditionalName>::Enum{std::get<js::EnumEntityType>(type.kind).choices};
    }
    out.entity_types.emplace_hint(in_order ? out.entity_types.end() : out.entity_types.lower_bound(key), std::move(key),
                                  std::move(fragment));
  }
  return out;
}

ConditionalNamespaceDef from_common_type_defs(std::optional<InternalName> ns,
                                              const std::map<ast::UnreservedId, js::Type<ConditionalName>>& defs) {
  ConditionalNamespaceDef out;
  out.namespace_name = ns;
  for (const auto& [id, type] : defs) out.common_types.emplace(declared_name(id.id(), std::nullopt, ns), type);
  return out;
}

ConditionalNamespaceDef from_common_type_def(std::optional<InternalName> ns, ast::UnreservedId id,
                                             js::Type<ConditionalName> type) {
  ConditionalNamespaceDef out;
  out.namespace_name = ns;
  out.common_types.emplace(declared_name(id.id(), std::nullopt, ns), std::move(type));
  return out;
}

std::expected<ConditionalFragment, SchemaError> from_schema_fragment(const js::Fragment<RawName>& fragment) {
  auto converted = partition_nonempty<std::vector<ConditionalNamespaceDef>, SchemaError>(
      fragment.namespaces,
      [](const auto& entry) { return from_namespace_definition(js::namespace_name(entry.first), entry.second); });
  if (!converted) return std::unexpected(SchemaError::join_nonempty(std::move(converted.error())));
  return ConditionalFragment{*std::move(converted)};
}

namespace {

void add_defs_of(const ConditionalFragment& fragment, AllDefs& defs) {
  for (const auto& def : fragment.namespaces) {
    for (const auto& [ty, entity] : def.entity_types) defs.mark_as_defined_as_entity_type(ty.internal_name());
    for (const auto& [name, common] : def.common_types) defs.mark_as_defined_as_common_type(name);
    defs.mark_as_defined_as_actions(def.actions | std::views::keys);
  }
}

}  // namespace

AllDefs all_defs_of(const std::vector<ConditionalFragment>& fragments) {
  AllDefs defs;
  for (const auto& fragment : fragments) add_defs_of(fragment, defs);
  return defs;
}

// Read in place: a large schema's fragment is not copied to be read.
AllDefs all_defs_of(const ConditionalFragment& fragment) {
  AllDefs defs;
  add_defs_of(fragment, defs);
  return defs;
}

std::expected<EntityTypeFragment<InternalName>, TypeNotDefinedError> fully_qualify_type_references(
    const EntityTypeFragment<ConditionalName>& fragment, const AllDefs& defs) {
  using Out = EntityTypeFragment<InternalName>;
  const auto* standard = std::get_if<typename EntityTypeFragment<ConditionalName>::Standard>(&fragment.kind);
  if (!standard) return Out{typename Out::Enum{std::get<typename EntityTypeFragment<ConditionalName>::Enum>(fragment.kind).choices}};

  auto attributes = js::fully_qualify_type_references(standard->attributes, defs);
  // A parent that resolves to nothing hides every other failure of the entity type. The parents
  // are a set, so a parent of one candidate (any unqualified name in the empty namespace) is
  // looked for from where the one before it was found.
  AscendingLookup entity_names(defs.entity_type_names());
  auto parents = partition_nonempty<std::set<InternalName>, TypeNotDefinedError>(
      standard->parents,
      [&defs, &entity_names](const ConditionalName& parent) -> std::expected<InternalName, TypeNotDefinedError> {
        if (parent.reference_type() != ReferenceType::Entity || parent.possibilities().size() != 1) {
          return parent.resolve(defs);
        }
        const InternalName& candidate = parent.possibilities().front();
        if (entity_names.contains(candidate)) return candidate;
        return std::unexpected(TypeNotDefinedError{{parent}});
      });
  if (!parents) return std::unexpected(TypeNotDefinedError::join_nonempty(std::move(parents.error())));
  std::optional<std::expected<js::Type<InternalName>, TypeNotDefinedError>> tags;
  if (standard->tags) tags = js::fully_qualify_type_references(*standard->tags, defs);

  std::vector<TypeNotDefinedError> errors;
  // A parent read as an entity reference resolved only to a defined entity type: only parents
  // of another reference kind are looked up again.
  const bool all_entities = std::ranges::all_of(
      standard->parents, [](const ConditionalName& parent) { return parent.reference_type() == ReferenceType::Entity; });
  if (!all_entities) {
    for (const auto& parent : *parents) {
      if (!defs.is_defined_as_entity(parent)) {
        errors.push_back(TypeNotDefinedError{{ConditionalName({parent}, ReferenceType::Entity, RawName(parent))}});
      }
    }
  }
  if (!attributes) errors.push_back(attributes.error());
  if (tags && !*tags) errors.push_back(tags->error());
  if (!errors.empty()) return std::unexpected(TypeNotDefinedError::join_nonempty(std::move(errors)));

  std::optional<js::Type<InternalName>> qualified_tags;
  if (tags) qualified_tags.emplace(**std::move(tags));
  return Out{typename Out::Standard{*std::move(attributes), *std::move(parents), std::move(qualified_tags)}};
}

std::expected<ValidatorApplySpec<ast::EntityType>, SchemaError> fully_qualify_type_references(
    const ValidatorApplySpec<ConditionalName>& spec, const AllDefs& defs) {
  // Most actions of a large schema apply to nothing: nothing to resolve.
  if (spec.principal_types.empty() && spec.resource_types.empty()) return ValidatorApplySpec<ast::EntityType>{};
  auto to_entity_type = [&defs](const ConditionalName& name) -> std::expected<ast::EntityType, SchemaError> {
    auto resolved = name.resolve(defs);
    if (!resolved) return std::unexpected(SchemaError(std::move(resolved.error())));
    auto checked = ast::Name::try_from(*std::move(resolved));
    if (!checked) return std::unexpected(SchemaError(std::move(checked.error())));
    return ast::EntityType(*std::move(checked));
  };
  auto principals = partition_nonempty<std::set<ast::EntityType>, SchemaError>(spec.principal_types, to_entity_type);
  auto resources = partition_nonempty<std::set<ast::EntityType>, SchemaError>(spec.resource_types, to_entity_type);
  std::vector<SchemaError> errors;
  if (!principals) std::move(principals.error().begin(), principals.error().end(), std::back_inserter(errors));
  if (!resources) std::move(resources.error().begin(), resources.error().end(), std::back_inserter(errors));
  if (!errors.empty()) return std::unexpected(SchemaError::join_nonempty(std::move(errors)));
  return ValidatorApplySpec<ast::EntityType>{*std::move(principals), *std::move(resources)};
}

namespace {

// An action without parents or applies-to types whose context is a record without attributes
// (most actions of a large schema) resolves nothing: its qualified form is `plain_qualified`.
bool is_plain(const ActionFragment<ConditionalName, ConditionalName>& action) {
  const auto* record = action.context.as<js::RecordType<ConditionalName>>();
  return record != nullptr && record->attributes.empty() && action.parents.empty() &&
         action.applies_to.principal_types.empty() && action.applies_to.resource_types.empty();
}

// What the full qualification gives a plain action, made where it is to live.
ActionFragment<InternalName, ast::EntityType> plain_qualified(const ActionFragment<ConditionalName, ConditionalName>& action) {
  const auto& record = *action.context.as<js::RecordType<ConditionalName>>();
  return ActionFragment<InternalName, ast::EntityType>{
      js::Type<InternalName>(js::RecordType<InternalName>{{}, record.additional_attributes}, action.context.loc), {}, {},
      action.loc};
}

}  // namespace

std::expected<ActionFragment<InternalName, ast::EntityType>, SchemaError> fully_qualify_type_references(
    const ActionFragment<ConditionalName, ConditionalName>& action, const AllDefs& defs) {
  auto context = js::fully_qualify_type_references(action.context, defs);
  if (!context) return std::unexpected(SchemaError(std::move(context.error())));
  auto applies_to = fully_qualify_type_references(action.applies_to, defs);
  if (!applies_to) return std::unexpected(std::move(applies_to.error()));
  if (action.parents.empty()) {
    return ActionFragment<InternalName, ast::EntityType>{*std::move(context), *std::move(applies_to), {}, action.loc};
  }
  auto parents = partition_nonempty<std::set<js::ActionEntityUID<InternalName>>, ActionNotDefinedError>(
      action.parents, [&defs](const auto& parent) { return js::fully_qualify_type_references(parent, defs); });
  if (!parents) return std::unexpected(SchemaError(ActionNotDefinedError::join_nonempty(std::move(parents.error()))));
  return ActionFragment<InternalName, ast::EntityType>{*std::move(context), *std::move(applies_to), *std::move(parents),
                                                       action.loc};
}

// The entries of `from` with their type references fully qualified, in key order, or every
// failure. Each node moves out of `from` into the result: a pair carried through
// `partition_nonempty` would copy each (const) key twice, the most of this step's cost for a
// schema of many types or actions.
template <class Error, class Map>
auto qualify_each(Map& from, const AllDefs& defs) {
  using Qualified = typename decltype(fully_qualify_type_references(from.begin()->second, defs))::value_type;
  std::expected<std::map<typename Map::key_type, Qualified>, std::vector<Error>> out;
  while (!from.empty()) {
    auto node = from.extract(from.begin());
    if constexpr (std::is_same_v<typename Map::mapped_type, ActionFragment<ConditionalName, ConditionalName>>) {
      // A plain action goes straight into its place, without a result to unwrap and move.
      if (out && is_plain(node.mapped())) {
        out->emplace_hint(out->end(), std::piecewise_construct, std::forward_as_tuple(std::move(node.key())),
                          std::forward_as_tuple(plain_qualified(node.mapped())));
        continue;
      }
    }
    auto fragment = fully_qualify_type_references(node.mapped(), defs);
    if (!fragment) {
      if (out) out = std::unexpected(std::vector<Error>{});
      out.error().push_back(std::move(fragment.error()));
    } else if (out) {
      out->emplace_hint(out->end(), std::move(node.key()), *std::move(fragment));
    }
  }
  return out;
}

std::expected<QualifiedNamespaceDef, SchemaError> fully_qualify_type_references(ConditionalNamespaceDef&& def,
                                                                                const AllDefs& defs) {
  auto common_types = partition_nonempty<std::map<InternalName, js::Type<InternalName>>, TypeNotDefinedError>(
      def.common_types,
      [&defs](const auto& entry) -> std::expected<std::pair<const InternalName, js::Type<InternalName>>, TypeNotDefinedError> {
        auto ty = js::fully_qualify_type_references(entry.second, defs);
        if (!ty) return std::unexpected(std::move(ty.error()));
        return std::pair<const InternalName, js::Type<InternalName>>(entry.first, *std::move(ty));
      });
  auto entity_types = qualify_each<TypeNotDefinedError>(def.entity_types, defs);
  auto actions = qualify_each<SchemaError>(def.actions, defs);
  std::vector<SchemaError> errors;
  if (!common_types) errors.push_back(type_errors(std::move(common_types.error())));
  if (!entity_types) errors.push_back(type_errors(std::move(entity_types.error())));
  if (!actions) errors.push_back(SchemaError::join_nonempty(std::move(actions.error())));
  if (!errors.empty()) return std::unexpected(SchemaError::join_nonempty(std::move(errors)));
  return QualifiedNamespaceDef{def.namespace_name, *std::move(common_types), *std::move(entity_types), *std::move(actions)};
}

std::expected<QualifiedFragment, SchemaError> fully_qualify_type_references(ConditionalFragment&& fragment,
                                                                            const AllDefs& defs) {
  auto namespaces = partition_nonempty<std::vector<QualifiedNamespaceDef>, SchemaError>(
      fragment.namespaces,
      [&defs](ConditionalNamespaceDef& def) { return fully_qualify_type_references(std::move(def), defs); });
  if (!namespaces) return std::unexpected(SchemaError::join_nonempty(std::move(namespaces.error())));
  return QualifiedFragment{*std::move(namespaces)};
}

}  // namespace orvane_policy_core::validator::schema
