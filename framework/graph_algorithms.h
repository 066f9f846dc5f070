// Algorithms over a Graph: topological order (Kahn), depth-first search events, finish
// order, reachability, induced subgraphs, strongly connected components (Kosaraju) and
// elementary cycles (Johnson). All are iterative; none runs per frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/graph.h"

namespace varkon {

// The numeric values matter to the tests, which print them as digits. kReachedAgain covers an edge
// to any vertex already seen, whether that vertex is still open on the stack or long finished, so
// it alone does not prove a cycle.
enum class DfsEventKind : uint32_t { kDiscovered = 0, kReachedAgain = 1, kFinished = 2 };

template <typename V>
struct DfsEvent {
  DfsEventKind kind;
  V* vertex;
  V* from;  // for a seed: the seed itself
};

// The limit is counted down by one per level and the descent stops at 1, so no graph that fits in
// memory gets that far.
inline constexpr uint64_t kUnlimitedDepth = std::numeric_limits<uint64_t>::max();

// Kahn's algorithm with a FIFO queue; ties by index order, then by edge order. `failed`
// (may be null) tells whether a cycle kept some vertices out of the result.
template <typename G>
std::deque<typename G::Vertex*> TopologicalSort(const G& g, bool* failed) {
  using V = typename G::Vertex;
  std::deque<V*> result;
  std::deque<V*> queue;
  std::unordered_map<V*, size_t> in_degree;
  for (V* v : g.vertices()) {
    // Predecessors lists a double edge twice, and so does Successors below, so the count still
    // reaches zero: with a>b given twice, b starts at 2 and is decremented twice while a is
    // handled.
    in_degree[v] = g.Predecessors(v).size();
    if (in_degree[v] == 0) queue.push_back(v);
  }
  while (!queue.empty()) {
    V* v = queue.front();
    queue.pop_front();
    result.push_back(v);
    for (V* w : g.Successors(v)) {
      if (--in_degree[w] == 0) queue.push_back(w);
    }
  }
  // Vertices behind a cycle are missing too, as their count never reaches zero: h>a, a>b, b>a
  // yields only h, and a>a, a>b yields nothing.
  if (failed != nullptr) *failed = result.size() < g.vertices().size();
  return result;
}

// Walks from the seeds in turn with an explicit stack, so deep graphs cannot overflow the call
// stack. `limit` is the number of edges followed from a seed; 0 acts like 1, since the successors
// of a seed are examined in any case. A vertex discovered at the limit gets no frame and hence no
// kFinished event.
template <typename G>
std::deque<DfsEvent<typename G::Vertex>> DepthFirstSearch(
    const G& g, const VertexSet<typename G::Vertex>& seeds, uint64_t limit) {
  using V = typename G::Vertex;
  struct Frame {
    std::deque<V*> pending;
    uint64_t depth;
    V* vertex;
  };
  std::deque<DfsEvent<V>> events;
  // Shared by all seeds: a seed already met from an earlier one is skipped without an event.
  std::unordered_set<V*> visited;
  for (V* seed : seeds) {
    if (!visited.insert(seed).second) continue;
    events.push_back({DfsEventKind::kDiscovered, seed, seed});
    std::vector<Frame> stack;
    stack.push_back({g.Successors(seed), limit, seed});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.pending.empty()) {
        V* done = top.vertex;
        stack.pop_back();
        // The bottom frame belongs to the seed, which has no parent frame to name as `from`; its
        // event is pushed after the loop.
        if (stack.empty()) break;
        events.push_back({DfsEventKind::kFinished, done, stack.back().vertex});
        continue;
      }
      V* w = top.pending.front();
      top.pending.pop_front();
      if (!visited.insert(w).second) {
        events.push_back({DfsEventKind::kReachedAgain, w, top.vertex});
        continue;
      }
      events.push_back({DfsEventKind::kDiscovered, w, top.vertex});
      if (top.depth > 1) {
        const uint64_t depth = top.depth - 1;  // `top` dies with the push below
        stack.push_back({g.Successors(w), depth, w});
      }
    }
    events.push_back({DfsEventKind::kFinished, seed, seed});
  }
  return events;
}

// The limit equals the vertex count n. A path without repeats has at most n - 1 edges, so the
// countdown cannot cut a branch short and each vertex gets its kFinished event. For a>b, b>c the
// result is c, b, a.
template <typename G>
std::deque<typename G::Vertex*> FinishOrder(const G& g) {
  std::deque<typename G::Vertex*> order;
  for (const auto& e : DepthFirstSearch(g, g.vertices(), g.vertices().size())) {
    if (e.kind == DfsEventKind::kFinished) order.push_back(e.vertex);
  }
  return order;
}

// Every vertex reachable from a seed, the seeds included, once each, in discovery order.
template <typename G>
std::deque<typename G::Vertex*> Reachable(const G& g, const VertexSet<typename G::Vertex>& seeds) {
  std::deque<typename G::Vertex*> out;
  for (const auto& e : DepthFirstSearch(g, seeds, kUnlimitedDepth)) {
    if (e.kind == DfsEventKind::kDiscovered) out.push_back(e.vertex);
  }
  return out;
}

// Takes any range of vertex pointers, and its order does not show in the result: choosing b then a
// from a, b, c gives a, b.
template <typename G, typename Range>
auto InducedSubgraph(const G& g, const Range& vertices) {
  VertexSet<typename G::Vertex> keep;
  for (auto* v : vertices) keep.insert(v);
  return g.Induced(keep);
}

// The finish order comes from the reversed graph and the collecting walk runs on `g` itself, so
// components come out sinks first: for a>b, b>c, c>a, c>d the set {d} precedes {a, b, c}.
// SimpleCycles relies on this for finding where cycles can lie.
template <typename G>
std::deque<VertexSet<typename G::Vertex>> StronglyConnectedComponents(const G& g) {
  using V = typename G::Vertex;
  // Transpose changes the graph it is called on, hence the copy. The copy shares the vertex
  // pointers, so its finish order can be looked up in `g`.
  auto transposed = g.Copy();
  transposed.Transpose();
  const auto order = FinishOrder(transposed);
  std::deque<VertexSet<V>> components;
  std::unordered_set<V*> assigned;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (assigned.count(*it) != 0) continue;
    // Depth first from the root, never into an earlier component: each vertex and edge is
    // walked once over all components.
    VertexSet<V> component;
    std::vector<std::pair<V*, std::deque<V*>>> stack;
    // Marks the vertex on entry, not on exit, so it cannot be stacked twice. The emplace may move
    // the stack and end the life of `pending`, which the loop therefore does not touch after
    // calling this.
    const auto discover = [&](V* v) {
      assigned.insert(v);
      component.insert(v);
      stack.emplace_back(v, g.Successors(v));
    };
    discover(*it);
    while (!stack.empty()) {
      std::deque<V*>& pending = stack.back().second;
      if (pending.empty()) {
        stack.pop_back();
        continue;
      }
      V* w = pending.front();
      pending.pop_front();
      if (assigned.count(w) == 0) discover(w);
    }
    components.push_back(std::move(component));
  }
  return components;
}

// Johnson's elementary cycles, each as the set of its vertices; self-loops first. Stops
// at `limit` cycles: a small graph can have exponentially many.
template <typename G>
std::deque<VertexSet<typename G::Vertex>> SimpleCycles(
    const G& g, size_t limit = std::numeric_limits<size_t>::max()) {
  using V = typename G::Vertex;
  std::deque<VertexSet<V>> cycles;
  auto copy = g.Copy();
  std::vector<VertexSet<V>> stack;
  // A cycle of two or more vertices lies within one component, so single-vertex components need no
  // search.
  for (auto& c : StronglyConnectedComponents(copy)) {
    if (c.size() > 1) stack.push_back(std::move(c));
  }
  for (V* v : copy.vertices()) {
    const auto& succ = copy.Successors(v);
    if (std::find(succ.begin(), succ.end(), v) != succ.end()) {
      cycles.push_back(VertexSet<V>{v});
      if (cycles.size() >= limit) return cycles;
      // Removing self-loops keeps the search below from meeting them. RemoveEdge drops parallel
      // edges together, so a doubled self-loop is still one cycle.
      copy.RemoveEdge(v, v);
    }
  }
  while (!stack.empty()) {
    VertexSet<V> component = std::move(stack.back());
    stack.pop_back();
    // `h` is taken while `start` is still in the component; the erase below prepares the set for
    // the search that follows without it.
    const auto h = copy.Induced(component);
    V* start = component.front();
    component.erase(start);

    std::vector<V*> path{start};
    // Vertices the search may not enter now: those on the path, and those left without finding a
    // way back to `start`.
    std::unordered_set<V*> blocked{start};
    // Path vertices known to lie on a reported cycle; this decides whether leaving a vertex
    // unblocks it.
    std::unordered_set<V*> closed;
    // b[x] holds the vertices to unblock once x is unblocked, because their way to `start` may
    // lead through x.
    std::unordered_map<V*, std::unordered_set<V*>> b;
    auto unblock = [&](V* u) {
      std::vector<V*> work{u};
      while (!work.empty()) {
        V* x = work.back();
        work.pop_back();
        // Only a vertex that was still blocked passes the release on, so mutual entries in `b`
        // cannot loop forever.
        if (blocked.erase(x) != 0) {
          for (V* y : b[x]) work.push_back(y);
          b[x].clear();
        }
      }
    };
    std::vector<std::pair<V*, std::deque<V*>>> frames{{start, h.Successors(start)}};
    while (!frames.empty()) {
      auto& [u, pending] = frames.back();
      if (!pending.empty()) {
        V* w = pending.back();
        pending.pop_back();
        if (w == start) {
          VertexSet<V> cycle;
          for (V* p : path) cycle.insert(p);
          cycles.push_back(std::move(cycle));
          if (cycles.size() >= limit) return cycles;
          closed.insert(path.begin(), path.end());
        } else if (blocked.count(w) == 0) {
          path.push_back(w);
          // Drops a mark left from an earlier visit, so that `closed` speaks for this visit alone.
          closed.erase(w);
          blocked.insert(w);
          frames.emplace_back(w, h.Successors(w));
        }
        continue;
      }
      if (closed.count(u) != 0) {
        unblock(u);
      } else {
        // No way back was found, so `u` stays blocked until one of its successors is released;
        // retrying it earlier would repeat the same dead end.
        for (V* x : h.Successors(u)) b[x].insert(u);
      }
      // `frames` and `path` grow and shrink together, so the path always spells out the open
      // frames.
      frames.pop_back();
      path.pop_back();
    }
    // All cycles through `start` are done. Without it the rest may fall apart into smaller
    // components, which are searched in their turn.
    for (auto& c : StronglyConnectedComponents(copy.Induced(component))) {
      if (c.size() > 1) stack.push_back(std::move(c));
    }
  }
  return cycles;
}

}  // namespace varkon
