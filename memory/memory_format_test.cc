/*
 * Checks format and layout names, byte figures and the rule on which layouts take colour formats.
 * Enum values are written as plain integers, so a renumbered enumerator fails here even if names
 * and table still agree. Values outside the enums are cast in on purpose to exercise the
 * fallbacks.
 */
#include "memory/memory_format.h"

#include <gtest/gtest.h>

#include "memory/memory_layout.h"

namespace varkon {
namespace {

TEST(MemoryFormatTest, ParseNamesExactly) {
  // Wrong case, a trailing space and a mere prefix must all give 14, since matching is exact.
  // Aliases share the number of their canonical name.
  const std::pair<const char*, int32_t> cases[] = {
      {"l", 0},        {"y", 0},     {"uint8", 0},    {"uint16", 1}, {"nv12", 2},
      {"rgb", 3},      {"bgr", 4},   {"yuv", 5},      {"rgba", 6},   {"bgra", 7},
      {"yuva", 8},     {"ayuv", 8},  {"int8", 9},     {"int32", 10}, {"int64", 11},
      {"float16", 12}, {"half", 12}, {"float32", 13}, {"float", 13}, {"Y", 14},
      {"RGB", 14},     {"", 14},     {"unknown", 14}, {"rgb ", 14},  {"uint", 14},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_EQ(static_cast<int32_t>(ParseMemoryFormat(name)), value) << name;
  }
}

TEST(MemoryFormatTest, FormatsCanonicalNames) {
  EXPECT_EQ(fmt::format("{}", ParseMemoryFormat("ayuv")), "yuva");
  EXPECT_EQ(fmt::format("{}", ParseMemoryFormat("half")), "float16");
  EXPECT_EQ(fmt::format("{}", ParseMemoryFormat("uint8")), "l");
  // Each canonical name must parse back to its own value, which ties the table order to the enum.
  // The range stops before 14, the fallback value.
  for (int32_t v = 0; v < 14; ++v) {
    const auto format = static_cast<MemoryFormat>(v);
    EXPECT_EQ(ParseMemoryFormat(MemoryFormatName(format)), format) << v;
  }
  for (int32_t v : {14, 15, 42, -1}) {
    EXPECT_EQ(fmt::format("{}", static_cast<MemoryFormat>(v)), "unknown") << v;
  }
  // The formatter inherits the string one, so width and alignment work as they do for text.
  EXPECT_EQ(fmt::format("[{:>5}]", MemoryFormat::kRgb), "[  rgb]");
  // A runtime format string postpones the check, so the bad specifier throws here instead of
  // failing to compile.
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:d}"), MemoryFormat::kRgb), fmt::format_error);
}

TEST(MemoryFormatTest, ByteFigures) {
  struct Case {
    int32_t format;
    uint32_t element, pixel;
    uint64_t total_of_6;
  };
  // Six elements keep the totals easy to follow: rgb gives 6 * 3 = 18, and nv12 gives 6 + 3 = 9.
  // The values 42 and -3 take the 4-byte fallback row.
  const Case cases[] = {
      {0, 1, 1, 6},   {1, 2, 2, 12},  {2, 1, 1, 9},   {3, 1, 3, 18},  {4, 1, 3, 18},
      {5, 1, 3, 18},  {6, 1, 4, 24},  {7, 1, 4, 24},  {8, 1, 4, 24},  {9, 1, 1, 6},
      {10, 4, 4, 24}, {11, 8, 8, 48}, {12, 2, 2, 12}, {13, 4, 4, 24}, {14, 4, 4, 24},
      {42, 4, 4, 24}, {-3, 4, 4, 24},
  };
  for (const auto& c : cases) {
    const auto format = static_cast<MemoryFormat>(c.format);
    EXPECT_EQ(ElementBytes(format), c.element) << c.format;
    EXPECT_EQ(PixelBytes(format), c.pixel) << c.format;
    EXPECT_EQ(TotalBytes(format, 6), c.total_of_6) << c.format;
  }
  // nv12 [3, 3]: the luma plane plus half of it, rounded down.
  EXPECT_EQ(TotalBytes(MemoryFormat::kNv12, 9), 13u);
  // One luma element leaves half a byte of chroma, which the shift drops: 3 >> 1 is 1.
  EXPECT_EQ(TotalBytes(MemoryFormat::kNv12, 1), 1u);
}

TEST(MemoryLayoutTest, ParseAndFormat) {
  const std::pair<const char*, int32_t> cases[] = {
      {"hw", 0}, {"nchw", 1}, {"chcw", 2}, {"HW", 999}, {"", 999}, {"unknown", 999}, {"nhwc", 999},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_EQ(static_cast<int32_t>(ParseMemoryLayout(name)), value) << name;
  }
  EXPECT_EQ(fmt::format("{} {} {}", MemoryLayout::kHw, MemoryLayout::kNchw, MemoryLayout::kChcw),
            "hw nchw chcw");
  // The layout values are not contiguous, so 3 and 1000 check both sides of the gap around 999.
  for (int32_t v : {3, 999, -1, 1000}) {
    EXPECT_EQ(fmt::format("{}", static_cast<MemoryLayout>(v)), "unknown") << v;
  }
}

TEST(MemoryLayoutTest, TensorLayoutsRefuseColourFormats) {
  // The range runs one past kUnknown to show that a value outside the enum counts as not coloured.
  for (int32_t f = 0; f <= 15; ++f) {
    const auto format = static_cast<MemoryFormat>(f);
    const bool colour = f >= 2 && f <= 8;
    EXPECT_TRUE(LayoutAcceptsFormat(MemoryLayout::kHw, format)) << f;
    EXPECT_TRUE(LayoutAcceptsFormat(MemoryLayout::kUnknown, format)) << f;
    EXPECT_EQ(LayoutAcceptsFormat(MemoryLayout::kNchw, format), !colour) << f;
    EXPECT_EQ(LayoutAcceptsFormat(MemoryLayout::kChcw, format), !colour) << f;
  }
}

}  // namespace
}  // namespace varkon
