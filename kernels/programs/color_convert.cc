// The GPU program "color_convert": 8-bit RGBA to NV12 and back, in the BT.709 (mode 1) or the
// studio-range integer (mode 2) conversion. One work item covers an 8x8 tile of the output;
// output pixel (x, y) comes from input pixel (x + c0, y + c1).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kTile = 8;
constexpr int32_t kModeMatlab = 2;

// Saturated to 0..255, the fraction dropped.
uint8_t SaturateByte(float v) {
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

struct Yuv {
  uint8_t y, u, v;
};

Yuv ToYuv(const vk::uchar4& p, int32_t mode) {
  const int r = p[0], g = p[1], b = p[2];
  if (mode == kModeMatlab) {
    return {static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
            static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
            static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
  }
  const float rf = static_cast<float>(r), gf = static_cast<float>(g), bf = static_cast<float>(b);
  return {SaturateByte(0.2126f * rf + 0.7152f * gf + 0.0722f * bf),
          SaturateByte(-0.09991f * rf - 0.3361f * gf + 0.436f * bf + 128.0f),
          SaturateByte(0.615f * rf - 0.5586f * gf - 0.05639f * bf + 128.0f)};
}

vk::uchar4 ToRgba(int y, int u, int v, int32_t mode) {
  const float du = static_cast<float>(u - 128);
  const float dv = static_cast<float>(v - 128);
  float r, g, b;
  if (mode == kModeMatlab) {
    const float yy = 1.1644f * static_cast<float>(y - 16);
    r = yy + 1.596f * dv;
    g = yy - 0.39176f * du - 0.81297f * dv;
    b = yy + 2.0172f * du;
  } else {
    const float yy = static_cast<float>(y);
    r = yy + 1.28f * dv;
    g = yy - 0.215f * du - 0.381f * dv;
    b = yy + 2.13f * du;
  }
  return vk::uchar4{{SaturateByte(r), SaturateByte(g), SaturateByte(b), 255}};
}

// The U and V of each 2x2 block come from its top-left pixel.
void rgb2nv12(const vk::Group& g, vk::Image src, vk::Image dst_y, vk::Image dst_uv, int32_t mode,
              int32_t c0, int32_t c1) {
  const int x0 = static_cast<int>(g.Id(0)) * kTile;
  const int y0 = static_cast<int>(g.Id(1)) * kTile;
  for (int y = y0; y < y0 + kTile && y < dst_y.Height(); ++y) {
    for (int x = x0; x < x0 + kTile && x < dst_y.Width(); ++x) {
      const Yuv yuv = ToYuv(src.Read<vk::uchar4>(x + c0, y + c1), mode);
      dst_y.Write<uint8_t>(x, y, yuv.y);
      if ((x & 1) == 0 && (y & 1) == 0)
        dst_uv.Write<vk::uchar2>(x / 2, y / 2, vk::uchar2{{yuv.u, yuv.v}});
    }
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
  for (int y = y0; y < y0 + kTile && y < c3; ++y) {
    for (int x = x0; x < x0 + kTile && x < c2; ++x) {
      const int sx = x + c0;
      const int sy = y + c1;
      const vk::uchar2 uv = src_uv.Read<vk::uchar2>(sx / 2, sy / 2);
      dst.Write<vk::uchar4>(x, y, ToRgba(src_y.Read<uint8_t>(sx, sy), uv[0], uv[1], mode));
    }
  }
}
VARKON_KERNEL(nv122rgb)

}  // namespace
