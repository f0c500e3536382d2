#include "orvane_policy_core/transitive_closure/transitive_closure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/small_stack.h"

namespace orvane_policy_core::transitive_closure {
namespace {

// A node keyed by a small integer; edges kept in a set.
struct Node {
  int key;
  std::set<int> edges;
  int get_key() const { return key; }
  void add_edge_to(int k) { edges.insert(k); }
  const std::set<int>& out_edges() const { return edges; }
  bool has_edge_to(int k) const { return edges.contains(k); }
};

// The same without `has_edge_to`, so the checks search the out-edges.
struct PlainNode {
  int key;
  std::vector<int> edges;
  int get_key() const { return key; }
  void add_edge_to(int k) {
    if (std::find(edges.begin(), edges.end(), k) == edges.end()) edges.push_back(k);
  }
  const std::vector<int>& out_edges() const { return edges; }
};

using Graph = std::map<int, Node>;
constexpr int A = 1, B = 2, C = 3, D = 4;

Graph graph(std::initializer_list<std::pair<int, std::set<int>>> nodes) {
  Graph g;
  for (const auto& [k, edges] : nodes) g.emplace(k, Node{k, edges});
  return g;
}

std::map<int, std::set<int>> edges_of(const Graph& g) {
  std::map<int, std::set<int>> out;
  for (const auto& [k, n] : g) out[k] = n.edges;
  return out;
}

std::string show(const std::map<int, std::set<int>>& edges) {
  std::string out;
  for (const auto& [k, set] : edges) {
    out += std::to_string(k) + ":{";
    for (int e : set) out += std::to_string(e) + ",";
    out += "} ";
  }
  return out;
}

// Every key reachable from each node through nodes of the graph (keys without a node are
// reached but lead nowhere); a node reaches itself only through a cycle.
std::map<int, std::set<int>> reachability(const Graph& g) {
  std::map<int, std::set<int>> out;
  for (const auto& [start, node] : g) {
    std::set<int> seen;
    std::vector<int> work(node.edges.begin(), node.edges.end());
    while (!work.empty()) {
      int k = work.back();
      work.pop_back();
      if (!seen.insert(k).second) continue;
      if (auto at = g.find(k); at != g.end()) work.insert(work.end(), at->second.edges.begin(), at->second.edges.end());
    }
    out[start] = seen;
  }
  return out;
}

std::vector<int> all_keys(const Graph& g) {
  std::vector<int> keys;
  for (const auto& [k, n] : g) keys.push_back(k);
  return keys;
}

TEST(TransitiveClosure, ClosesSmallGraphsInEveryMode) {
  struct Case {
    const char* name;
    Graph input;
    std::map<int, std::set<int>> closed;
  };
  const std::vector<Case> cases = {
      {"empty", Graph{}, {}},
      {"chain", graph({{A, {B}}, {B, {C}}, {C, {}}}), {{A, {B, C}}, {B, {C}}, {C, {}}}},
      {"diamond", graph({{A, {B, C}}, {B, {D}}, {C, {D}}, {D, {}}}), {{A, {B, C, D}}, {B, {D}}, {C, {D}}, {D, {}}}},
      {"parent without a node", graph({{A, {B}}}), {{A, {B}}}},
      {"chain through a missing node", graph({{A, {B}}, {C, {D}}, {D, {}}}), {{A, {B}}, {C, {D}}, {D, {}}}},
  };
  std::string faults;
  for (const Case& c : cases) {
    for (bool enforce : {false, true}) {
      Graph g = c.input;
      if (compute_tc(g, enforce)) faults += std::string(c.name) + ": compute_tc failed\n";
      if (edges_of(g) != c.closed) faults += std::string(c.name) + " compute_tc: " + show(edges_of(g)) + "\n";
      Graph r = c.input;
      std::vector<int> keys = all_keys(r);
      if (repair_tc(r, std::span<const int>(keys), enforce)) faults += std::string(c.name) + ": repair_tc failed\n";
      if (edges_of(r) != c.closed) faults += std::string(c.name) + " repair_tc: " + show(edges_of(r)) + "\n";
    }
  }
  EXPECT_EQ(faults, "");
}

TEST(TransitiveClosure, CyclesAreClosedExactlyAndRejectedWhenAsked) {
  Graph self = graph({{A, {A}}});
  auto error = compute_tc(self, true);
  ASSERT_TRUE(error && error->as_has_cycle());
  EXPECT_EQ(error->as_has_cycle()->vertex_with_loop, A);

  // The first node in the map's order that lies on the cycle is named.
  Graph two = graph({{A, {B}}, {B, {A}}});
  error = compute_tc(two, true);
  ASSERT_TRUE(error && error->as_has_cycle());
  EXPECT_EQ(error->as_has_cycle()->vertex_with_loop, A);

  // Without the check, every member of a cycle reaches every member, itself included.
  Graph tail = graph({{D, {A}}, {A, {B}}, {B, {C}}, {C, {A}}});
  EXPECT_FALSE(compute_tc(tail, false));
  std::map<int, std::set<int>> expected = {{A, {A, B, C}}, {B, {A, B, C}}, {C, {A, B, C}}, {D, {A, B, C}}};
  EXPECT_EQ(edges_of(tail), expected) << show(edges_of(tail));

  Graph cyclic_repair = graph({{A, {B}}, {B, {A}}});
  std::vector<int> keys = {B, A};
  error = repair_tc(cyclic_repair, std::span<const int>(keys), true);
  ASSERT_TRUE(error && error->as_has_cycle());
  EXPECT_EQ(error->as_has_cycle()->vertex_with_loop, B);  // the updated keys' order
}

// `n` nodes with up to 2n random edges, some to the two keys past the last node (no node).
Graph random_graph(std::mt19937& random, int n) {
  Graph g;
  for (int k = 0; k < n; ++k) g.emplace(k, Node{k, {}});
  int edges = static_cast<int>(random() % (2 * n + 1));
  for (int e = 0; e < edges; ++e) g[static_cast<int>(random() % n)].edges.insert(static_cast<int>(random() % (n + 2)));
  return g;
}

// The component search against plain reachability on many random graphs, cycles included;
// the result must not depend on the order in which the map yields its keys either.
TEST(TransitiveClosure, ComponentModeEqualsReachabilityOnRandomGraphs) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    int n = 1 + static_cast<int>(random() % 12);
    Graph g = random_graph(random, n);
    auto expected = reachability(g);
    Graph closed = g;
    ASSERT_FALSE(compute_tc(closed, false));
    ASSERT_EQ(edges_of(closed), expected) << "round " << round << " input " << show(edges_of(g));

    // A map yielding its keys in another order closes to the same edges.
    std::vector<std::pair<int, PlainNode>> reversed;
    for (auto it = g.rbegin(); it != g.rend(); ++it)
      reversed.emplace_back(it->first, PlainNode{it->first, std::vector<int>(it->second.edges.begin(), it->second.edges.end())});
    struct VecMap {
      std::vector<std::pair<int, PlainNode>>& v;
      auto begin() { return v.begin(); }
      auto end() { return v.end(); }
      auto begin() const { return v.cbegin(); }
      auto end() const { return v.cend(); }
      auto find(int k) { return std::find_if(v.begin(), v.end(), [&](auto& e) { return e.first == k; }); }
      auto find(int k) const { return std::find_if(v.cbegin(), v.cend(), [&](auto& e) { return e.first == k; }); }
    } map{reversed};
    ASSERT_FALSE(compute_tc(map, false));
    for (auto& [k, node] : reversed) {
      std::set<int> got(node.edges.begin(), node.edges.end());
      ASSERT_EQ(got, expected[k]) << "round " << round << " key " << k;
    }
    // With the check: a failure exactly when some node reaches itself.
    bool cyclic = false;
    for (const auto& [k, reach] : expected) cyclic = cyclic || reach.contains(k);
    Graph checked = g;
    EXPECT_EQ(compute_tc(checked, true).has_value(), cyclic);
  }
}

// Graphs with no edge at all, or whose one edge sits on the last node met: the closure leaves
// the first as they are and still closes and checks the others.
TEST(TransitiveClosure, EdgelessGraphsStayAndALastEdgeStillCounts) {
  struct Case {
    Graph input;
    std::string closed;
    bool cyclic;
  };
  const std::vector<Case> cases = {
      {graph({}), "", false},
      {graph({{A, {}}}), "1:{} ", false},
      {graph({{A, {}}, {B, {}}, {C, {}}}), "1:{} 2:{} 3:{} ", false},
      {graph({{A, {}}, {B, {}}, {C, {A}}}), "1:{} 2:{} 3:{1,} ", false},
      {graph({{A, {}}, {B, {A}}, {C, {B}}}), "1:{} 2:{1,} 3:{1,2,} ", false},
      {graph({{A, {}}, {B, {}}, {C, {C}}}), "1:{} 2:{} 3:{3,} ", true},
  };
  for (const Case& c : cases) {
    Graph closed = c.input;
    EXPECT_EQ(compute_tc(closed, true).has_value(), c.cyclic) << show(edges_of(c.input));
    EXPECT_EQ(show(edges_of(closed)), c.closed);
  }
}

TEST(TransitiveClosure, EnforceReportsTheFirstMissingEdgeThenCycles) {
  Graph open = graph({{A, {B}}, {B, {C}}, {C, {}}});
  auto error = enforce_tc_and_dag(open);
  ASSERT_TRUE(error && error->as_missing_tc_edge());
  EXPECT_EQ(error->as_missing_tc_edge()->child, A);
  EXPECT_EQ(error->as_missing_tc_edge()->parent, B);
  EXPECT_EQ(error->as_missing_tc_edge()->grandparent, C);
  EXPECT_EQ(edges_of(open), edges_of(graph({{A, {B}}, {B, {C}}, {C, {}}})));  // nothing changed

  EXPECT_FALSE(enforce_tc_and_dag(graph({{A, {B, C}}, {B, {C}}, {C, {}}})));
  error = enforce_tc_and_dag(graph({{A, {A, B}}, {B, {A, B}}}));
  ASSERT_TRUE(error && error->as_has_cycle());
  EXPECT_EQ(error->as_has_cycle()->vertex_with_loop, A);

  // Nodes without `has_edge_to` are searched through their out-edges.
  std::map<int, PlainNode> plain = {{A, PlainNode{A, {B}}}, {B, PlainNode{B, {C}}}};
  error = enforce_tc_and_dag(plain);
  ASSERT_TRUE(error && error->as_missing_tc_edge());
  EXPECT_EQ(error->as_missing_tc_edge()->grandparent, C);
}

// A walk that recursed once per level of a chain of 1,500 would overflow a 128 KiB stack.
template <class F>
void on_small_stack(F f) {
  testing_support::on_small_stack(128 * 1024, std::move(f));
}

// The check as a search of every node's parents' parents, in the map's and the keys' order.
TcResult<int> enforce_by_search(const Graph& g) {
  for (const auto& [key, node] : g) {
    for (int parent : node.edges) {
      auto at = g.find(parent);
      if (at == g.end()) continue;
      for (int grandparent : at->second.edges)
        if (!node.edges.contains(grandparent)) return TcError<int>(MissingTcEdge<int>{key, parent, grandparent});
    }
  }
  for (const auto& [key, node] : g)
    if (node.edges.contains(key)) return TcError<int>(HasCycle<int>{key});
  return std::nullopt;
}

std::string describe(const TcResult<int>& result) {
  if (!result) return "ok";
  if (const auto* cycle = result->as_has_cycle()) return "cycle " + std::to_string(cycle->vertex_with_loop);
  const auto* edge = result->as_missing_tc_edge();
  return "missing " + std::to_string(edge->child) + ">" + std::to_string(edge->parent) + ">" +
         std::to_string(edge->grandparent);
}

// Closed, nearly closed and open graphs, cyclic or not: the same report as the search.
TEST(TransitiveClosure, EnforceReportsWhatTheSearchOfEveryParentReports) {
  std::mt19937 random(11);
  std::string faults;
  std::size_t closed_ones = 0;
  for (int round = 0; round < 600; ++round) {
    int n = 1 + static_cast<int>(random() % 10);
    Graph g = random_graph(random, n);
    if (round % 2 == 1) {
      ASSERT_FALSE(compute_tc(g, false));
      // Now and then one closed edge is taken away again.
      if (round % 4 == 3) {
        auto& victim = g[static_cast<int>(random() % n)].edges;
        if (!victim.empty()) victim.erase(std::next(victim.begin(), static_cast<long>(random() % victim.size())));
      }
    }
    std::string expected = describe(enforce_by_search(g));
    std::string got = describe(enforce_tc_and_dag(g));
    closed_ones += expected == "ok" || expected.starts_with("cycle");
    if (got != expected) faults += "round " + std::to_string(round) + " " + show(edges_of(g)) + ": " + got + " for " + expected + "\n";
  }
  EXPECT_EQ(faults, "");
  EXPECT_GT(closed_ones, 100u);  // the closed cases are well represented
}

// A closed chain holds n²/2 edges; searching each node's parents' parents costs n³/6 lookups
// (a minute for this one under the sanitizers), the comparison with the closure its edges.
TEST(TransitiveClosure, EnforceOnALongClosedChainCostsItsEdges) {
  constexpr int n = 600;
  Graph g;
  for (int k = 0; k < n; ++k) {
    Node node{k, {}};
    for (int p = k + 1; p < n; ++p) node.edges.insert(node.edges.end(), p);
    g.emplace(k, std::move(node));
  }
  EXPECT_EQ(describe(enforce_tc_and_dag(g)), "ok");
  g[n - 3].edges.erase(n - 1);
  EXPECT_EQ(describe(enforce_tc_and_dag(g)), "missing " + std::to_string(n - 3) + ">" + std::to_string(n - 2) + ">" + std::to_string(n - 1));
}

TEST(TransitiveClosure, OnCycleMarksEveryVertexOfEveryCycle) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::size_t>> edges;
    std::vector<bool> expected;
  };
  std::vector<Case> cases = {
      {"none", {}, {}},
      {"lone vertex", {{}}, {false}},
      {"own edge", {{0}}, {true}},
      {"chain into a cycle", {{1}, {2}, {3}, {2}}, {false, false, true, true}},
      {"two cycles joined by an edge", {{1}, {0, 2}, {3}, {2}}, {true, true, true, true}},
      {"diamond", {{1, 2}, {3}, {3}, {}}, {false, false, false, false}},
      {"cycle reaching a tail", {{1}, {0, 2}, {}}, {true, true, false}},
  };
  std::string faults;
  for (const Case& c : cases) {
    if (on_cycle(c.edges) != c.expected) faults += std::string(c.name) + "\n";
  }
  EXPECT_EQ(faults, "");

  // A chain of 100,000 into a loop: one search, no deep stack.
  constexpr std::size_t n = 100000;
  std::vector<std::vector<std::size_t>> chain(n);
  for (std::size_t v = 0; v + 1 < n; ++v) chain[v].push_back(v + 1);
  chain[n - 1].push_back(n - 2);
  std::vector<bool> found;
  on_small_stack([&] { found = on_cycle(chain); });
  ASSERT_EQ(found.size(), n);
  EXPECT_EQ(std::count(found.begin(), found.end(), true), 2);
  EXPECT_TRUE(found[n - 1] && found[n - 2]);
}

TEST(TransitiveClosure, RepairExpandsOnlyTheUpdatedKeys) {
  // C gained the parent D; A and B are trusted as closed and are not in the updated set.
  Graph g = graph({{A, {B, C}}, {B, {C}}, {C, {D}}, {D, {}}});
  std::vector<int> updated = {C};
  EXPECT_FALSE(repair_tc(g, std::span<const int>(updated), true));
  std::map<int, std::set<int>> expected = {{A, {B, C}}, {B, {C}}, {C, {D}}, {D, {}}};
  EXPECT_EQ(edges_of(g), expected) << show(edges_of(g));

  // With the nodes below C in the set as well, they gain D.
  Graph h = graph({{A, {B, C}}, {B, {C}}, {C, {D}}, {D, {}}});
  updated = {C, A, B};
  EXPECT_FALSE(repair_tc(h, std::span<const int>(updated), true));
  expected = {{A, {B, C, D}}, {B, {C, D}}, {C, {D}}, {D, {}}};
  EXPECT_EQ(edges_of(h), expected) << show(edges_of(h));
}

TEST(TransitiveClosure, LongChainsNeedNoDeepStack) {
  constexpr int n = 1500;
  auto chain = [] {
    Graph g;
    for (int k = 0; k < n; ++k) g.emplace(k, Node{k, k + 1 < n ? std::set<int>{k + 1} : std::set<int>{}});
    return g;
  };
  std::size_t component_edges = 0, repair_edges = 0;
  bool component_ok = false, repair_ok = false;
  on_small_stack([&] {
    Graph g = chain();
    component_ok = !compute_tc(g, true);
    for (const auto& [k, node] : g) component_edges += node.edges.size();
    Graph r = chain();
    std::vector<int> keys = all_keys(r);
    // Without the check each key is expanded once; with it, every updated key is expanded again
    // and merges all its parents' edges, which is cubic on a chain.
    repair_ok = !repair_tc(r, std::span<const int>(keys), false);
    for (const auto& [k, node] : r) repair_edges += node.edges.size();
  });
  EXPECT_TRUE(component_ok);
  EXPECT_TRUE(repair_ok);
  EXPECT_EQ(component_edges, std::size_t(n) * (n - 1) / 2);
  EXPECT_EQ(repair_edges, std::size_t(n) * (n - 1) / 2);
}

}  // namespace
}  // namespace orvane_policy_core::transitive_closure
