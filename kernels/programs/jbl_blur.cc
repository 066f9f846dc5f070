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

void blur_y(const vk::Group& g, vk::Image src, vk::Image guide, vk::Image dst, const float* weights,
            int32_t ox, int32_t oy) {
  blur::Guided<uint8_t, kTile, kRadius>(src, guide, 1, dst, static_cast<int>(g.Id(0)) * kTile + ox,
                                        static_cast<int>(g.Id(1)) * kTile + oy, weights,
                                        kRangeFactor, blur::LimitByte());
}
VARKON_KERNEL(blur_y)

void blur_f(const vk::Group& g, vk::Image src, vk::Image guide, vk::Image dst, const float* weights,
            int32_t ox, int32_t oy) {
  blur::Guided<float, kTile, kRadius>(src, guide, 1, dst, static_cast<int>(g.Id(0)) * kTile + ox,
                                      static_cast<int>(g.Id(1)) * kTile + oy, weights, kRangeFactor,
                                      blur::LimitUnit());
}
VARKON_KERNEL(blur_f)

// The four channels of a pixel share its guide value.
void blur_rgb(const vk::Group& g, vk::Image src, vk::Image guide, vk::Image dst,
              const float* weights, int32_t ox, int32_t oy) {
  blur::Guided<vk::uchar4, kTile, kRadius>(
      src, guide, 1, dst, static_cast<int>(g.Id(0)) * kTile + ox,
      static_cast<int>(g.Id(1)) * kTile + oy, weights, kRangeFactor, blur::LimitByte());
}
VARKON_KERNEL(blur_rgb)

void blur_nv12(const vk::Group& g, vk::Image src_y, vk::Image src_uv, vk::Image guide,
               vk::Image dst_y, vk::Image dst_uv, const float* weights, int32_t ox, int32_t oy) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile + ox;
  const int y0 = static_cast<int>(g.Id(1)) * kTile + oy;
  blur::Guided<uint8_t, kTile, kRadius>(src_y, guide, 1, dst_y, x0, y0, weights, kRangeFactor,
                                        blur::LimitByte());
  blur::Guided<vk::uchar2, kTile / 2, kChromaRadius>(src_uv, guide, 2, dst_uv, x0 / 2, y0 / 2,
                                                     weights + kChromaTaps, kRangeFactor,
                                                     blur::LimitByte());
}
VARKON_KERNEL(blur_nv12)

}  // namespace
