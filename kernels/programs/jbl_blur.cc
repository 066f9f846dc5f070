// The GPU program "jbl_blur": the tiles, edges and two passes of "gaussian_blur", each tap's
// table weight multiplied by the range weight 2^(-5 |g(tap) - g(centre)|) of a float guide
// limited to [0, 1], and each pass divided by the sum of its weights. A chroma sample takes
// the guide at the luma pixel it covers, the top-left one of its 2x2 block.
#include "kernels/programs/separable_blur.h"

namespace {

constexpr int kTile = 8;
constexpr int kRadius = 4;
constexpr int kChromaRadius = 2;
constexpr int kChromaTaps = 9;
constexpr float kRangeFactor = -5.0f;

// The guide at luma position (x, y) times scale.
struct RangeTaps {
  const float* w;
  const vk::Image* guide;
  int scale;
  float Guide(int x, int y) const {
    return blur::LimitUnit(guide->Read<float>(x * scale, y * scale));
  }
  float operator()(int k, int tx, int ty, int cx, int cy) const {
    return w[k] * std::exp2(kRangeFactor * std::fabs(Guide(tx, ty) - Guide(cx, cy)));
  }
};

void blur_y(const vk::Group& g, vk::Image src, vk::Image guide, vk::Image dst, const float* weights,
            int32_t ox, int32_t oy) {
  blur::TwoPass<kTile, kRadius, true>(
      static_cast<int>(g.Id(0)) * kTile + ox, static_cast<int>(g.Id(1)) * kTile + oy,
      [&](int x, int y) { return static_cast<float>(src.Read<uint8_t>(x, y)); },
      [&](int x, int y, float v) { dst.Write<uint8_t>(x, y, static_cast<uint8_t>(v)); },
      RangeTaps{weights, &guide, 1}, blur::LimitByte);
}
VARKON_KERNEL(blur_y)

void blur_f(const vk::Group& g, vk::Image src, vk::Image guide, vk::Image dst, const float* weights,
            int32_t ox, int32_t oy) {
  blur::TwoPass<kTile, kRadius, true>(
      static_cast<int>(g.Id(0)) * kTile + ox, static_cast<int>(g.Id(1)) * kTile + oy,
      [&](int x, int y) { return src.Read<float>(x, y); },
      [&](int x, int y, float v) { dst.Write<float>(x, y, v); }, RangeTaps{weights, &guide, 1},
      blur::LimitUnit);
}
VARKON_KERNEL(blur_f)

// The four channels of a pixel share its guide value.
void blur_rgb(const vk::Group& g, vk::Image src, vk::Image guide, vk::Image dst,
              const float* weights, int32_t ox, int32_t oy) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile + ox;
  const int y0 = static_cast<int>(g.Id(1)) * kTile + oy;
  for (int c = 0; c < 4; ++c) {
    blur::TwoPass<kTile, kRadius, true>(
        x0, y0, [&](int x, int y) { return static_cast<float>(src.Read<vk::uchar4>(x, y)[c]); },
        [&](int x, int y, float v) { blur::WriteComponent<vk::uchar4>(dst, x, y, c, v); },
        RangeTaps{weights, &guide, 1}, blur::LimitByte);
  }
}
VARKON_KERNEL(blur_rgb)

void blur_nv12(const vk::Group& g, vk::Image src_y, vk::Image src_uv, vk::Image guide,
               vk::Image dst_y, vk::Image dst_uv, const float* weights, int32_t ox, int32_t oy) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile + ox;
  const int y0 = static_cast<int>(g.Id(1)) * kTile + oy;
  blur::TwoPass<kTile, kRadius, true>(
      x0, y0, [&](int x, int y) { return static_cast<float>(src_y.Read<uint8_t>(x, y)); },
      [&](int x, int y, float v) { dst_y.Write<uint8_t>(x, y, static_cast<uint8_t>(v)); },
      RangeTaps{weights, &guide, 1}, blur::LimitByte);
  for (int c = 0; c < 2; ++c) {
    blur::TwoPass<kTile / 2, kChromaRadius, true>(
        x0 / 2, y0 / 2,
        [&](int x, int y) { return static_cast<float>(src_uv.Read<vk::uchar2>(x, y)[c]); },
        [&](int x, int y, float v) { blur::WriteComponent<vk::uchar2>(dst_uv, x, y, c, v); },
        RangeTaps{weights + kChromaTaps, &guide, 2}, blur::LimitByte);
  }
}
VARKON_KERNEL(blur_nv12)

}  // namespace
