/*
 * Holds qualified names as a basename plus a shared, immutable path of namespace components.
 * InternalName may contain the reserved namespace word; Name wraps one that does not, and its
 * try_from is where that is checked. Locations travel with names but take no part in equality,
 * order or hash. Copies of a name share its path, so qualifying a name makes a new path and leaves
 * the old one alone.
 */
#include "orvane_policy_core/ast/name.h"

#include <algorithm>

namespace orvane_policy_core::ast {
namespace {

// Unqualified names are the common case; they all share one empty path.
const std::shared_ptr<const std::vector<Id>>& empty_path() {
  static const auto path = std::make_shared<const std::vector<Id>>();
  return path;
}

}  // namespace

// An empty path is swapped for the shared one, so unqualified names need no path allocation and
// compare equal by pointer.
InternalName::InternalName(Id basename, std::vector<Id> path, std::optional<Loc> loc)
    : basename_(std::move(basename)),
      path_(path.empty() ? empty_path() : std::make_shared<const std::vector<Id>>(std::move(path))),
      loc_(std::move(loc)) {}

InternalName::InternalName(Id basename) : basename_(std::move(basename)), path_(empty_path()) {}

InternalName InternalName::unqualified_name(Id basename, std::optional<Loc> loc) {
  InternalName name(std::move(basename));
  name.loc_ = std::move(loc);
  return name;
}

InternalName InternalName::reserved_namespace() { return InternalName(Id(std::string(reserved_namespace_word))); }

InternalName InternalName::with_loc(std::optional<Loc> loc) const {
  InternalName copy = *this;
  copy.loc_ = std::move(loc);
  return copy;
}

// Only an unqualified name takes on the namespace: `c` in `a::b` becomes `a::b::c`, while `x::c`
// is returned as it is. A null namespace also changes nothing.
InternalName InternalName::qualify_with(const InternalName* ns) const {
  if (ns == nullptr || !is_unqualified()) return *this;
  std::vector<Id> path = ns->path();
  path.push_back(ns->basename());
  // The result keeps this name's own location, not the namespace's.
  return InternalName(basename_, std::move(path), loc_);
}

InternalName InternalName::qualify_with(const std::optional<InternalName>& ns) const {
  return qualify_with(ns ? &*ns : nullptr);
}

std::string InternalName::namespace_text() const {
  std::string out;
  for (const Id& component : *path_) {
    if (!out.empty()) out += "::";
    out += component.as_str();
  }
  return out;
}

bool InternalName::is_reserved() const {
  // Whole components are compared, so an identifier that merely begins with the reserved word is
  // not reserved. Other reserved words are not looked for here.
  auto reserved = [](const Id& id) { return id.as_str() == reserved_namespace_word; };
  return std::any_of(path_->begin(), path_->end(), reserved) || reserved(basename_);
}

std::string InternalName::to_string() const {
  std::string out;
  for (const Id& component : *path_) {
    out += component.as_str();
    out += "::";
  }
  out += basename_.as_str();
  return out;
}

bool operator==(const InternalName& a, const InternalName& b) {
  if (a.basename_ != b.basename_) return false;
  // The pointer test settles unqualified names and copies at once; equal paths built separately
  // need the comparison by component.
  return a.path_ == b.path_ || *a.path_ == *b.path_;
}

std::strong_ordering operator<=>(const InternalName& a, const InternalName& b) {
  // The basename ranks before the path, so `b::a` sorts ahead of `a::b`, unlike the printed text.
  if (auto c = a.basename_ <=> b.basename_; c != 0) return c;
  if (a.path_ == b.path_) return std::strong_ordering::equal;
  return std::lexicographical_compare_three_way(a.path_->begin(), a.path_->end(), b.path_->begin(), b.path_->end());
}

void InternalName::hash_into(Hasher& hasher) const {
  // Follows the fields that equality compares. The location is left out, since equal names must
  // hash alike.
  basename_.hash_into(hasher);
  hasher.write_u64(path_->size());
  for (const Id& component : *path_) component.hash_into(hasher);
}

std::string ReservedNameError::message() const {
  return "The name `" + name_.to_string() + "` contains `__orvane`, which is reserved";
}

std::expected<Name, ReservedNameError> Name::try_from(InternalName&& name) {
  // The refused name moves into the error, so the caller can still print it or find its location.
  if (name.is_reserved()) return std::unexpected(ReservedNameError(std::move(name)));
  return std::expected<Name, ReservedNameError>(std::in_place, Checked(), std::move(name));
}

std::expected<Name, ReservedNameError> Name::try_from(const InternalName& name) {
  return try_from(InternalName(name));
}

Name Name::unqualified(UnreservedId basename, std::optional<Loc> loc) {
  // Needs no check: the basename is already unreserved and there is no path.
  return Name(InternalName::unqualified_name(basename.id(), std::move(loc)));
}

std::expected<Name, ReservedNameError> Name::from_components(std::span<const std::string> path,
                                                             std::string basename) {
  std::vector<Id> ids;
  ids.reserve(path.size());
  for (const std::string& component : path) ids.emplace_back(component);
  return try_from(InternalName(Id(std::move(basename)), std::move(ids)));
}

// Every route into a `Name` is checked, so the basename is never the reserved word.
UnreservedId Name::basename() const { return UnreservedId(name_.basename()); }

Name Name::qualify_with(const std::optional<Name>& ns) const {
  // Both names have passed the check and joining them adds no new component, so the result skips
  // it.
  return Name(name_.qualify_with(ns ? &ns->internal() : nullptr));
}

}  // namespace orvane_policy_core::ast
