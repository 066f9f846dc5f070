/*
 * Maps memory formats to names and byte figures through one table whose row order matches the enum
 * values. Parsing searches the table first and the aliases second, while the name and size queries
 * go through a range-checked lookup. TotalBytes then turns an element count into bytes, with its
 * own rule for nv12.
 */
#include "memory/memory_format.h"

#include <array>
#include <utility>

namespace varkon {
namespace {

struct FormatFigures {
  std::string_view name;
  uint32_t element_bytes;
  uint32_t pixel_bytes;
};

// Indexed by the format's value; the last row is kUnknown.
constexpr std::array<FormatFigures, 15> kFormats = {{
    {"l", 1, 1},
    {"uint16", 2, 2},
    {"nv12", 1, 1},
    {"rgb", 1, 3},
    {"bgr", 1, 3},
    {"yuv", 1, 3},
    {"rgba", 1, 4},
    {"bgra", 1, 4},
    {"yuva", 1, 4},
    {"int8", 1, 1},
    {"int32", 4, 4},
    {"int64", 8, 8},
    {"float16", 2, 2},
    {"float32", 4, 4},
    {"unknown", 4, 4},
}};

constexpr std::pair<std::string_view, MemoryFormat> kAliases[] = {
    {"y", MemoryFormat::kL},           {"uint8", MemoryFormat::kL},
    {"ayuv", MemoryFormat::kYuva},     {"half", MemoryFormat::kFloat16},
    {"float", MemoryFormat::kFloat32},
};

// The comparison is on the signed value, so -3 and 42 both land on the last row instead of
// indexing outside the table.
const FormatFigures& Figures(MemoryFormat format) {
  const auto value = static_cast<int32_t>(format);
  if (value < 0 || value >= static_cast<int32_t>(MemoryFormat::kUnknown)) return kFormats.back();
  return kFormats[static_cast<size_t>(value)];
}

}  // namespace

MemoryFormat ParseMemoryFormat(std::string_view name) {
  // The row index becomes the enum value, so reordering rows would change the parse result. The
  // last row is left out because its name reaches the same kUnknown at the end.
  for (size_t i = 0; i + 1 < kFormats.size(); ++i) {
    if (kFormats[i].name == name) return static_cast<MemoryFormat>(i);
  }
  for (const auto& [alias, format] : kAliases) {
    if (alias == name) return format;
  }
  return MemoryFormat::kUnknown;
}

std::string_view MemoryFormatName(MemoryFormat format) { return Figures(format).name; }

uint32_t ElementBytes(MemoryFormat format) { return Figures(format).element_bytes; }

uint32_t PixelBytes(MemoryFormat format) { return Figures(format).pixel_bytes; }

uint64_t TotalBytes(MemoryFormat format, uint64_t n) {
  // Every other row's factor is its pixel size.
  if (format == MemoryFormat::kNv12) return (3 * n) >> 1;
  return n * PixelBytes(format);
}

}  // namespace varkon
