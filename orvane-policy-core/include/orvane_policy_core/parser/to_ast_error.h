#pragma once
// Errors of converting a syntax tree into the data model or the policy tree. Each kind carries
// the data its message needs, and some keep more (suggestions, hints, the normalized text) for
// callers that render richer reports; the message itself never shows that extra data.
//
// Every located error is made from the node it is about (`to_ast_err`), so it carries a copy of
// that node's location and, through it, a share of the parsed text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/id.h"
#include "orvane_policy_core/ast/name.h"
#include "orvane_policy_core/ast/ops.h"
#include "orvane_policy_core/ast/slot.h"
#include "orvane_policy_core/ast/var.h"
#include "orvane_policy_core/kernel/diagnostic.h"
#include "orvane_policy_core/kernel/loc.h"
#include "orvane_policy_core/kernel/unescape.h"
#include "orvane_policy_core/parser/cst.h"

namespace orvane_policy_core::parser {

// Writes items as a list in prose: "a", "a and b", "a, b, and c". `write_item` appends one item.
template <class Items, class WriteItem>
void join_with_conjunction(std::string& out, std::string_view conjunction, const Items& items,
                           WriteItem write_item) {
  std::size_t count = std::size(items);
  std::size_t i = 0;
  for (const auto& item : items) {
    if (i > 0) {
      if (count == 2) {
        out += ' ';
      } else {
        out += ", ";
      }
      if (i + 1 == count) {
        out += conjunction;
        out += ' ';
      }
    }
    write_item(out, item);
    ++i;
  }
}

namespace parse_errors {

struct ExpectedStaticPolicy {
  ast::Slot slot;
  std::string message() const;
};

struct ExpectedTemplate {
  std::string message() const;
};

struct SlotsInConditionClause {
  ast::Slot slot;
  std::string_view clause_type;  // "when" or "unless"
  std::string message() const;
};

// Action entities whose type is not an action type; never empty.
struct InvalidActionType {
  std::vector<std::shared_ptr<const ast::EntityUID>> euids;
  std::string message() const;
};

// What kind of entity operand was wanted or found.
enum class Ref : std::uint8_t { Single, Set, Template };
std::string_view to_string(Ref ref);

struct WrongEntityArgument {
  std::variant<Ref, std::pair<Ref, Ref>> expected;
  Ref got;
  std::string message() const;
};

}  // namespace parse_errors

// The kinds, in their fixed order; `index()` is the position in this list.
class ToASTErrorKind {
 public:
  struct DuplicateTemplateId { std::string policy_id; };
  struct DuplicatePolicyId { std::string policy_id; };
  using ExpectedStaticPolicy = parse_errors::ExpectedStaticPolicy;
  using ExpectedTemplate = parse_errors::ExpectedTemplate;
  struct DuplicateAnnotation { ast::AnyId key; };
  using SlotsInConditionClause = parse_errors::SlotsInConditionClause;
  struct MissingScopeVariable { ast::Var var; };
  // A deep copy of the surplus scope element, shared so the error stays cheap to copy.
  struct ExtraScopeElement { std::shared_ptr<const cst::VariableDef> element; };
  struct ReservedIdentifier { cst::Ident ident; };
  struct InvalidIdentifier { std::string text; };
  struct InvalidSingleEq {};
  struct InvalidEffect { cst::Ident ident; };
  struct InvalidCondition { cst::Ident ident; };
  struct InvalidScopeVariable { cst::Ident ident; };
  struct IncorrectVariable { ast::Var expected; ast::Var got; };
  struct InvalidScopeOperator { cst::RelOp op; };
  struct InvalidActionScopeOperator { cst::RelOp op; };
  struct IsInActionScope {};
  struct IsWithEq {};
  using InvalidActionType = parse_errors::InvalidActionType;
  struct EmptyClause { std::optional<cst::Ident> keyword; };
  struct MembershipInvariantViolation {};
  struct InvalidString { std::string text; };
  struct ArbitraryVariable { std::string name; };
  struct InvalidAttribute { std::string text; };
  struct InvalidHasRHS { std::string text; };
  struct PathAsAttribute { std::string text; };
  struct FunctionCallOnMethod { ast::UnreservedId id; };
  struct MethodCallOnFunction { ast::UnreservedId id; };
  struct InvalidPattern { std::string text; };
  struct InvalidIsType { std::string lhs; std::string rhs; };
  // `expected` is always a static text; `suggestion` is a help text for richer reports.
  struct WrongNode {
    std::string_view expected;
    std::string got;
    std::optional<std::string> suggestion;
  };
  struct AmbiguousOperators {};
  struct UnsupportedDivision {};
  struct UnsupportedModulo {};
  struct ExpressionConstructionError { ast::ExpressionConstructionError error; };
  struct IntegerLiteralTooLarge { std::uint64_t value; };
  struct UnaryOpLimit { ast::UnaryOp op; };
  struct VariableCall { ast::Var var; };
  struct NoMethods { ast::Name name; ast::UnreservedId id; };
  struct UnknownMethod { ast::UnreservedId id; std::optional<std::string> hint; };
  struct UnknownFunction { ast::Name id; std::optional<std::string> hint; };
  struct InvalidEntityLiteral { std::string text; };
  struct ExpressionCall {};
  struct InvalidAccess { ast::Name lhs; std::string field; };
  struct InvalidIndex { ast::Name lhs; std::string field; };
  struct NonStringIndex {};
  struct TypeConstraints {};
  struct NonNormalizedString { std::string kind; std::string src; std::string normalized_src; };
  struct EmptyNodeInvariantViolation {};
  // `name` is always a static text.
  struct WrongArity { std::string_view name; std::size_t expected; std::size_t got; };
  struct Unescape { UnescapeError error; };
  using WrongEntityArgument = parse_errors::WrongEntityArgument;
  struct InvalidSlot { std::string text; };
  struct ReservedNamespace { ast::ReservedNameError error; };
  struct InvertedIsIn {};
  // Input nested deeper than the conversion's stack allows.
  struct RecursionLimit {};

  using Variant = std::variant<
      DuplicateTemplateId, DuplicatePolicyId, ExpectedStaticPolicy, ExpectedTemplate,
      DuplicateAnnotation, SlotsInConditionClause, MissingScopeVariable, ExtraScopeElement,
      ReservedIdentifier, InvalidIdentifier, InvalidSingleEq, InvalidEffect, InvalidCondition,
      InvalidScopeVariable, IncorrectVariable, InvalidScopeOperator, InvalidActionScopeOperator,
      IsInActionScope, IsWithEq, InvalidActionType, EmptyClause, MembershipInvariantViolation,
      InvalidString, ArbitraryVariable, InvalidAttribute, InvalidHasRHS, PathAsAttribute,
      FunctionCallOnMethod, MethodCallOnFunction, InvalidPattern, InvalidIsType, WrongNode,
      AmbiguousOperators, UnsupportedDivision, UnsupportedModulo, ExpressionConstructionError,
      IntegerLiteralTooLarge, UnaryOpLimit, VariableCall, NoMethods, UnknownMethod,
      UnknownFunction, InvalidEntityLiteral, ExpressionCall, InvalidAccess, InvalidIndex,
      NonStringIndex, TypeConstraints, NonNormalizedString, EmptyNodeInvariantViolation,
      WrongArity, Unescape, WrongEntityArgument, InvalidSlot, ReservedNamespace, InvertedIsIn,
      RecursionLimit>;

  template <class K>
    requires std::is_constructible_v<Variant, K&&>
  ToASTErrorKind(K&& kind) : value_(std::forward<K>(kind)) {}

  // The `WrongNode` kind; the suggestion is copied.
  static ToASTErrorKind wrong_node(std::string_view expected, std::string got,
                                   std::optional<std::string_view> suggestion = std::nullopt);
  static ToASTErrorKind wrong_node(std::string_view expected, std::string got,
                                   std::optional<std::string> suggestion);

  const Variant& value() const { return value_; }
  std::size_t index() const { return value_.index(); }
  template <class K>
  const K* as() const { return std::get_if<K>(&value_); }
  template <class K>
  bool is() const { return std::holds_alternative<K>(value_); }

  // The display text.
  std::string message() const;
  // The help text some kinds keep as data (a suggestion or a hint); never part of the message.
  std::optional<std::string> help() const;
  // The kind's own name, e.g. "WrongNode".
  std::string_view name() const;

 private:
  Variant value_;
};

struct ToASTError {
  ToASTErrorKind kind;
  std::optional<Loc> loc;

  std::string message() const { return kind.message(); }
  // The message, the kind's help text and a label at the location.
  kernel::Diagnostic to_diagnostic() const;
};

std::ostream& operator<<(std::ostream& out, const ToASTError& error);

// The node's value, or `EmptyNodeInvariantViolation` at the node when it has none.
template <class T>
std::expected<const T*, ToASTError> try_value(const cst::Node<T>& node) {
  if (!node.node) return std::unexpected(ToASTError{ToASTErrorKind::EmptyNodeInvariantViolation{}, node.loc});
  return &*node.node;
}

// An error of the given kind located at `node`.
template <class T>
ToASTError to_ast_err(const cst::Node<T>& node, ToASTErrorKind kind) {
  return ToASTError{std::move(kind), node.loc};
}

}  // namespace orvane_policy_core::parser
