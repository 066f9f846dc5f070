// The GPU program "blend": two 8-bit frames mixed under a float mask, as NV12 planes or as RGBA
// pixels. One work item covers an 8x8 tile whose origin is (8 gx, 8 gy).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;

// A float result as a pixel: truncated toward zero, the low 8 bits kept.
uint8_t ToPixel(float v) { return static_cast<uint8_t>(static_cast<int32_t>(v)); }

float Limit01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// out = A m' + B (1 - m') with m' = m m factor limited to [0, 1] (255 m' alone when weight is
// not 0); chroma takes the m' of the top-left pixel of its 2x2 block. Tiles left of offset_x
// and above offset_y copy frame B.
void blend_nv12(const vk::Group& g, vk::Image a_y, vk::Image a_uv, vk::Image b_y, vk::Image b_uv,
                vk::Image mask, vk::Image out_y, vk::Image out_uv, int32_t offset_x,
                int32_t offset_y, int32_t weight, float factor) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  const bool copy_b = static_cast<uint32_t>(x0) < static_cast<uint32_t>(offset_x) &&
                      static_cast<uint32_t>(y0) < static_cast<uint32_t>(offset_y);
  auto weight_of = [&](int x, int y) {
    const float m = mask.Read<float>(x, y);
    return Limit01(m * m * factor);
  };
  auto mix = [&](uint8_t a, uint8_t b, float w) {
    return weight != 0 ? ToPixel(255.0f * w) : ToPixel(a * w + b * (1.0f - w));
  };
  for (int y = y0; y < y0 + kTile; ++y) {
    for (int x = x0; x < x0 + kTile; ++x) {
      const uint8_t b = b_y.Read<uint8_t>(x, y);
      out_y.Write<uint8_t>(x, y, copy_b ? b : mix(a_y.Read<uint8_t>(x, y), b, weight_of(x, y)));
    }
  }
  // The 8 x 4 bytes of the UV planes at byte column 8 gx, row 4 gy: four U,V pairs per row.
  const int cx0 = x0 / 2;
  const int cy0 = y0 / 2;
  for (int cy = cy0; cy < cy0 + kTile / 2; ++cy) {
    for (int cx = cx0; cx < cx0 + kTile / 2; ++cx) {
      const vk::uchar2 b = b_uv.Read<vk::uchar2>(cx, cy);
      if (copy_b) {
        out_uv.Write<vk::uchar2>(cx, cy, b);
        continue;
      }
      const vk::uchar2 a = a_uv.Read<vk::uchar2>(cx, cy);
      const float w = weight_of(2 * cx, 2 * cy);
      out_uv.Write<vk::uchar2>(cx, cy, vk::uchar2{{mix(a[0], b[0], w), mix(a[1], b[1], w)}});
    }
  }
}
VARKON_KERNEL(blend_nv12)

// Per byte r = A (1 - m) + B m, with A and B read at the tile moved by (x0, y0), the mask at
// the tile moved by (x1, y1), written at the tile moved by (x2, y2); a result of 0, or of 255
// and above, keeps frame A's byte. Weight and factor are not used.
void blend_rgb(const vk::Group& g, vk::Image a, vk::Image b, vk::Image mask, vk::Image out,
               int32_t x0, int32_t x1, int32_t x2, int32_t y0, int32_t y1, int32_t y2,
               int32_t /*weight*/, float /*factor*/) {
  const int ox = static_cast<int>(g.Id(0)) * kTile;
  const int oy = static_cast<int>(g.Id(1)) * kTile;
  for (int j = 0; j < kTile; ++j) {
    for (int i = 0; i < kTile; ++i) {
      const vk::uchar4 pa = a.Read<vk::uchar4>(ox + x0 + i, oy + y0 + j);
      const vk::uchar4 pb = b.Read<vk::uchar4>(ox + x0 + i, oy + y0 + j);
      const float m = mask.Read<float>(ox + x1 + i, oy + y1 + j);
      vk::uchar4 result;
      for (int c = 0; c < 4; ++c) {
        const int32_t r = static_cast<int32_t>(pa[c] * (1.0f - m) + pb[c] * m);
        result[c] = (r <= 0 || r >= 255) ? pa[c] : static_cast<uint8_t>(r);
      }
      out.Write<vk::uchar4>(ox + x2 + i, oy + y2 + j, result);
    }
  }
}
VARKON_KERNEL(blend_rgb)

}  // namespace
