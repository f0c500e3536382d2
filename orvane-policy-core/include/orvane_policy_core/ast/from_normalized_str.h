#pragma once
// Reading identifiers, names and entity identifiers from text.
//
// The policy grammar reads the tokens; this layer adds the reserved-word checks and the strict
// "normalized" reading, which accepts a text only when the value prints back to exactly that
// text. Every name that arrives as data goes through the normalized reading.
//
// The grammar is handed in: anything that satisfies `PolicyTextGrammar` (the policy grammar's
// identifier, name and entity-reference entries with their conversions, and its error type).
#include <concepts>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::ast {

// A text that reads as a value but does not print back to itself.
struct NonNormalizedString {
  std::string kind;            // the label of the type being read
  std::string src;             // the text that was read
  std::string normalized_src;  // how the value prints
  Loc loc;                     // zero-length, at the first byte where the two differ
  // "`Name` needs to be normalized (e.g., whitespace removed): A :: B".
  std::string message() const;
};

NonNormalizedString make_non_normalized_string(std::string_view kind, std::string_view text, std::string printed);

// Where a reserved-name error points: the name's own location, or a new text holding the
// printed name with the span over all of it.
Loc reserved_name_error_loc(const ReservedNameError& error);

// The unqualified `__orvane` name that refusing that word as an identifier reports.
ReservedNameError reserved_namespace_as_identifier();

// A `Name` straight from text shaped like identifiers joined by "::", none of them reserved;
// nothing when the text is not so shaped (then the grammar must decide). The name is located
// over the whole text.
std::optional<Name> read_normalized_name_fast(std::string_view text);

// The grammar's entries as the readings need them:
//   read_id            identifier entry, then the valid-identifier conversion
//   read_any_id        identifier entry, then the any-identifier conversion
//   read_internal_name name entry, then the name conversion (no reserved check)
//   read_entity_uid    entity-reference entry, then the reference conversion
//   error_from         wraps one error of this layer into the grammar's error list type
template <class G>
concept PolicyTextGrammar = requires(const G& grammar, std::string_view text, ReservedNameError reserved,
                                     NonNormalizedString non_normalized) {
  typename G::Errors;
  { grammar.read_id(text) } -> std::same_as<std::expected<Id, typename G::Errors>>;
  { grammar.read_any_id(text) } -> std::same_as<std::expected<AnyId, typename G::Errors>>;
  { grammar.read_internal_name(text) } -> std::same_as<std::expected<InternalName, typename G::Errors>>;
  { grammar.read_entity_uid(text) } -> std::same_as<std::expected<EntityUID, typename G::Errors>>;
  { grammar.error_from(std::move(reserved)) } -> std::same_as<typename G::Errors>;
  { grammar.error_from(std::move(non_normalized)) } -> std::same_as<typename G::Errors>;
};

// The lenient readings (blanks and comments around tokens accepted), one per type.
template <class T>
struct TextReading;

template <>
struct TextReading<Id> {
  template <PolicyTextGrammar G>
  static std::expected<Id, typename G::Errors> from_str(const G& grammar, std::string_view text) {
    return grammar.read_id(text);
  }
};

template <>
struct TextReading<UnreservedId> {
  static constexpr std::string_view label = "Unreserved Id";
  template <PolicyTextGrammar G>
  static std::expected<UnreservedId, typename G::Errors> from_str(const G& grammar, std::string_view text) {
    auto id = grammar.read_id(text);
    if (!id) return std::unexpected(std::move(id.error()));
    auto unreserved = UnreservedId::try_from(*std::move(id));
    if (!unreserved) return std::unexpected(grammar.error_from(reserved_namespace_as_identifier()));
    return *std::move(unreserved);
  }
};

template <>
struct TextReading<AnyId> {
  static constexpr std::string_view label = "AnyId";
  template <PolicyTextGrammar G>
  static std::expected<AnyId, typename G::Errors> from_str(const G& grammar, std::string_view text) {
    return grammar.read_any_id(text);
  }
};

template <>
struct TextReading<InternalName> {
  static constexpr std::string_view label = "internal name";
  template <PolicyTextGrammar G>
  static std::expected<InternalName, typename G::Errors> from_str(const G& grammar, std::string_view text) {
    return grammar.read_internal_name(text);
  }
};

template <>
struct TextReading<Name> {
  static constexpr std::string_view label = "Name";
  template <PolicyTextGrammar G>
  static std::expected<Name, typename G::Errors> from_str(const G& grammar, std::string_view text) {
    auto name = grammar.read_internal_name(text);
    if (!name) return std::unexpected(std::move(name.error()));
    auto checked = Name::try_from(*std::move(name));
    if (!checked) return std::unexpected(grammar.error_from(std::move(checked.error())));
    return *std::move(checked);
  }
};

template <>
struct TextReading<EntityType> {
  template <PolicyTextGrammar G>
  static std::expected<EntityType, typename G::Errors> from_str(const G& grammar, std::string_view text) {
    auto name = TextReading<Name>::from_str(grammar, text);
    if (!name) return std::unexpected(std::move(name.error()));
    return EntityType(*std::move(name));
  }
};

template <>
struct TextReading<EntityUID> {
  static constexpr std::string_view label = "Entity UID";
  template <PolicyTextGrammar G>
  static std::expected<EntityUID, typename G::Errors> from_str(const G& grammar, std::string_view text) {
    return grammar.read_entity_uid(text);
  }
};

template <class T, PolicyTextGrammar G>
std::expected<T, typename G::Errors> from_str(const G& grammar, std::string_view text) {
  return TextReading<T>::from_str(grammar, text);
}

// The label a normalized reading names in its error.
template <class T>
constexpr std::string_view describe_self() {
  return TextReading<T>::label;
}

// An unqualified name from one identifier; the reserved namespace word is allowed.
template <PolicyTextGrammar G>
std::expected<InternalName, typename G::Errors> parse_unqualified_internal_name(const G& grammar,
                                                                                std::string_view text) {
  auto id = grammar.read_id(text);
  if (!id) return std::unexpected(std::move(id.error()));
  return InternalName::unqualified_name(*std::move(id));
}

// An unqualified `Name` from one identifier; the reserved namespace word is refused.
template <PolicyTextGrammar G>
std::expected<Name, typename G::Errors> parse_unqualified_name(const G& grammar, std::string_view text) {
  auto name = parse_unqualified_internal_name(grammar, text);
  if (!name) return std::unexpected(std::move(name.error()));
  auto checked = Name::try_from(*std::move(name));
  if (!checked) return std::unexpected(grammar.error_from(std::move(checked.error())));
  return *std::move(checked);
}

// The strict reading: the value must print back to exactly `text`.
template <class T, PolicyTextGrammar G>
std::expected<T, typename G::Errors> from_normalized_str(const G& grammar, std::string_view text) {
  if constexpr (std::same_as<T, Name>) {
    if (auto fast = read_normalized_name_fast(text)) return *std::move(fast);
    // The grammar decides why the text is refused; a text it accepts is not normalized.
    auto slow = TextReading<Name>::from_str(grammar, text);
    if (!slow) return std::unexpected(std::move(slow.error()));
    return std::unexpected(grammar.error_from(make_non_normalized_string(describe_self<T>(), text, slow->to_string())));
  } else {
    auto value = TextReading<T>::from_str(grammar, text);
    if (!value) return std::unexpected(std::move(value.error()));
    std::string printed = value->to_string();
    if (printed == text) return *std::move(value);
    return std::unexpected(grammar.error_from(make_non_normalized_string(describe_self<T>(), text, std::move(printed))));
  }
}

}  // namespace orvane_policy_core::ast
