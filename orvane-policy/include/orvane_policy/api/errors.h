#pragma once
// The errors of the engine's public interface. Most are the core's own error types, shown with
// their text unchanged; the policy-set error and the validation error are this layer's own: the
// first has texts of its own (one table), the second presents a core validation error to the
// diagnostic-report facility (help, labels, source text).
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/ast/request.h"
#include "orvane_policy_core/authorizer/authorizer.h"
#include "orvane_policy_core/entities/entities.h"
#include "orvane_policy_core/est/from_json_error.h"
#include "orvane_policy_core/est/policy.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/parser/err.h"
#include "orvane_policy_core/pst/err.h"
#include "orvane_policy_core/validator/coreschema/request_validation_error.h"
#include "orvane_policy_core/validator/diagnostics/validation_error.h"
#include "orvane_policy_core/validator/diagnostics/validation_warning.h"
#include "orvane_policy_core/validator/orvane_schema/printer.h"
#include "orvane_policy_core/validator/schema/err.h"

namespace orvane_policy {

// Errors that carry a core error and show its text unchanged.
using ParseErrors = orvane_policy_core::parser::ParseErrors;
using SchemaError = orvane_policy_core::validator::schema::SchemaError;
using OrvaneSchemaError = orvane_policy_core::validator::schema::OrvaneSchemaError;
using ToOrvaneSchemaError = orvane_policy_core::validator::orvane_schema::ToOrvaneSchemaSyntaxError;
using RequestValidationError = orvane_policy_core::validator::coreschema::RequestValidationError;
using EntitiesError = orvane_policy_core::entities::EntitiesError;
using ExpressionConstructionError = orvane_policy_core::ast::ExpressionConstructionError;
// "in attribute `{}` of `{}`: {}" ("tag" for a tag).
using EntityAttrEvaluationError = orvane_policy_core::ast::EntityAttrEvaluationError;
// "expression is not a record: {}", the evaluation error's text, or the duplicate-key text.
using ContextCreationError = orvane_policy_core::ast::ContextCreationError;
// "error while evaluating policy `{}`: {}".
using AuthorizationError = orvane_policy_core::authorizer::AuthorizationError;
// The core warning's text; its kinds are the public kinds, in the same order.
using ValidationWarning = orvane_policy_core::validator::diagnostics::ValidationWarning;

// The errors of building and editing a public policy set. Only a few kinds carry a policy id.
class PolicySetError {
 public:
  enum class Kind : std::uint8_t {
    AlreadyDefined,
    Linking,
    ExpectedStatic,
    ExpectedTemplate,
    PolicyNonexistent,
    TemplateNonexistent,
    RemoveTemplateWithActiveLinks,
    RemoveTemplateNotTemplate,
    LinkNonexistent,
    UnlinkLinkNotLink,
    FromJson,
    ToJson,
    JsonPolicySet,
    PstConversion,
  };

  // Kinds that carry an id (`AlreadyDefined`, the remove and unlink kinds) get it here; the
  // other kinds ignore it.
  static PolicySetError of(Kind kind, std::string id = {}) { return PolicySetError(kind, std::move(id)); }
  // `PstConversion`, showing the tree construction error's text.
  static PolicySetError pst_conversion(std::string inner_text) {
    return PolicySetError(Kind::PstConversion, std::move(inner_text));
  }

  Kind kind() const { return kind_; }
  std::string message() const;
  // The kind's name, then what it carries.
  std::string debug_form() const;

 private:
  PolicySetError(Kind kind, std::string data) : kind_(kind), data_(std::move(data)) {}
  Kind kind_;
  std::string data_;  // the policy id, or the inner error's text
};

// Why a policy could not be given as a policy tree (the form its JSON is written from): its text
// did not parse, its link values left a slot empty, its syntax tree did not convert, or the data
// model's policy broke an invariant of the conversion. Each shows its own message.
class PolicyToJsonError {
 public:
  using Variant = std::variant<ParseErrors, orvane_policy_core::est::LinkingError,
                               orvane_policy_core::pst::PstConstructionError, orvane_policy_core::kernel::InternalError>;

  template <class E>
    requires std::is_constructible_v<Variant, E>
  PolicyToJsonError(E error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor): every form is one

  const Variant& variant() const { return error_; }
  template <class E>
  const E* as() const { return std::get_if<E>(&error_); }
  std::string message() const;

 private:
  Variant error_;
};

// Why a policy could not be read back from its policy tree. Nothing in this system reads one
// back, so no operation returns it; it shows the text of the tree's conversion error it holds.
struct PolicyFromJsonError {
  orvane_policy_core::est::FromJsonError inner;

  std::string message() const { return inner.message(); }
  // "PolicyFromJsonError { inner: <the inner error's debug form> }".
  std::string debug_form() const { return "PolicyFromJsonError { inner: " + inner.debug_form() + " }"; }
};

// A span of the source text with an optional caption, as the report facility draws it.
using LabeledSpan = orvane_policy_core::kernel::LabeledSpan;

// The public validation error: the core error, kept unchanged, under the public kind order.
class ValidationError {
 public:
  enum class Kind : std::uint8_t {
    UnrecognizedEntityType,
    UnrecognizedActionId,
    InvalidActionApplication,
    UnexpectedType,
    IncompatibleTypes,
    UnsafeAttributeAccess,
    UnsafeOptionalAttributeAccess,
    UnsafeTagAccess,
    NoTagsAllowed,
    UndefinedFunction,
    WrongNumberArguments,
    FunctionArgumentValidation,
    EmptySetForbidden,
    NonLitExtConstructor,
    InternalInvariantViolation,
    EntityDerefLevelViolation,
    InvalidEnumEntity,
    // The type checker ran out of stack on a deep policy.
    RecursionLimit,
  };
  // Every kind answers the same; nothing reads it.
  enum class Severity : std::uint8_t { Error };

  explicit ValidationError(orvane_policy_core::validator::diagnostics::ValidationError core);

  Kind kind() const { return kind_; }
  const orvane_policy_core::validator::diagnostics::ValidationError& core() const { return core_; }
  const orvane_policy_core::ast::PolicyID& policy_id() const { return core_.policy_id(); }

  // The core error's text.
  std::string message() const { return core_.message(); }
  // The core error's help, for the kinds that offer one; nothing for the others.
  std::optional<std::string> help() const;
  std::vector<LabeledSpan> labels() const;
  // The whole source text the error's location points into, when it has a location.
  std::optional<std::string> source_code() const;
  Severity severity() const { return Severity::Error; }
  // What the report facility is handed: the message, the help above and the labels.
  orvane_policy_core::kernel::Diagnostic to_diagnostic() const;

 private:
  orvane_policy_core::validator::diagnostics::ValidationError core_;
  Kind kind_;
};

}  // namespace orvane_policy
