#pragma once
// Possibly qualified names: `InternalName` may lie in the reserved `__orvane` namespace,
// `Name` never does.
#include <compare>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/kernel/loc.h"

namespace orvane_policy_core::ast {

using parser::Loc;

// A basename with its namespace path, outermost component first. Copies share the path.
// The location is carried along but never compared, hashed, ordered or printed.
class InternalName {
 public:
  InternalName(Id basename, std::vector<Id> path, std::optional<Loc> loc = std::nullopt);
  // An unqualified name without location.
  explicit InternalName(Id basename);

  static InternalName unqualified_name(Id basename, std::optional<Loc> loc = std::nullopt);
  // The reserved namespace itself, unqualified and without location.
  static InternalName reserved_namespace();

  const Id& basename() const { return basename_; }
  const std::vector<Id>& path() const { return *path_; }
  const std::shared_ptr<const std::vector<Id>>& shared_path() const { return path_; }
  const std::optional<Loc>& loc() const { return loc_; }
  bool is_unqualified() const { return path_->empty(); }

  // The same name carrying `loc` in place of its own location.
  InternalName with_loc(std::optional<Loc> loc) const;

  // An unqualified name moves into `ns` (its path followed by its basename); a qualified name,
  // or no namespace, gives an unchanged copy. The location stays this name's.
  InternalName qualify_with(const std::optional<InternalName>& ns) const;
  InternalName qualify_with(const InternalName* ns) const;

  // The path components joined with "::"; empty for an unqualified name.
  std::string namespace_text() const;

  // True when any component is the reserved namespace word.
  bool is_reserved() const;

  // "A::B::C".
  std::string to_string() const;

  friend bool operator==(const InternalName& a, const InternalName& b);
  // Basename first, then the path component by component, a shorter path first.
  friend std::strong_ordering operator<=>(const InternalName& a, const InternalName& b);
  void hash_into(Hasher& hasher) const;

 private:
  Id basename_;
  std::shared_ptr<const std::vector<Id>> path_;
  std::optional<Loc> loc_;
};

// A name that lies in the reserved namespace where that is not allowed.
class ReservedNameError {
 public:
  explicit ReservedNameError(InternalName name) : name_(std::move(name)) {}
  const InternalName& name() const { return name_; }
  // "The name `A::__orvane` contains `__orvane`, which is reserved".
  std::string message() const;
  friend bool operator==(const ReservedNameError&, const ReservedNameError&) = default;

 private:
  InternalName name_;
};

// A name none of whose components is the reserved namespace word.
class Name {
  // Only this class makes one, so only checked names reach the public constructor below.
  class Checked {
    friend class Name;
    Checked() = default;
  };

 public:
  // Public only so that `try_from` can build the name in its result in place.
  Name(Checked, InternalName&& name) : name_(std::move(name)) {}

  // The name itself moves once, into the result (or the error).
  static std::expected<Name, ReservedNameError> try_from(InternalName&& name);
  static std::expected<Name, ReservedNameError> try_from(const InternalName& name);
  // Always valid: an unreserved identifier cannot be the reserved word.
  static Name unqualified(UnreservedId basename, std::optional<Loc> loc = std::nullopt);
  // From plain component texts (a policy tree's name), refusing the reserved namespace word.
  static std::expected<Name, ReservedNameError> from_components(std::span<const std::string> path,
                                                                std::string basename);

  const InternalName& internal() const { return name_; }
  operator const InternalName&() const { return name_; }

  // A copy of the basename; never the reserved word by construction.
  UnreservedId basename() const;
  const std::vector<Id>& path() const { return name_.path(); }
  const std::optional<Loc>& loc() const { return name_.loc(); }
  bool is_unqualified() const { return name_.is_unqualified(); }
  Name with_loc(std::optional<Loc> loc) const { return Name(name_.with_loc(std::move(loc))); }
  // Qualifying with a reserved-free namespace keeps the name reserved-free.
  Name qualify_with(const std::optional<Name>& ns) const;
  std::string namespace_text() const { return name_.namespace_text(); }
  std::string to_string() const { return name_.to_string(); }

  friend bool operator==(const Name&, const Name&) = default;
  friend std::strong_ordering operator<=>(const Name& a, const Name& b) { return a.name_ <=> b.name_; }
  void hash_into(Hasher& hasher) const { name_.hash_into(hasher); }

 private:
  explicit Name(InternalName&& name) : name_(std::move(name)) {}
  InternalName name_;
};

inline std::ostream& operator<<(std::ostream& out, const InternalName& n) { return out << n.to_string(); }
inline std::ostream& operator<<(std::ostream& out, const Name& n) { return out << n.to_string(); }

}  // namespace orvane_policy_core::ast

template <>
struct std::hash<orvane_policy_core::ast::InternalName>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::InternalName> {};
template <>
struct std::hash<orvane_policy_core::ast::Name> : orvane_policy_core::ast::KeyedHash<orvane_policy_core::ast::Name> {};
