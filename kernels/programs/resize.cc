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

// Pixel coordinate of a normalised one along an axis of n texels, as the sampler scales it.
VK_INLINE float PixelOf(float t, bool normalized, int n) {
  return normalized ? t * static_cast<float>(n) : t;
}

// The two rows and the vertical weight of a bilinear read at pixel row y.
template <class T>
struct BilinearRows {
  const T* top;
  const T* bottom;
  float weight;
};
template <class T>
VK_INLINE BilinearRows<T> RowsAt(const vk::Image& plane, float y) {
  const float fy = y - 0.5f;
  const float y0f = std::floor(fy);
  const int y0 = static_cast<int>(y0f);
  const int h = plane.Height();
  return {plane.Row<T>(vk::Clamp(y0, 0, h - 1)), plane.Row<T>(vk::Clamp(y0 + 1, 0, h - 1)),
          fy - y0f};
}

#if defined(__AVX2__)
// Eight 4-byte results at (x0 .. x0 + 7, y) of dst, of which the first n are kept: one
// store when all of them lie inside.
template <class V>
VK_INLINE void StoreRun8(const vk::Image& dst, int x0, int n, int y, const V& v) {
  static_assert(sizeof(V) == 32);
  if (n == 8 && x0 >= 0 && x0 + 8 <= dst.Width() && y >= 0 && y < dst.Height()) {
    memcpy(dst.Row<uint32_t>(y) + x0, &v, sizeof v);
    return;
  }
  uint32_t out[8];
  memcpy(out, &v, sizeof out);
  dst.WriteRow<uint32_t>(x0, n, y, out);
}

#endif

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

#if defined(__AVX2__)
// A resize_rgb tile whose columns lie inside one 16-texel window of the rows, texels picked
// from the window; false (nothing written) when they do not.
template <bool kUnorm>
VK_INLINE bool RgbaWindowTile(const vk::Image& src, const vk::Image& dst, const Crop& crop,
                              const float (&u)[8], bool normalized, int x0, int y0, int n) {
  // The rows first: they depend only on the tile row, which the groups of a batch share.
  BilinearRows<uint32_t> rows[2];
  for (int i = 0; i < 2; ++i)
    rows[i] = RowsAt<uint32_t>(src, PixelOf(crop.V(y0 + i), normalized, src.Height()));
  const int w = src.Width();
  const vk::f32x8 x = normalized ? vk::Load8(u) * vk::Splat8(static_cast<float>(w)) : vk::Load8(u);
  const vk::BilinearTaps8 columns = vk::BilinearTaps(x);
  const int start = vk::BilinearWindow<16>(columns.first, w);
  if (start < 0) return false;
  const vk::i32x8 left = columns.first - start;
  const vk::i32x8 right = left + 1;
  for (int i = 0; i < 2 && y0 + i < crop.out_height; ++i) {
    const vk::i32x8 t[4] = {
        vk::Pick16x32(rows[i].top + start, left), vk::Pick16x32(rows[i].top + start, right),
        vk::Pick16x32(rows[i].bottom + start, left), vk::Pick16x32(rows[i].bottom + start, right)};
    const vk::BilinearWeights8 weights =
        vk::BilinearWeights(columns.weight, vk::Splat8(rows[i].weight));
    vk::i32x8 pixels = {};
    for (int c = 0; c < 4; ++c) {
      pixels |= vk::ByteLanes(vk::BilinearSum<kUnorm>(
                    weights, vk::ByteChannel(t[0], c), vk::ByteChannel(t[1], c),
                    vk::ByteChannel(t[2], c), vk::ByteChannel(t[3], c)))
                << (8 * c);
    }
    StoreRun8(dst, x0, n, y0 + i, pixels);
  }
  return true;
}
#endif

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
#if defined(__AVX2__)
  if (unorm ? RgbaWindowTile<true>(src, dst, crop, u, normalized, x0, y0, n)
            : RgbaWindowTile<false>(src, dst, crop, u, normalized, x0, y0, n))
    return true;
#endif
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

void resize_rgb(const vk::Group& g, const vk::Sampler& sampler, const vk::Image& src,
                const vk::Image& dst, int32_t cx, int32_t cy, int32_t cw, int32_t ch, int32_t iw,
                int32_t ih, int32_t ow, int32_t oh, uint8_t nearest) {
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

#if defined(__AVX2__)
// A resize_f tile whose columns lie inside one 16-texel window of the rows (px: pixel
// columns), texels picked from the window; false (nothing written) when they do not.
VK_INLINE bool FloatWindowTile(const vk::Image& src, const vk::Image& dst, const Crop& crop,
                               const float (&px)[8], bool normalized, int x0, int y0, int n) {
  // The rows first: they depend only on the tile row, which the groups of a batch share.
  BilinearRows<float> rows[2];
  for (int i = 0; i < 2; ++i)
    rows[i] = RowsAt<float>(src, PixelOf(crop.V(y0 + i), normalized, src.Height()));
  const vk::BilinearTaps8 columns = vk::BilinearTaps(vk::Load8(px));
  const int start = vk::BilinearWindow<16>(columns.first, src.Width());
  if (start < 0) return false;
  const vk::i32x8 left = columns.first - start;
  const vk::i32x8 right = left + 1;
  for (int i = 0; i < 2 && y0 + i < crop.out_height; ++i) {
    auto pick = [&](const float* row, const vk::i32x8& index) VK_LAMBDA_INLINE {
      return reinterpret_cast<vk::f32x8>(vk::Pick16x32(row + start, index));
    };
    const vk::f32x8 sample = vk::BilinearSum(
        vk::BilinearWeights(columns.weight, vk::Splat8(rows[i].weight)), pick(rows[i].top, left),
        pick(rows[i].top, right), pick(rows[i].bottom, left), pick(rows[i].bottom, right));
    StoreRun8(dst, x0, n, y0 + i, sample);
  }
  return true;
}
#endif

void resize_f(const vk::Group& g, const vk::Sampler& sampler, const vk::Image& src,
              const vk::Image& dst, int32_t cx, int32_t cy, int32_t cw, int32_t ch, int32_t iw,
              int32_t ih, int32_t ow, int32_t oh, uint8_t nearest) {
  const Crop crop = {cx, cy, cw, ch, iw, ih, ow, oh, nearest};
  if (vk::IsBilinearClamp(sampler) && vk::Float32x1::Matches(src.View())) {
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
#if defined(__AVX2__)
    if (FloatWindowTile(src, dst, crop, px, normalized, x0, y0, n)) return;
#endif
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

// Eight luma results of resize_nv12 at pixel columns x of row y of the NV12 surface src, as
// 32-bit lanes of 0..255.
template <bool kUnorm>
VK_INLINE vk::i32x8 LumaBilinear8(const vk::Image& src,
                                  [[maybe_unused]] const BilinearRows<uint8_t>& rows,
                                  const vk::f32x8& x, float y) {
#if defined(__AVX2__)
  const vk::BilinearTaps8 columns = vk::BilinearTaps(x);
  const int start = vk::BilinearWindow<16>(columns.first, src.Width());
  if (start >= 0) {
    const __m256i top = vk::BroadcastWindow(rows.top + start);
    const __m256i bottom = vk::BroadcastWindow(rows.bottom + start);
    const vk::i32x8 left = vk::ByteControl(columns.first - start);
    const vk::i32x8 right = left + 1;
    return vk::ByteLanes(vk::BilinearSum<kUnorm>(
        vk::BilinearWeights(columns.weight, vk::Splat8(rows.weight)), vk::PickBytes(top, left),
        vk::PickBytes(top, right), vk::PickBytes(bottom, left), vk::PickBytes(bottom, right)));
  }
#endif
  float px[8];
  vk::Store8(px, x);
  uint8_t l[1][8];
  SampleBytesBilinear8<1, kUnorm>(src.Plane(0), px, y, l);
  return vk::WidenBytes8(l[0]);
}

// Eight chroma pairs of resize_nv12 at pixel columns x of the chroma plane's row y.
template <bool kUnorm>
VK_INLINE void ChromaBilinear8(const vk::Image& chroma,
                               [[maybe_unused]] const BilinearRows<uint8_t>& rows,
                               const vk::f32x8& x, float y, vk::uchar2 (&out)[8]) {
#if defined(__AVX2__)
  const vk::BilinearTaps8 columns = vk::BilinearTaps(x);
  int start[2];
  if (vk::HalfWindows(columns.first, chroma.Width(), start)) {
    const __m256i top = vk::TwoWindows(rows.top + 2 * start[0], rows.top + 2 * start[1]);
    const __m256i bottom = vk::TwoWindows(rows.bottom + 2 * start[0], rows.bottom + 2 * start[1]);
    const vk::i32x8 starts = {start[0], start[0], start[0], start[0],
                              start[1], start[1], start[1], start[1]};
    const vk::i32x8 left = vk::ByteControl(2 * (columns.first - starts));
    const vk::BilinearWeights8 weights =
        vk::BilinearWeights(columns.weight, vk::Splat8(rows.weight));
    vk::i32x8 pairs = {};
    for (int c = 0; c < 2; ++c) {
      const vk::i32x8 l = left + c;
      const vk::i32x8 r = l + 2;
      pairs |= vk::ByteLanes(
                   vk::BilinearSum<kUnorm>(weights, vk::PickBytes(top, l), vk::PickBytes(top, r),
                                           vk::PickBytes(bottom, l), vk::PickBytes(bottom, r)))
               << (8 * c);
    }
    const __m256i p = vk::AsM256i(pairs);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_packus_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
    return;
  }
#endif
  float px[8];
  vk::Store8(px, x);
  uint8_t c[2][8];
  SampleBytesBilinear8<2, kUnorm>(chroma, px, y, c);
  for (int k = 0; k < 8; ++k) out[k] = vk::uchar2{{c[0][k], c[1][k]}};
}

// The common case of resize_nv12: a bilinear clamping sampler over a whole NV12 surface of
// 1-byte channels, eight pixels at a time.
template <bool kUnorm>
VK_INLINE void ResizeNv12Bilinear(int x0, int y, float v, bool normalized, const Crop& crop,
                                  const vk::Image& src, const vk::Image& dst_y,
                                  const vk::Image& dst_uv) {
  const float py = PixelOf(v, normalized, src.Height());
  // The rows first: they depend only on the output row, which the groups of a batch share.
  // The luma plane's rows and width are the surface's, so the plane view is made only where
  // the lanes' texels are read one by one.
  const BilinearRows<uint8_t> luma_rows = RowsAt<uint8_t>(src, py);
  const bool even = (y & 1) == 0;
  const BilinearRows<uint8_t> chroma_rows =
      even ? RowsAt<uint8_t>(src.Plane(1), py * 0.5f) : BilinearRows<uint8_t>{};
  const int n = crop.out_width - x0 < 16 ? crop.out_width - x0 : 16;
  vk::f32x8 px[2];
  for (int half = 0; half < 2; ++half) {
    float u[8];
    crop.U8(x0 + 8 * half, 1, u);
    px[half] =
        normalized ? vk::Load8(u) * vk::Splat8(static_cast<float>(src.Width())) : vk::Load8(u);
  }
  const vk::i32x8 lanes[2] = {LumaBilinear8<kUnorm>(src, luma_rows, px[0], py),
                              LumaBilinear8<kUnorm>(src, luma_rows, px[1], py)};
  uint8_t bytes[16];
#if defined(__AVX2__)
  const __m128i run = vk::PackBytes16(lanes[0], lanes[1]);
  if (n == 16 && x0 + 16 <= dst_y.Width() && y < dst_y.Height()) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst_y.Row<uint8_t>(y) + x0), run);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), run);
    dst_y.WriteRow<uint8_t>(x0, n, y, bytes);
  }
#else
  vk::PackBytes8(lanes[0], bytes);
  vk::PackBytes8(lanes[1], bytes + 8);
  dst_y.WriteRowUpTo<16>(x0, n, y, bytes);
#endif
  if (!even) return;
  // The even pixels' chroma, at half their coordinates (the even lanes are the same values).
  const vk::f32x8 pairs_x = __builtin_shuffle(px[0], px[1], vk::i32x8{0, 2, 4, 6, 8, 10, 12, 14});
  vk::uchar2 pairs[8];
  ChromaBilinear8<kUnorm>(src.Plane(1), chroma_rows, pairs_x * vk::Splat8(0.5f), py * 0.5f, pairs);
  dst_uv.WriteRowUpTo<8>(x0 / 2, (n + 1) / 2, y / 2, pairs);
}

// A 16x1 run per work item. The sampler returns V, Y, U of the whole NV12 surface; even rows
// also write the U and V sampled at the even pixel of each pair.
void resize_nv12(const vk::Group& g, const vk::Sampler& sampler, const vk::Image& src,
                 const vk::Image& dst_y, const vk::Image& dst_uv, int32_t cx, int32_t cy,
                 int32_t cw, int32_t ch, int32_t iw, int32_t ih, int32_t ow, int32_t oh,
                 uint8_t nearest) {
  const Crop crop = {cx, cy, cw, ch, iw, ih, ow, oh, nearest};
  const int y = static_cast<int>(g.Id(1));
  if (y >= oh) return;
  const int x0 = static_cast<int>(g.Id(0)) * 16;
  if (x0 >= ow) return;
  const float v = crop.V(y);
  if (vk::IsBilinearClamp(sampler)) {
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
