/*
 * Derives block extents from byte pitches and decides whether an object fits in a block.
 * ShapeFromStrides takes the innermost-first list of ExtentsFromStrides, reverses it and brings it
 * to rank 3. ShapeFits works on two outermost-first shapes and needs no strides.
 */
#include "memory/memory_extents.h"

#include <algorithm>
#include <cstddef>

#include "calculators/user_framing/squeeze_shape.h"

namespace varkon {
namespace {

// Testing the remainder separately avoids the overflow that a + b - 1 could cause.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

Shape ExtentsFromStrides(const Shape& strides, uint64_t size, uint64_t element_bytes) {
  if (strides.empty()) return Shape{element_bytes == 0 ? 0 : size / element_bytes};
  Shape extents;
  extents.push_back(element_bytes == 0 ? 0 : strides[0] / element_bytes);
  for (size_t i = 1; i < strides.size(); ++i) {
    extents.push_back(CeilDiv(strides[i], strides[i - 1]));
  }
  // With a last pitch of 1384960 and a size of 1384320 this rounds up to 1.
  extents.push_back(CeilDiv(size, strides[strides.size() - 1]));
  return extents;
}

Shape ShapeFromStrides(const Shape& strides, uint64_t size, uint64_t element_bytes) {
  Shape extents = ExtentsFromStrides(strides, size, element_bytes);
  std::reverse(extents.begin(), extents.end());
  return extents.ToRank(3);
}

bool ShapeFits(const Shape& a, const Shape& b) {
  if (a.size() != b.size()) return false;
  const Shape object = SqueezeShape(a);
  const Shape memory = SqueezeShape(b);
  if (object.size() > memory.size()) return false;
  // The object padded with leading ones to the memory's rank, read in place.
  const size_t pad = memory.size() - object.size();
  const auto padded = [&](size_t i) { return i < pad ? uint64_t{1} : object[i - pad]; };
  // Fewer rows still form one run: 720 rows fit in 1080, but rows of 1280 do not fit in rows of
  // 1536.
  if (padded(0) > memory[0]) return false;
  for (size_t i = 1; i < memory.size(); ++i) {
    if (padded(i) != memory[i]) return false;
  }
  return true;
}

}  // namespace varkon
