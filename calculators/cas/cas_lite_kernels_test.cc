// The kernels of "cas_lite" on the CPU Level Zero driver, against per-pixel references written
// from the integer rules: half sizes that end inside a tile, frame edges on every side, frames
// wide enough for tiles away from every edge (which take whole-row vector paths), and settings
// whose products wrap or leave those paths' lane widths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernels/testing/program_kernel_test.h"
#include "kernels/testing/signal_metric_reference.h"
#include "varkon_program_cas_lite_module.h"

namespace varkon::testing {
namespace {

// Applied to coordinates, this repeats the edge pixels outside the frame.
int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// A luma plane of flat areas, ramps, strong edges and noise.
std::vector<uint8_t> TestLuma(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> luma(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The left third is flat at 60, the middle is a ramp and the right third is flat at 200. In
      // a 38 x 22 frame these are columns 0 to 11, 12 to 24 and 25 to 37.
      int v = x < w / 3 ? 60 : (x < 2 * w / 3 ? 4 * y + 2 * x : 200);
      // Noise of -30 to 29 on every fourth tile of 5 x 3 pixels, in a diagonal pattern. Random
      // numbers are drawn in these tiles only, so changing the pattern changes all the noise that
      // follows.
      if ((x / 5 + y / 3) % 4 == 0) v += static_cast<int>(rng() % 60) - 30;
      // One bright row across the frame gives a strong edge over all three areas.
      if (y == h / 2) v = 250;
      // The ramp with noise can leave the byte range: in a 74 x 42 frame it reaches 4 * 41 + 2 *
      // 48 = 260, stored as 255.
      luma[y * w + x] = static_cast<uint8_t>(Clamp(v, 0, 255));
    }
  }
  return luma;
}

class CasLiteKernelsTest : public ProgramKernelTest {
 protected:
  ze_kernel_handle_t CasKernel(const char* name) {
    return ProgramKernel(varkon_program_cas_lite_module, varkon_program_cas_lite_module_size, name);
  }
  template <class T>
  std::vector<T> Download(ze_image_handle_t image, int w, int h) {
    return ProgramKernelTest::Download<T>(image, static_cast<size_t>(w) * h);
  }
};

// Each case runs on the driver's every thread (a batch of one or a few groups) and on one
// thread (one batch of all groups, where neighbouring groups share work and votes).
template <class Case>
class CasCaseTest : public CasLiteKernelsTest,
                    public ::testing::WithParamInterface<std::tuple<Case, const char*>> {
 protected:
  void SetUp() override {
    // The driver configuration is set before the base SetUp and dropped after the base TearDown,
    // so it holds for the whole time the base class works with the driver.
    config_ = std::make_unique<ScopedDriverConfig>(std::get<1>(this->GetParam()));
    CasLiteKernelsTest::SetUp();
  }
  void TearDown() override {
    CasLiteKernelsTest::TearDown();
    config_.reset();
  }
  const Case& TestCase() const { return std::get<0>(this->GetParam()); }

 private:
  std::unique_ptr<ScopedDriverConfig> config_;
};

const auto kDrivers = ::testing::Values("threads=0", "threads=1");

template <class Info>
std::string CaseName(const Info& info) {
  // GoogleTest needs a distinct name for each combination, so the one-thread run gets a suffix:
  // "Defaults" and "DefaultsOneThread".
  return std::string(std::get<0>(info.param).name) +
         (std::string(std::get<1>(info.param)) == "threads=1" ? "OneThread" : "");
}

struct TextureCase {
  const char* name;
  int w, h;
  // regulator turns the local brightness range into the threshold for differences. low_th is taken
  // off the count of alternating differences, and slope, in sixteenths, scales the rest to a
  // texture level.
  int32_t regulator, low_th, slope;
  // In 64ths, how far each factor map is lifted from the texture level towards 63; 0 leaves the
  // level as it is.
  uint8_t alfa_os, alfa_us;
};

// Everything the texture kernel writes, computed pixel by pixel.
struct TextureReference {
  // ymin and ymax have the size of the frame; texture and the two factor maps have half its width
  // and height.
  std::vector<uint8_t> ymin, ymax, texture;
  std::vector<uint16_t> alfa_os, alfa_us;
};

TextureReference ReferenceTexture(const std::vector<uint8_t>& luma, const TextureCase& c) {
  const int w = c.w, h = c.h, hw = w / 2, hh = h / 2;
  auto Y = [&](int x, int y) { return int{luma[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]}; };
  // Steps in x and y: vertical, horizontal and the two diagonals.
  const int dirs[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
  // For each direction, the largest and smallest of the five pixels centred on (u, v).
  auto lines = [&](int u, int v, int* max_of, int* min_of) {
    for (int d = 0; d < 4; ++d) {
      max_of[d] = 0;
      min_of[d] = 255;
      for (int t = -2; t <= 2; ++t) {
        const int p = Y(u + t * dirs[d][0], v + t * dirs[d][1]);
        max_of[d] = std::max(max_of[d], p);
        min_of[d] = std::min(min_of[d], p);
      }
    }
  };
  TextureReference ref;
  ref.ymin.resize(w * h);
  ref.ymax.resize(w * h);
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      int M[4], m[4];
      lines(u, v, M, m);
      const int q = Y(u, v);
      int offered_max = 0, offered_min = 255;
      for (int d = 0; d < 4; ++d) {
        // Each line offers one limit, the one nearer to the pixel, and a tie offers the maximum.
        // For q = 100 on a line from 90 to 130, 10 < 30 offers the minimum 90; for q = 120 it
        // offers the maximum 130.
        if (q - m[d] < M[d] - q) {
          offered_min = std::min(offered_min, m[d]);
        } else {
          offered_max = std::max(offered_max, M[d]);
        }
      }
      // 0 and 255 double as "nothing offered". If all four lines offered minima, the upper limit
      // falls back to the largest of the four maxima, and the lower limit does the same the other
      // way round. A line that really offers 0 as its maximum therefore counts as no offer.
      ref.ymax[v * w + u] = offered_max == 0 ? *std::max_element(M, M + 4) : offered_max;
      ref.ymin[v * w + u] = offered_min == 255 ? *std::min_element(m, m + 4) : offered_min;
    }
  }
  // Differences above and left of the frame repeat the first one.
  auto dV = [&](int u, int v) {
    // Y alone would repeat row 0 and make the difference above the frame 0. Below the frame no
    // such step is taken: both rows clamp to the last one and the difference is 0.
    v = std::max(v, 0);
    return Y(u, v) - Y(u, v + 1);
  };
  auto dH = [&](int u, int v) {
    u = std::max(u, 0);
    return Y(u, v) - Y(u + 1, v);
  };
  ref.texture.resize(hw * hh);
  ref.alfa_os.resize(hw * hh);
  ref.alfa_us.resize(hw * hh);
  for (int y = 0; y < hh; ++y) {
    for (int x = 0; x < hw; ++x) {
      // Half-size pixel (x, y) is centred on full-size pixel (2x, 2y).
      const int u = 2 * x, v = 2 * y;
      int M[4], m[4];
      lines(u, v, M, m);
      int a = *std::max_element(M, M + 4), b = *std::min_element(m, m + 4);
      // The range also takes in four single pixels at the corners, 4 away on both axes and so
      // beyond the reach of the lines.
      for (int sy : {-4, 4}) {
        for (int sx : {-4, 4}) {
          a = std::max(a, Y(u + sx, v + sy));
          b = std::min(b, Y(u + sx, v + sy));
        }
      }
      // The product is cut to 16 bits and the shifted value to 8 before the limit of 63. With
      // regulator 6 a range of 190 gives 1140 >> 6 = 17. With 300 a range of 220 gives 66000,
      // which wraps to 464 and ends as 7, while 218 gives 65400 and ends as 63. The masks must
      // stay in this order to match.
      const int t_range = Clamp(((((a - b) * c.regulator) & 0xffff) >> 6) & 0xff, 0, 63);
      int pv = 0, nv = 0, ph = 0, nh = 0;
      // The window is 8 x 8 and not symmetric: it reaches 4 pixels up and left but 3 down and
      // right. The comparisons are strict, so a difference equal to the threshold is not counted.
      for (int dy = -4; dy <= 3; ++dy) {
        for (int dx = -4; dx <= 3; ++dx) {
          pv += dV(u + dx, v + dy) > t_range;
          nv += dV(u + dx, v + dy) < -t_range;
          ph += dH(u + dx, v + dy) > t_range;
          nh += dH(u + dx, v + dy) < -t_range;
        }
      }
      // Taking the smaller of the two signs leaves out ramps and single edges, whose differences
      // all point one way. With ph = 10, nh = 8, pv = 3 and nv = 0 the count is 8 + 0 = 8.
      const int count = std::min(ph, nh) + std::min(pv, nv);
      // With low_th 4 and slope 35 a count of 8 gives (4 * 35 + 8) >> 4 = 9. Counts up to 4 give
      // 0, and from 33 on the level stays at 63.
      const int t = Clamp((((count - c.low_th) * c.slope) + 8) >> 4, 0, 63);
      ref.texture[y * hw + x] = t;
      // For t = 9 a setting of 13 gives 9 + ((54 * 13 + 32) >> 6) = 20. A setting of 255 takes t =
      // 0 to 251, well past 63.
      ref.alfa_os[y * hw + x] = t + (((63 - t) * c.alfa_os + 32) >> 6);
      ref.alfa_us[y * hw + x] = t + (((63 - t) * c.alfa_us + 32) >> 6);
    }
  }
  return ref;
}

class TextureMetricTest : public CasCaseTest<TextureCase> {};

TEST_P(TextureMetricTest, MatchesThePerPixelReference) {
  const TextureCase& c = TestCase();
  const int hw = c.w / 2, hh = c.h / 2;
  const std::vector<uint8_t> luma = TestLuma(c.w, c.h, 7);
  ze_image_handle_t y = NewImage(c.w, c.h, &luma);
  ze_image_handle_t ymin = NewImage<uint8_t>(c.w, c.h, nullptr);
  ze_image_handle_t ymax = NewImage<uint8_t>(c.w, c.h, nullptr);
  ze_image_handle_t texture = NewImage<uint8_t>(hw, hh, nullptr);
  ze_image_handle_t alfa_os = NewImage<uint16_t>(hw, hh, nullptr);
  ze_image_handle_t alfa_us = NewImage<uint16_t>(hw, hh, nullptr);
  ze_kernel_handle_t k = CasKernel("minmax_tmetric");
  SetArg(k, 0, y);
  SetArg(k, 1, ymin);
  SetArg(k, 2, ymax);
  SetArg(k, 3, texture);
  SetArg(k, 4, alfa_os);
  SetArg(k, 5, alfa_us);
  SetArg(k, 6, c.regulator);
  SetArg(k, 7, c.low_th);
  SetArg(k, 8, c.slope);
  SetArg(k, 9, c.alfa_os);
  SetArg(k, 10, c.alfa_us);
  // A group covers 4 x 4 half-size pixels, which is 8 x 8 pixels of ymin and ymax. A 75 x 43 frame
  // has 37 x 21 half-size pixels and takes 10 x 6 groups; they span 80 x 48 pixels, so the odd
  // last column and row are written too.
  Launch(k, (hw + 3) / 4, (hh + 3) / 4);
  const TextureReference ref = ReferenceTexture(luma, c);
  EXPECT_EQ(Download<uint8_t>(ymin, c.w, c.h), ref.ymin);
  EXPECT_EQ(Download<uint8_t>(ymax, c.w, c.h), ref.ymax);
  EXPECT_EQ(Download<uint8_t>(texture, hw, hh), ref.texture);
  EXPECT_EQ(Download<uint16_t>(alfa_os, hw, hh), ref.alfa_os);
  EXPECT_EQ(Download<uint16_t>(alfa_us, hw, hh), ref.alfa_us);
  // The case must reach more than one texture level.
  EXPECT_GT(std::set<uint8_t>(ref.texture.begin(), ref.texture.end()).size(), 2u);
}

// The numbers after the name are w, h, regulator, low_th, slope, alfa_os and alfa_us. With
// regulator -6 every range but 0 ends at the threshold 63, because the negative product wraps to a
// large 16-bit value: a range of 100 gives 64936. The 6 x 6 frame has 3 x 3 half-size pixels, a
// single group that meets all four edges.
INSTANTIATE_TEST_SUITE_P(
    Settings, TextureMetricTest,
    ::testing::Combine(
        ::testing::Values(TextureCase{"Defaults", 38, 22, 6, 4, 35, 0, 13},
                          // (A - B) x 300 passes 2^16: the product wraps.
                          TextureCase{"WrappingRange", 38, 22, 300, 0, 100, 255, 7},
                          TextureCase{"NegativeRegulator", 30, 14, -6, 2, 20, 64, 128},
                          TextureCase{"OneGroup", 6, 6, 6, 4, 35, 0, 13},
                          // Rows and columns of tiles away from every edge; odd half sizes.
                          TextureCase{"InsideTiles", 74, 42, 6, 4, 35, 0, 13},
                          TextureCase{"InsideTilesOddSize", 75, 43, 6, 4, 35, 0, 13},
                          TextureCase{"InsideTilesWrapping", 74, 42, 300, 0, 100, 255, 7},
                          TextureCase{"InsideTilesNegativeRegulator", 75, 42, -6, 2, 20, 64, 128}),
        kDrivers),
    [](const auto& info) { return CaseName(info); });

struct BlendCase {
  const char* name;
  int w, h;
  // Taps of the blur, used for the rows and again for the columns.
  int32_t kernel[7];
  // kernel1 is the extra weight of the centre pixel in the blur, and power_edges the gain on the
  // difference from the blur, where 16 means 1. Overshoot past threshold is kept at factor / 256.
  int32_t kernel1, power_edges, threshold, factor;
  int alfa_range;  // the factor maps hold 0 .. alfa_range - 1
  bool any_range;  // ymin and ymax anywhere, not around the luma: overshoots up to 510
};

// Follows one pixel through four stages: a separable blur, the amplified difference from it, the
// limiting of what passes ymin or ymax, and a mix with the original weighted by the metric.
std::vector<uint8_t> ReferenceBlend(const BlendCase& c, const std::vector<uint8_t>& luma,
                                    const std::vector<uint8_t>& metric,
                                    const std::vector<uint8_t>& ymin,
                                    const std::vector<uint8_t>& ymax,
                                    const std::vector<uint16_t>& alfa_os,
                                    const std::vector<uint16_t>& alfa_us) {
  const int w = c.w, h = c.h, hw = w / 2, hh = h / 2;
  auto Y = [&](int x, int y) { return int{luma[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]}; };
  auto half = [&](const auto& map, int u, int v) {
    // Four full-size pixels share one map entry. The clamp is needed for odd sizes: at width 75
    // the map has 37 columns, and u = 74 would read column 37.
    return int{map[Clamp(v >> 1, 0, hh - 1) * hw + Clamp(u >> 1, 0, hw - 1)]};
  };
  auto hpass = [&](int u, int v) {
    int s = 0;
    for (int t = 0; t < 7; ++t) s += c.kernel[t] * Y(u - 3 + t, v);
    // The row sum is limited before it is rounded and shifted, so negative sums become 0 and large
    // ones 65535. A flat area of 200 with taps that sum to 100 gives 20000, then 20016 >> 5 = 625.
    return (Clamp(s, 0, 65535) + 16) >> 5;
  };
  auto compress = [&](int d) {
    // A negative distance, a pixel inside its limit, becomes 0 here, which is why the callers only
    // test for a result above 0.
    d = Clamp(d, 0, 511);
    // With threshold 8 and factor 40 a distance of 100 becomes 8 + ((92 * 40 + 128) >> 8) = 22.
    return d > c.threshold ? c.threshold + (((d - c.threshold) * c.factor + 128) >> 8) : d;
  };
  std::vector<uint8_t> out(w * h);
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      const int y = Y(u, v);
      int g = 0;
      for (int t = 0; t < 7; ++t) g += c.kernel[t] * hpass(u, v - 3 + t);
      // With the default taps and kernel1 the weights add up to 256 / 256, so flat areas keep
      // their value. For 200 the columns give 62500, and 31250 + 19950 + 128 = 51328, shifted by
      // 8, is 200 again.
      const int b = Clamp((((g + 1) >> 1) + ((y * c.kernel1 + 32) >> 6) + 128) >> 8, 0, 255);
      // The product is cut to 16 signed bits before rounding. A difference of 20 gives +40 with
      // power_edges 32, but with 2000 the product 40000 wraps to -25536 and ends at the limit of
      // -255.
      const int s0 = y + Clamp((static_cast<int16_t>(c.power_edges * (y - b)) + 8) >> 4, -255, 255);
      const int top = ymax[v * w + u], bottom = ymin[v * w + u];
      int s1 = s0;
      const int over = compress(s0 - top);
      // Only part of the overshoot is given back, in 64ths: a map value of 32 and an overshoot of
      // 20 leave 10 above the limit.
      if (over > 0) s1 = top + ((half(alfa_os, u, v) * over + 32) >> 6);
      const int under = compress(bottom - s0);
      // Where ymin lies above ymax a pixel can pass both limits; this assignment comes last and
      // wins.
      if (under > 0) s1 = bottom - ((half(alfa_us, u, v) * under + 32) >> 6);
      const int s2 = Clamp(s1, 0, 511);
      // A metric of 0 returns the pixel unchanged and 128 would take the full change: 64 with a
      // change of 40 adds (64 * 40 + 64) >> 7 = 20.
      out[v * w + u] = Clamp(y + ((half(metric, u, v) * (s2 - y) + 64) >> 7), 0, 255);
    }
  }
  return out;
}

class BlendTest : public CasCaseTest<BlendCase> {};

TEST_P(BlendTest, MatchesThePerPixelReference) {
  const BlendCase& c = TestCase();
  const int hw = c.w / 2, hh = c.h / 2;
  std::mt19937 rng(11);
  const std::vector<uint8_t> luma = TestLuma(c.w, c.h, 5);
  std::vector<uint8_t> metric(hw * hh), texture(hw * hh), ymin(c.w * c.h), ymax(c.w * c.h);
  std::vector<uint16_t> alfa_os(hw * hh), alfa_us(hw * hh);
  for (size_t i = 0; i < metric.size(); ++i) {
    metric[i] = i % 7 == 0 ? 0 : static_cast<uint8_t>(rng() % 128);  // some pixels kept as they are
    alfa_os[i] = static_cast<uint16_t>(rng() % c.alfa_range);
    alfa_us[i] = static_cast<uint16_t>(rng() % c.alfa_range);
  }
  for (size_t i = 0; i < ymin.size(); ++i) {
    // The limits lie at most 19 below and above the luma, so they enclose it.
    ymin[i] = static_cast<uint8_t>(std::max(0, luma[i] - static_cast<int>(rng() % 20)));
    ymax[i] = static_cast<uint8_t>(std::min(255, luma[i] + static_cast<int>(rng() % 20)));
    // Every third pixel gets unrelated limits, so ymin may be above ymax and the overshoot can
    // grow far beyond the usual range.
    if (c.any_range && i % 3 == 0) {
      ymin[i] = static_cast<uint8_t>(rng() % 256);
      ymax[i] = static_cast<uint8_t>(rng() % 256);
    }
  }
  ze_image_handle_t y = NewImage(c.w, c.h, &luma);
  ze_image_handle_t out = NewImage<uint8_t>(c.w, c.h, nullptr);
  ze_kernel_handle_t k = CasKernel("cas_blend");
  SetArg(k, 0, y);
  SetArg(k, 1, NewImage(hw, hh, &texture));
  SetArg(k, 2, NewImage(hw, hh, &metric));
  SetArg(k, 3, NewImage(c.w, c.h, &ymin));
  SetArg(k, 4, NewImage(c.w, c.h, &ymax));
  SetArg(k, 5, NewImage(hw, hh, &alfa_os));
  SetArg(k, 6, NewImage(hw, hh, &alfa_us));
  SetArg(k, 7, out);
  // The seven taps are one argument, passed as the whole array of 28 bytes.
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 8, sizeof c.kernel, c.kernel), ZE_RESULT_SUCCESS);
  SetArg(k, 9, int32_t{4});
  SetArg(k, 10, int32_t{35});
  SetArg(k, 11, c.power_edges);
  SetArg(k, 12, c.threshold);
  SetArg(k, 13, c.factor);
  SetArg(k, 14, c.kernel1);
  // Here a group covers 16 x 4 full-size pixels: 38 x 22 takes 3 x 6 groups.
  Launch(k, (c.w + 15) / 16, (c.h + 3) / 4);
  const std::vector<uint8_t> got = Download<uint8_t>(out, c.w, c.h);
  const std::vector<uint8_t> expected =
      ReferenceBlend(c, luma, metric, ymin, ymax, alfa_os, alfa_us);
  int changed = 0;
  for (int i = 0; i < c.w * c.h; ++i) {
    // Stops at the first wrong pixel and gives its x and y, as a comparison of whole vectors would
    // not.
    ASSERT_EQ(int{got[i]}, int{expected[i]}) << "pixel " << i % c.w << "," << i / c.w;
    changed += got[i] != luma[i];
  }
  // A kernel that only copied the luma could agree with a reference that hardly changes it, so
  // more than a tenth of the pixels must differ.
  EXPECT_GT(changed, c.w * c.h / 10) << "the case must sharpen";
}

// After the taps come kernel1, power_edges, threshold, factor, alfa_range and any_range. The taps
// of "InsideFullRowSums" add up to 256, so a flat row of 255 sums to 65280, just inside 16 bits.
// With a tap of 40000 a centre pixel of 2 already passes 65535 and the row sum is limited.
INSTANTIATE_TEST_SUITE_P(
    Settings, BlendTest,
    ::testing::Combine(
        ::testing::Values(
            BlendCase{"Defaults", 38, 22, {1, 19, 28, 4, 28, 19, 1}, 6384, 32, 124, 75, 64, false},
            // Strong edges: the 16-bit product wraps and the compression bites.
            BlendCase{"StrongAndCompressed",
                      42,
                      10,
                      {1, 19, 28, 4, 28, 19, 1},
                      6384,
                      2000,
                      8,
                      40,
                      64,
                      false},
            BlendCase{
                "WideKernel", 34, 18, {10, 10, 10, 40, 10, 10, 10}, 0, 64, 124, 75, 64, false},
            // Blocks away from every edge, in each lane width their settings allow: 16-bit lanes,
            // a factor or factor maps too large for them, taps of either sign or past 16 bits.
            BlendCase{
                "InsideBlocks", 74, 26, {1, 19, 28, 4, 28, 19, 1}, 6384, 32, 124, 75, 64, false},
            BlendCase{"InsideBlocksOddSize",
                      75,
                      27,
                      {1, 19, 28, 4, 28, 19, 1},
                      6384,
                      32,
                      124,
                      75,
                      64,
                      false},
            BlendCase{"InsideStrongAndCompressed",
                      74,
                      26,
                      {1, 19, 28, 4, 28, 19, 1},
                      6384,
                      2000,
                      8,
                      40,
                      129,
                      false},
            BlendCase{"InsideLargeFactor",
                      74,
                      26,
                      {1, 19, 28, 4, 28, 19, 1},
                      6384,
                      700,
                      20,
                      200,
                      64,
                      true},
            BlendCase{"InsideLargeFactorMaps",
                      74,
                      26,
                      {1, 19, 28, 4, 28, 19, 1},
                      6384,
                      64,
                      30,
                      75,
                      4096,
                      false},
            BlendCase{"InsideSignedTaps",
                      74,
                      26,
                      {-3, 20, 40, 10, 40, 20, -3},
                      6000,
                      48,
                      124,
                      75,
                      64,
                      false},
            BlendCase{"InsideTapsPast16Bits",
                      74,
                      26,
                      {1, 19, 28, 40000, 28, 19, 1},
                      -40000,
                      32,
                      124,
                      75,
                      64,
                      false},
            BlendCase{"InsideFullRowSums",
                      74,
                      26,
                      {36, 36, 36, 40, 36, 36, 36},
                      2000,
                      32,
                      511,
                      128,
                      129,
                      false},
            // The largest settings of the 16-bit lanes, with overshoots up to 510.
            BlendCase{"InsideWidestCompression",
                      74,
                      26,
                      {1, 19, 28, 4, 28, 19, 1},
                      6384,
                      300,
                      0,
                      128,
                      129,
                      true},
            BlendCase{"InsideFactorProductsPast16Bits",
                      74,
                      26,
                      {1, 19, 28, 4, 28, 19, 1},
                      6384,
                      300,
                      511,
                      75,
                      256,
                      true},
            // Row sums below zero.
            BlendCase{"InsideNegativeRowSums",
                      74,
                      26,
                      {-60, 20, 40, 10, 40, 20, -60},
                      6000,
                      32,
                      124,
                      75,
                      64,
                      false}),
        kDrivers),
    [](const auto& info) { return CaseName(info); });

struct LumaBinCase {
  const char* name;
  int w, h;
  int32_t last_row, last_col;  // the last half-size row and column that may be valid
};

class LumaBinTest : public CasCaseTest<LumaBinCase> {};

TEST_P(LumaBinTest, MatchesThePerPixelReference) {
  const LumaBinCase& c = TestCase();
  const int hw = c.w / 2, hh = c.h / 2;
  std::vector<uint8_t> luma = TestLuma(c.w, c.h, 13);
  for (size_t i = 0; i < luma.size(); i += 7) luma[i] = i % 2 == 0 ? 2 : 253;  // never valid
  ze_image_handle_t y = NewImage(c.w, c.h, &luma);
  ze_image_handle_t bins = NewImage<uint8_t>(hw, hh, nullptr);
  ze_image_handle_t derivatives = NewImage<uint16_t>(c.w, c.h, nullptr);
  ze_image_handle_t valid = NewImage<uint8_t>(hw, hh, nullptr);
  ze_kernel_handle_t k = CasKernel("calc_luma_bin");
  SetArg(k, 0, y);
  SetArg(k, 1, bins);
  SetArg(k, 2, derivatives);
  SetArg(k, 3, valid);
  SetArg(k, 4, c.last_row);
  SetArg(k, 5, c.last_col);
  Launch(k, (hw + 3) / 4, (hh + 3) / 4);
  auto Y = [&](int x, int v) {
    return int{luma[Clamp(v, 0, c.h - 1) * c.w + Clamp(x, 0, c.w - 1)]};
  };
  std::vector<uint8_t> want_bins(hw * hh), want_valid(hw * hh);
  for (int v = 0; v < hh; ++v) {
    for (int x = 0; x < hw; ++x) {
      int sum = 0;
      for (int dx = -2; dx <= 2; ++dx) {
        int column = 0;
        for (int dy = -2; dy <= 2; ++dy) column += Y(2 * x + dx, 2 * v + dy);
        // Each column sum loses its two low bits before the five are added; shifting the total
        // instead would round differently.
        sum += column >> 2;
      }
      // The box sum is brought to about half the luma, then to one of 16 bins. A flat area of 100
      // gives 5 * 125 = 625, 625 * 41 >> 9 = 50 and bin 6; 255 gives 127 and bin 15.
      want_bins[v * hw + x] = static_cast<uint8_t>(Clamp((sum * 41) >> 9, 0, 127) >> 3);
      const int centre = Y(2 * x, 2 * v);
      // Valid pixels keep 4 columns and 4 rows away from the left and top edges, and both last
      // limits are inclusive. The brightness bounds are exclusive: 2 and 253 themselves are not
      // valid.
      want_valid[v * hw + x] =
          centre > 2 && centre < 253 && x >= 4 && x <= c.last_col && v >= 4 && v <= c.last_row;
    }
  }
  std::vector<uint16_t> want_derivatives(c.w * c.h);
  for (int v = 0; v < c.h; ++v) {
    for (int u = 0; u < c.w; ++u) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += Y(u + dx, v + dy);
      }
      // The 3 x 3 sum less nine times its centre, without a sign and limited to 511. One neighbour
      // brighter by 50 gives 50; a centre of 100 among eight pixels of 200 gives 800, stored as
      // 511.
      want_derivatives[v * c.w + u] =
          static_cast<uint16_t>(std::min(std::abs(sum - 9 * Y(u, v)), 511));
    }
  }
  EXPECT_EQ(Download<uint8_t>(bins, hw, hh), want_bins);
  EXPECT_EQ(Download<uint8_t>(valid, hw, hh), want_valid);
  EXPECT_EQ(Download<uint16_t>(derivatives, c.w, c.h), want_derivatives);
  EXPECT_GT(std::count(want_valid.begin(), want_valid.end(), 1), 0)
      << "the case must have valid pixels";
}

// The numbers are w, h, last_row and last_col. For 74 x 42 the half size is 37 x 21, so 16 and 32
// leave out four rows and columns at the far edges, as the fixed bound of 4 does at the near ones.
// "NarrowValidWindow" allows only columns 4 to 13 of rows 4 to 9.
INSTANTIATE_TEST_SUITE_P(
    Frames, LumaBinTest,
    ::testing::Combine(::testing::Values(LumaBinCase{"InsideTiles", 74, 42, 16, 32},
                                         LumaBinCase{"InsideTilesOddSize", 75, 43, 16, 32},
                                         LumaBinCase{"NarrowValidWindow", 74, 42, 9, 13},
                                         // Limits beyond 16 bits allow every column and row.
                                         LumaBinCase{"LimitsPast16Bits", 74, 42, 100000, 100000},
                                         LumaBinCase{"OnlyRowsLimited", 74, 42, 5, 70000}),
                       kDrivers),
    [](const auto& info) { return CaseName(info); });

struct SignalCase {
  const char* name;
  int w, h;
  uint32_t seed;
  int32_t rm_low, rm_span;        // reciprocal mantissas rm_low .. rm_low + rm_span - 1
  // As with the mantissas, the span counts values: -2 and 9 give shifts of -2 to 6, while 20 and
  // 10 give 20 to 29.
  int32_t shift_low, shift_span;  // histogram shifts
};

class SignalMetricTest : public CasCaseTest<SignalCase> {};

TEST_P(SignalMetricTest, MatchesThePerPixelReferenceAndVotes) {
  const SignalCase& c = TestCase();
  const int hw = c.w / 2, hh = c.h / 2;
  std::mt19937 rng(c.seed);
  std::vector<uint16_t> derivatives(c.w * c.h);
  // Mostly small derivatives, so that sums fall inside the voting range; a few large ones,
  // whose column sums pass 16 bits before they are limited.
  for (uint16_t& d : derivatives) {
    // Of 64 kinds, one gives any 16-bit value, fifteen give values below 512 and the other 48
    // values below 40.
    const uint32_t kind = rng() % 64;
    d = static_cast<uint16_t>(kind == 0 ? rng() % 65536 : rng() % (kind < 16 ? 512 : 40));
  }
  std::vector<uint8_t> bins(hw * hh), valid(hw * hh);
  // Values 0 to 19 against tables of 16 entries, so 16 to 19 have no entry of their own.
  for (uint8_t& b : bins) b = static_cast<uint8_t>(rng() % 20);  // some past the last bin
  // Three quarters are 1 outright, and the rest are spread over 0, 1 and 2, so the map also holds
  // a value that is neither 0 nor 1.
  for (uint8_t& v : valid) v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 3 : 1);
  int32_t rm[16], lg[16], offsets[16], shifts[16];
  for (int i = 0; i < 16; ++i) {
    rm[i] = c.rm_low + static_cast<int32_t>(rng() % c.rm_span);
    lg[i] = 1 + static_cast<int32_t>(rng() % 10);
    offsets[i] = static_cast<int32_t>(rng() % 600) - 100;
    shifts[i] = c.shift_low + static_cast<int32_t>(rng() % c.shift_span);
  }
  const int32_t low_th = 30, slope = 21;
  ze_image_handle_t metric = NewImage<uint8_t>(hw, hh, nullptr);
  auto* histogram = static_cast<uint32_t*>(Shared(256 * sizeof(uint32_t)));
  // The histogram is compared whole after the launch, so its 256 counters must start at zero.
  std::fill(histogram, histogram + 256, 0u);
  ze_kernel_handle_t k = CasKernel("smetric_apu");
  SetArg(k, 0, NewImage(c.w, c.h, &derivatives));
  SetArg(k, 1, NewImage(hw, hh, &valid));
  SetArg(k, 2, NewImage(hw, hh, &bins));
  SetArg(k, 3, metric);
  // The four tables have the same type and length, so the size of rm serves for each of them.
  for (auto [index, table] : {std::pair{4u, rm}, {5u, lg}, {6u, offsets}, {7u, shifts}}) {
    ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, index, sizeof rm, table), ZE_RESULT_SUCCESS);
  }
  SetArg(k, 8, histogram);
  SetArg(k, 9, low_th);
  SetArg(k, 10, slope);
  Launch(k, (hw + 3) / 4, (hh + 3) / 4);
  // The reference gets the same inputs and tables as the kernel and returns the metric, the
  // histogram and the number of votes.
  const SignalMetric want = SignalMetricReference(
      derivatives, c.w, c.h, bins, valid, {rm, lg, offsets, shifts, low_th, slope});
  EXPECT_EQ(Download<uint8_t>(metric, hw, hh), want.metric);
  // Without enough votes two almost empty histograms would agree and prove little.
  ASSERT_GT(want.votes, 100) << "the case must exercise the votes";
  EXPECT_EQ(std::vector<uint32_t>(histogram, histogram + 256), want.histogram);
  ze->Mem.pfnFree(context, histogram);
}

// After w and h come the seed, which differs in each case, then the low value and span of the
// mantissas and of the shifts. 60 and 67 give mantissas of 60 to 126.
INSTANTIATE_TEST_SUITE_P(
    Tables, SignalMetricTest,
    ::testing::Combine(
        ::testing::Values(SignalCase{"InsideTiles", 74, 42, 3, 60, 67, -2, 9},
                          SignalCase{"InsideTilesOddSize", 75, 43, 4, 60, 67, -2, 9},
                          SignalCase{"LeftShiftsOnly", 74, 42, 5, 60, 67, -8, 9},
                          // Tables past the vector path's 32-bit lanes take the per-pixel path.
                          SignalCase{"WideReciprocals", 74, 42, 6, 60000, 10000, 0, 7},
                          SignalCase{"LongShifts", 74, 42, 7, 60, 67, 20, 10}),
        kDrivers),
    [](const auto& info) { return CaseName(info); });

}  // namespace
}  // namespace varkon::testing
