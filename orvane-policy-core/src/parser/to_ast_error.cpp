/*
 * Turns the errors met between syntax tree and policy into text: a message, optional help and a
 * short name. ToASTErrorKind holds one alternative of a variant; message() visits it and either
 * writes the sentence itself or calls the payload's own message(), help() adds advice for a few
 * kinds, and name() looks the kind up by variant index. to_diagnostic() joins message, help and
 * source location. A new alternative needs a branch in message() and an entry in the name table,
 * and the build stops if either is left out.
 */
#include "orvane_policy_core/parser/to_ast_error.h"

#include <type_traits>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/kernel/text_escape.h"
#include "orvane_policy_core/parser/cst_printer.h"

namespace orvane_policy_core::parser {
namespace {

// Adds the quotes only; a backtick inside the text is not escaped.
std::string backticked(std::string_view text) {
  std::string out = "`";
  out += text;
  out += '`';
  return out;
}

// Zero takes the plural, as in "0 arguments".
std::string_view plural_mark(std::size_t count) { return count == 1 ? "" : "s"; }

}  // namespace

namespace parse_errors {

std::string ExpectedStaticPolicy::message() const {
  return "expected a static policy, got a template containing the slot " + std::string(slot.id.to_string());
}

std::string ExpectedTemplate::message() const { return "expected a template, got a static policy"; }

std::string SlotsInConditionClause::message() const {
  return "found template slot " + std::string(slot.id.to_string()) + " in a `" + std::string(clause_type) +
         "` clause";
}

// Uses the singular for exactly one uid and the plural for other counts. One uid gives: expected
// an entity uid with type `Action` but got `User::"a"`.
std::string InvalidActionType::message() const {
  std::string out = "expected ";
  out += euids.size() == 1 ? "an entity uid" : "entity uids";
  out += " with type `Action` but got ";
  join_with_conjunction(out, "and", euids, [](std::string& o, const std::shared_ptr<const ast::EntityUID>& uid) {
    o += '`';
    // The uids are shared pointers, and a null one prints as an empty pair of backticks instead of
    // being dereferenced.
    o += uid ? uid->to_string() : std::string();
    o += '`';
  });
  return out;
}

// The switch has no default, so compilers that check enum switches can warn when a new enumerator
// has no case. The return after it serves values outside the enumerators.
std::string_view to_string(Ref ref) {
  switch (ref) {
    case Ref::Single: return "single entity uid";
    case Ref::Set: return "set of entity uids";
    case Ref::Template: return "template slot";
  }
  return "";
}

std::string WrongEntityArgument::message() const {
  std::string out = "expected ";
  // The expectation is either one form or a pair of acceptable forms. The pair Single and Template
  // with a Set found gives: expected single entity uid or template slot, found set of entity uids.
  if (const auto* one = std::get_if<Ref>(&expected)) {
    out += to_string(*one);
  } else {
    const auto& pair = std::get<std::pair<Ref, Ref>>(expected);
    out += to_string(pair.first);
    out += " or ";
    out += to_string(pair.second);
  }
  out += ", found ";
  out += to_string(got);
  return out;
}

}  // namespace parse_errors

ToASTErrorKind ToASTErrorKind::wrong_node(std::string_view expected, std::string got,
                                          std::optional<std::string_view> suggestion) {
  // A string is not made implicitly from a string_view, so the suggestion is converted by hand.
  // Spelling out the optional type also gives both arms of the conditional a common type.
  return WrongNode{expected, std::move(got),
                   suggestion ? std::optional<std::string>(std::string(*suggestion)) : std::nullopt};
}

// Takes a suggestion the caller has already built as a string and moves it in, where the overload
// above has to copy the characters.
ToASTErrorKind ToASTErrorKind::wrong_node(std::string_view expected, std::string got,
                                          std::optional<std::string> suggestion) {
  return WrongNode{expected, std::move(got), std::move(suggestion)};
}

// Each alternative compiles only its own branch, so a branch may use fields that other kinds lack.
// The order of the branches does not matter, unlike the order of the table in name().
std::string ToASTErrorKind::message() const {
  using K = ToASTErrorKind;
  // The return type is spelled out because std::visit needs the same one for every alternative,
  // while the branches return literals, views turned into strings and concatenations.
  return std::visit(
      [](const auto& k) -> std::string {
        using T = std::remove_cvref_t<decltype(k)>;
        // The visitor receives a const reference, so T is stripped to the bare type; without that
        // no comparison below would match.
        if constexpr (std::is_same_v<T, K::DuplicateTemplateId>) {
          // Policy ids go through escape_debug before they are quoted, unlike the identifiers and
          // function names in later branches, which are inserted as they are.
          return "a template with id " + backticked(kernel::escape_debug(k.policy_id)) +
                 " already exists in the policy set";
        } else if constexpr (std::is_same_v<T, K::DuplicatePolicyId>) {
          return "a policy with id " + backticked(kernel::escape_debug(k.policy_id)) +
                 " already exists in the policy set";
        } else if constexpr (std::is_same_v<T, K::ExpectedStaticPolicy> || std::is_same_v<T, K::ExpectedTemplate> ||
                             std::is_same_v<T, K::SlotsInConditionClause> ||
                             std::is_same_v<T, K::InvalidActionType> ||
                             std::is_same_v<T, K::WrongEntityArgument>) {
          // These payloads build their own sentences in the parse_errors functions above.
          return k.message();
        } else if constexpr (std::is_same_v<T, K::DuplicateAnnotation>) {
          return "duplicate annotation: @" + k.key.as_str();
        } else if constexpr (std::is_same_v<T, K::MissingScopeVariable>) {
          return "this policy is missing the " + backticked(ast::to_string(k.var)) + " variable in the scope";
        } else if constexpr (std::is_same_v<T, K::ExtraScopeElement>) {
          // The element may be null; the message then ends after the colon.
          return "this policy has an extra element in the scope: " +
                 (k.element ? cst::to_text(*k.element) : std::string());
        } else if constexpr (std::is_same_v<T, K::ReservedIdentifier>) {
          return "this identifier is reserved and cannot be used: " + std::string(k.ident.spelling());
        } else if constexpr (std::is_same_v<T, K::InvalidIdentifier>) {
          return "invalid identifier: " + k.text;
        } else if constexpr (std::is_same_v<T, K::InvalidSingleEq>) {
          return "'=' is not a valid operator in Orvane";
        } else if constexpr (std::is_same_v<T, K::InvalidEffect>) {
          return "invalid policy effect: " + std::string(k.ident.spelling());
        } else if constexpr (std::is_same_v<T, K::InvalidCondition>) {
          return "invalid policy condition: " + std::string(k.ident.spelling());
        } else if constexpr (std::is_same_v<T, K::InvalidScopeVariable>) {
          return "found an invalid variable in the policy scope: " + std::string(k.ident.spelling());
        } else if constexpr (std::is_same_v<T, K::IncorrectVariable>) {
          return "found the variable " + backticked(ast::to_string(k.got)) + " where the variable " +
                 backticked(ast::to_string(k.expected)) + " must be used";
        } else if constexpr (std::is_same_v<T, K::InvalidScopeOperator>) {
          return "invalid operator in the policy scope: " + cst::to_text(k.op);
        } else if constexpr (std::is_same_v<T, K::InvalidActionScopeOperator>) {
          return "invalid operator in the action scope: " + cst::to_text(k.op);
        } else if constexpr (std::is_same_v<T, K::IsInActionScope>) {
          return "`is` cannot appear in the action scope";
        } else if constexpr (std::is_same_v<T, K::IsWithEq>) {
          return "`is` cannot be used together with `==`";
        } else if constexpr (std::is_same_v<T, K::EmptyClause>) {
          std::string out;
          // The keyword is optional. With `when` the text is "`when` condition clause cannot be
          // empty"; without one it starts at "condition".
          if (k.keyword) out = backticked(k.keyword->spelling()) + " ";
          return out + "condition clause cannot be empty";
        } else if constexpr (std::is_same_v<T, K::MembershipInvariantViolation>) {
          return "internal invariant violated. Membership chain did not resolve to an expression";
        } else if constexpr (std::is_same_v<T, K::InvalidString>) {
          return "invalid string literal: " + k.text;
        } else if constexpr (std::is_same_v<T, K::ArbitraryVariable>) {
          return "invalid variable: " + k.name;
        } else if constexpr (std::is_same_v<T, K::InvalidAttribute>) {
          return "invalid attribute name: " + k.text;
        } else if constexpr (std::is_same_v<T, K::InvalidHasRHS>) {
          return "invalid RHS of a `has` operation: " + k.text;
        } else if constexpr (std::is_same_v<T, K::PathAsAttribute>) {
          return backticked(k.text) + " cannot be used as an attribute as it contains a namespace";
        } else if constexpr (std::is_same_v<T, K::FunctionCallOnMethod>) {
          return backticked(k.id.as_str()) + " is a method, not a function";
        } else if constexpr (std::is_same_v<T, K::MethodCallOnFunction>) {
          return backticked(k.id.as_str()) + " is a function, not a method";
        } else if constexpr (std::is_same_v<T, K::InvalidPattern>) {
          return "right hand side of a `like` expression must be a pattern literal, but got " + backticked(k.text);
        } else if constexpr (std::is_same_v<T, K::InvalidIsType>) {
          return "right hand side of an `is` expression must be an entity type name, but got " + backticked(k.rhs);
        } else if constexpr (std::is_same_v<T, K::WrongNode>) {
          return "expected " + std::string(k.expected) + ", found " + k.got;
        } else if constexpr (std::is_same_v<T, K::AmbiguousOperators>) {
          return "multiple relational operators (>, ==, in, etc.) must be used with parentheses to make ordering "
                 "explicit";
        } else if constexpr (std::is_same_v<T, K::UnsupportedDivision>) {
          return "division is not supported";
        } else if constexpr (std::is_same_v<T, K::UnsupportedModulo>) {
          return "remainder/modulo is not supported";
        } else if constexpr (std::is_same_v<T, K::ExpressionConstructionError>) {
          // The nested error already has a complete sentence, so it is passed through without a
          // prefix. Unescape and ReservedNamespace do the same.
          return k.error.message();
        } else if constexpr (std::is_same_v<T, K::IntegerLiteralTooLarge>) {
          return "integer literal " + backticked(std::to_string(k.value)) + " is too large";
        } else if constexpr (std::is_same_v<T, K::UnaryOpLimit>) {
          // Only Not is told apart; another operator is shown as a minus sign.
          return "too many occurrences of " + backticked(k.op == ast::UnaryOp::Not ? "!" : "-");
        } else if constexpr (std::is_same_v<T, K::VariableCall>) {
          // The call marks are added before quoting, so the whole call stands inside the
          // backticks, as in `principal(...)`.
          return backticked(std::string(ast::to_string(k.var)) + "(...)") + " is not a valid function call";
        } else if constexpr (std::is_same_v<T, K::NoMethods>) {
          // Rendered once because the sentence names it twice: in the attempted call and as the
          // thing without methods.
          std::string name = k.name.to_string();
          return "attempted to call " + backticked(name + "." + k.id.as_str() + "(...)") + ", but " +
                 backticked(name) + " does not have any methods";
        } else if constexpr (std::is_same_v<T, K::UnknownMethod>) {
          return backticked(k.id.as_str()) + " is not a valid method";
        } else if constexpr (std::is_same_v<T, K::UnknownFunction>) {
          return backticked(k.id.to_string()) + " is not a valid function";
        } else if constexpr (std::is_same_v<T, K::InvalidEntityLiteral>) {
          return "invalid entity literal: " + k.text;
        } else if constexpr (std::is_same_v<T, K::ExpressionCall>) {
          return "function calls must be of the form `<name>(arg1, arg2, ...)`";
        } else if constexpr (std::is_same_v<T, K::InvalidAccess>) {
          std::string lhs = k.lhs.to_string();
          return "invalid member access " + backticked(lhs + "." + k.field) + ", " + backticked(lhs) +
                 " has no fields or methods";
        } else if constexpr (std::is_same_v<T, K::InvalidIndex>) {
          std::string lhs = k.lhs.to_string();
          // Rebuilds the index as it would be written in a policy, with the field escaped inside
          // double quotes. For lhs 1 and field a the text is: invalid indexing expression
          // `1["a"]`, `1` has no fields.
          return "invalid indexing expression " + backticked(lhs + "[\"" + kernel::escape_debug(k.field) + "\"]") +
                 ", " + backticked(lhs) + " has no fields";
        } else if constexpr (std::is_same_v<T, K::NonStringIndex>) {
          return "the contents of an index expression must be a string literal";
        } else if constexpr (std::is_same_v<T, K::TypeConstraints>) {
          return "type constraints using `:` are not supported";
        } else if constexpr (std::is_same_v<T, K::NonNormalizedString>) {
          // Shows the source as it was written; the normalized form is left to help().
          return backticked(k.kind) + " needs to be normalized (e.g., whitespace removed): " + k.src;
        } else if constexpr (std::is_same_v<T, K::EmptyNodeInvariantViolation>) {
          return "internal invariant violated. Parsed data node should not be empty";
        } else if constexpr (std::is_same_v<T, K::WrongArity>) {
          // Each count chooses its own plural: 1 expected and 2 given reads "requires exactly 1
          // argument, but got 2 arguments".
          return "call to " + backticked(k.name) + " requires exactly " + std::to_string(k.expected) + " argument" +
                 std::string(plural_mark(k.expected)) + ", but got " + std::to_string(k.got) + " argument" +
                 std::string(plural_mark(k.got));
        } else if constexpr (std::is_same_v<T, K::Unescape>) {
          return k.error.message();
        } else if constexpr (std::is_same_v<T, K::InvalidSlot>) {
          return backticked(k.text) + " is not a valid template slot";
        } else if constexpr (std::is_same_v<T, K::ReservedNamespace>) {
          return k.error.message();
        } else if constexpr (std::is_same_v<T, K::InvertedIsIn>) {
          return "when `is` and `in` are used together, `is` must come first";
        } else {
          // Reached by whatever the branches above did not take. An alternative without a branch
          // fails this assertion at compile time, so it cannot silently get the recursion message.
          static_assert(std::is_same_v<T, K::RecursionLimit>);
          return std::string(kernel::recursion_limit_message);
        }
      },
      value_);
}

// Returns at the first kind that matches, and a value holds only one kind, so the order of the
// tests is free.
std::optional<std::string> ToASTErrorKind::help() const {
  // The suggestion is itself optional, so a WrongNode can still come back without help.
  if (const auto* k = as<WrongNode>()) return k->suggestion;
  if (const auto* k = as<UnknownMethod>()) return k->hint;
  if (const auto* k = as<UnknownFunction>()) return k->hint;
  if (const auto* k = as<NonNormalizedString>()) return "the normalized form is `" + k->normalized_src + "`";
  return std::nullopt;
}

std::string_view ToASTErrorKind::name() const {
  // Entry i names alternative i of Variant, so the list must keep the variant's declaration order.
  // The views point at string literals and stay valid for the whole run.
  static constexpr std::string_view names[] = {
      "DuplicateTemplateId", "DuplicatePolicyId", "ExpectedStaticPolicy", "ExpectedTemplate",
      "DuplicateAnnotation", "SlotsInConditionClause", "MissingScopeVariable", "ExtraScopeElement",
      "ReservedIdentifier", "InvalidIdentifier", "InvalidSingleEq", "InvalidEffect", "InvalidCondition",
      "InvalidScopeVariable", "IncorrectVariable", "InvalidScopeOperator", "InvalidActionScopeOperator",
      "IsInActionScope", "IsWithEq", "InvalidActionType", "EmptyClause", "MembershipInvariantViolation",
      "InvalidString", "ArbitraryVariable", "InvalidAttribute", "InvalidHasRHS", "PathAsAttribute",
      "FunctionCallOnMethod", "MethodCallOnFunction", "InvalidPattern", "InvalidIsType", "WrongNode",
      "AmbiguousOperators", "UnsupportedDivision", "UnsupportedModulo", "ExpressionConstructionError",
      "IntegerLiteralTooLarge", "UnaryOpLimit", "VariableCall", "NoMethods", "UnknownMethod",
      "UnknownFunction", "InvalidEntityLiteral", "ExpressionCall", "InvalidAccess", "InvalidIndex",
      "NonStringIndex", "TypeConstraints", "NonNormalizedString", "EmptyNodeInvariantViolation",
      "WrongArity", "Unescape", "WrongEntityArgument", "InvalidSlot", "ReservedNamespace", "InvertedIsIn",
      "RecursionLimit"};
  // Compares only the counts. Two swapped names still compile and would then label each other's
  // kinds, so insert a new name at the same position as its alternative.
  static_assert(std::size(names) == std::variant_size_v<Variant>);
  return names[value_.index()];
}

kernel::Diagnostic ToASTError::to_diagnostic() const {
  kernel::Diagnostic diagnostic(message());
  // Help and label are attached only when present, so an error without a location still gives a
  // diagnostic with its message.
  if (auto help = kind.help()) diagnostic.with_help(std::move(*help));
  if (loc) diagnostic.with_label(*loc);
  return diagnostic;
}

// Writes the message alone; help and location appear only through to_diagnostic().
std::ostream& operator<<(std::ostream& out, const ToASTError& error) { return out << error.message(); }

}  // namespace orvane_policy_core::parser
