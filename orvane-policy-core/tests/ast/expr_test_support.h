#pragma once
// Small makers shared by the expression tests.
#include <string>
#include <vector>

#include "orvane_policy_core/ast/expr.h"
#include "orvane_policy_core/ast/expr_tree_builder.h"

namespace expr_test {

// Whether the library checks the words its callers vouch for: debug and sanitizer builds do,
// release builds trust them. Kept here so test files test it without preprocessor lines of their
// own, which would keep them out of batches.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool checks_vouched_words = true;
#else
inline constexpr bool checks_vouched_words = false;
#endif

using namespace orvane_policy_core::ast;
using orvane_policy_core::parser::Loc;
using orvane_policy_core::parser::share_source;

using B = ExprBuilder<>;

// Typed-tree stand-in: a node datum that takes part in equality and hashing.
struct Tag {
  int value = 0;
  friend bool operator==(const Tag&, const Tag&) = default;
};
inline void hash_expr_data(Hasher& h, const Tag& t) { h.write_u64(static_cast<std::uint64_t>(t.value)); }
inline void debug_expr_data(std::string& out, const Tag& t) {
  out += "Tag(" + std::to_string(t.value) + ")";
}
using TB = ExprBuilder<Tag>;

inline Name name(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find("::", start)) != std::string::npos; start = at + 2)
    parts.push_back(text.substr(start, at - start));
  return *Name::from_components(parts, text.substr(start));
}
inline EntityType etype(const std::string& text) { return EntityType(name(text)); }
inline EntityUID uid(const std::string& type, const std::string& id) {
  return EntityUID(etype(type), Eid(id));
}

inline Expr lit(std::int64_t v) { return B{}.val(Literal(v)); }
inline Expr lit_bool(bool v) { return B{}.val(Literal(v)); }
inline Expr lit_str(const std::string& v) { return B{}.val(Literal(v)); }
inline Expr lit_uid(const std::string& type, const std::string& id) {
  return B{}.val(Literal(uid(type, id)));
}
inline Expr var(Var v) { return B{}.var(v); }
inline Expr principal() { return var(Var::Principal); }
inline Expr resource() { return var(Var::Resource); }
inline Expr slot_principal() { return B{}.slot(SlotId::principal()); }
inline Expr slot_resource() { return B{}.slot(SlotId::resource()); }
inline Expr set(std::vector<Expr> elems) { return Expr::set(std::move(elems)); }
inline Expr record(std::vector<std::pair<std::string, Expr>> pairs) {
  return *Expr::record(std::move(pairs));
}

inline Loc loc(std::size_t start, std::size_t end, const std::string& text = "0123456789abcdef") {
  return Loc::make(start, end, share_source(text));
}

// `has` tests of a path of n names over `root`, each step sharing the path before it, as the
// lowering of `root has a.a.…` builds them.
inline Expr path_tests(Expr root, std::size_t n) {
  auto path = Expr::Ref::make(std::move(root));
  Expr all = B{}.has_attr_shared(path, "a");
  for (std::size_t i = 1; i < n; ++i) {
    path = Expr::Ref::make(B{}.get_attr_shared(path, "a"));
    all = B{}.and_(std::move(all), B{}.has_attr_shared(path, "a"));
  }
  return all;
}

// A kind's position in the kind list.
inline ExprKindIndex kind_of(const Expr& e) { return static_cast<ExprKindIndex>(e.kind_index()); }

}  // namespace expr_test
