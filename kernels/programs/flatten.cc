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

void FlattenOnSurface(const vk::Group& g, vk::Image src, float* out, int32_t width, int32_t height,
                      int32_t r0, int32_t r1, float offset0, float scale0, float offset1,
                      float scale1, float offset2, float scale2, float offset3, float scale3,
                      int32_t map0, int32_t map1, int32_t map2, int32_t map3) {
  const float offsets[4] = {offset0, offset1, offset2, offset3};
  const float scales[4] = {scale0, scale1, scale2, scale3};
  const int32_t maps[4] = {map0, map1, map2, map3};
  const int x0 = TileOrigin(static_cast<int>(g.Id(0)) * kTile + r0, width);
  const int y0 = TileOrigin(static_cast<int>(g.Id(1)) * kTile + r1, height);
  const int columns = width - x0 < kTile ? width - x0 : kTile;
  if (columns <= 0) return;
  for (int y = y0; y < y0 + kTile && y < height; ++y) {
    vk::uchar4 p[kTile];
    src.ReadRow<vk::uchar4>(x0, kTile, y, p);
    for (int c = 0; c < 4; ++c) {
      if (maps[c] < 0 || maps[c] > 3) continue;
      int bytes[kTile];
      for (int i = 0; i < kTile; ++i) bytes[i] = p[i][c];
      vk::i32x8 lanes;
      memcpy(&lanes, bytes, sizeof lanes);
      float values[kTile];
      vk::Store8(values, vk::ToFloat8(lanes) * vk::Splat8(scales[c]) + vk::Splat8(offsets[c]));
      const uint64_t row = static_cast<uint64_t>(y) + static_cast<uint64_t>(height) * maps[c];
      float* dst = out + row * static_cast<uint64_t>(width) + x0;
      if (columns == kTile) {
        memcpy(dst, values, sizeof values);
      } else {
        memcpy(dst, values, static_cast<size_t>(columns) * sizeof(float));
      }
    }
  }
}
VARKON_KERNEL(FlattenOnSurface)

}  // namespace
