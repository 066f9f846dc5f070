// Kernels of the GPU calculator tests: per-pixel float maps over a tile of tile_x by tile_y
// pixels per group, the launch geometry the calculator base gives.
#include "kernels/device/varkon_kernel.h"

namespace {

// dst = src * scale + add over the group's tile of one-channel float images, pixels outside
// width by height dropped.
void ScaleAdd(const vk::Group& g, vk::Image src, vk::Image dst, uint32_t width, uint32_t height,
              uint32_t tile_x, uint32_t tile_y, float scale, float add) {
  const uint32_t x0 = g.Id(0) * tile_x;
  const uint32_t y0 = g.Id(1) * tile_y;
  for (uint32_t y = y0; y < y0 + tile_y && y < height; ++y) {
    for (uint32_t x = x0; x < x0 + tile_x && x < width; ++x) {
      const int ix = static_cast<int>(x);
      const int iy = static_cast<int>(y);
      dst.Write<float>(ix, iy, src.Read<float>(ix, iy) * scale + add);
    }
  }
}
VARKON_KERNEL(ScaleAdd)

// The same over flat buffers of width by height floats.
void ScaleAddBuffer(const vk::Group& g, const float* src, float* dst, uint32_t width,
                    uint32_t height, uint32_t tile_x, uint32_t tile_y, float scale, float add) {
  const uint32_t x0 = g.Id(0) * tile_x;
  const uint32_t y0 = g.Id(1) * tile_y;
  for (uint32_t y = y0; y < y0 + tile_y && y < height; ++y) {
    for (uint32_t x = x0; x < x0 + tile_x && x < width; ++x) {
      dst[y * width + x] = src[y * width + x] * scale + add;
    }
  }
}
VARKON_KERNEL(ScaleAddBuffer)

// dst = a + b over the group's tile.
void Sum(const vk::Group& g, const float* a, const float* b, float* dst, uint32_t width,
         uint32_t height, uint32_t tile_x, uint32_t tile_y) {
  const uint32_t x0 = g.Id(0) * tile_x;
  const uint32_t y0 = g.Id(1) * tile_y;
  for (uint32_t y = y0; y < y0 + tile_y && y < height; ++y) {
    for (uint32_t x = x0; x < x0 + tile_x && x < width; ++x) {
      dst[y * width + x] = a[y * width + x] + b[y * width + x];
    }
  }
}
VARKON_KERNEL(Sum)

// One work item per element i of a flat buffer: dst[i] = src[i] * scale, for the kernel-graph
// runner's tests, whose launch sizes come from the graph.
void Scale1D(const vk::Group& g, const float* src, float* dst, float scale) {
  for (uint32_t l = 0; l < g.Size(0); ++l) {
    const uint32_t i = g.GlobalId(0, l);
    dst[i] = src[i] * scale;
  }
}
VARKON_KERNEL(Scale1D)

}  // namespace
