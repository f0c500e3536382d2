#pragma once
// The errors of schema construction. `SchemaError` has 27 variants, each holding one record;
// its text form is the variant's message (messages are one table, err.cpp) and its debug form
// names the variant and its record's fields. Several errors gathered from independent steps
// fold into one by `SchemaError::join_nonempty`: unresolved type names win, then unresolved
// action references, then the first error.
//
// `OrvaneSchemaError` is the error of reading a schema document from schema text; its parse
// variant carries the text's syntax errors or conversion errors as diagnostics, so this area
// does not depend on the text format's own error types.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/json_schema/types.h"
#include "orvane_policy_core/validator/schema/all_defs.h"
#include "orvane_policy_core/validator/schema/raw_name.h"

namespace orvane_policy_core::validator::schema {

// A transitive-closure failure over keys `K`: a key on a loop, or an edge the closure lacks.
template <class K>
struct TcError {
  struct HasCycle {
    K vertex;
    friend bool operator==(const HasCycle&, const HasCycle&) = default;
  };
  struct MissingTcEdge {
    K child, parent, grandparent;
    friend bool operator==(const MissingTcEdge&, const MissingTcEdge&) = default;
  };
  std::variant<HasCycle, MissingTcEdge> kind;
  friend bool operator==(const TcError&, const TcError&) = default;
};

// The JSON writer failed on a schema document.
struct JsonSerializationError {
  std::string message;
  friend bool operator==(const JsonSerializationError&, const JsonSerializationError&) = default;
};

enum class JsonDeserializationAdvice : std::uint8_t { OrvaneFormat, MissingNamespace };

// The JSON reader failed on a schema document; the advice is never printed.
struct JsonDeserializationError {
  std::string err;
  std::optional<JsonDeserializationAdvice> advice;
  friend bool operator==(const JsonDeserializationError&, const JsonDeserializationError&) = default;
};

struct ActionTransitiveClosureError {
  TcError<ast::EntityUID> error;
  friend bool operator==(const ActionTransitiveClosureError&, const ActionTransitiveClosureError&) = default;
};

struct EntityTypeTransitiveClosureError {
  TcError<ast::EntityType> error;
  friend bool operator==(const EntityTypeTransitiveClosureError&, const EntityTypeTransitiveClosureError&) = default;
};

struct UnsupportedFeature {
  struct OpenRecordsAndEntities {
    friend bool operator==(const OpenRecordsAndEntities&, const OpenRecordsAndEntities&) = default;
  };
  struct ActionAttributes {
    std::vector<std::string> actions;  // sorted
    friend bool operator==(const ActionAttributes&, const ActionAttributes&) = default;
  };
  std::variant<OpenRecordsAndEntities, ActionAttributes> kind;
  friend bool operator==(const UnsupportedFeature&, const UnsupportedFeature&) = default;
};

struct UnsupportedFeatureError {
  UnsupportedFeature feature;
  friend bool operator==(const UnsupportedFeatureError&, const UnsupportedFeatureError&) = default;
};

// Entity types referred to but declared nowhere; printed sorted.
struct UndeclaredEntityTypesError {
  std::vector<ast::EntityType> types;  // never empty
  friend bool operator==(const UndeclaredEntityTypesError&, const UndeclaredEntityTypesError&) = default;
};

// Action references that named no declared action, in the order found.
struct ActionNotDefinedError {
  std::vector<json_schema::ActionEntityUID<ConditionalName>> undefined;  // never empty

  static ActionNotDefinedError join_nonempty(std::vector<ActionNotDefinedError> errors);  // non-empty
  // "undeclared action: A" / "undeclared actions: A and B" / "... A, B, and C", as written.
  std::string message() const;
  std::string debug() const;
  friend bool operator==(const ActionNotDefinedError&, const ActionNotDefinedError&) = default;
};

struct TypeShadowingError {
  ast::InternalName shadowed_def;
  ast::InternalName shadowing_def;
  friend bool operator==(const TypeShadowingError&, const TypeShadowingError&) = default;
};

struct ActionShadowingError {
  ast::EntityUID shadowed_def;
  ast::EntityUID shadowing_def;
  friend bool operator==(const ActionShadowingError&, const ActionShadowingError&) = default;
};

struct DuplicateEntityTypeError {
  ast::EntityType ty;
  friend bool operator==(const DuplicateEntityTypeError&, const DuplicateEntityTypeError&) = default;
};

struct DuplicateActionError {
  std::string id;
  friend bool operator==(const DuplicateActionError&, const DuplicateActionError&) = default;
};

struct DuplicateCommonTypeError {
  ast::InternalName ty;
  friend bool operator==(const DuplicateCommonTypeError&, const DuplicateCommonTypeError&) = default;
};

struct CycleInActionHierarchyError {
  ast::EntityUID uid;
  friend bool operator==(const CycleInActionHierarchyError&, const CycleInActionHierarchyError&) = default;
};

struct CycleInCommonTypeReferencesError {
  ast::InternalName ty;
  friend bool operator==(const CycleInCommonTypeReferencesError&, const CycleInCommonTypeReferencesError&) = default;
};

struct ActionEntityTypeDeclaredError {
  friend bool operator==(const ActionEntityTypeDeclaredError&, const ActionEntityTypeDeclaredError&) = default;
};

struct ContextOrShape {
  struct ActionContext {
    ast::EntityUID uid;
    friend bool operator==(const ActionContext&, const ActionContext&) = default;
  };
  struct EntityTypeShape {
    ast::EntityType ty;
    friend bool operator==(const EntityTypeShape&, const EntityTypeShape&) = default;
  };
  std::variant<ActionContext, EntityTypeShape> kind;
  friend bool operator==(const ContextOrShape&, const ContextOrShape&) = default;
};

struct ContextOrShapeNotRecordError {
  ContextOrShape ctx_or_shape;
  friend bool operator==(const ContextOrShapeNotRecordError&, const ContextOrShapeNotRecordError&) = default;
};

// Four retired errors, never produced; they share one message.
struct ActionAttributesContainEmptySetError {
  friend bool operator==(const ActionAttributesContainEmptySetError&, const ActionAttributesContainEmptySetError&) = default;
};
struct UnsupportedActionAttributeError {
  friend bool operator==(const UnsupportedActionAttributeError&, const UnsupportedActionAttributeError&) = default;
};
struct ActionAttrEvalError {
  friend bool operator==(const ActionAttrEvalError&, const ActionAttrEvalError&) = default;
};
struct ExprEscapeUsedError {
  friend bool operator==(const ExprEscapeUsedError&, const ExprEscapeUsedError&) = default;
};

struct UnknownExtensionTypeError {
  ast::Name actual;
  std::optional<std::string> suggested_replacement;  // never printed
  friend bool operator==(const UnknownExtensionTypeError&, const UnknownExtensionTypeError&) = default;
};

struct CommonTypeInvariantViolationError {
  ast::InternalName name;
  friend bool operator==(const CommonTypeInvariantViolationError&, const CommonTypeInvariantViolationError&) = default;
};

struct ActionInvariantViolationError {
  std::vector<ast::EntityUID> euids;  // never empty
  friend bool operator==(const ActionInvariantViolationError&, const ActionInvariantViolationError&) = default;
};

// A type nested too deep for the thread's stack to convert; added after the 25 variants the
// schema's construction names, so that no input can overflow the stack.
struct RecursionLimitError {
  friend bool operator==(const RecursionLimitError&, const RecursionLimitError&) = default;
};

// A hierarchy whose closure would hold more pairs of a member and an ancestor than
// `bound` (`max_hierarchy_pairs`): refused before it is built, since a chain of n holds n²/2.
struct HierarchyTooLargeError {
  enum class Of : std::uint8_t { EntityTypes, Actions };
  Of of = Of::EntityTypes;
  std::size_t bound = 0;
  friend bool operator==(const HierarchyTooLargeError&, const HierarchyTooLargeError&) = default;
};

class SchemaError {
 public:
  // The 25 variants in declaration order, then `RecursionLimitError` and
  // `HierarchyTooLargeError`; the index is `kind()`.
  using Variant = std::variant<JsonSerializationError, JsonDeserializationError, ActionTransitiveClosureError,
                               EntityTypeTransitiveClosureError, UnsupportedFeatureError, UndeclaredEntityTypesError,
                               TypeNotDefinedError, ActionNotDefinedError, TypeShadowingError, ActionShadowingError,
                               DuplicateEntityTypeError, DuplicateActionError, DuplicateCommonTypeError,
                               CycleInActionHierarchyError, CycleInCommonTypeReferencesError,
                               ActionEntityTypeDeclaredError, ContextOrShapeNotRecordError,
                               ActionAttributesContainEmptySetError, UnsupportedActionAttributeError,
                               ActionAttrEvalError, ExprEscapeUsedError, UnknownExtensionTypeError,
                               ast::ReservedNameError, CommonTypeInvariantViolationError, ActionInvariantViolationError,
                               RecursionLimitError, HierarchyTooLargeError>;

  // Every record converts into its variant.
  template <class R>
    requires(!std::is_same_v<std::decay_t<R>, SchemaError> && std::is_constructible_v<Variant, R &&>)
  SchemaError(R&& record) : value_(std::forward<R>(record)) {}  // NOLINT(google-explicit-constructor)

  // A closure error of the action hierarchy: a cycle names its action, anything else is kept.
  static SchemaError from_action_tc_error(TcError<ast::EntityUID> error);

  // Type-not-defined errors merged if any; else action-not-defined errors merged if any;
  // else the first error. The rest are dropped.
  static SchemaError join_nonempty(SchemaError first, std::vector<SchemaError> rest);
  static SchemaError join_nonempty(std::vector<SchemaError> errors);  // non-empty

  const Variant& variant() const { return value_; }
  template <class R>
  const R* as() const { return std::get_if<R>(&value_); }
  std::size_t kind() const { return value_.index(); }
  // "TypeNotDefined", "ReservedName", ...
  std::string_view variant_name() const;

  std::string message() const;
  // `TypeShadowing(TypeShadowingError { shadowed_def: User, shadowing_def: NS::User })`.
  std::string debug() const;

  friend bool operator==(const SchemaError&, const SchemaError&) = default;

 private:
  Variant value_;
};

// The first shadowing violation in name order: an entity or common type outside the empty
// and the reserved namespace whose basename is that of an entity or common type of the empty
// namespace; else an action of a namespaced action type with the id of an action of an
// empty-namespace action type.
std::expected<void, SchemaError> shadowing_checks(const AllDefs& defs);

// Runs `step` on every item, all of them; every success when none failed, else every failure
// in order (never empty). A list is made at its size at once: grown step by step, a large
// schema's list of namespaces would take fresh memory at every doubling.
template <class Out, class E, class Items, class Step>
std::expected<Out, std::vector<E>> partition_nonempty(Items&& items, Step&& step) {
  Out out;
  if constexpr (requires { out.reserve(std::size(items)); }) out.reserve(std::size(items));
  std::vector<E> errors;
  for (auto&& item : items) {
    auto result = step(item);
    if (!result) {
      errors.push_back(std::move(result.error()));
    } else if (errors.empty()) {
      out.insert(out.end(), std::move(*result));
    }
  }
  if (!errors.empty()) return std::unexpected(std::move(errors));
  return out;
}

// Syntax errors of schema text, or errors of its conversion into a document; each list holds
// the errors in order and is never empty. It prints as its first error's message.
struct OrvaneSchemaParseErrors {
  struct SyntaxError {
    std::vector<kernel::Diagnostic> errors;
  };
  struct JsonError {
    std::vector<kernel::Diagnostic> errors;
  };
  std::variant<SyntaxError, JsonError> kind;
  std::string message() const;
};

struct OrvaneSchemaParseError {
  OrvaneSchemaParseErrors errs;
  bool suspect_json_format = false;  // travels with the error, never printed
  // "error parsing schema: {first error}".
  std::string message() const;
};

// True when `src`, after leading Unicode white space, begins with "{".
bool suspect_json_format(std::string_view src);

class OrvaneSchemaError {
 public:
  struct Io {
    std::string message;
  };
  using Variant = std::variant<SchemaError, Io, OrvaneSchemaParseError>;

  template <class R>
    requires(!std::is_same_v<std::decay_t<R>, OrvaneSchemaError> && std::is_constructible_v<Variant, R &&>)
  OrvaneSchemaError(R&& value) : value_(std::forward<R>(value)) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return value_; }
  template <class R>
  const R* as() const { return std::get_if<R>(&value_); }
  std::string message() const;

 private:
  Variant value_;
};

}  // namespace orvane_policy_core::validator::schema
