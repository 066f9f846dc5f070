// The GPU program "gaussian_blur": a separable 9-tap blur of 8x8 tiles. Weights 0 to 8 are the
// luma (and RGB, float) taps, 9 to 13 the five chroma taps. The two int32 arguments that
// follow the weights are added to the tile origin.
#include "kernels/programs/separable_blur.h"

namespace {

constexpr int kTile = 8;
constexpr int kRadius = 4;
constexpr int kChromaRadius = 2;
constexpr int kChromaTaps = 9;

void blur_y(const vk::Group& g, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
            int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  blur::Fixed<uint8_t, kTile, kRadius>(src, dst, static_cast<int>(g.Id(0)) * kTile + ox,
                                       static_cast<int>(g.Id(1)) * kTile + oy, weights,
                                       blur::LimitByte());
}
VARKON_KERNEL(blur_y)

void blur_f(const vk::Group& g, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
            int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  blur::Fixed<float, kTile, kRadius>(src, dst, static_cast<int>(g.Id(0)) * kTile + ox,
                                     static_cast<int>(g.Id(1)) * kTile + oy, weights,
                                     blur::LimitUnit());
}
VARKON_KERNEL(blur_f)

// Each of the four channels on its own, edge pixels repeated with all their channels.
void blur_rgb(const vk::Group& g, vk::Image src, vk::Image dst, const float* weights, int32_t ox,
              int32_t oy, int32_t /*width*/, int32_t /*height*/) {
  blur::Fixed<vk::uchar4, kTile, kRadius>(src, dst, static_cast<int>(g.Id(0)) * kTile + ox,
                                          static_cast<int>(g.Id(1)) * kTile + oy, weights,
                                          blur::LimitByte());
}
VARKON_KERNEL(blur_rgb)

// The luma plane as blur_y; U and V of the 4x4 chroma tile each blurred with the five chroma
// taps. Input and output are whole NV12 surfaces; arguments 1 and 3 repeat them.
void blur_nv12(const vk::Group& g, vk::Image src, vk::Image /*src_again*/, vk::Image dst,
               vk::Image /*dst_again*/, const float* weights, int32_t ox, int32_t oy,
               int32_t /*width*/, int32_t /*height*/) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile + ox;
  const int y0 = static_cast<int>(g.Id(1)) * kTile + oy;
  blur::Fixed<uint8_t, kTile, kRadius>(src.Plane(0), dst.Plane(0), x0, y0, weights,
                                       blur::LimitByte());
  blur::Fixed<vk::uchar2, kTile / 2, kChromaRadius>(src.Plane(1), dst.Plane(1), x0 / 2, y0 / 2,
                                                    weights + kChromaTaps, blur::LimitByte());
}
VARKON_KERNEL(blur_nv12)

}  // namespace
