// The GPU program "blend": two 8-bit frames mixed under a float mask, as NV12 planes or as RGBA
// pixels. One work item covers an 8x8 tile whose origin is (8 gx, 8 gy).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;
// Bytes ahead of a row's current tile that the RGBA blend prefetches.
constexpr int kAhead = 256;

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
  const vk::f32x8 zero = vk::Splat8(0.0f);
  const vk::f32x8 one = vk::Splat8(1.0f);
  auto weights = [&](const float* m) VK_LAMBDA_INLINE {
    const vk::f32x8 v = vk::Load8(m);
    const vk::f32x8 w = v * v * vk::Splat8(factor);
    return w < zero ? zero : (w > one ? one : w);
  };
  auto mix = [&](const uint8_t* a, const uint8_t* b, const vk::f32x8& w, uint8_t* out)
                 VK_LAMBDA_INLINE {
                   if (weight != 0) {
                     vk::ToBytes8(vk::Splat8(255.0f) * w, out);
                   } else {
                     vk::ToBytes8(vk::FromBytes8(a) * w + vk::FromBytes8(b) * (one - w), out);
                   }
                 };
  const int cx0 = x0 / 2;
  const int cy0 = y0 / 2;
  // The common tile lies inside every plane: rows are read and written in place.
  auto inside = [&](const vk::Image& img, int x, int y, int n) VK_LAMBDA_INLINE {
    return x + n <= img.Width() && y + n <= img.Height();
  };
  if (inside(a_y, x0, y0, kTile) && inside(b_y, x0, y0, kTile) && inside(mask, x0, y0, kTile) &&
      inside(out_y, x0, y0, kTile) && inside(a_uv, cx0, cy0, kTile / 2) &&
      inside(b_uv, cx0, cy0, kTile / 2) && inside(out_uv, cx0, cy0, kTile / 2)) {
    for (int y = y0; y < y0 + kTile; ++y) {
      const uint8_t* b = b_y.Row<uint8_t>(y) + x0;
      uint8_t* out = out_y.Row<uint8_t>(y) + x0;
      if (copy_b) {
        memcpy(out, b, kTile);
      } else {
        mix(a_y.Row<uint8_t>(y) + x0, b, weights(mask.Row<float>(y) + x0), out);
      }
    }
    for (int cy = cy0; cy < cy0 + kTile / 2; ++cy) {
      const uint8_t* b = b_uv.Row<uint8_t>(cy) + 2 * cx0;
      uint8_t* out = out_uv.Row<uint8_t>(cy) + 2 * cx0;
      if (copy_b) {
        memcpy(out, b, kTile);
        continue;
      }
      const vk::f32x8 even = vk::Load8(mask.Row<float>(2 * cy) + x0);
      float m[kTile];
      vk::Store8(m, __builtin_shufflevector(even, even, 0, 0, 2, 2, 4, 4, 6, 6));
      mix(a_uv.Row<uint8_t>(cy) + 2 * cx0, b, weights(m), out);
    }
    return;
  }
  for (int y = y0; y < y0 + kTile; ++y) {
    uint8_t b[kTile], a[kTile], out[kTile];
    b_y.ReadRow<uint8_t>(x0, kTile, y, b);
    if (copy_b) {
      out_y.WriteRow<uint8_t>(x0, kTile, y, b);
      continue;
    }
    a_y.ReadRow<uint8_t>(x0, kTile, y, a);
    float m[kTile];
    mask.ReadRow<float>(x0, kTile, y, m);
    mix(a, b, weights(m), out);
    out_y.WriteRow<uint8_t>(x0, kTile, y, out);
  }
  // The 8 x 4 bytes of the UV planes at byte column 8 gx, row 4 gy: four U,V pairs per row,
  // each pair weighed by the mask at the even luma pixel of its block.
  for (int cy = cy0; cy < cy0 + kTile / 2; ++cy) {
    vk::uchar2 b[kTile / 2], a[kTile / 2], out[kTile / 2];
    b_uv.ReadRow<vk::uchar2>(cx0, kTile / 2, cy, b);
    if (copy_b) {
      out_uv.WriteRow<vk::uchar2>(cx0, kTile / 2, cy, b);
      continue;
    }
    a_uv.ReadRow<vk::uchar2>(cx0, kTile / 2, cy, a);
    float row[kTile], m[kTile];
    mask.ReadRow<float>(2 * cx0, kTile, 2 * cy, row);
    const vk::f32x8 even = vk::Load8(row);
    vk::Store8(m, __builtin_shufflevector(even, even, 0, 0, 2, 2, 4, 4, 6, 6));
    uint8_t a_bytes[kTile], b_bytes[kTile], out_bytes[kTile];
    memcpy(a_bytes, a, sizeof a_bytes);
    memcpy(b_bytes, b, sizeof b_bytes);
    mix(a_bytes, b_bytes, weights(m), out_bytes);
    memcpy(out, out_bytes, sizeof out);
    out_uv.WriteRow<vk::uchar2>(cx0, kTile / 2, cy, out);
  }
}
VARKON_KERNEL(blend_nv12)

// Eight RGBA pixels mixed: r = A (1 - m) + B m per byte, truncated and limited to 0..255 (a NaN
// mask gives 0).
VK_INLINE void BlendRgbaRow(const uint8_t* a, const uint8_t* b, const float* m, uint8_t* out) {
  const vk::f32x8 one = vk::Splat8(1.0f);
  const vk::f32x8 mv = vk::Load8(m);
  // Each pixel's mask over its four bytes, two pixels per vector.
  const vk::f32x8 w[4] = {__builtin_shufflevector(mv, mv, 0, 0, 0, 0, 1, 1, 1, 1),
                          __builtin_shufflevector(mv, mv, 2, 2, 2, 2, 3, 3, 3, 3),
                          __builtin_shufflevector(mv, mv, 4, 4, 4, 4, 5, 5, 5, 5),
                          __builtin_shufflevector(mv, mv, 6, 6, 6, 6, 7, 7, 7, 7)};
  vk::f32x8 mixed[4];
  for (int p = 0; p < 4; ++p) {
    mixed[p] = vk::FromBytes8(a + 8 * p) * (one - w[p]) + vk::FromBytes8(b + 8 * p) * w[p];
  }
#if defined(__AVX2__)
  // min(255, v) keeps a NaN (the second operand wins), which truncates to INT_MIN; the signed
  // and unsigned saturating packs then limit every lane to 0..255. That is LimitByte8 and
  // ToBytes8 for every float. The packs interleave the four vectors' halves, one dword
  // permutation puts the 32 bytes back in order.
  __m256i t[4];
  for (int p = 0; p < 4; ++p) {
    __m256 v;
    memcpy(&v, &mixed[p], sizeof v);
    t[p] = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_set1_ps(255.0f), v));
  }
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(t[0], t[1]), _mm256_packs_epi32(t[2], t[3]));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(out),
      _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
#else
  for (int p = 0; p < 4; ++p) vk::ToBytes8(vk::LimitByte8(mixed[p]), out + 8 * p);
#endif
}

// Whether the kTile x kTile pixels from (x, y) lie inside img.
VK_INLINE bool TileInside(const vk::Image& img, int x, int y) {
  return x >= 0 && y >= 0 && x + kTile <= img.Width() && y + kTile <= img.Height();
}

// Per byte r = A (1 - m) + B m, with A and B read at the tile moved by (x0, y0), the mask at
// the tile moved by (x1, y1), written at the tile moved by (x2, y2). The result is truncated
// and limited to 0..255. Weight and factor are not used.
void blend_rgb(const vk::Group& g, vk::Image a, vk::Image b, vk::Image mask, vk::Image out,
               int32_t x0, int32_t x1, int32_t x2, int32_t y0, int32_t y1, int32_t y2,
               int32_t /*weight*/, float /*factor*/) {
  const int ox = static_cast<int>(g.Id(0)) * kTile;
  const int oy = static_cast<int>(g.Id(1)) * kTile;
  if (TileInside(a, ox + x0, oy + y0) && TileInside(b, ox + x0, oy + y0) &&
      TileInside(mask, ox + x1, oy + y1) && TileInside(out, ox + x2, oy + y2)) {
    for (int j = 0; j < kTile; ++j) {
      // Eight rows of four images are too many streams for the hardware prefetcher: fetch the
      // rows eight tiles ahead.
      __builtin_prefetch(a.Row<uint8_t>(oy + y0 + j) + 4 * (ox + x0) + kAhead);
      __builtin_prefetch(b.Row<uint8_t>(oy + y0 + j) + 4 * (ox + x0) + kAhead);
      __builtin_prefetch(reinterpret_cast<const uint8_t*>(mask.Row<float>(oy + y1 + j) + ox + x1) +
                         kAhead);
      __builtin_prefetch(out.Row<uint8_t>(oy + y2 + j) + 4 * (ox + x2) + kAhead, 1);
      BlendRgbaRow(a.Row<uint8_t>(oy + y0 + j) + 4 * (ox + x0),
                   b.Row<uint8_t>(oy + y0 + j) + 4 * (ox + x0),
                   mask.Row<float>(oy + y1 + j) + ox + x1,
                   out.Row<uint8_t>(oy + y2 + j) + 4 * (ox + x2));
    }
    return;
  }
  for (int j = 0; j < kTile; ++j) {
    vk::uchar4 pa[kTile], pb[kTile], result[kTile];
    float m[kTile];
    a.ReadRow<vk::uchar4>(ox + x0, kTile, oy + y0 + j, pa);
    b.ReadRow<vk::uchar4>(ox + x0, kTile, oy + y0 + j, pb);
    mask.ReadRow<float>(ox + x1, kTile, oy + y1 + j, m);
    uint8_t bytes_a[4 * kTile], bytes_b[4 * kTile], bytes_out[4 * kTile];
    memcpy(bytes_a, pa, sizeof bytes_a);
    memcpy(bytes_b, pb, sizeof bytes_b);
    BlendRgbaRow(bytes_a, bytes_b, m, bytes_out);
    memcpy(result, bytes_out, sizeof result);
    out.WriteRow<vk::uchar4>(ox + x2, kTile, oy + y2 + j, result);
  }
}
VARKON_KERNEL(blend_rgb)

}  // namespace
