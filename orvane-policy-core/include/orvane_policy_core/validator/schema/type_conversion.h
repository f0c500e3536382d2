#pragma once
// Schema types (document model, fully qualified) into validator types, and the resolution of
// the common types every other declared type may refer to.
//
// A reference to a common type cannot be filled in before all common types are resolved, so a
// conversion answers `WithUnresolvedCommonTypeRefs`: a ready value, or a one-shot function that
// finishes it once it is handed the resolved common types. A converted type is deferred as soon
// as it holds a record, an entity-or-common name or a common-type reference anywhere.
//
// The conversion checks everything it can without the map first (open records, reserved entity
// names, unknown extension types, in the order the type is written: a record before its
// attributes, attributes by name), and the deferred function only what needs the map. Each step
// descends through the stack guard, so nesting too deep for the stack fails with
// `RecursionLimitError` instead of overflowing it.
//
// `CommonTypeResolver` orders the common types so that every type comes after the ones it
// mentions and converts each against the ones before it: the result is that of its full
// expansion, but a common type used twice is shared (validator types share their parts), so
// types that each use the previous one twice cost their text, not their doubling expansion.
// Ties are taken in the names' order; a cycle is reported by the first name, in that order,
// that lies on a cycle (one search finds it).
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/err.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::extensions {
class Extensions;
}

namespace orvane_policy_core::validator::schema {

// A validator type and the location it was declared at.
struct LocatedType {
  types::Type ty;
  std::optional<parser::Loc> loc;
};

// The resolved common types: each common type's fully qualified name to its validator type.
using ResolvedCommonTypes = std::map<ast::InternalName, LocatedType>;

template <class T>
class WithUnresolvedCommonTypeRefs {
 public:
  using Resolver = std::move_only_function<std::expected<T, SchemaError>(const ResolvedCommonTypes&)>;

  static WithUnresolvedCommonTypeRefs ready(T value, std::optional<parser::Loc> loc = std::nullopt) {
    return WithUnresolvedCommonTypeRefs(Ready{std::move(value)}, std::move(loc));
  }
  static WithUnresolvedCommonTypeRefs deferred(Resolver resolve, std::optional<parser::Loc> loc = std::nullopt) {
    return WithUnresolvedCommonTypeRefs(Deferred{std::move(resolve)}, std::move(loc));
  }

  bool is_ready() const { return std::holds_alternative<Ready>(value_); }
  // The ready value, or null.
  const T* ready_value() const {
    const auto* held = std::get_if<Ready>(&value_);
    return held ? &held->value : nullptr;
  }
  const std::optional<parser::Loc>& loc() const { return loc_; }

  // The ready value, or what the deferred function answers for `resolved` (called once).
  std::expected<T, SchemaError> resolve_common_type_refs(const ResolvedCommonTypes& resolved) && {
    if (auto* held = std::get_if<Ready>(&value_)) return std::move(held->value);
    Resolver resolve = std::move(std::get<Deferred>(value_).resolve);
    return resolve(resolved);
  }

  // `f` applied to the value once it is there; the location stays.
  template <class U, class F>
  WithUnresolvedCommonTypeRefs<U> map(F f) && {
    if (auto* held = std::get_if<Ready>(&value_)) {
      return WithUnresolvedCommonTypeRefs<U>::ready(f(std::move(held->value)), loc_);
    }
    return WithUnresolvedCommonTypeRefs<U>::deferred(
        [inner = std::move(std::get<Deferred>(value_).resolve),
         f = std::move(f)](const ResolvedCommonTypes& resolved) mutable -> std::expected<U, SchemaError> {
          auto value = inner(resolved);
          if (!value) return std::unexpected(std::move(value.error()));
          return f(*std::move(value));
        },
        loc_);
  }

 private:
  struct Ready {
    T value;
  };
  struct Deferred {
    Resolver resolve;
  };
  WithUnresolvedCommonTypeRefs(std::variant<Ready, Deferred> value, std::optional<parser::Loc> loc)
      : value_(std::move(value)), loc_(std::move(loc)) {}

  std::variant<Ready, Deferred> value_;
  std::optional<parser::Loc> loc_;
};

// The extension type names of the registry, in its order, repeats kept.
std::vector<ast::Name> extension_type_names(const extensions::Extensions& extensions);

// A schema type into a validator type. The result carries `loc` where the type's kind keeps
// it (not for records and extension types; a set carries its element's).
std::expected<WithUnresolvedCommonTypeRefs<LocatedType>, SchemaError> try_jsonschema_type_into_validator_type(
    json_schema::Type<ast::InternalName> type, const extensions::Extensions& extensions,
    std::optional<parser::Loc> loc);
// The same against a list of extension type names (the registry's, `extension_type_names`).
std::expected<WithUnresolvedCommonTypeRefs<LocatedType>, SchemaError> try_jsonschema_type_into_validator_type(
    json_schema::Type<ast::InternalName> type, std::span<const ast::Name> extension_types,
    std::optional<parser::Loc> loc);

// The attribute map and open tag of a record type; nothing for any other type.
std::optional<std::pair<types::Attributes, types::OpenTag>> record_attributes_or_none(const types::Type& type);

// Set and record levels that a resolved common type may nest, its expansion counted (five
// times what one type may be written with); deeper fails with "recursion limit reached". A
// count rather than a stack measure, so the walks over validator types (copy, compare, print,
// free: one frame per level) stay within the stack and whether a schema resolves depends on
// its text alone.
inline constexpr std::size_t max_common_type_nesting = 5000;

// The common types of a whole schema, resolved at once. The definitions are numbered in the
// names' order and the resolution runs on the numbers: a name is compared only where a type
// mentions it, so a schema of many common types pays for its mentions, not for lookups of every
// type in maps keyed by name.
class CommonTypeResolver {
 public:
  // The definitions must outlive the resolver.
  explicit CommonTypeResolver(const std::map<ast::InternalName, json_schema::Type<ast::InternalName>>& definitions);

  // Every common type expanded (no reference to another common type left) and converted.
  std::expected<ResolvedCommonTypes, SchemaError> resolve(std::span<const ast::Name> extension_types) &&;
  std::expected<ResolvedCommonTypes, SchemaError> resolve(const extensions::Extensions& extensions) &&;

  // `type` with every common-type reference, and every entity-or-common name that is an
  // expanded common type, replaced by a copy of the expansion; other entity-or-common names
  // become entity types. A record's attributes are all expanded, their failures joined.
  static std::expected<json_schema::Type<ast::InternalName>, SchemaError> resolve_type(
      const std::map<ast::InternalName, json_schema::Type<ast::InternalName>>& resolve_table,
      const json_schema::Type<ast::InternalName>& type);

  // A name a type mentions, and its definition's number (`undefined` when no common type has it).
  struct Mention {
    static constexpr std::size_t undefined = static_cast<std::size_t>(-1);
    const ast::InternalName* name;
    std::size_t definition;
  };

 private:
  // Each definition, in the names' order: its name, its type and the names its type mentions,
  // each once, in the names' order.
  std::vector<const ast::InternalName*> names_;
  std::vector<const json_schema::Type<ast::InternalName>*> types_;
  std::vector<std::vector<Mention>> mentions_;
};

}  // namespace orvane_policy_core::validator::schema
