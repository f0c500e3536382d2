/*
 * Holds the wording of each kind of validation error: one message saying what is wrong and one
 * optional help text saying what to try. Shared helpers format type lists, the policy prefix and
 * the fixed texts chosen by an enum value. Every kind defines both methods, even when it has no
 * advice, because the error wrapper calls them on whichever kind it stores.
 */
#include "orvane_policy_core/validator/diagnostics/validation_errors.h"

#include <array>

namespace orvane_policy_core::validator::diagnostics::validation_errors {

namespace {

// The enum value is used directly as the index here, so these texts must stay in the order of the
// enumerators. A new enumerator needs its text at the same position and a larger array size.
constexpr std::array<std::string_view, 10> unexpected_type_help_texts{{
    "try using `like` to examine the contents of a string",
    "try using `contains`, `containsAny`, or `containsAll` to examine the contents of a set",
    "try using `contains` to test if a single element is in a set",
    "try using `has` to test for an attribute",
    "try using `is` to test for an entity type",
    "try using `in` for entity hierarchy membership",
    "try using `== \"\"` to test if a string is empty",
    "Orvane only supports run time type tests for entities",
    "Orvane does not support string concatenation",
    "Orvane does not support computing the union, intersection, or difference of sets",
}};

// Each text is the subject of a sentence that goes on with "must have compatible types", so it has
// to read as a plural noun phrase. The order follows the enumerators of the context enum.
constexpr std::array<std::string_view, 6> lub_context_texts{{
    "elements of a set",
    "both branches of a conditional",
    "both operands to a `==` expression",
    "elements of the first operand and the second operand to a `contains` expression",
    "elements of both set operands to a `containsAll` or `containsAny` expression",
    "tag types for a `.getTag()` operation",
}};

// The project has no public address yet; the texts name its issue tracker in words.
constexpr std::string_view issue_tracker = "<the project's issue tracker>";

// The trailing comma and space let the caller append the rest of the sentence directly.
std::string for_policy(const ast::PolicyID& id) { return "for policy `" + id.as_str() + "`, "; }

}  // namespace

// There is no range check, so a value outside the table would be undefined behaviour.
std::string_view help_text(UnexpectedTypeHelp help) { return unexpected_type_help_texts[static_cast<std::size_t>(help)]; }
std::string_view context_text(LubContext context) { return lub_context_texts[static_cast<std::size_t>(context)]; }

// The levels are read only when the kind is not a literal target. With an actual level of 3 and an
// allowed level of 2 the text ends "requires level 3, which exceeds the maximum allowed level
// (2)".
std::string EntityDerefViolationKind::to_string() const {
  if (kind == EntityDerefViolationKindTag::LiteralDerefTarget) return "entity literals cannot be dereferenced at any level";
  return "this policy requires level " + std::to_string(actual_level) + ", which exceeds the maximum allowed level (" +
         std::to_string(allowed_level) + ")";
}

// Joins the alternatives in the order given: A, B and C become "A, or B, or C". An empty list
// gives an empty string.
std::string expected_types_text(const std::vector<Type>& types) {
  if (types.size() == 1) return types.front().to_string();
  std::string out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", or ";
    out += types[i].to_string();
  }
  return out;
}

// Two types read "A and B", while three read "A, B, and C". The order is that of the set, so it
// does not depend on where the types occurred in the policy.
std::string incompatible_types_text(const std::set<Type>& types) {
  std::string out;
  std::size_t i = 0;
  for (const Type& t : types) {
    if (i > 0) {
      // The separator is chosen before each type but the first. For three types, i = 1 gives a
      // plain comma and i = 2, being the last, gives the comma with "and".
      if (types.size() == 2) out += " and ";
      else if (i + 1 == types.size()) out += ", and ";
      else out += ", ";
    }
    out += t.to_string();
    ++i;
  }
  return out;
}

// ---- messages and help, one pair per kind

std::string UnrecognizedEntityType::message() const {
  return for_policy(policy_id) + "unrecognized entity type `" + actual_entity_type + "`";
}
std::optional<std::string> UnrecognizedEntityType::help() const {
  if (!suggested_entity_type) return std::nullopt;
  return "did you mean `" + *suggested_entity_type + "`?";
}

std::string UnrecognizedActionId::message() const {
  return for_policy(policy_id) + "unrecognized action `" + actual_action_id + "`";
}
std::optional<std::string> UnrecognizedActionId::help() const {
  if (!hint) return std::nullopt;
  // Here the uid is a declared action whose id seems to repeat the type, so the question is about
  // including the type rather than about a misspelling.
  if (hint->kind == UnrecognizedActionIdHelp::Kind::AvoidActionTypeInActionId) {
    return "did you intend to include the type in action `" + hint->uid + "`?";
  }
  return "did you mean `" + hint->uid + "`?";
}

std::string InvalidActionApplication::message() const {
  return for_policy(policy_id) + "unable to find an applicable action given the policy scope constraints";
}
std::optional<std::string> InvalidActionApplication::help() const {
  // The case where both clauses could be fixed must come first, or the single-clause tests below
  // would answer it with only half the advice.
  if (would_in_fix_principal && would_in_fix_resource) {
    return "try replacing `==` with `in` in the principal clause and the resource clause";
  }
  if (would_in_fix_principal) return "try replacing `==` with `in` in the principal clause";
  if (would_in_fix_resource) return "try replacing `==` with `in` in the resource clause";
  return std::nullopt;
}

std::string UnexpectedType::message() const {
  return for_policy(policy_id) + "unexpected type: expected " + expected_types_text(expected) + " but saw " +
         actual.to_string();
}
std::optional<std::string> UnexpectedType::help() const {
  if (!help_hint) return std::nullopt;
  return std::string(help_text(*help_hint));
}

// This message leaves out the policy; the help text names it instead.
std::string IncompatibleTypes::message() const {
  return "the types " + incompatible_types_text(types) + " are not compatible";
}
// Always has a value: the context names the place where the types met, and the hint adds a closing
// sentence on why they do not combine.
std::optional<std::string> IncompatibleTypes::help() const {
  return for_policy(policy_id) + std::string(context_text(context)) + " must have compatible types. " +
         std::string(types::lub_help_text(hint));
}

std::string UnsafeAttributeAccess::message() const {
  return for_policy(policy_id) + "attribute " + attribute_access.to_string() + " not found";
}
std::optional<std::string> UnsafeAttributeAccess::help() const {
  // A suggestion and possible unknown attributes are independent, so the combined case is tested
  // before either one alone.
  if (suggestion && may_exist) {
    return "did you mean `" + *suggestion +
           "`? (there may also be additional attributes that the validator is not able to reason about)";
  }
  if (suggestion) return "did you mean `" + *suggestion + "`?";
  if (may_exist) return "there may be additional attributes that the validator is not able to reason about";
  return std::nullopt;
}

std::string UnsafeOptionalAttributeAccess::message() const {
  return for_policy(policy_id) + "unable to guarantee safety of access to optional attribute " +
         attribute_access.to_string();
}
// The guard is rebuilt from the access path. An optional attribute b read from `context.a` gives
// the advice `context.a has b && ..`.
std::optional<std::string> UnsafeOptionalAttributeAccess::help() const {
  return "try testing for the attribute's presence with `" + attribute_access.has_guard() + " && ..`";
}

// The entity type is added only when it is known and comes down to a single type; otherwise the
// suffix stays empty and the sentence ends after the tag.
std::string UnsafeTagAccess::message() const {
  std::string suffix;
  if (entity_ty) {
    if (const ast::EntityType* single = entity_ty->get_single_entity()) {
      suffix = " on entity type `" + single->to_string() + "`";
    }
  }
  return for_policy(policy_id) + "unable to guarantee safety of access to tag `" + types::to_string(tag) + "`" + suffix;
}
std::optional<std::string> UnsafeTagAccess::help() const {
  return "try testing for the tag's presence with `.hasTag(" + types::to_string(tag) + ") && ..`";
}

std::string NoTagsAllowed::message() const {
  // Without a known entity type the sentence falls back to "this type", so it still reads
  // correctly.
  std::string what = entity_ty ? "type `" + entity_ty->to_string() + "`" : "this type";
  return for_policy(policy_id) + "`.getTag()` is not allowed on entities of " + what +
         " because no `tags` were declared on the entity type in the schema";
}
std::optional<std::string> NoTagsAllowed::help() const { return std::nullopt; }

std::string UndefinedFunction::message() const { return for_policy(policy_id) + "undefined extension function: " + name; }
std::optional<std::string> UndefinedFunction::help() const { return std::nullopt; }

std::string WrongNumberArguments::message() const {
  return for_policy(policy_id) + "wrong number of arguments in extension function application. Expected " +
         std::to_string(expected) + ", got " + std::to_string(actual);
}
std::optional<std::string> WrongNumberArguments::help() const { return std::nullopt; }

std::string FunctionArgumentValidation::message() const {
  return for_policy(policy_id) + "error during extension function argument validation: " + msg;
}
// The advice is passed through as stored, so it is absent if whoever raised the error supplied
// none.
std::optional<std::string> FunctionArgumentValidation::help() const { return help_msg; }

std::string EmptySetForbidden::message() const { return for_policy(policy_id) + "empty set literals are forbidden in policies"; }
std::optional<std::string> EmptySetForbidden::help() const { return std::nullopt; }

std::string NonLitExtConstructor::message() const {
  return for_policy(policy_id) + "extension constructors may not be called with non-literal expressions";
}
std::optional<std::string> NonLitExtConstructor::help() const {
  return "consider applying extension constructors inside attribute values when constructing entity or context data";
}

// Takes nothing from the error's fields, so it reads the same for every policy.
std::string HierarchyNotRespected::message() const {
  return "Internal invariant violated: `HierarchyNotRespected` error should never occur. Please file an issue";
}
std::optional<std::string> HierarchyNotRespected::help() const {
  return "please file an issue at " + std::string(issue_tracker) + " including the schema and policy that caused this error";
}

std::string InternalInvariantViolation::message() const { return "internal invariant violated"; }
std::optional<std::string> InternalInvariantViolation::help() const {
  return "please file an issue at " + std::string(issue_tracker) +
         " including the schema and policy for which you observed the issue";
}

// The wording comes from the wrapped enumerated-entity error. That text is a full message of its
// own, so the policy is set off with a colon instead of the usual comma.
std::string InvalidEnumEntity::message() const { return "for policy `" + policy_id.as_str() + "`: " + err.message(); }
std::optional<std::string> InvalidEnumEntity::help() const { return err.help(); }

std::string RecursionLimit::message() const { return for_policy(policy_id) + "recursion limit reached"; }
std::optional<std::string> RecursionLimit::help() const { return std::nullopt; }

// The violation kind supplies the rest of the sentence, so both of its texts must read well after
// the policy prefix.
std::string EntityDerefLevelViolation::message() const { return for_policy(policy_id) + violation_kind.to_string(); }
std::optional<std::string> EntityDerefLevelViolation::help() const { return std::nullopt; }

}  // namespace orvane_policy_core::validator::diagnostics::validation_errors
