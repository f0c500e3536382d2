#pragma once
// Simple identifiers in three strengths, the reserved words and the shape tests of
// normalized identifiers and names.
#include <compare>
#include <expected>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/var.h"

namespace orvane_policy_core::ast {

class ReservedNameError;

// The reserved namespace word; no `Name` may hold it as a component.
inline constexpr std::string_view reserved_namespace_word = "__orvane";

// An identifier token. Constructing one checks nothing: every route that builds one from
// outside input checks the text first.
class Id {
 public:
  explicit Id(std::string&& text) : text_(std::move(text)) {}
  explicit Id(const std::string& text) : text_(text) {}

  const std::string& as_str() const { return text_; }
  const std::string& to_string() const { return text_; }

  friend bool operator==(const Id&, const Id&) = default;
  // Byte-wise, a proper prefix first.
  friend std::strong_ordering operator<=>(const Id& a, const Id& b) { return a.text_.compare(b.text_) <=> 0; }
  void hash_into(Hasher& hasher) const { hasher.write_str(text_); }

 private:
  std::string text_;
};

// An identifier that is not the reserved namespace word.
class UnreservedId {
 public:
  // Refuses the reserved namespace word (include name.h to use the result).
  static std::expected<UnreservedId, ReservedNameError> try_from(Id id);
  // The empty placeholder some conversions need before the real identifier is known.
  static UnreservedId empty() { return UnreservedId(Id(std::string())); }

  const Id& id() const { return id_; }
  const std::string& as_str() const { return id_.as_str(); }
  const std::string& to_string() const { return id_.as_str(); }
  operator const Id&() const { return id_; }

  friend bool operator==(const UnreservedId&, const UnreservedId&) = default;
  friend std::strong_ordering operator<=>(const UnreservedId&, const UnreservedId&) = default;
  void hash_into(Hasher& hasher) const { id_.hash_into(hasher); }

 private:
  friend class Name;
  friend UnreservedId unreserved_id_of_var(Var var);
  explicit UnreservedId(Id id) : id_(std::move(id)) {}
  Id id_;
};

// Any identifier token, the reserved words included (annotation keys).
class AnyId {
 public:
  explicit AnyId(std::string&& text) : text_(std::move(text)) {}
  explicit AnyId(const std::string& text) : text_(text) {}

  const std::string& as_str() const { return text_; }
  const std::string& to_string() const { return text_; }

  friend bool operator==(const AnyId&, const AnyId&) = default;
  friend std::strong_ordering operator<=>(const AnyId& a, const AnyId& b) { return a.text_.compare(b.text_) <=> 0; }
  void hash_into(Hasher& hasher) const { hasher.write_str(text_); }

 private:
  std::string text_;
};

// The ten reserved strings: true, false, if, then, else, in, is, like, has, __orvane.
std::span<const std::string_view> reserved_ids();
bool is_reserved_id(std::string_view text);

// One identifier token over ASCII: `[_a-zA-Z][_a-zA-Z0-9]*`, the whole text.
bool matches_identifier_shape(std::string_view text);
// Identifiers joined by "::" with nothing between them, the whole text.
bool matches_name_shape(std::string_view text);

// True when the text can be printed bare as an identifier: it has the identifier shape and is
// none of the reserved strings.
bool is_normalized_ident(std::string_view text);

// A request variable's name as an identifier: "principal", "action", "resource" or "context".
// Never reserved, so this cannot fail.
Id id_of_var(Var var);
UnreservedId unreserved_id_of_var(Var var);

inline std::ostream& operator<<(std::ostream& out, const Id& id) { return out << id.as_str(); }
inline std::ostream& operator<<(std::ostream& out, const UnreservedId& id) { return out << id.as_str(); }
inline std::ostream& operator<<(std::ostream& out, const AnyId& id) { return out << id.as_str(); }

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::Id> : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::Id> {};
template <>
struct std::hash<orvane_policy_core::ast::UnreservedId>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::UnreservedId> {};
template <>
struct std::hash<orvane_policy_core::ast::AnyId> : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::AnyId> {};
