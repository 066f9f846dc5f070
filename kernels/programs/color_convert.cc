// The GPU program "color_convert": 8-bit RGBA to NV12 and back, in the BT.709 (mode 1) or the
// studio-range integer (mode 2) conversion. One work item covers an 8x8 tile of the output;
// output pixel (x, y) comes from input pixel (x + c0, y + c1).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;
constexpr int32_t kModeMatlab = 2;

// A row of 8 pixels as vectors, one lane per pixel. Results are saturated to 0..255 with the
// fraction dropped.
struct Rows8 {
  vk::f32x8 a, b, c;
};

VK_INLINE vk::i32x8 IntLanes(const int (&v)[8]) {
  vk::i32x8 r;
  memcpy(&r, v, sizeof r);
  return r;
}

using u8x8 = uint8_t __attribute__((vector_size(8)));
using u8x32 = uint8_t __attribute__((vector_size(32)));

// Channel c of 8 RGBA pixels.
template <int c>
VK_INLINE vk::i32x8 Channel(const u8x32& p) {
  const u8x8 bytes =
      __builtin_shufflevector(p, p, c, c + 4, c + 8, c + 12, c + 16, c + 20, c + 24, c + 28);
  return __builtin_convertvector(bytes, vk::i32x8);
}

VK_INLINE Rows8 ToYuv8(const vk::uchar4 (&p)[8], int32_t mode) {
  u8x32 pixels;
  memcpy(&pixels, p, sizeof pixels);
  const vk::i32x8 ri = Channel<0>(pixels), gi = Channel<1>(pixels), bi = Channel<2>(pixels);
  if (mode == kModeMatlab) {
    const vk::i32x8 y = ((66 * ri + 129 * gi + 25 * bi + 128) >> 8) + 16;
    const vk::i32x8 u = ((-38 * ri - 74 * gi + 112 * bi + 128) >> 8) + 128;
    const vk::i32x8 v = ((112 * ri - 94 * gi - 18 * bi + 128) >> 8) + 128;
    // Kept as their low 8 bits, like the casts of the scalar form.
    return {vk::ToFloat8(y & 0xff), vk::ToFloat8(u & 0xff), vk::ToFloat8(v & 0xff)};
  }
  const vk::f32x8 rf = vk::ToFloat8(ri), gf = vk::ToFloat8(gi), bf = vk::ToFloat8(bi);
  return {vk::LimitByte8(vk::Splat8(0.2126f) * rf + vk::Splat8(0.7152f) * gf +
                         vk::Splat8(0.0722f) * bf),
          vk::LimitByte8(vk::Splat8(-0.09991f) * rf - vk::Splat8(0.3361f) * gf +
                         vk::Splat8(0.436f) * bf + vk::Splat8(128.0f)),
          vk::LimitByte8(vk::Splat8(0.615f) * rf - vk::Splat8(0.5586f) * gf -
                         vk::Splat8(0.05639f) * bf + vk::Splat8(128.0f))};
}

VK_INLINE Rows8 ToRgba8(const int (&y)[8], const int (&u)[8], const int (&v)[8], int32_t mode) {
  const vk::f32x8 du = vk::ToFloat8(IntLanes(u) - 128);
  const vk::f32x8 dv = vk::ToFloat8(IntLanes(v) - 128);
  vk::f32x8 r, g, b;
  if (mode == kModeMatlab) {
    const vk::f32x8 yy = vk::Splat8(1.1644f) * vk::ToFloat8(IntLanes(y) - 16);
    r = yy + vk::Splat8(1.596f) * dv;
    g = yy - vk::Splat8(0.39176f) * du - vk::Splat8(0.81297f) * dv;
    b = yy + vk::Splat8(2.0172f) * du;
  } else {
    const vk::f32x8 yy = vk::ToFloat8(IntLanes(y));
    r = yy + vk::Splat8(1.28f) * dv;
    g = yy - vk::Splat8(0.215f) * du - vk::Splat8(0.381f) * dv;
    b = yy + vk::Splat8(2.13f) * du;
  }
  return {vk::LimitByte8(r), vk::LimitByte8(g), vk::LimitByte8(b)};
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
  for (int y = y0; y < y0 + kTile && y < dst_y.Height(); ++y) {
    vk::uchar4 p[kTile];
    src.ReadRow<vk::uchar4>(x0 + c0, kTile, y + c1, p);
    const Rows8 yuv = ToYuv8(p, mode);
    uint8_t luma[kTile], u[kTile], v[kTile];
    vk::ToBytes8(yuv.a, luma);
    dst_y.WriteRowUpTo<kTile>(x0, columns, y, luma);
    if ((y & 1) != 0) continue;
    vk::ToBytes8(yuv.b, u);
    vk::ToBytes8(yuv.c, v);
    vk::uchar2 uv[kTile / 2];
    for (int i = 0; i < kTile / 2; ++i) uv[i] = vk::uchar2{{u[2 * i], v[2 * i]}};
    dst_uv.WriteRowUpTo<kTile / 2>(x0 / 2, pairs, y / 2, uv);
  }
}
VARKON_KERNEL(rgb2nv12)

// Every pixel takes the chroma sample of its 2x2 block; the output is c2 x c3 pixels, alpha
// 255. The pads are not needed here: tiles past the output write nothing.
void nv122rgb(const vk::Group& g, vk::Image src_y, vk::Image src_uv, vk::Image dst, int32_t mode,
              int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t /*pad_x*/,
              int32_t /*pad_y*/) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  if (x0 >= c2) return;
  const int columns = c2 - x0 < kTile ? c2 - x0 : kTile;
  for (int y = y0; y < y0 + kTile && y < c3; ++y) {
    const int sy = y + c1;
    uint8_t luma[kTile];
    src_y.ReadRow<uint8_t>(x0 + c0, kTile, sy, luma);
    int yv[kTile], u[kTile], v[kTile];
    const int sx = x0 + c0;
    if (sx >= 0) {
      // Pixel i's pair is (sx + i) / 2, the pairs from sx / 2 on.
      vk::uchar2 pairs[kTile / 2 + 1];
      src_uv.ReadRow<vk::uchar2>(sx / 2, kTile / 2 + 1, sy / 2, pairs);
      for (int i = 0; i < kTile; ++i) {
        const vk::uchar2& uv = pairs[(sx + i) / 2 - sx / 2];
        u[i] = uv[0];
        v[i] = uv[1];
      }
    } else {
      for (int i = 0; i < kTile; ++i) {
        const vk::uchar2 uv = src_uv.Read<vk::uchar2>((sx + i) / 2, sy / 2);
        u[i] = uv[0];
        v[i] = uv[1];
      }
    }
    for (int i = 0; i < kTile; ++i) yv[i] = luma[i];
    const Rows8 rgb = ToRgba8(yv, u, v, mode);
    uint8_t r[kTile], gr[kTile], b[kTile];
    vk::ToBytes8(rgb.a, r);
    vk::ToBytes8(rgb.b, gr);
    vk::ToBytes8(rgb.c, b);
    u8x8 rv, gv, bv;
    memcpy(&rv, r, 8);
    memcpy(&gv, gr, 8);
    memcpy(&bv, b, 8);
    const u8x8 alpha = {255, 255, 255, 255, 255, 255, 255, 255};
    using u8x16 = uint8_t __attribute__((vector_size(16)));
    const u8x16 rg =
        __builtin_shufflevector(rv, gv, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const u8x16 ba =
        __builtin_shufflevector(bv, alpha, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    const u8x32 rgba =
        __builtin_shufflevector(rg, ba, 0, 1, 16, 17, 2, 3, 18, 19, 4, 5, 20, 21, 6, 7, 22, 23, 8,
                                9, 24, 25, 10, 11, 26, 27, 12, 13, 28, 29, 14, 15, 30, 31);
    vk::uchar4 out[kTile];
    memcpy(out, &rgba, sizeof out);
    dst.WriteRowUpTo<kTile>(x0, columns, y, out);
  }
}
VARKON_KERNEL(nv122rgb)

}  // namespace
