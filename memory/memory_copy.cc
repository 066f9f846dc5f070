#include "memory/memory_copy.h"

#include <algorithm>
#include <cstring>

#include "memory/memory_extents.h"

namespace varkon {
namespace {

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

}  // namespace

void CopyMemory(const Memory& source, const Memory& destination) {
  if (&source == &destination) return;
  auto* const dst = static_cast<uint8_t*>(destination.data);
  const auto* const src = static_cast<const uint8_t*>(source.data);
  if (source.strides == destination.strides || source.strides.empty() ||
      destination.strides.empty()) {
    const uint64_t bytes = std::min(source.size, destination.size);
    if (bytes != 0) std::memmove(dst, src, bytes);
    return;
  }
  const size_t r = std::min(source.strides.size(), destination.strides.size());
  const Shape src_extents = ExtentsFromStrides(source.strides, source.size, 1);
  const Shape dst_extents = ExtentsFromStrides(destination.strides, destination.size, 1);
  // Row k sits at index (k / (c[j + 1] / c[1])) mod (c[j + 2] / c[j + 1]) of level j, with
  // c[i + 1] = c[i] * the smaller extent of level i: a mixed-radix count whose digit j has
  // the radix of the smaller extent of level j + 1. It is counted up row by row, without
  // a division per row.
  const uint64_t row_bytes = std::min(src_extents[0], dst_extents[0]);
  Shape radix;
  for (size_t j = 0; j < r; ++j) radix.push_back(std::min(src_extents[j + 1], dst_extents[j + 1]));
  if (row_bytes == 0) return;
  for (const uint64_t count : radix) {
    if (count == 0) return;
  }
  const uint64_t rows = std::min(CeilDiv(destination.size, destination.strides[0]),
                                 CeilDiv(source.size, source.strides[0]));
  Shape digits;
  digits.Resize(r, 0);
  uint64_t src_offset = 0;
  uint64_t dst_offset = 0;
  for (uint64_t k = 0; k < rows; ++k) {
    if (src_offset < source.size && dst_offset < destination.size) {
      const uint64_t bytes =
          std::min({row_bytes, source.size - src_offset, destination.size - dst_offset});
      std::memcpy(dst + dst_offset, src + src_offset, bytes);
    }
    for (size_t j = 0; j < r; ++j) {
      if (++digits[j] < radix[j]) {
        src_offset += source.strides[j];
        dst_offset += destination.strides[j];
        break;
      }
      // Wrap this digit and carry into the next.
      digits[j] = 0;
      src_offset -= (radix[j] - 1) * source.strides[j];
      dst_offset -= (radix[j] - 1) * destination.strides[j];
    }
  }
}

}  // namespace varkon
