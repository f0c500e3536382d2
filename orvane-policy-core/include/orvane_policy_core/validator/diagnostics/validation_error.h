#pragma once
// The error the validator returns: one of 17 kinds (and `RecursionLimit` after them), in this order, each a struct of
// `validation_errors.h`. Equality and hashing cover the kind and every field, the location
// included, so identical findings merge in hash sets. The public interface shows the message,
// the help text and one unnamed label over the location.
//
// The two suggestion searches ("did you mean") read the schema's declared entity types and
// actions in the names' order, so a suggestion never depends on a hash order.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/hashing.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/validator/diagnostics/validation_errors.h"
#include "orvane_policy_core/validator/types/schema_queries.h"

namespace orvane_policy_core::validator::diagnostics {

namespace ve = validation_errors;

class ValidationError {
 public:
  using Variant = std::variant<ve::UnrecognizedEntityType, ve::UnrecognizedActionId, ve::InvalidActionApplication,
                               ve::UnexpectedType, ve::IncompatibleTypes, ve::UnsafeAttributeAccess,
                               ve::UnsafeOptionalAttributeAccess, ve::UnsafeTagAccess, ve::NoTagsAllowed,
                               ve::UndefinedFunction, ve::WrongNumberArguments, ve::FunctionArgumentValidation,
                               ve::EmptySetForbidden, ve::NonLitExtConstructor, ve::InternalInvariantViolation,
                               ve::InvalidEnumEntity, ve::EntityDerefLevelViolation, ve::RecursionLimit>;

  template <class K>
    requires std::constructible_from<Variant, K>
  ValidationError(K kind) : value_(std::move(kind)) {}

  // The types become an ordered set (duplicates merge).
  static ValidationError incompatible_types(ve::SourceLoc source_loc, ast::PolicyID policy_id,
                                            std::vector<types::Type> types, types::LubHelp hint,
                                            ve::LubContext context);

  const Variant& variant() const { return value_; }
  std::size_t kind_index() const { return value_.index(); }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }

  const ve::SourceLoc& source_loc() const;
  const ast::PolicyID& policy_id() const;
  std::string message() const;
  std::optional<std::string> help() const;
  // Message, help and one unnamed label over the location when there is one.
  kernel::Diagnostic to_diagnostic() const;

  friend bool operator==(const ValidationError&, const ValidationError&) = default;
  void hash_into(ast::Hasher& hasher) const;

 private:
  Variant value_;
};

// The declared entity type whose printed name is closest to `name` by edit distance (the first
// of equally close ones in name order); nothing when the name is empty or none is declared.
std::optional<std::string> get_suggested_entity_type(const ast::EntityType& name,
                                                     const types::ValidatorSchemaQueries& schema);

// A declared action whose own id holds `Action::<id>` (bare or with the id quoted) asks
// whether the type was meant to be part of the id; else the declared action whose printed uid
// is closest to the bare id. Actions are read in uid order.
std::optional<ve::UnrecognizedActionIdHelp> unrecognized_action_id_help(const ast::EntityUID& uid,
                                                                        const types::ValidatorSchemaQueries& schema);

}  // namespace orvane_policy_core::validator::diagnostics

template <>
struct std::hash<orvane_policy_core::validator::diagnostics::ValidationError>
    : orvane_policy_core::ast::KeyedHash<orvane_policy_core::validator::diagnostics::ValidationError> {};
