// The Level Zero image format of every memory format, and the refusal of formats whose pixel
// an image of that format cannot hold.
#include "device/ze_image_format.h"

#include <gtest/gtest.h>

namespace varkon {
namespace {

constexpr auto R = ZE_IMAGE_FORMAT_SWIZZLE_R;
constexpr auto G = ZE_IMAGE_FORMAT_SWIZZLE_G;
constexpr auto B = ZE_IMAGE_FORMAT_SWIZZLE_B;
constexpr auto A = ZE_IMAGE_FORMAT_SWIZZLE_A;

// One memory format, its expected table row, and whether an image of it may be created.
struct FormatCase {
  MemoryFormat format;
  ze_image_format_t expected;
  bool image_allowed;
};

class ZeImageFormatTest : public ::testing::TestWithParam<FormatCase> {};

// Checks both functions on each row: the table must answer even for formats that the image check
// then refuses.
TEST_P(ZeImageFormatTest, TableRowAndImageCheck) {
  const FormatCase& c = GetParam();
  const ze_image_format_t f = ToZeImageFormat(c.format);
  // The fields are compared one by one because the C struct has no equality operator.
  EXPECT_EQ(f.layout, c.expected.layout);
  EXPECT_EQ(f.type, c.expected.type);
  EXPECT_EQ(f.x, c.expected.x);
  EXPECT_EQ(f.y, c.expected.y);
  EXPECT_EQ(f.z, c.expected.z);
  EXPECT_EQ(f.w, c.expected.w);

  const StatusOr<ze_image_format_t> checked = ZeImageFormatForImage(c.format);
  if (c.image_allowed) {
    // An ASSERT, since the next line reads the value, which exists only on success.
    ASSERT_TRUE(checked.ok());
    EXPECT_EQ(checked->layout, c.expected.layout);
  } else {
    EXPECT_EQ(checked.status(), StatusCode::kInvalidMemoryFormat);
  }
}

// Fills the struct by position, so rows must give layout, type, then the four swizzles in x, y, z,
// w order.
ze_image_format_t Z(ze_image_format_layout_t l, ze_image_format_type_t t,
                    ze_image_format_swizzle_t x, ze_image_format_swizzle_t y,
                    ze_image_format_swizzle_t z, ze_image_format_swizzle_t w) {
  return {l, t, x, y, z, w};
}

// The fallback row, expected for each format that has no row of its own. In the table below it
// always goes with a refusal.
const ze_image_format_t kDefaults =
    Z(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, R, R, R, R);

// kL and the fallback share the 8-bit layout and differ only in type, yet kL is allowed: the
// refusal depends on the pixel size and not on the layout alone. kYuva expects the same row as
// kRgba, since both hold four 8-bit channels. The cast from 77 reaches the default branch with a
// value outside the listed formats.
INSTANTIATE_TEST_SUITE_P(
    Formats, ZeImageFormatTest,
    ::testing::Values(
        FormatCase{MemoryFormat::kL,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, R, R, R, R), true},
        FormatCase{MemoryFormat::kUint16,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT, R, R, R, R), true},
        FormatCase{MemoryFormat::kNv12,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, R, G, B, A), true},
        FormatCase{MemoryFormat::kRgb, kDefaults, false},
        FormatCase{MemoryFormat::kBgr, kDefaults, false},
        FormatCase{MemoryFormat::kYuv, kDefaults, false},
        FormatCase{MemoryFormat::kRgba,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, R, G, B, A), true},
        FormatCase{MemoryFormat::kBgra,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, B, G, R, A), true},
        FormatCase{MemoryFormat::kYuva,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, R, G, B, A), true},
        FormatCase{MemoryFormat::kInt8,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_SINT, R, R, R, R), true},
        FormatCase{MemoryFormat::kInt32,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_SINT, R, R, R, R), true},
        FormatCase{MemoryFormat::kInt64, kDefaults, false},
        FormatCase{MemoryFormat::kFloat16,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_FLOAT, R, R, R, R), true},
        FormatCase{MemoryFormat::kFloat32,
                   Z(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, R, R, R, R), true},
        FormatCase{MemoryFormat::kUnknown, kDefaults, false},
        FormatCase{static_cast<MemoryFormat>(77), kDefaults, false}));

}  // namespace
}  // namespace varkon
