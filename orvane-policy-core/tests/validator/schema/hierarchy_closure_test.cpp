// The closed hierarchies of a validated schema against a plain closure of every pair, over
// generated shapes, the bound past which a hierarchy is refused, and the linear lower bound that
// refuses it before any conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "orvane_policy_core/validator/schema/hierarchy_bound.h"
#include "orvane_policy_core/validator/schema/validator_schema.h"
#include "validator/validated_schema_support.h"

namespace {

using namespace schema_test;
using orvane_policy_core::validator::schema::hierarchy_pair_lower_bounds;
using orvane_policy_core::validator::schema::hierarchy_surely_too_large;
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

// Each member in at most one parent of a higher number: every ancestor lies on the one chain
// above a member.
Shape random_forest(std::size_t n, unsigned seed) {
  Shape s{"random forest " + std::to_string(seed), n, {}};
  s.parents.resize(n);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (rng() % 4 == 0) continue;
    s.parents[i] = {std::uniform_int_distribution<std::size_t>(i + 1, n - 1)(rng)};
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

// `s` with each member's parents listed twice over, the second time in reverse.
Shape repeated(Shape s) {
  s.name += ", parents repeated";
  for (auto& parents : s.parents) parents.insert(parents.end(), parents.rbegin(), parents.rend());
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
  out.push_back(repeated(diamonds(3)));
  if (with_cycles) {
    out.push_back(ring(1));
    out.push_back(ring(7));
    out.push_back(repeated(random_graph(60, 90, true, 7)));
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

namespace {

std::size_t pair_count(const std::vector<std::set<std::size_t>>& ancestors) {
  std::size_t pairs = 0;
  for (const auto& set : ancestors) pairs += set.size();
  return pairs;
}

bool is_forest(const Shape& s) {
  for (const auto& parents : s.parents)
    if (parents.size() > 1) return false;
  return true;
}

// The pairs the validated schema holds: every record's closed descendants.
std::size_t held_pairs(const Schema& schema, bool actions) {
  std::size_t pairs = 0;
  if (actions) {
    for (const auto& action : schema->action_ids()) pairs += action.descendants.size();
  } else {
    for (const auto& entity : schema->entity_types()) pairs += entity.descendants.size();
  }
  return pairs;
}

}  // namespace

TEST(HierarchyLowerBound, NeverPassesThePlainClosureAndMeetsItOnForests) {
  std::vector<Shape> all = shapes(true);
  for (unsigned seed = 1; seed <= 6; ++seed) all.push_back(random_forest(80, seed));
  all.push_back(chain(300));
  std::string faults;
  for (const Shape& s : all) {
    const std::size_t plain = pair_count(plain_ancestors(s));
    const bool acyclic_forest = is_forest(s) && s.name.find("ring") == std::string::npos &&
                                s.name.find("graph") == std::string::npos;
    for (bool actions : {false, true}) {
      if (actions && s.name.find("DAG") == std::string::npos && !acyclic_forest && s.name.find("diamonds") == std::string::npos)
        continue;  // action hierarchies are acyclic
      const Doc doc = actions ? action_doc(s) : entity_doc(s);
      const auto bounds = hierarchy_pair_lower_bounds(doc.fragment);
      const std::size_t bound = actions ? bounds.action_pairs : bounds.entity_pairs;
      const std::string what = s.name + (actions ? " (actions)" : " (entity types)");
      if (bound > plain) faults += what + ": bound " + std::to_string(bound) + " over " + std::to_string(plain) + "\n";
      if (acyclic_forest && bound != plain) faults += what + ": bound " + std::to_string(bound) + " not " + std::to_string(plain) + "\n";
      if (!actions && bounds.entity_types != s.n) faults += what + ": counted " + std::to_string(bounds.entity_types) + " types\n";
    }
  }
  EXPECT_EQ(faults, "");
}

// Names resolve as qualification resolves them: each document is a forest once resolved, so the
// bound is exactly the pairs the validated schema holds.
TEST(HierarchyLowerBound, ResolvesParentsAsTheValidatedSchemaDoes) {
  struct Case {
    std::string name;
    Doc doc;
    bool actions = false;
  };
  std::vector<Case> cases;
  // A name both in its own namespace and in the empty one is refused as shadowing, so a name
  // without a path has one place to resolve to.
  cases.push_back({"then the empty namespace", Doc().entity("N", "A", raws({"B"})).entity("", "B", raws({"C"})).entity("", "C")});
  cases.push_back({"a path names its namespace",
                   Doc().entity("M", "A", raws({"N::B"})).entity("N", "B", raws({"C"})).entity("N", "C").entity("M", "B")});
  cases.push_back({"nested namespaces", Doc().entity("N::O", "A", raws({"N::O::B"})).entity("N::O", "B", raws({"N::C"})).entity("N", "C", raws({"D"})).entity("", "D")});
  cases.push_back({"an enumerated parent", Doc().entity("", "A", raws({"B"})).enum_entity("", "B", {"x"})});
  cases.push_back({"repeated parents", Doc().entity("", "A", raws({"B", "B"})).entity("", "B", raws({"C"})).entity("", "C")});
  cases.push_back({"action in the empty namespace",
                   Doc().action("N", "b", {}, {}, rec({}), std::vector{parent("a")}).action("", "a", {}, {}, rec({}), std::vector{parent("z")}).action("", "z"),
                   true});
  cases.push_back({"action with a typed parent",
                   Doc().action("N", "b", {}, {}, rec({}), std::vector{parent("a", "M::Action")}).action("M", "a", {}, {}, rec({}), std::vector{parent("z", "Action")})
                       .action("M", "z").action("N", "a"),
                   true});
  cases.push_back({"action typed `Action` in a namespace",
                   Doc().action("N", "b", {}, {}, rec({}), std::vector{parent("a", "Action")}).action("", "a", {}, {}, rec({}), std::vector{parent("z")}).action("", "z"),
                   true});
  std::string faults;
  for (const Case& c : cases) {
    auto built = build(c.doc);
    if (!built) {
      faults += c.name + ": " + built.error().message() + "\n";
      continue;
    }
    const auto bounds = hierarchy_pair_lower_bounds(c.doc.fragment);
    const std::size_t bound = c.actions ? bounds.action_pairs : bounds.entity_pairs;
    const std::size_t held = held_pairs(*built, c.actions);
    if (held == 0 || bound != held) faults += c.name + ": bound " + std::to_string(bound) + ", held " + std::to_string(held) + "\n";
  }
  // Names that resolve to no declared record add nothing (the validated schema refuses them later).
  const auto undeclared = hierarchy_pair_lower_bounds(
      Doc().entity("N", "A", raws({"X", "M::B", "Action"})).entity("", "M").entity("N", "B").action("N", "b", {}, {}, rec({}), std::vector{parent("a", "Other"), parent("a", "N::Action")}).fragment);
  if (undeclared.entity_pairs != 0 || undeclared.action_pairs != 0) faults += "undeclared parents counted\n";
  EXPECT_EQ(faults, "");
}

// Refused early exactly where the validated schema refuses with the same error, and never where
// it does not; left to the closure where the bound cannot tell.
TEST(HierarchyLowerBound, RefusesEarlyWhatTheClosureRefuses) {
  const std::size_t n = longest_chain_within_bound();
  Doc wide_actions = action_doc(chain(n + 1));
  for (std::size_t i = 0; i * i <= max_hierarchy_pairs; ++i) wide_actions.entity("", "T" + std::to_string(i));
  Shape ring_past = ring(largest_ring_within_bound() + 1);
  struct Case {
    std::string name;
    Doc doc;
    bool early;
  };
  std::vector<Case> cases;
  cases.push_back({"entity chain at the bound", entity_doc(chain(n)), false});
  cases.push_back({"entity chain past the bound", entity_doc(chain(n + 1)), true});
  cases.push_back({"action chain at the bound", action_doc(chain(n)), false});
  cases.push_back({"action chain past the bound", action_doc(chain(n + 1)), true});
  // Entity types too many to rule out their own refusal, which comes first.
  cases.push_back({"action chain past the bound, many entity types", std::move(wide_actions), false});
  cases.push_back({"ring past the bound", entity_doc(ring_past), false});
  std::string faults;
  for (Case& c : cases) {
    const auto early = hierarchy_surely_too_large(c.doc.fragment);
    if (early.has_value() != c.early) faults += c.name + ": early refusal " + (early ? "made" : "missing") + "\n";
    if (!early) continue;
    auto built = build(c.doc);
    const std::string late = built ? "ok" : built.error().message();
    const std::string said = orvane_policy_core::validator::schema::SchemaError(*early).message();
    if (said != late) faults += c.name + ": early " + said + "\n    late " + late + "\n";
  }
  EXPECT_EQ(faults, "");
}
