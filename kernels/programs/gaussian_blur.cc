// The GPU program "gaussian_blur": a separable 9-tap blur of 8x8 tiles. Weights 0 to 8 are the
// luma (and RGB, float) taps, 9 to 13 the five chroma taps. The two int32 arguments that
// follow the weights are added to the tile origin.
#include "kernels/programs/separable_blur.h"

namespace {

constexpr int kTile = 8;
constexpr int kRadius = 4;
constexpr int kChromaRadius = 2;
constexpr int kChromaTaps = 9;

struct Taps {
  const float* w;
  float operator()(int k, int, int, int, int) const { return w[k]; }
};

float ReadByte(const vk::Image& image, int x, int y) {
  return static_cast<float>(image.Read<uint8_t>(x, y));
}

void BlurBytes(const vk::Image& src, const vk::Image& dst, int x0, int y0, const float* weights) {
  blur::TwoPass<kTile, kRadius, false>(
      x0, y0, [&](int x, int y) { return ReadByte(src, x, y); },
      [&](int x, int y, float v) { dst.Write<uint8_t>(x, y, static_cast<uint8_t>(v)); },
      Taps{weights}, blur::LimitByte);
}

void blur_y(const vk::Group& g, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
            int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  BlurBytes(src, dst, static_cast<int>(g.Id(0)) * kTile + ox,
            static_cast<int>(g.Id(1)) * kTile + oy, weights);
}
VARKON_KERNEL(blur_y)

void blur_f(const vk::Group& g, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
            int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  blur::TwoPass<kTile, kRadius, false>(
      static_cast<int>(g.Id(0)) * kTile + ox, static_cast<int>(g.Id(1)) * kTile + oy,
      [&](int x, int y) { return src.Read<float>(x, y); },
      [&](int x, int y, float v) { dst.Write<float>(x, y, v); }, Taps{weights}, blur::LimitUnit);
}
VARKON_KERNEL(blur_f)

// Each of the four channels on its own, edge pixels repeated with all their channels.
void blur_rgb(const vk::Group& g, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
              int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile + ox;
  const int y0 = static_cast<int>(g.Id(1)) * kTile + oy;
  for (int c = 0; c < 4; ++c) {
    blur::TwoPass<kTile, kRadius, false>(
        x0, y0, [&](int x, int y) { return static_cast<float>(src.Read<vk::uchar4>(x, y)[c]); },
        [&](int x, int y, float v) { blur::WriteComponent<vk::uchar4>(dst, x, y, c, v); },
        Taps{weights}, blur::LimitByte);
  }
}
VARKON_KERNEL(blur_rgb)

// The luma plane as blur_y; U and V of the 4x4 chroma tile each blurred with the five chroma
// taps. Input and output are whole NV12 surfaces; arguments 1 and 3 repeat them.
void blur_nv12(const vk::Group& g, vk::Image src, vk::Image /*src_again*/, vk::Image dst,
               vk::Image /*dst_again*/, const float* weights, int32_t ox, int32_t oy,
               int32_t /*width*/, int32_t /*height*/) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile + ox;
  const int y0 = static_cast<int>(g.Id(1)) * kTile + oy;
  BlurBytes(src.Plane(0), dst.Plane(0), x0, y0, weights);
  const vk::Image src_uv = src.Plane(1);
  const vk::Image dst_uv = dst.Plane(1);
  for (int c = 0; c < 2; ++c) {
    blur::TwoPass<kTile / 2, kChromaRadius, false>(
        x0 / 2, y0 / 2,
        [&](int x, int y) { return static_cast<float>(src_uv.Read<vk::uchar2>(x, y)[c]); },
        [&](int x, int y, float v) { blur::WriteComponent<vk::uchar2>(dst_uv, x, y, c, v); },
        Taps{weights + kChromaTaps}, blur::LimitByte);
  }
}
VARKON_KERNEL(blur_nv12)

}  // namespace
