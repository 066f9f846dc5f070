// The GPU program "flatten": 8-bit RGBA pixels to planes of floats, plane map[c] receiving
// byte c * scale[c] + offset[c] (not limited). A work item covers the 8x8 tile at
// (8 gx + r0, 8 gy + r1), moved back to end at the right and bottom edges. The output buffer is
// planes of height rows of width floats.
//
// Every channel whose map is 0 to 3 is stored, one of scale 0 as its offset: with the offset
// 0 that is the zero plane under the matte the launching calculator copies in afterwards. The
// kernel cannot see how many planes the buffer holds, so the calculator gives a channel
// without a plane (the fourth one of a three-plane buffer) a map outside 0 to 3.
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;

// Moved back to end at the edge, and never before 0.
int TileOrigin(int origin, int size) {
  if (origin + kTile > size) origin = size - kTile;
  return origin < 0 ? 0 : origin;
}

// Channel c of eight RGBA pixels as floats, scaled and offset.
template <int c>
VK_INLINE vk::f32x8 Scaled(const vk::i32x8& pixels, float scale, float offset) {
  return vk::ToFloat8((pixels >> (8 * c)) & 0xff) * vk::Splat8(scale) + vk::Splat8(offset);
}

void FlattenOnSurface(const vk::Group& g, vk::Image src, float* out, int32_t width, int32_t height,
                      int32_t r0, int32_t r1, float offset0, float scale0, float offset1,
                      float scale1, float offset2, float scale2, float offset3, float scale3,
                      int32_t map0, int32_t map1, int32_t map2, int32_t map3) {
  const int x0 = TileOrigin(static_cast<int>(g.Id(0)) * kTile + r0, width);
  const int y0 = TileOrigin(static_cast<int>(g.Id(1)) * kTile + r1, height);
  const int columns = width - x0 < kTile ? width - x0 : kTile;
  if (columns <= 0) return;
  const int y_end = y0 + kTile < height ? y0 + kTile : height;
  // Where each channel's values for row y0 go, or null for a channel without a plane.
  const int32_t maps[4] = {map0, map1, map2, map3};
  float* dst[4];
  for (int c = 0; c < 4; ++c) {
    dst[c] = maps[c] < 0 || maps[c] > 3
                 ? nullptr
                 : out + (static_cast<uint64_t>(y0) + static_cast<uint64_t>(height) * maps[c]) *
                                 static_cast<uint64_t>(width) +
                             x0;
  }
  // The common tile: whole and inside the image.
  if (columns == kTile && x0 + kTile <= src.Width() && y_end <= src.Height()) {
    for (int y = y0; y < y_end; ++y) {
      vk::i32x8 pixels;
      memcpy(&pixels, src.Row<uint8_t>(y) + 4 * x0, sizeof pixels);
      const uint64_t step = static_cast<uint64_t>(y - y0) * static_cast<uint64_t>(width);
      if (dst[0] != nullptr) vk::Store8(dst[0] + step, Scaled<0>(pixels, scale0, offset0));
      if (dst[1] != nullptr) vk::Store8(dst[1] + step, Scaled<1>(pixels, scale1, offset1));
      if (dst[2] != nullptr) vk::Store8(dst[2] + step, Scaled<2>(pixels, scale2, offset2));
      if (dst[3] != nullptr) vk::Store8(dst[3] + step, Scaled<3>(pixels, scale3, offset3));
    }
    return;
  }
  const float offsets[4] = {offset0, offset1, offset2, offset3};
  const float scales[4] = {scale0, scale1, scale2, scale3};
  for (int y = y0; y < y_end; ++y) {
    vk::uchar4 p[kTile];
    src.ReadRow<vk::uchar4>(x0, kTile, y, p);
    vk::i32x8 pixels;
    memcpy(&pixels, p, sizeof pixels);
    const uint64_t step = static_cast<uint64_t>(y - y0) * static_cast<uint64_t>(width);
    for (int c = 0; c < 4; ++c) {
      if (dst[c] == nullptr) continue;
      float values[kTile];
      vk::Store8(values, vk::ToFloat8((pixels >> (8 * c)) & 0xff) * vk::Splat8(scales[c]) +
                             vk::Splat8(offsets[c]));
      memcpy(dst[c] + step, values, static_cast<size_t>(columns) * sizeof(float));
    }
  }
}
VARKON_KERNEL(FlattenOnSurface)

}  // namespace
