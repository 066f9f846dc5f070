// The GPU program "perspective_trans": the output read through a plane transform of the input.
// A work item covers 16 pixels of one row, x = 16 gx + x offset + i and y = gy + y offset.
// With X = x + 0.5, Y = y + 0.5: a = t0 X + t3 Y + t6, b = t1 X + t4 Y + t7,
// c = t2 X + t5 Y + 1 and w = 1 / c limited to [0, 1]; the sampler reads at
// (a w / input width, b w / input height). 8-bit results are trunc(sample * 255).
#include "kernels/device/varkon_kernel.h"

namespace {

constexpr int kRun = 16;

struct Transform {
  float t[9];
};

struct Mapping {
  Transform transform;
  float inv_in_width, inv_in_height;

  VK_INLINE void At(int x, int y, float* u, float* v) const {
    const float* t = transform.t;
    const float fx = static_cast<float>(x) + 0.5f;
    const float fy = static_cast<float>(y) + 0.5f;
    const float a = t[0] * fx + t[3] * fy + t[6];
    const float b = t[1] * fx + t[4] * fy + t[7];
    const float c = t[2] * fx + t[5] * fy + 1.0f;
    float w = 1.0f / c;
    w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    *u = a * inv_in_width * w;
    *v = b * inv_in_height * w;
  }
  // At of pixels x0 .. x0 + 7 of row y, a lane each.
  VK_INLINE void At8(int x0, int y, vk::f32x8* u, vk::f32x8* v) const {
    const float* t = transform.t;
    const vk::i32x8 lanes = {0, 1, 2, 3, 4, 5, 6, 7};
    const vk::f32x8 fx = vk::ToFloat8(x0 + lanes) + vk::Splat8(0.5f);
    const float fy = static_cast<float>(y) + 0.5f;
    const vk::f32x8 a = vk::Splat8(t[0]) * fx + vk::Splat8(t[3] * fy) + vk::Splat8(t[6]);
    const vk::f32x8 b = vk::Splat8(t[1]) * fx + vk::Splat8(t[4] * fy) + vk::Splat8(t[7]);
    const vk::f32x8 c = vk::Splat8(t[2]) * fx + vk::Splat8(t[5] * fy) + vk::Splat8(1.0f);
    const vk::f32x8 zero = vk::Splat8(0.0f);
    const vk::f32x8 one = vk::Splat8(1.0f);
    vk::f32x8 w = one / c;
    w = w < zero ? zero : (w > one ? one : w);
    *u = a * vk::Splat8(inv_in_width) * w;
    *v = b * vk::Splat8(inv_in_height) * w;
  }
};

uint8_t ToByte(float sample) { return static_cast<uint8_t>(static_cast<int32_t>(sample * 255.0f)); }

#if defined(__AVX2__)
// Eight bilinear, edge-clamped samples of a plane of kChannels one-byte channels (1, 2 or 4;
// by value, or byte / 255 when kUnorm) or of one float channel, at pixel coordinates (x, y),
// a channel per vector: each lane computes what the resolved sampler computes for its pixel.
// Runs that stay within two rows read the rows' windows; others read each lane's texels
// through 32-bit offsets from the plane's start (the caller checks Offsets32).
template <class T, int kChannels, bool kUnorm>
VK_INLINE void Bilinear8(const vk::Image& plane, const vk::f32x8& x, const vk::f32x8& y,
                         vk::f32x8 (&out)[kChannels]) {
  constexpr int kBytes = static_cast<int>(sizeof(T)) * kChannels;
  static_assert(kBytes == 1 || kBytes == 2 || kBytes == 4);
  const vk::BilinearTaps8 columns = vk::BilinearTaps(x);
  const vk::BilinearTaps8 rows = vk::BilinearTaps(y);
  const int w = plane.Width();
  const int h = plane.Height();
  vk::i32x8 t[4];
  bool picked = false;
  const int row = rows.first[0];
  const vk::i32x8 same = rows.first - row;
  if (_mm256_testz_si256(vk::AsM256i(same), vk::AsM256i(same))) {
    const uint8_t* top = plane.Row<uint8_t>(vk::Clamp(row, 0, h - 1));
    const uint8_t* bottom = plane.Row<uint8_t>(vk::Clamp(row + 1, 0, h - 1));
    if constexpr (kBytes == 4) {
      const int start = vk::BilinearWindow<16>(columns.first, w);
      if (start >= 0) {
        const vk::i32x8 left = columns.first - start;
        const vk::i32x8 right = left + 1;
        t[0] = vk::Pick16x32(top + 4 * start, left);
        t[1] = vk::Pick16x32(top + 4 * start, right);
        t[2] = vk::Pick16x32(bottom + 4 * start, left);
        t[3] = vk::Pick16x32(bottom + 4 * start, right);
        picked = true;
      }
    } else if constexpr (kBytes == 1) {
      const int start = vk::BilinearWindow<16>(columns.first, w);
      if (start >= 0) {
        const __m256i a = vk::BroadcastWindow(top + start);
        const __m256i b = vk::BroadcastWindow(bottom + start);
        const vk::i32x8 left = vk::ByteControl(columns.first - start);
        const vk::i32x8 right = left + 1;
        t[0] = vk::PickBytes(a, left);
        t[1] = vk::PickBytes(a, right);
        t[2] = vk::PickBytes(b, left);
        t[3] = vk::PickBytes(b, right);
        picked = true;
      }
    } else {
      int start[2];
      if (vk::HalfWindows(columns.first, w, start)) {
        const __m256i a = vk::TwoWindows(top + 2 * start[0], top + 2 * start[1]);
        const __m256i b = vk::TwoWindows(bottom + 2 * start[0], bottom + 2 * start[1]);
        const vk::i32x8 starts = {start[0], start[0], start[0], start[0],
                                  start[1], start[1], start[1], start[1]};
        // Both bytes of each texel, low byte first.
        const vk::i32x8 left =
            (2 * (columns.first - starts)) * 0x101 + static_cast<int32_t>(0x80800100u);
        const vk::i32x8 right = left + 0x202;
        t[0] = vk::PickBytes(a, left);
        t[1] = vk::PickBytes(a, right);
        t[2] = vk::PickBytes(b, left);
        t[3] = vk::PickBytes(b, right);
        picked = true;
      }
    }
  }
  if (!picked) {
    auto clamp = [](const vk::i32x8& i, int last) VK_LAMBDA_INLINE {
      const vk::i32x8 top = {last, last, last, last, last, last, last, last};
      const vk::i32x8 low = i < 0 ? vk::i32x8{} : i;
      return low > top ? top : low;
    };
    const int32_t pitch = static_cast<int32_t>(plane.View().row_pitch);
    const vk::i32x8 c[2] = {clamp(columns.first, w - 1) * kBytes,
                            clamp(columns.first + 1, w - 1) * kBytes};
    const vk::i32x8 r[2] = {clamp(rows.first, h - 1) * pitch, clamp(rows.first + 1, h - 1) * pitch};
    const vk::i32x8 offsets[4] = {r[0] + c[0], r[0] + c[1], r[1] + c[0], r[1] + c[1]};
    const uint8_t* base = plane.Row<uint8_t>(0);
    // A 32-bit read of a narrower texel reaches past it: only where the plane goes on. It
    // then holds the right texel too, unless the edge clamped both columns to one.
    const int32_t reach = (h - 1) * pitch + w * kBytes - 4;
    const vk::i32x8 past = offsets[2] > reach;
    const bool wide = kBytes == 4 || _mm256_testz_si256(vk::AsM256i(past), vk::AsM256i(past));
    constexpr int32_t kMask = kBytes == 4 ? -1 : (1 << (8 * kBytes)) - 1;
    if (kBytes < 4 && wide) {
      const vk::i32x8 apart = c[1] != c[0];
      for (int j = 0; j < 4; j += 2) {
        const vk::i32x8 pair = vk::FromM256i(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), vk::AsM256i(offsets[j]), 1));
        t[j] = pair & kMask;
        t[j + 1] = apart ? (pair >> (8 * kBytes)) & kMask : t[j];
      }
    }
    for (int j = 0; j < 4 && !(kBytes < 4 && wide); ++j) {
      if (wide) {
        t[j] = vk::FromM256i(_mm256_i32gather_epi32(reinterpret_cast<const int*>(base),
                                                    vk::AsM256i(offsets[j]), 1)) &
               kMask;
      } else {
        int32_t lanes[8];
        for (int k = 0; k < 8; ++k) {
          lanes[k] = 0;
          memcpy(&lanes[k], base + offsets[j][k], kBytes);
        }
        memcpy(&t[j], lanes, sizeof lanes);
      }
    }
  }
  const vk::BilinearWeights8 weights = vk::BilinearWeights(columns.weight, rows.weight);
  if constexpr (std::is_same_v<T, float>) {
    out[0] = vk::BilinearSum(weights, reinterpret_cast<vk::f32x8>(t[0]),
                             reinterpret_cast<vk::f32x8>(t[1]), reinterpret_cast<vk::f32x8>(t[2]),
                             reinterpret_cast<vk::f32x8>(t[3]));
  } else {
    for (int c = 0; c < kChannels; ++c) {
      out[c] = vk::BilinearSum<kUnorm>(weights, vk::ByteChannel(t[0], c), vk::ByteChannel(t[1], c),
                                       vk::ByteChannel(t[2], c), vk::ByteChannel(t[3], c));
    }
  }
}

// Whether every texel of the plane lies within a 32-bit offset of its start.
VK_INLINE bool Offsets32(const vk::Image& plane) {
  return static_cast<uint64_t>(plane.Height()) * plane.View().row_pitch < (uint64_t{1} << 31);
}

// Pixel coordinates of normalised ones along an axis of n texels, as the sampler scales them.
VK_INLINE vk::f32x8 PixelsOf(const vk::f32x8& t, bool normalized, int n) {
  return normalized ? t * vk::Splat8(static_cast<float>(n)) : t;
}

// A run of ptrans_rgb through a bilinear clamping sampler.
template <bool kUnorm>
VK_INLINE void RgbaRun(const Mapping& mapping, const vk::Image& src, const vk::Image& dst,
                       bool normalized, int x0, int y) {
  for (int half = 0; half < kRun / 8; ++half) {
    vk::f32x8 u, v;
    mapping.At8(x0 + 8 * half, y, &u, &v);
    vk::f32x8 s[4];
    Bilinear8<uint8_t, 4, kUnorm>(src, PixelsOf(u, normalized, src.Width()),
                                  PixelsOf(v, normalized, src.Height()), s);
    vk::i32x8 pixels = {};
    for (int c = 0; c < 4; ++c) pixels |= vk::ByteLanes(s[c]) << (8 * c);
    uint32_t out[8];
    memcpy(out, &pixels, sizeof out);
    dst.WriteRow<uint32_t>(x0 + 8 * half, 8, y, out);
  }
}

// A run of ptrans_float32 through a bilinear clamping sampler.
VK_INLINE void FloatRun(const Mapping& mapping, const vk::Image& src, const vk::Image& dst,
                        bool normalized, int x0, int y) {
  for (int half = 0; half < kRun / 8; ++half) {
    vk::f32x8 u, v;
    mapping.At8(x0 + 8 * half, y, &u, &v);
    vk::f32x8 s[1];
    Bilinear8<float, 1, false>(src, PixelsOf(u, normalized, src.Width()),
                               PixelsOf(v, normalized, src.Height()), s);
    float out[8];
    vk::Store8(out, s[0]);
    dst.WriteRow<float>(x0 + 8 * half, 8, y, out);
  }
}

// A run of ptrans_nv12 through a bilinear clamping sampler: luma for every pixel, and on
// even rows the chroma of the run's even pixels at half their coordinates.
template <bool kUnorm>
VK_INLINE void Nv12Run(const Mapping& mapping, const vk::Image& src, const vk::Image& dst_y,
                       const vk::Image& dst_uv, bool normalized, int x0, int y) {
  const vk::Image luma = src.Plane(0);
  vk::f32x8 px[2], py[2];
  vk::i32x8 lanes[2];
  for (int half = 0; half < 2; ++half) {
    vk::f32x8 u, v;
    mapping.At8(x0 + 8 * half, y, &u, &v);
    px[half] = PixelsOf(u, normalized, src.Width());
    py[half] = PixelsOf(v, normalized, src.Height());
    vk::f32x8 s[1];
    Bilinear8<uint8_t, 1, kUnorm>(luma, px[half], py[half], s);
    lanes[half] = vk::ByteLanes(s[0]);
  }
  const __m128i run = vk::PackBytes16(lanes[0], lanes[1]);
  if (x0 >= 0 && x0 + kRun <= dst_y.Width() && y >= 0 && y < dst_y.Height()) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst_y.Row<uint8_t>(y) + x0), run);
  } else {
    uint8_t bytes[kRun];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), run);
    dst_y.WriteRow<uint8_t>(x0, kRun, y, bytes);
  }
  if ((y & 1) != 0) return;
  // The even pixels are the run's even or odd lanes.
  const int odd = x0 & 1;
  const vk::i32x8 even = vk::i32x8{0, 2, 4, 6, 8, 10, 12, 14} + odd;
  const vk::f32x8 half = vk::Splat8(0.5f);
  vk::f32x8 s[2];
  Bilinear8<uint8_t, 2, kUnorm>(src.Plane(1), __builtin_shuffle(px[0], px[1], even) * half,
                                __builtin_shuffle(py[0], py[1], even) * half, s);
  const vk::i32x8 pairs = vk::ByteLanes(s[0]) | (vk::ByteLanes(s[1]) << 8);
  uint16_t out[8];
  const __m256i p = vk::AsM256i(pairs);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi32(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
  dst_uv.WriteRow<uint16_t>((x0 + odd) / 2, 8, y / 2, out);
}
#endif

template <class Store>
VK_INLINE void Run(const vk::Group& g, const Mapping& mapping, int32_t ox, int32_t oy,
                   const Store& store) {
  const int y = static_cast<int>(g.Id(1)) + oy;
  const int x0 = static_cast<int>(g.Id(0)) * kRun + ox;
  for (int x = x0; x < x0 + kRun; ++x) {
    float u, v;
    mapping.At(x, y, &u, &v);
    store(x, y, u, v);
  }
}

void ptrans_rgb(const vk::Group& g, const vk::Sampler& sampler, const vk::Image& src,
                const vk::Image& dst, const Transform& t, float inv_in_w, float inv_in_h,
                float /*inv_out_w*/, float /*inv_out_h*/, int32_t ox, int32_t oy) {
  const Mapping mapping{t, inv_in_w, inv_in_h};
  bool unorm = false;
#if defined(__AVX2__)
  if (vk::IsBilinearClampRgba8(src, sampler, &unorm) && Offsets32(src)) {
    const int y = static_cast<int>(g.Id(1)) + oy;
    const int x0 = static_cast<int>(g.Id(0)) * kRun + ox;
    const bool normalized = sampler.State().normalized != 0;
    if (unorm) {
      RgbaRun<true>(mapping, src, dst, normalized, x0, y);
    } else {
      RgbaRun<false>(mapping, src, dst, normalized, x0, y);
    }
    return;
  }
#endif
  if (vk::IsBilinearClampRgba8(src, sampler, &unorm)) {
    // The common case, eight pixels at a time.
    const int y = static_cast<int>(g.Id(1)) + oy;
    const bool normalized = sampler.State().normalized != 0;
    for (int x0 = static_cast<int>(g.Id(0)) * kRun + ox;
         x0 < static_cast<int>(g.Id(0)) * kRun + ox + kRun; x0 += 8) {
      float u[8], v[8];
      for (int i = 0; i < 8; ++i) mapping.At(x0 + i, y, &u[i], &v[i]);
      vk::uchar4 pixels[8];
      if (unorm) {
        vk::SampleRgba8Bilinear8<true>(src, u, v, normalized, pixels);
      } else {
        vk::SampleRgba8Bilinear8<false>(src, u, v, normalized, pixels);
      }
      dst.WriteRow<vk::uchar4>(x0, 8, y, pixels);
    }
    return;
  }
  vk::WithReads<vk::Unorm8x4, vk::Uint8x4>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Run(g, mapping, ox, oy, [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
      float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
      read(u, v, s);
      dst.Write<vk::uchar4>(x, y,
                            vk::uchar4{{ToByte(s[0]), ToByte(s[1]), ToByte(s[2]), ToByte(s[3])}});
    });
  });
}
VARKON_KERNEL(ptrans_rgb)

void ptrans_float32(const vk::Group& g, const vk::Sampler& sampler, const vk::Image& src,
                    const vk::Image& dst, const Transform& t, float inv_in_w, float inv_in_h,
                    float /*inv_out_w*/, float /*inv_out_h*/, int32_t ox, int32_t oy) {
#if defined(__AVX2__)
  if (vk::IsBilinearClamp(sampler) && vk::Float32x1::Matches(src.View()) && Offsets32(src)) {
    FloatRun(Mapping{t, inv_in_w, inv_in_h}, src, dst, sampler.State().normalized != 0,
             static_cast<int>(g.Id(0)) * kRun + ox, static_cast<int>(g.Id(1)) + oy);
    return;
  }
#endif
  vk::WithReads<vk::Float32x1>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Run(g, Mapping{t, inv_in_w, inv_in_h}, ox, oy,
        [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
          float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
          read(u, v, s);
          dst.Write<float>(x, y, s[0]);
        });
  });
}
VARKON_KERNEL(ptrans_float32)

// The sampler returns V, Y, U of the whole NV12 surface; even rows also write the U and V of
// the even pixel of each pair.
void ptrans_nv12(const vk::Group& g, const vk::Sampler& sampler, const vk::Image& src,
                 const vk::Image& dst_y, const vk::Image& dst_uv, const Transform& t,
                 float inv_in_w, float inv_in_h, float /*inv_out_w*/, float /*inv_out_h*/,
                 int32_t ox, int32_t oy) {
#if defined(__AVX2__)
  // The chroma plane follows the luma plane with the same pitch, so one bound serves both.
  if (vk::IsBilinearClamp(sampler) && Offsets32(src.Plane(0)) && Offsets32(src.Plane(1))) {
    const Mapping mapping{t, inv_in_w, inv_in_h};
    const bool normalized = sampler.State().normalized != 0;
    const int x0 = static_cast<int>(g.Id(0)) * kRun + ox;
    const int y = static_cast<int>(g.Id(1)) + oy;
    if (vk::Nv12Unorm::Matches(src.View())) {
      Nv12Run<true>(mapping, src, dst_y, dst_uv, normalized, x0, y);
      return;
    }
    if (vk::Nv12Uint::Matches(src.View())) {
      Nv12Run<false>(mapping, src, dst_y, dst_uv, normalized, x0, y);
      return;
    }
  }
#endif
  vk::WithReads<vk::Nv12Unorm, vk::Nv12Uint>(src, sampler, [&](const auto& read) VK_LAMBDA_INLINE {
    Run(g, Mapping{t, inv_in_w, inv_in_h}, ox, oy,
        [&](int x, int y, float u, float v) VK_LAMBDA_INLINE {
          float s[4] = {0.0f, 0.0f, 0.0f, 1.0f};
          read(u, v, s);
          dst_y.Write<uint8_t>(x, y, ToByte(s[1]));
          if ((y & 1) == 0 && (x & 1) == 0 && x >= 0 && y >= 0) {
            dst_uv.Write<vk::uchar2>(x / 2, y / 2, vk::uchar2{{ToByte(s[2]), ToByte(s[0])}});
          }
        });
  });
}
VARKON_KERNEL(ptrans_nv12)

}  // namespace
