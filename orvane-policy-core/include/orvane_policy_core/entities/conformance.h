#pragma once
// Whether an entity, an entity uid or a value fits a schema. The store runs the checker on every
// entity it takes in when its caller gives a schema; the request checks call `validate_euid` and
// `validate_euids_in_partial_value` directly.
//
// Every check stops at its first failure and reports that one. The steps of `validate_entity`
// run in a fixed order (action entities; declared type; the uid's own id; required attributes;
// attributes; ancestors; tags), and within a step attributes and tags are visited in name
// order and ancestors parents first, each group in uid order, so the reported failure is the
// same on every run.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/extension.h"
#include "orvane_policy_core/ast/partial_value.h"
#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/entities/invalid_enum_entity.h"
#include "orvane_policy_core/entities/restricted_typecheck.h"
#include "orvane_policy_core/entities/schema.h"
#include "orvane_policy_core/entities/type_mismatch.h"

namespace orvane_policy_core::entities::conformance {

// Whether a checked value was an attribute or a tag.
enum class AttrOrTag : std::uint8_t { Attr, Tag };
// "attribute" or "tag".
std::string_view to_string(AttrOrTag which);
// "Attr" or "Tag".
std::string_view debug_form(AttrOrTag which);

// An entity whose type the schema does not declare; the declared types of the same basename
// (in any namespace) are carried for callers, not printed.
struct UnexpectedEntityTypeError {
  ast::EntityUID uid;
  std::vector<ast::EntityType> suggested_types;
};

class EntitySchemaConformanceError {
 public:
  struct UnexpectedEntityAttr {
    ast::EntityUID uid;
    std::string attr;
  };
  struct UnexpectedEntityTag {
    ast::EntityUID uid;
    std::string tag;
  };
  struct MissingRequiredEntityAttr {
    ast::EntityUID uid;
    std::string attr;
  };
  struct TypeMismatch {
    ast::EntityUID uid;
    std::string attr_or_tag;
    AttrOrTag context;
    json::TypeMismatchError err;
  };
  struct InvalidAncestorType {
    ast::EntityUID uid;
    std::shared_ptr<const ast::EntityType> ancestor_ty;
  };
  struct UndeclaredAction {
    ast::EntityUID uid;
  };
  struct ActionDeclarationMismatch {
    ast::EntityUID uid;
  };
  struct ExtensionFunctionLookup {
    ast::EntityUID uid;
    std::string attr_or_tag;
    AttrOrTag context;
    orvane_policy_core::extensions::ExtensionFunctionLookupError err;
  };
  // In declaration order; the index selects the message template.
  using Variant = std::variant<UnexpectedEntityAttr, UnexpectedEntityTag, MissingRequiredEntityAttr, TypeMismatch,
                               InvalidAncestorType, UnexpectedEntityTypeError, UndeclaredAction,
                               ActionDeclarationMismatch, ExtensionFunctionLookup, InvalidEnumEntityError>;

  template <class V>
    requires std::constructible_from<Variant, V>
  EntitySchemaConformanceError(V v) : value_(std::move(v)) {}

  static EntitySchemaConformanceError type_mismatch(ast::EntityUID uid, std::string name, AttrOrTag context,
                                                    json::TypeMismatchError err);
  static EntitySchemaConformanceError extension_function_lookup(ast::EntityUID uid, std::string name,
                                                                AttrOrTag context,
                                                                orvane_policy_core::extensions::ExtensionFunctionLookupError err);
  static EntitySchemaConformanceError unexpected_entity_tag(ast::EntityUID uid, std::string tag);
  static EntitySchemaConformanceError invalid_ancestor_type(ast::EntityUID uid, ast::EntityType ancestor_ty);

  const Variant& variant() const { return value_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  // "attribute `a` on `User::\"x\"` should not exist according to the schema", ...
  std::string message() const;
  // The kind and its fields: `UndeclaredAction { uid: Action::"view" }`.
  std::string debug_form() const;

 private:
  Variant value_;
};

// Checks entities against one schema with one extension registry; both are borrowed and must
// outlive the checker.
class EntitySchemaConformanceChecker {
 public:
  EntitySchemaConformanceChecker(const json::schema::Schema& schema, const ast::ExtensionFunctionLookup& extensions)
      : schema_(schema), extensions_(extensions) {}

  std::expected<void, EntitySchemaConformanceError> validate_entity(const ast::Entity& entity) const;

 private:
  const json::schema::Schema& schema_;
  const ast::ExtensionFunctionLookup& extensions_;
};

// An id of an enumerated type that is not one of its choices fails with `InvalidEnumEntity`; an
// action uid the schema does not declare with `UndeclaredAction`. A uid of an undeclared
// non-action type passes.
std::expected<void, EntitySchemaConformanceError> validate_euid(const json::schema::Schema& schema,
                                                                const ast::EntityUID& uid);

// `validate_euid` on every entity uid literal inside the value (a residual is walked as it is);
// the first failure.
std::expected<void, EntitySchemaConformanceError> validate_euids_in_partial_value(
    const json::schema::Schema& schema, const ast::PartialValue& value);

// A value against a declared type. A residual that is not a restricted expression passes.
std::expected<void, TypecheckError> typecheck_value_against_schematype(const ast::PartialValue& value,
                                                                       const ast::SchemaType& expected,
                                                                       const ast::ExtensionFunctionLookup& extensions);

}  // namespace orvane_policy_core::entities::conformance
