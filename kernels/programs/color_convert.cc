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

// Eight RGBA pixels, alpha 255, from the luma and chroma of each lane.
VK_INLINE vk::i32x8 ToRgbaLanes(const vk::i32x8& yi, const vk::i32x8& ui, const vk::i32x8& vi,
                                int32_t mode) {
  const vk::f32x8 du = vk::ToFloat8(ui - 128);
  const vk::f32x8 dv = vk::ToFloat8(vi - 128);
  vk::f32x8 r, g, b;
  if (mode == kModeMatlab) {
    const vk::f32x8 yy = vk::Splat8(1.1644f) * vk::ToFloat8(yi - 16);
    r = yy + vk::Splat8(1.596f) * dv;
    g = yy - vk::Splat8(0.39176f) * du - vk::Splat8(0.81297f) * dv;
    b = yy + vk::Splat8(2.0172f) * du;
  } else {
    const vk::f32x8 yy = vk::ToFloat8(yi);
    r = yy + vk::Splat8(1.28f) * dv;
    g = yy - vk::Splat8(0.215f) * du - vk::Splat8(0.381f) * dv;
    b = yy + vk::Splat8(2.13f) * du;
  }
  // Little-endian RGBA: R in the low byte.
  return ByteLanes(r) | (ByteLanes(g) << 8) | (ByteLanes(b) << 16) | static_cast<int32_t>(0xff000000u);
}

// One output row of a tile that lies inside both planes: luma at sx.., the chroma pairs from
// sx / 2 on, pixel i taking pair (sx + i) / 2.
template <bool kOddStart>
VK_INLINE void Nv12RowToRgba(const uint8_t* luma, const uint8_t* uv, int32_t mode,
                             uint8_t* out) {
  u8x8 l;
  memcpy(&l, luma, sizeof l);
  using u8x16 = uint8_t __attribute__((vector_size(16)));
  u8x16 c = {};
  memcpy(&c, uv, kOddStart ? 10 : 8);
  u8x8 u, v;
  if constexpr (kOddStart) {
    u = __builtin_shufflevector(c, c, 0, 2, 2, 4, 4, 6, 6, 8);
    v = __builtin_shufflevector(c, c, 1, 3, 3, 5, 5, 7, 7, 9);
  } else {
    u = __builtin_shufflevector(c, c, 0, 0, 2, 2, 4, 4, 6, 6);
    v = __builtin_shufflevector(c, c, 1, 1, 3, 3, 5, 5, 7, 7);
  }
  const vk::i32x8 rgba = ToRgbaLanes(Widen(l), Widen(u), Widen(v), mode);
  memcpy(out, &rgba, sizeof rgba);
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
    for (int y = y0; y < y_end; ++y) {
      const int sy = y + c1;
      const uint8_t* luma = src_y.Row<uint8_t>(sy) + sx;
      const uint8_t* uv = src_uv.Row<uint8_t>(sy / 2) + (sx / 2) * 2;
      uint8_t* out = dst.Row<uint8_t>(y) + 4 * x0;
      if ((sx & 1) != 0) {
        Nv12RowToRgba<true>(luma, uv, mode, out);
      } else {
        Nv12RowToRgba<false>(luma, uv, mode, out);
      }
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
    u8x8 lv, uv8, vv;
    memcpy(&lv, luma, 8);
    memcpy(&uv8, u, 8);
    memcpy(&vv, v, 8);
    const vk::i32x8 rgba = ToRgbaLanes(Widen(lv), Widen(uv8), Widen(vv), mode);
    vk::uchar4 out[kTile];
    memcpy(out, &rgba, sizeof out);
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
