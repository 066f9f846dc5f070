// GroupedTopologicalSort: a topological order that keeps emitting vertices of one group
// key while any of them is ready, so the nodes of one device follow each other.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>

namespace varkon {

// Kahn's algorithm over a ready set ordered by group key (stable among equal keys). When
// no ready vertex has the current key, the vertex of the largest key is taken and its key
// becomes current. `error` is set when a cycle keeps vertices out of the order.
template <typename G>
void GroupedTopologicalSort(const G& graph, std::deque<typename G::Vertex*>& order, bool& error) {
  using V = typename G::Vertex;
  const auto key_of = [&graph](V* v) { return graph.VertexProperty(v).group_key; };
  std::deque<V*> ready;
  const auto add_ready = [&](V* v) {
    const uint32_t key = key_of(v);
    auto it = ready.begin();
    while (it != ready.end() && key_of(*it) <= key) ++it;
    ready.insert(it, v);
  };
  const auto give_back = [&](std::deque<V*>& held) {
    while (!held.empty()) {
      add_ready(held.back());
      held.pop_back();
    }
  };

  order.clear();
  std::unordered_map<V*, size_t> in_degree;
  for (V* v : graph.vertices()) {
    in_degree[v] = graph.Predecessors(v).size();
    if (in_degree[v] == 0) add_ready(v);
  }
  uint32_t current = ready.empty() ? 0 : key_of(ready.front());
  std::deque<V*> held;
  while (!ready.empty()) {
    V* taken = ready.front();
    ready.pop_front();
    while (key_of(taken) != current && !ready.empty()) {
      held.push_back(taken);
      taken = ready.front();
      ready.pop_front();
    }
    if (key_of(taken) != current) {
      current = key_of(taken);
      give_back(held);
    } else if (ready.empty() && !held.empty()) {
      give_back(held);
      current = key_of(ready.front());
    }
    order.push_back(taken);
    for (V* successor : graph.Successors(taken)) {
      if (--in_degree[successor] == 0) add_ready(successor);
    }
  }
  error = order.size() < graph.vertices().size();
}

}  // namespace varkon
