#pragma once
// The conversion of a schema text's syntax tree (ast.h) into the schema document
// (`json_schema::Fragment<RawName>`: names as written, nothing resolved), with the checks that
// belong to the text: repeated names, repeated namespaces, the reserved `__orvane` word,
// reserved common-type names and the applies-to rules of actions.
//
// Four steps run in order and the first that fails decides the result; within a step errors
// are gathered at a fixed grain (per namespace for the name records, the first repeat for the
// namespaces, per declaration kind for the conversion of a namespace). No partial fragment is
// returned, and warnings (warnings.h) are computed only for a conversion that succeeded.
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/extensions/extensions.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/orvane_schema/ast.h"
#include "orvane_policy_core/validator/orvane_schema/warnings.h"

namespace orvane_policy_core::validator::orvane_schema {

using parser::Loc;

enum class MissingOrEmpty : std::uint8_t { Missing, Empty };

struct DuplicateDeclarations {
  std::string decl;
  std::optional<Loc> loc1, loc2;
};
struct DuplicateContext {
  std::string name;  // the action's first name
  std::optional<Loc> loc1, loc2;
};
struct DuplicatePrincipalOrResource {
  std::string name;
  ast::PR kind;
  std::optional<Loc> loc1, loc2;
};
struct NoPrincipalOrResource {
  ast::PR kind;
  std::string name;
  MissingOrEmpty missing_or_empty;
  std::optional<Loc> empty_loc;  // the item that wrote "[]" (`Empty` only)
  std::optional<Loc> name_loc;
};
struct DuplicateNamespace {
  std::string namespace_id;
  std::optional<Loc> loc1, loc2;
};
// Part of the error type; no step of the conversion raises it.
struct UnknownTypeName {
  std::string name;
  std::optional<Loc> loc;
};
struct ReservedName {
  std::string name;
  std::optional<Loc> loc;
};
struct ReservedSchemaKeyword {
  std::string keyword;
  std::optional<Loc> loc;
};

class ToJsonSchemaError {
 public:
  // In declaration order; `DuplicateNamespace` is the `DuplicateNamespaces` variant.
  using Variant = std::variant<DuplicateDeclarations, DuplicateContext, DuplicatePrincipalOrResource,
                               NoPrincipalOrResource, DuplicateNamespace, UnknownTypeName, ReservedName,
                               ReservedSchemaKeyword>;

  template <class R>
    requires(!std::is_same_v<std::decay_t<R>, ToJsonSchemaError> && std::is_constructible_v<Variant, R &&>)
  ToJsonSchemaError(R&& record) : value_(std::forward<R>(record)) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return value_; }
  template <class R>
  const R* as() const { return std::get_if<R>(&value_); }

  // "`A` is declared twice", ...
  std::string message() const;
  // `DuplicateDeclarations(DuplicateDeclarations { decl: "A", loc1: ..., loc2: ... })`.
  std::string debug() const;
  // The message, labelled at the error's locations.
  kernel::Diagnostic to_diagnostic() const;

 private:
  Variant value_;
};

// Never empty when returned as an error.
using ToJsonSchemaErrors = std::vector<ToJsonSchemaError>;

struct ConvertedSchema {
  json_schema::Fragment<schema::RawName> fragment;
  std::vector<SchemaWarning> warnings;
};

// Consumes the tree. `extensions` is used for the warnings only.
std::expected<ConvertedSchema, ToJsonSchemaErrors> orvane_schema_to_json_schema(
    ast::Schema schema, const extensions::Extensions& extensions);

}  // namespace orvane_policy_core::validator::orvane_schema
