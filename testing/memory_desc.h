// Desc: a memory description in one call, for tests.
#pragma once

#include <utility>

#include "memory/memory_desc.h"

namespace varkon::testing {

inline MemoryDesc Desc(Shape shape, MemoryFormat format, MemoryLayout layout, uint32_t mask) {
  MemoryDesc desc;
  desc.shape = std::move(shape);
  desc.format = format;
  desc.layout = layout;
  desc.mutable_mask = mask;
  return desc;
}

}  // namespace varkon::testing
