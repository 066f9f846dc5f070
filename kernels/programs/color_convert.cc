// The GPU program "color_convert": 8-bit RGBA to NV12 and back, in the BT.709 (mode 1) or the
// studio-range integer (mode 2) conversion. One work item covers an 8x8 tile of the output;
// output pixel (x, y) comes from input pixel (x + c0, y + c1).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;
constexpr int32_t kModeMatlab = 2;

using u8x8 = uint8_t __attribute__((vector_size(8)));

// Each lane truncated and limited to 0..255, as LimitByte8 gives it for the finite values the
// conversions produce.
VK_INLINE vk::i32x8 ByteLanes(const vk::f32x8& v) {
  const vk::i32x8 t = vk::Truncate8(v);
  const vk::i32x8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
  const vk::i32x8 top = {255, 255, 255, 255, 255, 255, 255, 255};
  const vk::i32x8 low = t < zero ? zero : t;
  return low > top ? top : low;
}

VK_INLINE vk::i32x8 Widen(const u8x8& bytes) {
  uint8_t b[8];
  memcpy(b, &bytes, sizeof b);
  return vk::WidenBytes8(b);
}

// The conversion of eight pixels lane by lane, in the scalar formula's order: the chroma
// products once per chroma row, then the sums for each luma row.
template <bool kMatlab>
struct Nv12Terms {
  vk::f32x8 rv, gu, gv, bu;

  static VK_INLINE Nv12Terms FromChroma(const vk::i32x8& ui, const vk::i32x8& vi) {
    const vk::f32x8 du = vk::ToFloat8(ui - 128);
    const vk::f32x8 dv = vk::ToFloat8(vi - 128);
    if constexpr (kMatlab) {
      return {vk::Splat8(1.596f) * dv, vk::Splat8(0.39176f) * du, vk::Splat8(0.81297f) * dv,
              vk::Splat8(2.0172f) * du};
    }
    return {vk::Splat8(1.28f) * dv, vk::Splat8(0.215f) * du, vk::Splat8(0.381f) * dv,
            vk::Splat8(2.13f) * du};
  }

  // RGBA, alpha 255, of the pixels with luma yi.
  VK_INLINE void Store(const vk::i32x8& yi, uint8_t* out) const;
};

// Eight pixels as RGBA bytes with alpha 255, each channel truncated and limited to 0..255.
VK_INLINE void StoreRgba8(const vk::f32x8& r, const vk::f32x8& g, const vk::f32x8& b,
                          uint8_t* out) {
#if defined(__AVX2__)
  __m256 fr, fg, fb;
  memcpy(&fr, &r, sizeof fr);
  memcpy(&fg, &g, sizeof fg);
  memcpy(&fb, &b, sizeof fb);
  // Signed then unsigned saturation limits any 32-bit lane to 0..255; the packs leave each
  // 128-bit half as R0..3 G0..3 B0..3 A0..3 of its four pixels, one shuffle interleaves them.
  const __m256i rg = _mm256_packs_epi32(_mm256_cvttps_epi32(fr), _mm256_cvttps_epi32(fg));
  const __m256i ba = _mm256_packs_epi32(_mm256_cvttps_epi32(fb), _mm256_set1_epi32(255));
  const __m256i planar = _mm256_packus_epi16(rg, ba);
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                         4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(planar, order));
#else
  // Little-endian RGBA: R in the low byte.
  const vk::i32x8 rgba = ByteLanes(r) | (ByteLanes(g) << 8) | (ByteLanes(b) << 16) |
                         static_cast<int32_t>(0xff000000u);
  memcpy(out, &rgba, sizeof rgba);
#endif
}

template <bool kMatlab>
VK_INLINE void Nv12Terms<kMatlab>::Store(const vk::i32x8& yi, uint8_t* out) const {
  const vk::f32x8 yy = kMatlab ? vk::Splat8(1.1644f) * vk::ToFloat8(yi - 16) : vk::ToFloat8(yi);
  StoreRgba8(yy + rv, yy - gu - gv, yy + bu, out);
}

// The U and V lanes of eight pixels from the chroma row at uv, pixel i taking pair
// (i + kOddStart) / 2: four pairs are read, or five from an odd start.
template <bool kOddStart>
VK_INLINE void ChromaLanes(const uint8_t* uv, vk::i32x8* u, vk::i32x8* v) {
#if defined(__AVX2__)
  __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(uv));
  if constexpr (kOddStart) {
    uint16_t last;
    memcpy(&last, uv + 8, sizeof last);
    c = _mm_insert_epi16(c, last, 4);
  }
  const __m256i both = _mm256_broadcastsi128_si256(c);
  constexpr char z = -1;  // a zero byte
  // Lane i takes byte 2 ((i + kOddStart) / 2), the U of its pair, zero-extended. Adding 1 to
  // each 32-bit selector picks the V after it and leaves the zeroing bytes (0xff) as they are.
  const __m256i pick_u =
      kOddStart ? _mm256_setr_epi8(0, z, z, z, 2, z, z, z, 2, z, z, z, 4, z, z, z, 4, z, z, z, 6,
                                   z, z, z, 6, z, z, z, 8, z, z, z)
                : _mm256_setr_epi8(0, z, z, z, 0, z, z, z, 2, z, z, z, 2, z, z, z, 4, z, z, z, 4,
                                   z, z, z, 6, z, z, z, 6, z, z, z);
  const __m256i lanes_u = _mm256_shuffle_epi8(both, pick_u);
  const __m256i lanes_v =
      _mm256_shuffle_epi8(both, _mm256_add_epi32(pick_u, _mm256_set1_epi32(1)));
  memcpy(u, &lanes_u, sizeof *u);
  memcpy(v, &lanes_v, sizeof *v);
#else
  using u8x16 = uint8_t __attribute__((vector_size(16)));
  u8x16 c = {};
  memcpy(&c, uv, kOddStart ? 10 : 8);
  u8x8 cu, cv;
  if constexpr (kOddStart) {
    cu = __builtin_shufflevector(c, c, 0, 2, 2, 4, 4, 6, 6, 8);
    cv = __builtin_shufflevector(c, c, 1, 3, 3, 5, 5, 7, 7, 9);
  } else {
    cu = __builtin_shufflevector(c, c, 0, 0, 2, 2, 4, 4, 6, 6);
    cv = __builtin_shufflevector(c, c, 1, 1, 3, 3, 5, 5, 7, 7);
  }
  *u = Widen(cu);
  *v = Widen(cv);
#endif
}

// The rows y0 .. y_end - 1 of a tile whose reach lies inside both planes and the output: luma
// from column sx, chroma pairs from sx / 2. Rows that share a chroma row share its products.
template <bool kMatlab, bool kOddStart>
VK_INLINE void Nv12TileToRgba(const vk::Image& src_y, const vk::Image& src_uv,
                              const vk::Image& dst, int x0, int y0, int y_end, int sx, int c1) {
  Nv12Terms<kMatlab> terms = {};
  int chroma_row = -1;
  for (int y = y0; y < y_end; ++y) {
    const int sy = y + c1;
    if (sy / 2 != chroma_row) {
      chroma_row = sy / 2;
      vk::i32x8 ui, vi;
      ChromaLanes<kOddStart>(src_uv.Row<uint8_t>(chroma_row) + (sx / 2) * 2, &ui, &vi);
      terms = Nv12Terms<kMatlab>::FromChroma(ui, vi);
    }
    terms.Store(vk::WidenBytes8(src_y.Row<uint8_t>(sy) + sx), dst.Row<uint8_t>(y) + 4 * x0);
  }
}

// Every pixel takes the chroma sample of its 2x2 block; the output is c2 x c3 pixels, alpha
// 255. The pads are not needed here: tiles past the output write nothing.
void nv122rgb(const vk::Group& g, vk::Image src_y, vk::Image src_uv, vk::Image dst, int32_t mode,
              int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t /*pad_x*/,
              int32_t /*pad_y*/) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  if (x0 >= c2) return;
  const int columns = c2 - x0 < kTile ? c2 - x0 : kTile;
  const int y_end = y0 + kTile < c3 ? y0 + kTile : c3;
  const int sx = x0 + c0;
  // The common tile: whole, inside both source planes and the output.
  if (columns == kTile && y_end > y0 && sx >= 0 && sx + kTile <= src_y.Width() &&
      sx / 2 + kTile / 2 + (sx & 1) <= src_uv.Width() && y0 + c1 >= 0 &&
      y_end - 1 + c1 < src_y.Height() && (y_end - 1 + c1) / 2 < src_uv.Height() &&
      x0 + kTile <= dst.Width() && y_end <= dst.Height()) {
    const bool odd = (sx & 1) != 0;
    if (mode == kModeMatlab) {
      if (odd) {
        Nv12TileToRgba<true, true>(src_y, src_uv, dst, x0, y0, y_end, sx, c1);
      } else {
        Nv12TileToRgba<true, false>(src_y, src_uv, dst, x0, y0, y_end, sx, c1);
      }
    } else if (odd) {
      Nv12TileToRgba<false, true>(src_y, src_uv, dst, x0, y0, y_end, sx, c1);
    } else {
      Nv12TileToRgba<false, false>(src_y, src_uv, dst, x0, y0, y_end, sx, c1);
    }
    return;
  }
  for (int y = y0; y < y_end; ++y) {
    const int sy = y + c1;
    uint8_t luma[kTile];
    src_y.ReadRow<uint8_t>(x0 + c0, kTile, sy, luma);
    uint8_t u[kTile], v[kTile];
    for (int i = 0; i < kTile; ++i) {
      const vk::uchar2 uv = src_uv.Read<vk::uchar2>((sx + i) / 2, sy / 2);
      u[i] = uv[0];
      v[i] = uv[1];
    }
    const vk::i32x8 ui = vk::WidenBytes8(u), vi = vk::WidenBytes8(v);
    const vk::i32x8 yi = vk::WidenBytes8(luma);
    vk::uchar4 out[kTile];
    if (mode == kModeMatlab) {
      Nv12Terms<true>::FromChroma(ui, vi).Store(yi, &out[0][0]);
    } else {
      Nv12Terms<false>::FromChroma(ui, vi).Store(yi, &out[0][0]);
    }
    dst.WriteRowUpTo<kTile>(x0, columns, y, out);
  }
}
VARKON_KERNEL(nv122rgb)

// Channel c of 8 RGBA pixels, one pixel per lane: shifts and masks, which stay in vector
// registers where a byte shuffle would not.
template <int c>
VK_INLINE vk::i32x8 Channel(const vk::i32x8& p) {
  return (p >> (8 * c)) & 0xff;
}

// The luma of 8 pixels, as bytes.
VK_INLINE void Luma8(const vk::i32x8& r, const vk::i32x8& g, const vk::i32x8& b, int32_t mode,
                     uint8_t* out) {
  if (mode == kModeMatlab) {
    // Kept as their low 8 bits, like the casts of the scalar form.
    vk::PackBytes8((((66 * r + 129 * g + 25 * b + 128) >> 8) + 16) & 0xff, out);
    return;
  }
  const vk::f32x8 y = vk::Splat8(0.2126f) * vk::ToFloat8(r) +
                      vk::Splat8(0.7152f) * vk::ToFloat8(g) + vk::Splat8(0.0722f) * vk::ToFloat8(b);
  vk::PackBytes8(ByteLanes(y), out);
}

// U, V of pixels 0, 2, 4 and 6, interleaved: lanes 0..3 compute U and lanes 4..7 V of the same
// pixels, each as its scalar expression does (a - k x is a + (-k) x exactly).
VK_INLINE u8x8 Chroma4(const vk::i32x8& r, const vk::i32x8& g, const vk::i32x8& b,
                       int32_t mode) {
  uint8_t bytes[8];
  const vk::i32x8 re = __builtin_shufflevector(r, r, 0, 2, 4, 6, 0, 2, 4, 6);
  const vk::i32x8 ge = __builtin_shufflevector(g, g, 0, 2, 4, 6, 0, 2, 4, 6);
  const vk::i32x8 be = __builtin_shufflevector(b, b, 0, 2, 4, 6, 0, 2, 4, 6);
  u8x8 uv;
  if (mode == kModeMatlab) {
    const vk::i32x8 kr = {-38, -38, -38, -38, 112, 112, 112, 112};
    const vk::i32x8 kg = {-74, -74, -74, -74, -94, -94, -94, -94};
    const vk::i32x8 kb = {112, 112, 112, 112, -18, -18, -18, -18};
    vk::PackBytes8((((kr * re + kg * ge + kb * be + 128) >> 8) + 128) & 0xff, bytes);
  } else {
    const vk::f32x8 kr = {-0.09991f, -0.09991f, -0.09991f, -0.09991f,
                          0.615f,    0.615f,    0.615f,    0.615f};
    const vk::f32x8 kg = {-0.3361f, -0.3361f, -0.3361f, -0.3361f,
                          -0.5586f, -0.5586f, -0.5586f, -0.5586f};
    const vk::f32x8 kb = {0.436f,    0.436f,    0.436f,    0.436f,
                          -0.05639f, -0.05639f, -0.05639f, -0.05639f};
    const vk::f32x8 w = kr * vk::ToFloat8(re) + kg * vk::ToFloat8(ge) + kb * vk::ToFloat8(be) +
                        vk::Splat8(128.0f);
    vk::PackBytes8(ByteLanes(w), bytes);
  }
  memcpy(&uv, bytes, sizeof uv);
  return __builtin_shufflevector(uv, uv, 0, 4, 1, 5, 2, 6, 3, 7);
}

// The U and V of each 2x2 block come from its top-left pixel.
void rgb2nv12(const vk::Group& g, vk::Image src, vk::Image dst_y, vk::Image dst_uv, int32_t mode,
              int32_t c0, int32_t c1) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  const int width = dst_y.Width();
  if (x0 >= width) return;
  const int columns = width - x0 < kTile ? width - x0 : kTile;
  // Chroma pairs come from the even columns below the luma width.
  const int pairs = (columns + 1) / 2;
  const int y_end = y0 + kTile < dst_y.Height() ? y0 + kTile : dst_y.Height();
  const int sx = x0 + c0;
  // The common tile: whole, read inside the source, written inside both planes.
  if (columns == kTile && y_end > y0 && sx >= 0 && sx + kTile <= src.Width() && y0 + c1 >= 0 &&
      y_end - 1 + c1 < src.Height() && x0 / 2 + kTile / 2 <= dst_uv.Width() &&
      (y_end - 1) / 2 < dst_uv.Height()) {
    for (int y = y0; y < y_end; ++y) {
      vk::i32x8 pixels;
      memcpy(&pixels, src.Row<uint8_t>(y + c1) + 4 * sx, sizeof pixels);
      const vk::i32x8 r = Channel<0>(pixels), gr = Channel<1>(pixels), b = Channel<2>(pixels);
      Luma8(r, gr, b, mode, dst_y.Row<uint8_t>(y) + x0);
      if ((y & 1) != 0) continue;
      const u8x8 chroma = Chroma4(r, gr, b, mode);
      memcpy(dst_uv.Row<uint8_t>(y / 2) + x0, &chroma, sizeof chroma);
    }
    return;
  }
  for (int y = y0; y < y_end; ++y) {
    vk::uchar4 p[kTile];
    src.ReadRow<vk::uchar4>(x0 + c0, kTile, y + c1, p);
    vk::i32x8 pixels;
    memcpy(&pixels, p, sizeof pixels);
    const vk::i32x8 r = Channel<0>(pixels), gr = Channel<1>(pixels), b = Channel<2>(pixels);
    uint8_t luma_bytes[kTile];
    Luma8(r, gr, b, mode, luma_bytes);
    dst_y.WriteRowUpTo<kTile>(x0, columns, y, luma_bytes);
    if ((y & 1) != 0) continue;
    const u8x8 chroma = Chroma4(r, gr, b, mode);
    vk::uchar2 uv[kTile / 2];
    memcpy(uv, &chroma, sizeof uv);
    dst_uv.WriteRowUpTo<kTile / 2>(x0 / 2, pairs, y / 2, uv);
  }
}
VARKON_KERNEL(rgb2nv12)

}  // namespace
