// The texture-metric and blend kernels of "cas_lite" on the CPU Level Zero driver, against
// per-pixel references written from the integer rules: half sizes that end inside a tile,
// frame edges on every side, and settings whose products wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "kernels/testing/program_kernel_test.h"
#include "varkon_program_cas_lite_module.h"

namespace varkon::testing {
namespace {

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// A luma plane of flat areas, ramps, strong edges and noise.
std::vector<uint8_t> TestLuma(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> luma(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = x < w / 3 ? 60 : (x < 2 * w / 3 ? 4 * y + 2 * x : 200);
      if ((x / 5 + y / 3) % 4 == 0) v += static_cast<int>(rng() % 60) - 30;
      if (y == h / 2) v = 250;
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

struct TextureCase {
  const char* name;
  int w, h;
  int32_t regulator, low_th, slope;
  uint8_t alfa_os, alfa_us;
};

// Everything the texture kernel writes, computed pixel by pixel.
struct TextureReference {
  std::vector<uint8_t> ymin, ymax, texture;
  std::vector<uint16_t> alfa_os, alfa_us;
};

TextureReference ReferenceTexture(const std::vector<uint8_t>& luma, const TextureCase& c) {
  const int w = c.w, h = c.h, hw = w / 2, hh = h / 2;
  auto Y = [&](int x, int y) { return int{luma[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]}; };
  const int dirs[4][2] = {{0, 1}, {1, 0}, {1, 1}, {1, -1}};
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
        if (q - m[d] < M[d] - q) {
          offered_min = std::min(offered_min, m[d]);
        } else {
          offered_max = std::max(offered_max, M[d]);
        }
      }
      ref.ymax[v * w + u] = offered_max == 0 ? *std::max_element(M, M + 4) : offered_max;
      ref.ymin[v * w + u] = offered_min == 255 ? *std::min_element(m, m + 4) : offered_min;
    }
  }
  // Differences above and left of the frame repeat the first one.
  auto dV = [&](int u, int v) {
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
      const int u = 2 * x, v = 2 * y;
      int M[4], m[4];
      lines(u, v, M, m);
      int a = *std::max_element(M, M + 4), b = *std::min_element(m, m + 4);
      for (int sy : {-4, 4}) {
        for (int sx : {-4, 4}) {
          a = std::max(a, Y(u + sx, v + sy));
          b = std::min(b, Y(u + sx, v + sy));
        }
      }
      const int t_range = Clamp(((((a - b) * c.regulator) & 0xffff) >> 6) & 0xff, 0, 63);
      int pv = 0, nv = 0, ph = 0, nh = 0;
      for (int dy = -4; dy <= 3; ++dy) {
        for (int dx = -4; dx <= 3; ++dx) {
          pv += dV(u + dx, v + dy) > t_range;
          nv += dV(u + dx, v + dy) < -t_range;
          ph += dH(u + dx, v + dy) > t_range;
          nh += dH(u + dx, v + dy) < -t_range;
        }
      }
      const int count = std::min(ph, nh) + std::min(pv, nv);
      const int t = Clamp((((count - c.low_th) * c.slope) + 8) >> 4, 0, 63);
      ref.texture[y * hw + x] = t;
      ref.alfa_os[y * hw + x] = t + (((63 - t) * c.alfa_os + 32) >> 6);
      ref.alfa_us[y * hw + x] = t + (((63 - t) * c.alfa_us + 32) >> 6);
    }
  }
  return ref;
}

class TextureMetricTest : public CasLiteKernelsTest,
                          public ::testing::WithParamInterface<TextureCase> {};

TEST_P(TextureMetricTest, MatchesThePerPixelReference) {
  const TextureCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    Settings, TextureMetricTest,
    ::testing::Values(TextureCase{"Defaults", 38, 22, 6, 4, 35, 0, 13},
                      // (A - B) x 300 passes 2^16: the product wraps.
                      TextureCase{"WrappingRange", 38, 22, 300, 0, 100, 255, 7},
                      TextureCase{"NegativeRegulator", 30, 14, -6, 2, 20, 64, 128},
                      TextureCase{"OneGroup", 6, 6, 6, 4, 35, 0, 13}),
    [](const auto& info) { return std::string(info.param.name); });

struct BlendCase {
  const char* name;
  int w, h;
  int32_t kernel[7];
  int32_t kernel1, power_edges, threshold, factor;
};

std::vector<uint8_t> ReferenceBlend(const BlendCase& c, const std::vector<uint8_t>& luma,
                                    const std::vector<uint8_t>& metric,
                                    const std::vector<uint8_t>& ymin,
                                    const std::vector<uint8_t>& ymax,
                                    const std::vector<uint16_t>& alfa_os,
                                    const std::vector<uint16_t>& alfa_us) {
  const int w = c.w, h = c.h, hw = w / 2, hh = h / 2;
  auto Y = [&](int x, int y) { return int{luma[Clamp(y, 0, h - 1) * w + Clamp(x, 0, w - 1)]}; };
  auto half = [&](const auto& map, int u, int v) {
    return int{map[Clamp(v >> 1, 0, hh - 1) * hw + Clamp(u >> 1, 0, hw - 1)]};
  };
  auto hpass = [&](int u, int v) {
    int s = 0;
    for (int t = 0; t < 7; ++t) s += c.kernel[t] * Y(u - 3 + t, v);
    return (Clamp(s, 0, 65535) + 16) >> 5;
  };
  auto compress = [&](int d) {
    d = Clamp(d, 0, 511);
    return d > c.threshold ? c.threshold + (((d - c.threshold) * c.factor + 128) >> 8) : d;
  };
  std::vector<uint8_t> out(w * h);
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      const int y = Y(u, v);
      int g = 0;
      for (int t = 0; t < 7; ++t) g += c.kernel[t] * hpass(u, v - 3 + t);
      const int b = Clamp((((g + 1) >> 1) + ((y * c.kernel1 + 32) >> 6) + 128) >> 8, 0, 255);
      const int s0 = y + Clamp((static_cast<int16_t>(c.power_edges * (y - b)) + 8) >> 4, -255, 255);
      const int top = ymax[v * w + u], bottom = ymin[v * w + u];
      int s1 = s0;
      const int over = compress(s0 - top);
      if (over > 0) s1 = top + ((half(alfa_os, u, v) * over + 32) >> 6);
      const int under = compress(bottom - s0);
      if (under > 0) s1 = bottom - ((half(alfa_us, u, v) * under + 32) >> 6);
      const int s2 = Clamp(s1, 0, 511);
      out[v * w + u] = Clamp(y + ((half(metric, u, v) * (s2 - y) + 64) >> 7), 0, 255);
    }
  }
  return out;
}

class BlendTest : public CasLiteKernelsTest, public ::testing::WithParamInterface<BlendCase> {};

TEST_P(BlendTest, MatchesThePerPixelReference) {
  const BlendCase& c = GetParam();
  const int hw = c.w / 2, hh = c.h / 2;
  std::mt19937 rng(11);
  const std::vector<uint8_t> luma = TestLuma(c.w, c.h, 5);
  std::vector<uint8_t> metric(hw * hh), texture(hw * hh), ymin(c.w * c.h), ymax(c.w * c.h);
  std::vector<uint16_t> alfa_os(hw * hh), alfa_us(hw * hh);
  for (size_t i = 0; i < metric.size(); ++i) {
    metric[i] = i % 7 == 0 ? 0 : static_cast<uint8_t>(rng() % 128);  // some pixels kept as they are
    alfa_os[i] = static_cast<uint16_t>(rng() % 64);
    alfa_us[i] = static_cast<uint16_t>(rng() % 64);
  }
  for (size_t i = 0; i < ymin.size(); ++i) {
    ymin[i] = static_cast<uint8_t>(std::max(0, luma[i] - static_cast<int>(rng() % 20)));
    ymax[i] = static_cast<uint8_t>(std::min(255, luma[i] + static_cast<int>(rng() % 20)));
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
  ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, 8, sizeof c.kernel, c.kernel), ZE_RESULT_SUCCESS);
  SetArg(k, 9, int32_t{4});
  SetArg(k, 10, int32_t{35});
  SetArg(k, 11, c.power_edges);
  SetArg(k, 12, c.threshold);
  SetArg(k, 13, c.factor);
  SetArg(k, 14, c.kernel1);
  Launch(k, (c.w + 15) / 16, (c.h + 3) / 4);
  const std::vector<uint8_t> got = Download<uint8_t>(out, c.w, c.h);
  const std::vector<uint8_t> expected =
      ReferenceBlend(c, luma, metric, ymin, ymax, alfa_os, alfa_us);
  int changed = 0;
  for (int i = 0; i < c.w * c.h; ++i) {
    ASSERT_EQ(int{got[i]}, int{expected[i]}) << "pixel " << i % c.w << "," << i / c.w;
    changed += got[i] != luma[i];
  }
  EXPECT_GT(changed, c.w * c.h / 10) << "the case must sharpen";
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BlendTest,
    ::testing::Values(
        BlendCase{"Defaults", 38, 22, {1, 19, 28, 4, 28, 19, 1}, 6384, 32, 124, 75},
        // Strong edges: the 16-bit product wraps and the compression bites.
        BlendCase{"StrongAndCompressed", 42, 10, {1, 19, 28, 4, 28, 19, 1}, 6384, 2000, 8, 40},
        BlendCase{"WideKernel", 34, 18, {10, 10, 10, 40, 10, 10, 10}, 0, 64, 124, 75}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varkon::testing
