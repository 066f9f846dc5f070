// The GPU program "min_conv2d": erosion of a 32-bit float image by the minimum of a 3x3 or
// 5x5 window, limited to [0, 1]. One work item covers an 8x8 tile; window positions outside
// the image take the nearest edge value.
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;

// The window minimum taken along rows and then along columns, each starting from 1; a NaN
// never wins, as with fmin.
VK_INLINE vk::f32x8 Min8(const vk::f32x8& m, const vk::f32x8& v) { return v < m ? v : m; }

template <int kRadius>
VK_INLINE void MinWindow(const vk::Group& g, const vk::Image& src, const vk::Image& dst,
                         int32_t width, int32_t height) {
  constexpr int kRows = kTile + 2 * kRadius;
  constexpr int kSpan = kTile + 2 * kRadius;
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  if (x0 >= width || y0 >= height) return;
  float rows[kRows][kSpan];
  float h[kRows][kTile];
  for (int r = 0; r < kRows; ++r) {
    src.ReadRow<float>(x0 - kRadius, kSpan, y0 - kRadius + r, rows[r]);
    vk::f32x8 m = vk::Splat8(1.0f);
    for (int k = 0; k <= 2 * kRadius; ++k) m = Min8(m, vk::Load8(&rows[r][k]));
    vk::Store8(h[r], m);
  }
  const int columns = width - x0 < kTile ? width - x0 : kTile;
  for (int r = 0; r < kTile && y0 + r < height; ++r) {
    vk::f32x8 m = vk::Splat8(1.0f);
    for (int k = 0; k <= 2 * kRadius; ++k) m = Min8(m, vk::Load8(h[r + k]));
    const vk::f32x8 zero = vk::Splat8(0.0f);
    float out[kTile];
    vk::Store8(out, m < zero ? zero : m);
    dst.WriteRowUpTo<kTile>(x0, columns, y0 + r, out);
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
