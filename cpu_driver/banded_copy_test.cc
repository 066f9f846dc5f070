// Copies large enough to be split into bands over the launch threads: every byte lands where
// a row-by-row copy puts it, tails and padding included, on one thread and on all of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cpu_driver/testing/ze_cpu_fixture.h"

namespace varkon::testing {
namespace {

using BandedCopyTest = ZeCpuConfigTest;

// Bytes no copy band would reproduce by accident: a band copied to the wrong offset shows.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (uint8_t& b : v) {
    // Unsigned arithmetic wraps modulo 2^32, which is the modulus of this generator.
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low byte of such a generator repeats every 256 steps. A
    // band is a multiple of 256 bytes, so with low bytes every full band would look alike and a
    // misplaced one would pass.
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

TEST_P(BandedCopyTest, MemoryCopiesOfEverySizeCopyEveryByteAndNoMore) {
  // Below one band, exactly one, several with a tail, a frame's worth.
  for (const size_t size : {size_t{1}, size_t{4095}, size_t{131072}, size_t{3 * 131072 + 17},
                            size_t{1920 * 1080 * 3 / 2}}) {
    // 3 * 131072 + 17 makes three full bands and one of 17 bytes; the frame's 3110400 bytes make
    // 24 bands, the last one short.
    SCOPED_TRACE(size);
    constexpr size_t kGuard = 64;
    auto* src = static_cast<uint8_t*>(Shared(size));
    auto* dst = static_cast<uint8_t*>(Shared(size + kGuard));
    const std::vector<uint8_t> bytes = Pattern(size, static_cast<uint32_t>(size));
    std::memcpy(src, bytes.data(), size);
    // Fills the destination and the 64 bytes behind it with a known value, so a write past the end
    // shows as a changed guard byte.
    std::memset(dst, 0xa5, size + kGuard);
    ASSERT_EQ(ze->CommandList.pfnAppendMemoryCopy(ImmediateList(), dst, src, size, nullptr, 0,
                                                  nullptr),
              ZE_RESULT_SUCCESS);
    // The list is immediate, so the copy has finished when the append returns and no wait is
    // needed.
    EXPECT_EQ(std::memcmp(dst, bytes.data(), size), 0);
    EXPECT_EQ(std::vector<uint8_t>(dst + size, dst + size + kGuard),
              std::vector<uint8_t>(kGuard, 0xa5));
    ze->Mem.pfnFree(context, src);
    ze->Mem.pfnFree(context, dst);
  }
}

// One download. Sizes and regions are in pixels but the pitch is in bytes, so pixel_bytes is
// needed to compare them.
struct PitchCase {
  const char* name;
  ze_image_format_layout_t layout;
  uint32_t pixel_bytes;
  uint32_t width, height;    // of the image
  ze_image_region_t region;  // of the download
  uint32_t pitch;            // of host rows in bytes, 0: packed
};

// The cases differ in what lies between host rows: nothing, 24 bytes, 6 bytes and 7 bytes. In the
// last one a row is 8999 * 16 = 143984 bytes, more than the 131072 of a band, so a band holds one
// row.
TEST_P(BandedCopyTest, ImageDownloadsKeepRowsAndPaddingApart) {
  const PitchCase cases[] = {
      {"packed whole", ZE_IMAGE_FORMAT_LAYOUT_8, 1, 1920, 1080, {0, 0, 0, 1920, 1080, 1}, 0},
      {"padded rows", ZE_IMAGE_FORMAT_LAYOUT_8, 1, 1000, 600, {0, 0, 0, 1000, 600, 1}, 1024},
      {"odd region", ZE_IMAGE_FORMAT_LAYOUT_8, 1, 1001, 701, {3, 5, 0, 997, 695, 1}, 1003},
      {"rows longer than a band", ZE_IMAGE_FORMAT_LAYOUT_32_32_32_32, 16, 9000, 9,
       {1, 1, 0, 8999, 8, 1}, 8999 * 16 + 7},
  };
  for (const PitchCase& c : cases) {
    SCOPED_TRACE(c.name);
    ze_image_handle_t image = Image(ImageDesc(c.layout, ZE_IMAGE_FORMAT_TYPE_UINT, c.width, c.height));
    const size_t row = size_t{c.width} * c.pixel_bytes;
    const std::vector<uint8_t> pixels = Pattern(row * c.height, c.width);
    ze_command_list_handle_t list = ImmediateList();
    // Uploads the whole image from packed rows; only the download below uses the region and the
    // pitch.
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(list, image, pixels.data(), nullptr,
                                                           nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    const ze_image_region_t& r = c.region;
    const size_t bytes = size_t{r.width} * c.pixel_bytes;
    const size_t pitch = c.pitch == 0 ? bytes : c.pitch;
    // Both this buffer and the expected one start as 0x5a, so comparing them whole also proves
    // that the padding was left alone.
    std::vector<uint8_t> out(pitch * r.height, 0x5a);
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemoryExt(list, out.data(), image, &r, c.pitch,
                                                            0, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    std::vector<uint8_t> expected(pitch * r.height, 0x5a);
    for (size_t y = 0; y < r.height; ++y) {
      // Steps by the packed row of the uploaded pixels and not by the host pitch. In the odd
      // region, row 0 starts at 5 * 1001 + 3 = 5008.
      std::memcpy(&expected[y * pitch], &pixels[(r.originY + y) * row + r.originX * c.pixel_bytes],
                  bytes);
    }
    EXPECT_TRUE(out == expected);
    ForgetImage(image);
    ze->Image.pfnDestroy(image);
  }
}

// Uploads luma and chroma through separate plane views and reads them back through the parent
// image, so the views must share its storage.
TEST_P(BandedCopyTest, Nv12FrameRoundTripsThroughItsPlanes) {
  constexpr uint32_t kW = 1920, kH = 1080;
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH));
  ze_image_handle_t y = PlaneView(image, kW, kH, 0);
  ze_image_handle_t uv = PlaneView(image, kW, kH, 1);
  const std::vector<uint8_t> frame = Pattern(size_t{kW} * kH * 3 / 2, 7);
  // Chroma follows the 1920 * 1080 = 2073600 luma bytes. It has 540 rows of 960 two-byte pairs,
  // again 1920 bytes each, so both uploads use the pitch kW.
  const uint8_t* chroma = frame.data() + size_t{kW} * kH;
  ze_command_list_handle_t list = ImmediateList();
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemoryExt(list, y, frame.data(), nullptr, kW, 0,
                                                            nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemoryExt(list, uv, chroma, nullptr, kW, 0,
                                                            nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // The whole image downloads as the frame: luma rows, then chroma rows.
  std::vector<uint8_t> out(frame.size(), 0);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(list, out.data(), image, nullptr, nullptr, 0,
                                                       nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_TRUE(out == frame);
}

INSTANTIATE_TEST_SUITE_P(Threads, BandedCopyTest, ::testing::Values("threads=1", "threads=0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The parameter strings contain "=", which a test name may not, so the
                           // names come from the position in Values. A third value would also be
                           // called AllThreads, and names must be unique.
                           return std::string(info.index == 0 ? "OneThread" : "AllThreads");
                         });

}  // namespace
}  // namespace varkon::testing
