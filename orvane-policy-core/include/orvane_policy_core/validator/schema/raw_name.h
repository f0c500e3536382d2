#pragma once
// The name stages of a schema. A type name is first held as written (`RawName`), then as the
// ordered list of fully qualified candidates it may stand for (`ConditionalName`, made knowing
// only the namespace it is written in), and finally as the one `ast::InternalName` chosen
// against the definition sets (`AllDefs`, all_defs.h).
//
// A written name with a namespace path is absolute; one without is tried in its enclosing
// namespace and then in the empty namespace, and nowhere else. The reserved namespace is
// never added as a candidate.
#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/parser/err.h"

namespace orvane_policy_core::validator::schema {

class AllDefs;
class ConditionalName;
struct TypeNotDefinedError;

// The kind of definition a reference may name, in declaration order.
enum class ReferenceType : std::uint8_t { Common, Entity, CommonOrEntity };

// "Common", "Entity" or "CommonOrEntity".
std::string_view debug_name(ReferenceType kind);

// A type name exactly as written, qualified or not; it may lie in the reserved namespace.
class RawName {
 public:
  explicit RawName(ast::InternalName name) : name_(std::move(name)) {}
  // The unqualified name of `id`.
  static RawName new_from_unreserved(ast::UnreservedId id, std::optional<parser::Loc> loc = std::nullopt);
  // A name in normalized text form (parsed, printed back, the same bytes required); a name in
  // the reserved namespace is accepted. Fails with the grammar's errors or the not-normalized
  // error naming the kind "internal name".
  static std::expected<RawName, parser::ParseErrors> from_normalized_str(std::string_view text);

  const ast::InternalName& name() const { return name_; }
  const std::optional<parser::Loc>& loc() const { return name_.loc(); }

  // Unconditional qualification (`ast::InternalName::qualify_with`): for printing and for the
  // names of definitions, never for references.
  ast::InternalName qualify_with(const std::optional<ast::InternalName>& ns) const {
    return name_.qualify_with(ns);
  }
  // The candidates of this name written in `ns` (absent: the empty namespace).
  ConditionalName conditionally_qualify_with(const std::optional<ast::InternalName>& ns, ReferenceType kind) const;

  // "A::B".
  std::string to_string() const { return name_.to_string(); }
  // "RawName(A::B)".
  std::string debug() const;

  friend bool operator==(const RawName&, const RawName&) = default;
  friend std::strong_ordering operator<=>(const RawName&, const RawName&) = default;

 private:
  ast::InternalName name_;
};

// A reference after conditional qualification: one or two candidates, highest priority first.
class ConditionalName {
 public:
  ConditionalName(std::vector<ast::InternalName> possibilities, ReferenceType reference_type, RawName raw);

  const std::vector<ast::InternalName>& possibilities() const { return possibilities_; }
  ReferenceType reference_type() const { return reference_type_; }
  // The name as written: the only form messages show.
  const RawName& raw() const { return raw_; }

  // The first candidate defined as the reference's kind (a copy, location kept), or the
  // error listing this one name.
  std::expected<ast::InternalName, TypeNotDefinedError> resolve(const AllDefs& defs) const;

  // The written form.
  std::string to_string() const { return raw_.to_string(); }
  // "ConditionalName { possibilities: [NS::T, T], reference_type: Entity, raw: RawName(T) }".
  std::string debug() const;

  friend bool operator==(const ConditionalName&, const ConditionalName&) = default;
  // Candidates, then kind, then the raw name: a total order, so that sets of references
  // iterate the same way on every run.
  friend std::strong_ordering operator<=>(const ConditionalName&, const ConditionalName&);

 private:
  std::vector<ast::InternalName> possibilities_;
  ReferenceType reference_type_;
  RawName raw_;
};

// Type references that resolved to nothing, in the order found.
struct TypeNotDefinedError {
  std::vector<ConditionalName> undefined_types;  // never empty

  // The first error's list followed by the others' lists; nothing is de-duplicated.
  static TypeNotDefinedError join_nonempty(TypeNotDefinedError first, std::vector<TypeNotDefinedError> rest);
  static TypeNotDefinedError join_nonempty(std::vector<TypeNotDefinedError> errors);  // non-empty

  // "failed to resolve type: A" or "failed to resolve types: A, B", the names as written.
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const TypeNotDefinedError&, const TypeNotDefinedError&) = default;
};

// The debug form of a name inside other debug forms: its text.
std::string debug_name(const ast::InternalName& name);

}  // namespace orvane_policy_core::validator::schema
