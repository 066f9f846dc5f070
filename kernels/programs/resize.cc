// The GPU program "resize": a crop of the input scaled to the output through a sampler with
// normalised coordinates. Output pixel (x, y) reads at
//   u = (crop x + (x + o) crop width / output width) / input width,
//   v = (crop y + (y + o) crop height / output height) / input height,
// o being 0.5, or 0 with the nearest flag. 8-bit results are trunc(sample * 255).
#include "kernels/device/varkon_kernel.h"

namespace {

struct Crop {
  int32_t x, y, width, height, in_width, in_height, out_width, out_height;
  uint8_t nearest;

  float U(int px) const {
    const float o = nearest == 1 ? 0.0f : 0.5f;
    return (static_cast<float>(x) + (static_cast<float>(px) + o) * static_cast<float>(width) /
                                        static_cast<float>(out_width)) /
           static_cast<float>(in_width);
  }
  float V(int py) const {
    const float o = nearest == 1 ? 0.0f : 0.5f;
    return (static_cast<float>(y) + (static_cast<float>(py) + o) * static_cast<float>(height) /
                                        static_cast<float>(out_height)) /
           static_cast<float>(in_height);
  }
};

uint8_t ToByte(float sample) { return static_cast<uint8_t>(static_cast<int32_t>(sample * 255.0f)); }

// An 8x2 run of output pixels per work item.
template <class Store>
VK_INLINE void Resize8x2(const vk::Group& g, const Crop& crop, const Store& store) {
  const int x0 = static_cast<int>(g.Id(0)) * 8;
  const int y0 = static_cast<int>(g.Id(1)) * 2;
  float u[8];
  for (int i = 0; i < 8; ++i) u[i] = crop.U(x0 + i);
  for (int y = y0; y < y0 + 2 && y < crop.out_height; ++y) {
    const float v = crop.V(y);
    for (int x = x0; x < x0 + 8 && x < crop.out_width; ++x) store(x, y, u[x - x0], v);
  }
}

// The bilinear, edge-clamped read of eight RGBA pixels of one output row, one lane per pixel:
// each lane computes what the resolved sampler computes for its pixel, and stores the bytes
// trunc(sample * 255). kUnorm: the channels read as byte / 255, else by value.
template <bool kUnorm>
VK_INLINE void Bilinear8(const vk::Image& src, const float (&u)[8], float v, bool normalized,
                         vk::uchar4 (&pixels)[8]) {
  using u32x8 = uint32_t __attribute__((vector_size(32)));
  const int w = src.Width();
  const int h = src.Height();
  const float y = normalized ? v * static_cast<float>(h) : v;
  const float fy = y - 0.5f;
  const float y0f = std::floor(fy);
  const float b = fy - y0f;
  const int y0 = static_cast<int>(y0f);
  const uint8_t* rows[2] = {src.Row<uint8_t>(vk::Clamp(y0, 0, h - 1)),
                            src.Row<uint8_t>(vk::Clamp(y0 + 1, 0, h - 1))};
  float a[8];
  int columns[2][8];
  for (int k = 0; k < 8; ++k) {
    const float x = normalized ? u[k] * static_cast<float>(w) : u[k];
    const float fx = x - 0.5f;
    const float x0f = std::floor(fx);
    a[k] = fx - x0f;
    const int x0 = static_cast<int>(x0f);
    columns[0][k] = vk::Clamp(x0, 0, w - 1);
    columns[1][k] = vk::Clamp(x0 + 1, 0, w - 1);
  }
  // Texels (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1) of each lane.
  uint32_t texels[4][8];
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 4; ++j)
      memcpy(&texels[j][k], rows[j / 2] + 4 * static_cast<uint64_t>(columns[j % 2][k]), 4);
  }
  u32x8 t[4];
  memcpy(t, texels, sizeof t);
  const vk::f32x8 one = vk::Splat8(1.0f);
  const vk::f32x8 av = vk::Load8(a);
  const vk::f32x8 bv = vk::Splat8(b);
  const vk::f32x8 w00 = (one - av) * (one - bv), w10 = av * (one - bv), w01 = (one - av) * bv,
                  w11 = av * bv;
  uint8_t bytes[4][8];
  for (int c = 0; c < 4; ++c) {
    vk::f32x8 tc[4];
    for (int j = 0; j < 4; ++j) {
      tc[j] = vk::ToFloat8(reinterpret_cast<vk::i32x8>((t[j] >> (8 * c)) & 0xff));
      if (kUnorm) tc[j] *= vk::Splat8(1.0f / 255.0f);
    }
    const vk::f32x8 sample = w00 * tc[0] + w10 * tc[1] + w01 * tc[2] + w11 * tc[3];
    vk::ToBytes8(sample * vk::Splat8(255.0f), bytes[c]);
  }
  for (int k = 0; k < 8; ++k)
    pixels[k] = vk::uchar4{{bytes[0][k], bytes[1][k], bytes[2][k], bytes[3][k]}};
}

// The common case, a bilinear clamping sampler over 8-bit RGBA, eight pixels at a time.
VK_INLINE bool ResizeRgbaBilinear(const vk::Group& g, const vk::Sampler& sampler,
                                  const vk::Image& src, const vk::Image& dst, const Crop& crop) {
  const vk::abi::SamplerState& s = sampler.State();
  if (s.filter_mode != vk::abi::kLinear ||
      (s.address_mode != vk::abi::kClamp && s.address_mode != vk::abi::kAddressNone))
    return false;
  const bool unorm = vk::Unorm8x4::Matches(src.View());
  if (!unorm && !vk::Uint8x4::Matches(src.View())) return false;
  const int x0 = static_cast<int>(g.Id(0)) * 8;
  const int y0 = static_cast<int>(g.Id(1)) * 2;
  if (x0 >= crop.out_width) return true;
  const int n = crop.out_width - x0 < 8 ? crop.out_width - x0 : 8;
  float u[8];
  for (int i = 0; i < 8; ++i) u[i] = crop.U(x0 + i);
  for (int y = y0; y < y0 + 2 && y < crop.out_height; ++y) {
    vk::uchar4 pixels[8];
    if (unorm) {
      Bilinear8<true>(src, u, crop.V(y), s.normalized != 0, pixels);
    } else {
      Bilinear8<false>(src, u, crop.V(y), s.normalized != 0, pixels);
    }
    dst.WriteRowUpTo<8>(x0, n, y, pixels);
  }
  return true;
}

void resize_rgb(const vk::Group& g, vk::Sampler sampler, vk::Image src, vk::Image dst, int32_t cx,
                int32_t cy, int32_t cw, int32_t ch, int32_t iw, int32_t ih, int32_t ow, int32_t oh,
                uint8_t nearest) {
  const Crop crop = {cx, cy, cw, ch, iw, ih, ow, oh, nearest};
  if (ResizeRgbaBilinear(g, sampler, src, dst, crop)) return;
  vk::WithReads<vk::Unorm8x4, vk::Uint8x4>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Resize8x2(g, crop, [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
      float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      read(u, v, s);
      dst.Write<vk::uchar4>(x, y,
                            vk::uchar4{{ToByte(s[0]), ToByte(s[1]), ToByte(s[2]), ToByte(s[3])}});
    });
  });
}
VARKON_KERNEL(resize_rgb)

void resize_f(const vk::Group& g, vk::Sampler sampler, vk::Image src, vk::Image dst, int32_t cx,
              int32_t cy, int32_t cw, int32_t ch, int32_t iw, int32_t ih, int32_t ow, int32_t oh,
              uint8_t nearest) {
  const Crop crop = {cx, cy, cw, ch, iw, ih, ow, oh, nearest};
  vk::WithReads<vk::Float32x1>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Resize8x2(g, crop, [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
      float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      read(u, v, s);
      dst.Write<float>(x, y, s[0]);
    });
  });
}
VARKON_KERNEL(resize_f)

// A 16x1 run per work item. The sampler returns V, Y, U of the whole NV12 surface; even rows
// also write the U and V sampled at the even pixel of each pair.
void resize_nv12(const vk::Group& g, vk::Sampler sampler, vk::Image src, vk::Image dst_y,
                 vk::Image dst_uv, int32_t cx, int32_t cy, int32_t cw, int32_t ch, int32_t iw,
                 int32_t ih, int32_t ow, int32_t oh, uint8_t nearest) {
  const Crop crop = {cx, cy, cw, ch, iw, ih, ow, oh, nearest};
  const int y = static_cast<int>(g.Id(1));
  if (y >= oh) return;
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  const float v = crop.V(y);
  vk::WithReads<vk::Nv12Unorm, vk::Nv12Uint>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    for (int x = x0; x < x0 + 16 && x < ow; ++x) {
      float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      read(crop.U(x), v, s);
      dst_y.Write<uint8_t>(x, y, ToByte(s[1]));
      if ((y & 1) == 0 && (x & 1) == 0) {
        dst_uv.Write<vk::uchar2>(x / 2, y / 2, vk::uchar2{{ToByte(s[2]), ToByte(s[0])}});
      }
    }
  });
}
VARKON_KERNEL(resize_nv12)

}  // namespace
