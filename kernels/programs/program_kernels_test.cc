// The kernels of the embedded programs on the CPU Level Zero driver against scalar references
// written here: odd sizes that end inside a tile, crop and tile offsets, both modes and flags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernels/testing/blur_tap_sum.h"
#include "kernels/testing/program_kernel_test.h"
#include "kernels/testing/signal_metric_reference.h"
#include "varkon_program_blend_module.h"
#include "varkon_program_cas_lite_module.h"
#include "varkon_program_color_convert_module.h"
#include "varkon_program_copy_surface_module.h"
#include "varkon_program_flatten_module.h"
#include "varkon_program_gaussian_blur_module.h"
#include "varkon_program_global_tone_mapping_module.h"
#include "varkon_program_jbl_blur_module.h"
#include "varkon_program_min_conv2d_module.h"
#include "varkon_program_perspective_trans_module.h"
#include "varkon_program_pixel_diff_module.h"
#include "varkon_program_resize_module.h"

namespace varkon::testing {
namespace {

// Side in pixels of the square tile one work-group covers. It has to agree with the kernels, as
// pixel_diff.cc does with its own kTile of 8. Launches of kernels with other group shapes pass
// their tile sizes as plain numbers: 8 x 2 and 16 x 1 for resize, 64 x 2 for tone mapping.
constexpr uint32_t kTile = 8;

// Rounds up, so that a partial tile at the right or bottom edge still gets a work-group:
// Groups(13, 8) is 20 / 8 = 2, and Groups(16, 8) is 23 / 8 = 2 as well. Rounding down would leave
// the last 5 of 13 columns unprocessed.
uint32_t Groups(uint32_t size, uint32_t tile) { return (size + tile - 1) / tile; }
// Brings a coordinate back to the nearest edge: with limits 0 and 12, -2 becomes 0 and 14 becomes
// 12. The parameters are signed on purpose, because window positions such as x - radius go below
// zero; unsigned limits like kH - 1 are converted on the way in.
int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The sequence of mt19937 is fixed by the C++ standard, so a seed gives the same bytes on each run
// and a failing pixel can be reproduced. A byte is the low 8 bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Values lie in [lo, hi). How a distribution maps draws to floats is left to the standard library,
// so the exact values may differ between toolchains; the tests therefore compute what they expect
// from the returned vector and keep no stored results.
std::vector<float> RandomFloats(size_t n, float lo, float hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(lo, hi);
  std::vector<float> values(n);
  for (float& v : values) v = dist(rng);
  return values;
}

// The shared fixture, with images of any layout.
class ProgramKernelsTest : public ProgramKernelTest {
 protected:
  // Makes an image and, when data is given, fills it completely. With null data the contents are
  // unspecified, which suits outputs the kernel is expected to cover; tests that check untouched
  // pixels pass a sentinel buffer instead. The buffer must hold the whole image without row
  // padding, for NV12 the luma plane followed by the interleaved chroma, w * h * 3 / 2 bytes.
  ze_image_handle_t NewImage(ze_image_format_layout_t layout, ze_image_format_type_t type,
                             uint32_t w, uint32_t h, const void* data) {
    ze_image_handle_t image = Image(ImageDesc(layout, type, w, h));
    if (data != nullptr) Upload(image, data);
    return image;
  }
  // The null region means the whole image. ASSERT_EQ needs a function returning void and leaves
  // just this function on failure: the failure is recorded, but the calling test goes on with its
  // next statement.
  void Upload(ze_image_handle_t image, const void* data) {
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), image, data, nullptr,
                                                           nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
  }
  // Counterpart of Upload: the destination must have room for the whole image in the same packed
  // layout. The tests read the buffer straight after this call, so the copy has to be complete
  // when it returns.
  void Download(ze_image_handle_t image, void* data) {
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(ImmediateList(), data, image, nullptr,
                                                         nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
  }
};

// Kernel entry point together with the half width of its window. The two must agree, since the
// radius drives just the reference loop: radius 1 spans 2 * 1 + 1 = 3 pixels for the 3x3 kernel,
// radius 2 spans 5.
struct MinCase {
  const char* kernel;
  int radius;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter of a failing case; without it the struct would be shown as raw bytes. The other case
// types below have the same helper for the same reason.
void PrintTo(const MinCase& c, std::ostream* os) { *os << c.kernel; }

class MinConv2DTest : public ProgramKernelsTest, public ::testing::WithParamInterface<MinCase> {};

// The image of 13 x 11 ends inside the second tile in both directions. Inputs run from -0.25 to
// 1.5, so that both limits take effect, and the comparison is exact because a minimum picks one of
// the stored floats or a limit and rounds nothing.
TEST_P(MinConv2DTest, EachValueIsTheWindowMinimumLimitedToZeroAndOne) {
  constexpr uint32_t kW = 13, kH = 11;
  const std::vector<float> in = RandomFloats(kW * kH, -0.25f, 1.5f, 7);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, in.data());
  // -7 lies outside the [0, 1] range of valid results, so a pixel the kernel fails to write cannot
  // pass as a correct one.
  const std::vector<float> sentinel(kW * kH, -7.0f);
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, sentinel.data());
  ze_kernel_handle_t k = ProgramKernel(varkon_program_min_conv2d_module,
                                       varkon_program_min_conv2d_module_size, GetParam().kernel);
  SetArg(k, 0, src);
  SetArg(k, 1, dst);
  SetArg(k, 2, static_cast<int32_t>(kW));
  SetArg(k, 3, static_cast<int32_t>(kH));
  // Two by two groups span 16 x 16 pixels, 3 columns and 5 rows more than the image has, so the
  // last tiles also visit positions outside it.
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  std::vector<float> out(kW * kH);
  Download(dst, out.data());
  const int r = GetParam().radius;
  for (int y = 0; y < static_cast<int>(kH); ++y) {
    for (int x = 0; x < static_cast<int>(kW); ++x) {
      // Starting at 1 builds the upper limit into the minimum: a window whose samples all exceed 1
      // yields 1. The lower limit is applied after the loops, once the smallest sample is known.
      float m = 1.0f;
      for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          // Neighbours outside the image repeat the edge pixel. For radius 2 at x = 0 the columns
          // -2, -1 and 0 all read column 0, which leaves a minimum unchanged but keeps the index
          // in range.
          m = std::min(m, in[Clamp(y + dy, 0, kH - 1) * kW + Clamp(x + dx, 0, kW - 1)]);
        }
      }
      ASSERT_EQ(out[y * kW + x], std::max(m, 0.0f)) << x << "," << y;
    }
  }
}

// The last argument names the instances after their kernels. GoogleTest wants these names unique
// and made of letters, digits and underscores, which a new case has to respect.
INSTANTIATE_TEST_SUITE_P(Windows, MinConv2DTest,
                         ::testing::Values(MinCase{"MinConv2D_3x3", 1},
                                           MinCase{"MinConv2D_5x5", 2}),
                         [](const auto& info) { return std::string(info.param.kernel); });

// Truncates instead of rounding, so 254.9 becomes 254. The limits are tested before the cast
// because converting a float outside the range of uint8_t is undefined behaviour in C++.
uint8_t Sat(float v) { return v <= 0.0f ? 0 : (v >= 255.0f ? 255 : static_cast<uint8_t>(v)); }

// Scalar reference for one RGBA pixel; the alpha byte is ignored. Mode 2 works in integers and
// gives a restricted range, the other branch works in floats over the full byte range and
// truncates through Sat.
void Yuv(const uint8_t* p, int mode, uint8_t* y, uint8_t* u, uint8_t* v) {
  const int r = p[0], g = p[1], b = p[2];
  // The weights keep the results in range without a limit. White gives (220 * 255 + 128) >> 8 =
  // 219, plus 16 = 235. Negative sums are shifted towards minus infinity: yellow has a U sum of
  // -28560 + 128 = -28432, which shifts to -112 and ends at 16. Dividing by 256 instead would give
  // -111 and differ from the shift.
  if (mode == 2) {
    *y = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    *u = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    *v = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  } else {
    *y = Sat(0.2126f * r + 0.7152f * g + 0.0722f * b);
    *u = Sat(-0.09991f * r - 0.3361f * g + 0.436f * b + 128.0f);
    *v = Sat(0.615f * r - 0.5586f * g - 0.05639f * b + 128.0f);
  }
}

// Result of Nv12Pixel, already limited to bytes. Alpha is not part of it; the tests compare the
// fourth output byte with 255 directly.
struct Rgb {
  uint8_t r, g, b;
};

// One NV12 pixel as RGB, from the formulas of the two modes.
Rgb Nv12Pixel(int yy, int ub, int vb, int mode) {
  // Chroma is centred on 128, so the pair (128, 128) adds nothing and the pixel comes out grey.
  // The formulas below need signed floats here, as bytes under 128 pull the colours the other way.
  const float u = ub - 128.0f;
  const float v = vb - 128.0f;
  float r, g, b;
  // Mode 2 undoes the restricted luma range: 16 gives l = 0, and 235 gives 1.1644 * 219 =
  // 255.0036, which Sat holds at 255. In the other mode luma enters unscaled, so grey pixels keep
  // their luma byte.
  if (mode == 2) {
    const float l = 1.1644f * (yy - 16);
    r = l + 1.596f * v;
    g = l - 0.39176f * u - 0.81297f * v;
    b = l + 2.0172f * u;
  } else {
    r = yy + 1.28f * v;
    g = yy - 0.215f * u - 0.381f * v;
    b = yy + 2.13f * u;
  }
  // Colours leave their range for many byte triples, for example luma 255 with V 255 in either
  // mode, so the limiting in Sat is part of the expected result and not just a precaution.
  return {Sat(r), Sat(g), Sat(b)};
}

// c0 and c1 are the column and row of the crop's origin in the source. Both conversion tests use
// them on a 20 x 14 source: the 12 x 10 output of rgb2nv12 allows at most c0 = 8 and c1 = 4,
// otherwise the reference would index past the source row or buffer.
struct CscCase {
  const char* name;
  int32_t mode;
  int32_t c0, c1;
};

void PrintTo(const CscCase& c, std::ostream* os) { *os << c.name; }

class ColorConvertTest : public ProgramKernelsTest,
                         public ::testing::WithParamInterface<CscCase> {};

// The output of 12 x 10 is smaller than the source and not a whole number of tiles. Luma is
// checked at each pixel; chroma is expected from the even-numbered pixel of a 2x2 block alone, not
// from an average of the four.
TEST_P(ColorConvertTest, Rgb2Nv12MatchesTheReferenceFromTheCropOrigin) {
  const CscCase& c = GetParam();
  constexpr uint32_t kInW = 20, kInH = 14, kW = 12, kH = 10;
  const std::vector<uint8_t> rgba = RandomBytes(kInW * kInH * 4, 3);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kInW, kInH, rgba.data());
  ze_image_handle_t nv12 =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  ze_kernel_handle_t k = ProgramKernel(varkon_program_color_convert_module,
                                       varkon_program_color_convert_module_size, "rgb2nv12");
  SetArg(k, 0, src);
  // The two views address the luma and the chroma plane of one NV12 image, so a single Download of
  // that image afterwards returns what the kernel wrote through both.
  SetArg(k, 1, PlaneView(nv12, kW, kH, 0));
  SetArg(k, 2, PlaneView(nv12, kW, kH, 1));
  SetArg(k, 3, c.mode);
  SetArg(k, 4, c.c0);
  SetArg(k, 5, c.c1);
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  // 12 x 10 luma bytes and 6 x 5 pairs of chroma bytes: 120 + 60 = 180, which is 12 * 10 * 3 / 2.
  std::vector<uint8_t> out(kW * kH * 3 / 2);
  Download(nv12, out.data());
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t ey, eu, ev;
      // Output pixel (x, y) comes from source pixel (x + c0, y + c1). With an odd crop, the pixel
      // that supplies the chroma is even in the output but odd in the source.
      Yuv(&rgba[((y + c.c1) * kInW + x + c.c0) * 4], c.mode, &ey, &eu, &ev);
      ASSERT_EQ(out[y * kW + x], ey) << x << "," << y;
      if (x % 2 == 0 && y % 2 == 0) {
        // A chroma row holds kW / 2 interleaved pairs, hence kW bytes, so an even x is already the
        // byte offset of its pair. Pixel (4, 6) finds its pair at 120 + 3 * 12 + 4 = 160.
        const uint8_t* uv = &out[kW * kH + (y / 2) * kW + x];
        ASSERT_EQ(uv[0], eu) << x << "," << y;
        ASSERT_EQ(uv[1], ev) << x << "," << y;
      }
    }
  }
}

// Writes an 11 x 9 area into a 16 x 12 image while the launch covers the whole image. That makes
// the kernel decide pixel by pixel at the edge of the extent what it may write, in a tile that is
// partly inside.
TEST_P(ColorConvertTest, Nv122RgbMatchesTheReferenceWithinTheCrop) {
  const CscCase& c = GetParam();
  constexpr uint32_t kInW = 20, kInH = 14;
  const int32_t c2 = 11, c3 = 9;  // the output's extent, odd on purpose
  const std::vector<uint8_t> nv12 = RandomBytes(kInW * kInH * 3 / 2, 5);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kInW, kInH, nv12.data());
  // The 0x5a bytes show stray writes: outside the extent the red byte of the pixel must still hold
  // this value after the launch.
  const std::vector<uint8_t> sentinel(16 * 12 * 4, 0x5a);
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, 16, 12, sentinel.data());
  ze_kernel_handle_t k = ProgramKernel(varkon_program_color_convert_module,
                                       varkon_program_color_convert_module_size, "nv122rgb");
  SetArg(k, 0, PlaneView(src, kInW, kInH, 0));
  SetArg(k, 1, PlaneView(src, kInW, kInH, 1));
  SetArg(k, 2, dst);
  // Arguments in kernel order after the three images: the mode, the crop's origin, then the extent
  // of the output.
  const int32_t ints[] = {c.mode, c.c0, c.c1, c2, c3, 1, 1};
  for (uint32_t i = 0; i < 7; ++i) SetArg(k, 3 + i, ints[i]);
  Launch(k, Groups(16, kTile), Groups(12, kTile));
  std::vector<uint8_t> out(16 * 12 * 4);
  Download(dst, out.data());
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 16; ++x) {
      const uint8_t* p = &out[(y * 16 + x) * 4];
      // Columns from 11 and rows from 9 lie past the extent. They are compared with the sentinel
      // and skipped, since no source pixel belongs to them.
      if (x >= c2 || y >= c3) {
        ASSERT_EQ(p[0], 0x5a) << "written outside the crop at " << x << "," << y;
        continue;
      }
      const int sx = x + c.c0, sy = y + c.c1;
      // Chroma is looked up by the absolute source position, not by the output position. With c0 =
      // 3, output columns 0 and 1 read source columns 3 and 4 and so use the pairs 1 and 2;
      // pairing by output column would give both the same chroma.
      const uint8_t* uv = &nv12[kInW * kInH + (sy / 2) * kInW + (sx / 2) * 2];
      const Rgb e = Nv12Pixel(nv12[sy * kInW + sx], uv[0], uv[1], c.mode);
      ASSERT_EQ(p[0], e.r) << x << "," << y;
      ASSERT_EQ(p[1], e.g) << x << "," << y;
      ASSERT_EQ(p[2], e.b) << x << "," << y;
      ASSERT_EQ(p[3], 255) << x << "," << y;
    }
  }
}

// Every luma and chroma triple once: a 4096 x 4096 frame whose 2x2 blocks each carry one chroma
// pair and four lumas, 64 blocks per pair. Catches a fast path that rounds or limits any value
// differently from the scalar formula.
TEST_F(ProgramKernelsTest, Nv122RgbConvertsEveryLumaAndChromaTripleLikeTheFormula) {
  // 4096 * 4096 pixels are 2^24, exactly the number of byte triples. The 2048 * 2048 blocks of 2x2
  // pixels are 65536 chroma pairs times 64 blocks, so neither side can shrink without losing
  // triples.
  constexpr uint32_t kSide = 4096;
  std::vector<uint8_t> nv12(kSide * kSide * 3 / 2);
  uint8_t* chroma = &nv12[kSide * kSide];
  for (uint32_t by = 0; by < kSide / 2; ++by) {
    for (uint32_t bx = 0; bx < kSide / 2; ++bx) {
      const uint32_t block = by * (kSide / 2) + bx;
      // Numbers the blocks row by row: the quotient selects the chroma pair, the remainder one of
      // 64 groups of four lumas. Block 70 has pair 1 and luma 4 * 6 = 24, so its pixels carry U =
      // 1, V = 0 and lumas 24 to 27.
      const uint32_t pair = block / 64, luma = 4 * (block % 64);
      chroma[by * kSide + 2 * bx] = static_cast<uint8_t>(pair & 0xff);
      chroma[by * kSide + 2 * bx + 1] = static_cast<uint8_t>(pair >> 8);
      for (uint32_t i = 0; i < 4; ++i) {
        // i / 2 selects the row and i % 2 the column inside the block. The largest luma is 4 * 63
        // + 3 = 255, so the four pixels of 64 blocks run through the byte range once.
        nv12[(2 * by + i / 2) * kSide + 2 * bx + i % 2] = static_cast<uint8_t>(luma + i);
      }
    }
  }
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kSide, kSide, nv12.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kSide, kSide, nullptr);
  ze_kernel_handle_t k = ProgramKernel(varkon_program_color_convert_module,
                                       varkon_program_color_convert_module_size, "nv122rgb");
  SetArg(k, 0, PlaneView(src, kSide, kSide, 0));
  SetArg(k, 1, PlaneView(src, kSide, kSide, 1));
  SetArg(k, 2, dst);
  std::vector<uint8_t> out(size_t{kSide} * kSide * 4);
  // Source, output and kernel are reused for both modes; the second launch overwrites the first
  // result completely, so the download inside the loop must come before the next launch.
  for (const int32_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    // No crop offset and an extent equal to the image, so no pixel is left out of the comparison.
    const int32_t ints[] = {mode, 0, 0, kSide, kSide, 0, 0};
    for (uint32_t i = 0; i < 7; ++i) SetArg(k, 3 + i, ints[i]);
    Launch(k, Groups(kSide, kTile), Groups(kSide, kTile));
    Download(dst, out.data());
    for (uint32_t y = 0; y < kSide; ++y) {
      for (uint32_t x = 0; x < kSide; ++x) {
        const uint8_t* uv = &chroma[(y / 2) * kSide + (x / 2) * 2];
        const uint8_t luma = nv12[y * kSide + x];
        const Rgb e = Nv12Pixel(luma, uv[0], uv[1], mode);
        const uint8_t* p = &out[(size_t{y} * kSide + x) * 4];
        // The four channels are tested in one condition, which keeps GoogleTest's assertion code
        // out of a loop over 16.7 million pixels. FAIL ends the test at the first mismatch and
        // names the input triple, which is more useful here than the position.
        if (p[0] != e.r || p[1] != e.g || p[2] != e.b || p[3] != 255) {
          FAIL() << "Y " << int{luma} << " U " << int{uv[0]} << " V " << int{uv[1]} << ": got "
                 << int{p[0]} << "," << int{p[1]} << "," << int{p[2]} << "," << int{p[3]}
                 << " expected " << int{e.r} << "," << int{e.g} << "," << int{e.b};
        }
      }
    }
  }
}

// Both modes run without a crop, with an even origin and with an odd one. The odd origins matter
// because there the 2x2 chroma blocks of the source no longer line up with those of the output.
INSTANTIATE_TEST_SUITE_P(Modes, ColorConvertTest,
                         ::testing::Values(CscCase{"Bt709", 1, 0, 0},
                                           CscCase{"Bt709Cropped", 1, 2, 4},
                                           CscCase{"Bt709OddCrop", 1, 3, 1},
                                           CscCase{"Matlab", 2, 0, 0},
                                           CscCase{"MatlabCropped", 2, 6, 2},
                                           CscCase{"MatlabOddCrop", 2, 5, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Expected per byte, alpha included: trunc(A * (1 - m) + B * m), limited to 0..255, written at the
// source position shifted by two columns and one row. The strip to the left and above that shift
// has to keep its 0x33 bytes.
TEST_F(ProgramKernelsTest, BlendRgbMixesUnderTheMaskAtItsOffsets) {
  constexpr uint32_t kW = 20, kH = 13;
  const std::vector<uint8_t> a = RandomBytes(kW * kH * 4, 11);
  std::vector<uint8_t> b = RandomBytes(kW * kH * 4, 12);
  // Under mask 1 the blend is frame B's byte: its true black and white must come through.
  b[0] = 0;
  b[1] = 255;
  // Random weights in [0, 1) cover the ordinary mixing; the first three pixels are then replaced
  // by the exact ends of the range and a value beyond it.
  std::vector<float> mask = RandomFloats(kW * kH, 0.0f, 1.0f, 13);
  mask[0] = 1.0f;
  mask[1] = 0.0f;
  mask[2] = 1.5f;  // beyond 1: the result is limited to 0..255
  const std::vector<uint8_t> sentinel(kW * kH * 4, 0x33);
  ze_image_handle_t ia =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, a.data());
  ze_image_handle_t ib =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, b.data());
  ze_image_handle_t im =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, mask.data());
  ze_image_handle_t io =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, sentinel.data());
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_blend_module, varkon_program_blend_module_size, "blend_rgb");
  // A, B and the mask are read from their origin, and just the output is shifted. The array below
  // passes the three column offsets first and then the three row offsets, so x and y do not
  // alternate.
  const int32_t x0 = 0, x1 = 0, x2 = 2, y0 = 0, y1 = 0, y2 = 1;
  SetArg(k, 0, ia);
  SetArg(k, 1, ib);
  SetArg(k, 2, im);
  SetArg(k, 3, io);
  const int32_t offsets[] = {x0, x1, x2, y0, y1, y2, 0};
  for (uint32_t i = 0; i < 7; ++i) SetArg(k, 4 + i, offsets[i]);
  // The expected values below are worked out without this factor, so it must not influence the
  // blend.
  SetArg(k, 11, 1.66f);
  // Output tiles cover the image shifted by (x2, y2).
  Launch(k, Groups(kW - x2, kTile), Groups(kH - y2, kTile));
  std::vector<uint8_t> out(kW * kH * 4);
  Download(io, out.data());
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      for (int c = 0; c < 4; ++c) {
        const uint8_t got = out[(y * kW + x) * 4 + c];
        // Nothing maps to these pixels: output column 2 and row 1 are where source pixel (0, 0)
        // lands.
        if (x < static_cast<uint32_t>(x2) || y < static_cast<uint32_t>(y2)) {
          ASSERT_EQ(got, 0x33) << x << "," << y;
          continue;
        }
        const uint32_t sx = x - x2, sy = y - y2;
        const size_t i = (sy * kW + sx) * 4 + c;
        const float m = mask[sy * kW + sx];
        // The cast truncates towards zero, and the limit follows on the integer. With mask 1.5, A
        // = 200 and B = 20 give 200 * -0.5 + 30 = -70 and therefore 0; swapped values give 290 and
        // therefore 255.
        const int r = static_cast<int>(a[i] * (1.0f - m) + b[i] * m);
        ASSERT_EQ(got, std::clamp(r, 0, 255)) << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_EQ(out[(y2 * kW + x2) * 4], 0);        // mask 1 over B's black
  EXPECT_EQ(out[(y2 * kW + x2) * 4 + 1], 255);  // and over B's white
}

// Masks far outside [0, 1], infinite or NaN: each byte is still limited to 0..255 (NaN to 0),
// on whole tiles and on the edge tile alike.
TEST_F(ProgramKernelsTest, BlendRgbLimitsEveryResultOfAnExtremeMask) {
  constexpr uint32_t kW = 19, kH = 9;  // two whole tiles and an edge column, one edge row
  const std::vector<uint8_t> a = RandomBytes(kW * kH * 4, 14);
  const std::vector<uint8_t> b = RandomBytes(kW * kH * 4, 15);
  // Twelve values repeat over rows of 19 pixels, so the pattern moves by 7 places from row to row.
  // An extreme value thus meets different columns of a tile, on whole tiles as well as on the edge
  // tile.
  const float extremes[] = {std::nanf(""), INFINITY, -INFINITY, 1e30f, -1e30f, 3e9f, -3e9f,
                            1e-30f, 2.5f, -0.75f, 1.0f, 0.0f};
  std::vector<float> mask(kW * kH);
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = extremes[i % std::size(extremes)];
  const std::vector<uint8_t> sentinel(kW * kH * 4, 0x33);
  ze_image_handle_t ia =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, a.data());
  ze_image_handle_t ib =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, b.data());
  ze_image_handle_t im =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, mask.data());
  ze_image_handle_t io =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, sentinel.data());
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_blend_module, varkon_program_blend_module_size, "blend_rgb");
  SetArg(k, 0, ia);
  SetArg(k, 1, ib);
  SetArg(k, 2, im);
  SetArg(k, 3, io);
  for (uint32_t i = 0; i < 7; ++i) SetArg(k, 4 + i, int32_t{0});
  SetArg(k, 11, 1.0f);
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  std::vector<uint8_t> out(kW * kH * 4);
  Download(io, out.data());
  for (size_t i = 0; i < out.size(); ++i) {
    const float m = mask[i / 4];
    const float r = a[i] * (1.0f - m) + b[i] * m;
    // The limits come before the conversion, as 3e9 times a byte does not fit an int. NaN fails r
    // > 0 and becomes 0. An infinite mask ends there too: A * (1 - m) and B * m are infinities of
    // opposite sign, or NaN for a zero byte, and their sum is NaN. With 1e30 the sign of B - A
    // decides between 0 and 255.
    const int expected = r > 0.0f ? (r >= 255.0f ? 255 : static_cast<int>(r)) : 0;
    ASSERT_EQ(out[i], expected) << "pixel " << i / 4 << " channel " << i % 4 << " mask " << m;
  }
}

// The offsets select tiles at the top left that copy frame B, a non-zero weight writes the blend
// weight itself in place of a mix, and factor scales the squared mask.
struct Nv12BlendCase {
  const char* name;
  int32_t offset_x, offset_y, weight;
  float factor;
};

void PrintTo(const Nv12BlendCase& c, std::ostream* os) { *os << c.name; }

class BlendNv12Test : public ProgramKernelsTest,
                      public ::testing::WithParamInterface<Nv12BlendCase> {};

// Here the weight belongs to frame A and its complement to B, the reverse of blend_rgb. Both
// planes follow the same rule, and the output image starts without data because the kernel is
// expected to write the whole of it.
TEST_P(BlendNv12Test, MixesBothPlanesUnderTheSquaredScaledMask) {
  const Nv12BlendCase& c = GetParam();
  constexpr uint32_t kW = 24, kH = 18;
  const std::vector<uint8_t> a = RandomBytes(kW * kH * 3 / 2, 21);
  const std::vector<uint8_t> b = RandomBytes(kW * kH * 3 / 2, 22);
  const std::vector<float> mask = RandomFloats(kW * kH, 0.0f, 1.0f, 23);
  ze_image_handle_t ia =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, a.data());
  ze_image_handle_t ib =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, b.data());
  ze_image_handle_t im =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, mask.data());
  ze_image_handle_t io =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_blend_module, varkon_program_blend_module_size, "blend_nv12");
  SetArg(k, 0, PlaneView(ia, kW, kH, 0));
  SetArg(k, 1, PlaneView(ia, kW, kH, 1));
  SetArg(k, 2, PlaneView(ib, kW, kH, 0));
  SetArg(k, 3, PlaneView(ib, kW, kH, 1));
  SetArg(k, 4, im);
  SetArg(k, 5, PlaneView(io, kW, kH, 0));
  SetArg(k, 6, PlaneView(io, kW, kH, 1));
  SetArg(k, 7, c.offset_x);
  SetArg(k, 8, c.offset_y);
  SetArg(k, 9, c.weight);
  SetArg(k, 10, c.factor);
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  std::vector<uint8_t> out(kW * kH * 3 / 2);
  Download(io, out.data());
  // The mask is squared, scaled and limited to [0, 1]. With factor 1.66 a mask of 0.5 gives 0.25 *
  // 1.66 = 0.415, and 0.9 gives 1.3446, held at 1. Without the limit 1 - w would turn negative and
  // frame B would be subtracted.
  auto weight_at = [&](uint32_t x, uint32_t y) {
    const float m = mask[y * kW + x];
    return std::clamp(m * m * c.factor, 0.0f, 1.0f);
  };
  // Decided by the origin of the tile, not by the pixel. Offsets 9 and 10 admit tile origins 0 and
  // 8 in both directions, so the copied area is 16 x 16 pixels and not 9 x 10. With offsets of 0
  // no tile qualifies, since 0 < 0 is false.
  auto copies_b = [&](uint32_t x, uint32_t y) {
    return (x / kTile) * kTile < static_cast<uint32_t>(c.offset_x) &&
           (y / kTile) * kTile < static_cast<uint32_t>(c.offset_y);
  };
  // Truncates in both forms. Weight 0.415 is written as 105, from 105.825. Because w lies in [0,
  // 1], neither form leaves the byte range and no further limit is needed.
  auto mix = [&](uint8_t pa, uint8_t pb, float w) {
    return static_cast<uint8_t>(
        static_cast<int>(c.weight != 0 ? 255.0f * w : pa * w + pb * (1.0f - w)));
  };
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const size_t i = y * kW + x;
      const uint8_t expected = copies_b(x, y) ? b[i] : mix(a[i], b[i], weight_at(x, y));
      ASSERT_EQ(out[i], expected) << "luma " << x << "," << y;
    }
  }
  // A chroma pair takes its weight and its copy decision from the even luma pixel (2 cx, 2 cy)
  // alone. Averaging the mask over the 2x2 block would give other values with a random mask.
  for (uint32_t cy = 0; cy < kH / 2; ++cy) {
    for (uint32_t cx = 0; cx < kW / 2; ++cx) {
      for (int ch = 0; ch < 2; ++ch) {
        const size_t i = kW * kH + cy * kW + cx * 2 + ch;
        const uint8_t expected =
            copies_b(2 * cx, 2 * cy) ? b[i] : mix(a[i], b[i], weight_at(2 * cx, 2 * cy));
        ASSERT_EQ(out[i], expected) << "chroma " << cx << "," << cy << " channel " << ch;
      }
    }
  }
}

// UnitFactor leaves the squared mask below the limit, while 1.66 pushes part of it over.
// CopyOffset uses offsets that fall inside a tile, so that the decision by tile origin differs
// from one by pixel.
INSTANTIATE_TEST_SUITE_P(Flags, BlendNv12Test,
                         ::testing::Values(Nv12BlendCase{"Plain", 0, 0, 0, 1.66f},
                                           Nv12BlendCase{"UnitFactor", 0, 0, 0, 1.0f},
                                           Nv12BlendCase{"WeightOnly", 0, 0, 1, 1.66f},
                                           Nv12BlendCase{"CopyOffset", 9, 10, 0, 1.66f}),
                         [](const auto& info) { return std::string(info.param.name); });

// Words 0 to 4 start cleared, as the launching calculator leaves them.
struct SadRun {
  uint32_t words[8];
};

class PixelDiffTest : public ProgramKernelsTest {
 protected:
  // Runs PixelDiff once over the two frames and the matte and returns a copy of the eight words.
  // The arguments go in the order of the kernel's signature: previous frame, current frame, matte,
  // words, width, height.
  SadRun RunPixelDiff(const std::vector<uint8_t>& prev, const std::vector<uint8_t>& cur,
                      const std::vector<float>& matte, uint32_t w, uint32_t h) {
    auto* sad = static_cast<uint32_t*>(Shared(8 * sizeof(uint32_t)));
    std::fill(sad, sad + 8, 0u);
    // The kernel only adds to words 0 to 4, so they must start at zero. Words 5 to 7 are exchanged
    // by the tile at (0, 0); starting word 7 at 99 shows that the tile really replaces it with 0.
    sad[7] = 99;
    ze_kernel_handle_t k = ProgramKernel(varkon_program_pixel_diff_module,
                                         varkon_program_pixel_diff_module_size, "PixelDiff");
    SetArg(k, 0,
           NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, w, h, prev.data()));
    SetArg(k, 1,
           NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, w, h, cur.data()));
    SetArg(k, 2,
           NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, w, h, matte.data()));
    SetArg(k, 3, sad);
    SetArg(k, 4, w);
    SetArg(k, 5, h);
    Launch(k, Groups(w, kTile), Groups(h, kTile));
    SadRun run;
    // Taken before the shared memory is freed, so that the caller can look at the words
    // afterwards.
    std::memcpy(run.words, sad, sizeof run.words);
    ze->Mem.pfnFree(context, sad);
    return run;
  }
};

// Identical frames make y_prev * m - y_cur * m exactly zero for any matte value, so the four sum
// words must be 0 and not just small. The count does not depend on the frames and still sees the
// three pixels at or above 0.5.
TEST_F(PixelDiffTest, EqualFramesGiveNoDifferenceAndCountForegroundPixels) {
  constexpr uint32_t kW = 20, kH = 12;  // 3 x 2 tiles, the last column and row partial
  const std::vector<uint8_t> frame = RandomBytes(kW * kH * 4, 31);
  std::vector<float> matte(kW * kH, 0.0f);
  matte[0] = 0.5f;             // tile (0, 0)
  matte[1] = 1.0f;             // tile (0, 0) again: pixels are counted, not tiles
  matte[9 * kW + 17] = 0.75f;  // tile (2, 1)
  matte[3 * kW + 10] = 0.49f;  // tile (1, 0): below the threshold
  const SadRun run = RunPixelDiff(frame, frame, matte, kW, kH);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(run.words[i], 0u) << i;
  EXPECT_EQ(run.words[4], 3u);
  EXPECT_EQ(run.words[5], kW);
  EXPECT_EQ(run.words[6], kH);
  // The tile at (0, 0) has replaced the 99 that RunPixelDiff stored.
  EXPECT_EQ(run.words[7], 0u);
}

// The differences are chosen so that the float sums are exact: 0.25 and 0.75 are binary fractions,
// which allows the ten-thousandths to be compared with 5000 without a tolerance.
TEST_F(PixelDiffTest, ChangedPixelsAddTheirLumaDifferences) {
  constexpr uint32_t kW = 16, kH = 8;  // two tiles
  std::vector<uint8_t> prev(kW * kH * 4, 100);
  // A pixel with the three colours at 100 has luma (256 * 100 + 128) >> 8 = 100, because the
  // weights 77, 150 and 29 add up to 256. Raising them to 101 therefore raises the luma by exactly
  // 1.
  std::vector<uint8_t> cur = prev;
  std::vector<float> matte(kW * kH, 1.0f);
  // Tile 0: one pixel whose green rises by 100 under matte 1: luma (150 * 100 + 128) >> 8
  // levels more, all foreground.
  cur[(2 * kW + 3) * 4 + 1] = 200;
  // Tile 1, matte 0.25 at two pixels whose luma changes by 1: f = 0.25 each, g = 0.75 each.
  for (uint32_t x : {9u, 12u}) {
    // Matte 0.25 splits a luma step of 1 into 0.25 for the foreground sum and 0.75 for the
    // background sum. Two such pixels give 0.5 and 1.5, and as 0.25 is below the threshold they
    // are not counted.
    matte[4 * kW + x] = 0.25f;
    for (int c = 0; c < 3; ++c) cur[(4 * kW + x) * 4 + c] = 101;
  }
  for (uint32_t x = 8; x < kW; ++x) {
    for (uint32_t y = 0; y < kH; ++y) {
      // Clears the rest of tile 1. The test for 1 spares the two pixels set to 0.25 above, so this
      // loop has to come after that one. Tile 0 keeps matte 1, which makes its share of the
      // background sum zero.
      if (matte[y * kW + x] == 1.0f) matte[y * kW + x] = 0.0f;
    }
  }
  const SadRun run = RunPixelDiff(prev, cur, matte, kW, kH);
  // Luma with green at 200 is 40728 / 256 = 159 in whole numbers, against 100 before. The division
  // drops the same fraction as the kernel's shift.
  const uint32_t luma_step = ((77 + 150 + 29) * 100 + 150 * 100 + 128) / 256 - 100;
  // F: luma_step + 0.5; G: 1.5; K: the 64 pixels of tile 0.
  EXPECT_EQ(luma_step, 59u);
  // Whole parts and ten-thousandths are added up separately per tile: tile 0 contributes 59 and 0
  // to the foreground words, tile 1 contributes 0 and 5000.
  EXPECT_EQ(run.words[0], luma_step);
  EXPECT_EQ(run.words[1], 5000u);
  EXPECT_EQ(run.words[2], 1u);
  EXPECT_EQ(run.words[3], 5000u);
  EXPECT_EQ(run.words[4], 64u);
}

// The kernel limits a tile's contribution to 1 for either word, so the words count tiles and not
// pixels. Tile 0 separates the two conditions: both mattes have foreground there, but at different
// pixels.
TEST_F(ProgramKernelsTest, MatteDiffCountsTilesWhereTheMattesMeetAndWhereEitherHolds) {
  constexpr uint32_t kW = 24, kH = 8;  // three tiles
  std::vector<float> previous(kW * kH, 0.0f);
  std::vector<float> current(kW * kH, 0.0f);
  previous[1] = current[2] = 0.9f;    // tile 0: both, at different pixels: meet 0, either 1
  previous[10] = current[10] = 0.5f;  // tile 1: the same pixel: meet 1, either 1
  // tile 2: neither
  auto* sad = static_cast<uint32_t*>(Shared(8 * sizeof(uint32_t)));
  std::fill(sad, sad + 8, 0u);
  ze_kernel_handle_t k = ProgramKernel(varkon_program_pixel_diff_module,
                                       varkon_program_pixel_diff_module_size, "MatteDiff");
  SetArg(k, 0,
         NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, previous.data()));
  SetArg(k, 1,
         NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, current.data()));
  SetArg(k, 2, sad);
  // MatteDiff leaves the size unused, but the parameters are part of its signature and are set
  // like the others.
  SetArg(k, 3, kW);
  SetArg(k, 4, kH);
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  // Just tile 1 has a pixel that is foreground in both mattes; its value of exactly 0.5 shows that
  // the threshold is inclusive.
  EXPECT_EQ(sad[0], 1u);
  EXPECT_EQ(sad[1], 2u);
  ze->Mem.pfnFree(context, sad);
}

// The weight table of the blur calculators for KSIZE 9: nine luma taps, five chroma taps.
std::vector<float> BlurWeights(float width) {
  // Entries 0 to 8 are the luma taps around index 4, entries 9 to 13 the chroma taps around index
  // 11, and the remaining five stay zero.
  std::vector<float> table(19, 0.0f);
  // The small term keeps the variance above zero, so that the divisions below stay defined even
  // for width 0. Width 3 gives a variance of about 1, width 2 about 0.444.
  const float sigma2 = width * width / 9.0f + 1.1920929e-07f;
  float sum = 0.0f;
  // The inner assignment stores the tap, and its value is then added to the sum. Dividing by the
  // sum makes the nine taps add up to about 1, so a flat area keeps its level apart from rounding.
  for (int i = -4; i <= 4; ++i) sum += table[i + 4] = std::exp(-0.5f * i * i / sigma2);
  for (int i = 0; i < 9; ++i) table[i] /= sum;
  sum = 0.0f;
  // A chroma step spans two luma pixels: with distance 2j the exponent -0.5 * (2j)^2 becomes -2 *
  // j^2. The chroma taps therefore describe the same blur width at half the resolution and are
  // normalised on their own.
  for (int j = -2; j <= 2; ++j) sum += table[11 + j] = std::exp(-2.0f * j * j / sigma2);
  for (int j = 9; j < 14; ++j) table[j] /= sum;
  return table;
}

// Returns a whole number as a float, so that the byte results of both passes live in the same
// float planes as the unit-range ones and still compare exactly with stored bytes.
float LimitByte(float v) { return v <= 0.0f ? 0.0f : (v >= 255.0f ? 255.0f : std::trunc(v)); }
float LimitUnit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The two passes over a whole plane of one component: rows clamped at the edges, the
// intermediate limited like the result. With a guide, each tap is weighted by the range weight
// and each pass divided by its weights' sum; without, the taps are added as TapSum does, folded
// for 8-bit planes (limited to bytes) with symmetric taps.
std::vector<float> Reference2Pass(const std::vector<float>& in, int w, int h, int stride,
                                  int offset, const float* taps, int radius, float (*limit)(float),
                                  const std::vector<float>* guide = nullptr, int guide_w = 0,
                                  int guide_scale = 1) {
  // Reads one component of an interleaved plane: stride is the number of components per pixel and
  // offset the one being blurred. Positions past an edge repeat the edge pixel.
  auto at = [&](const std::vector<float>& p, int x, int y) {
    return p[(Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)) * stride + offset];
  };
  // The guide may be finer than the plane: for chroma a scale of 2 reads the luma-sized guide at
  // doubled coordinates. Scaling comes before clamping, so in a plane 10 wide a tap at column 10
  // reads guide column 19, although its sample is clamped to column 9, whose own guide column is
  // 18. Values are limited to [0, 1].
  auto g = [&](int x, int y) {
    const int gh = static_cast<int>(guide->size()) / guide_w;
    return LimitUnit((*guide)[Clamp(y * guide_scale, 0, gh - 1) * guide_w +
                              Clamp(x * guide_scale, 0, guide_w - 1)]);
  };
  // The tap is damped by 2^(-5 d), where d is the guide difference between tap and centre. Equal
  // guide values leave the tap unchanged; a step from 0.1 to 1 multiplies it by 2^-4.5, about
  // 0.044, which keeps the blur from crossing an edge of the guide.
  auto weight = [&](int k, int tx, int ty, int cx, int cy) {
    return taps[k] * std::exp2(-5.0f * std::fabs(g(tx, ty) - g(cx, cy)));
  };
  // The limit function doubles as the sign of an 8-bit plane, so passing another function with the
  // same effect would turn folding off. Folding adds mirrored taps in another order and rounds
  // differently, so reference and kernel must agree on it for exact results.
  const bool folded = limit == LimitByte && SymmetricTaps(taps, radius);
  std::vector<float> mid(w * h), out(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Without a guide the taps are used as they are, already normalised, and there is no
      // division by a weight sum.
      if (guide == nullptr) {
        mid[y * w + x] = limit(
            TapSum(taps, radius, folded, [&](int k) { return at(in, x - radius + k, y); }));
        continue;
      }
      float sum = 0.0f, ws = 0.0f;
      for (int k = 0; k <= 2 * radius; ++k) {
        const float wk = weight(k, x - radius + k, y, x, y);
        sum += wk * at(in, x - radius + k, y);
        ws += wk;
      }
      // The intermediate is limited before the second pass, for bytes including the truncation.
      // The second pass therefore works on whole numbers; carrying the fractions over would change
      // output bytes.
      mid[y * w + x] = limit(sum / ws);
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (guide == nullptr) {
        // The second pass runs down the columns of the intermediate, which holds a single
        // component, so neither stride nor offset applies.
        out[y * w + x] = limit(TapSum(taps, radius, folded, [&](int k) {
          return mid[Clamp(y - radius + k, 0, h - 1) * w + x];
        }));
        continue;
      }
      float sum = 0.0f, ws = 0.0f;
      for (int k = 0; k <= 2 * radius; ++k) {
        // The range weight is worked out again along the column: tap and centre now share x and
        // differ in y. The weights of the first pass cannot be reused.
        const float wk = weight(k, x, y - radius + k, x, y);
        sum += wk * mid[Clamp(y - radius + k, 0, h - 1) * w + x];
        ws += wk;
      }
      out[y * w + x] = limit(sum / ws);
    }
  }
  return out;
}

std::vector<float> ToFloats(const uint8_t* bytes, size_t n) {
  return std::vector<float>(bytes, bytes + n);
}

// Module data with a pointer to its size, which is read when the test runs. guided marks the
// program that takes a guide image; it decides which arguments the tests below pass.
struct BlurCase {
  const char* name;
  const unsigned char* module;
  const size_t* size;
  bool guided;
};

void PrintTo(const BlurCase& c, std::ostream* os) { *os << c.name; }

// Runs the same tests on both blur programs. Their kernels differ in the argument list: the guided
// program takes a guide after the source and no image size, the other takes width and height at
// the end.
class BlurTest : public ProgramKernelsTest, public ::testing::WithParamInterface<BlurCase> {
 protected:
  // Puts the weight table for width 3 into shared memory and remembers the pointer for TearDown.
  // Meant to be called once per test, as one pointer is kept.
  float* Weights() {
    const std::vector<float> table = BlurWeights(3.0f);
    auto* weights = static_cast<float*>(Shared(table.size() * sizeof(float)));
    std::copy(table.begin(), table.end(), weights);
    weights_ = weights;
    return weights;
  }
  // Frees the table even when an assertion has ended the test body early. It has to run before the
  // base class is torn down, since it still uses that class's driver table and context.
  void TearDown() override {
    if (weights_ != nullptr) ze->Mem.pfnFree(context, weights_);
    ProgramKernelsTest::TearDown();
  }
  // A guide with an edge down the middle, so that the range weights matter.
  std::vector<float> Guide(uint32_t w, uint32_t h) {
    std::vector<float> guide(w * h);
    for (uint32_t y = 0; y < h; ++y) {
      // 1.3 lies above the unit range on purpose: the guide is limited to [0, 1] before
      // differences are taken, so the step counts as 0.9 and not 1.2.
      for (uint32_t x = 0; x < w; ++x) guide[y * w + x] = x < w / 2 ? 0.1f : 1.3f;
    }
    return guide;
  }

  // Which of the weight table's halves have one weight off its mirror.
  enum class Skew { kNone, kLuma, kChroma, kBoth };
  void LargeFrameMatchesTheReference(uint32_t w, uint32_t h, Skew skew, bool patches);

 private:
  // Null until Weights() is called, so a test that brings its own table leaves nothing for
  // TearDown to free.
  float* weights_ = nullptr;
};

// At 21 x 13 with a radius of 4, the clamped edges and partial tiles are part of the run. Bytes
// are compared exactly with the reference, whose results are whole numbers.
TEST_P(BlurTest, LumaPlaneMatchesTheTwoPassReference) {
  const BlurCase& c = GetParam();
  constexpr uint32_t kW = 21, kH = 13;
  const std::vector<uint8_t> in = RandomBytes(kW * kH, 41);
  const std::vector<float> guide = Guide(kW, kH);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  ze_kernel_handle_t k = ProgramKernel(c.module, *c.size, "blur_y");
  float* weights = Weights();
  // A running index, because the guided program has one more argument near the front and
  // everything after it moves by one place.
  uint32_t i = 0;
  SetArg(k, i++, src);
  if (c.guided) {
    SetArg(k, i++,
           NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, guide.data()));
  }
  SetArg(k, i++, dst);
  SetArg(k, i++, weights);
  SetArg(k, i++, int32_t{0});
  SetArg(k, i++, int32_t{0});
  // Just the program without a guide takes the image size, as its last two arguments.
  if (!c.guided) {
    SetArg(k, i++, static_cast<int32_t>(kW));
    SetArg(k, i++, static_cast<int32_t>(kH));
  }
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  std::vector<uint8_t> out(kW * kH);
  Download(dst, out.data());
  // The temporary weight table lives until the end of this full expression, which covers the whole
  // call; keeping its data pointer in a variable would not be valid. The guide's width is passed
  // in either case but is read only when there is a guide.
  const std::vector<float> expected =
      Reference2Pass(ToFloats(in.data(), in.size()), kW, kH, 1, 0, BlurWeights(3.0f).data(), 4,
                     LimitByte, c.guided ? &guide : nullptr, kW);
  for (uint32_t p = 0; p < kW * kH; ++p) {
    ASSERT_EQ(out[p], expected[p]) << p % kW << "," << p / kW;
  }
}

// Alpha is blurred like the colours. In the guided program the four channels share the range
// weights, because the guide has one component; the reference is run per channel with stride 4 and
// the channel as offset.
TEST_P(BlurTest, EachRgbaChannelIsBlurredOnItsOwn) {
  const BlurCase& c = GetParam();
  constexpr uint32_t kW = 12, kH = 9;
  const std::vector<uint8_t> in = RandomBytes(kW * kH * 4, 43);
  const std::vector<float> guide = Guide(kW, kH);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  ze_kernel_handle_t k = ProgramKernel(c.module, *c.size, "blur_rgb");
  float* weights = Weights();
  uint32_t i = 0;
  SetArg(k, i++, src);
  if (c.guided) {
    SetArg(k, i++,
           NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, guide.data()));
  }
  SetArg(k, i++, dst);
  SetArg(k, i++, weights);
  SetArg(k, i++, int32_t{0});
  SetArg(k, i++, int32_t{0});
  if (!c.guided) {
    SetArg(k, i++, static_cast<int32_t>(kW));
    SetArg(k, i++, static_cast<int32_t>(kH));
  }
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  std::vector<uint8_t> out(kW * kH * 4);
  Download(dst, out.data());
  const std::vector<float> floats = ToFloats(in.data(), in.size());
  for (int ch = 0; ch < 4; ++ch) {
    const std::vector<float> expected =
        Reference2Pass(floats, kW, kH, 4, ch, BlurWeights(3.0f).data(), 4, LimitByte,
                       c.guided ? &guide : nullptr, kW);
    for (uint32_t p = 0; p < kW * kH; ++p) {
      ASSERT_EQ(out[p * 4 + ch], expected[p]) << p << " channel " << ch;
    }
  }
}

TEST_P(BlurTest, Nv12ChromaUsesTheFiveChromaTaps) {
  const BlurCase& c = GetParam();
  constexpr uint32_t kW = 20, kH = 14;
  const std::vector<uint8_t> in = RandomBytes(kW * kH * 3 / 2, 45);
  const std::vector<float> guide = Guide(kW, kH);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  ze_kernel_handle_t k = ProgramKernel(c.module, *c.size, "blur_nv12");
  float* weights = Weights();
  // The guided kernel takes the planes as separate views. The other takes the whole NV12 image
  // twice, once in the luma place and once in the chroma place, for the source and for the output.
  if (c.guided) {
    SetArg(k, 0, PlaneView(src, kW, kH, 0));
    SetArg(k, 1, PlaneView(src, kW, kH, 1));
    SetArg(k, 2,
           NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, guide.data()));
    SetArg(k, 3, PlaneView(dst, kW, kH, 0));
    SetArg(k, 4, PlaneView(dst, kW, kH, 1));
    SetArg(k, 5, weights);
    SetArg(k, 6, int32_t{0});
    SetArg(k, 7, int32_t{0});
  } else {
    SetArg(k, 0, src);
    SetArg(k, 1, src);
    SetArg(k, 2, dst);
    SetArg(k, 3, dst);
    SetArg(k, 4, weights);
    const int32_t ints[] = {0, 0, static_cast<int32_t>(kW), static_cast<int32_t>(kH)};
    for (uint32_t i = 0; i < 4; ++i) SetArg(k, 5 + i, ints[i]);
  }
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  std::vector<uint8_t> out(kW * kH * 3 / 2);
  Download(dst, out.data());
  const std::vector<float> table = BlurWeights(3.0f);
  const std::vector<float> luma =
      Reference2Pass(ToFloats(in.data(), kW * kH), kW, kH, 1, 0, table.data(), 4, LimitByte,
                     c.guided ? &guide : nullptr, kW);
  for (uint32_t p = 0; p < kW * kH; ++p) {
    ASSERT_EQ(out[p], luma[p]) << "luma " << p;
  }
  // The chroma plane follows the 20 x 14 luma bytes: 140 bytes, or 70 interleaved pairs in 7 rows.
  const std::vector<float> chroma = ToFloats(in.data() + kW * kH, kW * kH / 2);
  for (int ch = 0; ch < 2; ++ch) {
    // Half-size plane, two components, and the five taps that start at entry 9 with radius 2.
    // Guide scale 2 weights chroma sample (3, 2) by the guide at (6, 4).
    const std::vector<float> expected =
        Reference2Pass(chroma, kW / 2, kH / 2, 2, ch, table.data() + 9, 2, LimitByte,
                       c.guided ? &guide : nullptr, kW, 2);
    for (uint32_t p = 0; p < kW * kH / 4; ++p) {
      ASSERT_EQ(out[kW * kH + p * 2 + ch], expected[p]) << "chroma " << p << " channel " << ch;
    }
  }
}

// Inputs from -0.5 to 1.5 make both limits act, in the intermediate as well as in the result. This
// test allows 1e-5 because nothing is truncated to bytes; the large-frame test below compares the
// same kernel exactly.
TEST_P(BlurTest, FloatImagesStayWithinZeroAndOne) {
  const BlurCase& c = GetParam();
  constexpr uint32_t kW = 11, kH = 10;
  const std::vector<float> in = RandomFloats(kW * kH, -0.5f, 1.5f, 47);
  const std::vector<float> guide = Guide(kW, kH);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, nullptr);
  ze_kernel_handle_t k = ProgramKernel(c.module, *c.size, "blur_f");
  float* weights = Weights();
  uint32_t i = 0;
  SetArg(k, i++, src);
  if (c.guided) {
    SetArg(k, i++,
           NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, guide.data()));
  }
  SetArg(k, i++, dst);
  SetArg(k, i++, weights);
  SetArg(k, i++, int32_t{0});
  SetArg(k, i++, int32_t{0});
  if (!c.guided) {
    SetArg(k, i++, static_cast<int32_t>(kW));
    SetArg(k, i++, static_cast<int32_t>(kH));
  }
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  std::vector<float> out(kW * kH);
  Download(dst, out.data());
  const std::vector<float> expected = Reference2Pass(in, kW, kH, 1, 0, BlurWeights(3.0f).data(), 4,
                                                     LimitUnit, c.guided ? &guide : nullptr, kW);
  for (uint32_t p = 0; p < kW * kH; ++p) ASSERT_NEAR(out[p], expected[p], 1e-5f) << p;
}

// Frames large enough for tiles whose reach lies inside the image, beside edge tiles, for each
// pixel layout: the results must not depend on which tiles run the inside path. A thread runs
// its batch of tiles in strips, each tile taking over rows of the pass of the tile above it and
// range weights of the tile on its left, two chroma tiles going as one where they run side by
// side: frames of three strips on one thread (one batch), on two (batches of 21 tiles, so
// they start and end inside rows at odd columns), on three (batches of 14) and on fifteen
// (batches of 3), also with the baseline build of the kernels, and a frame of two strips
// taller than a band of 32 tile rows. Symmetric weights fold the 8-bit sums; a weight one ulp
// off its mirror (in the luma taps, in the chroma taps, in both) keeps those sums in tap order.
// Random pixels seldom tell the two orders apart, flat areas do (the exact sum is then a whole
// number, which rounding either reaches or misses): frames of flat patches of every byte value
// beside random ones, with the weights of width 3, where half the values come out differently.
TEST_P(BlurTest, LargeFramesMatchTheReferenceInsideAndAtTheEdges) {
  // One run of the test: frame size, driver configuration, which weights are made asymmetric, and
  // whether the bytes hold flat patches. The last two have defaults, so most entries name three
  // values.
  struct Frame {
    uint32_t w, h;
    const char* config;
    Skew skew = Skew::kNone;
    bool patches = false;
  };
  // The sizes end inside tiles: 140 x 70 is 18 x 9 tiles with the last column half filled, and 516
  // x 262 is 65 x 33. Changing the width changes how batches are cut and with it the cases
  // described above.
  const Frame frames[] = {
      {44, 30, ""},
      {140, 70, "threads=1"},
      {140, 70, "threads=2"},
      {140, 70, "threads=3"},
      {140, 70, "threads=15"},
      {140, 70, "threads=1;baseline_kernels=1"},
      {72, 280, "threads=1"},
      {44, 30, "threads=2", Skew::kLuma},
      {44, 30, "threads=2", Skew::kChroma},
      {140, 70, "threads=3", Skew::kBoth},
      {140, 70, "threads=1;baseline_kernels=1", Skew::kBoth},
      {516, 262, "threads=1", Skew::kNone, true},
      {516, 262, "threads=15", Skew::kNone, true},
      {516, 262, "threads=1;baseline_kernels=1", Skew::kNone, true},
      {516, 262, "threads=2", Skew::kBoth, true},
  };
  for (const Frame& f : frames) {
    SCOPED_TRACE(::testing::Message() << f.w << "x" << f.h << " " << f.config << " skew "
                                      << static_cast<int>(f.skew) << (f.patches ? " patches" : ""));
    // Declared inside the loop, so it ends with the iteration and the next frame starts from its
    // own configuration.
    ScopedDriverConfig config(f.config);
    LargeFrameMatchesTheReference(f.w, f.h, f.skew, f.patches);
  }
}

// Bytes of a w x h frame (NV12 when nv12, else `components` bytes a pixel) in which every
// other square of 16 x 16 pixels (8 x 8 chroma samples) is flat, each flat square and component
// of another value, running through all byte values; the other squares are random.
std::vector<uint8_t> FlatPatches(uint32_t w, uint32_t h, int components, bool nv12) {
  // Starts from random bytes and overwrites the flat squares, so the squares skipped below keep
  // their random contents.
  std::vector<uint8_t> bytes = RandomBytes(nv12 ? w * h * 3 / 2 : w * h * components, 51);
  const auto plane = [&](uint8_t* p, uint32_t pw, uint32_t ph, int n, uint32_t side) {
    // Rounded up to count a partial square at the right edge; otherwise it would share its number
    // with the first square of the next row. For 516 pixels and side 16 this is 33.
    const uint32_t across = (pw + side - 1) / side;
    for (uint32_t y = 0; y < ph; ++y) {
      for (uint32_t x = 0; x < pw; ++x) {
        const uint32_t square = y / side * across + x / side;
        // Leaves the squares of the other checkerboard colour random, so that a flat square
        // borders on random ones.
        if ((x / side + y / side) % 2 != 0) continue;
        // With 33 squares across, the flat squares are the even-numbered ones, so square / 2
        // counts them without gaps. Steps of 7 modulo 256 visit every byte value because 7 is odd,
        // and the 33 x 17 squares of a 516 x 262 frame hold 281 flat ones, enough for all 256.
        // Square 4 has value 14, and 115 in the second component.
        for (int c = 0; c < n; ++c) p[(y * pw + x) * n + c] = (square / 2 * 7 + 101 * c) % 256;
      }
    }
  };
  if (nv12) {
    plane(bytes.data(), w, h, 1, 16);
    // Squares of 8 chroma samples cover the same pixels as the 16 x 16 luma squares, so flat luma
    // and flat chroma fall together.
    plane(bytes.data() + w * h, w / 2, h / 2, 2, 8);
  } else {
    plane(bytes.data(), w, h, components, 16);
  }
  return bytes;
}

// Runs the four kernels of one program over a frame and compares each output value exactly with
// Reference2Pass. The caller sets the driver configuration beforehand. The weights are built here
// and not by Weights(), since they depend on the patches and the skew.
void BlurTest::LargeFrameMatchesTheReference(uint32_t kW, uint32_t kH, Skew skew, bool patches) {
  const BlurCase& c = GetParam();
  std::vector<float> table = BlurWeights(patches ? 3.0f : 2.0f);
  // One representable step is enough to break the mirror: entry 1 no longer equals entry 7, and
  // entry 12 no longer equals entry 10 among the chroma taps. Kernel and reference then have to
  // keep the tap order, while the sums themselves hardly change.
  if (skew == Skew::kLuma || skew == Skew::kBoth) table[1] = std::nextafter(table[1], 1.0f);
  if (skew == Skew::kChroma || skew == Skew::kBoth) table[12] = std::nextafter(table[12], 0.0f);
  auto* weights = static_cast<float*>(Shared(table.size() * sizeof(float)));
  std::copy(table.begin(), table.end(), weights);
  // A guide with a smooth ramp, a step and flat parts at 0 and 1, repeated every 44 columns.
  std::vector<float> guide(kW * kH);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t u = x % 44;
      // At row 0 the ramp runs from 0.1 at u = 10 to 0.67 at u = 29. It also rises with y, and
      // from about row 30 on it lies at or above 1 and is limited there, so lower rows show a
      // plain step.
      guide[y * kW + x] = u < 10 ? 0.0f : (u < 30 ? (u + y) * 0.03f - 0.2f : 1.5f);
    }
  }
  ze_image_handle_t guide_image =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, guide.data());
  const std::vector<float>* g = c.guided ? &guide : nullptr;
  struct Layout {
    const char* kernel;
    ze_image_format_layout_t layout;
    ze_image_format_type_t type;
    int components;
  };
  // NV12 is listed with one component because the common comparison covers its luma plane; the
  // interleaved chroma has a check of its own further down.
  const Layout layouts[] = {
      {"blur_y", ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, 1},
      {"blur_rgb", ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, 4},
      {"blur_f", ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, 1},
      {"blur_nv12", ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, 1},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.kernel);
    const bool floats = l.type == ZE_IMAGE_FORMAT_TYPE_FLOAT;
    const bool nv12 = l.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12;
    // Number of stored values, bytes or floats: NV12 has half as many chroma bytes as luma bytes
    // in addition.
    const size_t n = nv12 ? kW * kH * 3 / 2 : kW * kH * l.components;
    const std::vector<uint8_t> bytes =
        patches ? FlatPatches(kW, kH, l.components, nv12) : RandomBytes(n, 49);
    // The reference works on floats for each layout, so byte images are widened here. blur_f gets
    // random floats whether or not patches are asked for.
    const std::vector<float> values =
        floats ? RandomFloats(n, -0.2f, 1.2f, 49) : ToFloats(bytes.data(), bytes.size());
    const void* data = floats ? static_cast<const void*>(values.data()) : bytes.data();
    ze_image_handle_t src = NewImage(l.layout, l.type, kW, kH, data);
    ze_image_handle_t dst = NewImage(l.layout, l.type, kW, kH, nullptr);
    ze_kernel_handle_t k = ProgramKernel(c.module, *c.size, l.kernel);
    uint32_t i = 0;
    // Three argument shapes: plane views with the guide between source and output, the whole NV12
    // image passed twice, or a single source and output. The weights and two zero offsets follow
    // in each of them, then the size for the program without a guide.
    if (nv12 && c.guided) {
      SetArg(k, i++, PlaneView(src, kW, kH, 0));
      SetArg(k, i++, PlaneView(src, kW, kH, 1));
      SetArg(k, i++, guide_image);
      SetArg(k, i++, PlaneView(dst, kW, kH, 0));
      SetArg(k, i++, PlaneView(dst, kW, kH, 1));
    } else if (nv12) {
      SetArg(k, i++, src);
      SetArg(k, i++, src);
      SetArg(k, i++, dst);
      SetArg(k, i++, dst);
    } else {
      SetArg(k, i++, src);
      if (c.guided) SetArg(k, i++, guide_image);
      SetArg(k, i++, dst);
    }
    SetArg(k, i++, weights);
    SetArg(k, i++, int32_t{0});
    SetArg(k, i++, int32_t{0});
    if (!c.guided) {
      SetArg(k, i++, static_cast<int32_t>(kW));
      SetArg(k, i++, static_cast<int32_t>(kH));
    }
    Launch(k, Groups(kW, kTile), Groups(kH, kTile));
    // Results are kept as floats whatever the format, so that one comparison loop serves bytes and
    // floats.
    std::vector<float> out(n);
    if (floats) {
      Download(dst, out.data());
    } else {
      std::vector<uint8_t> out_bytes(n);
      Download(dst, out_bytes.data());
      out = ToFloats(out_bytes.data(), n);
    }
    // The choice has a second effect: Reference2Pass recognises byte planes by LimitByte and folds
    // the taps for them when they are symmetric.
    auto limit = floats ? LimitUnit : LimitByte;
    for (int ch = 0; ch < l.components; ++ch) {
      // For NV12 the input vector also contains the chroma bytes behind the luma. They do no harm,
      // since rows are clamped to kH - 1 and the chroma is not reached.
      const std::vector<float> expected =
          Reference2Pass(values, kW, kH, l.components, ch, table.data(), 4, limit, g, kW);
      for (uint32_t p = 0; p < kW * kH; ++p) {
        ASSERT_EQ(out[p * l.components + ch], expected[p])
            << p % kW << "," << p / kW << " channel " << ch;
      }
    }
    if (nv12) {
      // Copied into a vector of its own because Reference2Pass indexes from the start of its
      // input.
      const std::vector<float> chroma(values.begin() + kW * kH, values.end());
      for (int ch = 0; ch < 2; ++ch) {
        const std::vector<float> expected =
            Reference2Pass(chroma, kW / 2, kH / 2, 2, ch, table.data() + 9, 2, LimitByte, g, kW, 2);
        for (uint32_t p = 0; p < kW * kH / 4; ++p) {
          ASSERT_EQ(out[kW * kH + p * 2 + ch], expected[p])
              << "chroma " << p % (kW / 2) << "," << p / (kW / 2) << " channel " << ch;
        }
      }
    }
  }
  ze->Mem.pfnFree(context, weights);
}

// The two programs differ for the tests in their module and in guided alone; a further blur
// program with one of these argument lists would need just another entry.
INSTANTIATE_TEST_SUITE_P(
    Programs, BlurTest,
    ::testing::Values(BlurCase{"Gaussian", varkon_program_gaussian_blur_module,
                               &varkon_program_gaussian_blur_module_size, false},
                      BlurCase{"JointBilateral", varkon_program_jbl_blur_module,
                               &varkon_program_jbl_blur_module_size, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Nearest sampling at normalised coordinates of a crop; the texel the sampler picks.
int NearestTexel(float coordinate, int size) {
  // Position 0.5 in 24 texels is texel 12. A coordinate of exactly 1 gives 24 and is clamped to
  // 23, a negative one to 0. floor comes before the cast because the cast alone would round
  // negative positions towards zero.
  return Clamp(static_cast<int>(std::floor(coordinate * static_cast<float>(size))), 0, size - 1);
}

// Repeats what a byte goes through: read as a fraction of 255, scaled back and truncated.
// Truncation would lower a value that rounding leaves just under a whole number, so the tests run
// the byte through the same arithmetic and do not take it as unchanged.
uint8_t UnormByte(uint8_t b) {
  return static_cast<uint8_t>(static_cast<int32_t>(b * (1.0f / 255.0f) * 255.0f));
}

// The crop's origin and size in source pixels, the output size, and the flag that drops the
// half-pixel offset from the sampling position.
struct ResizeCase {
  const char* name;
  int32_t cx, cy, cw, ch;
  uint32_t ow, oh;
  uint8_t nearest;
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name; }

class ResizeTest : public ProgramKernelsTest, public ::testing::WithParamInterface<ResizeCase> {
 protected:
  static constexpr int32_t kInW = 24, kInH = 16;
  // Normalised horizontal position of output column x. For Downscale, x = 0 gives (0 + 0.5 * 24 /
  // 10) / 24 = 0.05, which is texel 1. With the nearest flag the pixel's left edge counts instead
  // of its centre: x = 1 of that case gives 2 + 20 / 14 = 3.43, texel 3. The order of the
  // operations matters near texel borders, where rounding picks the side.
  float U(int x) const {
    const ResizeCase& c = GetParam();
    const float o = c.nearest == 1 ? 0.0f : 0.5f;
    return (static_cast<float>(c.cx) +
            (static_cast<float>(x) + o) * static_cast<float>(c.cw) / static_cast<float>(c.ow)) /
           static_cast<float>(kInW);
  }
  float V(int y) const {
    const ResizeCase& c = GetParam();
    const float o = c.nearest == 1 ? 0.0f : 0.5f;
    return (static_cast<float>(c.cy) +
            (static_cast<float>(y) + o) * static_cast<float>(c.ch) / static_cast<float>(c.oh)) /
           static_cast<float>(kInH);
  }
  // Nine consecutive arguments: crop, input size, output size and the one-byte flag. first is the
  // index after the outputs, 3 for a single image and 4 for the two NV12 planes.
  void SetCrop(ze_kernel_handle_t k, uint32_t first) {
    const ResizeCase& c = GetParam();
    const int32_t ints[] = {
        c.cx, c.cy, c.cw, c.ch, kInW, kInH, static_cast<int32_t>(c.ow), static_cast<int32_t>(c.oh)};
    for (uint32_t i = 0; i < 8; ++i) SetArg(k, first + i, ints[i]);
    SetArg(k, first + 8, c.nearest);
  }
  ze_sampler_handle_t NearestSampler() {
    return Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_NEAREST, true);
  }
};

// The source is read as UNORM and the output stored as UINT, so the kernel scales by 255 itself;
// that is why the expected bytes pass through UnormByte.
TEST_P(ResizeTest, RgbaPixelsComeFromTheSampledCrop) {
  const ResizeCase& c = GetParam();
  const std::vector<uint8_t> in = RandomBytes(kInW * kInH * 4, 51);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, kInW, kInH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, c.ow, c.oh, nullptr);
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_resize_module, varkon_program_resize_module_size, "resize_rgb");
  SetArg(k, 0, NearestSampler());
  SetArg(k, 1, src);
  SetArg(k, 2, dst);
  SetCrop(k, 3);
  // Groups of this kernel cover 8 x 2 pixels, so the row count is divided by 2 and not by the
  // square tile size.
  Launch(k, Groups(c.ow, 8), Groups(c.oh, 2));
  std::vector<uint8_t> out(c.ow * c.oh * 4);
  Download(dst, out.data());
  for (uint32_t y = 0; y < c.oh; ++y) {
    for (uint32_t x = 0; x < c.ow; ++x) {
      const int sx = NearestTexel(U(x), kInW), sy = NearestTexel(V(y), kInH);
      for (int ch = 0; ch < 4; ++ch) {
        ASSERT_EQ(out[(y * c.ow + x) * 4 + ch], UnormByte(in[(sy * kInW + sx) * 4 + ch]))
            << x << "," << y << " channel " << ch;
      }
    }
  }
}

// Inputs reach from -2 to 2 and must arrive unchanged: the float kernel neither limits nor
// rescales, and nearest sampling mixes nothing, so exact equality holds.
TEST_P(ResizeTest, FloatPixelsAreStoredAsSampled) {
  const ResizeCase& c = GetParam();
  const std::vector<float> in = RandomFloats(kInW * kInH, -2.0f, 2.0f, 53);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kInW, kInH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, c.ow, c.oh, nullptr);
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_resize_module, varkon_program_resize_module_size, "resize_f");
  SetArg(k, 0, NearestSampler());
  SetArg(k, 1, src);
  SetArg(k, 2, dst);
  SetCrop(k, 3);
  Launch(k, Groups(c.ow, 8), Groups(c.oh, 2));
  std::vector<float> out(c.ow * c.oh);
  Download(dst, out.data());
  for (uint32_t y = 0; y < c.oh; ++y) {
    for (uint32_t x = 0; x < c.ow; ++x) {
      ASSERT_EQ(out[y * c.ow + x], in[NearestTexel(V(y), kInH) * kInW + NearestTexel(U(x), kInW)])
          << x << "," << y;
    }
  }
}

TEST_P(ResizeTest, Nv12LumaEveryPixelAndChromaFromEvenPixels) {
  const ResizeCase& c = GetParam();
  const std::vector<uint8_t> in = RandomBytes(kInW * kInH * 3 / 2, 55);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kInW, kInH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, c.ow, c.oh, nullptr);
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_resize_module, varkon_program_resize_module_size, "resize_nv12");
  SetArg(k, 0, NearestSampler());
  SetArg(k, 1, src);
  SetArg(k, 2, PlaneView(dst, c.ow, c.oh, 0));
  SetArg(k, 3, PlaneView(dst, c.ow, c.oh, 1));
  SetCrop(k, 4);
  // A group of the NV12 kernel covers 16 pixels of a single row, hence one group row per output
  // row.
  Launch(k, Groups(c.ow, 16), c.oh);
  std::vector<uint8_t> out(c.ow * c.oh * 3 / 2);
  Download(dst, out.data());
  for (uint32_t y = 0; y < c.oh; ++y) {
    for (uint32_t x = 0; x < c.ow; ++x) {
      const int sx = NearestTexel(U(x), kInW), sy = NearestTexel(V(y), kInH);
      ASSERT_EQ(out[y * c.ow + x], UnormByte(in[sy * kInW + sx])) << x << "," << y;
      if (y % 2 == 0 && x % 2 == 0) {
        // The chroma plane is sampled at half the coordinates of the luma pixel.
        const int cx = NearestTexel(U(x), kInW / 2), cy = NearestTexel(V(y), kInH / 2);
        // The normalised position is the same as for luma, but over a plane of half the size, so
        // the texel has to be picked anew; halving the luma texel could give a neighbour.
        const uint8_t* uv = &in[kInW * kInH + cy * kInW + cx * 2];
        const uint8_t* got = &out[c.ow * c.oh + (y / 2) * c.ow + x];
        ASSERT_EQ(got[0], UnormByte(uv[0])) << x << "," << y;
        ASSERT_EQ(got[1], UnormByte(uv[1])) << x << "," << y;
      }
    }
  }
}

// The output sizes are even, as the NV12 test lays its chroma out in rows of ow bytes at half
// height. NearestFlag is the one case that samples without the half-pixel offset.
INSTANTIATE_TEST_SUITE_P(Crops, ResizeTest,
                         ::testing::Values(ResizeCase{"Downscale", 0, 0, 24, 16, 10, 6, 0},
                                           ResizeCase{"UpscaleCrop", 4, 2, 12, 8, 30, 18, 0},
                                           ResizeCase{"NearestFlag", 2, 2, 20, 12, 14, 10, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sampler's read written from its definition: texel centres at i + 0.5, the address mode
// mapping texel indices (the border reads 0), bilinear weights in this order.
struct SamplerRef {
  ze_sampler_address_mode_t address;
  bool linear;

  // Maps a texel index to one inside 0..n-1, or to -1 for the border. For n = 24 the index -1
  // becomes 23 with REPEAT, 0 with MIRROR and with clamping, and -1 with CLAMP_TO_BORDER. NONE has
  // no case of its own and clamps.
  int Address(int i, int n) const {
    switch (address) {
      case ZE_SAMPLER_ADDRESS_MODE_REPEAT:
        // The % operator keeps the sign of the dividend, so -1 % 24 is -1; adding n and reducing
        // again brings it to 23.
        return ((i % n) + n) % n;
      case ZE_SAMPLER_ADDRESS_MODE_MIRROR: {
        // Reduces to one period of 2n texels, the image followed by its mirror. Index 24 of 24
        // stays 24 and turns into 47 - 24 = 23, so the edge texel appears twice in a row.
        const int r = ((i % (2 * n)) + 2 * n) % (2 * n);
        return r < n ? r : 2 * n - 1 - r;
      }
      case ZE_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER:
        return i < 0 || i >= n ? -1 : i;
      default:
        return Clamp(i, 0, n - 1);
    }
  }
  // Channel c of a plane of w x h pixels of n channels at pixel coordinates (x, y).
  template <class T>
  float Sample(const T* plane, int w, int h, int n, int c, float scale, float x, float y) const {
    // One index on the border is enough to make the texel 0. This is checked before the plane is
    // read, as -1 is no valid position. scale turns bytes into fractions of 255, or leaves them as
    // they are when it is 1.
    auto texel = [&](int i, int j) {
      const int ti = Address(i, w), tj = Address(j, h);
      return ti < 0 || tj < 0 ? 0.0f : plane[(tj * w + ti) * n + c] * scale;
    };
    if (!linear) return texel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    // Moves the origin to the centre of texel 0. At x = 3.0 this gives 2.5, so texels 2 and 3
    // count half each; at x = 2.5 texel 2 counts alone. a and b are the shares of the right and
    // the lower neighbour.
    const float fx = x - 0.5f, fy = y - 0.5f;
    const float x0 = std::floor(fx), y0 = std::floor(fy);
    const float a = fx - x0, b = fy - y0;
    const int i = static_cast<int>(x0), j = static_cast<int>(y0);
    // The products and the order of the additions are part of the expected result: float outputs
    // are compared exactly, and another grouping could round differently.
    return (1 - a) * (1 - b) * texel(i, j) + a * (1 - b) * texel(i + 1, j) +
           (1 - a) * b * texel(i, j + 1) + a * b * texel(i + 1, j + 1);
  }
};

// A crop reaching past every edge of the input, so that each address mode decides texels, in
// both filters, for RGBA, float and NV12 images.
TEST_F(ProgramKernelsTest, ResizeSamplesInEveryAddressModeAndFilter) {
  constexpr int32_t kInW = 24, kInH = 16, kOutW = 34, kOutH = 22;
  // The crop spans columns -5 to 26 of a 24-wide input and rows -3 to 18 of 16, so it passes each
  // of the four edges. The steps of 31 / 34 and 21 / 22 texels make the bilinear shares change
  // from pixel to pixel.
  const int32_t crop[8] = {-5, -3, 31, 21, kInW, kInH, kOutW, kOutH};  // fractional steps
  auto u_of = [&](int x) {
    return (crop[0] + (x + 0.5f) * static_cast<float>(crop[2]) / kOutW) / kInW;
  };
  auto v_of = [&](int y) {
    return (crop[1] + (y + 0.5f) * static_cast<float>(crop[3]) / kOutH) / kInH;
  };
  const std::vector<uint8_t> rgba = RandomBytes(kInW * kInH * 4, 57);
  const std::vector<float> floats = RandomFloats(kInW * kInH, -1.0f, 2.0f, 58);
  const std::vector<uint8_t> nv12 = RandomBytes(kInW * kInH * 3 / 2, 59);
  const ze_sampler_address_mode_t modes[] = {
      ZE_SAMPLER_ADDRESS_MODE_NONE, ZE_SAMPLER_ADDRESS_MODE_REPEAT, ZE_SAMPLER_ADDRESS_MODE_CLAMP,
      ZE_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, ZE_SAMPLER_ADDRESS_MODE_MIRROR};
  for (const ze_sampler_address_mode_t mode : modes) {
    for (const bool linear : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "address mode " << mode << (linear ? " linear" : ""));
      const SamplerRef ref{mode, linear};
      ze_sampler_handle_t sampler = Sampler(
          mode, linear ? ZE_SAMPLER_FILTER_MODE_LINEAR : ZE_SAMPLER_FILTER_MODE_NEAREST, true);
      // Sets the arguments in the order shared by the resize kernels: sampler, source, one or two
      // outputs, the eight crop values, the flag byte. The running index absorbs the extra output
      // of NV12, and the group counts come from the caller because the kernels have different
      // group shapes.
      auto launch = [&](const char* name, ze_image_handle_t src,
                        std::initializer_list<ze_image_handle_t> outputs, uint32_t gx,
                        uint32_t gy) {
        ze_kernel_handle_t k =
            ProgramKernel(varkon_program_resize_module, varkon_program_resize_module_size, name);
        uint32_t i = 0;
        SetArg(k, i++, sampler);
        SetArg(k, i++, src);
        for (ze_image_handle_t out : outputs) SetArg(k, i++, out);
        for (int32_t value : crop) SetArg(k, i++, value);
        SetArg(k, i++, uint8_t{0});
        Launch(k, gx, gy);
      };
      ze_image_handle_t rgba_out = NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8,
                                            ZE_IMAGE_FORMAT_TYPE_UINT, kOutW, kOutH, nullptr);
      launch("resize_rgb",
             NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, kInW, kInH,
                      rgba.data()),
             {rgba_out}, Groups(kOutW, 8), Groups(kOutH, 2));
      // Channels of type UINT read by value, so the stored bytes are the low 8 bits.
      ze_image_handle_t uint_out = NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8,
                                            ZE_IMAGE_FORMAT_TYPE_UINT, kOutW, kOutH, nullptr);
      launch("resize_rgb",
             NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kInW, kInH,
                      rgba.data()),
             {uint_out}, Groups(kOutW, 8), Groups(kOutH, 2));
      ze_image_handle_t float_out =
          NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kOutW, kOutH, nullptr);
      launch("resize_f",
             NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kInW, kInH,
                      floats.data()),
             {float_out}, Groups(kOutW, 8), Groups(kOutH, 2));
      ze_image_handle_t nv12_out =
          NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kOutW, kOutH, nullptr);
      launch(
          "resize_nv12",
          NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kInW, kInH, nv12.data()),
          {PlaneView(nv12_out, kOutW, kOutH, 0), PlaneView(nv12_out, kOutW, kOutH, 1)},
          Groups(kOutW, 16), kOutH);
      std::vector<uint8_t> got_rgba(kOutW * kOutH * 4), got_uint(kOutW * kOutH * 4),
          got_nv12(kOutW * kOutH * 3 / 2);
      std::vector<float> got_f(kOutW * kOutH);
      Download(rgba_out, got_rgba.data());
      Download(uint_out, got_uint.data());
      Download(float_out, got_f.data());
      Download(nv12_out, got_nv12.data());
      // Conversion by way of int32_t keeps the low 8 bits instead of limiting. For the UINT source
      // a byte of 200 becomes 200 * 255 = 51000, whose low byte is 56. A direct cast from float to
      // uint8_t would be undefined for such values.
      auto byte = [](float s) { return static_cast<uint8_t>(static_cast<int32_t>(s * 255.0f)); };
      for (int y = 0; y < kOutH; ++y) {
        for (int x = 0; x < kOutW; ++x) {
          // Divided by the input size in u_of and multiplied again here. The round trip can move
          // the position by a rounding step, which the exact comparison would notice, so it is not
          // shortened.
          const float px = u_of(x) * kInW, py = v_of(y) * kInH;
          for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(got_rgba[(y * kOutW + x) * 4 + c],
                      byte(ref.Sample(rgba.data(), kInW, kInH, 4, c, 1.0f / 255.0f, px, py)))
                << x << "," << y << " channel " << c;
            ASSERT_EQ(got_uint[(y * kOutW + x) * 4 + c],
                      byte(ref.Sample(rgba.data(), kInW, kInH, 4, c, 1.0f, px, py)))
                << "UINT " << x << "," << y << " channel " << c;
          }
          ASSERT_EQ(got_f[y * kOutW + x], ref.Sample(floats.data(), kInW, kInH, 1, 0, 1.0f, px, py))
              << x << "," << y;
          // A whole NV12 surface reads as UNORM.
          ASSERT_EQ(got_nv12[y * kOutW + x],
                    byte(ref.Sample(nv12.data(), kInW, kInH, 1, 0, 1.0f / 255.0f, px, py)))
              << "luma " << x << "," << y;
          if (x % 2 == 0 && y % 2 == 0) {
            const uint8_t* uv = &got_nv12[kOutW * kOutH + (y / 2) * kOutW + x];
            const uint8_t* chroma = nv12.data() + kInW * kInH;
            for (int c = 0; c < 2; ++c) {
              // The chroma plane has half the size, so the same normalised position is half the
              // pixel position there. Addressing then works on 12 x 8 pairs, with borders and
              // mirrors at that size.
              ASSERT_EQ(uv[c], byte(ref.Sample(chroma, kInW / 2, kInH / 2, 2, c, 1.0f / 255.0f,
                                               px * 0.5f, py * 0.5f)))
                  << "chroma " << x << "," << y << " channel " << c;
            }
          }
        }
      }
    }
  }
}

// Bilinear clamping reads over crops at the scales the fast paths take apart: tiles whose
// texels lie inside one window of the rows, tiles at the edges, partial tiles, and steps up to
// twice the texel size.
struct BilinearCropCase {
  // Input size, crop as column, row, width and height, and output size. Sizes are even because the
  // same numbers lay out an NV12 image.
  const char* name;
  int32_t in_w, in_h;
  int32_t crop[4];
  int32_t out_w, out_h;
};

void PrintTo(const BilinearCropCase& c, std::ostream* os) { *os << c.name; }

class ResizeBilinearTest : public ProgramKernelsTest,
                           public ::testing::WithParamInterface<BilinearCropCase> {};

// Runs the RGBA, float and NV12 kernels on one crop and compares each stored value exactly with
// SamplerRef. Whichever path a tile takes inside the kernel, fast or general, its output has to
// equal this one formula.
TEST_P(ResizeBilinearTest, EveryFormatReadsTheSamplerAtTheCropPosition) {
  const BilinearCropCase& c = GetParam();
  // The kernel takes the crop first, then the input size, then the output size; the order in the
  // case struct is different.
  const int32_t args[8] = {c.crop[0], c.crop[1], c.crop[2], c.crop[3],
                           c.in_w,    c.in_h,    c.out_w,   c.out_h};
  const std::vector<uint8_t> rgba = RandomBytes(c.in_w * c.in_h * 4, 73);
  const std::vector<float> floats = RandomFloats(c.in_w * c.in_h, -1.0f, 2.0f, 74);
  const std::vector<uint8_t> nv12 = RandomBytes(c.in_w * c.in_h * 3 / 2, 75);
  ze_sampler_handle_t sampler =
      Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_LINEAR, true);
  auto launch = [&](const char* name, ze_image_handle_t src,
                    std::initializer_list<ze_image_handle_t> outputs, uint32_t gx, uint32_t gy) {
    ze_kernel_handle_t k =
        ProgramKernel(varkon_program_resize_module, varkon_program_resize_module_size, name);
    uint32_t i = 0;
    SetArg(k, i++, sampler);
    SetArg(k, i++, src);
    for (ze_image_handle_t out : outputs) SetArg(k, i++, out);
    for (int32_t value : args) SetArg(k, i++, value);
    SetArg(k, i++, uint8_t{0});
    Launch(k, gx, gy);
  };
  ze_image_handle_t rgba_out = NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT,
                                        c.out_w, c.out_h, nullptr);
  launch("resize_rgb",
         NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, c.in_w, c.in_h,
                  rgba.data()),
         {rgba_out}, Groups(c.out_w, 8), Groups(c.out_h, 2));
  ze_image_handle_t float_out =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, c.out_w, c.out_h, nullptr);
  launch("resize_f",
         NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, c.in_w, c.in_h,
                  floats.data()),
         {float_out}, Groups(c.out_w, 8), Groups(c.out_h, 2));
  ze_image_handle_t nv12_out =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, c.out_w, c.out_h, nullptr);
  launch(
      "resize_nv12",
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, c.in_w, c.in_h, nv12.data()),
      {PlaneView(nv12_out, c.out_w, c.out_h, 0), PlaneView(nv12_out, c.out_w, c.out_h, 1)},
      Groups(c.out_w, 16), c.out_h);
  std::vector<uint8_t> got_rgba(c.out_w * c.out_h * 4), got_nv12(c.out_w * c.out_h * 3 / 2);
  std::vector<float> got_f(c.out_w * c.out_h);
  Download(rgba_out, got_rgba.data());
  Download(float_out, got_f.data());
  Download(nv12_out, got_nv12.data());
  // Clamping and bilinear, the same pair as the sampler above. Changing one without the other
  // would compare two different filters.
  const SamplerRef ref{ZE_SAMPLER_ADDRESS_MODE_CLAMP, true};
  auto byte = [](float v) { return static_cast<uint8_t>(static_cast<int32_t>(v * 255.0f)); };
  const uint8_t* chroma = nv12.data() + c.in_w * c.in_h;
  for (int y = 0; y < c.out_h; ++y) {
    // Depends on the row alone, so it is worked out once per row; the horizontal position follows
    // in the inner loop.
    const float v = (c.crop[1] + (y + 0.5f) * static_cast<float>(c.crop[3]) / c.out_h) / c.in_h;
    for (int x = 0; x < c.out_w; ++x) {
      const float u = (c.crop[0] + (x + 0.5f) * static_cast<float>(c.crop[2]) / c.out_w) / c.in_w;
      const float px = u * c.in_w, py = v * c.in_h;
      for (int ch = 0; ch < 4; ++ch) {
        ASSERT_EQ(got_rgba[(y * c.out_w + x) * 4 + ch],
                  byte(ref.Sample(rgba.data(), c.in_w, c.in_h, 4, ch, 1.0f / 255.0f, px, py)))
            << x << "," << y << " channel " << ch;
      }
      ASSERT_EQ(got_f[y * c.out_w + x],
                ref.Sample(floats.data(), c.in_w, c.in_h, 1, 0, 1.0f, px, py))
          << x << "," << y;
      ASSERT_EQ(got_nv12[y * c.out_w + x],
                byte(ref.Sample(nv12.data(), c.in_w, c.in_h, 1, 0, 1.0f / 255.0f, px, py)))
          << "luma " << x << "," << y;
      if (x % 2 == 0 && y % 2 == 0) {
        for (int ch = 0; ch < 2; ++ch) {
          ASSERT_EQ(got_nv12[c.out_w * c.out_h + (y / 2) * c.out_w + x + ch],
                    byte(ref.Sample(chroma, c.in_w / 2, c.in_h / 2, 2, ch, 1.0f / 255.0f, px * 0.5f,
                                    py * 0.5f)))
              << "chroma " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

// The steps differ on purpose: 96 / 64 = 1.5 texels, 61 / 32 just under 2, exactly 2, and 21 / 50
// = 0.42 for enlarging. PastTheEdges starts four columns and two rows before the input and ends
// behind it, so clamped reads occur on all four sides.
INSTANTIATE_TEST_SUITE_P(
    Crops, ResizeBilinearTest,
    ::testing::Values(BilinearCropCase{"ThreeHalvesDown", 96, 54, {0, 0, 96, 54}, 64, 36},
                      BilinearCropCase{"NearlyTwiceDownOddCrop", 70, 40, {3, 5, 61, 31}, 32, 16},
                      BilinearCropCase{"TwiceDown", 64, 32, {0, 0, 64, 32}, 32, 16},
                      BilinearCropCase{"UpOddCropPartialTiles", 70, 40, {7, 3, 21, 13}, 50, 26},
                      BilinearCropCase{"PastTheEdges", 70, 40, {-4, -2, 80, 46}, 38, 30}),
    [](const auto& info) { return std::string(info.param.name); });

// The matrix is stored column by column: a position maps to t[0] x + t[3] y + t[6] across and t[1]
// x + t[4] y + t[7] down, with the divisor t[2] x + t[5] y + 1. The reference uses the constant 1
// and does not read t[8]. x_offset is the first output column written.
struct TransformCase {
  const char* name;
  float t[9];
  int32_t x_offset;
};

void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

class PerspectiveTest : public ProgramKernelsTest,
                        public ::testing::WithParamInterface<TransformCase> {
 protected:
  // 32 columns are exactly two runs of 16 pixels. Input and output share this size, which
  // SetCommon and the references below rely on.
  static constexpr int32_t kW = 32, kH = 10;
  // The texel the nearest sampler picks for output pixel (x, y), as the kernel maps it.
  void Source(int x, int y, int w, int h, int* sx, int* sy) const {
    const float* t = GetParam().t;
    const float fx = x + 0.5f, fy = y + 0.5f;
    const float a = t[0] * fx + t[3] * fy + t[6];
    const float b = t[1] * fx + t[4] * fy + t[7];
    const float c = t[2] * fx + t[5] * fy + 1.0f;
    // The reciprocal of the divisor is limited to [0, 1]: a divisor below 1 cannot enlarge the
    // position, and a negative one sends it to 0. Identity has divisor 1 and weight 1. In HalfTurn
    // column 0 maps to -0.5 + 32 = 31.5, texel 31, and row 0 to 9.5, texel 9.
    const float weight = std::clamp(1.0f / c, 0.0f, 1.0f);
    *sx = NearestTexel(a * (1.0f / kW) * weight, w);
    *sy = NearestTexel(b * (1.0f / kH) * weight, h);
  }
  // Sets the arguments that follow the outputs: the matrix as one block of nine floats, 36 bytes,
  // four reciprocal sizes, the column offset and a zero. first is 3 for kernels with one output
  // and 4 for NV12, which has two.
  void SetCommon(ze_kernel_handle_t k, uint32_t first) {
    ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, first, 36, GetParam().t), ZE_RESULT_SUCCESS);
    const float inverse[] = {1.0f / kW, 1.0f / kH, 1.0f / kW, 1.0f / kH};
    for (uint32_t i = 0; i < 4; ++i) SetArg(k, first + 1 + i, inverse[i]);
    SetArg(k, first + 5, GetParam().x_offset);
    SetArg(k, first + 6, int32_t{0});
  }
  // Pixels left of the x offset and past the launched runs stay as they were.
  bool Covered(int x) const {
    // Offset 3 leaves room for one run, so columns 3 to 18 are written and 0 to 2 as well as 19 to
    // 31 keep the sentinel. Offset 0 covers the whole row with two runs.
    return x >= GetParam().x_offset && x < GetParam().x_offset + static_cast<int>(Runs()) * 16;
  }
  // Rounds down, unlike Groups, so that no run extends past the right edge: (32 - 3) / 16 = 1.
  uint32_t Runs() const { return (kW - GetParam().x_offset) / 16; }
  // Where a bilinear read of output pixel (x, y) samples, in texels, as the kernel maps it.
  void MappedPosition(int x, int y, float* px, float* py) const {
    // The same mapping as in Source, but the fractional position is kept for the bilinear shares.
    // Multiplying by 1 / kW and later by kW is not redundant: it reproduces the rounding of a
    // normalised coordinate.
    const float* t = GetParam().t;
    const float fx = x + 0.5f, fy = y + 0.5f;
    const float a = t[0] * fx + t[3] * fy + t[6];
    const float b = t[1] * fx + t[4] * fy + t[7];
    const float c = t[2] * fx + t[5] * fy + 1.0f;
    const float weight = std::clamp(1.0f / c, 0.0f, 1.0f);
    *px = a * (1.0f / kW) * weight * kW;
    *py = b * (1.0f / kH) * weight * kH;
  }
  // The perspective kernel `name` with its sampler and source arguments set.
  ze_kernel_handle_t Ptrans(const char* name, ze_sampler_handle_t sampler, ze_image_handle_t src) {
    // Leaves the outputs and the common block to the caller, since their indices depend on the
    // number of output images.
    ze_kernel_handle_t k = ProgramKernel(varkon_program_perspective_trans_module,
                                         varkon_program_perspective_trans_module_size, name);
    SetArg(k, 0, sampler);
    SetArg(k, 1, src);
    return k;
  }
  // The RGBA kernel over `in` through a clamping sampler with `filter`: the output starts as
  // 0x77 bytes.
  std::vector<uint8_t> RunRgba(ze_sampler_filter_mode_t filter, const std::vector<uint8_t>& in) {
    const std::vector<uint8_t> sentinel(kW * kH * 4, 0x77);
    ze_image_handle_t src =
        NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, kW, kH, in.data());
    ze_image_handle_t dst = NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW,
                                     kH, sentinel.data());
    ze_kernel_handle_t k =
        Ptrans("ptrans_rgb", Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, filter, true), src);
    SetArg(k, 2, dst);
    SetCommon(k, 3);
    // One group handles 16 pixels of one row, so the second dimension counts rows.
    Launch(k, Runs(), kH);
    std::vector<uint8_t> out(kW * kH * 4);
    Download(dst, out.data());
    return out;
  }
  // The float and NV12 kernels over `in_f` and `in_n` through `sampler`: outputs start as 0.0f
  // and 0x11 bytes.
  void RunFloatAndNv12(ze_sampler_handle_t sampler, const std::vector<float>& in_f,
                       const std::vector<uint8_t>& in_n, std::vector<float>* out_f,
                       std::vector<uint8_t>* out_n) {
    // The zero fill is the sentinel for the float output: random inputs from -1 to 1 are
    // practically never exactly 0, so a pixel written outside the run stands out.
    const std::vector<float> zeros(kW * kH, 0.0f);
    ze_image_handle_t dst_f =
        NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, zeros.data());
    ze_kernel_handle_t kf = Ptrans(
        "ptrans_float32", sampler,
        NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, in_f.data()));
    SetArg(kf, 2, dst_f);
    SetCommon(kf, 3);
    Launch(kf, Runs(), kH);
    // Gives the caller's vector its size before the download writes through its pointer.
    out_f->assign(kW * kH, 0.0f);
    Download(dst_f, out_f->data());

    const std::vector<uint8_t> sentinel(kW * kH * 3 / 2, 0x11);
    ze_image_handle_t dst_n =
        NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, sentinel.data());
    ze_kernel_handle_t kn = Ptrans(
        "ptrans_nv12", sampler,
        NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in_n.data()));
    // Two output planes at 2 and 3 move the common arguments to 4.
    SetArg(kn, 2, PlaneView(dst_n, kW, kH, 0));
    SetArg(kn, 3, PlaneView(dst_n, kW, kH, 1));
    SetCommon(kn, 4);
    Launch(kn, Runs(), kH);
    out_n->assign(kW * kH * 3 / 2, 0);
    Download(dst_n, out_n->data());
  }
};

// Nearest sampling moves whole pixels, so an output byte is one input byte after the UNORM round
// trip. Columns outside the launched runs have to keep 0x77.
TEST_P(PerspectiveTest, RgbaPixelsComeFromTheTransformedPosition) {
  const std::vector<uint8_t> in = RandomBytes(kW * kH * 4, 61);
  const std::vector<uint8_t> out = RunRgba(ZE_SAMPLER_FILTER_MODE_NEAREST, in);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int sx, sy;
      Source(x, y, kW, kH, &sx, &sy);
      for (int ch = 0; ch < 4; ++ch) {
        const uint8_t expected = Covered(x) ? UnormByte(in[(sy * kW + sx) * 4 + ch]) : 0x77;
        ASSERT_EQ(out[(y * kW + x) * 4 + ch], expected) << x << "," << y << " channel " << ch;
      }
    }
  }
}

// Through a bilinear clamping sampler: each byte is the sampler's reference read at the mapped
// position.
TEST_P(PerspectiveTest, RgbaBilinearReadsAtTheTransformedPosition) {
  // Uses the fractional position, where the nearest test uses whole texels: a mapping that is off
  // by a small fraction can pass that test and still fail here.
  const std::vector<uint8_t> in = RandomBytes(kW * kH * 4, 67);
  const std::vector<uint8_t> out = RunRgba(ZE_SAMPLER_FILTER_MODE_LINEAR, in);
  const SamplerRef ref{ZE_SAMPLER_ADDRESS_MODE_CLAMP, true};
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float px, py;
      MappedPosition(x, y, &px, &py);
      for (int ch = 0; ch < 4; ++ch) {
        const uint8_t expected =
            Covered(x) ? static_cast<uint8_t>(static_cast<int32_t>(
                             ref.Sample(in.data(), kW, kH, 4, ch, 1.0f / 255.0f, px, py) * 255.0f))
                       : 0x77;
        ASSERT_EQ(out[(y * kW + x) * 4 + ch], expected) << x << "," << y << " channel " << ch;
      }
    }
  }
}

TEST_P(PerspectiveTest, FloatAndNv12OutputsFollowTheSameMapping) {
  const std::vector<float> in_f = RandomFloats(kW * kH, -1.0f, 1.0f, 63);
  const std::vector<uint8_t> in_n = RandomBytes(kW * kH * 3 / 2, 65);
  std::vector<float> out_f;
  std::vector<uint8_t> out_n;
  RunFloatAndNv12(Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_NEAREST, true),
                  in_f, in_n, &out_f, &out_n);

  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int sx, sy;
      Source(x, y, kW, kH, &sx, &sy);
      ASSERT_EQ(out_f[y * kW + x], Covered(x) ? in_f[sy * kW + sx] : 0.0f) << x << "," << y;
      ASSERT_EQ(out_n[y * kW + x], Covered(x) ? UnormByte(in_n[sy * kW + sx]) : 0x11)
          << x << "," << y;
      if (y % 2 == 0 && x % 2 == 0) {
        int cx, cy;
        // The same normalised position applied to a plane of half the size. Passing the plane's
        // size into Source and not halving sx and sy keeps the choice of texel exact.
        Source(x, y, kW / 2, kH / 2, &cx, &cy);
        const uint8_t* uv = &in_n[kW * kH + cy * kW + cx * 2];
        const uint8_t* got = &out_n[kW * kH + (y / 2) * kW + x];
        // Chroma is written from even output columns. With offset 3 the run starts on an odd
        // column, so the first pair written belongs to column 4 and the pair at column 2 keeps
        // 0x11.
        ASSERT_EQ(got[0], Covered(x) ? UnormByte(uv[0]) : 0x11) << x << "," << y;
        ASSERT_EQ(got[1], Covered(x) ? UnormByte(uv[1]) : 0x11) << x << "," << y;
      }
    }
  }
}

// Through a bilinear clamping sampler, float and NV12: each value is the sampler's reference
// read at the mapped position (runs within two rows, runs across rows, clamped edges).
TEST_P(PerspectiveTest, FloatAndNv12BilinearReadAtTheTransformedPosition) {
  const std::vector<float> in_f = RandomFloats(kW * kH, -1.0f, 1.0f, 69);
  const std::vector<uint8_t> in_n = RandomBytes(kW * kH * 3 / 2, 71);
  std::vector<float> out_f;
  std::vector<uint8_t> out_n;
  RunFloatAndNv12(Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_LINEAR, true),
                  in_f, in_n, &out_f, &out_n);

  // Must describe the same sampler as the one passed above, clamping and bilinear.
  const SamplerRef ref{ZE_SAMPLER_ADDRESS_MODE_CLAMP, true};
  auto byte = [](float v) { return static_cast<uint8_t>(static_cast<int32_t>(v * 255.0f)); };
  const uint8_t* chroma = in_n.data() + kW * kH;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      float px, py;
      MappedPosition(x, y, &px, &py);
      ASSERT_EQ(out_f[y * kW + x],
                Covered(x) ? ref.Sample(in_f.data(), kW, kH, 1, 0, 1.0f, px, py) : 0.0f)
          << x << "," << y;
      // A whole NV12 surface reads as UNORM.
      ASSERT_EQ(
          out_n[y * kW + x],
          Covered(x) ? byte(ref.Sample(in_n.data(), kW, kH, 1, 0, 1.0f / 255.0f, px, py)) : 0x11)
          << "luma " << x << "," << y;
      // Chroma belongs to even pixels and is read at half the mapped position, over the half-size
      // plane; the mapping itself is not evaluated again.
      if (y % 2 == 0 && x % 2 == 0) {
        const uint8_t* got = &out_n[kW * kH + (y / 2) * kW + x];
        for (int ch = 0; ch < 2; ++ch) {
          const uint8_t expected = Covered(x)
                                       ? byte(ref.Sample(chroma, kW / 2, kH / 2, 2, ch,
                                                         1.0f / 255.0f, px * 0.5f, py * 0.5f))
                                       : 0x11;
          ASSERT_EQ(got[ch], expected) << "chroma " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

// QuarterTurn sends pixel (0, 0) to (1.6, 9.84), texel (1, 9). In TiltedTurn the divisor at the
// last pixel is about 1.22, so positions there shrink to about 0.82 of their value. The two offset
// cases launch a single run each.
INSTANTIATE_TEST_SUITE_P(
    Transforms, PerspectiveTest,
    ::testing::Values(
        TransformCase{"Identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0},
        TransformCase{"HalfTurn", {-1, 0, 0, 0, -1, 0, 32, 10, 1}, 0},
        // u = W y / H, v = H (W - x) / W: a quarter turn scaled to the frame.
        TransformCase{"QuarterTurn", {0, -10.0f / 32, 0, 3.2f, 0, 0, 0, 10, 1}, 0},
        TransformCase{"OffsetRun", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 16},
        // Chroma from the odd lanes of the run.
        TransformCase{"OddOffsetRun", {0.93f, 0.02f, 0, -0.02f, 0.9f, 0, 1.3f, 0.4f, 1}, 3},
        // A slight turn with perspective: runs within two rows and across them,
        // a divisor that grows along the run.
        TransformCase{
            "TiltedTurn", {0.97f, 0.05f, 0.004f, -0.06f, 0.95f, 0.01f, 0.7f, -0.3f, 1}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A four-plane output gets its fourth channel (scale 0, offset 0) as a zero plane, whatever the
// buffer held before; a three-plane output gives that channel no plane (map -1) and nothing is
// written past its three planes. Sizes below a tile, or not a whole number of tiles, take the
// edge path for some or all tiles.
struct FlattenCase {
  // map3 is the output plane of the fourth channel, or -1 for none; planes is the number of planes
  // the output holds and must fit it, 4 with map 3 and 3 with map -1.
  const char* name;
  int32_t map3;
  int planes;
  int32_t width, height;
};

void PrintTo(const FlattenCase& c, std::ostream* os) { *os << c.name; }

class FlattenTest : public ProgramKernelsTest, public ::testing::WithParamInterface<FlattenCase> {};

// An output value is byte * scale + offset, stored in the plane its channel is mapped to. The
// planes lie one after another, each of w * h floats without padding.
TEST_P(FlattenTest, WritesScaledChannelsToTheirMappedPlanes) {
  const FlattenCase& fc = GetParam();
  const int32_t w = fc.width, h = fc.height;
  const std::vector<uint8_t> in = RandomBytes(w * h * 4, 71);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, w, h, in.data());
  const size_t plane = static_cast<size_t>(w) * h;
  // One plane more than the output holds, to see that nothing lands past its end.
  auto* out = static_cast<float*>(Shared((fc.planes + 1) * plane * sizeof(float)));
  std::fill(out, out + (fc.planes + 1) * plane, -9.0f);
  ze_kernel_handle_t k = ProgramKernel(varkon_program_flatten_module,
                                       varkon_program_flatten_module_size, "FlattenOnSurface");
  SetArg(k, 0, src);
  SetArg(k, 1, out);
  SetArg(k, 2, w);
  SetArg(k, 3, h);
  SetArg(k, 4, int32_t{0});
  SetArg(k, 5, int32_t{0});
  const float offsets[4] = {-0.5f, 0.0f, 0.25f, 0.0f};
  // Each channel has its own scale and offset, so mixed-up channels show in the values: byte 100
  // in channel 2 becomes 100 * 2 + 0.25 = 200.25. The maps reverse the first three channels, with
  // channel 0 in plane 2 and channel 2 in plane 0.
  const float scales[4] = {1.0f / 255, 1.0f / 255, 2.0f, 0.0f};
  const int32_t maps[4] = {2, 1, 0, fc.map3};
  // Offset and scale alternate from argument 6 to 13, and the four plane numbers follow as 14 to
  // 17.
  for (uint32_t c = 0; c < 4; ++c) {
    SetArg(k, 6 + 2 * c, offsets[c]);
    SetArg(k, 7 + 2 * c, scales[c]);
    SetArg(k, 14 + c, maps[c]);
  }
  Launch(k, Groups(w, kTile), Groups(h, kTile));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(out[maps[c] * plane + y * w + x],
                  in[(y * w + x) * 4 + c] * scales[c] + offsets[c])
            << x << "," << y << " channel " << c;
      }
      // Scale 0 and offset 0 must produce real zeros over the -9 the buffer was filled with;
      // skipping the channel would leave the -9 in place.
      if (fc.planes == 4) {
        ASSERT_EQ(out[3 * plane + y * w + x], 0.0f) << x << "," << y;
      }
      // The extra plane behind the output. With three planes this is the place where a fourth
      // channel would have gone, so a map of -1 that is not honoured is noticed here.
      ASSERT_EQ(out[fc.planes * plane + y * w + x], -9.0f)
          << "written past the planes at " << x << "," << y;
    }
  }
  ze->Mem.pfnFree(context, out);
}

// 5 x 3 is smaller than a tile in both directions, and 7 x 9 is narrower but taller, so there a
// whole tile does not fit anywhere in the image.
INSTANTIATE_TEST_SUITE_P(Planes, FlattenTest,
                         // 20 x 12: the last tile column and row are moved back.
                         ::testing::Values(FlattenCase{"FourPlanes", 3, 4, 20, 12},
                                           FlattenCase{"ThreePlanes", -1, 3, 20, 12},
                                           FlattenCase{"NarrowerThanATile", 3, 4, 5, 3},
                                           FlattenCase{"ThreePlanesNarrow", -1, 3, 7, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// Values from -3 to 3 must arrive bit for bit in the fourth of four stacked planes, while the
// first three keep their -9.
TEST_F(ProgramKernelsTest, CopySurfaceCopiesTheImageIntoItsPlaneUnchanged) {
  constexpr int32_t kW = 13, kH = 10;  // tiles moved back at the right and bottom edges
  const std::vector<float> in = RandomFloats(kW * kH, -3.0f, 3.0f, 81);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, in.data());
  const size_t kPlane = static_cast<size_t>(kW) * kH;
  auto* out = static_cast<float*>(Shared(4 * kPlane * sizeof(float)));
  std::fill(out, out + 4 * kPlane, -9.0f);
  ze_kernel_handle_t k = ProgramKernel(varkon_program_copy_surface_module,
                                       varkon_program_copy_surface_module_size, "CopySurface");
  SetArg(k, 0, src);
  SetArg(k, 1, out);
  for (uint32_t i = 2; i < 5; ++i) SetArg(k, i, uint32_t{0});
  // The destination is addressed in rows: 3 * 10 = 30 rows of 13 floats skip 390 values, which is
  // exactly three planes. The next argument gives the row width this relies on.
  SetArg(k, 5, static_cast<uint32_t>(3 * kH));  // the fourth plane
  SetArg(k, 6, static_cast<uint32_t>(kW));
  Launch(k, Groups(kW, kTile), Groups(kH, kTile));
  for (size_t i = 0; i < 3 * kPlane; ++i) ASSERT_EQ(out[i], -9.0f) << "plane " << i / kPlane;
  for (size_t i = 0; i < kPlane; ++i) ASSERT_EQ(out[3 * kPlane + i], in[i]) << i;
  ze->Mem.pfnFree(context, out);
}

// Grey NV12 frames through an identity tone curve: what reaches the output is the gain and
// the BT.709 transfer function, with the chroma left at its offset.
struct ToneCase {
  // One gain for the whole table, and whether the output is squeezed into the restricted range.
  const char* name;
  float gain;
  int32_t out_restricted;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.name; }

class ToneMappingTest : public ProgramKernelsTest,
                        public ::testing::WithParamInterface<ToneCase> {};

// Linear below 0.018 and a power curve above, held at 1 from there on. At the joint the linear
// part gives 4.5 * 0.018 = 0.081, and the power part nearly the same.
float Bt709(float v) {
  if (v < 0.018f) return 4.5f * v;
  return v <= 1.0f ? 1.099f * std::pow(v, 0.45f) - 0.099f : 1.0f;
}

// Scales a full-range byte by scale / 256 with ties going to the even number, then adds 16. A low
// byte of 0 after adding 128 means the fraction was exactly one half: 12 * 224 / 256 is 10.5,
// rounds up to 11, and clearing the lowest bit gives 10, result 26. White with scale 220 gives 219
// + 16 = 235.
int Restricted(int v, int scale, int top) {
  const int product = v * scale + 128;
  int r = product >> 8;
  if ((product & 0xff) == 0) r &= ~1;
  return std::clamp(r + 16, 16, top);
}

TEST_P(ToneMappingTest, GreyFramesFollowTheGainAndTheTransferFunction) {
  const ToneCase& c = GetParam();
  constexpr uint32_t kW = 72, kH = 6;  // two tiles across, the second one partial
  // Neutral chroma of 128 everywhere makes the frame grey. The luma steps of 7 modulo 256 run
  // through every byte value, as 7 is odd and the frame has 432 pixels.
  std::vector<uint8_t> in(kW * kH * 3 / 2, 128);
  for (uint32_t i = 0; i < kW * kH; ++i) in[i] = static_cast<uint8_t>((i * 7) % 256);
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  // 2049 samples and one more: reading between samples takes entries i and i + 1, and at the very
  // end i is 2048. The curve table has 257 samples and a spare entry for the same reason.
  auto* gain = static_cast<float*>(Shared(2050 * sizeof(float)));
  std::fill(gain, gain + 2050, c.gain);
  auto* curve = static_cast<float*>(Shared(258 * sizeof(float)));
  for (int k = 0; k <= 256; ++k) curve[k] = k / 256.0f;
  curve[257] = 1.0f;
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_global_tone_mapping_module,
                    varkon_program_global_tone_mapping_module_size, "tonemapping_2d");
  SetArg(k, 0, gain);
  SetArg(k, 1, curve);
  SetArg(k, 2, PlaneView(src, kW, kH, 0));
  SetArg(k, 3, PlaneView(src, kW, kH, 1));
  SetArg(k, 4, PlaneView(dst, kW, kH, 0));
  SetArg(k, 5, PlaneView(dst, kW, kH, 1));
  const int32_t offsets[3] = {0, 128, 128};
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 6, sizeof offsets, offsets), ZE_RESULT_SUCCESS);
  // Each row takes the luma alone, so the three colours come out equal to it and the pixel follows
  // the grey path.
  const float yuv2rgb[9] = {1, 0, 0, 1, 0, 0, 1, 0, 0};
  // The first row averages the colours. The other two rows each add up to 0, so equal colours give
  // zero chroma, and the offset of 128 is what remains.
  const float rgb2yuv[9] = {1.0f / 3, 1.0f / 3, 1.0f / 3, 0.5f,  -0.25f,
                            -0.25f,   -0.25f,   0.5f,     -0.25f};
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 7, sizeof yuv2rgb, yuv2rgb), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 8, sizeof rgb2yuv, rgb2yuv), ZE_RESULT_SUCCESS);
  // From here on the scalar parameters, in the order of ToneParameters from a to out_restricted.
  // With grey pixels the first three do not affect the reference.
  SetArg(k, 9, int32_t{2});
  SetArg(k, 10, 0.1f);
  SetArg(k, 11, 0.1f);
  SetArg(k, 12, 1.0f);
  SetArg(k, 13, int32_t{0});
  SetArg(k, 14, c.out_restricted);
  // A group covers 64 x 2 pixels, so 72 x 6 needs 2 x 3 groups.
  Launch(k, Groups(kW, 64), Groups(kH, 2));
  std::vector<uint8_t> out(kW * kH * 3 / 2);
  Download(dst, out.data());
  for (uint32_t i = 0; i < kW * kH; ++i) {
    // The float path may land either side of a rounding boundary.
    const float level = std::min(1.0f, c.gain) * (in[i] / 255.0f);
    // Rounds to the nearest byte. With gain 0.5, byte 255 has level 0.5; the transfer function
    // gives about 0.7055, and 179.9 rounds to 180. Gains above 1 would be held at 1 by the line
    // above.
    int expected = static_cast<int>(std::floor(255.0f * Bt709(level) + 0.5f));
    if (c.out_restricted != 0) expected = Restricted(expected, 220, 235);
    ASSERT_NEAR(out[i], expected, 1) << "pixel " << i << " of level " << int{in[i]};
  }
  // Chroma is compared exactly, without the tolerance used for luma. The restricted form of 128 is
  // (28672 + 128) >> 8 = 112, plus 16, so it is 128 in both ranges.
  const int chroma = c.out_restricted != 0 ? Restricted(128, 224, 240) : 128;
  for (uint32_t i = kW * kH; i < out.size(); ++i) ASSERT_EQ(out[i], chroma) << i;
  ze->Mem.pfnFree(context, gain);
  ze->Mem.pfnFree(context, curve);
}

INSTANTIATE_TEST_SUITE_P(Gains, ToneMappingTest,
                         ::testing::Values(ToneCase{"UnitGain", 1.0f, 0},
                                           ToneCase{"HalfGain", 0.5f, 0},
                                           ToneCase{"RestrictedOutput", 1.0f, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Random NV12 frames with coloured pixels against the kernel's arithmetic written pixel by
// pixel: the BT.709 transfer function sampled at 4096 steps and read between samples, each
// level scaled by the reciprocal of 255, the gain by that of the last gain value, each colour
// as its luma term plus its chroma share. Every output byte must match: a fault in how the
// vector lanes, the tiles or the skipped branches cover the pixels shows as a mismatch.
struct ToneReferenceCase {
  const char* name;
  uint32_t width, height;
  float gain_low, gain_high;  // the gain table rises from low to high, with noise
  bool random_curve;          // a random rising curve instead of the identity
  bool wide_matrices;         // random matrices and offsets that push colours past [0, 1]
  int32_t a;
  float beta, kappa, last_gain;
  int32_t in_restricted, out_restricted;
  bool baseline;  // the module built for baseline x86-64
};

void PrintTo(const ToneReferenceCase& c, std::ostream* os) { *os << c.name; }

class ToneMappingReferenceTest : public ProgramKernelsTest,
                                 public ::testing::WithParamInterface<ToneReferenceCase> {};

// The values handed to the kernel, gathered so that ReferencePixel reads the very same ones. gain
// has 2050 and curve 258 entries, o holds the offsets of Y, U and V, m the matrix to colours and n
// the matrix back, both row by row.
struct ToneParameters {
  std::vector<float> gain, curve;
  int32_t o[3];
  float m[9], n[9];
  int32_t a;
  float beta, kappa, last_gain;
  int32_t in_restricted, out_restricted;
};

float SampledBt709(float v) {
  // Built once, on the first call, and shared by later ones. Entry 4097 repeats the last sample,
  // so that an input of 1 can read table[i + 1] with i = 4096.
  static const std::vector<float> table = [] {
    std::vector<float> t(4098);
    for (int i = 0; i <= 4096; ++i) {
      const float x = static_cast<float>(i) / 4096;
      t[i] = x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f;
    }
    t[4097] = t[4096];
    return t;
  }();
  // Written so that NaN fails the comparison and becomes 0. Limiting to [0, 1] also keeps the
  // table index within 0..4096.
  const float held = std::min(v > 0.0f ? v : 0.0f, 1.0f);
  const float x = held * 4096.0f;
  const int i = static_cast<int>(x);
  const float f = x - static_cast<float>(i);
  const float encoded = table[i] + (table[i + 1] - table[i]) * f;
  // Below 0.018 the straight line is evaluated directly, not read from the table. In the step that
  // contains the joint, the interpolated value would mix the line with the power curve.
  return held < 0.018f ? 4.5f * held : encoded;
}

// x must lie between 0 and the index of the last real sample, which the callers ensure by limiting
// colours to [0, 1] first. x = 2.25 gives a quarter of entry 3 and three quarters of entry 2. The
// form differs from the interpolation in SampledBt709 and rounds differently, so the two are not
// interchangeable.
float Between(const std::vector<float>& table, float x) {
  const int i = static_cast<int>(x);
  const float f = x - static_cast<float>(i);
  return table[i + 1] * f + table[i] * (1.0f - f);
}

float Unit(float v) { return std::min(1.0f, v < 0.0f ? 0.0f : v); }

// Holds the value within +-4096 first, so that the conversion to int is defined. Halves round
// upwards: -2.5 has floor -3 and fraction 0.5, which gives -2, and with an offset of 128 the byte
// 126. The offset is added after rounding and the byte limit comes last.
int RoundedByte(float v, int32_t offset) {
  v = std::min(v > -4096.0f ? v : -4096.0f, 4096.0f);
  const float whole = std::floor(v);
  const int up = v - whole >= 0.5f ? 1 : 0;
  return std::clamp(static_cast<int>(whole) + up + offset, 0, 255);
}

// One pixel: its luma byte, and its parts of the block's U and V.
struct TonePixel {
  int y;
  float u, v;
};

// Follows one pixel through the kernel's steps: bytes to levels, matrix to colours, tone curve,
// gain, transfer function, matrix back. Luma is finished here; U and V are returned as raw
// fractions, because rounding them before the average over the 2x2 block would change the result.
TonePixel ReferencePixel(const ToneParameters& p, int y_byte, int u_byte, int v_byte) {
  const auto level = [&](int value, int32_t offset, float range) {
    float widened = static_cast<float>(value);
    if (p.in_restricted != 0) {
      // Spreads the restricted range before the offset is taken off: with range 220 a byte of 16
      // becomes 0 and 235 becomes 219 * 256 / 220 = 254.8; chroma 128 with range 224 stays 128.
      // Bytes outside the range are limited to 0..255.
      widened = std::min(255.0f, std::max(0.0f, static_cast<float>(value - 16) * 256.0f / range));
    }
    return (widened - static_cast<float>(offset)) * (1.0f / 255.0f);
  };
  const float y = level(y_byte, p.o[0], 220.0f);
  const float u = level(u_byte, p.o[1], 224.0f);
  const float v = level(v_byte, p.o[2], 224.0f);
  float c[3];
  for (int r = 0; r < 3; ++r) {
    // The two chroma products are added first and then joined to the luma term. Float addition is
    // not associative, so dropping the parentheses could change the last bit and, in rare cases, a
    // byte.
    c[r] = Unit(p.m[3 * r] * y + (p.m[3 * r + 1] * u + p.m[3 * r + 2] * v));
    c[r] = Unit(Between(p.curve, c[r] * 256.0f));
  }
  const float luma = (c[0] + c[1] + c[2]) * (1.0f / 3.0f);
  // The table is read at the mean of the three colours, with 2048 steps for the unit range. The
  // division by the last gain is written as a multiplication by its reciprocal, which rounds as
  // the kernel does.
  const float g = Between(p.gain, luma * 2048.0f) * (1.0f / p.last_gain);
  // Darkening scales the three colours alike and keeps their ratios. The branches below apply from
  // a gain of 1 upwards, where plain scaling could push a colour past 1.
  if (g < 1.0f) {
    for (float& x : c) x = Unit(x * g);
  } else if (c[0] == c[1] && c[1] == c[2]) {
    for (float& x : c) x = Unit(luma * g);
  } else {
    const float lp = luma * g;
    const float d[3] = {c[0] - luma, c[1] - luma, c[2] - luma};
    const float highest = std::max(std::max(d[1], d[2]), d[0]);
    // The largest factor for the differences that keeps the highest colour at or below 1: with lp
    // = 0.6 and a highest difference of 0.2 it is 0.4 / 0.2 = 2. Without a positive difference
    // there is nothing to hold back, and 255 stands for no limit.
    const float s = highest > 0.0f ? (1.0f - lp) / highest : 255.0f;
    const float lift = 1.0f + p.beta;
    // Shrinks from 1 towards 0 as the brightened luma nears 1 + beta, and is held at 0 beyond it.
    // With beta 0.5, luma 0.5 and lp 0.6 it is 0.9 / 1.0 = 0.9.
    const float q = std::max(lift - lp, 0.0f) / (lift - luma);
    float power = q;
    // Raises q to the power a by repeated multiplication; values of a below 1 count as 1. With a =
    // 2 the example above gives 0.81.
    for (int t = 1; t < std::max(p.a, 1); ++t) power *= q;
    const float tp = (g + p.kappa) / (1.0f + p.kappa) * power;
    const float k = tp < s ? tp : s;
    // Puts the scaled differences back around the brightened luma. With gain 1.2, kappa 0 and
    // power 0.81 the factor is 0.972, below the limit of 2, so the highest colour becomes 0.2 *
    // 0.972 + 0.6 = 0.794.
    for (int r = 0; r < 3; ++r) c[r] = d[r] * k + lp;
  }
  for (float& x : c) x = SampledBt709(x);
  TonePixel out;
  out.y = RoundedByte((p.n[0] * c[0] + p.n[1] * c[1] + p.n[2] * c[2]) * 255.0f, p.o[0]);
  if (p.out_restricted != 0) out.y = Restricted(out.y, 220, 235);
  out.u = p.n[3] * c[0] + p.n[4] * c[1] + p.n[5] * c[2];
  out.v = p.n[6] * c[0] + p.n[7] * c[1] + p.n[8] * c[2];
  return out;
}

TEST_P(ToneMappingReferenceTest, EveryByteFollowsThePixelFormula) {
  const ToneReferenceCase& c = GetParam();
  // Held by pointer because the configuration is optional but has to last until the end of the
  // test. It is set before the kernel is created further down.
  std::unique_ptr<ScopedDriverConfig> config;
  if (c.baseline) config = std::make_unique<ScopedDriverConfig>("baseline_kernels=1");
  const uint32_t w = c.width, h = c.height;
  // The seed depends on the size, so cases of the same size share their input frame and differ in
  // their parameters alone.
  const std::vector<uint8_t> in = RandomBytes(w * h * 3 / 2, w * 131 + h);
  std::mt19937 rng(w + 7 * h);
  const auto uniform = [&](float lo, float hi) {
    return std::uniform_real_distribution<float>(lo, hi)(rng);
  };
  ToneParameters p;
  p.gain.resize(2050);
  for (int i = 0; i <= 2048; ++i) {
    // A straight rise from low to high with up to 3 percent of noise per entry, so that
    // neighbouring entries differ and reading the wrong one changes the result.
    p.gain[i] = (c.gain_low + (c.gain_high - c.gain_low) * static_cast<float>(i) / 2048) *
                uniform(0.97f, 1.03f);
  }
  // Spare entry for reading between samples at the very end of the table.
  p.gain[2049] = p.gain[2048];
  p.curve.resize(258);
  float total = 0.0f;
  for (int k = 0; k <= 256; ++k) {
    p.curve[k] = c.random_curve ? total : static_cast<float>(k) / 256;
    // Added after the entry is stored, so the random curve starts at 0; the steps are not
    // negative, so it never falls. The draw happens for the identity curve too, which keeps the
    // later draws for the wide matrices independent of this choice.
    total += uniform(0.0f, 2.0f / 256);
  }
  if (c.random_curve) {
    // Divides by the last entry to end at 1. That entry is itself rewritten only in the last round
    // of the loop, so the divisor stays the same throughout.
    for (int k = 0; k <= 256; ++k) p.curve[k] = std::min(1.0f, p.curve[k] / p.curve[256]);
  }
  p.curve[257] = 1.0f;
  const float bt709_to_rgb[9] = {1.0f, 0.0f,     1.28033f, 1.0f,     -0.21482f,
                                 -0.38059f, 1.0f, 2.12798f, 0.0f};
  const float rgb_to_bt709[9] = {0.2126f,   0.7152f,   0.0722f, -0.09991f, -0.33609f,
                                 0.436f,    0.615f,    -0.55861f, -0.05639f};
  const int32_t offsets[3] = {0, 128, 128};
  std::copy(offsets, offsets + 3, p.o);
  std::copy(bt709_to_rgb, bt709_to_rgb + 9, p.m);
  std::copy(rgb_to_bt709, rgb_to_bt709 + 9, p.n);
  // Random coefficients push colours below 0 and above 1, and offsets from -20 to 279 push bytes
  // past both ends, so the limits in each step take effect. m[0] is set back to 1, so the first
  // colour follows the luma directly.
  if (c.wide_matrices) {
    for (float& x : p.m) x = uniform(-3.0f, 3.0f);
    for (float& x : p.n) x = uniform(-2.0f, 2.0f);
    p.m[0] = 1.0f;
    for (int32_t& o : p.o) o = static_cast<int32_t>(rng() % 300) - 20;
  }
  p.a = c.a;
  p.beta = c.beta;
  p.kappa = c.kappa;
  p.last_gain = c.last_gain;
  p.in_restricted = c.in_restricted;
  p.out_restricted = c.out_restricted;

  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, w, h, in.data());
  ze_image_handle_t dst =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, w, h, nullptr);
  auto* gain = static_cast<float*>(Shared(2050 * sizeof(float)));
  std::copy(p.gain.begin(), p.gain.end(), gain);
  auto* curve = static_cast<float*>(Shared(258 * sizeof(float)));
  std::copy(p.curve.begin(), p.curve.end(), curve);
  ze_kernel_handle_t k =
      ProgramKernel(varkon_program_global_tone_mapping_module,
                    varkon_program_global_tone_mapping_module_size, "tonemapping_2d");
  SetArg(k, 0, gain);
  SetArg(k, 1, curve);
  SetArg(k, 2, PlaneView(src, w, h, 0));
  SetArg(k, 3, PlaneView(src, w, h, 1));
  SetArg(k, 4, PlaneView(dst, w, h, 0));
  SetArg(k, 5, PlaneView(dst, w, h, 1));
  // The offsets and the two matrices are passed by value as whole blocks, 12 and twice 36 bytes,
  // where the tables above are passed as pointers to shared memory.
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 6, sizeof p.o, p.o), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 7, sizeof p.m, p.m), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 8, sizeof p.n, p.n), ZE_RESULT_SUCCESS);
  SetArg(k, 9, p.a);
  SetArg(k, 10, p.beta);
  SetArg(k, 11, p.kappa);
  SetArg(k, 12, p.last_gain);
  SetArg(k, 13, p.in_restricted);
  SetArg(k, 14, p.out_restricted);
  // A width of 150 needs three groups of 64 with 22 columns in the last, and 46 fits into one
  // partial group.
  Launch(k, Groups(w, 64), Groups(h, 2));
  std::vector<uint8_t> out(in.size());
  Download(dst, out.data());

  const uint8_t* uv = in.data() + w * h;
  for (uint32_t cy = 0; cy < h / 2; ++cy) {
    for (uint32_t cx = 0; cx < w / 2; ++cx) {
      // Byte offset of the pair that the four pixels of this block share, used for the input as
      // well as for the output. Width and height have to be even for it.
      const size_t chroma = 2 * (cy * (w / 2) + cx);
      float u_sum = 0.0f, v_sum = 0.0f;
      for (uint32_t dy = 0; dy < 2; ++dy) {
        for (uint32_t dx = 0; dx < 2; ++dx) {
          const size_t i = (2 * cy + dy) * w + 2 * cx + dx;
          const TonePixel px = ReferencePixel(p, in[i], uv[chroma], uv[chroma + 1]);
          ASSERT_EQ(int{out[i]}, px.y) << "luma at " << 2 * cx + dx << ", " << 2 * cy + dy;
          u_sum += px.u;
          v_sum += px.v;
        }
      }
      // The four raw parts are summed first, then scaled and averaged, and rounded once. Rounding
      // per pixel would give a different byte for many blocks. The restricted range is applied to
      // the rounded byte.
      int u = RoundedByte(u_sum * 255.0f / 4.0f, p.o[1]);
      int v = RoundedByte(v_sum * 255.0f / 4.0f, p.o[2]);
      if (p.out_restricted != 0) {
        u = Restricted(u, 224, 240);
        v = Restricted(v, 224, 240);
      }
      ASSERT_EQ(int{out[w * h + chroma]}, u) << "U at " << cx << ", " << cy;
      ASSERT_EQ(int{out[w * h + chroma + 1]}, v) << "V at " << cx << ", " << cy;
    }
  }
  ze->Mem.pfnFree(context, gain);
  ze->Mem.pfnFree(context, curve);
}

// Gains from 0.4 to 1.8 put pixels of one lane group on both sides of the gain 1; 0.3 to 0.9
// keeps every pixel below it. Widths of 150 and 46 end in partial tiles.
INSTANTIATE_TEST_SUITE_P(
    Frames, ToneMappingReferenceTest,
    ::testing::Values(
        ToneReferenceCase{"Bt709", 150, 10, 0.4f, 1.8f, true, false, 2, 3.0118f, 0.0f, 1.0f, 1, 1,
                          false},
        ToneReferenceCase{"FullRange", 150, 10, 0.4f, 1.8f, true, false, 3, 0.5f, 0.3f, 1.0f, 0,
                          0, false},
        ToneReferenceCase{"AllBelowOne", 46, 6, 0.3f, 0.9f, true, false, 2, 1.0f, 0.0f, 1.0f, 1,
                          0, false},
        ToneReferenceCase{"IdentityCurveHalvingKappa", 128, 4, 0.9f, 1.5f, false, false, 0,
                          0.2f, 1.0f, 1.3f, 0, 1, false},
        ToneReferenceCase{"WideMatrices", 150, 10, 0.2f, 2.5f, true, true, 1, 0.0f, 0.7f, 0.9f,
                          1, 0, false},
        ToneReferenceCase{"BaselineBuild", 150, 10, 0.4f, 1.8f, true, false, 2, 3.0118f, 0.3f,
                          1.0f, 1, 1, true},
        ToneReferenceCase{"BaselineWideMatrices", 46, 6, 0.2f, 2.5f, true, true, 3, 0.5f, 1.0f,
                          1.0f, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The bins and the valid map have half the size of the luma image, so 40 x 24 luma goes with 20 x
// 12 entries. Launches count groups of 4 x 4 of these entries, 5 x 3 in total.
class CasLiteTest : public ProgramKernelsTest {
 protected:
  static constexpr int kW = 40, kH = 24, kHalfW = kW / 2, kHalfH = kH / 2;
  ze_kernel_handle_t CasKernel(const char* name) {
    return ProgramKernel(varkon_program_cas_lite_module, varkon_program_cas_lite_module_size, name);
  }
};

TEST_F(CasLiteTest, LumaBinsDerivativesAndValidPixels) {
  std::vector<uint8_t> luma = RandomBytes(kW * kH, 91);
  for (int i = 0; i < kW * kH; i += 11) luma[i] = i % 2 == 0 ? 1 : 254;  // never valid
  // Reference read with the edge pixels repeated, used for the 5 x 5 window of the bins and the 3
  // x 3 window of the derivatives.
  auto Y = [&](int x, int y) { return int{luma[Clamp(y, 0, kH - 1) * kW + Clamp(x, 0, kW - 1)]}; };
  ze_image_handle_t src =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, luma.data());
  ze_image_handle_t bins =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kHalfW, kHalfH, nullptr);
  ze_image_handle_t derivatives =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  ze_image_handle_t valid =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kHalfW, kHalfH, nullptr);
  ze_kernel_handle_t k = CasKernel("calc_luma_bin");
  SetArg(k, 0, src);
  SetArg(k, 1, bins);
  SetArg(k, 2, derivatives);
  SetArg(k, 3, valid);
  // The last row and column that may be valid, 7 and 15. Together with the first ones at 4 they
  // leave a frame of four entries on each side.
  SetArg(k, 4, int32_t{kHalfH - 5});
  SetArg(k, 5, int32_t{kHalfW - 5});
  Launch(k, kHalfW / 4, kHalfH / 4);
  std::vector<uint8_t> got_bins(kHalfW * kHalfH), got_valid(kHalfW * kHalfH);
  std::vector<uint16_t> got_derivatives(kW * kH);
  Download(bins, got_bins.data());
  Download(valid, got_valid.data());
  Download(derivatives, got_derivatives.data());
  for (int y = 0; y < kHalfH; ++y) {
    for (int x = 0; x < kHalfW; ++x) {
      int sum = 0;
      for (int dx = -2; dx <= 2; ++dx) {
        int column = 0;
        for (int dy = -2; dy <= 2; ++dy) column += Y(2 * x + dx, 2 * y + dy);
        // Each column sum loses its two lowest bits before the columns are added. Shifting the
        // total once instead would keep bits that are dropped here and could move a value into the
        // next bin.
        sum += column >> 2;
      }
      // 41 / 512 brings the window sum to about half the mean level, 0 to 127, and the last shift
      // makes 16 bins of it. A flat level of 200 gives columns of 1000 >> 2 = 250, a sum of 1250,
      // 1250 * 41 >> 9 = 100, and bin 12.
      ASSERT_EQ(got_bins[y * kHalfW + x], std::min(std::max((sum * 41) >> 9, 0), 127) >> 3)
          << x << "," << y;
      const int c = Y(2 * x, 2 * y);
      const bool inside = x >= 4 && x <= kHalfW - 5 && y >= 4 && y <= kHalfH - 5;
      // Valid means a luma from 3 to 252 at the even pixel of the block and a position inside the
      // frame, which here is columns 4 to 15 and rows 4 to 7.
      ASSERT_EQ(got_valid[y * kHalfW + x], c > 2 && c < 253 && inside ? 1 : 0) << x << "," << y;
    }
  }
  for (int v = 0; v < kH; ++v) {
    for (int u = 0; u < kW; ++u) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += Y(u + dx, v + dy);
      }
      // Difference between the 3 x 3 sum and nine times the centre, without sign and held at 511.
      // A flat area gives 0; a single pixel of 100 on black gives |100 - 900| = 800 and so 511.
      // This map has the full luma size, unlike the other two outputs.
      ASSERT_EQ(got_derivatives[v * kW + u], std::min(std::abs(sum - 9 * Y(u, v)), 511))
          << u << "," << v;
    }
  }
}

TEST_F(CasLiteTest, SignalMetricAndHistogramVotes) {
  std::mt19937 rng(93);
  std::vector<uint16_t> derivatives(kW * kH);
  // Mostly small derivatives, so that sums fall inside the voting range.
  for (uint16_t& d : derivatives) d = static_cast<uint16_t>(rng() % (rng() % 4 == 0 ? 512 : 40));
  // The kernel's other inputs are made up here and not taken from calc_luma_bin, so the two
  // kernels are tested independently. About a quarter of the entries are marked invalid.
  std::vector<uint8_t> bins(kHalfW * kHalfH), valid(kHalfW * kHalfH);
  for (uint8_t& b : bins) b = static_cast<uint8_t>(rng() % 16);
  for (uint8_t& v : valid) v = static_cast<uint8_t>(rng() % 4 != 0);
  // One entry per luma bin, hence 16 in each table. The ranges drawn below go to the kernel and to
  // the reference alike.
  int32_t rm[16], lg[16], offsets[16], shifts[16];
  for (int i = 0; i < 16; ++i) {
    rm[i] = 64 + static_cast<int32_t>(rng() % 63);
    lg[i] = 1 + static_cast<int32_t>(rng() % 7);
    offsets[i] = static_cast<int32_t>(rng() % 200);
    shifts[i] = static_cast<int32_t>(rng() % 9) - 2;  // -2 .. 6: left shifts, none, round shifts
  }
  const int32_t low_th = 30, slope = 21;
  ze_image_handle_t d_image =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, derivatives.data());
  ze_image_handle_t v_image =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kHalfW, kHalfH, valid.data());
  ze_image_handle_t b_image =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kHalfW, kHalfH, bins.data());
  ze_image_handle_t metric =
      NewImage(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, kHalfW, kHalfH, nullptr);
  auto* histogram = static_cast<uint32_t*>(Shared(256 * sizeof(uint32_t)));
  // Cleared beforehand, because the entries are compared directly with the counts of the
  // reference, which start from nothing.
  std::fill(histogram, histogram + 256, 0u);
  ze_kernel_handle_t k = CasKernel("smetric_apu");
  SetArg(k, 0, d_image);
  SetArg(k, 1, v_image);
  SetArg(k, 2, b_image);
  SetArg(k, 3, metric);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 4, sizeof rm, rm), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 5, sizeof lg, lg), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 6, sizeof offsets, offsets), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 7, sizeof shifts, shifts), ZE_RESULT_SUCCESS);
  SetArg(k, 8, histogram);
  SetArg(k, 9, low_th);
  SetArg(k, 10, slope);
  Launch(k, kHalfW / 4, kHalfH / 4);
  std::vector<uint8_t> got(kHalfW * kHalfH);
  Download(metric, got.data());
  // The reference gets the same maps and tables as the kernel, with the parameters in the order
  // rm, lg, offsets, shifts, low_th, slope. Any change to the draws above reaches both sides.
  const SignalMetric want = SignalMetricReference(
      derivatives, kW, kH, bins, valid, {rm, lg, offsets, shifts, low_th, slope});
  for (int y = 0; y < kHalfH; ++y) {
    for (int x = 0; x < kHalfW; ++x) {
      ASSERT_EQ(got[y * kHalfW + x], want.metric[y * kHalfW + x]) << x << "," << y;
    }
  }
  // Guards the comparison that follows: with few or no votes, an almost empty histogram would
  // match without having tested anything.
  ASSERT_GT(want.votes, 20) << "the case must exercise the votes";
  for (int i = 0; i < 256; ++i) EXPECT_EQ(histogram[i], want.histogram[i]) << "entry " << i;
  ze->Mem.pfnFree(context, histogram);
}

}  // namespace
}  // namespace varkon::testing
