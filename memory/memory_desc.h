// MemoryDesc: the description a memory object is built from.
#pragma once

#include <cstdint>

#include "memory/memory_format.h"
#include "memory/memory_layout.h"
#include "memory/shape.h"

namespace varkon {

// Bits of a mutable mask: which parts of a description may still change.
inline constexpr uint32_t kMutableShape = 1;
inline constexpr uint32_t kMutableFormat = 2;
inline constexpr uint32_t kMutableLayout = 4;

// The defaults describe nothing yet, so everything may still change.
struct MemoryDesc {
  Shape shape;
  MemoryFormat format = MemoryFormat::kUnknown;
  MemoryLayout layout = MemoryLayout::kUnknown;
  bool usm = false;            // key "usm"
  bool pinned_memory = false;  // key "pinned_memory"
  bool accessable = true;      // key "accessable"
  uint32_t mutable_mask = kMutableShape | kMutableFormat | kMutableLayout;
};

}  // namespace varkon
