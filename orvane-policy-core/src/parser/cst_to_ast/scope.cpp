/*
 * Reads the scope of a policy, its principal, action and resource elements in that order, into AST
 * constraints. extract_scope takes the elements by position and gathers the errors of all three
 * along with those of surplus elements. Operands go through two mutually recursive functions,
 * refs_of_expr and refs_of_primary, which walk down the expression grammar, refuse an operator at
 * each level and end at an entity uid, a slot or a list of uids. A Target carried through the walk
 * says which of these the caller takes and words the errors, and the callers unpack the result on
 * the strength of it.
 */
#include "orvane_policy_core/parser/cst_to_ast/scope.h"

#include <string>
#include <string_view>
#include <utility>

#include "orvane_policy_core/kernel/stack_guard.h"
#include "orvane_policy_core/parser/cst_printer.h"
#include "orvane_policy_core/parser/cst_to_ast/expr_conversion.h"
#include "orvane_policy_core/parser/cst_to_ast/leaves.h"

namespace orvane_policy_core::parser::cst_to_ast {
namespace {

using parse_errors::Ref;

// What the caller accepts: EntityReference takes a uid or a matching slot, OneOrMultipleRefs a uid
// or a list, SingleEntity a uid alone. Code that reads a Found with std::get relies on
// refs_of_primary keeping to this.
enum class Target { EntityReference, SingleEntity, OneOrMultipleRefs };

std::string_view expected_text(Target target) {
  switch (target) {
    case Target::SingleEntity: return "an entity uid";
    case Target::EntityReference: return "an entity uid or matching template slot";
    case Target::OneOrMultipleRefs: return "an entity uid or set of entity uids";
  }
  return "";
}

// What a scope operand converted into, before each target shapes it.
struct SlotFound {
  std::optional<Loc> loc;
};
using Found = std::variant<ast::EntityUID, SlotFound, std::vector<ast::EntityUID>>;

template <class T>
std::unexpected<ParseErrors> wrong_node(const cst::Node<T>& node, Target target, std::string got,
                                        std::optional<std::string_view> suggestion = std::nullopt) {
  return fail(to_ast_err(node, ToASTErrorKind::wrong_node(expected_text(target), std::move(got), suggestion)));
}

template <class T>
std::unexpected<ParseErrors> empty_node(const cst::Node<T>& node) {
  return fail(to_ast_err(node, ToASTErrorKind::EmptyNodeInvariantViolation{}));
}

std::unexpected<ParseErrors> wrong_argument(const cst::Node<cst::Primary>& node, Target target, Ref got) {
  std::variant<Ref, std::pair<Ref, Ref>> expected = Ref::Single;
  if (target == Target::EntityReference) expected = std::pair{Ref::Single, Ref::Template};
  if (target == Target::OneOrMultipleRefs) expected = std::pair{Ref::Single, Ref::Set};
  return fail(to_ast_err(node, parse_errors::WrongEntityArgument{expected, got}));
}

Result<Found> refs_of_expr(const cst::Node<cst::Expr>& node, Target target, ast::Var var);

// Decides by the alternative the primary holds: a uid, slot or list may succeed, parentheses
// recurse, and the rest only choose an error text.
Result<Found> refs_of_primary(const cst::Node<cst::Primary>& node, Target target, ast::Var var) {
  const cst::Primary* primary = node.get();
  if (!primary) return empty_node(node);
  if (const auto* ref = std::get_if<cst::Node<cst::Ref>>(&primary->value)) {
    auto uid = to_ref(*ref);
    if (!uid) return std::unexpected(std::move(uid.error()));
    return Found(std::move(*uid));
  }
  if (const auto* slot_node = std::get_if<cst::Node<cst::Slot>>(&primary->value)) {
    // The target is checked before the slot itself, so a slot where only uids fit is reported as
    // the wrong kind of argument, whichever slot it is.
    if (target != Target::EntityReference) return wrong_argument(node, target, Ref::Template);
    const cst::Slot* slot = slot_node->get();
    if (!slot) return empty_node(*slot_node);
    // A slot must belong to its own variable: `resource == ?principal` is refused as "?principal
    // instead of ?resource". When var is Action, no slot matches.
    bool matches = (slot->kind == cst::Slot::Kind::Principal && var == ast::Var::Principal) ||
                   (slot->kind == cst::Slot::Kind::Resource && var == ast::Var::Resource);
    if (matches) return Found(SlotFound{node.loc});
    return wrong_node(node, target, cst::to_text(*slot) + " instead of ?" + std::string(ast::to_string(var)));
  }
  if (const auto* list = std::get_if<cst::Primary::EList>(&primary->value)) {
    if (target != Target::OneOrMultipleRefs) return wrong_argument(node, target, Ref::Set);
    ErrorList errors;
    std::vector<ast::EntityUID> uids;
    for (const auto& element : list->elements) {
      // Elements are read as SingleEntity, so a slot or a nested list inside a list is refused and
      // the std::get below can count on a uid. The loop goes on after a failure, so each bad
      // element is reported.
      auto one = refs_of_expr(element, Target::SingleEntity, var);
      if (one) uids.push_back(std::get<ast::EntityUID>(std::move(*one)));
      else errors.add(std::move(one.error()));
    }
    if (errors) return std::unexpected(std::move(errors).take());
    // An empty list reaches this point too and gives an empty vector.
    return Found(std::move(uids));
  }
  // Parentheses change nothing: target and variable carry on, so `([A, B])` is still read as a
  // list where one is allowed.
  if (const auto* inner = std::get_if<cst::Node<cst::Expr>>(&primary->value)) return refs_of_expr(*inner, target, var);
  if (const auto* literal_node = std::get_if<cst::Node<cst::Literal>>(&primary->value)) {
    const cst::Literal* literal = literal_node->get();
    if (!literal) return empty_node(*literal_node);
    std::optional<std::string_view> suggestion;
    if (std::holds_alternative<cst::Node<cst::Str>>(literal->value))
      suggestion = "try including the entity type if you intended this string to be an entity uid";
    return wrong_node(node, target, "literal `" + cst::to_text(*literal) + "`", suggestion);
  }
  if (const auto* name_node = std::get_if<cst::Node<cst::Name>>(&primary->value)) {
    std::string got = name_node->node ? "name `" + cst::to_text(*name_node->node) + "`" : std::string("name");
    std::string_view suggestion =
        var == ast::Var::Action
            ? "try including an identifier string if you intended this name to be an entity uid"
            : "try using `is` to test for an entity type or including an identifier string if you intended this "
              "name to be an entity uid";
    return wrong_node(node, target, std::move(got), suggestion);
  }
  return wrong_node(node, target, "record initializer");
}

// Walks from Expr through Or, And, Relation, Add, Mult, Unary and Member down to Primary. At each
// level the node must be present and carry no further operands or operators. The outermost
// operator is the one reported: `a + b || c` stops at the Or level and is called a `||`
// expression.
Result<Found> refs_of_expr(const cst::Node<cst::Expr>& node, Target target, ast::Var var) {
  // Must come before the descent: parentheses and list elements re-enter here, so the nesting of
  // the input sets the depth of the recursion. Running low becomes a reported error instead of a
  // stack overflow.
  if (kernel::stack_is_low()) return fail(to_ast_err(node, ToASTErrorKind::RecursionLimit{}));
  const cst::Expr* expr = node.get();
  if (!expr || !expr->has_data()) return empty_node(node);
  const auto* or_node = std::get_if<cst::Node<cst::Or>>(&expr->data().value);
  if (!or_node) return wrong_node(node, target, "an `if` expression");

  const cst::Or* or_value = or_node->get();
  if (!or_value) return empty_node(*or_node);
  if (!or_value->extended.empty()) {
    return wrong_node(*or_node, target, "a `||` expression",
                      "the policy scope can only contain one constraint per variable. Consider moving the second "
                      "operand of this `||` into a new policy");
  }
  const cst::And* and_value = or_value->initial.get();
  if (!and_value) return empty_node(or_value->initial);
  if (!and_value->extended.empty()) {
    return wrong_node(or_value->initial, target, "a `&&` expression",
                      "the policy scope can only contain one constraint per variable. Consider moving the second "
                      "operand of this `&&` into a `when` condition");
  }
  const auto& relation_node = and_value->initial;
  const cst::Relation* relation = relation_node.get();
  if (!relation) return empty_node(relation_node);
  if (std::holds_alternative<cst::Relation::Has>(relation->value)) return wrong_node(relation_node, target, "a `has` expression");
  if (std::holds_alternative<cst::Relation::Like>(relation->value)) return wrong_node(relation_node, target, "a `like` expression");
  if (std::holds_alternative<cst::Relation::IsIn>(relation->value)) return wrong_node(relation_node, target, "an `is` expression");
  // The three keyword forms have returned above; std::get would throw if the relation held
  // something other than Common.
  const auto& common = std::get<cst::Relation::Common>(relation->value);
  if (!common.extended.empty()) return wrong_node(relation_node, target, "a binary operator");

  const cst::Add* add = common.initial.get();
  if (!add) return empty_node(common.initial);
  if (!add->extended.empty()) {
    return wrong_node(common.initial, target, "a `+/-` expression",
                      "entity types and namespaces cannot use `+` or `-` characters -- perhaps try `_` or `::` instead?");
  }
  const cst::Mult* mult = add->initial.get();
  if (!mult) return empty_node(add->initial);
  if (!mult->extended.empty()) return wrong_node(add->initial, target, "a `*` expression");
  const cst::Unary* unary = mult->initial.get();
  if (!unary) return empty_node(mult->initial);
  if (unary->op) return wrong_node(mult->initial, target, "a `" + cst::to_text(*unary->op) + "` expression");
  const cst::Member* member = unary->item.get();
  if (!member) return empty_node(unary->item);
  if (!member->access.empty()) {
    return wrong_node(unary->item, target, "a `.` expression",
                      "entity types and namespaces cannot use `.` characters -- perhaps try `_` or `::` instead?");
  }
  return refs_of_primary(member->item, target, var);
}

std::optional<Loc> loc_of(const cst::Node<cst::VariableDef>& node) { return node.loc; }

// The operand of `is`, as an entity type, or the errors that refuse it.
Result<ast::EntityType> entity_type_of(const cst::Node<cst::Add>& operand, ast::Var var) {
  // The general converter runs first and its result is then narrowed, so text that is a valid
  // expression but not a type name fails at into_entity_type.
  auto converted = add_to_expr_or_special<AstBuilder>(operand);
  if (!converted) return std::unexpected(std::move(converted.error()));
  // Read before the next line, which moves `converted` away. The location supplies the source text
  // quoted in InvalidIsType.
  std::optional<Loc> loc = converted->loc();
  auto type = std::move(*converted).into_entity_type();
  if (type) return std::move(*type);
  std::string rhs = "<invalid>";
  if (loc) {
    if (auto snippet = loc->snippet()) rhs = std::string(*snippet);
  }
  return fail(type.error().to_ast_err(ToASTErrorKind::InvalidIsType{std::string(ast::to_string(var)), std::move(rhs)}));
}

// Whether `expr` is an `x is T` (without `in`), through any parentheses: the one shape that
// converts into a bare `is` test.
bool has_bare_is_shape(const cst::Node<cst::Expr>* expr) {
  // Each pass goes one level of parentheses inward, so deep nesting costs no stack here. For `((x
  // is T))` two passes reach the inner expression, and the third finds an IsIn without in_entity
  // and returns true. `x is T in y` gives false.
  while (expr) {
    const cst::Expr* value = expr->get();
    const auto* or_node = value && value->has_data() ? std::get_if<cst::Node<cst::Or>>(&value->data().value) : nullptr;
    const cst::Or* or_value = or_node ? or_node->get() : nullptr;
    if (!or_value || !or_value->extended.empty()) return false;
    const cst::And* and_value = or_value->initial.get();
    if (!and_value || !and_value->extended.empty()) return false;
    const cst::Relation* relation = and_value->initial.get();
    if (!relation) return false;
    if (const auto* is_in = std::get_if<cst::Relation::IsIn>(&relation->value)) return !is_in->in_entity;
    const auto* common = std::get_if<cst::Relation::Common>(&relation->value);
    if (!common || !common->extended.empty()) return false;
    // Null carries through this chain: a missing node or an operator at one level makes the later
    // pointers null, so expr ends as nullptr and the loop stops.
    const cst::Add* add = common->initial.get();
    const cst::Mult* mult = add && add->extended.empty() ? add->initial.get() : nullptr;
    const cst::Unary* unary = mult && mult->extended.empty() ? mult->initial.get() : nullptr;
    const cst::Member* member = unary && !unary->op ? unary->item.get() : nullptr;
    const cst::Primary* primary = member && member->access.empty() ? member->item.get() : nullptr;
    expr = primary ? std::get_if<cst::Node<cst::Expr>>(&primary->value) : nullptr;
  }
  return false;
}

// True when the operand converts into a bare `is` test (not `is ... in`). Only that shape can,
// so any other operand is not converted for the test.
bool is_an_is_test(const cst::Node<cst::Expr>& operand) {
  if (!has_bare_is_shape(&operand)) return false;
  // A failed trial counts as a no and its errors are dropped; the caller then reads the operand by
  // the normal route, which reports its own.
  auto trial = to_expr<AstBuilder>(operand);
  return trial && trial->as<ast::Expr::Is>() != nullptr;
}

using PrincipalOrResource = std::variant<ast::PrincipalConstraint, ast::ResourceConstraint>;

// Serves both elements. The alternative returned follows the variable written, not `expected`:
// `resource` in first place yields a ResourceConstraint, which extract_scope turns into
// IncorrectVariable. `expected` only words the error for `action`.
Result<PrincipalOrResource> to_principal_or_resource_constraint(const cst::Node<cst::VariableDef>& node,
                                                                 ast::Var expected) {
  const cst::VariableDef* element = node.get();
  if (!element) return empty_node(node);
  auto var = to_var(element->variable);
  if (!var) return std::unexpected(std::move(var.error()));
  // An entry whose node is empty is let through; only a type name that is present is an error.
  if (element->unused_type_name && element->unused_type_name->node) {
    return fail(to_ast_err(*element->unused_type_name, ToASTErrorKind::TypeConstraints{}));
  }

  ast::PrincipalOrResourceConstraint constraint;
  if (!element->ineq) {
    if (element->entity_type) {
      auto type = entity_type_of(*element->entity_type, *var);
      if (!type) return std::unexpected(std::move(type.error()));
      constraint = ast::PrincipalOrResourceConstraint::is_entity_type(std::move(*type));
    }
  } else {
    const auto& [op, operand] = *element->ineq;
    // Tested before the operand is read, since to_entity_reference would refuse it only as "an
    // `is` expression". `principal in (principal is T)` gets the more exact InvertedIsIn.
    if (op == cst::RelOp::In && is_an_is_test(operand)) return fail(to_ast_err(node, ToASTErrorKind::InvertedIsIn{}));
    // The operand is read before the operator is judged, so when both are wrong, as in `principal
    // = 5`, the error is about the literal and InvalidSingleEq is not reached.
    auto reference = to_entity_reference(operand, *var);
    if (!reference) return std::unexpected(std::move(reference.error()));
    switch (op) {
      case cst::RelOp::Eq:
        // `principal is T == E` is refused without converting T, so a bad type name is not
        // reported on this path.
        if (element->entity_type) return fail(to_ast_err(node, ToASTErrorKind::IsWithEq{}));
        constraint = ast::PrincipalOrResourceConstraint::is_eq(std::move(*reference));
        break;
      case cst::RelOp::In:
        if (element->entity_type) {
          auto type = entity_type_of(*element->entity_type, *var);
          if (!type) return std::unexpected(std::move(type.error()));
          constraint = ast::PrincipalOrResourceConstraint::is_entity_type_in(std::move(*type), std::move(*reference));
        } else {
          constraint = ast::PrincipalOrResourceConstraint::is_in(std::move(*reference));
        }
        break;
      case cst::RelOp::InvalidSingleEq:
        return fail(to_ast_err(node, ToASTErrorKind::InvalidSingleEq{}));
      default:
        return fail(to_ast_err(node, ToASTErrorKind::InvalidScopeOperator{op}));
    }
  }
  // The variable is judged last: an `action` element in either place has its operand read first,
  // and IncorrectVariable appears only if that succeeded.
  switch (*var) {
    case ast::Var::Principal: return PrincipalOrResource(ast::PrincipalConstraint{std::move(constraint)});
    case ast::Var::Resource: return PrincipalOrResource(ast::ResourceConstraint{std::move(constraint)});
    default: return fail(to_ast_err(node, ToASTErrorKind::IncorrectVariable{expected, *var}));
  }
}

// Unlike the shared function above, this checks the variable first and picks the operator before
// converting the operand, so `action = 5` gives InvalidSingleEq. Neither target used here takes a
// slot, so an action constraint cannot hold one.
Result<ast::ActionConstraint> to_action_constraint(const cst::Node<cst::VariableDef>& node) {
  const cst::VariableDef* element = node.get();
  if (!element) return empty_node(node);
  auto var = to_var(element->variable);
  if (!var) return std::unexpected(std::move(var.error()));
  if (*var != ast::Var::Action) return fail(to_ast_err(node, ToASTErrorKind::IncorrectVariable{ast::Var::Action, *var}));
  if (element->unused_type_name && element->unused_type_name->node) {
    return fail(to_ast_err(*element->unused_type_name, ToASTErrorKind::TypeConstraints{}));
  }
  if (element->entity_type) return fail(to_ast_err(node, ToASTErrorKind::IsInActionScope{}));
  if (!element->ineq) return ast::ActionConstraint::any();

  const auto& [op, operand] = *element->ineq;
  ast::ActionConstraint constraint;
  switch (op) {
    case cst::RelOp::Eq: {
      auto uid = to_single_entity(operand, ast::Var::Action);
      if (!uid) return std::unexpected(std::move(uid.error()));
      constraint = ast::ActionConstraint::is_eq(std::move(*uid));
      break;
    }
    case cst::RelOp::In: {
      if (is_an_is_test(operand)) return fail(to_ast_err(node, ToASTErrorKind::IsInActionScope{}));
      auto refs = to_one_or_multiple_refs(operand, ast::Var::Action);
      if (!refs) return std::unexpected(std::move(refs.error()));
      // Only the uids are kept, so `action in A` and `action in [A]` give the same constraint.
      constraint = ast::ActionConstraint::is_in(std::move(refs->uids));
      break;
    }
    case cst::RelOp::InvalidSingleEq:
      return fail(to_ast_err(node, ToASTErrorKind::InvalidSingleEq{}));
    default:
      return fail(to_ast_err(node, ToASTErrorKind::InvalidActionScopeOperator{op}));
  }
  // Each case that breaks out of the switch has set the constraint. The check consumes it and
  // hands it back, or gives an error that is placed at the operand. An action without an operator
  // returned earlier and skips this.
  auto checked = std::move(constraint).contains_only_action_types();
  if (!checked) {
    return fail(to_ast_err(operand, parse_errors::InvalidActionType{std::move(checked.error())}));
  }
  return std::move(*checked);
}

}  // namespace

Result<ast::Var> to_var(const cst::Node<cst::Ident>& node) {
  const cst::Ident* ident = node.get();
  if (!ident) return empty_node(node);
  switch (ident->kind) {
    case cst::Ident::Kind::Principal: return ast::Var::Principal;
    case cst::Ident::Kind::Action: return ast::Var::Action;
    case cst::Ident::Kind::Resource: return ast::Var::Resource;
    default: return fail(to_ast_err(node, ToASTErrorKind::InvalidScopeVariable{*ident}));
  }
}

// Lists are refused under EntityReference, so a result that is not a uid must be a slot and
// std::get cannot throw.
Result<ast::EntityReference> to_entity_reference(const cst::Node<cst::Expr>& node, ast::Var var) {
  auto found = refs_of_expr(node, Target::EntityReference, var);
  if (!found) return std::unexpected(std::move(found.error()));
  if (auto* uid = std::get_if<ast::EntityUID>(&*found)) return ast::EntityReference::euid(std::move(*uid));
  return ast::EntityReference::slot(std::get<SlotFound>(*found).loc);
}

Result<ast::EntityUID> to_single_entity(const cst::Node<cst::Expr>& node, ast::Var var) {
  auto found = refs_of_expr(node, Target::SingleEntity, var);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::get<ast::EntityUID>(std::move(*found));
}

// The flag records whether a list was written, not how many uids there are: `A` gives one uid and
// false, `[A]` one uid and true, `[]` no uids and true.
Result<OneOrMultipleRefs> to_one_or_multiple_refs(const cst::Node<cst::Expr>& node, ast::Var var) {
  auto found = refs_of_expr(node, Target::OneOrMultipleRefs, var);
  if (!found) return std::unexpected(std::move(found.error()));
  if (auto* uid = std::get_if<ast::EntityUID>(&*found)) return OneOrMultipleRefs{{std::move(*uid)}, false};
  return OneOrMultipleRefs{std::get<std::vector<ast::EntityUID>>(std::move(*found)), true};
}

// The three readers must run in this order because they share `end`. A failure in one does not
// stop the next, so a bad principal does not hide a bad action. An empty scope gives three
// missing-variable errors, all just after the effect; with one element, action and resource are
// both reported just after it.
Result<ScopeConstraints> extract_scope(const cst::PolicyImpl& policy) {
  const std::optional<Loc>& effect_loc = policy.effect.loc;
  std::optional<std::size_t> end;
  if (effect_loc) end = effect_loc->end();
  // Where a missing variable is reported: just after the last element (or the effect) seen.
  auto missing = [&](ast::Var var) {
    std::optional<Loc> loc;
    // A zero-length span. The source comes from the effect's location, so without one the error
    // has no location, even if the elements have theirs.
    if (effect_loc && end) loc = Loc{SourceSpan{*end, 0}, effect_loc->src};
    return fail(ToASTError{ToASTErrorKind::MissingScopeVariable{var}, std::move(loc)});
  };
  auto advance = [&](const cst::Node<cst::VariableDef>& element) {
    if (auto loc = loc_of(element)) end = loc->end();
  };
  const auto& elements = policy.variables;

  Result<ast::PrincipalConstraint> principal = [&]() -> Result<ast::PrincipalConstraint> {
    if (elements.empty()) return missing(ast::Var::Principal);
    advance(elements[0]);
    auto converted = to_principal_or_resource_constraint(elements[0], ast::Var::Principal);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (auto* p = std::get_if<ast::PrincipalConstraint>(&*converted)) return std::move(*p);
    // The converter accepts either variable, so a swap is caught here: a ResourceConstraint means
    // `resource` was written in the principal's place.
    return fail(to_ast_err(elements[0], ToASTErrorKind::IncorrectVariable{ast::Var::Principal, ast::Var::Resource}));
  }();
  Result<ast::ActionConstraint> action = [&]() -> Result<ast::ActionConstraint> {
    if (elements.size() < 2) return missing(ast::Var::Action);
    advance(elements[1]);
    return to_action_constraint(elements[1]);
  }();
  Result<ast::ResourceConstraint> resource = [&]() -> Result<ast::ResourceConstraint> {
    if (elements.size() < 3) return missing(ast::Var::Resource);
    auto converted = to_principal_or_resource_constraint(elements[2], ast::Var::Resource);
    if (!converted) return std::unexpected(std::move(converted.error()));
    if (auto* r = std::get_if<ast::ResourceConstraint>(&*converted)) return std::move(*r);
    return fail(to_ast_err(elements[2], ToASTErrorKind::IncorrectVariable{ast::Var::Resource, ast::Var::Principal}));
  }();
  std::vector<ParseError> surplus;
  // From the fourth element on, each one is an error of its own. The element is copied into the
  // error, which therefore does not depend on the tree staying alive.
  for (std::size_t i = 3; i < elements.size(); ++i) {
    const auto& element = elements[i];
    if (element.node) {
      surplus.push_back(ParseError{to_ast_err(
          element, ToASTErrorKind::ExtraScopeElement{std::make_shared<const cst::VariableDef>(*element.node)})});
    } else {
      surplus.push_back(ParseError{to_ast_err(element, ToASTErrorKind::EmptyNodeInvariantViolation{})});
    }
  }
  // Surplus errors are put into a fourth Result that carries no value, so flatten_tuple_4 can take
  // them with the other three.
  Result<std::monostate> extra = std::monostate{};
  if (auto errors = collect_errors(std::move(surplus))) extra = std::unexpected(std::move(*errors));

  auto all = flatten_tuple_4(std::move(principal), std::move(action), std::move(resource), std::move(extra));
  if (!all) return std::unexpected(std::move(all.error()));
  auto& [p, a, r, unused] = *all;
  return ScopeConstraints{std::move(p), std::move(a), std::move(r)};
}

}  // namespace orvane_policy_core::parser::cst_to_ast
