// The GPU program "copy_surface": 8x8 tiles of a 32-bit float image copied unchanged into a
// plane of a float buffer of rows of width floats. The tile at (8 gx + o0, 8 gy + o1) is moved
// back inside the image at its right and bottom edges and lands at row plane row + o2 + y,
// column x; the launching calculator passes 0 for the three offsets.
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;

int TileOrigin(int origin, int size) {
  if (origin + kTile > size) origin = size - kTile;
  return origin < 0 ? 0 : origin;
}

void CopySurface(const vk::Group& g, vk::Image src, float* out, uint32_t o0, uint32_t o1,
                 uint32_t o2, uint32_t plane_row, uint32_t width) {
  const int w = src.Width() < static_cast<int>(width) ? src.Width() : static_cast<int>(width);
  const int x0 = TileOrigin(static_cast<int>(g.Id(0) * kTile + o0), w);
  const int y0 = TileOrigin(static_cast<int>(g.Id(1) * kTile + o1), src.Height());
  const int columns = w - x0 < kTile ? w - x0 : kTile;
  if (columns <= 0) return;
  for (int y = y0; y < y0 + kTile && y < src.Height(); ++y) {
    const uint64_t row = static_cast<uint64_t>(plane_row) + o2 + static_cast<uint64_t>(y);
    float values[kTile];
    src.ReadRow<float>(x0, kTile, y, values);
    float* dst = out + row * width + static_cast<uint64_t>(x0);
    if (columns == kTile) {
      memcpy(dst, values, sizeof values);
    } else {
      memcpy(dst, values, static_cast<size_t>(columns) * sizeof(float));
    }
  }
}
VARKON_KERNEL(CopySurface)

}  // namespace
