// CheckedByteSize: the byte size of a shape in a format, refused where it would wrap.
#pragma once

#include <cstdint>
#include <optional>

#include "memory/memory_format.h"
#include "memory/shape.h"

namespace varkon {

// The TotalBytes of the shape's element count; nullopt when the count or the byte size
// does not fit 64 bits.
std::optional<uint64_t> CheckedByteSize(MemoryFormat format, const Shape& shape);

}  // namespace varkon
