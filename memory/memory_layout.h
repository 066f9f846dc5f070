// MemoryLayout: how the channels of a memory object are arranged, its names and which
// formats it accepts.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "memory/memory_format.h"

namespace varkon {

enum class MemoryLayout : int32_t {
  kHw = 0,    // a plane of pixels, rows by row elements
  kNchw = 1,  // planar tensor data, one flat run of elements
  kChcw = 2,  // channels grouped by four and tiled into a plane
  kUnknown = 999,
};

// Exact comparison: "hw", "nchw", "chcw"; any other text is kUnknown.
constexpr MemoryLayout ParseMemoryLayout(std::string_view name) {
  if (name == "hw") return MemoryLayout::kHw;
  if (name == "nchw") return MemoryLayout::kNchw;
  if (name == "chcw") return MemoryLayout::kChcw;
  return MemoryLayout::kUnknown;
}

// "unknown" for every value other than 0, 1 and 2.
constexpr std::string_view MemoryLayoutName(MemoryLayout layout) {
  switch (layout) {
    case MemoryLayout::kHw:
      return "hw";
    case MemoryLayout::kNchw:
      return "nchw";
    case MemoryLayout::kChcw:
      return "chcw";
    default:
      return "unknown";
  }
}

// The tensor layouts have no room for a colour pixel; "hw" and "unknown" take any format.
constexpr bool LayoutAcceptsFormat(MemoryLayout layout, MemoryFormat format) {
  const bool tensor = layout == MemoryLayout::kNchw || layout == MemoryLayout::kChcw;
  return !(tensor && IsColorFormat(format));
}

}  // namespace varkon

template <>
struct fmt::formatter<varkon::MemoryLayout> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(varkon::MemoryLayout layout, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::MemoryLayoutName(layout), ctx);
  }
};
