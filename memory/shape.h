// Shape: the dimensions of a frame or tensor, outermost first, with room for eight
// without allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>

#include <fmt/format.h>

namespace varkon {

class Shape {
 public:
  using value_type = uint64_t;
  using iterator = uint64_t*;
  using const_iterator = const uint64_t*;

  static constexpr size_t kInlineCapacity = 8;
  // An axes entry with this value is unset (ToRank).
  static constexpr uint64_t kUnsetAxis = ~uint64_t{0};

  Shape() noexcept {}
  Shape(std::initializer_list<uint64_t> dims) : Shape(dims.begin(), dims.end()) {}
  template <std::forward_iterator It>
  Shape(It first, It last) {
    Assign(first, last);
  }
  Shape(const Shape& other) : Shape(other.begin(), other.end()) {}
  Shape(Shape&& other) noexcept { TakeFrom(other); }
  ~Shape() = default;

  Shape& operator=(const Shape& other);
  Shape& operator=(Shape&& other) noexcept;
  Shape& operator=(std::initializer_list<uint64_t> dims) {
    Assign(dims.begin(), dims.end());
    return *this;
  }
  // Replaces the dimensions; grows to exactly the count needed when they do not fit.
  template <std::forward_iterator It>
  void Assign(It first, It last);

  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const uint64_t* data() const { return data_; }
  uint64_t* data() { return data_; }
  uint64_t& operator[](size_t i) { return data_[i]; }
  const uint64_t& operator[](size_t i) const { return data_[i]; }
  iterator begin() { return data_; }
  iterator end() { return data_ + size_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return data_ + size_; }

  // Doubles the capacity when full (8 -> 16 -> 32 ...).
  void push_back(uint64_t dim);
  // Inserts the dimensions before pos; grows to exactly the count needed.
  template <std::forward_iterator It>
  iterator insert(const_iterator pos, It first, It last);
  // Truncates to n, or appends copies of value up to n.
  void Resize(size_t n, uint64_t value = 0);
  void Fill(uint64_t value);

  // Product of the dimensions, 0 for no dimension; wraps on overflow.
  uint64_t numel() const;
  // A shape of exactly n dimensions with the same elements: leading ones are padded, or
  // the kept dimensions (the trailing ones, or those the axes name) take the rest folded
  // into the first.
  Shape ToRank(size_t n, const Shape& axes = Shape()) const;

  bool NotEqual(const Shape& other) const { return !(*this == other); }
  friend bool operator==(const Shape& a, const Shape& b);

 private:
  bool OnHeap() const { return data_ != inline_; }
  // Moves to a heap block of exactly new_capacity dimensions, keeping the current ones.
  void Grow(size_t new_capacity);
  void TakeFrom(Shape& other) noexcept;

  uint64_t inline_[kInlineCapacity] = {};
  size_t size_ = 0;
  size_t capacity_ = kInlineCapacity;
  uint64_t* data_ = inline_;
  std::unique_ptr<uint64_t[]> heap_;
};

template <std::forward_iterator It>
void Shape::Assign(It first, It last) {
  const auto n = static_cast<size_t>(std::distance(first, last));
  if (n > capacity_) {
    // The old dimensions are dropped, so a fresh block replaces the old one.
    heap_ = std::make_unique<uint64_t[]>(n);
    data_ = heap_.get();
    capacity_ = n;
  }
  size_t i = 0;
  for (It it = first; it != last; ++it) data_[i++] = static_cast<uint64_t>(*it);
  size_ = n;
}

template <std::forward_iterator It>
Shape::iterator Shape::insert(const_iterator pos, It first, It last) {
  const auto offset = static_cast<size_t>(pos - data_);
  // The range may view this shape's own storage.
  const Shape inserted(first, last);
  const size_t k = inserted.size();
  if (size_ + k > capacity_) Grow(size_ + k);
  for (size_t i = size_; i > offset; --i) data_[i - 1 + k] = data_[i - 1];
  for (size_t i = 0; i < k; ++i) data_[offset + i] = inserted[i];
  size_ += k;
  return data_ + offset;
}

}  // namespace varkon

// Prints the dimensions joined by "," ("1,720,1280"); string format specifications apply
// to that text.
template <>
struct fmt::formatter<varkon::Shape> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const varkon::Shape& shape, FormatContext& ctx) const {
    const std::string text = fmt::format("{}", fmt::join(shape.begin(), shape.end(), ","));
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
