// The GPU program "flatten": 8-bit RGBA pixels to planes of floats, plane map[c] receiving
// byte c * scale[c] + offset[c] (not limited). A work item covers the 8x8 tile at
// (8 gx + r0, 8 gy + r1), moved back to end at the right and bottom edges. The output buffer is
// planes of height rows of width floats.
//
// The kernel cannot see how many planes the buffer holds, so it stores only the channels whose
// scale is not 0: the launching calculator gives the fourth channel a scale of 0 and fills
// that plane from the matte, and a three-plane buffer is never written past its end.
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
  for (int y = y0; y < y0 + kTile && y < height; ++y) {
    for (int x = x0; x < x0 + kTile && x < width; ++x) {
      const vk::uchar4 p = src.Read<vk::uchar4>(x, y);
      for (int c = 0; c < 4; ++c) {
        if (scales[c] == 0.0f || maps[c] < 0 || maps[c] > 3) continue;
        const uint64_t row = static_cast<uint64_t>(y) + static_cast<uint64_t>(height) * maps[c];
        out[row * static_cast<uint64_t>(width) + x] = p[c] * scales[c] + offsets[c];
      }
    }
  }
}
VARKON_KERNEL(FlattenOnSurface)

}  // namespace
