/*
 * Builds the texts for requests that do not fit the schema. Each kind of error formats its own
 * message from the types, action or context it holds, and the wrapper forwards to whichever kind
 * it currently stores. Help text exists for one kind only.
 */
#include "orvane_policy_core/validator/coreschema/request_validation_error.h"

namespace orvane_policy_core::validator::coreschema {

namespace {

// A context prints at most this many elements per record or set in a message.
constexpr std::size_t context_print_limit = 5;

}  // namespace

std::string UndeclaredActionError::message() const {
  return "request's action `" + action->to_string() + "` is not declared in the schema";
}

std::string UndeclaredPrincipalTypeError::message() const {
  return "principal type `" + principal_type.to_string() + "` is not declared in the schema";
}

std::string UndeclaredResourceTypeError::message() const {
  return "resource type `" + resource_type.to_string() + "` is not declared in the schema";
}

std::string InvalidPrincipalTypeError::message() const {
  return "principal type `" + principal_type.to_string() + "` is not valid for `" + action->to_string() + "`";
}

// Unlike the undeclared-type error, this one also names the action, because the type is judged
// against that action.
std::string InvalidResourceTypeError::message() const {
  return "resource type `" + resource_type.to_string() + "` is not valid for `" + action->to_string() + "`";
}

std::string InvalidContextError::message() const {
  return "context `" + context.to_string_bounded(context_print_limit) + "` is not valid for `" + action->to_string() +
         "`";
}

// The generic lambda compiles only if every alternative has a message method, so a new kind must
// bring one.
std::string RequestValidationError::message() const {
  return std::visit([](const auto& record) { return record.message(); }, value_);
}

std::optional<std::string> RequestValidationError::help() const {
  // Only the enumerated-entity error carries advice of its own; the other kinds give nullopt.
  if (const auto* invalid = std::get_if<entities::conformance::InvalidEnumEntityError>(&value_)) return invalid->help();
  return std::nullopt;
}

}  // namespace orvane_policy_core::validator::coreschema
