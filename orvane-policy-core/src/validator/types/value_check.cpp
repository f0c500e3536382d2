/*
 * Checks restricted expressions and partial values against a Type without evaluating them.
 * typecheck_restricted_expr branches on the type's kind, calling itself for set elements and,
 * through check_record, for record fields, while check_call judges extension calls by the
 * function's signature. A result is true, false or an error, and the error arises when a called
 * extension function is not found. The first false or error ends the walk and is passed up.
 */
#include "orvane_policy_core/validator/types/value_check.h"

#include "orvane_policy_core/ast/restricted_expr.h"
#include "orvane_policy_core/entities/restricted_typecheck.h"
#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::validator::types {

namespace {

using ast::Expr;

ValueCheckResult check_record(const Type::Record& type, const Expr::Record& record,
                              const ast::ExtensionFunctionLookup& extensions) {
  for (const auto& [name, value] : *record.fields) {
    const AttributeType* declared = type.attrs.get_attr(name);
    if (!declared) {
      // A closed record rejects an undeclared field, while an open one accepts it without looking
      // at its value.
      if (type.open_attributes == OpenTag::ClosedAttributes) return false;
      continue;
    }
    auto r = typecheck_restricted_expr(declared->attr_type, value, extensions);
    // `!r` is an error and `!*r` a mismatch. Both go up as they are, so the first failing field
    // hides later ones.
    if (!r || !*r) return r;
  }
  for (const auto& [name, attr] : type.attrs.map()) {
    // Catches what the first loop cannot see: for {a: Long, b?: Bool}, the value {b: true} passes
    // the loop above and fails here.
    if (attr.is_required && !record.fields->contains(name)) return false;
  }
  return true;
}

ValueCheckResult check_call(const Type::ExtensionType& type, const Expr::ExtensionFunctionApp& call,
                            const ast::ExtensionFunctionLookup& extensions) {
  const ast::ExtensionFunction* f = extensions.lookup_function(call.fn_name);
  if (!f) {
    return std::unexpected(orvane_policy_core::extensions::ExtensionFunctionLookupError(
        orvane_policy_core::extensions::FuncDoesNotExistError{*call.fn_name, call.fn_name->loc()}));
  }
  // A function without a return type cannot match, and the null test must precede the dereference.
  if (!f->return_type() || *f->return_type() != ast::SchemaType(ast::SchemaType::Extension{type.name})) return false;
  // Stopping at the shorter list keeps both indexes in range.
  const std::size_t n = std::min(call.args->size(), f->arg_types().size());
  for (std::size_t i = 0; i < n; ++i) {
    auto r = entities::conformance::typecheck_restricted_expr_against_schematype(
        ast::BorrowedRestrictedExpr::new_unchecked((*call.args)[i]), f->arg_types()[i], extensions);
    if (!r) return false;  // any failure, whatever its kind
  }
  return true;
}

}  // namespace

ValueCheckResult typecheck_restricted_expr(const Type& type, const Expr& expr,
                                           const ast::ExtensionFunctionLookup& extensions) {
  // Tested at each level of the recursion, so a value nested too deeply yields false instead of
  // exhausting the stack.
  if (kernel::stack_is_low()) return false;
  const auto* lit = expr.as<Expr::Lit>();
  switch (type.kind()) {
    case Type::Kind::Never: return false;
    case Type::Kind::Bool: {
      const bool* b = lit ? lit->lit.as_bool() : nullptr;
      if (!b) return false;
      switch (type.as<Type::Bool>()->bool_type) {
        case BoolType::AnyBool: return true;
        case BoolType::True: return *b;
        case BoolType::False: return !*b;
      }
      return false;
    }
    case Type::Kind::Long: return lit && lit->lit.as_long();
    case Type::Kind::String: return lit && lit->lit.as_string();
    case Type::Kind::Entity: {
      const ast::EntityUID* uid = lit ? lit->lit.as_entity_uid() : nullptr;
      if (!uid) return false;
      const EntityLUB* lub = type.entity_kind()->lub();
      // Without a LUB the type is any entity, so each uid matches.
      return !lub || lub->contains(uid->entity_type());
    }
    case Type::Kind::Set: {
      const auto* set = expr.as<Expr::Set>();
      if (!set) return false;
      const auto& element = type.as<Type::Set>()->element_type;
      // A set of anything matches before its elements are looked at, so an unknown function inside
      // goes unreported.
      if (!element) return true;
      // An empty set matches whatever the element type.
      for (const Expr& e : *set->elems) {
        auto r = typecheck_restricted_expr(*element, e, extensions);
        if (!r || !*r) return r;
      }
      return true;
    }
    case Type::Kind::Record: {
      const auto* record = expr.as<Expr::Record>();
      if (!record) return false;
      return check_record(*type.as<Type::Record>(), *record, extensions);
    }
    case Type::Kind::ExtensionType: {
      const auto* call = expr.as<Expr::ExtensionFunctionApp>();
      if (!call) return false;
      return check_call(*type.as<Type::ExtensionType>(), *call, extensions);
    }
  }
  return false;
}

ValueCheckResult typecheck_partial_value(const Type& type, const ast::PartialValue& value,
                                         const ast::ExtensionFunctionLookup& extensions) {
  auto restricted = ast::to_restricted_expr(value);
  // A value with no restricted expression form counts as a mismatch.
  if (!restricted) return false;
  return typecheck_restricted_expr(type, restricted->expr(), extensions);
}

}  // namespace orvane_policy_core::validator::types
