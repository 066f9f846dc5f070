/*
 * Multiplies the dimensions, then the bytes per element, and gives up once a product exceeds 64
 * bits.
 */
#include "memory/byte_size.h"

namespace varkon {

std::optional<uint64_t> CheckedByteSize(MemoryFormat format, const Shape& shape) {
  // Without this, the empty product would count as one element.
  if (shape.empty()) return 0;
  uint64_t n = 1;
  for (const uint64_t dim : shape) {
    if (__builtin_mul_overflow(n, dim, &n)) return std::nullopt;
  }
  // "nv12" takes 3n before halving it.
  const uint64_t factor = format == MemoryFormat::kNv12 ? 3 : PixelBytes(format);
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(n, factor, &bytes)) return std::nullopt;
  return format == MemoryFormat::kNv12 ? bytes >> 1 : bytes;
}

}  // namespace varkon
