// Images, plane views and image copies of the CPU driver.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "cpu_driver/testing/ze_cpu_fixture.h"

namespace varkon::testing {
namespace {

using ImageTest = ZeCpuTest;

// Values count up from first and wrap after 255. The tests here ask for at most 96 bytes starting
// at 1, so no value is 0 or repeats: a zero read back means unwritten memory, and a misplaced byte
// shows as a wrong value.
std::vector<uint8_t> Sequence(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// One creation attempt and its expected outcome. row_pitch is compared only when an image was
// created, so refused cases carry 0.
struct FormatCase {
  ze_image_format_layout_t layout;
  ze_image_format_type_t type;
  uint32_t width;
  ze_result_t result;
  uint64_t row_pitch;  // when created
};

TEST_F(ImageTest, FormatsOfTheMemoryViewsAreSupported) {
  // The expected pitch is width times pixel size without padding: six pixels of 16_16_16_16 take 6
  // * 8 = 48 bytes. For NV12 it is the pitch of the one-byte luma rows. NV12 at width 7 is refused
  // for its size, not its format, because the chroma plane has half the width.
  const FormatCase cases[] = {
      {ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, 6, ZE_RESULT_SUCCESS, 6},
      {ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_SINT, 6, ZE_RESULT_SUCCESS, 6},
      {ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT, 6, ZE_RESULT_SUCCESS, 12},
      {ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_FLOAT, 6, ZE_RESULT_SUCCESS, 12},
      {ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_SINT, 6, ZE_RESULT_SUCCESS, 24},
      {ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, 6, ZE_RESULT_SUCCESS, 24},
      {ZE_IMAGE_FORMAT_LAYOUT_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, 6, ZE_RESULT_SUCCESS, 12},
      {ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, 6, ZE_RESULT_SUCCESS, 24},
      {ZE_IMAGE_FORMAT_LAYOUT_16_16_16_16, ZE_IMAGE_FORMAT_TYPE_FLOAT, 6, ZE_RESULT_SUCCESS, 48},
      {ZE_IMAGE_FORMAT_LAYOUT_32_32_32_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, 6, ZE_RESULT_SUCCESS, 96},
      {ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, 6, ZE_RESULT_SUCCESS, 6},
      {ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_FLOAT, 6,
       ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT, 0},
      {ZE_IMAGE_FORMAT_LAYOUT_YUYV, ZE_IMAGE_FORMAT_TYPE_UINT, 6,
       ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT, 0},
      {ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, 7, ZE_RESULT_ERROR_UNSUPPORTED_SIZE,
       0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.layout) + "/" + std::to_string(c.type));
    const ze_image_desc_t desc = ImageDesc(c.layout, c.type, c.width, 4);
    ze_image_handle_t image = nullptr;
    ASSERT_EQ(ze->Image.pfnCreate(context, device, &desc, &image), c.result);
    // Refused cases leave the handle at the null it was initialised with and have no memory
    // properties to query.
    if (image == nullptr) continue;
    ze_image_memory_properties_exp_t props = {};
    ASSERT_EQ(ze->ImageExp.pfnGetMemoryPropertiesExp(image, &props), ZE_RESULT_SUCCESS);
    EXPECT_EQ(props.rowPitch, c.row_pitch);
    // NV12 at height 4 has 4 luma rows and 4 / 2 = 2 chroma rows of the same pitch, so its size is
    // 6 * 6 = 36 bytes.
    const uint64_t rows =
        c.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12 ? 6 : 4;  // chroma rows follow the luma
    EXPECT_EQ(props.size, c.row_pitch * rows);
    ze->Image.pfnDestroy(image);
  }
}

TEST_F(ImageTest, RegionUploadWritesOnlyItsRegion) {
  constexpr uint32_t kW = 7;
  constexpr uint32_t kH = 5;
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, kW, kH));
  // The fields are origin x, y, z, then width, height, depth: 3 by 2 pixels at (2, 1), which is 24
  // bytes of RGBA.
  const ze_image_region_t region = {2, 1, 0, 3, 2, 1};
  const std::vector<uint8_t> patch = Sequence(3 * 2 * 4);
  ze_command_list_handle_t list = ImmediateList();
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(list, image, patch.data(), &region,
                                                         nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // The 0xee filler differs from both the patch and the expected zeros, so a byte the download
  // skips is noticed. Outside the region the test relies on a newly created image reading as zero.
  std::vector<uint8_t> whole(kW * kH * 4, 0xee);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(list, whole.data(), image, nullptr, nullptr,
                                                       0, nullptr),
            ZE_RESULT_SUCCESS);
  std::vector<uint8_t> expected(kW * kH * 4, 0);
  for (uint32_t y = 0; y < 2; ++y) {
    // Row 0 of the patch starts at byte ((1 + 0) * 7 + 2) * 4 = 36 of the image and row 1 at (2 *
    // 7 + 2) * 4 = 64, 12 bytes each.
    for (uint32_t i = 0; i < 3 * 4; ++i) expected[((1 + y) * kW + 2) * 4 + i] = patch[y * 12 + i];
  }
  EXPECT_EQ(whole, expected);
}

TEST_F(ImageTest, DownloadWithPitchesFillsOnlyTheRowsOfTheRegion) {
  constexpr uint32_t kW = 5;
  constexpr uint32_t kH = 4;
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH));
  const std::vector<uint8_t> pixels = Sequence(kW * kH * 2);
  ze_command_list_handle_t list = ImmediateList();
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(list, image, pixels.data(), nullptr,
                                                         nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // Three two-byte pixels make a region row of 6 bytes, so a pitch of 10 leaves a gap of 4 bytes
  // that must stay untouched.
  const ze_image_region_t region = {1, 1, 0, 3, 2, 1};
  constexpr uint32_t kPitch = 10;
  // The buffer has room for three rows while the region has two, so a copy that runs one row too
  // far is caught.
  std::vector<uint8_t> out(kPitch * 3, 0);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemoryExt(list, out.data(), image, &region, kPitch,
                                                          0, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  std::vector<uint8_t> expected(kPitch * 3, 0);
  for (uint32_t y = 0; y < 2; ++y) {
    // For y = 0 the source starts at byte (1 * 5 + 1) * 2 = 12 and lands at 0; for y = 1 it starts
    // at (2 * 5 + 1) * 2 = 22 and lands at 10.
    for (uint32_t i = 0; i < 6; ++i) expected[y * kPitch + i] = pixels[((1 + y) * kW + 1) * 2 + i];
  }
  EXPECT_EQ(out, expected);
  // A pitch shorter than a row of the region is refused.
  EXPECT_EQ(ze->CommandList.pfnAppendImageCopyToMemoryExt(list, out.data(), image, &region, 4, 0,
                                                          nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
}

TEST_F(ImageTest, ImageToImageCopiesRegionsOfEqualSize) {
  const ze_image_desc_t desc = ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, 4, 4);
  ze_image_handle_t src = Image(desc);
  ze_image_handle_t dst = Image(desc);
  const std::vector<uint8_t> pixels = Sequence(16);
  ze_command_list_handle_t list = ImmediateList();
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(list, src, pixels.data(), nullptr, nullptr,
                                                         0, nullptr),
            ZE_RESULT_SUCCESS);
  const ze_image_region_t from = {0, 0, 0, 2, 2, 1};
  const ze_image_region_t to = {2, 2, 0, 2, 2, 1};
  // The destination comes before the source, for the images and for the regions alike. Swapping
  // one pair alone would still compile.
  ASSERT_EQ(
      ze->CommandList.pfnAppendImageCopyRegion(list, dst, src, &to, &from, nullptr, 0, nullptr),
      ZE_RESULT_SUCCESS);
  std::vector<uint8_t> out(16, 0xee);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(list, out.data(), dst, nullptr, nullptr, 0,
                                                       nullptr),
            ZE_RESULT_SUCCESS);
  // The top left 2 by 2 pixels of the source are 1, 2, 5, 6. At origin (2, 2) of a 4-wide image
  // they land at indices 10, 11, 14 and 15; the rest keeps the zeros of a new image.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 5, 6}));

  // A region copy does not scale: 3 by 2 pixels cannot go into a 2 by 2 destination, although both
  // regions lie inside their images.
  const ze_image_region_t wider = {0, 0, 0, 3, 2, 1};
  EXPECT_EQ(
      ze->CommandList.pfnAppendImageCopyRegion(list, dst, src, &to, &wider, nullptr, 0, nullptr),
      ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // The origin is inside the image but 3 + 2 = 5 exceeds the extent of 4 on both axes. The region
  // must be refused rather than clipped.
  const ze_image_region_t outside = {3, 3, 0, 2, 2, 1};
  EXPECT_EQ(ze->CommandList.pfnAppendImageCopyRegion(list, dst, src, &outside, &from, nullptr, 0,
                                                     nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // The extents match those of src, so the differing pixel size is what gets the copy refused.
  ze_image_handle_t other =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT, 4, 4));
  EXPECT_EQ(ze->CommandList.pfnAppendImageCopy(list, other, src, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
}

TEST_F(ImageTest, Nv12PlaneViewsShareTheImageMemory) {
  constexpr uint32_t kW = 8;
  constexpr uint32_t kH = 4;
  // 8 * 4 = 32 luma bytes are followed by 16 chroma bytes, which are 4 by 2 pixels of two bytes.
  const std::vector<uint8_t> frame = Sequence(kW * kH * 3 / 2);
  const ze_image_desc_t desc =
      ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH);
  ze_image_handle_t a = Image(desc);
  ze_image_handle_t b = Image(desc);
  ze_command_list_handle_t list = ImmediateList();
  // Upload plane by plane as the Level Zero memory view does, the chroma after the luma rows.
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(
                list, PlaneView(a, kW, kH, 0), frame.data(), nullptr, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // PlaneView is given the size of the whole image for the chroma plane too. The plane's data
  // starts at byte 32 of the frame.
  ASSERT_EQ(
      ze->CommandList.pfnAppendImageCopyFromMemory(
          list, PlaneView(a, kW, kH, 1), frame.data() + kW * kH, nullptr, nullptr, 0, nullptr),
      ZE_RESULT_SUCCESS);
  // Only views of a were written, yet a itself is copied. The frame can reach b only if the views
  // write to the memory of a instead of their own.
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopy(list, b, a, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  std::vector<uint8_t> out(frame.size(), 0);
  ASSERT_EQ(
      ze->CommandList.pfnAppendImageCopyToMemory(list, out.data(), b, nullptr, nullptr, 0, nullptr),
      ZE_RESULT_SUCCESS);
  EXPECT_EQ(out, frame);
}

TEST_F(ImageTest, PlaneViewsNeedAnNv12ImageAndFitTheirPlane) {
  ze_image_handle_t rgba =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, 8, 4));
  ze_image_handle_t nv12 =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, 8, 4));
  ze_image_view_planar_exp_desc_t planar = {ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC, nullptr,
                                            0};
  // Format and size would suit the luma plane of an 8 by 4 image, so the parent that is not NV12
  // is the one thing wrong here.
  ze_image_desc_t y = ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, 8, 4);
  y.pNext = &planar;
  ze_image_handle_t view = nullptr;
  EXPECT_EQ(ze->ImageExp.pfnViewCreateExp(context, device, &y, rgba, &view),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // Descriptors chained to planar hold its address, so this change also turns y into a request for
  // plane 1.
  planar.planeIndex = 1;
  // The two-channel format is right for chroma, but the chroma plane of an 8 by 4 image is 4 by 2,
  // so the size is refused.
  ze_image_desc_t uv =
      ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, 8, 4);  // not halved
  uv.pNext = &planar;
  EXPECT_EQ(ze->ImageExp.pfnViewCreateExp(context, device, &uv, nv12, &view),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // The 8 by 4 size does not fit the chroma plane either. The expected result therefore also fixes
  // the precedence: a wrong format is reported before a wrong size.
  y.pNext = &planar;  // one byte per pixel cannot show the chroma plane
  EXPECT_EQ(ze->ImageExp.pfnViewCreateExp(context, device, &y, nv12, &view),
            ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT);
}

TEST_F(ImageTest, ThreeDimensionalImageRoundTrip) {
  ze_image_handle_t image = Image(
      ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, 3, 2, ZE_IMAGE_TYPE_3D, 4));
  ze_image_memory_properties_exp_t props = {};
  ASSERT_EQ(ze->ImageExp.pfnGetMemoryPropertiesExp(image, &props), ZE_RESULT_SUCCESS);
  // Three four-byte pixels make a row of 12 bytes, two rows a slice of 24, and four slices 96
  // bytes.
  EXPECT_EQ(props.slicePitch, 24u);
  EXPECT_EQ(props.size, 96u);
  // The copy moves raw bytes, so the data need not form meaningful floats.
  const std::vector<uint8_t> voxels = Sequence(96);
  ze_command_list_handle_t list = ImmediateList();
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(list, image, voxels.data(), nullptr,
                                                         nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // One slice at z = 2 starts at byte 2 * 24 = 48 of the packed voxels and ends before byte 72.
  const ze_image_region_t slice = {0, 0, 2, 3, 2, 1};
  std::vector<uint8_t> out(24, 0);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(list, out.data(), image, &slice, nullptr, 0,
                                                       nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(out, std::vector<uint8_t>(voxels.begin() + 48, voxels.begin() + 72));
}

}  // namespace
}  // namespace varkon::testing
