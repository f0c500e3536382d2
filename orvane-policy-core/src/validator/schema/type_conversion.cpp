#include "orvane_policy_core/validator/schema/type_conversion.h"

#include <algorithm>
#include <limits>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/fuzzy_match.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/validator/json_schema/qualify.h"

namespace orvane_policy_core::validator::schema {

namespace {

using IName = ast::InternalName;
using IType = json_schema::Type<IName>;
namespace kinds = json_schema::kinds;

std::unexpected<SchemaError> recursion_limit() { return std::unexpected(SchemaError(RecursionLimitError{})); }

std::expected<types::Type, SchemaError> entity_type_of(const IName& name) {
  auto checked = ast::Name::try_from(name);
  if (!checked) return std::unexpected(SchemaError(checked.error()));
  return types::Type::named_entity_reference(ast::EntityType(*std::move(checked)));
}

UnknownExtensionTypeError unknown_extension(ast::Name actual, std::span<const ast::Name> extension_types) {
  std::optional<std::string> suggestion;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  const std::string text = actual.to_string();
  for (const ast::Name& candidate : extension_types) {
    std::string candidate_text = candidate.to_string();
    std::size_t distance = fuzzy_match::levenshtein_distance(text, candidate_text);
    if (distance < best) {  // the first of equally close names wins
      best = distance;
      suggestion = std::move(candidate_text);
    }
  }
  return UnknownExtensionTypeError{std::move(actual), std::move(suggestion)};
}

// What can be checked without the common types, in written order: whether the type needs
// them (a record, an entity-or-common name or a common-type reference anywhere), or the first
// failure.
std::expected<bool, SchemaError> check(const IType& type, std::span<const ast::Name> extension_types) {
  if (kernel::stack_is_low()) return recursion_limit();
  return std::visit(
      [&](const auto& k) -> std::expected<bool, SchemaError> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kinds::Set<IName>>) {
          return check(k.element.get(), extension_types);
        } else if constexpr (std::is_same_v<K, json_schema::RecordType<IName>>) {
          if (k.additional_attributes) {
            return std::unexpected(SchemaError(UnsupportedFeatureError{{UnsupportedFeature::OpenRecordsAndEntities{}}}));
          }
          for (const auto& [name, attribute] : k.attributes) {
            auto checked = check(attribute.ty.get(), extension_types);
            if (!checked) return checked;
          }
          return true;
        } else if constexpr (std::is_same_v<K, kinds::Entity<IName>>) {
          if (k.name.is_reserved()) return std::unexpected(SchemaError(ast::ReservedNameError(k.name)));
          return false;
        } else if constexpr (std::is_same_v<K, kinds::Extension>) {
          ast::Name name = ast::Name::unqualified(k.name);
          if (std::find(extension_types.begin(), extension_types.end(), name) == extension_types.end()) {
            return std::unexpected(SchemaError(unknown_extension(std::move(name), extension_types)));
          }
          return false;
        } else if constexpr (std::is_same_v<K, kinds::EntityOrCommon<IName>> ||
                             std::is_same_v<K, kinds::CommonTypeRef<IName>>) {
          return true;
        } else {
          return false;
        }
      },
      type.kind);
}

// The validator type of a checked type; `resolved` answers the references to common types.
std::expected<types::Type, SchemaError> build(const IType& type, const ResolvedCommonTypes& resolved) {
  if (kernel::stack_is_low()) return recursion_limit();
  return std::visit(
      [&](const auto& k) -> std::expected<types::Type, SchemaError> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kinds::String>) {
          return types::Type::primitive_string();
        } else if constexpr (std::is_same_v<K, kinds::Long>) {
          return types::Type::primitive_long();
        } else if constexpr (std::is_same_v<K, kinds::Boolean>) {
          return types::Type::primitive_boolean();
        } else if constexpr (std::is_same_v<K, kinds::Set<IName>>) {
          auto element = build(k.element.get(), resolved);
          if (!element) return element;
          return types::Type::set(*std::move(element));
        } else if constexpr (std::is_same_v<K, json_schema::RecordType<IName>>) {
          std::vector<std::pair<std::string, types::AttributeType>> pairs;
          pairs.reserve(k.attributes.size());
          for (const auto& [name, attribute] : k.attributes) {
            auto ty = build(attribute.ty.get(), resolved);
            if (!ty) return ty;
            pairs.emplace_back(name, types::AttributeType{*std::move(ty), attribute.required});
          }
          return types::Type::record_with_attributes(types::Attributes::with_attributes(std::move(pairs)),
                                                     types::OpenTag::ClosedAttributes);
        } else if constexpr (std::is_same_v<K, kinds::Entity<IName>>) {
          return entity_type_of(k.name);
        } else if constexpr (std::is_same_v<K, kinds::EntityOrCommon<IName>>) {
          // A common type wins over an entity type of the same name.
          if (auto at = resolved.find(k.type_name); at != resolved.end()) return at->second.ty;
          return entity_type_of(k.type_name);
        } else if constexpr (std::is_same_v<K, kinds::Extension>) {
          return types::Type::extension(ast::Name::unqualified(k.name));
        } else {
          static_assert(std::is_same_v<K, kinds::CommonTypeRef<IName>>);
          if (auto at = resolved.find(k.type_name); at != resolved.end()) return at->second.ty;
          return std::unexpected(SchemaError(CommonTypeInvariantViolationError{k.type_name}));
        }
      },
      type.kind);
}

// The location a converted type carries: the given one, none for records and extension types,
// a set's element's for a set.
std::optional<parser::Loc> carried_loc(const IType* type, const std::optional<parser::Loc>& given) {
  while (const auto* set = type->as<kinds::Set<IName>>()) type = &set->element.get();
  if (type->as<json_schema::RecordType<IName>>() || type->as<kinds::Extension>()) return std::nullopt;
  return given;
}

const ResolvedCommonTypes& no_common_types() {
  static const ResolvedCommonTypes empty;
  return empty;
}

}  // namespace

std::vector<ast::Name> extension_type_names(const extensions::Extensions& extensions) { return extensions.ext_types(); }

std::expected<WithUnresolvedCommonTypeRefs<LocatedType>, SchemaError> try_jsonschema_type_into_validator_type(
    IType type, std::span<const ast::Name> extension_types, std::optional<parser::Loc> loc) {
  auto deferred = check(type, extension_types);
  if (!deferred) return std::unexpected(std::move(deferred.error()));
  std::optional<parser::Loc> carried = carried_loc(&type, loc);
  if (!*deferred) {
    auto ty = build(type, no_common_types());
    if (!ty) return std::unexpected(std::move(ty.error()));
    return WithUnresolvedCommonTypeRefs<LocatedType>::ready(LocatedType{*std::move(ty), carried}, carried);
  }
  return WithUnresolvedCommonTypeRefs<LocatedType>::deferred(
      [type = std::make_shared<const IType>(std::move(type)),
       carried](const ResolvedCommonTypes& resolved) -> std::expected<LocatedType, SchemaError> {
        auto ty = build(*type, resolved);
        if (!ty) return std::unexpected(std::move(ty.error()));
        return LocatedType{*std::move(ty), carried};
      },
      carried);
}

std::expected<WithUnresolvedCommonTypeRefs<LocatedType>, SchemaError> try_jsonschema_type_into_validator_type(
    IType type, const extensions::Extensions& extensions, std::optional<parser::Loc> loc) {
  std::vector<ast::Name> names = extension_type_names(extensions);
  return try_jsonschema_type_into_validator_type(std::move(type), names, std::move(loc));
}

std::optional<std::pair<types::Attributes, types::OpenTag>> record_attributes_or_none(const types::Type& type) {
  if (const auto* record = type.as<types::Type::Record>()) return std::pair(record->attrs, record->open_attributes);
  return std::nullopt;
}

// ---- common types ----

CommonTypeResolver::CommonTypeResolver(const std::map<IName, IType>& definitions) : definitions_(&definitions) {
  for (const auto& [name, type] : definitions) {
    std::set<IName>& mentions = dependency_graph_[name];
    for (const IName* mentioned : json_schema::common_type_references(type)) mentions.insert(*mentioned);
  }
}

namespace {

// Whether `start` reaches itself through mentions among `remaining`.
bool on_cycle(const IName& start, const std::map<IName, std::set<IName>>& graph, const std::set<IName>& remaining) {
  std::vector<const IName*> work{&start};
  std::set<IName> seen;
  while (!work.empty()) {
    const IName* at = work.back();
    work.pop_back();
    auto edges = graph.find(*at);
    if (edges == graph.end()) continue;
    for (const IName& next : edges->second) {
      if (next == start) return true;
      if (remaining.contains(next) && seen.insert(next).second) work.push_back(&next);
    }
  }
  return false;
}

}  // namespace

std::expected<ResolvedCommonTypes, SchemaError> CommonTypeResolver::resolve(
    std::span<const ast::Name> extension_types) && {
  // Kahn's sort with a type before the types it mentions; ties in the names' order.
  std::map<IName, std::size_t> in_degree;
  for (const auto& [name, mentions] : dependency_graph_) {
    in_degree.try_emplace(name, 0);
    for (const IName& mentioned : mentions) ++in_degree[mentioned];
  }
  std::set<IName> zero;
  std::vector<const IName*> order;
  for (const auto& [name, degree] : in_degree) {
    if (degree != 0) continue;
    zero.insert(name);
    if (dependency_graph_.contains(name)) order.push_back(&dependency_graph_.find(name)->first);
  }
  while (!zero.empty()) {
    IName name = *zero.begin();
    zero.erase(zero.begin());
    auto edges = dependency_graph_.find(name);
    if (edges == dependency_graph_.end()) continue;
    for (const IName& mentioned : edges->second) {
      if (--in_degree[mentioned] != 0) continue;
      zero.insert(mentioned);
      if (auto def = dependency_graph_.find(mentioned); def != dependency_graph_.end()) order.push_back(&def->first);
    }
  }
  if (order.size() < dependency_graph_.size()) {
    std::set<IName> remaining;
    for (const auto& [name, mentions] : dependency_graph_) remaining.insert(name);
    for (const IName* done : order) remaining.erase(*done);
    // The first remaining name that lies on a cycle: the others are only mentioned by one.
    for (const IName& name : remaining) {
      if (on_cycle(name, dependency_graph_, remaining)) {
        return std::unexpected(SchemaError(CycleInCommonTypeReferencesError{name}));
      }
    }
    return std::unexpected(SchemaError(CycleInCommonTypeReferencesError{*remaining.begin()}));
  }
  std::reverse(order.begin(), order.end());

  std::map<IName, IType> resolve_table;
  ResolvedCommonTypes out;
  for (const IName* name : order) {
    auto expanded = resolve_type(resolve_table, definitions_->at(*name));
    if (!expanded) return std::unexpected(std::move(expanded.error()));
    std::optional<parser::Loc> loc = expanded->loc;
    auto converted = try_jsonschema_type_into_validator_type(*expanded, extension_types, loc);
    if (!converted) return std::unexpected(std::move(converted.error()));
    auto located = std::move(*converted).resolve_common_type_refs(no_common_types());
    if (!located) return std::unexpected(std::move(located.error()));
    resolve_table.emplace(*name, *std::move(expanded));
    out.emplace(*name, *std::move(located));
  }
  return out;
}

std::expected<ResolvedCommonTypes, SchemaError> CommonTypeResolver::resolve(
    const extensions::Extensions& extensions) && {
  std::vector<ast::Name> names = extension_type_names(extensions);
  return std::move(*this).resolve(names);
}

std::expected<IType, SchemaError> CommonTypeResolver::resolve_type(const std::map<IName, IType>& resolve_table,
                                                                   const IType& type) {
  if (kernel::stack_is_low()) return recursion_limit();
  if (const auto* set = type.as<kinds::Set<IName>>()) {
    auto element = resolve_type(resolve_table, set->element.get());
    if (!element) return element;
    return IType(kinds::Set<IName>{json_schema::Box<IType>(*std::move(element))}, type.loc);
  }
  if (const auto* record = type.as<json_schema::RecordType<IName>>()) {
    json_schema::RecordType<IName> out;
    out.additional_attributes = record->additional_attributes;
    std::vector<SchemaError> errors;
    for (const auto& [name, attribute] : record->attributes) {
      auto ty = resolve_type(resolve_table, attribute.ty.get());
      if (!ty) {
        errors.push_back(std::move(ty.error()));
      } else if (errors.empty()) {
        out.attributes.emplace_hint(out.attributes.end(), name,
                                    json_schema::TypeOfAttribute<IName>(*std::move(ty), attribute.annotations,
                                                                        attribute.required));
      }
    }
    if (!errors.empty()) return std::unexpected(SchemaError::join_nonempty(std::move(errors)));
    return IType(std::move(out), type.loc);
  }
  if (const auto* eoc = type.as<kinds::EntityOrCommon<IName>>()) {
    if (auto at = resolve_table.find(eoc->type_name); at != resolve_table.end()) return at->second;
    return IType(kinds::Entity<IName>{eoc->type_name}, type.loc);
  }
  if (const auto* ref = type.as<kinds::CommonTypeRef<IName>>()) {
    if (auto at = resolve_table.find(ref->type_name); at != resolve_table.end()) return at->second;
    return std::unexpected(SchemaError(CommonTypeInvariantViolationError{ref->type_name}));
  }
  return type;
}

}  // namespace orvane_policy_core::validator::schema
