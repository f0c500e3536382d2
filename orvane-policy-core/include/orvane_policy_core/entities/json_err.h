#pragma once
// Errors of turning the in-memory JSON value notation back into engine values, and the place
// they name. Only the forms the notation's conversions raise here are defined.
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane_policy_core/ast/entity_uid.h"

namespace orvane_policy_core::entities::json {

// Where in the input a conversion failed.
class JsonDeserializationErrorContext {
 public:
  struct EntityAttribute {
    ast::EntityUID uid;
    std::string attr;
  };
  struct EntityTag {
    ast::EntityUID uid;
    std::string tag;
  };
  struct EntityParents {
    ast::EntityUID uid;
  };
  struct EntityUid {};
  struct Context {};
  struct Policy {
    std::string id;
  };
  struct TemplateLink {};
  struct Unknown {};
  using Variant = std::variant<EntityAttribute, EntityTag, EntityParents, EntityUid, Context,
                               Policy, TemplateLink, Unknown>;

  explicit JsonDeserializationErrorContext(Variant value) : value_(std::move(value)) {}
  static JsonDeserializationErrorContext entity_uid() { return JsonDeserializationErrorContext(EntityUid{}); }

  const Variant& variant() const { return value_; }
  // "in uid field of <unknown entity>", "in attribute `a` on `User::\"x\"`", ...
  std::string message() const;

 private:
  Variant value_;
};

enum class EscapeKind { Entity, Extension };
// "__entity" or "__extn".
std::string_view to_string(EscapeKind kind);

// A general JSON value as messages show it: arrays with ", ", objects with their keys sorted,
// entries joined by "," and each value in compact JSON.
std::string display_value(const nlohmann::json& value);

class JsonDeserializationError {
 public:
  // An escape whose name text does not read; `errs` is the display of the parse errors.
  struct ParseEscape {
    EscapeKind kind;
    std::string value;
    std::string errs;
  };
  struct ExpectedLiteralEntityRef {
    std::shared_ptr<const JsonDeserializationErrorContext> ctx;
    nlohmann::json got;
  };
  struct ExprTag {
    std::shared_ptr<const JsonDeserializationErrorContext> ctx;
  };
  struct Null {
    std::shared_ptr<const JsonDeserializationErrorContext> ctx;
  };
  using Variant = std::variant<ParseEscape, ExpectedLiteralEntityRef, ExprTag, Null>;

  explicit JsonDeserializationError(Variant value) : value_(std::move(value)) {}
  static JsonDeserializationError expected_entity_ref(JsonDeserializationErrorContext ctx,
                                                      nlohmann::json got);

  const Variant& variant() const { return value_; }
  std::string message() const;

 private:
  Variant value_;
};

}  // namespace orvane_policy_core::entities::json
