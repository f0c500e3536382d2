#pragma once
// The evaluator's steps shared between its source files: the node dispatch, the parts of
// evaluation that reach into records and the entity store, and the node kinds the restricted
// evaluator shares (extension calls, set and record literals), written over the evaluation of
// one child so each evaluator keeps its own guard and location rule.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "orvane_policy_core/ast/value_conversion.h"
#include "orvane_policy_core/evaluator/evaluator.h"

namespace orvane_policy_core::evaluator::detail {

using ast::Expr;
using ast::PartialValue;
using ast::Value;
using parser::Loc;
using Result = ast::EvalResult<PartialValue>;

inline Expr::Ref share(Expr e) { return Expr::Ref::make(std::move(e)); }

// A partial value as an expression: a residual as it is, a value turned into its expression.
inline Expr into_expr(PartialValue pv) {
  auto content = std::move(pv).into_variant();
  if (Value* v = std::get_if<Value>(&content)) return ast::to_expr(*v);
  return std::get<Expr>(std::move(content));
}

// The evaluation of one node, without the guard or the location rule.
Result interpret_node(const Evaluator& ev, const Expr& expr, const SlotEnv& slots);

// Evaluates `items` in order with `child`; the first error ends it.
template <class Range, class Child>
ast::EvalResult<std::vector<PartialValue>> eval_all(const Range& items, Child& child) {
  std::vector<PartialValue> out;
  out.reserve(items.size());
  for (const Expr& item : items) {
    Result r = child(item);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// All arguments values: the registry's function of that name is called (an unknown name is a
// lookup failure). Any residual: no lookup, the call stays residual over every argument.
Result finish_extension_call(const Expr::ExtensionFunctionApp& app, const extensions::Extensions& extensions,
                             std::vector<PartialValue> args);
Result finish_set(std::vector<PartialValue> elems);
// Fields in key order, one result per field of `record`.
Result finish_record(const Expr::Record& record, std::vector<PartialValue> fields);

template <class Child>
Result eval_extension_call(const Expr::ExtensionFunctionApp& app, const extensions::Extensions& extensions,
                           Child&& child) {
  auto args = eval_all(*app.args, child);
  if (!args) return std::unexpected(std::move(args.error()));
  return finish_extension_call(app, extensions, std::move(*args));
}

template <class Child>
Result eval_set(const Expr::Set& set, Child&& child) {
  auto elems = eval_all(*set.elems, child);
  if (!elems) return std::unexpected(std::move(elems.error()));
  return finish_set(std::move(*elems));
}

template <class Child>
Result eval_record(const Expr::Record& record, Child&& child) {
  std::vector<PartialValue> fields;
  fields.reserve(record.fields->size());
  for (const auto& [name, field] : *record.fields) {
    Result r = child(field);
    if (!r) return std::unexpected(std::move(r.error()));
    fields.push_back(std::move(*r));
  }
  return finish_record(record, std::move(fields));
}

// Attribute, tag and hierarchy access.
Result get_attr(const Evaluator& ev, PartialValue operand, std::string_view attr, const SlotEnv& slots,
                const std::optional<Loc>& loc);
Result has_attr(const Evaluator& ev, PartialValue operand, std::string_view attr);
Result get_tag(const Evaluator& ev, const Value& entity, const Value& tag, const std::optional<Loc>& loc);
Result has_tag(const Evaluator& ev, const Value& entity, const Value& tag);
Result in(const Evaluator& ev, const Value& lhs, const Value& rhs);
// Whether `uid` (found in the store as `entity`, or not) is the right operand or one of its
// members, or has it among its ancestors.
ast::EvalResult<bool> eval_in(const ast::EntityUID& uid, const ast::Entity* entity, const Value& rhs);

}  // namespace orvane_policy_core::evaluator::detail
