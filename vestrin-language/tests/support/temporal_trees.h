/*
 * Nested calls build a tree bottom-up: term builders return a `T`, condition builders return a
 * `C`, and a call's result becomes an argument of the call around it. Arguments are taken by value
 * and moved into the node, so a finished tree holds its own parts and shares none with the test.
 * `Events` is separate from the trees and holds the history that such a tree can be evaluated
 * against.
 */
#pragma once
// Builders for temporal syntax trees and event histories written by hand in runtime tests:
// `and_(pred("Action", "view", "request", {{"amount", var("a")}}), cmp(var("a"), Gt, lng(5)))`.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vestrin_language/extension/temporal/ast.h"
#include "vestrin_language/interpreter/value.h"

namespace temporal_trees {

namespace ast = vestrin_language::extension::temporal::ast;
using C = ast::Condition;
using T = ast::Term;

// The condition builders below end here: they fill one alternative of `ConditionKind`, and the
// second member of the `Condition` stays empty.
inline C cond(ast::ConditionKind kind) { return C{std::move(kind), {}}; }

inline T lng(std::int64_t n) { return T{ast::Long{n}}; }
inline T dec(std::string text) { return T{ast::Decimal{std::move(text)}}; }
inline T str(std::string text) { return T{ast::String{std::move(text), {}}}; }
inline T boolean(bool b) { return T{ast::Bool{b}}; }
inline T var(std::string name) { return T{ast::Var{std::move(name)}}; }
inline T wild() { return T{ast::Wildcard{}}; }
inline T ctx(std::vector<std::string> path) { return T{ast::ContextField{std::move(path)}}; }
inline T scope(std::vector<std::string> path) { return T{ast::ScopeField{std::move(path)}}; }
inline T entity(std::string type, std::string id) { return T{ast::Entity{std::move(type), std::move(id)}}; }
inline T arr(std::vector<T> items) { return T{ast::Array{ast::Box<std::vector<T>>(std::move(items))}}; }
inline T param_term(std::string name) { return T{ast::Param{std::move(name)}}; }
inline T binder_term(std::string name) { return T{ast::Binder{std::move(name)}}; }

inline ast::TypedBinder tp_binder(std::string name) {
  return {ast::BinderSlot::plain(std::move(name)), ast::Type{ast::Timepoint{}}};
}
// The type is a named path with the single segment `Long`, where `tp_binder` uses the built-in
// timepoint type.
inline ast::TypedBinder long_binder(std::string name) {
  return {ast::BinderSlot::plain(std::move(name)), ast::Type{ast::Named{{"Long"}}}};
}
inline T count(C body, std::vector<ast::TypedBinder> binders) {
  return T{ast::Agg{ast::Box<ast::AggExpr>(ast::AggExpr{ast::Count{std::move(body), std::move(binders)}, {}})}};
}
// `summed` comes first here but goes last into `ast::Sum`, after the body and the binders, and is
// wrapped as a plain slot.
inline T sum(std::string summed, C body, std::vector<ast::TypedBinder> binders) {
  return T{ast::Agg{ast::Box<ast::AggExpr>(
      ast::AggExpr{ast::Sum{std::move(body), std::move(binders), ast::BinderSlot::plain(std::move(summed))}, {}})}};
}

// `Action::"id" kind { path: term, ... }` with the action type path split at "::".
inline C pred(std::vector<std::string> action_path, std::string id, std::string kind = "request",
              std::vector<std::pair<std::string, T>> args = {}) {
  // Arguments keep the order given, and a path given twice yields two entries, since nothing here
  // merges them.
  ast::Predicate p{std::move(action_path), std::move(id), std::move(kind), {}, {}};
  for (auto& [path, term] : args) p.args.push_back(ast::NamedArg{std::move(path), std::move(term)});
  return cond(std::move(p));
}
inline C and_(C a, C b) { return cond(ast::And{std::move(a), std::move(b)}); }
inline C or_(C a, C b) { return cond(ast::Or{std::move(a), std::move(b)}); }
inline C not_(C a) { return cond(ast::Not{std::move(a)}); }
// Without a unit the amount is in seconds, so `within(10)` is a ten-second window.
inline ast::WithinSpec within(std::int64_t amount, ast::TimeUnit unit = ast::TimeUnit::Seconds) {
  return {ast::Interval{amount, unit}};
}
inline C formerly(ast::WithinSpec w, C body) { return cond(ast::Formerly{std::move(w), std::move(body)}); }
inline C previous(ast::WithinSpec w, C body) { return cond(ast::Previous{std::move(w), std::move(body)}); }
inline C since(C a, ast::WithinSpec w, C b) { return cond(ast::Since{std::move(a), std::move(w), std::move(b)}); }
// Reads as infix, left, operator, right, while the node takes both operands before the operator.
inline C cmp(T lhs, ast::CmpOp op, T rhs) { return cond(ast::Comparison{std::move(lhs), std::move(rhs), op}); }
inline C exists(std::string name, C body) { return cond(ast::Exists{long_binder(std::move(name)), std::move(body)}); }
inline C tp(std::string name) { return cond(ast::Tp{ast::BinderSlot::plain(std::move(name))}); }

// A history the tests own: events plus the pointer view the interpreter reads.
struct Events {
  // Events sit behind `unique_ptr` so that their addresses stay put when this vector grows; the
  // raw pointers in `view` depend on that.
  std::vector<std::unique_ptr<vestrin_language::interpreter::value::Event>> owned;
  std::vector<const vestrin_language::interpreter::value::Event*> view;

  // Takes ownership first and then records the pointer, so index i means the same event in both
  // vectors. Returning `*this` lets calls be chained.
  Events& add(vestrin_language::interpreter::value::Event e) {
    owned.push_back(std::make_unique<vestrin_language::interpreter::value::Event>(std::move(e)));
    view.push_back(owned.back().get());
    return *this;
  }
  // Index of the newest event, for example 2 after three calls of `add`. The history must hold at
  // least one event.
  std::size_t last() const { return view.size() - 1; }
};

}  // namespace temporal_trees
