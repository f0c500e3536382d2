#include "orvane_policy_core/validator/schema/type_conversion.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/fuzzy_match.h"
#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/transitive_closure/transitive_closure.h"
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
// failure. With `expanded`, the check is that of the type with those common types written out:
// their own expansions passed it when they were resolved, and any other entity-or-common name
// stands for an entity type.
std::expected<bool, SchemaError> check(const IType& type, std::span<const ast::Name> extension_types,
                                       const ResolvedCommonTypes* expanded = nullptr) {
  if (kernel::stack_is_low()) return recursion_limit();
  return std::visit(
      [&](const auto& k) -> std::expected<bool, SchemaError> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, kinds::Set<IName>>) {
          return check(k.element.get(), extension_types, expanded);
        } else if constexpr (std::is_same_v<K, json_schema::RecordType<IName>>) {
          if (k.additional_attributes) {
            return std::unexpected(SchemaError(UnsupportedFeatureError{{UnsupportedFeature::OpenRecordsAndEntities{}}}));
          }
          for (const auto& [name, attribute] : k.attributes) {
            auto checked = check(attribute.ty.get(), extension_types, expanded);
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
        } else if constexpr (std::is_same_v<K, kinds::EntityOrCommon<IName>>) {
          if (expanded != nullptr && !expanded->contains(k.type_name) && k.type_name.is_reserved()) {
            return std::unexpected(SchemaError(ast::ReservedNameError(k.type_name)));
          }
          return true;
        } else if constexpr (std::is_same_v<K, kinds::CommonTypeRef<IName>>) {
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

// The first of `remaining` (in the names' order) that lies on a cycle of mentions among them,
// found by one search over all of them.
const IName* first_on_cycle(const std::map<IName, std::set<IName>>& graph, const std::set<IName>& remaining) {
  std::vector<const IName*> names;
  std::map<IName, std::size_t> index;
  for (const IName& name : remaining) {
    index.emplace(name, names.size());
    names.push_back(&name);
  }
  std::vector<std::vector<std::size_t>> edges(names.size());
  for (std::size_t v = 0; v < names.size(); ++v) {
    auto mentions = graph.find(*names[v]);
    if (mentions == graph.end()) continue;
    for (const IName& next : mentions->second) {
      if (auto at = index.find(next); at != index.end()) edges[v].push_back(at->second);
    }
  }
  std::vector<bool> cyclic = transitive_closure::on_cycle(edges);
  for (std::size_t v = 0; v < names.size(); ++v) {
    if (cyclic[v]) return names[v];
  }
  return nullptr;
}

// What the expansion of a resolved common type leaves for the types that use it: the location
// it carries at its top, whether under its sets lies a record or an extension type (which
// carry no location once converted), and its set and record levels.
struct Expansion {
  std::optional<parser::Loc> loc;
  bool bare = false;
  std::size_t nesting = 0;
};

// The name a reference stands for when it is a resolved common type, else null.
const IName* resolved_name(const IType& type, const std::map<IName, Expansion>& expansions) {
  const IName* name = nullptr;
  if (const auto* eoc = type.as<kinds::EntityOrCommon<IName>>()) name = &eoc->type_name;
  if (const auto* ref = type.as<kinds::CommonTypeRef<IName>>()) name = &ref->type_name;
  return name != nullptr && expansions.contains(*name) ? name : nullptr;
}

std::expected<std::size_t, SchemaError> expanded_nesting(const IType& type,
                                                         const std::map<IName, Expansion>& expansions) {
  if (kernel::stack_is_low()) return recursion_limit();
  if (const IName* name = resolved_name(type, expansions)) return expansions.at(*name).nesting;
  if (const auto* set = type.as<kinds::Set<IName>>()) {
    auto element = expanded_nesting(set->element.get(), expansions);
    if (!element) return element;
    return *element + 1;
  }
  std::size_t deepest = 0;
  if (const auto* record = type.as<json_schema::RecordType<IName>>()) {
    for (const auto& [attr, attribute] : record->attributes) {
      auto nesting = expanded_nesting(attribute.ty.get(), expansions);
      if (!nesting) return nesting;
      deepest = std::max(deepest, *nesting + 1);
    }
    return std::max<std::size_t>(deepest, 1);
  }
  return deepest;
}

std::expected<Expansion, SchemaError> expansion_of(const IType& type, const std::map<IName, Expansion>& expansions) {
  auto nesting = expanded_nesting(type, expansions);
  if (!nesting) return std::unexpected(std::move(nesting.error()));
  if (const IName* name = resolved_name(type, expansions)) return expansions.at(*name);
  const IType* inner = &type;
  while (const auto* set = inner->as<kinds::Set<IName>>()) inner = &set->element.get();
  bool bare = inner->as<json_schema::RecordType<IName>>() != nullptr || inner->as<kinds::Extension>() != nullptr;
  if (const IName* name = resolved_name(*inner, expansions)) bare = expansions.at(*name).bare;
  return Expansion{type.loc, bare, *nesting};
}

// The failure that expanding `type` against the types resolved so far meets, as
// `CommonTypeResolver::resolve_type` reports it.
std::optional<SchemaError> unresolved_references(const ResolvedCommonTypes& resolved, const IType& type) {
  if (kernel::stack_is_low()) return SchemaError(RecursionLimitError{});
  if (const auto* set = type.as<kinds::Set<IName>>()) return unresolved_references(resolved, set->element.get());
  if (const auto* record = type.as<json_schema::RecordType<IName>>()) {
    std::vector<SchemaError> errors;
    for (const auto& [name, attribute] : record->attributes) {
      if (auto failed = unresolved_references(resolved, attribute.ty.get())) errors.push_back(*std::move(failed));
    }
    if (errors.empty()) return std::nullopt;
    return SchemaError::join_nonempty(std::move(errors));
  }
  if (const auto* ref = type.as<kinds::CommonTypeRef<IName>>(); ref && !resolved.contains(ref->type_name)) {
    return SchemaError(CommonTypeInvariantViolationError{ref->type_name});
  }
  return std::nullopt;
}

}  // namespace

std::expected<ResolvedCommonTypes, SchemaError> CommonTypeResolver::resolve(
    std::span<const ast::Name> extension_types) && {
  // Kahn's sort with a type before the types it mentions; ties in the names' order. The defined
  // names are numbered in that order and the sort runs on the numbers, each mention looked up
  // once: a mention of a name defined nowhere has no edges and places nothing, so leaving it
  // out changes neither the order nor which names are left on a cycle.
  std::vector<const IName*> names;
  names.reserve(dependency_graph_.size());
  for (const auto& [name, mentions] : dependency_graph_) names.push_back(&name);
  const auto number_of = [&](const IName& name) -> std::optional<std::size_t> {
    auto at = std::lower_bound(names.begin(), names.end(), name,
                               [](const IName* a, const IName& b) { return *a < b; });
    if (at == names.end() || **at != name) return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
  };
  std::vector<std::vector<std::size_t>> edges(names.size());
  std::vector<std::size_t> in_degree(names.size(), 0);
  {
    std::size_t v = 0;
    for (const auto& [name, mentions] : dependency_graph_) {
      // A set's order is the names' order, so each list is ascending.
      for (const IName& mentioned : mentions) {
        if (auto w = number_of(mentioned)) {
          edges[v].push_back(*w);
          ++in_degree[*w];
        }
      }
      ++v;
    }
  }
  std::set<std::size_t> zero;
  std::vector<const IName*> order;
  order.reserve(names.size());
  for (std::size_t v = 0; v < names.size(); ++v) {
    if (in_degree[v] != 0) continue;
    zero.insert(v);
    order.push_back(names[v]);
  }
  while (!zero.empty()) {
    const std::size_t v = *zero.begin();
    zero.erase(zero.begin());
    for (const std::size_t w : edges[v]) {
      if (--in_degree[w] != 0) continue;
      zero.insert(w);
      order.push_back(names[w]);
    }
  }
  if (order.size() < dependency_graph_.size()) {
    std::set<IName> remaining;
    for (const auto& [name, mentions] : dependency_graph_) remaining.insert(name);
    for (const IName* done : order) remaining.erase(*done);
    // The first remaining name that lies on a cycle: the others are only mentioned by one.
    if (const IName* name = first_on_cycle(dependency_graph_, remaining)) {
      return std::unexpected(SchemaError(CycleInCommonTypeReferencesError{*name}));
    }
    return std::unexpected(SchemaError(CycleInCommonTypeReferencesError{*remaining.begin()}));
  }
  std::reverse(order.begin(), order.end());

  // Each type is converted against the types resolved before it, which answer its references:
  // the result is what converting its full expansion gives, but a type used twice is shared,
  // never copied or walked again.
  std::map<IName, Expansion> expansions;
  ResolvedCommonTypes out;
  for (const IName* name : order) {
    const IType& definition = definitions_->at(*name);
    if (auto failed = unresolved_references(out, definition)) return std::unexpected(*std::move(failed));
    auto expansion = expansion_of(definition, expansions);
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    if (expansion->nesting > max_common_type_nesting) return recursion_limit();
    if (auto checked = check(definition, extension_types, &out); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    auto ty = build(definition, out);
    if (!ty) return std::unexpected(std::move(ty.error()));
    std::optional<parser::Loc> carried = expansion->bare ? std::nullopt : expansion->loc;
    out.emplace(*name, LocatedType{*std::move(ty), std::move(carried)});
    expansions.emplace(*name, *std::move(expansion));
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
