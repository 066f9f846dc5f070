// The GPU program "min_conv2d": erosion of a 32-bit float image by the minimum of a 3x3 or
// 5x5 window, limited to [0, 1]. One work item covers an 8x8 tile; window positions outside
// the image take the nearest edge value.
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;

template <int kRadius>
void MinWindow(const vk::Group& g, const vk::Image& src, const vk::Image& dst, int32_t width,
               int32_t height) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  for (int y = y0; y < y0 + kTile && y < height; ++y) {
    for (int x = x0; x < x0 + kTile && x < width; ++x) {
      float m = 1.0f;
      for (int dy = -kRadius; dy <= kRadius; ++dy) {
        for (int dx = -kRadius; dx <= kRadius; ++dx)
          m = std::fmin(m, src.Read<float>(x + dx, y + dy));
      }
      dst.Write<float>(x, y, m < 0.0f ? 0.0f : m);
    }
  }
}

void MinConv2D_3x3(const vk::Group& g, vk::Image src, vk::Image dst, int32_t width,
                   int32_t height) {
  MinWindow<1>(g, src, dst, width, height);
}
VARKON_KERNEL(MinConv2D_3x3)

void MinConv2D_5x5(const vk::Group& g, vk::Image src, vk::Image dst, int32_t width,
                   int32_t height) {
  MinWindow<2>(g, src, dst, width, height);
}
VARKON_KERNEL(MinConv2D_5x5)

}  // namespace
