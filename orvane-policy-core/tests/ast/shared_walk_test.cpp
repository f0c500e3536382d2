#include "orvane_policy_core/ast/shared_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "expr_test_support.h"

namespace {

using namespace expr_test;

std::vector<const Expr*> plain_walk(const Expr& e) {
  std::vector<const Expr*> out;
  ExprIterator walk(e);
  while (const Expr* node = walk.next()) out.push_back(node);
  return out;
}

// Every node the collecting walk yields, one item per node and use, and how many nodes it read.
struct Collected {
  std::vector<const Expr*> nodes;
  std::size_t read = 0;
};
Collected collected(const Expr& e) {
  Collected out;
  collect_in_walk_order(e, out.nodes, [&](const Expr& node, std::vector<const Expr*>& items) {
    ++out.read;
    items.push_back(&node);
  });
  return out;
}

// Trees that share subtrees in each way a holder can: a reference, a call's arguments, a set's
// elements and a record's fields (a copy of a node shares its lists), and a conditional's parts.
TEST(SharedWalk, YieldsWhatThePlainWalkYieldsInItsOrder) {
  Expr uid_path = path_tests(B{}.with_maybe_source_loc(loc(1, 2)).val(Literal(uid("User", "x"))), 5);
  Expr once = B{}.and_(path_tests(principal(), 3), lit_uid("User", "y"));
  std::vector<Expr> items;
  items.push_back(path_tests(principal(), 2));
  items.push_back(lit_str("s"));
  items.push_back(B{}.set({path_tests(resource(), 2)}));
  Expr listed = B{}.set(std::move(items));
  Expr fields = record({{"f", path_tests(principal(), 3)}, {"g", lit(1)}});
  Expr call = B{}.call_extension_fn(name("decimal"), {path_tests(principal(), 2), lit_str("1.0")});
  Expr cond = B{}.ite(principal(), path_tests(principal(), 3), B{}.and_(lit_bool(true), path_tests(resource(), 2)));
  // A copy shares its operands with the original, which stays held: everything under them is
  // held through a shared holder, though only the path's steps are met twice in the walk.
  const Expr original = B{}.or_(B{}.and_(path_tests(lit_uid("User", "c"), 40), once), listed);
  struct Case {
    const char* what;
    Expr expr;
  };
  std::vector<Case> cases = {
      {"a leaf", principal()},
      {"a copy of a condition whose original is still held", Expr(original)},
      {"a path sharing nothing", B{}.get_attr(B{}.get_attr(principal(), "a"), "b")},
      {"tests of a path over a uid", uid_path},
      {"the same subtree twice", B{}.is_eq(once, once)},
      {"the same set thrice (copies share its list)", B{}.and_(listed, B{}.or_(listed, listed))},
      {"the same record twice", B{}.is_eq(fields, fields)},
      {"the same call twice", B{}.and_(call, B{}.not_(call))},
      {"the same conditional twice", B{}.and_(cond, B{}.or_(cond, uid_path))},
      {"a shared subtree inside a shared subtree", B{}.is_eq(B{}.and_(once, once), B{}.and_(once, once))},
      // Hundreds of remembered subtrees, each yielding its own items: the memory of what was read
      // grows several times over and must hand back each subtree's own range.
      {"tests of a long path over a uid, twice", B{}.or_(path_tests(lit_uid("User", "z"), 700), uid_path)},
      {"two long paths side by side", B{}.and_(path_tests(lit_uid("User", "p"), 300), path_tests(principal(), 300))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collected(c.expr).nodes, plain_walk(c.expr)) << c.what;
    // Items the caller held before the walk stay first and are never repeated.
    std::vector<const Expr*> prefixed{nullptr, nullptr};
    collect_in_walk_order(c.expr, prefixed,
                               [](const Expr& node, std::vector<const Expr*>& out) { out.push_back(&node); });
    std::vector<const Expr*> want{nullptr, nullptr};
    for (const Expr* node : plain_walk(c.expr)) want.push_back(node);
    EXPECT_EQ(prefixed, want) << c.what;
  }
}

// The tests of a path of n names hold about n * n / 2 nodes with every use counted, but only
// about 3n distinct ones: the walk reads each of those once, whatever it yields.
TEST(SharedWalk, ReadsEachSharedNodeOnce) {
  struct Case {
    const char* what;
    std::size_t names;
    bool over_uid;
  };
  const std::vector<Case> cases = {
      {"short path", 10, false},
      {"long path", 20000, false},
      {"long path over a uid (one item per step)", 20000, true},
  };
  for (const Case& c : cases) {
    Expr root = c.over_uid ? lit_uid("User", "x") : principal();
    const Expr original = path_tests(std::move(root), c.names);
    // Walked as a copy, as a validator takes a condition: the copy shares its operands.
    const Expr tests = original;
    std::size_t read = 0;
    std::vector<const Expr*> uids;
    collect_in_walk_order(tests, uids, [&](const Expr& node, std::vector<const Expr*>& out) {
      ++read;
      if (auto* l = node.as<Expr::Lit>(); l && l->lit.as_entity_uid()) out.push_back(&node);
    });
    // n tests, n - 1 conjunctions, n - 1 steps of the path, and its root: a leaf, read at both
    // of its uses (a leaf is not remembered).
    EXPECT_EQ(read, 3 * c.names) << c.what;
    EXPECT_EQ(uids.size(), c.over_uid ? c.names : 0u) << c.what;
  }
}

}  // namespace
