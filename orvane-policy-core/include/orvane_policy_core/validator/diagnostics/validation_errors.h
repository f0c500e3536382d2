#pragma once
// One struct per kind of validation error, with the small types their messages print: attribute
// access paths, the help hints of unexpected types, the places where types must be compatible.
// Every struct starts with where the problem is (`source_loc`) and the policy or template it is
// in (`policy_id`, printed bare), and renders its own message and optional help text; the texts
// are data, in one table per family in the implementation. `validation_error.h` gathers the
// kinds into the one error type the validator returns.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/policy.h"
#include "orvane_policy_core/entities/invalid_enum_entity.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/validator/types/typed_expr.h"
#include "orvane_policy_core/validator/types/types.h"

namespace orvane_policy_core::validator::diagnostics::validation_errors {

using types::LubHelp;
using types::Type;
using SourceLoc = std::optional<parser::Loc>;

enum class UnexpectedTypeHelp : std::uint8_t {
  TryUsingLike,
  TryUsingContains,
  TryUsingSingleContains,
  TryUsingHas,
  TryUsingIs,
  TryUsingIn,
  TryUsingEqEmptyString,
  TypeTestNotSupported,
  ConcatenationNotSupported,
  SetOperationsNotSupported,
};
std::string_view help_text(UnexpectedTypeHelp help);

// Where types must be compatible.
enum class LubContext : std::uint8_t { Set, Conditional, Equality, Contains, ContainsAnyAll, GetTag };
// "elements of a set", "both branches of a conditional", ...
std::string_view context_text(LubContext context);

struct UnrecognizedActionIdHelp {
  enum class Kind : std::uint8_t { AvoidActionTypeInActionId, SuggestAlternative };
  Kind kind;
  std::string uid;  // a declared action's printed uid
  friend bool operator==(const UnrecognizedActionIdHelp&, const UnrecognizedActionIdHelp&) = default;
};

// The path of an attribute access for messages, stored innermost first: element 0 is the
// attribute whose access is reported, the last element the one read first from the base.
class AttributeAccess {
 public:
  struct OnEntity {
    types::EntityLUB lub;
    std::vector<std::string> path;
    friend bool operator==(const OnEntity&, const OnEntity&) = default;
  };
  struct Context {
    ast::EntityUID action;
    std::vector<std::string> path;
    friend bool operator==(const Context&, const Context&) = default;
  };
  struct Other {
    std::vector<std::string> path;
    friend bool operator==(const Other&, const Other&) = default;
  };
  using Variant = std::variant<OnEntity, Context, Other>;

  AttributeAccess(Variant value) : value_(std::move(value)) {}

  // Starts the path with `attr`, then walks down attribute accesses of `expr` until a node the
  // checker typed as an entity bound (`OnEntity`), `context` in an environment with a declared
  // action (`Context`; `declared_action` is null in the environment of undeclared actions), or
  // anything else (`Other`).
  static AttributeAccess from_expr(const ast::EntityUID* declared_action, const types::TypedExpr& expr,
                                   std::string attr);

  const Variant& variant() const { return value_; }
  const std::vector<std::string>& path() const;

  // "`a.b` on entity type `User`", "`a[\"x y\"]` in context for Action::\"view\"", "`a`".
  std::string to_string() const;
  // The has-test that would guard the access: "e.a has b", "context has \"x y\"".
  std::string has_guard() const;

  friend bool operator==(const AttributeAccess&, const AttributeAccess&) = default;

 private:
  Variant value_;
};

enum class EntityDerefViolationKindTag : std::uint8_t { MaximumLevelExceeded, LiteralDerefTarget };
struct EntityDerefViolationKind {
  EntityDerefViolationKindTag kind;
  std::uint32_t allowed_level = 0;
  std::uint32_t actual_level = 0;
  static EntityDerefViolationKind maximum_level_exceeded(std::uint32_t allowed, std::uint32_t actual) {
    return {EntityDerefViolationKindTag::MaximumLevelExceeded, allowed, actual};
  }
  static EntityDerefViolationKind literal_deref_target() { return {EntityDerefViolationKindTag::LiteralDerefTarget}; }
  std::string to_string() const;
  friend bool operator==(const EntityDerefViolationKind&, const EntityDerefViolationKind&) = default;
};

#define ORVANE_VALIDATION_ERROR_COMMON(Self)                   \
  SourceLoc source_loc;                                        \
  ast::PolicyID policy_id;                                     \
  std::string message() const;                                 \
  std::optional<std::string> help() const;                     \
  friend bool operator==(const Self&, const Self&) = default;

struct UnrecognizedEntityType {
  ORVANE_VALIDATION_ERROR_COMMON(UnrecognizedEntityType)
  std::string actual_entity_type;
  std::optional<std::string> suggested_entity_type;
};

struct UnrecognizedActionId {
  ORVANE_VALIDATION_ERROR_COMMON(UnrecognizedActionId)
  std::string actual_action_id;
  std::optional<UnrecognizedActionIdHelp> hint;
};

struct InvalidActionApplication {
  ORVANE_VALIDATION_ERROR_COMMON(InvalidActionApplication)
  bool would_in_fix_principal = false;
  bool would_in_fix_resource = false;
};

struct UnexpectedType {
  ORVANE_VALIDATION_ERROR_COMMON(UnexpectedType)
  std::vector<Type> expected;
  Type actual = Type::never();
  std::optional<UnexpectedTypeHelp> help_hint;
};

struct IncompatibleTypes {
  ORVANE_VALIDATION_ERROR_COMMON(IncompatibleTypes)
  std::set<Type> types;
  LubHelp hint = LubHelp::None;
  LubContext context = LubContext::Set;
};

struct UnsafeAttributeAccess {
  ORVANE_VALIDATION_ERROR_COMMON(UnsafeAttributeAccess)
  AttributeAccess attribute_access;
  std::optional<std::string> suggestion;
  bool may_exist = false;
};

struct UnsafeOptionalAttributeAccess {
  ORVANE_VALIDATION_ERROR_COMMON(UnsafeOptionalAttributeAccess)
  AttributeAccess attribute_access;
};

struct UnsafeTagAccess {
  ORVANE_VALIDATION_ERROR_COMMON(UnsafeTagAccess)
  std::optional<types::EntityLUB> entity_ty;
  types::TypedExpr tag;
};

struct NoTagsAllowed {
  ORVANE_VALIDATION_ERROR_COMMON(NoTagsAllowed)
  std::optional<ast::EntityType> entity_ty;
};

struct UndefinedFunction {
  ORVANE_VALIDATION_ERROR_COMMON(UndefinedFunction)
  std::string name;
};

struct WrongNumberArguments {
  ORVANE_VALIDATION_ERROR_COMMON(WrongNumberArguments)
  std::size_t expected = 0;
  std::size_t actual = 0;
};

struct FunctionArgumentValidation {
  ORVANE_VALIDATION_ERROR_COMMON(FunctionArgumentValidation)
  std::string msg;
  std::optional<std::string> help_msg;
};

struct EmptySetForbidden {
  ORVANE_VALIDATION_ERROR_COMMON(EmptySetForbidden)
};

struct NonLitExtConstructor {
  ORVANE_VALIDATION_ERROR_COMMON(NonLitExtConstructor)
};

struct InternalInvariantViolation {
  ORVANE_VALIDATION_ERROR_COMMON(InternalInvariantViolation)
};

struct InvalidEnumEntity {
  ORVANE_VALIDATION_ERROR_COMMON(InvalidEnumEntity)
  entities::conformance::InvalidEnumEntityError err;
};

struct EntityDerefLevelViolation {
  ORVANE_VALIDATION_ERROR_COMMON(EntityDerefLevelViolation)
  EntityDerefViolationKind violation_kind;
};

// The condition nests too deeply for the checker's stack in some request environment: it was
// not (fully) checked there. Added after the 17 kinds so that such a policy never passes
// validation silently.
struct RecursionLimit {
  ORVANE_VALIDATION_ERROR_COMMON(RecursionLimit)
};

// Of the same family but never one of the validator's errors: a kind of the public validation
// error only.
struct HierarchyNotRespected {
  ORVANE_VALIDATION_ERROR_COMMON(HierarchyNotRespected)
};

#undef ORVANE_VALIDATION_ERROR_COMMON

// The "expected" text of `UnexpectedType`: one type alone, otherwise joined with ", or ".
std::string expected_types_text(const std::vector<Type>& types);
// The types of `IncompatibleTypes`: "A", "A and B", "A, B, and C".
std::string incompatible_types_text(const std::set<Type>& types);

}  // namespace orvane_policy_core::validator::diagnostics::validation_errors
