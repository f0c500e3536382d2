#include <algorithm>
#include <functional>
#include <utility>

#include "orvane_policy_core/transitive_closure/transitive_closure.h"

namespace orvane_policy_core::transitive_closure::detail {
namespace {

constexpr std::size_t none = static_cast<std::size_t>(-1);

// One search in the manner of Tarjan's: each vertex gets a number in order of first visit and a
// provisional root (the lowest-numbered vertex found reachable from it while it is open); a
// vertex that remains its own root completes a component with everything above it on the
// vertex stack. Components met below an open vertex wait on the pending stack until the
// component that reaches them completes and takes them, with their ancestry, into its own.
class Search {
 public:
  Search(const std::vector<std::vector<std::size_t>>& parents, std::size_t ancestry_budget)
      : parents_(parents),
        budget_(ancestry_budget),
        number_(parents.size(), none),
        root_(parents.size(), none),
        component_(parents.size(), none) {}

  Components run() {
    for (std::size_t v = 0; v < parents_.size() && !found_.over_budget; ++v)
      if (number_[v] == none) search_from(v);
    return std::move(found_);
  }

 private:
  struct Frame {
    std::size_t v;
    std::size_t next = 0;
    std::size_t pending_height = 0;
    std::size_t lowest = 0;
    bool self_loop = false;
    bool returned = false;      // the parent at `next` has just been searched
    bool was_numbered = false;  // ... and had a number before this step reached it
  };

  void enter(std::size_t v) {
    std::size_t n = next_number_++;
    number_[v] = n;
    root_[v] = v;
    vertex_stack_.push_back(v);
    stack_.push_back(Frame{v, 0, pending_.size(), n});
  }

  void search_from(std::size_t start) {
    enter(start);
    while (!stack_.empty() && !found_.over_budget) {
      Frame& frame = stack_.back();
      const std::vector<std::size_t>& parents = parents_[frame.v];
      if (frame.next == parents.size()) {
        Frame done = frame;
        stack_.pop_back();
        complete(done);
        continue;
      }
      std::size_t p = parents[frame.next];
      if (!frame.returned) {
        if (p == frame.v) {
          frame.self_loop = true;
          ++frame.next;
          continue;
        }
        frame.was_numbered = number_[p] != none;
        if (!frame.was_numbered) {
          frame.returned = true;
          enter(p);  // `frame` is not used again before it is on top once more
          continue;
        }
      }
      if (component_[p] != none) {
        if (!(frame.was_numbered && number_[p] > number_[frame.v])) pending_.push_back(component_[p]);
      } else if (number_[root_[p]] < frame.lowest) {
        root_[frame.v] = root_[p];
        frame.lowest = number_[root_[p]];
      }
      ++frame.next;
      frame.returned = false;
    }
  }

  void complete(const Frame& frame) {
    if (root_[frame.v] != frame.v) return;  // stays on the vertex stack for its root
    std::size_t c = found_.members.size();
    // A component is marked seen by stamping it with `c`: a few bytes per component, set once.
    std::vector<std::uint32_t> ancestry;
    seen_.push_back(c);
    auto seen = [&](std::size_t b) { return std::exchange(seen_[b], c) == c; };
    if (frame.self_loop || vertex_stack_.back() != frame.v) ancestry.push_back(static_cast<std::uint32_t>(c));
    std::vector<std::size_t> below(pending_.begin() + static_cast<std::ptrdiff_t>(frame.pending_height),
                                   pending_.end());
    pending_.resize(frame.pending_height);
    std::sort(below.begin(), below.end(), std::greater<>());
    below.erase(std::unique(below.begin(), below.end()), below.end());
    // Room for every list taken, but never more than the components there are.
    std::size_t room = ancestry.size() + below.size();
    for (std::size_t b : below) room += found_.ancestry[b].size();
    ancestry.reserve(std::min(room, c + 1));
    for (std::size_t b : below) {
      if (seen(b)) continue;
      ancestry.push_back(static_cast<std::uint32_t>(b));
      for (std::uint32_t a : found_.ancestry[b])
        if (!seen(a)) ancestry.push_back(a);
    }
    std::vector<std::size_t> members;
    while (true) {
      std::size_t m = vertex_stack_.back();
      vertex_stack_.pop_back();
      component_[m] = c;
      members.push_back(m);
      if (m == frame.v) break;
    }
    spent_ += ancestry.size();
    if (spent_ > budget_) found_.over_budget = true;
    ancestry.shrink_to_fit();  // the lists all live until the search ends
    found_.ancestry.push_back(std::move(ancestry));
    found_.members.push_back(std::move(members));
  }

  const std::vector<std::vector<std::size_t>>& parents_;
  std::size_t budget_;                  // ancestry entries the search may list in all
  std::size_t spent_ = 0;
  std::vector<std::size_t> number_;     // by vertex: visit number, or none
  std::vector<std::size_t> root_;       // by vertex: its provisional root (a vertex)
  std::vector<std::size_t> component_;  // by vertex: its completed component, or none
  std::size_t next_number_ = 0;
  std::vector<std::size_t> vertex_stack_;
  std::vector<std::size_t> pending_;  // components found below the open vertices
  std::vector<std::size_t> seen_;     // by component: the last component whose ancestry took it
  std::vector<Frame> stack_;
  Components found_;
};

}  // namespace

Components strongly_connected_components(const std::vector<std::vector<std::size_t>>& parents,
                                          std::size_t ancestry_budget) {
  return Search(parents, ancestry_budget).run();
}

}  // namespace orvane_policy_core::transitive_closure::detail

namespace orvane_policy_core::transitive_closure {

std::vector<bool> on_cycle(const std::vector<std::vector<std::size_t>>& edges) {
  // Tarjan's search: a vertex that stays its own lowest link closes a component with everything
  // above it on the vertex stack; that component is a cycle when it has two members or more, or
  // its one member has an edge to itself.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  const std::size_t n = edges.size();
  std::vector<bool> out(n, false);
  std::vector<std::size_t> number(n, none);
  std::vector<std::size_t> low(n, 0);
  std::vector<bool> open(n, false);
  std::vector<std::size_t> vertex_stack;
  std::vector<std::pair<std::size_t, std::size_t>> calls;  // vertex, next edge
  std::size_t next_number = 0;
  auto enter = [&](std::size_t v) {
    number[v] = low[v] = next_number++;
    open[v] = true;
    vertex_stack.push_back(v);
    calls.emplace_back(v, 0);
  };
  for (std::size_t start = 0; start < n; ++start) {
    if (number[start] != none) continue;
    enter(start);
    while (!calls.empty()) {
      auto& [v, next] = calls.back();
      if (next < edges[v].size()) {
        const std::size_t w = edges[v][next++];
        if (w == v) {
          out[v] = true;
        } else if (number[w] == none) {
          enter(w);  // `v` and `next` are not used again before this frame is on top once more
        } else if (open[w]) {
          low[v] = std::min(low[v], number[w]);
        }
        continue;
      }
      const std::size_t done = v;
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
      if (low[done] != number[done]) continue;
      const bool several = vertex_stack.back() != done;
      while (true) {
        const std::size_t m = vertex_stack.back();
        vertex_stack.pop_back();
        open[m] = false;
        if (several) out[m] = true;
        if (m == done) break;
      }
    }
  }
  return out;
}

}  // namespace orvane_policy_core::transitive_closure
