// Kernels of the test module: one per feature of the device header that tests and benchmarks
// check against scalar references.
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr uint32_t kCopyChunk = 256;
constexpr uint32_t kHistogramChunk = 1024;
constexpr int kFilterTile = 8;
constexpr int kInvertTile = 256;

// Group g copies bytes [256 g, 256 g + 256) that lie below size.
void BufferCopy(const vk::Group& g, const uint8_t* src, uint8_t* dst, uint32_t size) {
  const uint32_t begin = g.Id(0) * kCopyChunk;
  const uint32_t end = begin + kCopyChunk < size ? begin + kCopyChunk : size;
  for (uint32_t i = begin; i < end; ++i) dst[i] = src[i];
}
VARKON_KERNEL(BufferCopy)

// 3x3 box filter of an 8-bit single-channel image, edges clamped, rounded; an 8x8 tile per
// group, pixels of the tile outside the image dropped.
void BoxFilter3x3(const vk::Group& g, vk::Image src, vk::Image dst) {
  const int x0 = static_cast<int>(g.Id(0)) * kFilterTile;
  const int y0 = static_cast<int>(g.Id(1)) * kFilterTile;
  for (int y = y0; y < y0 + kFilterTile; ++y) {
    for (int x = x0; x < x0 + kFilterTile; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) sum += src.Read<uint8_t>(x + dx, y + dy);
      }
      dst.Write<uint8_t>(x, y, static_cast<uint8_t>((sum + 4) / 9));
    }
  }
}
VARKON_KERNEL(BoxFilter3x3)

// Inverts the luma and swaps U and V of a whole NV12 surface into the two plane views of
// another; one chroma pixel (2x2 luma pixels) per group.
void Nv12InvertSwap(const vk::Group& g, vk::Image src, vk::Image dst_y, vk::Image dst_uv) {
  const int cx = static_cast<int>(g.Id(0));
  const int cy = static_cast<int>(g.Id(1));
  const vk::Image luma = src.Plane(0);
  const vk::Image chroma = src.Plane(1);
  for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
    for (int x = 2 * cx; x < 2 * cx + 2; ++x) {
      dst_y.Write<uint8_t>(x, y, static_cast<uint8_t>(255 - luma.Read<uint8_t>(x, y)));
    }
  }
  const vk::uchar2 uv = chroma.Read<vk::uchar2>(cx, cy);
  dst_uv.Write<vk::uchar2>(cx, cy, vk::uchar2{{uv[1], uv[0]}});
}
VARKON_KERNEL(Nv12InvertSwap)

// One output pixel per group: the image read through the sampler at
// ((x + 0.5) sx + ox, (y + 0.5) sy + oy), four floats per pixel.
void SamplerRead(const vk::Group& g, vk::Image src, vk::Sampler sampler, float* out, float sx,
                 float sy, float ox, float oy) {
  const uint32_t x = g.Id(0);
  const uint32_t y = g.Id(1);
  const vk::float4 p = vk::ReadImagef(src, sampler, (x + 0.5f) * sx + ox, (y + 0.5f) * sy + oy);
  float* o = out + (static_cast<uint64_t>(y) * g.Count(0) + x) * 4;
  for (int c = 0; c < 4; ++c) o[c] = p[c];
}
VARKON_KERNEL(SamplerRead)

// 256-bin histogram of bytes; each group counts 1024 bytes locally, then adds atomically.
void AtomicHistogram(const vk::Group& g, const uint8_t* data, uint32_t size, uint32_t* bins) {
  uint32_t local[256] = {};
  const uint32_t begin = g.Id(0) * kHistogramChunk;
  const uint32_t end = begin + kHistogramChunk < size ? begin + kHistogramChunk : size;
  for (uint32_t i = begin; i < end; ++i) ++local[data[i]];
  for (int b = 0; b < 256; ++b) {
    if (local[b] != 0) vk::AtomicAdd(&bins[b], local[b]);
  }
}
VARKON_KERNEL(AtomicHistogram)

// Group 0 writes the launch's group count and group size.
void GroupShape(const vk::Group& g, uint32_t* out) {
  if (g.Id(0) != 0 || g.Id(1) != 0 || g.Id(2) != 0) return;
  for (int d = 0; d < 3; ++d) {
    out[d] = g.Count(d);
    out[3 + d] = g.Size(d);
  }
}
VARKON_KERNEL(GroupShape)

// Each group counts itself in started, then waits until the host sets release: holds a
// launch open for as long as a test needs.
void WaitForRelease(const vk::Group&, uint32_t* started, const uint32_t* release) {
  __atomic_fetch_add(started, 1, __ATOMIC_RELEASE);
  while (__atomic_load_n(release, __ATOMIC_ACQUIRE) == 0) __builtin_ia32_pause();
}
VARKON_KERNEL(WaitForRelease)

// Does nothing: measures what a launch costs.
void Empty(const vk::Group&) {}
VARKON_KERNEL(Empty)

// Bitwise inversion of every byte of an RGBA image; 256 pixels of one row per group.
void InvertRgba(const vk::Group& g, vk::Image src, vk::Image dst) {
  const int y = static_cast<int>(g.Id(1));
  if (y >= src.Height() || y >= dst.Height()) return;
  const int width = src.Width() < dst.Width() ? src.Width() : dst.Width();
  const int x0 = static_cast<int>(g.Id(0)) * kInvertTile;
  const int x1 = x0 + kInvertTile < width ? x0 + kInvertTile : width;
  const uint32_t* in = src.Row<uint32_t>(y);
  uint32_t* out = dst.Row<uint32_t>(y);
  for (int x = x0; x < x1; ++x) out[x] = ~in[x];
}
VARKON_KERNEL(InvertRgba)

}  // namespace
