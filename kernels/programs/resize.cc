// The GPU program "resize": a crop of the input scaled to the output through a sampler with
// normalised coordinates. Output pixel (x, y) reads at
//   u = (crop x + (x + o) crop width / output width) / input width,
//   v = (crop y + (y + o) crop height / output height) / input height,
// o being 0.5, or 0 with the nearest flag. 8-bit results are trunc(sample * 255).
#include <type_traits>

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
  // U of eight pixels at once, each lane computing what U computes.
  VK_INLINE vk::f32x8 U8(const vk::i32x8& px) const {
    const float o = nearest == 1 ? 0.0f : 0.5f;
    return (vk::Splat8(static_cast<float>(x)) + (vk::ToFloat8(px) + vk::Splat8(o)) *
                                                    vk::Splat8(static_cast<float>(width)) /
                                                    vk::Splat8(static_cast<float>(out_width))) /
           vk::Splat8(static_cast<float>(in_width));
  }
  // U of pixels first, first + step, ..., first + 7 step.
  VK_INLINE void U8(int first, int step, float (&u)[8]) const {
    const vk::i32x8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    vk::Store8(u, U8(first + step * lanes));
  }
  float V(int py) const {
    const float o = nearest == 1 ? 0.0f : 0.5f;
    return (static_cast<float>(y) + (static_cast<float>(py) + o) * static_cast<float>(height) /
                                        static_cast<float>(out_height)) /
           static_cast<float>(in_height);
  }
};

uint8_t ToByte(float sample) { return static_cast<uint8_t>(static_cast<int32_t>(sample * 255.0f)); }

// Eight bilinear, edge-clamped samples of a plane of kChannels texel components of type T
// (bytes or floats) at pixel coordinates (x[k], y), a channel per vector: each lane computes
// what the resolved sampler computes for its pixel (bytes read as byte / 255 when kUnorm).
template <class T, int kChannels, bool kUnorm>
VK_INLINE void SampleBilinear8(const vk::Image& plane, const float (&x)[8], float y,
                               vk::f32x8 (&out)[kChannels]) {
  using Lane = std::conditional_t<std::is_same_v<T, float>, float, int32_t>;
  const int w = plane.Width();
  const int h = plane.Height();
  const float fy = y - 0.5f;
  const float y0f = std::floor(fy);
  const float b = fy - y0f;
  const int y0 = static_cast<int>(y0f);
  const T* rows[2] = {plane.Row<T>(vk::Clamp(y0, 0, h - 1)),
                      plane.Row<T>(vk::Clamp(y0 + 1, 0, h - 1))};
#if defined(__AVX2__)
  if constexpr (std::is_same_v<T, float> && kChannels == 1) {
    // The same lanes with vector floors and gathers; the clamped columns stay inside the rows.
    const vk::f32x8 fx = vk::Load8(x) - vk::Splat8(0.5f);
    __m256 fx_m;
    memcpy(&fx_m, &fx, sizeof fx_m);
    const __m256 x0f_m = _mm256_floor_ps(fx_m);
    vk::f32x8 x0f;
    memcpy(&x0f, &x0f_m, sizeof x0f);
    const vk::f32x8 av = fx - x0f;
    const vk::i32x8 x0 = vk::Truncate8(x0f);
    const vk::i32x8 zero = {0, 0, 0, 0, 0, 0, 0, 0};
    const vk::i32x8 last = {w - 1, w - 1, w - 1, w - 1, w - 1, w - 1, w - 1, w - 1};
    auto clamp = [&](const vk::i32x8& i) VK_LAMBDA_INLINE {
      const vk::i32x8 low = i < zero ? zero : i;
      return low > last ? last : low;
    };
    const vk::i32x8 columns[2] = {clamp(x0), clamp(x0 + 1)};
    vk::f32x8 tc[4];
    for (int j = 0; j < 4; ++j) {
      __m256i index;
      memcpy(&index, &columns[j % 2], sizeof index);
      const __m256 v = _mm256_i32gather_ps(reinterpret_cast<const float*>(rows[j / 2]), index, 4);
      memcpy(&tc[j], &v, sizeof v);
    }
    const vk::f32x8 one = vk::Splat8(1.0f);
    const vk::f32x8 bv = vk::Splat8(b);
    const vk::f32x8 w00 = (one - av) * (one - bv), w10 = av * (one - bv), w01 = (one - av) * bv,
                    w11 = av * bv;
    out[0] = w00 * tc[0] + w10 * tc[1] + w01 * tc[2] + w11 * tc[3];
    return;
  }
#endif
  float a[8];
  Lane t[4][kChannels][8];
  for (int k = 0; k < 8; ++k) {
    const float fx = x[k] - 0.5f;
    const float x0f = std::floor(fx);
    a[k] = fx - x0f;
    const int x0 = static_cast<int>(x0f);
    const int columns[2] = {vk::Clamp(x0, 0, w - 1), vk::Clamp(x0 + 1, 0, w - 1)};
    for (int j = 0; j < 4; ++j) {
      const T* p = rows[j / 2] + kChannels * columns[j % 2];
      for (int c = 0; c < kChannels; ++c) t[j][c][k] = p[c];
    }
  }
  const vk::f32x8 one = vk::Splat8(1.0f);
  const vk::f32x8 av = vk::Load8(a);
  const vk::f32x8 bv = vk::Splat8(b);
  // The products of the weights first, as (1 - a) * (1 - b) * t evaluates.
  const vk::f32x8 w00 = (one - av) * (one - bv), w10 = av * (one - bv), w01 = (one - av) * bv,
                  w11 = av * bv;
  for (int c = 0; c < kChannels; ++c) {
    vk::f32x8 tc[4];
    for (int j = 0; j < 4; ++j) {
      if constexpr (std::is_same_v<T, float>) {
        tc[j] = vk::Load8(t[j][c]);
      } else {
        vk::i32x8 lanes;
        memcpy(&lanes, t[j][c], sizeof lanes);
        tc[j] = vk::ToFloat8(lanes);
        if (kUnorm) tc[j] *= vk::Splat8(1.0f / 255.0f);
      }
    }
    out[c] = w00 * tc[0] + w10 * tc[1] + w01 * tc[2] + w11 * tc[3];
  }
}

// SampleBilinear8 of a byte plane, each sample stored as trunc(sample * 255).
template <int kChannels, bool kUnorm>
VK_INLINE void SampleBytesBilinear8(const vk::Image& plane, const float (&x)[8], float y,
                                    uint8_t (&out)[kChannels][8]) {
  vk::f32x8 samples[kChannels];
  SampleBilinear8<uint8_t, kChannels, kUnorm>(plane, x, y, samples);
  for (int c = 0; c < kChannels; ++c) vk::ToBytes8(samples[c] * vk::Splat8(255.0f), out[c]);
}

// Whether the sampler is bilinear and edge-clamped, the case SampleBilinear8 computes.
VK_INLINE bool BilinearClamp(const vk::Sampler& sampler) {
  const vk::abi::SamplerState& s = sampler.State();
  return s.filter_mode == vk::abi::kLinear &&
         (s.address_mode == vk::abi::kClamp || s.address_mode == vk::abi::kAddressNone);
}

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

// The common case, a bilinear clamping sampler over 8-bit RGBA, eight pixels at a time.
VK_INLINE bool ResizeRgbaBilinear(const vk::Group& g, const vk::Sampler& sampler,
                                  const vk::Image& src, const vk::Image& dst, const Crop& crop) {
  bool unorm = false;
  if (!vk::IsBilinearClampRgba8(src, sampler, &unorm)) return false;
  const int x0 = static_cast<int>(g.Id(0)) * 8;
  const int y0 = static_cast<int>(g.Id(1)) * 2;
  if (x0 >= crop.out_width) return true;
  const int n = crop.out_width - x0 < 8 ? crop.out_width - x0 : 8;
  const bool normalized = sampler.State().normalized != 0;
  float u[8];
  crop.U8(x0, 1, u);
  for (int y = y0; y < y0 + 2 && y < crop.out_height; ++y) {
    float v[8];
    for (int i = 0; i < 8; ++i) v[i] = crop.V(y);
    vk::uchar4 pixels[8];
    if (unorm) {
      vk::SampleRgba8Bilinear8<true>(src, u, v, normalized, pixels);
    } else {
      vk::SampleRgba8Bilinear8<false>(src, u, v, normalized, pixels);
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
  if (BilinearClamp(sampler) && vk::Float32x1::Matches(src.View())) {
    const int x0 = static_cast<int>(g.Id(0)) * 8;
    const int y0 = static_cast<int>(g.Id(1)) * 2;
    if (x0 >= ow) return;
    const int n = ow - x0 < 8 ? ow - x0 : 8;
    const bool normalized = sampler.State().normalized != 0;
    const float w = static_cast<float>(src.Width());
    const float h = static_cast<float>(src.Height());
    float px[8];
    crop.U8(x0, 1, px);
    if (normalized) vk::Store8(px, vk::Load8(px) * vk::Splat8(w));
    for (int y = y0; y < y0 + 2 && y < oh; ++y) {
      const float v = crop.V(y);
      vk::f32x8 sample[1];
      SampleBilinear8<float, 1, false>(src, px, normalized ? v * h : v, sample);
      float row[8];
      vk::Store8(row, sample[0]);
      dst.WriteRowUpTo<8>(x0, n, y, row);
    }
    return;
  }
  vk::WithReads<vk::Float32x1>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Resize8x2(g, crop, [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
      float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      read(u, v, s);
      dst.Write<float>(x, y, s[0]);
    });
  });
}
VARKON_KERNEL(resize_f)

// The common case of resize_nv12: a bilinear clamping sampler over a whole NV12 surface of
// 1-byte channels, eight pixels at a time.
template <bool kUnorm>
VK_INLINE void ResizeNv12Bilinear(int x0, int y, float v, bool normalized, const Crop& crop,
                                  const vk::Image& src, const vk::Image& dst_y,
                                  const vk::Image& dst_uv) {
  const float w = static_cast<float>(src.Width());
  const float h = static_cast<float>(src.Height());
  const float py = normalized ? v * h : v;
  const vk::Image luma = src.Plane(0);
  const vk::Image chroma = src.Plane(1);
  const int n = crop.out_width - x0 < 16 ? crop.out_width - x0 : 16;
  uint8_t bytes[16];
  for (int half = 0; half < 2; ++half) {
    float px[8];
    crop.U8(x0 + 8 * half, 1, px);
    if (normalized) vk::Store8(px, vk::Load8(px) * vk::Splat8(w));
    uint8_t l[1][8];
    SampleBytesBilinear8<1, kUnorm>(luma, px, py, l);
    memcpy(bytes + 8 * half, l[0], 8);
  }
  dst_y.WriteRowUpTo<16>(x0, n, y, bytes);
  if ((y & 1) != 0) return;
  // The even pixels' chroma, at half their coordinates.
  float px[8];
  crop.U8(x0, 2, px);
  vk::Store8(px, (normalized ? vk::Load8(px) * vk::Splat8(w) : vk::Load8(px)) * vk::Splat8(0.5f));
  uint8_t c[2][8];
  SampleBytesBilinear8<2, kUnorm>(chroma, px, py * 0.5f, c);
  vk::uchar2 pairs[8];
  for (int k = 0; k < 8; ++k) pairs[k] = vk::uchar2{{c[0][k], c[1][k]}};
  dst_uv.WriteRowUpTo<8>(x0 / 2, (n + 1) / 2, y / 2, pairs);
}

// A 16x1 run per work item. The sampler returns V, Y, U of the whole NV12 surface; even rows
// also write the U and V sampled at the even pixel of each pair.
void resize_nv12(const vk::Group& g, vk::Sampler sampler, vk::Image src, vk::Image dst_y,
                 vk::Image dst_uv, int32_t cx, int32_t cy, int32_t cw, int32_t ch, int32_t iw,
                 int32_t ih, int32_t ow, int32_t oh, uint8_t nearest) {
  const Crop crop = {cx, cy, cw, ch, iw, ih, ow, oh, nearest};
  const int y = static_cast<int>(g.Id(1));
  if (y >= oh) return;
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  if (x0 >= ow) return;
  const float v = crop.V(y);
  if (BilinearClamp(sampler)) {
    const bool normalized = sampler.State().normalized != 0;
    if (vk::Nv12Unorm::Matches(src.View())) {
      ResizeNv12Bilinear<true>(x0, y, v, normalized, crop, src, dst_y, dst_uv);
      return;
    }
    if (vk::Nv12Uint::Matches(src.View())) {
      ResizeNv12Bilinear<false>(x0, y, v, normalized, crop, src, dst_y, dst_uv);
      return;
    }
  }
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
