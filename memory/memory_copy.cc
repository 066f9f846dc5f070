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
  // c[i + 1] = c[i] * the smaller extent of level i; c[1] is the bytes of one row.
  Shape c;
  c.push_back(1);
  for (size_t i = 0; i <= r; ++i) c.push_back(c[i] * std::min(src_extents[i], dst_extents[i]));
  for (const uint64_t count : c) {
    if (count == 0) return;
  }
  const uint64_t row_bytes = c[1];
  const uint64_t rows = std::min(CeilDiv(destination.size, destination.strides[0]),
                                 CeilDiv(source.size, source.strides[0]));
  for (uint64_t k = 0; k < rows; ++k) {
    uint64_t src_offset = 0;
    uint64_t dst_offset = 0;
    for (size_t j = 0; j < r; ++j) {
      const uint64_t index = (k / (c[j + 1] / row_bytes)) % (c[j + 2] / c[j + 1]);
      src_offset += index * source.strides[j];
      dst_offset += index * destination.strides[j];
    }
    if (src_offset >= source.size || dst_offset >= destination.size) continue;
    const uint64_t bytes =
        std::min({row_bytes, source.size - src_offset, destination.size - dst_offset});
    std::memcpy(dst + dst_offset, src + src_offset, bytes);
  }
}

}  // namespace varkon
