// Graph and DiGraph: the runtime's directed-graph templates. A graph owns the vertices it
// adds, keeps successor and predecessor lists in edge order, property records per vertex
// and edge, and the graphs merged into it as named subgraphs. Vertices are identified by
// address and enumerate in insertion order.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/vertex_set.h"

namespace varkon {

// Owns one vertex.
template <typename V>
class Node {
 public:
  explicit Node(V* vertex) : vertex_(vertex) {}
  virtual ~Node() = default;
  V* get() const { return vertex_.get(); }

 private:
  std::unique_ptr<V> vertex_;
};

// Identifies vertices by address.
template <typename V, typename N>
struct AddressIndex {
  using Key = V*;
  struct EdgeHash {
    size_t operator()(const std::pair<V*, V*>& e) const {
      const size_t a = std::hash<V*>()(e.first);
      return a ^ (std::hash<V*>()(e.second) + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    }
  };
};

template <typename V, typename P, typename N = Node<V>, typename I = AddressIndex<V, N>>
class Graph {
 public:
  using Vertex = V;
  using Property = P;
  using List = std::deque<V*>;
  using Edge = std::pair<V*, V*>;

  Graph() = default;
  Graph(Graph&& other) noexcept { TakeOver(std::move(other)); }
  Graph& operator=(Graph&& other) noexcept {
    if (this != &other) {
      Clear();
      TakeOver(std::move(other));
    }
    return *this;
  }
  Graph(const Graph&) = delete;
  Graph& operator=(const Graph&) = delete;
  virtual ~Graph() { Clear(); }

  // Destroys the subgraphs' vertices first, then this graph's own in reverse order of insertion.
  void Clear() {
    for (auto& [name, sub] : subgraphs_) sub->Clear();
    subgraphs_.clear();
    successors_.clear();
    predecessors_.clear();
    index_.clear();
    vertex_properties_.clear();
    edge_properties_.clear();
    while (!storage_.empty()) storage_.pop_back();
  }

  // Takes ownership of the vertex; a vertex is added once.
  void AddVertex(V* v) {
    if (v == nullptr || index_.contains(v)) return;
    storage_.emplace_back(v);
    index_.insert(v);
    vertex_properties_.emplace(v, P{});
    successors_[v];
    predecessors_[v];
  }

  void AddEdge(V* a, V* b) {
    if (!index_.contains(a) || !index_.contains(b)) return;
    successors_[a].push_back(b);
    predecessors_[b].push_back(a);
    edge_properties_.try_emplace(Edge{a, b});
  }

  void RemoveEdge(V* a, V* b) {
    if (!index_.contains(a) || !index_.contains(b)) return;
    std::erase(successors_[a], b);
    std::erase(predecessors_[b], a);
    edge_properties_.erase(Edge{a, b});
  }

  P VertexProperty(V* v) const { return vertex_properties_.at(v); }
  void SetVertexProperty(V* v, const P& p) {
    if (index_.contains(v)) vertex_properties_[v] = p;
  }
  P EdgeProperty(V* a, V* b) const { return edge_properties_.at(Edge{a, b}); }
  void SetEdgeProperty(V* a, V* b, const P& p) {
    if (index_.contains(a) && index_.contains(b)) edge_properties_[Edge{a, b}] = p;
  }

  // Merges the graph's vertices and edges into this one; the merged graph keeps owning its
  // vertices and is kept under its name.
  void AddSubgraph(Graph&& g) {
    std::string key = g.name_;
    for (V* v : g.index_) index_.insert(v);
    vertex_properties_.insert(g.vertex_properties_.begin(), g.vertex_properties_.end());
    edge_properties_.insert(g.edge_properties_.begin(), g.edge_properties_.end());
    successors_.insert(g.successors_.begin(), g.successors_.end());
    predecessors_.insert(g.predecessors_.begin(), g.predecessors_.end());
    g.RaiseLevel();
    auto sub = std::make_unique<Graph>(std::move(g));
    subgraphs_.emplace_back(std::move(key), std::move(sub));
  }

  int32_t level() const { return level_; }
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }

  const VertexSet<V>& vertices() const { return index_; }
  bool HasVertex(V* v) const { return index_.contains(v); }
  // The lists of a vertex; empty for a vertex that is not in the graph.
  const List& Successors(V* v) const { return ListOf(successors_, v); }
  const List& Predecessors(V* v) const { return ListOf(predecessors_, v); }
  // Subgraphs in the order they were merged.
  const std::vector<std::pair<std::string, std::unique_ptr<Graph>>>& subgraphs() const {
    return subgraphs_;
  }
  const Graph* Subgraph(const std::string& name) const {
    for (const auto& [key, sub] : subgraphs_) {
      if (key == name) return sub.get();
    }
    return nullptr;
  }

  // Exchanges successors and predecessors (the transposed graph).
  void Transpose() { std::swap(successors_, predecessors_); }

 protected:
  // Copies the structure and properties (recursively over subgraphs), owning no vertex.
  void CopyStructureTo(Graph& out) const {
    out.level_ = level_;
    out.name_ = name_;
    out.successors_ = successors_;
    out.predecessors_ = predecessors_;
    out.index_ = index_;
    out.vertex_properties_ = vertex_properties_;
    out.edge_properties_ = edge_properties_;
    for (const auto& [key, sub] : subgraphs_) {
      auto copy = std::make_unique<Graph>();
      sub->CopyStructureTo(*copy);
      out.subgraphs_.emplace_back(key, std::move(copy));
    }
  }

  // A graph holding the given vertices of this one and the edges between them.
  void InduceTo(Graph& out, const VertexSet<V>& keep) const {
    out.name_ = name_;
    for (V* v : index_) {
      if (!keep.contains(v)) continue;
      out.index_.insert(v);
      out.vertex_properties_.emplace(v, vertex_properties_.at(v));
      auto& succ = out.successors_[v];
      for (V* w : Successors(v)) {
        if (keep.contains(w)) succ.push_back(w);
      }
      auto& pred = out.predecessors_[v];
      for (V* w : Predecessors(v)) {
        if (keep.contains(w)) pred.push_back(w);
      }
      for (V* w : succ) {
        if (auto it = edge_properties_.find(Edge{v, w}); it != edge_properties_.end()) {
          out.edge_properties_.emplace(it->first, it->second);
        }
      }
    }
  }

 private:
  using AdjacencyMap = std::unordered_map<V*, List>;

  static const List& ListOf(const AdjacencyMap& map, V* v) {
    static const List kEmpty;
    auto it = map.find(v);
    return it == map.end() ? kEmpty : it->second;
  }

  void RaiseLevel() {
    ++level_;
    for (auto& [key, sub] : subgraphs_) sub->RaiseLevel();
  }

  void TakeOver(Graph&& other) {
    level_ = std::exchange(other.level_, 0);
    name_ = std::move(other.name_);
    successors_ = std::move(other.successors_);
    predecessors_ = std::move(other.predecessors_);
    index_ = std::move(other.index_);
    vertex_properties_ = std::move(other.vertex_properties_);
    edge_properties_ = std::move(other.edge_properties_);
    storage_ = std::move(other.storage_);
    subgraphs_ = std::move(other.subgraphs_);
    other.Forget();
  }

  // Leaves a moved-from graph empty without destroying anything.
  void Forget() {
    name_.clear();
    successors_.clear();
    predecessors_.clear();
    index_.clear();
    vertex_properties_.clear();
    edge_properties_.clear();
    storage_.clear();
    subgraphs_.clear();
  }

  int32_t level_ = 0;
  std::string name_;
  AdjacencyMap successors_;
  AdjacencyMap predecessors_;
  VertexSet<V> index_;
  std::unordered_map<V*, P> vertex_properties_;
  std::unordered_map<Edge, P, typename I::EdgeHash> edge_properties_;
  std::deque<N> storage_;
  std::vector<std::pair<std::string, std::unique_ptr<Graph>>> subgraphs_;
};

template <typename V, typename P, typename N = Node<V>, typename I = AddressIndex<V, N>>
class DiGraph : public Graph<V, P, N, I> {
  using Base = Graph<V, P, N, I>;

 public:
  DiGraph() = default;
  DiGraph(DiGraph&&) noexcept = default;
  DiGraph& operator=(DiGraph&&) noexcept = default;

  // A working copy that refers to the same vertices and owns none of them; it must not
  // outlive this graph.
  DiGraph Copy() const {
    DiGraph out;
    this->CopyStructureTo(out);
    return out;
  }

  // The given vertices of this graph with the edges between them; owns no vertex.
  DiGraph Induced(const VertexSet<V>& keep) const {
    DiGraph out;
    this->InduceTo(out, keep);
    return out;
  }
};

}  // namespace varkon
