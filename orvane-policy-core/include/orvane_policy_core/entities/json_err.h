#pragma once
// Errors of the engine's JSON value notation: turning it back into engine values
// (`JsonDeserializationError`, with the place it names, `JsonDeserializationErrorContext`) and
// writing values into it (`JsonSerializationError`). Every message is ours; the JSON library's
// own texts appear only inside the two kinds that wrap a reader or writer failure.
//
// The conversions of the value form raise `ParseEscape`, `ExprTag`, `Null` and
// `ExpectedLiteralEntityRef`; the other kinds are the notation's errors for entity and schema
// data, defined so the type is whole.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/evaluation_error.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/ast/schema_type.h"
#include "orvane_policy_core/entities/conformance.h"
#include "orvane_policy_core/entities/json_text.h"
#include "orvane_policy_core/entities/type_mismatch.h"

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
    ast::PolicyID id;
  };
  struct TemplateLink {};
  struct Unknown {};
  using Variant = std::variant<EntityAttribute, EntityTag, EntityParents, EntityUid, Context, Policy, TemplateLink,
                               Unknown>;

  template <class V>
    requires std::constructible_from<Variant, V>
  JsonDeserializationErrorContext(V value) : value_(std::move(value)) {}
  static JsonDeserializationErrorContext entity_uid() { return EntityUid{}; }

  const Variant& variant() const { return value_; }
  // "in uid field of <unknown entity>", "in attribute `a` on `User::\"x\"`", ...
  std::string message() const;
  // `EntityAttribute { uid: User::"x", attr: "a" }`, `EntityUid`, ...
  std::string debug_form() const;

 private:
  Variant value_;
};

// Asked for the context only when an error that carries one is built.
using ContextProducer = std::function<JsonDeserializationErrorContext()>;

enum class EscapeKind : std::uint8_t { Entity, Extension };
// "__entity" or "__extn".
std::string_view to_string(EscapeKind kind);
// "Entity" or "Extension".
std::string_view debug_form(EscapeKind kind);

// What an error quotes: a JSON value, or an engine expression (shown as policy text).
using JsonValueOrExpr = std::variant<JsonValue, ast::Expr>;
std::string display_json_value(const JsonValueOrExpr& value);

// A failure of the JSON reader or writer, with its own text.
struct JsonError {
  std::string message;
};

class JsonDeserializationError {
 public:
  using Context = std::shared_ptr<const JsonDeserializationErrorContext>;

  struct Serde {
    JsonError error;
  };
  // An escape whose name text does not read; `errs` is the display of the parse errors.
  struct ParseEscape {
    EscapeKind kind;
    std::string value;
    std::string errs;
  };
  struct RestrictedExpressionError {
    ast::RestrictedExpressionError error;
  };
  struct ExpectedLiteralEntityRef {
    Context ctx;
    std::shared_ptr<const JsonValueOrExpr> got;
  };
  struct ExpectedExtnValue {
    Context ctx;
    std::shared_ptr<const JsonValueOrExpr> got;
  };
  struct ActionParentIsNotAction {
    ast::EntityUID uid;
    ast::EntityUID parent;
  };
  struct MissingImpliedConstructor {
    Context ctx;
    std::shared_ptr<const ast::SchemaType> return_type;
  };
  struct IncorrectNumOfArguments {
    std::size_t expected_arg_num;
    std::size_t provided_arg_num;
    std::string func_name;
  };
  struct FailedExtensionFunctionLookup {
    orvane_policy_core::extensions::ExtensionFunctionLookupError error;
  };
  struct DuplicateKey {
    Context ctx;
    std::string key;
  };
  struct EntityAttributeEvaluation {
    ast::EntityAttrEvaluationError error;
  };
  struct EntitySchemaConformance {
    conformance::EntitySchemaConformanceError error;
  };
  struct UnexpectedRecordAttr {
    Context ctx;
    std::string record_attr;
  };
  struct MissingRequiredRecordAttr {
    Context ctx;
    std::string record_attr;
  };
  struct TypeMismatch {
    Context ctx;
    TypeMismatchError err;
  };
  struct ExprTag {
    Context ctx;
  };
  struct Null {
    Context ctx;
  };
  struct ReservedName {
    ast::ReservedNameError error;
  };
  struct UnsupportedEntityTags {};

  // In declaration order; the index selects the message template.
  using Variant = std::variant<Serde, ParseEscape, RestrictedExpressionError, ExpectedLiteralEntityRef,
                               ExpectedExtnValue, ActionParentIsNotAction, MissingImpliedConstructor,
                               IncorrectNumOfArguments, FailedExtensionFunctionLookup, DuplicateKey,
                               EntityAttributeEvaluation, EntitySchemaConformance, UnexpectedRecordAttr,
                               MissingRequiredRecordAttr, TypeMismatch, ExprTag, Null, ReservedName,
                               UnsupportedEntityTags>;

  template <class V>
    requires std::constructible_from<Variant, V>
  JsonDeserializationError(V value) : value_(std::move(value)) {}

  static Context context(JsonDeserializationErrorContext ctx) {
    return std::make_shared<const JsonDeserializationErrorContext>(std::move(ctx));
  }
  static JsonDeserializationError duplicate_key(JsonDeserializationErrorContext ctx, std::string key);
  static JsonDeserializationError expected_entity_ref(JsonDeserializationErrorContext ctx, JsonValueOrExpr got);

  const Variant& variant() const { return value_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  std::string message() const;
  // The kind and its fields: `ExprTag { ctx: EntityUid }`.
  std::string debug_form() const;

 private:
  Variant value_;
};

class JsonSerializationError {
 public:
  struct WriterError {
    JsonError error;
  };
  struct CallWithoutArguments {
    ast::Name func_name;
  };
  struct ReservedRecordKey {
    std::string key;
  };
  struct UnexpectedExpressionKind {
    ast::ExprKind kind;
  };
  struct ResidualExpr {
    ast::Expr residual;
  };
  struct CallWithManyArguments {
    ast::Name func_name;
  };
  using Variant = std::variant<WriterError, CallWithoutArguments, ReservedRecordKey, UnexpectedExpressionKind,
                               ResidualExpr, CallWithManyArguments>;

  template <class V>
    requires std::constructible_from<Variant, V>
  JsonSerializationError(V value) : value_(std::move(value)) {}

  const Variant& variant() const { return value_; }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  // "unsupported call to `decimal` with 0 arguments", ...
  std::string message() const;

 private:
  Variant value_;
};

}  // namespace orvane_policy_core::entities::json
