// MemoryFormat: what one element or pixel of a memory object is, its names and its
// byte figures.
#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace varkon {

enum class MemoryFormat : int32_t {
  kL = 0,  // 8-bit single channel
  kUint16 = 1,
  kNv12 = 2,
  kRgb = 3,
  kBgr = 4,
  kYuv = 5,
  kRgba = 6,
  kBgra = 7,
  kYuva = 8,
  kInt8 = 9,
  kInt32 = 10,
  kInt64 = 11,
  kFloat16 = 12,
  kFloat32 = 13,
  kUnknown = 14,
};

// Exact, case-sensitive; "y" and "uint8" are "l", "ayuv" is "yuva", "half" is "float16",
// "float" is "float32"; any other text is kUnknown.
MemoryFormat ParseMemoryFormat(std::string_view name);
// The lower-case name; "unknown" for every value outside 0 to 13.
std::string_view MemoryFormatName(MemoryFormat format);

// "nv12" to "yuva": a pixel of these is one element of the shape.
constexpr bool IsColorFormat(MemoryFormat format) {
  return format >= MemoryFormat::kNv12 && format <= MemoryFormat::kYuva;
}

// Values outside the table take the 4-byte row of kUnknown.
uint32_t ElementBytes(MemoryFormat format);
uint32_t PixelBytes(MemoryFormat format);
// Total bytes for n elements of the shape; for "nv12" the shape is the luma plane and the
// chroma plane adds half of it.
uint64_t TotalBytes(MemoryFormat format, uint64_t n);

}  // namespace varkon

template <>
struct fmt::formatter<varkon::MemoryFormat> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(varkon::MemoryFormat format, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::MemoryFormatName(format), ctx);
  }
};
