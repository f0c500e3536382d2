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

// The resolved common types as a map answers a name with its converted type, or null.
struct InMap {
  const ResolvedCommonTypes& resolved;
  const LocatedType* operator()(const IName& name) const {
    auto at = resolved.find(name);
    return at == resolved.end() ? nullptr : &at->second;
  }
};

// What can be checked without the common types, in written order: whether the type needs
// them (a record, an entity-or-common name or a common-type reference anywhere), or the first
// failure. With `expanded` (a name to its resolved type, or null), the check is that of the
// type with those common types written out: their own expansions passed it when they were
// resolved, and any other entity-or-common name stands for an entity type.
template <class Find = InMap>
std::expected<bool, SchemaError> check(const IType& type, std::span<const ast::Name> extension_types,
                                       const Find* expanded = nullptr) {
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
          if (expanded != nullptr && (*expanded)(k.type_name) == nullptr && k.type_name.is_reserved()) {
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

// The validator type of a checked type; `resolved` answers the references to common types (a
// name to its resolved type, or null).
template <class Find>
std::expected<types::Type, SchemaError> build(const IType& type, const Find& resolved) {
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
          // The names come in the map's order, once each: each goes in at the end of the map
          // made directly (a wide record's list of pairs would be as large again).
          types::Attributes::Map attributes;
          for (const auto& [name, attribute] : k.attributes) {
            auto ty = build(attribute.ty.get(), resolved);
            if (!ty) return ty;
            attributes.emplace_hint(attributes.end(), name, types::AttributeType{*std::move(ty), attribute.required});
          }
          return types::Type::record_with_attributes(types::Attributes::with_map(std::move(attributes)),
                                                     types::OpenTag::ClosedAttributes);
        } else if constexpr (std::is_same_v<K, kinds::Entity<IName>>) {
          return entity_type_of(k.name);
        } else if constexpr (std::is_same_v<K, kinds::EntityOrCommon<IName>>) {
          // A common type wins over an entity type of the same name.
          if (const LocatedType* at = resolved(k.type_name)) return at->ty;
          return entity_type_of(k.type_name);
        } else if constexpr (std::is_same_v<K, kinds::Extension>) {
          return types::Type::extension(ast::Name::unqualified(k.name));
        } else {
          static_assert(std::is_same_v<K, kinds::CommonTypeRef<IName>>);
          if (const LocatedType* at = resolved(k.type_name)) return at->ty;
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
    auto ty = build(type, InMap{no_common_types()});
    if (!ty) return std::unexpected(std::move(ty.error()));
    return WithUnresolvedCommonTypeRefs<LocatedType>::ready(LocatedType{*std::move(ty), carried}, carried);
  }
  return WithUnresolvedCommonTypeRefs<LocatedType>::deferred(
      [type = std::make_shared<const IType>(std::move(type)),
       carried](const ResolvedCommonTypes& resolved) -> std::expected<LocatedType, SchemaError> {
        auto ty = build(*type, InMap{resolved});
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

CommonTypeResolver::CommonTypeResolver(const std::map<IName, IType>& definitions) {
  names_.reserve(definitions.size());
  types_.reserve(definitions.size());
  for (const auto& [name, type] : definitions) {
    names_.push_back(&name);
    types_.push_back(&type);
  }
  const auto less = [](const Mention& a, const Mention& b) { return *a.name < *b.name; };
  mentions_.resize(names_.size());
  for (std::size_t v = 0; v < names_.size(); ++v) {
    std::vector<Mention>& mentions = mentions_[v];
    for (const IName* mentioned : json_schema::common_type_references(*types_[v])) {
      mentions.push_back(Mention{mentioned, Mention::undefined});
    }
    if (mentions.empty()) continue;
    std::sort(mentions.begin(), mentions.end(), less);
    mentions.erase(std::unique(mentions.begin(), mentions.end(),
                               [](const Mention& a, const Mention& b) { return *a.name == *b.name; }),
                   mentions.end());
    for (Mention& mention : mentions) {
      auto at = std::lower_bound(names_.begin(), names_.end(), *mention.name,
                                 [](const IName* a, const IName& b) { return *a < b; });
      if (at != names_.end() && **at == *mention.name) mention.definition = static_cast<std::size_t>(at - names_.begin());
    }
  }
}

namespace {

using Mention = CommonTypeResolver::Mention;

// The first of the definitions `remaining` (ascending numbers) that lies on a cycle of mentions
// among them, found by one search over all of them.
std::optional<std::size_t> first_on_cycle(const std::vector<std::vector<std::size_t>>& edges,
                                          const std::vector<std::size_t>& remaining) {
  std::vector<std::size_t> position(edges.size(), Mention::undefined);
  for (std::size_t i = 0; i < remaining.size(); ++i) position[remaining[i]] = i;
  std::vector<std::vector<std::size_t>> among(remaining.size());
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    for (const std::size_t w : edges[remaining[i]]) {
      if (position[w] != Mention::undefined) among[i].push_back(position[w]);
    }
  }
  std::vector<bool> cyclic = transitive_closure::on_cycle(among);
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    if (cyclic[i]) return remaining[i];
  }
  return std::nullopt;
}

// What the expansion of a resolved common type leaves for the types that use it: the location
// it carries at its top, whether under its sets lies a record or an extension type (which
// carry no location once converted), and its set and record levels.
struct Expansion {
  std::optional<parser::Loc> loc;
  bool bare = false;
  std::size_t nesting = 0;
};

// The types resolved so far as one definition sees them: a name is looked up among the names
// the definition mentions (every name its type holds is one of them), so the lookup costs what
// the definition's own mentions cost. Every defined name it mentions is resolved before it.
struct Known {
  const std::vector<Mention>& mentions;
  const std::vector<std::optional<LocatedType>>& types;
  const std::vector<std::optional<Expansion>>& expansions;

  // The number of the resolved common type of that name, or nothing.
  std::optional<std::size_t> find(const IName& name) const {
    auto at = std::lower_bound(mentions.begin(), mentions.end(), name,
                               [](const Mention& m, const IName& n) { return *m.name < n; });
    if (at == mentions.end() || at->definition == Mention::undefined || *at->name != name) return std::nullopt;
    if (!types[at->definition]) return std::nullopt;
    return at->definition;
  }
  const LocatedType* operator()(const IName& name) const {
    auto v = find(name);
    return v ? &*types[*v] : nullptr;
  }
  const Expansion* expansion(const IName& name) const {
    auto v = find(name);
    return v ? &*expansions[*v] : nullptr;
  }
};

// The expansion of the resolved common type a reference stands for, else null.
const Expansion* resolved_expansion(const IType& type, const Known& known) {
  if (const auto* eoc = type.as<kinds::EntityOrCommon<IName>>()) return known.expansion(eoc->type_name);
  if (const auto* ref = type.as<kinds::CommonTypeRef<IName>>()) return known.expansion(ref->type_name);
  return nullptr;
}

std::expected<std::size_t, SchemaError> expanded_nesting(const IType& type, const Known& known) {
  if (kernel::stack_is_low()) return recursion_limit();
  if (const Expansion* expansion = resolved_expansion(type, known)) return expansion->nesting;
  if (const auto* set = type.as<kinds::Set<IName>>()) {
    auto element = expanded_nesting(set->element.get(), known);
    if (!element) return element;
    return *element + 1;
  }
  std::size_t deepest = 0;
  if (const auto* record = type.as<json_schema::RecordType<IName>>()) {
    for (const auto& [attr, attribute] : record->attributes) {
      auto nesting = expanded_nesting(attribute.ty.get(), known);
      if (!nesting) return nesting;
      deepest = std::max(deepest, *nesting + 1);
    }
    return std::max<std::size_t>(deepest, 1);
  }
  return deepest;
}

std::expected<Expansion, SchemaError> expansion_of(const IType& type, const Known& known) {
  auto nesting = expanded_nesting(type, known);
  if (!nesting) return std::unexpected(std::move(nesting.error()));
  if (const Expansion* expansion = resolved_expansion(type, known)) return *expansion;
  const IType* inner = &type;
  while (const auto* set = inner->as<kinds::Set<IName>>()) inner = &set->element.get();
  bool bare = inner->as<json_schema::RecordType<IName>>() != nullptr || inner->as<kinds::Extension>() != nullptr;
  if (const Expansion* expansion = resolved_expansion(*inner, known)) bare = expansion->bare;
  return Expansion{type.loc, bare, *nesting};
}

// The failure that expanding `type` against the types resolved so far meets, as
// `CommonTypeResolver::resolve_type` reports it.
std::optional<SchemaError> unresolved_references(const Known& known, const IType& type) {
  if (kernel::stack_is_low()) return SchemaError(RecursionLimitError{});
  if (const auto* set = type.as<kinds::Set<IName>>()) return unresolved_references(known, set->element.get());
  if (const auto* record = type.as<json_schema::RecordType<IName>>()) {
    std::vector<SchemaError> errors;
    for (const auto& [name, attribute] : record->attributes) {
      if (auto failed = unresolved_references(known, attribute.ty.get())) errors.push_back(*std::move(failed));
    }
    if (errors.empty()) return std::nullopt;
    return SchemaError::join_nonempty(std::move(errors));
  }
  if (const auto* ref = type.as<kinds::CommonTypeRef<IName>>(); ref && known(ref->type_name) == nullptr) {
    return SchemaError(CommonTypeInvariantViolationError{ref->type_name});
  }
  return std::nullopt;
}

}  // namespace

std::expected<ResolvedCommonTypes, SchemaError> CommonTypeResolver::resolve(
    std::span<const ast::Name> extension_types) && {
  // Kahn's sort with a type before the types it mentions; ties in the names' order, which is
  // the definitions' numbering. A mention of a name defined nowhere has no edges and places
  // nothing, so leaving it out changes neither the order nor which names are left on a cycle.
  const std::size_t count = names_.size();
  std::vector<std::vector<std::size_t>> edges(count);
  std::vector<std::size_t> in_degree(count, 0);
  for (std::size_t v = 0; v < count; ++v) {
    // The mentions are in the names' order, so each list is ascending.
    for (const Mention& mention : mentions_[v]) {
      if (mention.definition == Mention::undefined) continue;
      edges[v].push_back(mention.definition);
      ++in_degree[mention.definition];
    }
  }
  std::set<std::size_t> zero;
  std::vector<std::size_t> order;
  order.reserve(count);
  for (std::size_t v = 0; v < count; ++v) {
    if (in_degree[v] != 0) continue;
    zero.insert(v);
    order.push_back(v);
  }
  while (!zero.empty()) {
    const std::size_t v = *zero.begin();
    zero.erase(zero.begin());
    for (const std::size_t w : edges[v]) {
      if (--in_degree[w] != 0) continue;
      zero.insert(w);
      order.push_back(w);
    }
  }
  if (order.size() < count) {
    std::vector<bool> done(count, false);
    for (const std::size_t v : order) done[v] = true;
    std::vector<std::size_t> remaining;
    for (std::size_t v = 0; v < count; ++v) {
      if (!done[v]) remaining.push_back(v);
    }
    // The first remaining name that lies on a cycle: the others are only mentioned by one.
    const std::size_t first = first_on_cycle(edges, remaining).value_or(remaining.front());
    return std::unexpected(SchemaError(CycleInCommonTypeReferencesError{*names_[first]}));
  }
  std::reverse(order.begin(), order.end());

  // Each type is converted against the types resolved before it, which answer its references:
  // the result is what converting its full expansion gives, but a type used twice is shared,
  // never copied or walked again.
  std::vector<std::optional<Expansion>> expansions(count);
  std::vector<std::optional<LocatedType>> types(count);
  for (const std::size_t v : order) {
    const IType& definition = *types_[v];
    const Known known{mentions_[v], types, expansions};
    if (auto failed = unresolved_references(known, definition)) return std::unexpected(*std::move(failed));
    auto expansion = expansion_of(definition, known);
    if (!expansion) return std::unexpected(std::move(expansion.error()));
    if (expansion->nesting > max_common_type_nesting) return recursion_limit();
    if (auto checked = check(definition, extension_types, &known); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    auto ty = build(definition, known);
    if (!ty) return std::unexpected(std::move(ty.error()));
    std::optional<parser::Loc> carried = expansion->bare ? std::nullopt : expansion->loc;
    types[v].emplace(LocatedType{*std::move(ty), std::move(carried)});
    expansions[v].emplace(*std::move(expansion));
  }
  // The numbering is the names' order: the map is filled from its end.
  ResolvedCommonTypes out;
  for (std::size_t v = 0; v < count; ++v) out.emplace_hint(out.end(), *names_[v], *std::move(types[v]));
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
