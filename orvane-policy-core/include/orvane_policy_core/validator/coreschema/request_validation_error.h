#pragma once
// Why a request does not fit the schema: exactly one of eight kinds, each one record whose
// message is the error's text. The six records of this header carry no help text; the two
// borrowed ones (an unknown extension function, an id outside an enumerated type's choices)
// keep their own messages and help.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/entities/invalid_enum_entity.h"

namespace orvane_policy_core::validator::coreschema {

struct UndeclaredActionError {
  std::shared_ptr<const ast::EntityUID> action;
  // "request's action `{}` is not declared in the schema".
  std::string message() const;
};

struct UndeclaredPrincipalTypeError {
  ast::EntityType principal_type;
  // "principal type `{}` is not declared in the schema".
  std::string message() const;
};

struct UndeclaredResourceTypeError {
  ast::EntityType resource_type;
  // "resource type `{}` is not declared in the schema".
  std::string message() const;
};

struct InvalidPrincipalTypeError {
  ast::EntityType principal_type;
  std::shared_ptr<const ast::EntityUID> action;
  // "principal type `{}` is not valid for `{}`".
  std::string message() const;
};

struct InvalidResourceTypeError {
  ast::EntityType resource_type;
  std::shared_ptr<const ast::EntityUID> action;
  // "resource type `{}` is not valid for `{}`".
  std::string message() const;
};

struct InvalidContextError {
  ast::Context context;
  std::shared_ptr<const ast::EntityUID> action;
  // "context `{}` is not valid for `{}`", the context printed with at most 5 elements per
  // record or set.
  std::string message() const;
};

class RequestValidationError {
 public:
  using Variant = std::variant<UndeclaredActionError, UndeclaredPrincipalTypeError, UndeclaredResourceTypeError,
                               InvalidPrincipalTypeError, InvalidResourceTypeError, InvalidContextError,
                               extensions::ExtensionFunctionLookupError, entities::conformance::InvalidEnumEntityError>;

  template <class V>
    requires std::constructible_from<Variant, V>
  RequestValidationError(V v) : value_(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  const Variant& variant() const { return value_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  std::string message() const;
  // Only an invalid enumerated id has help.
  std::optional<std::string> help() const;

 private:
  Variant value_;
};

}  // namespace orvane_policy_core::validator::coreschema
