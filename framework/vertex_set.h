// VertexSet: a set of vertex pointers that enumerates in insertion order, so that
// node order never depends on addresses.
#pragma once

#include <cstddef>
#include <unordered_set>
#include <vector>

namespace varkon {

template <typename V>
class VertexSet {
 public:
  VertexSet() = default;
  VertexSet(std::initializer_list<V*> vertices) {
    for (V* v : vertices) insert(v);
  }

  // Returns false when the vertex was already there.
  bool insert(V* v) {
    if (!members_.insert(v).second) return false;
    order_.push_back(v);
    return true;
  }
  bool erase(V* v) {
    if (members_.erase(v) == 0) return false;
    std::erase(order_, v);
    return true;
  }
  bool contains(V* v) const { return members_.count(v) != 0; }
  size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  void clear() {
    members_.clear();
    order_.clear();
  }

  auto begin() const { return order_.begin(); }
  auto end() const { return order_.end(); }
  V* front() const { return order_.front(); }

  // Same members, whatever the order.
  friend bool operator==(const VertexSet& a, const VertexSet& b) {
    return a.members_ == b.members_;
  }

 private:
  std::unordered_set<V*> members_;
  std::vector<V*> order_;
};

}  // namespace varkon
