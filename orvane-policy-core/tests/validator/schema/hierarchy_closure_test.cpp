// The closed hierarchies of a validated schema against a plain closure of every pair, over
// generated shapes, and the bound past which a hierarchy is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "validator/validated_schema_support.h"

namespace {

using namespace schema_test;
using orvane_policy_core::validator::schema::max_hierarchy_pairs;

// A hierarchy of `n` members: `parents[i]` lists the members member i is declared in.
struct Shape {
  std::string name;
  std::size_t n = 0;
  std::vector<std::vector<std::size_t>> parents;
};

Shape chain(std::size_t n) {
  Shape s{"chain of " + std::to_string(n), n, std::vector<std::vector<std::size_t>>(n)};
  for (std::size_t i = 0; i + 1 < n; ++i) s.parents[i] = {i + 1};
  return s;
}

// Stacked diamonds: each level's top has two members that both sit in the next level's top.
Shape diamonds(std::size_t levels) {
  Shape s{"diamonds " + std::to_string(levels), 3 * levels + 1, {}};
  s.parents.resize(s.n);
  for (std::size_t l = 0; l < levels; ++l) {
    const std::size_t bottom = 3 * l, left = bottom + 1, right = bottom + 2, top = bottom + 3;
    s.parents[bottom] = {left, right};
    s.parents[left] = {top};
    s.parents[right] = {top};
  }
  return s;
}

// Random edges; only towards higher numbers unless `cycles`.
Shape random_graph(std::size_t n, std::size_t edges, bool cycles, unsigned seed) {
  Shape s{std::string(cycles ? "random graph " : "random DAG ") + std::to_string(seed), n, {}};
  s.parents.resize(n);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, n - 1);
  for (std::size_t e = 0; e < edges; ++e) {
    std::size_t a = pick(rng), b = pick(rng);
    if (!cycles) {
      if (a == b) continue;
      if (a > b) std::swap(a, b);
    }
    if (std::find(s.parents[a].begin(), s.parents[a].end(), b) == s.parents[a].end()) s.parents[a].push_back(b);
  }
  return s;
}

// A ring of `k` members plus a member declared in one of them.
Shape ring(std::size_t k) {
  Shape s{"ring of " + std::to_string(k), k + 1, {}};
  s.parents.resize(k + 1);
  for (std::size_t i = 0; i < k; ++i) s.parents[i] = {(i + 1) % k};
  s.parents[k] = {0};
  return s;
}

// By member: every member it reaches through its parents (itself only through a cycle).
std::vector<std::set<std::size_t>> plain_ancestors(const Shape& s) {
  std::vector<std::set<std::size_t>> out(s.n);
  for (std::size_t start = 0; start < s.n; ++start) {
    std::vector<std::size_t> work = s.parents[start];
    while (!work.empty()) {
      std::size_t at = work.back();
      work.pop_back();
      if (!out[start].insert(at).second) continue;
      for (std::size_t p : s.parents[at]) work.push_back(p);
    }
  }
  return out;
}

std::string member(std::size_t i) { return "M" + std::to_string(i); }

Doc entity_doc(const Shape& s) {
  Doc doc;
  for (std::size_t i = 0; i < s.n; ++i) {
    std::vector<RawName> parents;
    for (std::size_t p : s.parents[i]) parents.push_back(raw(member(p)));
    doc.entity("", member(i), std::move(parents));
  }
  return doc;
}

Doc action_doc(const Shape& s) {
  Doc doc;
  for (std::size_t i = 0; i < s.n; ++i) {
    std::vector<js::ActionEntityUID<RawName>> parents;
    for (std::size_t p : s.parents[i]) parents.push_back(parent(member(p)));
    doc.action("", member(i), {}, {}, rec({}), std::move(parents));
  }
  return doc;
}

std::vector<std::string> sorted_texts(const auto& items) {
  std::vector<std::string> out = texts(items);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Shape> shapes(bool with_cycles) {
  std::vector<Shape> out = {chain(1), chain(2), chain(40), diamonds(1), diamonds(12)};
  for (unsigned seed = 1; seed <= 6; ++seed) out.push_back(random_graph(60, 150, false, seed));
  if (with_cycles) {
    out.push_back(ring(1));
    out.push_back(ring(7));
    for (unsigned seed = 1; seed <= 6; ++seed) out.push_back(random_graph(60, 90, true, seed));
  }
  return out;
}

// The plain closure's answer for member `i`: its ancestors and its descendants, as texts in order.
struct Expected {
  std::vector<std::string> up, down;
};
template <class Text>
Expected expected_for(const std::vector<std::set<std::size_t>>& ancestors, std::size_t i, Text&& text) {
  Expected out;
  for (std::size_t a : ancestors[i]) out.up.push_back(text(a));
  for (std::size_t d = 0; d < ancestors.size(); ++d)
    if (ancestors[d].contains(i)) out.down.push_back(text(d));
  std::sort(out.up.begin(), out.up.end());
  std::sort(out.down.begin(), out.down.end());
  return out;
}

TEST(HierarchyClosure, EntityTypesMatchThePlainClosure) {
  std::string faults;
  for (const Shape& s : shapes(true)) {
    Schema schema = must_build(entity_doc(s));
    const auto ancestors = plain_ancestors(s);
    for (std::size_t i = 0; i < s.n; ++i) {
      const auto [expected_up, expected_down] = expected_for(ancestors, i, member);
      const auto* record = schema->get_entity_type(ety(member(i)));
      if (!record) {
        faults += s.name + ": " + member(i) + " missing\n";
        continue;
      }
      if (sorted_texts(record->descendants) != expected_down) faults += s.name + ": descendants of " + member(i) + "\n";
      if (sorted_texts(*schema->ancestors(ety(member(i)))) != expected_up) faults += s.name + ": ancestors of " + member(i) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(HierarchyClosure, ActionsMatchThePlainClosure) {
  std::string faults;
  for (const Shape& s : shapes(false)) {
    Schema schema = must_build(action_doc(s));
    const auto ancestors = plain_ancestors(s);
    for (std::size_t i = 0; i < s.n; ++i) {
      const auto [expected_up, expected_down] =
          expected_for(ancestors, i, [](std::size_t m) { return euid("Action", member(m)).to_string(); });
      const auto uid = euid("Action", member(i));
      const auto* action = schema->get_action_id(uid);
      const auto* entity = schema->get_action_entity(uid);
      if (!action || !entity) {
        faults += s.name + ": " + member(i) + " missing\n";
        continue;
      }
      if (sorted_texts(action->descendants) != expected_down) faults += s.name + ": descendants of " + member(i) + "\n";
      if (sorted_texts((*entity)->parents()) != expected_up) faults += s.name + ": parents of " + member(i) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// The largest chain whose closure stays within the bound.
std::size_t longest_chain_within_bound() {
  std::size_t n = 2;
  while ((n + 1) * n / 2 <= max_hierarchy_pairs) ++n;
  return n;
}

std::size_t largest_ring_within_bound() {
  std::size_t k = 1;
  while ((k + 1) * (k + 1) <= max_hierarchy_pairs) ++k;
  return k;
}

TEST(HierarchyClosure, AHierarchyPastTheBoundIsRefusedNamingIt) {
  const std::string bound = std::to_string(max_hierarchy_pairs);
  const std::string entity_error = "entity type hierarchy too large: its transitive closure would hold more than " +
                                   bound + " pairs of a member and an ancestor";
  const std::string action_error = "action hierarchy too large: its transitive closure would hold more than " + bound +
                                   " pairs of a member and an ancestor";
  const std::size_t n = longest_chain_within_bound();
  const std::size_t k = largest_ring_within_bound();
  struct Case {
    std::string name;
    Doc doc;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({"entity chain at the bound", entity_doc(chain(n)), "ok"});
  cases.push_back({"entity chain past the bound", entity_doc(chain(n + 1)), entity_error});
  cases.push_back({"action chain past the bound", action_doc(chain(n + 1)), action_error});
  // A ring's members share one list of positions, but each holds every other as an ancestor.
  Shape at_bound = ring(k);
  at_bound.parents.pop_back();
  at_bound.n = k;
  cases.push_back({"ring at the bound", entity_doc(at_bound), "ok"});
  Shape past_bound = ring(k + 1);
  past_bound.parents.pop_back();
  past_bound.n = k + 1;
  cases.push_back({"ring past the bound", entity_doc(past_bound), entity_error});
  std::string faults;
  for (const Case& c : cases) {
    auto built = build(c.doc);
    const std::string got = built ? "ok" : built.error().message();
    if (got != c.expected) faults += c.name + ": expected " + c.expected + "\n    got " + got + "\n";
    if (!built && built.error().variant_name() != "HierarchyTooLarge") faults += c.name + ": wrong variant\n";
  }
  EXPECT_EQ(faults, "");
}

}  // namespace
