/*
 * Holds the parts of Shape that switch between inline_ and the block heap_ owns; data_ points at
 * whichever is in use, and capacity_ must change with it. push_back and Resize get room from Grow,
 * while move assignment hands storage over through TakeFrom. The other methods work through data_
 * and need not know where it points. ToRank builds a new shape and leaves its source unchanged.
 */
#include "memory/shape.h"

#include <algorithm>

namespace varkon {

Shape& Shape::operator=(const Shape& other) {
  if (this != &other) Assign(other.begin(), other.end());
  return *this;
}

Shape& Shape::operator=(Shape&& other) noexcept {
  if (this != &other) TakeFrom(other);
  return *this;
}

void Shape::TakeFrom(Shape& other) noexcept {
  if (other.OnHeap()) {
    heap_ = std::move(other.heap_);
    data_ = heap_.get();
    capacity_ = other.capacity_;
  } else {
    heap_.reset();
    data_ = inline_;
    capacity_ = kInlineCapacity;
    std::copy(other.begin(), other.end(), inline_);
  }
  size_ = other.size_;
  // The block now belongs to this shape, so other must point back at its own array before it is
  // used again.
  other.data_ = other.inline_;
  other.capacity_ = kInlineCapacity;
  other.size_ = 0;
}

void Shape::Grow(size_t new_capacity) {
  auto block = std::make_unique<uint64_t[]>(new_capacity);
  // The copy comes before heap_ is replaced, because data_ may point into the block that the
  // assignment frees.
  std::copy(begin(), end(), block.get());
  heap_ = std::move(block);
  data_ = heap_.get();
  capacity_ = new_capacity;
}

void Shape::push_back(uint64_t dim) {
  if (size_ == capacity_) Grow(capacity_ * 2);
  data_[size_++] = dim;
}

void Shape::Resize(size_t n, uint64_t value) {
  if (n > capacity_) Grow(n);
  for (size_t i = size_; i < n; ++i) data_[i] = value;
  size_ = n;
}

void Shape::Fill(uint64_t value) { std::fill(begin(), end(), value); }

uint64_t Shape::numel() const {
  if (size_ == 0) return 0;
  uint64_t product = 1;
  for (uint64_t dim : *this) product *= dim;
  return product;
}

Shape Shape::ToRank(size_t n, const Shape& axes) const {
  const size_t r = size_;
  Shape result;
  if (r == 0 || n == 0) {
    result.Resize(n, 0);
    return result;
  }
  if (r == n) return *this;
  if (r < n) {
    result.Resize(n - r, 1);
    result.insert(result.end(), begin(), end());
    return result;
  }
  // Axes are taken last first; each pick goes to the front of the result.
  result.Resize(n, 0);
  for (size_t i = 0; i < n; ++i) {
    uint64_t index = i < axes.size() ? axes[axes.size() - 1 - i] : kUnsetAxis;
    // An index past the source's rank would read outside it; it counts as unset.
    if (index >= r) index = r - 1 - i;
    result[n - 1 - i] = data_[index];
  }
  // For {1, 3, 720, 1280} to rank 2 the picks are {720, 1280}; the product divided by theirs is 3,
  // so the first becomes 2160.
  const uint64_t kept = result.numel();
  if (kept != 0) result[0] *= numel() / kept;
  return result;
}

bool operator==(const Shape& a, const Shape& b) {
  return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace varkon
