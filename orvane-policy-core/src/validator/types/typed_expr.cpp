/*
 * Supplies the hash and debug hooks for expressions annotated with optional types, and strips the
 * annotations to get a plain ast::Expr. to_untyped checks the stack and calls convert, which
 * rebuilds one node and returns to to_untyped for each child, partly through child and list. Each
 * level of nesting thus passes the stack check, and a limit hit anywhere turns the whole
 * conversion into an error.
 */
#include "orvane_policy_core/validator/types/typed_expr.h"

#include <map>
#include <vector>

#include "orvane_policy_core/kernel/stack_guard.h"

namespace orvane_policy_core::ast {
// The explicit instantiation places the code of the annotated expression template in this
// translation unit.
template class BasicExpr<std::optional<validator::types::Type>>;
}

namespace orvane_policy_core::validator::types {

void hash_expr_data(ast::Hasher& hasher, const std::optional<Type>& data) {
  // The presence flag goes in first, so a node without a type and a node with one feed different
  // input to the hasher.
  hasher.write_bool(data.has_value());
  if (data) data->hash_into(hasher);
}

void debug_expr_data(std::string& out, const std::optional<Type>& data) {
  out += data ? "Some(" + data->to_string() + ")" : "None";
}

namespace {

using E = ast::Expr;
using Result = kernel::InternalResult<E>;

kernel::InternalResult<E::Ref> child(const TypedExpr::Ref& e) {
  // Goes through to_untyped and not straight to convert, so that the stack is checked again one
  // level down.
  auto converted = to_untyped(*e);
  if (!converted) return std::unexpected(converted.error());
  return E::Ref::make(std::move(*converted));
}

kernel::InternalResult<E::List> list(const TypedExpr::List& items) {
  std::vector<E> out;
  out.reserve(items->size());
  for (const TypedExpr& item : *items) {
    auto converted = to_untyped(item);
    // Stops at the first item that fails; the items converted so far are discarded.
    if (!converted) return std::unexpected(converted.error());
    out.push_back(std::move(*converted));
  }
  return std::make_shared<const std::vector<E>>(std::move(out));
}

template <class... Rs>
bool all_ok(const Rs&... rs) {
  return (rs.has_value() && ...);
}

template <class... Rs>
kernel::InternalError first_error(const Rs&... rs) {
  // A starting value that gets replaced: callers come here only after all_ok was false, so at
  // least one result holds an error.
  kernel::InternalError err("recursion limit reached");
  // Once this is set the fold skips the remaining results, so the leftmost error wins: if a
  // succeeded and both b and c failed, the error of b is returned.
  bool found = false;
  ((!found && !rs.has_value() ? (err = rs.error(), found = true) : false), ...);
  return err;
}

Result convert(const TypedExpr& e) {
  const auto& loc = e.source_loc();
  // Each rebuilt node keeps its source location; the type annotation is the only thing left
  // behind.
  auto make = [&](E::Kind kind) -> Result { return E(std::move(kind), loc); };
  return std::visit(
      [&]<class K>(const K& k) -> Result {
        using T = TypedExpr;
        if constexpr (std::is_same_v<K, T::Lit>) {
          return make(E::Lit{k.lit});
        } else if constexpr (std::is_same_v<K, T::Var>) {
          return make(E::Var{k.var});
        } else if constexpr (std::is_same_v<K, T::Slot>) {
          return make(E::Slot{k.id});
        } else if constexpr (std::is_same_v<K, T::Unknown>) {
          return make(E::Unknown{k.unknown});
        } else if constexpr (std::is_same_v<K, T::If>) {
          // All three children are converted before any is tested, so a failure in the first does
          // not stop the others. The all_ok test has to come before the dereferences in the
          // return.
          auto a = child(k.test_expr()), b = child(k.then_expr()), c = child(k.else_expr());
          if (!all_ok(a, b, c)) return std::unexpected(first_error(a, b, c));
          return make(E::If{*a, *b, *c});
        } else if constexpr (std::is_same_v<K, T::And> || std::is_same_v<K, T::Or>) {
          auto a = child(k.left), b = child(k.right);
          if (!all_ok(a, b)) return std::unexpected(first_error(a, b));
          if constexpr (std::is_same_v<K, T::And>) return make(E::And{*a, *b});
          else return make(E::Or{*a, *b});
        } else if constexpr (std::is_same_v<K, T::UnaryApp>) {
          auto a = child(k.arg);
          if (!a) return std::unexpected(a.error());
          return make(E::UnaryApp{k.op, *a});
        } else if constexpr (std::is_same_v<K, T::BinaryApp>) {
          auto a = child(k.arg1), b = child(k.arg2);
          if (!all_ok(a, b)) return std::unexpected(first_error(a, b));
          return make(E::BinaryApp{k.op, *a, *b});
        } else if constexpr (std::is_same_v<K, T::ExtensionFunctionApp>) {
          auto args = list(k.args);
          if (!args) return std::unexpected(args.error());
          return make(E::ExtensionFunctionApp{k.fn_name, *args});
        } else if constexpr (std::is_same_v<K, T::GetAttr> || std::is_same_v<K, T::HasAttr>) {
          auto a = child(k.expr);
          if (!a) return std::unexpected(a.error());
          if constexpr (std::is_same_v<K, T::GetAttr>) return make(E::GetAttr{*a, k.attr});
          else return make(E::HasAttr{*a, k.attr});
        } else if constexpr (std::is_same_v<K, T::Like>) {
          auto a = child(k.expr);
          if (!a) return std::unexpected(a.error());
          return make(E::Like{*a, k.pattern});
        } else if constexpr (std::is_same_v<K, T::Is>) {
          auto a = child(k.expr);
          if (!a) return std::unexpected(a.error());
          return make(E::Is{*a, k.entity_type});
        } else if constexpr (std::is_same_v<K, T::Set>) {
          auto elems = list(k.elems);
          if (!elems) return std::unexpected(elems.error());
          return make(E::Set{*elems});
        } else {
          // The remaining alternative is handled as a record, so a new node kind needs a branch
          // above this one.
          std::map<std::string, E> fields;
          for (const auto& [name, value] : *k.fields) {
            // Fields hold expressions by value, so they go to to_untyped directly; child expects a
            // Ref.
            auto converted = to_untyped(value);
            if (!converted) return std::unexpected(converted.error());
            fields.emplace(name, std::move(*converted));
          }
          return make(E::Record{std::make_shared<const std::map<std::string, E>>(std::move(fields))});
        }
      },
      e.expr_kind());
}

}  // namespace

kernel::InternalResult<ast::Expr> to_untyped(const TypedExpr& expr) {
  // Recursion depth follows the nesting of the expression, so this test runs for each node before
  // its children are visited and turns a nearly used-up stack into an error result.
  if (kernel::stack_is_low()) return std::unexpected(kernel::InternalError("recursion limit reached"));
  return convert(expr);
}

std::string to_string(const TypedExpr& expr) {
  auto untyped = to_untyped(expr);
  // On failure the text is the error message, such as "recursion limit reached", in place of the
  // expression.
  return untyped ? ast::to_string(*untyped) : untyped.error().message();
}

}  // namespace orvane_policy_core::validator::types
