/*
 * Gives the tests short ways to make policy tree expressions, names and entity ids, and to print
 * the result. Each expression helper asks b() for a fresh builder, so no state passes from one
 * call to the next and calls can be nested freely. The helpers that can fail dereference their
 * result untested, which makes valid input the caller's duty. The functions are inline because
 * several test programs' sources include them.
 */
#pragma once
// Small constructors for policy tree expressions in tests.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/ast/entity_uid.h"
#include "orvane_policy_core/est/builder.h"
#include "orvane_policy_core/est/expr_printer.h"

namespace est_test {

using orvane_policy_core::est::Builder;
using orvane_policy_core::est::Expr;
namespace ast = orvane_policy_core::ast;

inline Builder b() { return Builder{}; }
inline Expr lng(std::int64_t n) { return b().val(ast::Literal(n)); }
inline Expr str(std::string s) { return b().val(ast::Literal(std::move(s))); }
inline Expr boolean(bool v) { return b().val(ast::Literal(v)); }
inline Expr principal() { return b().var(ast::Var::Principal); }
inline Expr resource() { return b().var(ast::Var::Resource); }
inline Expr context() { return b().var(ast::Var::Context); }
inline Expr attr(Expr e, std::string name) { return b().get_attr(std::move(e), std::move(name)); }

inline ast::Name name(std::vector<std::string> path, std::string basename) {
  std::vector<ast::Id> ids;
  for (auto& p : path) ids.emplace_back(std::move(p));
  // Reserved words pass as names here: tests use `if` as a type name. Other input must be
  // acceptable to the name type as well, since the result is dereferenced at once.
  return *ast::Name::try_from(ast::InternalName(ast::Id(std::move(basename)), std::move(ids)));
}
inline ast::EntityType type(std::vector<std::string> path, std::string basename) {
  return ast::EntityType(name(std::move(path), std::move(basename)));
}
inline ast::EntityUID uid(std::vector<std::string> path, std::string basename, std::string id) {
  return ast::EntityUID(type(std::move(path), std::move(basename)), ast::Eid(std::move(id)));
}

inline Expr set(std::vector<Expr> elems) { return b().set(std::move(elems)); }
// Both ends are included, so longs(1, 3) is [1, 2, 3]; a start above the end gives an empty set.
inline Expr longs(std::int64_t from, std::int64_t to) {
  std::vector<Expr> elems;
  for (std::int64_t i = from; i <= to; ++i) elems.push_back(lng(i));
  return set(std::move(elems));
}
// The keys must differ, because the builder refuses a repeated key and the result is not tested.
inline Expr record(std::vector<std::pair<std::string, Expr>> pairs) { return *b().record(std::move(pairs)); }
// Makes names without a namespace only, and the name must convert to an unreserved identifier. For
// a qualified function call the builder directly, with a name made by name().
inline Expr call(std::string fn, std::vector<Expr> args) {
  return b().call_extension_fn(ast::Name::unqualified(*ast::UnreservedId::try_from(ast::Id(std::move(fn)))),
                               std::move(args));
}

// The unbounded text, or the error's message.
inline std::string text(const Expr& e, std::optional<std::size_t> limit = std::nullopt) {
  // The limit caps the entries shown in each list, with no limit by default.
  auto printed = orvane_policy_core::est::to_text(e, limit);
  return printed ? *printed : "<error: " + printed.error().message() + ">";
}

}  // namespace est_test
