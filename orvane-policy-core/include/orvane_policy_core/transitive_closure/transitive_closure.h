#pragma once
// Transitive closure of hierarchies: after `compute_tc` every node holds an edge to every key it
// reaches, so "is A below B" is one set lookup. Generic over a map from keys to nodes, used for
// the entities of a store, and for the entity types and actions of a schema.
//
// The map is any container with `begin()`/`end()` over entries that have `.first` (the key) and
// `.second` (the node), and `find(key)` giving an iterator comparable with `end()`; "the map's
// order" is its iteration order. A node offers:
//   K get_key() const;  void add_edge_to(K);  R out_edges() const (a range of K);
//   optionally  bool has_edge_to(const K&) const  (otherwise out_edges is searched).
//
// Two closing procedures:
// - the component search (`compute_tc`): a strongly-connected-component search numbering each
//   key once; ancestry is kept as sets of component numbers and turned into edges once per
//   component at the end. It is exact on cycles too, and its result never depends on the map's
//   order, so it serves every caller, with or without the acyclicity check.
// - the depth-first merge (`add_ancestors`), which `repair_tc` runs from the updated keys only,
//   merging every other node as it stands.
// Both keep explicit work stacks: a hierarchy's depth costs heap, never call stack.
//
// Deterministic reports: checks walk the map in its order, and where edges are walked in a
// report (`enforce_tc_and_dag`) they are taken in the keys' own order.
#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace orvane_policy_core::transitive_closure {

// `child` has an edge to `parent`, whose node has an edge to `grandparent`, but `child` has none.
template <class K>
struct MissingTcEdge {
  K child;
  K parent;
  K grandparent;
};

// The hierarchy has a cycle through `vertex_with_loop`.
template <class K>
struct HasCycle {
  K vertex_with_loop;
};

// The error of a closure operation; it has no message of its own (its callers word it).
template <class K>
class TcError {
 public:
  using Variant = std::variant<MissingTcEdge<K>, HasCycle<K>>;
  TcError(MissingTcEdge<K> e) : value_(std::move(e)) {}
  TcError(HasCycle<K> e) : value_(std::move(e)) {}

  const Variant& variant() const { return value_; }
  const MissingTcEdge<K>* as_missing_tc_edge() const { return std::get_if<MissingTcEdge<K>>(&value_); }
  const HasCycle<K>* as_has_cycle() const { return std::get_if<HasCycle<K>>(&value_); }

 private:
  Variant value_;
};

template <class K>
using TcResult = std::optional<TcError<K>>;  // nothing on success

namespace detail {

template <class Map>
using KeyOf = std::remove_cvref_t<decltype(std::declval<Map&>().begin()->first)>;
template <class Map>
using NodeOf = std::remove_cvref_t<decltype(std::declval<Map&>().begin()->second)>;

template <class Map, class K>
auto* find_node(Map& map, const K& key) {
  auto at = map.find(key);
  return at == map.end() ? nullptr : &at->second;
}

// A copy of the node's out-edges, so the walk may add edges elsewhere while it goes through them.
template <class K, class Node>
std::vector<K> snapshot(const Node& node) {
  std::vector<K> out;
  for (const K& key : node.out_edges()) out.push_back(key);
  return out;
}

template <class K, class Node>
bool has_edge(const Node& node, const K& key) {
  if constexpr (requires { { node.has_edge_to(key) } -> std::convertible_to<bool>; }) {
    return node.has_edge_to(key);
  } else {
    for (const K& k : node.out_edges())
      if (k == key) return true;
    return false;
  }
}

template <class K>
void sort_if_ordered(std::vector<K>& keys) {
  if constexpr (std::totally_ordered<K>) std::sort(keys.begin(), keys.end());
}

template <class K>
using KeySet = std::unordered_set<K, std::hash<K>>;

// The depth-first merge from `start`: every parent not yet visited is expanded first (marked
// visited as it is entered), then each parent's current out-edges are merged into the node.
// One frame per level on a heap stack.
template <class Map, class K>
void add_ancestors(Map& map, const K& start, KeySet<K>& visited) {
  struct Frame {
    K key;
    std::vector<K> parents;
    std::size_t next = 0;
    bool returned = false;  // the parent at `next` has just been expanded
    KeySet<K> pending;
    KeySet<K> merged;
  };
  std::vector<Frame> stack;
  auto enter = [&](const K& key) {
    auto* node = find_node(map, key);
    if (!node) return false;
    stack.push_back(Frame{key, snapshot<K>(*node), 0, false, {}, {}});
    return true;
  };
  enter(start);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next < frame.parents.size()) {
      const K& parent = frame.parents[frame.next];
      if (!frame.returned && !visited.contains(parent)) {
        visited.insert(parent);
        frame.returned = true;
        K copy = parent;  // `frame` may move when the stack grows
        if (enter(copy)) continue;
      }
      Frame& here = stack.back();
      const K& p = here.parents[here.next];
      if (here.merged.insert(p).second) {
        if (auto* parent_node = find_node(map, p))
          for (const K& k : parent_node->out_edges()) here.pending.insert(k);
      }
      ++here.next;
      here.returned = false;
      continue;
    }
    if (auto* node = find_node(map, frame.key))
      for (const K& k : frame.pending) node->add_edge_to(k);
    stack.pop_back();
  }
}

// The strongly-connected components of a graph of numbered vertices (`parents[v]`: the
// vertices v has edges to), searched from vertex 0, 1, ... in turn. Components are numbered in
// completion order, so every component a component reaches completes before it; `ancestry[c]`
// holds the components c reaches (c itself when it is cyclic), 4 bytes each: a closed chain
// of n vertices lists n²/2 of them. Explicit stacks throughout.
struct Components {
  std::vector<std::vector<std::size_t>> members;
  std::vector<std::vector<std::uint32_t>> ancestry;
  // The search stopped once its ancestry lists held more than the budget's entries in all; the
  // lists are then incomplete.
  bool over_budget = false;
};
Components strongly_connected_components(const std::vector<std::vector<std::size_t>>& parents,
                                          std::size_t ancestry_budget = static_cast<std::size_t>(-1));

}  // namespace detail

// By vertex: whether it lies on a cycle (of its own edge, or through other vertices) of the graph
// of numbered vertices (`edges[v]`: the vertices v has edges to; each must be below the size).
// One search, linear in vertices and edges, with explicit stacks.
std::vector<bool> on_cycle(const std::vector<std::vector<std::size_t>>& edges);

namespace detail {

// The keys numbered (the map's keys in its order first, then keys that only edges name, as
// met) and each numbered key's edges; keys without a node lead nowhere.
template <class K>
struct NumberedGraph {
  std::vector<K> keys;
  std::size_t with_nodes = 0;
  std::vector<std::vector<std::size_t>> parents;
};

template <class Map, class K>
NumberedGraph<K> number_graph(const Map& map) {
  NumberedGraph<K> graph;
  std::unordered_map<K, std::size_t, std::hash<K>> index;
  auto number = [&](const K& key) {
    auto [at, added] = index.emplace(key, graph.keys.size());
    if (added) graph.keys.push_back(key);
    return at->second;
  };
  // A map whose entries sit in an array already numbers its keys by their place in it: only keys
  // that edges name outside the map need an index of their own.
  constexpr bool placed = std::random_access_iterator<decltype(map.begin())>;
  if constexpr (placed) {
    graph.keys.reserve(static_cast<std::size_t>(map.end() - map.begin()));
    for (const auto& entry : map) graph.keys.push_back(entry.first);
  } else {
    for (const auto& entry : map) number(entry.first);
  }
  graph.with_nodes = graph.keys.size();
  graph.parents.resize(graph.with_nodes);
  std::size_t v = 0;
  for (const auto& entry : map) {
    for (const K& p : entry.second.out_edges()) {
      if constexpr (placed) {
        auto at = map.find(p);
        graph.parents[v].push_back(at != map.end() ? static_cast<std::size_t>(at - map.begin()) : number(p));
      } else {
        graph.parents[v].push_back(number(p));
      }
    }
    ++v;
  }
  graph.parents.resize(graph.keys.size());
  return graph;
}

// Gives each member of a component an edge to every member of every component it reaches.
template <class Map, class K>
void close_by_components(Map& map) {
  // A map without a single edge is its own closure: nothing to number or search.
  const bool edgeless = std::all_of(map.begin(), map.end(), [](const auto& entry) {
    const auto& edges = entry.second.out_edges();
    return edges.begin() == edges.end();
  });
  if (edgeless) return;
  NumberedGraph<K> graph = number_graph<Map, K>(map);
  const std::vector<K>& keys = graph.keys;
  const std::size_t with_nodes = graph.with_nodes;
  Components found = strongly_connected_components(graph.parents);
  for (std::size_t c = 0; c < found.members.size(); ++c) {
    if (found.ancestry[c].empty()) continue;
    std::vector<std::size_t> reached;
    for (std::size_t a : found.ancestry[c])
      reached.insert(reached.end(), found.members[a].begin(), found.members[a].end());
    for (std::size_t m : found.members[c]) {
      if (m >= with_nodes) continue;
      auto* node = find_node(map, keys[m]);
      for (std::size_t r : reached) node->add_edge_to(keys[r]);
    }
  }
}

}  // namespace detail

// Fails with `HasCycle` naming the first node, in the map's order, that has an edge to itself.
// On a closed map this finds every cycle.
template <class Map, class K = detail::KeyOf<Map>>
TcResult<K> enforce_dag_from_tc(const Map& map) {
  for (const auto& [key, node] : map)
    if (detail::has_edge(node, key)) return TcError<K>(HasCycle<K>{key});
  return std::nullopt;
}

// Changes nothing. Checks that the map is closed (every node with an edge to a node that has an
// edge to g has an edge to g itself), then that it is acyclic. The report names the first node
// in the map's order that misses an edge, with its first such parent and grandparent in the
// keys' order.
//
// The closure of the edges as given is computed first (the component search, output-sensitive),
// and each node's edges are compared with it: only the first node found short is searched parent
// by grandparent, so a closed hierarchy costs its size, not its size times its depth.
template <class Map, class K = detail::KeyOf<Map>>
TcResult<K> enforce_tc_and_dag(const Map& map) {
  auto missing = [&](const K& key, const auto& node) -> std::optional<MissingTcEdge<K>> {
    std::vector<K> parents = detail::snapshot<K>(node);
    detail::sort_if_ordered(parents);
    for (const K& parent : parents) {
      auto at = map.find(parent);
      if (at == map.end()) continue;
      std::vector<K> grandparents = detail::snapshot<K>(at->second);
      detail::sort_if_ordered(grandparents);
      for (const K& grandparent : grandparents)
        if (!detail::has_edge(node, grandparent)) return MissingTcEdge<K>{key, parent, grandparent};
    }
    return std::nullopt;
  };
  detail::NumberedGraph<K> graph = detail::number_graph<Map, K>(map);
  // On a closed map each node's edges hold all it reaches, so the ancestry lists cannot outgrow
  // the edges; a search that would is stopped (the closure of an open chain is quadratic) and the
  // nodes are searched parent by grandparent in the map's order instead.
  std::size_t edges = 0;
  for (const auto& parents : graph.parents) edges += parents.size();
  detail::Components found = detail::strongly_connected_components(graph.parents, edges);
  if (found.over_budget) {
    for (const auto& [key, node] : map)
      if (auto edge = missing(key, node)) return TcError<K>(*std::move(edge));
    return enforce_dag_from_tc(map);
  }
  std::vector<std::size_t> component(graph.keys.size());
  for (std::size_t c = 0; c < found.members.size(); ++c)
    for (std::size_t m : found.members[c]) component[m] = c;
  std::size_t v = 0;
  for (const auto& [key, node] : map) {
    const std::vector<std::uint32_t>& reached = found.ancestry[component[v++]];
    const bool closed = std::all_of(reached.begin(), reached.end(), [&](std::size_t a) {
      return std::all_of(found.members[a].begin(), found.members[a].end(),
                         [&](std::size_t m) { return detail::has_edge(node, graph.keys[m]); });
    });
    if (closed) continue;
    // A node short of its closure misses an edge to a grandparent: following a path to a key
    // it lacks, the last node it has an edge to has an edge to the next.
    if (auto edge = missing(key, node)) return TcError<K>(*std::move(edge));
  }
  return enforce_dag_from_tc(map);
}

// Closes the whole map with the component search; with `enforce_dag`, then rejects cycles.
// Afterwards a node has an edge to its own key exactly when it lies on a cycle. Keys that name
// no node are reached but lead nowhere.
template <class Map, class K = detail::KeyOf<Map>>
TcResult<K> compute_tc(Map& map, bool enforce_dag) {
  detail::close_by_components<Map, K>(map);
  if (enforce_dag) return enforce_dag_from_tc(map);
  return std::nullopt;
}

// Closes the map again after the nodes of `updated` (distinct keys, in the order they are to be
// expanded) were added or changed, trusting every other node to be closed already: those are
// merged as they stand, never expanded. A node outside `updated` whose ancestors include an
// updated key must therefore be in `updated` too.
template <class Map, class K = detail::KeyOf<Map>>
TcResult<K> repair_tc(Map& map, std::span<const K> updated, bool enforce_dag) {
  detail::KeySet<K> in_updated(updated.begin(), updated.end());
  detail::KeySet<K> visited;
  for (auto& entry : map)
    if (!in_updated.contains(entry.first)) visited.insert(entry.first);
  for (const K& key : updated) {
    if (enforce_dag) {
      detail::add_ancestors(map, key, visited);
    } else if (!visited.contains(key)) {
      visited.insert(key);
      detail::add_ancestors(map, key, visited);
    }
  }
  if (!enforce_dag) return std::nullopt;
  for (const K& key : updated) {
    auto* node = detail::find_node(map, key);
    if (node && detail::has_edge(*node, key)) return TcError<K>(HasCycle<K>{key});
  }
  return std::nullopt;
}

}  // namespace orvane_policy_core::transitive_closure
