// The device header for kernels of the CPU Level Zero driver: work-groups, typed arguments,
// images, samplers and atomics, in plain C++.
//
// A kernel is a function called once per work-group; it loops over its own work items:
//
//   void Invert(const vk::Group& g, const uint8_t* src, uint8_t* dst, uint32_t n) {
//     for (uint32_t i = g.Id(0) * 64; i < n && i < (g.Id(0) + 1) * 64; ++i) dst[i] = 255 - src[i];
//   }
//   VARKON_KERNEL(Invert)
//
// Pointer parameters are buffer arguments, vk::Image and vk::Sampler parameters are image and
// sampler arguments, every other (trivially copyable) parameter is a value argument of its size.
// Each module is built for baseline x86-64 and for x86-64-v3; the driver loads the build the
// processor runs.
#pragma once

#include <stdint.h>
#include <string.h>

#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kernels/device/kernel_abi.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

// Vector values pass only between inlined helpers, so the warning about their ABI does not
// apply.
#pragma GCC diagnostic ignored "-Wpsabi"

// For helpers of kernel bodies, whose loops must be compiled into the kernel.
#define VK_INLINE __attribute__((always_inline)) inline
#define VK_LAMBDA_INLINE __attribute__((always_inline))

namespace vk {

namespace abi = ::varkon::kernel_abi;

// The work-group being run: its id, the launch's group count and the group size.
struct Group {
  uint32_t id[3];
  const uint32_t* count;
  const uint32_t* size;
  uint32_t Id(int d) const { return id[d]; }
  uint32_t Count(int d) const { return count[d]; }
  uint32_t Size(int d) const { return size[d]; }
  // Global id of local item l along d.
  uint32_t GlobalId(int d, uint32_t l) const { return id[d] * size[d] + l; }
};

template <class T, int N>
struct Vec {
  T v[N];
  T& operator[](int i) { return v[i]; }
  const T& operator[](int i) const { return v[i]; }
};
using uchar2 = Vec<uint8_t, 2>;
using uchar4 = Vec<uint8_t, 4>;
using ushort4 = Vec<uint16_t, 4>;
using float4 = Vec<float, 4>;

VK_INLINE int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

VK_INLINE float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
  uint32_t exponent = (h >> 10) & 0x1fu;
  uint32_t mantissa = h & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    exponent = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --exponent;
    }
    bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  memcpy(&f, &bits, sizeof f);
  return f;
}

// Eight floats, for loops that must become vector code whatever the compiler's heuristics:
// on the baseline they are pairs of 4-wide operations, with AVX one 8-wide operation. Each
// lane computes exactly what the scalar expression would.
using f32x8 = float __attribute__((vector_size(32)));
using i32x8 = int32_t __attribute__((vector_size(32)));

using f32x4 = float __attribute__((vector_size(16)));
VK_INLINE f32x4 Splat4(float x) { return f32x4{x, x, x, x}; }

VK_INLINE f32x8 Load8(const float* p) {
  f32x8 v;
  memcpy(&v, p, sizeof v);
  return v;
}
VK_INLINE void Store8(float* p, const f32x8& v) { memcpy(p, &v, sizeof v); }
VK_INLINE f32x8 Splat8(float x) { return f32x8{x, x, x, x, x, x, x, x}; }
// Truncated toward zero, as static_cast<int32_t> of each lane.
VK_INLINE i32x8 Truncate8(const f32x8& v) { return __builtin_convertvector(v, i32x8); }
VK_INLINE f32x8 ToFloat8(const i32x8& v) { return __builtin_convertvector(v, f32x8); }

// Eight lanes that each hold 0..255, as eight bytes. The compiler's own narrowing goes
// through scalar registers; two saturating packs give the same bytes for such lanes.
VK_INLINE void PackBytes8(const i32x8& v, uint8_t* out) {
#if defined(__AVX2__)
  __m256i x;
  memcpy(&x, &v, sizeof x);
  const __m128i words =
      _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
#else
  using u8x8 = uint8_t __attribute__((vector_size(8)));
  const u8x8 bytes = __builtin_convertvector(v, u8x8);
  memcpy(out, &bytes, sizeof bytes);
#endif
}

// The low 8 bits of each lane truncated toward zero, as static_cast<uint8_t> of the int32_t.
VK_INLINE void ToBytes8(const f32x8& v, uint8_t* out) { PackBytes8(Truncate8(v) & 0xff, out); }

// Eight bytes as eight lanes. The compiler's own widening of a byte vector converts byte by
// byte in scalar registers; one zero-extension does it on AVX2.
VK_INLINE i32x8 WidenBytes8(const uint8_t* bytes) {
#if defined(__AVX2__)
  const __m256i x =
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
  i32x8 v;
  memcpy(&v, &x, sizeof v);
  return v;
#else
  using u8x8 = uint8_t __attribute__((vector_size(8)));
  u8x8 v;
  memcpy(&v, bytes, sizeof v);
  return __builtin_convertvector(v, i32x8);
#endif
}
VK_INLINE f32x8 FromBytes8(const uint8_t* bytes) { return ToFloat8(WidenBytes8(bytes)); }

// Each lane limited to 0..255 with the fraction dropped, NaN giving 0: what
// v > 0 ? (v >= 255 ? 255 : trunc(v)) : 0 gives.
VK_INLINE f32x8 LimitByte8(const f32x8& v) {
  const f32x8 zero = Splat8(0.0f);
  const f32x8 top = Splat8(255.0f);
  const f32x8 whole = ToFloat8(Truncate8(v < top ? v : zero));
  return v > zero ? (v >= top ? top : whole) : zero;
}

// An image argument. Read clamps coordinates to the edge; Write drops pixels outside.
class Image {
 public:
  Image() : view_{} {}
  explicit Image(const abi::ImageView& view) : view_(view) {}

  int Width() const { return static_cast<int>(view_.width); }
  int Height() const { return static_cast<int>(view_.height); }
  int Depth() const { return static_cast<int>(view_.depth); }
  int Channels() const { return static_cast<int>(view_.channels); }
  int PixelBytes() const { return static_cast<int>(view_.channels * view_.channel_bytes); }
  const abi::ImageView& View() const { return view_; }

  VK_INLINE bool Contains(int x, int y, int z = 0) const {
    return x >= 0 && y >= 0 && z >= 0 && x < Width() && y < Height() && z < Depth();
  }

  // Row y of slice z as pixels of type P, for loops that the compiler vectorises.
  template <class P>
  VK_INLINE P* Row(int y, int z = 0) const {
    return reinterpret_cast<P*>(view_.data + static_cast<uint64_t>(z) * view_.slice_pitch +
                                static_cast<uint64_t>(y) * view_.row_pitch);
  }

  // Pixels x0 .. x0 + n - 1 of row y into out, edge-clamped like Read.
  template <class P>
  VK_INLINE void ReadRow(int x0, int n, int y, P* out) const {
    y = Clamp(y, 0, Height() - 1);
    const P* row = Row<P>(y);
    if (x0 >= 0 && x0 + n <= Width()) {
      // Tiles run along a row: the next ones read the bytes ahead.
      __builtin_prefetch(reinterpret_cast<const uint8_t*>(row + x0) + 256);
      memcpy(out, row + x0, static_cast<size_t>(n) * sizeof(P));
      return;
    }
    const int last = Width() - 1;
    for (int i = 0; i < n; ++i) memcpy(&out[i], &row[Clamp(x0 + i, 0, last)], sizeof(P));
  }

  // Pixels x0 .. x0 + n - 1 of row y from in; those outside the image are dropped like Write.
  template <class P>
  VK_INLINE void WriteRow(int x0, int n, int y, const P* in) const {
    if (y < 0 || y >= Height()) return;
    if (x0 >= 0 && x0 + n <= Width()) {
      memcpy(Row<P>(y) + x0, in, static_cast<size_t>(n) * sizeof(P));
      return;
    }
    const int begin = x0 < 0 ? 0 : x0;
    const int end = x0 + n > Width() ? Width() : x0 + n;
    if (begin >= end) return;
    memcpy(Row<P>(y) + begin, in + (begin - x0), static_cast<size_t>(end - begin) * sizeof(P));
  }

  // WriteRow of n <= kMax pixels, with fixed-size copies when n is kMax.
  template <int kMax, class P>
  VK_INLINE void WriteRowUpTo(int x0, int n, int y, const P* in) const {
    if (n == kMax) {
      WriteRow<P>(x0, kMax, y, in);
    } else {
      WriteRow<P>(x0, n, y, in);
    }
  }

  template <class P>
  VK_INLINE P Read(int x, int y, int z = 0) const {
    x = Clamp(x, 0, Width() - 1);
    y = Clamp(y, 0, Height() - 1);
    z = Clamp(z, 0, Depth() - 1);
    P p;
    memcpy(&p, Row<uint8_t>(y, z) + static_cast<uint64_t>(x) * sizeof(P), sizeof(P));
    return p;
  }

  template <class P>
  VK_INLINE void Write(int x, int y, const P& p) const {
    Write(x, y, 0, p);
  }
  template <class P>
  VK_INLINE void Write(int x, int y, int z, const P& p) const {
    if (!Contains(x, y, z)) return;
    memcpy(Row<uint8_t>(y, z) + static_cast<uint64_t>(x) * sizeof(P), &p, sizeof(P));
  }

  // Plane 0 (luma, one byte per pixel) or 1 (interleaved U,V at half size) of an NV12 surface;
  // any other image is its own plane 0.
  VK_INLINE Image Plane(int index) const {
    if (!view_.nv12) return *this;
    abi::ImageView plane = view_;
    plane.nv12 = 0;
    plane.uv_offset = 0;
    if (index != 0) {
      plane.data = view_.data + view_.uv_offset;
      plane.width = view_.width / 2;
      plane.height = view_.height / 2;
      plane.channels = 2;
    }
    return Image(plane);
  }

  // Channel c of pixel (x, y, z), edge-clamped, converted to float: UNORM to [0, 1], half and
  // float as they are, integers by value.
  VK_INLINE float ReadChannel(int x, int y, int z, int c) const {
    x = Clamp(x, 0, Width() - 1);
    y = Clamp(y, 0, Height() - 1);
    z = Clamp(z, 0, Depth() - 1);
    const uint8_t* p = Row<uint8_t>(y, z) + static_cast<uint64_t>(x) * PixelBytes() +
                       static_cast<uint64_t>(c) * view_.channel_bytes;
    switch (view_.channel_bytes) {
      case 1:
        if (view_.channel_type == abi::kSint) return static_cast<float>(static_cast<int8_t>(*p));
        return view_.channel_type == abi::kUnorm ? *p * (1.0f / 255.0f) : static_cast<float>(*p);
      case 2: {
        uint16_t v;
        memcpy(&v, p, 2);
        if (view_.channel_type == abi::kFloat) return HalfToFloat(v);
        if (view_.channel_type == abi::kSint) return static_cast<float>(static_cast<int16_t>(v));
        return view_.channel_type == abi::kUnorm ? v * (1.0f / 65535.0f) : static_cast<float>(v);
      }
      default: {
        uint32_t v;
        memcpy(&v, p, 4);
        if (view_.channel_type == abi::kFloat) {
          float f;
          memcpy(&f, &v, 4);
          return f;
        }
        if (view_.channel_type == abi::kSint) return static_cast<float>(static_cast<int32_t>(v));
        return static_cast<float>(v);
      }
    }
  }

 private:
  abi::ImageView view_;
};

class Sampler {
 public:
  Sampler() : state_{} {}
  explicit Sampler(const abi::SamplerState& state) : state_(state) {}
  const abi::SamplerState& State() const { return state_; }

 private:
  abi::SamplerState state_;
};

namespace detail {

// Maps texel index i of an axis of n texels by the address mode; -1 means the border.
VK_INLINE int AddressTexel(int i, int n, uint32_t mode) {
  switch (mode) {
    case abi::kRepeat: {
      const int r = i % n;
      return r < 0 ? r + n : r;
    }
    case abi::kMirror: {
      const int period = 2 * n;
      int r = i % period;
      if (r < 0) r += period;
      return r < n ? r : period - 1 - r;
    }
    case abi::kClampToBorder:
      return (i < 0 || i >= n) ? -1 : i;
    default:
      return Clamp(i, 0, n - 1);
  }
}

// Sample of one plane at pixel coordinates (x, y) (texel centres at i + 0.5), the channels of
// the plane going to out[first..].
VK_INLINE void SamplePlane(const Image& img, const abi::SamplerState& s, float x, float y,
                           float* out, int first) {
  const int w = img.Width();
  const int h = img.Height();
  const int channels = img.Channels();
  const float border_alpha = channels == 4 ? 0.0f : 1.0f;
  auto texel = [&](int i, int j, int c) -> float {
    const int ti = AddressTexel(i, w, s.address_mode);
    const int tj = AddressTexel(j, h, s.address_mode);
    if (ti < 0 || tj < 0) return c == 3 ? border_alpha : 0.0f;
    return img.ReadChannel(ti, tj, 0, c);
  };
  if (s.filter_mode == abi::kLinear) {
    const float fx = x - 0.5f;
    const float fy = y - 0.5f;
    const float x0f = std::floor(fx);
    const float y0f = std::floor(fy);
    const float a = fx - x0f;
    const float b = fy - y0f;
    const int x0 = static_cast<int>(x0f);
    const int y0 = static_cast<int>(y0f);
    for (int c = 0; c < channels; ++c) {
      const float t00 = texel(x0, y0, c), t10 = texel(x0 + 1, y0, c);
      const float t01 = texel(x0, y0 + 1, c), t11 = texel(x0 + 1, y0 + 1, c);
      out[first + c] =
          (1 - a) * (1 - b) * t00 + a * (1 - b) * t10 + (1 - a) * b * t01 + a * b * t11;
    }
  } else {
    const int i = static_cast<int>(std::floor(x));
    const int j = static_cast<int>(std::floor(y));
    for (int c = 0; c < channels; ++c) out[first + c] = texel(i, j, c);
  }
}

}  // namespace detail

// Reads an image through a sampler at (u, v): normalised coordinates when the sampler says so,
// else pixel coordinates. Missing channels read as 0, alpha as 1. A whole NV12 surface returns
// V, Y and U as its first three channels.
VK_INLINE float4 ReadImagef(const Image& img, const Sampler& sampler, float u, float v) {
  const abi::SamplerState& s = sampler.State();
  float x = u;
  float y = v;
  if (s.normalized) {
    x = u * static_cast<float>(img.Width());
    y = v * static_cast<float>(img.Height());
  }
  float4 r = {{0.0f, 0.0f, 0.0f, 1.0f}};
  if (img.View().nv12) {
    float luma[1];
    float chroma[2];
    detail::SamplePlane(img.Plane(0), s, x, y, luma, 0);
    detail::SamplePlane(img.Plane(1), s, x * 0.5f, y * 0.5f, chroma, 0);
    r[0] = chroma[1];
    r[1] = luma[0];
    r[2] = chroma[0];
    return r;
  }
  detail::SamplePlane(img, s, x, y, r.v, 0);
  return r;
}

// A sampler resolved for one plane format, address mode and filter, so that a kernel decodes
// whole texels without a switch per channel and tap; it returns what ReadImagef returns.
template <class Format, uint32_t kAddress, uint32_t kFilter>
class PlaneSampler;

// Texel formats: kBytes-wide channels (1 or 4), kChannels of them, of channel type kType.
template <int kChannels, int kBytes, uint32_t kType>
struct TexelFormat {
  static constexpr int kCount = kChannels;
  static constexpr uint64_t kPixelBytes = static_cast<uint64_t>(kChannels) * kBytes;
  static bool Matches(const abi::ImageView& v) {
    if (v.nv12 || static_cast<int>(v.channels) != kChannels ||
        static_cast<int>(v.channel_bytes) != kBytes)
      return false;
    // 1-byte UINT, SNORM and FLOAT channels all read by value; 4-byte ones only as float.
    if (kBytes == 1 && kType == abi::kUint)
      return v.channel_type != abi::kUnorm && v.channel_type != abi::kSint;
    return v.channel_type == kType;
  }
  template <uint32_t kAddress, uint32_t kFilter>
  using Sampler = PlaneSampler<TexelFormat, kAddress, kFilter>;
  VK_INLINE static void Decode(const uint8_t* p, float* out) {
    if constexpr (kBytes == 1 && kChannels == 4) {
      using u8x4 = uint8_t __attribute__((vector_size(4)));
      u8x4 bytes;
      memcpy(&bytes, p, 4);
      f32x4 v = __builtin_convertvector(bytes, f32x4);
      if (kType == abi::kUnorm) v *= Splat4(1.0f / 255.0f);
      memcpy(out, &v, sizeof v);
      return;
    }
    for (int c = 0; c < kChannels; ++c) {
      if constexpr (kBytes == 1) {
        out[c] = kType == abi::kUnorm ? p[c] * (1.0f / 255.0f) : static_cast<float>(p[c]);
      } else {
        memcpy(&out[c], p + 4 * c, 4);
      }
    }
  }
};
using Unorm8x4 = TexelFormat<4, 1, abi::kUnorm>;
using Uint8x4 = TexelFormat<4, 1, abi::kUint>;
using Float32x1 = TexelFormat<1, 4, abi::kFloat>;

template <class Format, uint32_t kAddress, uint32_t kFilter>
class PlaneSampler {
 public:
  static constexpr int kChannels = Format::kCount;
  explicit PlaneSampler(const Image& img)
      : data_(img.Row<uint8_t>(0)),
        pitch_(img.View().row_pitch),
        w_(img.Width()),
        h_(img.Height()) {}

  // The channels at pixel coordinates (x, y), texel centres at i + 0.5.
  VK_INLINE void Sample(float x, float y, float* out) const {
    if constexpr (kFilter == abi::kLinear) {
      const float fx = x - 0.5f;
      const float fy = y - 0.5f;
      const float x0f = std::floor(fx);
      const float y0f = std::floor(fy);
      const float a = fx - x0f;
      const float b = fy - y0f;
      const int x0 = static_cast<int>(x0f);
      const int y0 = static_cast<int>(y0f);
      // The products of the weights first, as (1 - a) * (1 - b) * t evaluates.
      const float w00 = (1 - a) * (1 - b), w10 = a * (1 - b), w01 = (1 - a) * b, w11 = a * b;
      float t[4][kChannels];
      Texel(x0, y0, t[0]);
      Texel(x0 + 1, y0, t[1]);
      Texel(x0, y0 + 1, t[2]);
      Texel(x0 + 1, y0 + 1, t[3]);
      if constexpr (kChannels == 4) {
        f32x4 v[4];
        memcpy(v, t, sizeof v);
        const f32x4 r =
            Splat4(w00) * v[0] + Splat4(w10) * v[1] + Splat4(w01) * v[2] + Splat4(w11) * v[3];
        memcpy(out, &r, sizeof r);
      } else {
        for (int c = 0; c < kChannels; ++c)
          out[c] = w00 * t[0][c] + w10 * t[1][c] + w01 * t[2][c] + w11 * t[3][c];
      }
    } else {
      Texel(static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), out);
    }
  }

 private:
  VK_INLINE static int Address(int i, int n) {
    if constexpr (kAddress == abi::kClamp) return Clamp(i, 0, n - 1);
    return detail::AddressTexel(i, n, kAddress);
  }
  VK_INLINE void Texel(int i, int j, float* t) const {
    const int ti = Address(i, w_);
    const int tj = Address(j, h_);
    if (kAddress == abi::kClampToBorder && (ti < 0 || tj < 0)) {
      for (int c = 0; c < kChannels; ++c) t[c] = 0.0f;
      return;
    }
    Format::Decode(data_ + static_cast<uint64_t>(tj) * pitch_ +
                       static_cast<uint64_t>(ti) * Format::kPixelBytes,
                   t);
  }

  const uint8_t* data_;
  uint64_t pitch_;
  int w_, h_;
};

// A whole NV12 surface of 1-byte channels of type kType: V, Y and U, as ReadImagef gives them.
template <uint32_t kType>
struct Nv12Format {
  static bool Matches(const abi::ImageView& v) {
    return v.nv12 && v.channel_bytes == 1 &&
           (kType == abi::kUint ? v.channel_type != abi::kUnorm && v.channel_type != abi::kSint
                                : v.channel_type == kType);
  }
  template <uint32_t kAddress, uint32_t kFilter>
  class Sampler {
   public:
    explicit Sampler(const Image& img) : luma_(img.Plane(0)), chroma_(img.Plane(1)) {}
    VK_INLINE void Sample(float x, float y, float* out) const {
      float l[1], c[2];
      luma_.Sample(x, y, l);
      chroma_.Sample(x * 0.5f, y * 0.5f, c);
      out[0] = c[1];
      out[1] = l[0];
      out[2] = c[0];
    }

   private:
    PlaneSampler<TexelFormat<1, 1, kType>, kAddress, kFilter> luma_;
    PlaneSampler<TexelFormat<2, 1, kType>, kAddress, kFilter> chroma_;
  };
};
using Nv12Unorm = Nv12Format<abi::kUnorm>;
using Nv12Uint = Nv12Format<abi::kUint>;

namespace detail {

template <class Format, uint32_t kFilter, class Fn>
VK_INLINE bool WithAddress(const Image& img, uint32_t mode, Fn& fn) {
  switch (mode) {
    case abi::kRepeat:
      fn(typename Format::template Sampler<abi::kRepeat, kFilter>(img));
      return true;
    case abi::kMirror:
      fn(typename Format::template Sampler<abi::kMirror, kFilter>(img));
      return true;
    case abi::kClampToBorder:
      fn(typename Format::template Sampler<abi::kClampToBorder, kFilter>(img));
      return true;
    default:
      fn(typename Format::template Sampler<abi::kClamp, kFilter>(img));
      return true;
  }
}

template <class Fn>
VK_INLINE bool WithFormat(const Image&, const abi::SamplerState&, Fn&) {
  return false;
}
template <class Format, class... Rest, class Fn>
VK_INLINE bool WithFormat(const Image& img, const abi::SamplerState& s, Fn& fn) {
  if (!Format::Matches(img.View())) return WithFormat<Rest...>(img, s, fn);
  return s.filter_mode == abi::kLinear
             ? WithAddress<Format, abi::kLinear>(img, s.address_mode, fn)
             : WithAddress<Format, abi::kNearest>(img, s.address_mode, fn);
}

}  // namespace detail

// Calls fn once with the sampler of the image's format, address mode and filter, when the
// format is one of Formats, and returns true; returns false otherwise (the caller then uses
// ReadImagef). The sampler's Sample(x, y, out) takes pixel coordinates (a normalised
// coordinate times the image's size) and fills the channels that ReadImagef would fill.
template <class... Formats, class Fn>
VK_INLINE bool WithPlaneSampler(const Image& img, const Sampler& sampler, Fn&& fn) {
  return detail::WithFormat<Formats...>(img, sampler.State(), fn);
}

// Calls body once with a function read(u, v, out) that reads src through the sampler at (u, v)
// as ReadImagef does, filling out[0..3] (which the caller sets to 0, 0, 0, 1): through the
// resolved sampler when the image's format is one of Formats, else through ReadImagef.
template <class... Formats, class Body>
VK_INLINE void WithReads(const Image& src, const Sampler& sampler, const Body& body) {
  const bool normalized = sampler.State().normalized != 0;
  const float w = static_cast<float>(src.Width());
  const float h = static_cast<float>(src.Height());
  const bool resolved =
      WithPlaneSampler<Formats...>(src, sampler, [&](const auto& s) VK_LAMBDA_INLINE {
        body([&](float u, float v, float* out) VK_LAMBDA_INLINE {
          s.Sample(normalized ? u * w : u, normalized ? v * h : v, out);
        });
      });
  if (!resolved) {
    body([&](float u, float v, float* out) VK_LAMBDA_INLINE {
      const float4 r = ReadImagef(src, sampler, u, v);
      for (int c = 0; c < 4; ++c) out[c] = r[c];
    });
  }
}

// Whether the sampler reads img as 8-bit RGBA, bilinear and edge-clamped, the case that
// SampleRgba8Bilinear8 computes; *unorm tells whether the channels read as byte / 255 or by
// value.
VK_INLINE bool IsBilinearClampRgba8(const Image& img, const Sampler& sampler, bool* unorm) {
  const abi::SamplerState& s = sampler.State();
  if (s.filter_mode != abi::kLinear ||
      (s.address_mode != abi::kClamp && s.address_mode != abi::kAddressNone))
    return false;
  *unorm = Unorm8x4::Matches(img.View());
  return *unorm || Uint8x4::Matches(img.View());
}

// Eight bilinear, edge-clamped reads of an 8-bit RGBA image at (u[k], v[k]) (normalised when
// normalized), stored as trunc(sample * 255) per channel, one lane per read: each lane computes
// what ReadImagef and the conversion compute for its pixel.
template <bool kUnorm>
VK_INLINE void SampleRgba8Bilinear8(const Image& img, const float (&u)[8], const float (&v)[8],
                                    bool normalized, uchar4 (&pixels)[8]) {
  using u32x8 = uint32_t __attribute__((vector_size(32)));
  const int w = img.Width();
  const int h = img.Height();
  float a[8], b[8];
  const uint8_t* rows[2][8];
  int columns[2][8];
  for (int k = 0; k < 8; ++k) {
    const float x = normalized ? u[k] * static_cast<float>(w) : u[k];
    const float y = normalized ? v[k] * static_cast<float>(h) : v[k];
    const float fx = x - 0.5f;
    const float fy = y - 0.5f;
    const float x0f = std::floor(fx);
    const float y0f = std::floor(fy);
    a[k] = fx - x0f;
    b[k] = fy - y0f;
    const int x0 = static_cast<int>(x0f);
    const int y0 = static_cast<int>(y0f);
    columns[0][k] = Clamp(x0, 0, w - 1);
    columns[1][k] = Clamp(x0 + 1, 0, w - 1);
    rows[0][k] = img.Row<uint8_t>(Clamp(y0, 0, h - 1));
    rows[1][k] = img.Row<uint8_t>(Clamp(y0 + 1, 0, h - 1));
  }
  // Texels (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1) of each lane.
  uint32_t texels[4][8];
  for (int k = 0; k < 8; ++k) {
    for (int j = 0; j < 4; ++j)
      memcpy(&texels[j][k], rows[j / 2][k] + 4 * static_cast<uint64_t>(columns[j % 2][k]), 4);
  }
  u32x8 t[4];
  memcpy(t, texels, sizeof t);
  const f32x8 one = Splat8(1.0f);
  const f32x8 av = Load8(a);
  const f32x8 bv = Load8(b);
  // The products of the weights first, as (1 - a) * (1 - b) * t evaluates.
  const f32x8 w00 = (one - av) * (one - bv), w10 = av * (one - bv), w01 = (one - av) * bv,
              w11 = av * bv;
  uint8_t bytes[4][8];
  for (int c = 0; c < 4; ++c) {
    f32x8 tc[4];
    for (int j = 0; j < 4; ++j) {
      tc[j] = ToFloat8(reinterpret_cast<i32x8>((t[j] >> (8 * c)) & 0xff));
      if (kUnorm) tc[j] *= Splat8(1.0f / 255.0f);
    }
    const f32x8 sample = w00 * tc[0] + w10 * tc[1] + w01 * tc[2] + w11 * tc[3];
    ToBytes8(sample * Splat8(255.0f), bytes[c]);
  }
  for (int k = 0; k < 8; ++k)
    pixels[k] = uchar4{{bytes[0][k], bytes[1][k], bytes[2][k], bytes[3][k]}};
}

// Eight-lane bilinear reads from a window of a row. On x86-64-v3 the texels of eight
// neighbouring samples usually lie within a few vectors of one row, so a kernel loads the
// window once and picks each lane's texels with shuffles instead of one load per lane; the
// lanes still compute what the sampler computes.
#if defined(__AVX2__)
VK_INLINE __m256 AsM256(const f32x8& v) {
  __m256 m;
  memcpy(&m, &v, sizeof m);
  return m;
}
VK_INLINE __m256i AsM256i(const i32x8& v) {
  __m256i m;
  memcpy(&m, &v, sizeof m);
  return m;
}
VK_INLINE f32x8 FromM256(const __m256& m) {
  f32x8 v;
  memcpy(&v, &m, sizeof v);
  return v;
}
VK_INLINE i32x8 FromM256i(const __m256i& m) {
  i32x8 v;
  memcpy(&v, &m, sizeof v);
  return v;
}
VK_INLINE f32x8 Floor8(const f32x8& v) { return FromM256(_mm256_floor_ps(AsM256(v))); }

// The left texel of each lane's bilinear pair along an axis and the weight of the right one,
// for pixel coordinates x (texel centres at i + 0.5): what the scalar sampler computes.
struct BilinearTaps8 {
  i32x8 first;
  f32x8 weight;
};
VK_INLINE BilinearTaps8 BilinearTaps(const f32x8& x) {
  const f32x8 f = x - Splat8(0.5f);
  const f32x8 floor = Floor8(f);
  return {Truncate8(floor), f - floor};
}

// The start of a window of kSpan texels of a row of n that holds texels first and first + 1
// of every lane, none of them clamped at an edge; -1 when there is none (the caller then
// takes the clamping path).
template <int kSpan>
VK_INLINE int BilinearWindow(const i32x8& first, int n) {
  if (n < kSpan) return -1;
  const int low = first[0];
  if (low < 0) return -1;
  const int start = low < n - kSpan ? low : n - kSpan;
  const i32x8 reach = first + 1;
  const i32x8 limit = reach - start;
  const i32x8 last = {n - 1, n - 1, n - 1, n - 1, n - 1, n - 1, n - 1, n - 1};
  const i32x8 bad = (first < start) | (reach > last) | (limit >= kSpan);
  return _mm256_testz_si256(AsM256i(bad), AsM256i(bad)) ? start : -1;
}

// Lane k of the result is window[index[k]] of 16 four-byte texels (index 0..15).
VK_INLINE i32x8 Pick16x32(const void* window, const i32x8& index) {
  const __m256i low = _mm256_loadu_si256(static_cast<const __m256i*>(window));
  const __m256i high = _mm256_loadu_si256(static_cast<const __m256i*>(window) + 1);
  const __m256i i = AsM256i(index);
  const __m256 a = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(low, i));
  const __m256 b = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(high, i));
  // Index bit 3 moved to the sign bit chooses the high half.
  return FromM256i(
      _mm256_castps_si256(_mm256_blendv_ps(a, b, _mm256_castsi256_ps(_mm256_slli_epi32(i, 28)))));
}

// Lane k of the result is byte control[k] & 15 of the 16-byte window of its half (lanes
// 0..3 the low, 4..7 the high 16 bytes of windows), zero-extended: control bytes 1..3 must
// be 0x80.
VK_INLINE i32x8 PickBytes(const __m256i& windows, const i32x8& control) {
  return FromM256i(_mm256_shuffle_epi8(windows, AsM256i(control)));
}
// 16 bytes at p, in both halves.
VK_INLINE __m256i BroadcastWindow(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// 16 bytes at p for lanes 0..3 and 16 bytes at q for lanes 4..7.
VK_INLINE __m256i TwoWindows(const uint8_t* p, const uint8_t* q) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), 1);
}
// Sixteen lanes that each hold 0..255 (a, then b) as sixteen bytes in a register, so that
// a run is stored without going through memory in pieces.
VK_INLINE __m128i PackBytes16(const i32x8& a, const i32x8& b) {
  const __m256i x = AsM256i(a);
  const __m256i y = AsM256i(b);
  return _mm_packus_epi16(
      _mm_packus_epi32(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1)),
      _mm_packus_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1)));
}

// PickBytes controls that give each lane the byte at its offset into the window.
VK_INLINE i32x8 ByteControl(const i32x8& offset) {
  return offset | static_cast<int32_t>(0x80808000u);
}

// Starts of two windows of 8 two-byte texels of a row of n, one for lanes 0..3 and one for
// lanes 4..7, that hold texels first and first + 1 of their lanes unclamped; false when
// there are none.
VK_INLINE bool HalfWindows(const i32x8& first, int n, int (&start)[2]) {
  if (n < 8) return false;
  const i32x8 low = {first[0], first[0], first[0], first[0],
                     first[4], first[4], first[4], first[4]};
  for (int half = 0; half < 2; ++half) {
    const int lane = first[4 * half];
    if (lane < 0) return false;
    start[half] = lane < n - 8 ? lane : n - 8;
  }
  const i32x8 starts = {start[0], start[0], start[0], start[0],
                        start[1], start[1], start[1], start[1]};
  const i32x8 reach = first + 1;
  const i32x8 last = {n - 1, n - 1, n - 1, n - 1, n - 1, n - 1, n - 1, n - 1};
  const i32x8 bad = (first < low) | (reach > last) | (reach - starts >= 8);
  return _mm256_testz_si256(AsM256i(bad), AsM256i(bad)) != 0;
}
#endif

// The weights of the four texels of eight bilinear samples, products first as
// (1 - a) * (1 - b) * t evaluates, and the sum in the sampler's order.
struct BilinearWeights8 {
  f32x8 w00, w10, w01, w11;
};
VK_INLINE BilinearWeights8 BilinearWeights(const f32x8& a, const f32x8& b) {
  const f32x8 one = Splat8(1.0f);
  return {(one - a) * (one - b), a * (one - b), (one - a) * b, a * b};
}
VK_INLINE f32x8 BilinearSum(const BilinearWeights8& w, const f32x8& t00, const f32x8& t10,
                            const f32x8& t01, const f32x8& t11) {
  return w.w00 * t00 + w.w10 * t10 + w.w01 * t01 + w.w11 * t11;
}
// A byte channel's value as the sampler reads it: by value, or byte / 255 when kUnorm.
template <bool kUnorm>
VK_INLINE f32x8 ByteTexels(const i32x8& t) {
  return kUnorm ? ToFloat8(t) * Splat8(1.0f / 255.0f) : ToFloat8(t);
}
// The sum of texels given as integers (bytes).
template <bool kUnorm>
VK_INLINE f32x8 BilinearSum(const BilinearWeights8& w, const i32x8& t00, const i32x8& t10,
                            const i32x8& t01, const i32x8& t11) {
  return BilinearSum(w, ByteTexels<kUnorm>(t00), ByteTexels<kUnorm>(t10), ByteTexels<kUnorm>(t01),
                     ByteTexels<kUnorm>(t11));
}
// Eight 8-bit results, trunc(sample * 255) kept to the low 8 bits, as 32-bit lanes.
VK_INLINE i32x8 ByteLanes(const f32x8& sample) { return Truncate8(sample * Splat8(255.0f)) & 0xff; }

// Channel c of eight RGBA texels as lanes of 0..255.
VK_INLINE i32x8 ByteChannel(const i32x8& texels, int c) { return (texels >> (8 * c)) & 0xff; }

// Whether the sampler is bilinear and edge-clamped, the case the eight-lane reads compute.
VK_INLINE bool IsBilinearClamp(const Sampler& sampler) {
  const abi::SamplerState& s = sampler.State();
  return s.filter_mode == abi::kLinear &&
         (s.address_mode == abi::kClamp || s.address_mode == abi::kAddressNone);
}

// Atomics on buffer memory shared by all work-groups of a launch.
template <class T>
VK_INLINE T AtomicAdd(T* p, T v) {
  return __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}
template <class T>
VK_INLINE T AtomicSub(T* p, T v) {
  return __atomic_fetch_sub(p, v, __ATOMIC_RELAXED);
}
template <class T>
VK_INLINE T AtomicMin(T* p, T v) {
  T old = __atomic_load_n(p, __ATOMIC_RELAXED);
  while (v < old &&
         !__atomic_compare_exchange_n(p, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}
template <class T>
VK_INLINE T AtomicMax(T* p, T v) {
  T old = __atomic_load_n(p, __ATOMIC_RELAXED);
  while (v > old &&
         !__atomic_compare_exchange_n(p, &old, v, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
  }
  return old;
}
template <class T>
VK_INLINE T AtomicExchange(T* p, T v) {
  return __atomic_exchange_n(p, v, __ATOMIC_RELAXED);
}

namespace detail {

template <class T>
struct ArgTraits {
  static_assert(std::is_trivially_copyable_v<T>, "value arguments must be trivially copyable");
  static constexpr abi::ArgInfo kInfo = {sizeof(T), abi::kArgValue};
  VK_INLINE static T Get(const void* p) {
    T v;
    memcpy(&v, p, sizeof(T));
    return v;
  }
};
template <class T>
struct ArgTraits<T*> {
  static constexpr abi::ArgInfo kInfo = {sizeof(void*), abi::kArgBuffer};
  VK_INLINE static T* Get(const void* p) {
    void* v;
    memcpy(&v, p, sizeof v);
    return static_cast<T*>(v);
  }
};
template <>
struct ArgTraits<Image> {
  static constexpr abi::ArgInfo kInfo = {sizeof(void*), abi::kArgImage};
  VK_INLINE static Image Get(const void* p) {
    return Image(**static_cast<const abi::ImageView* const*>(p));
  }
};
template <>
struct ArgTraits<Sampler> {
  static constexpr abi::ArgInfo kInfo = {sizeof(void*), abi::kArgSampler};
  VK_INLINE static Sampler Get(const void* p) {
    return Sampler(**static_cast<const abi::SamplerState* const*>(p));
  }
};

template <class F>
struct Signature;
template <class... Args>
struct Signature<void(const Group&, Args...)> {
  using Decayed = std::tuple<std::decay_t<Args>...>;
  static constexpr uint32_t kCount = sizeof...(Args);
  static constexpr abi::ArgInfo kArgs[sizeof...(Args) + 1] = {
      ArgTraits<std::decay_t<Args>>::kInfo..., abi::ArgInfo{0, 0}};
  template <size_t... I>
  VK_INLINE static Decayed Unpack(const void* const* args, std::index_sequence<I...>) {
    return Decayed(ArgTraits<std::decay_t<Args>>::Get(args[I])...);
  }
  VK_INLINE static Decayed Unpack(const void* const* args) {
    return Unpack(args, std::index_sequence_for<Args...>());
  }
};

template <auto Fn, class Tuple, size_t... I>
VK_INLINE void CallKernel(const Group& g, const Tuple& args, std::index_sequence<I...>) {
  Fn(g, std::get<I>(args)...);
}

// Unpacks the arguments once per batch, then runs the batch's groups in order.
template <auto Fn>
VK_INLINE void RunGroups(const abi::Launch* launch, uint64_t first, uint64_t end) {
  using Sig = Signature<std::remove_pointer_t<decltype(Fn)>>;
  const auto args = Sig::Unpack(launch->args);
  const uint64_t cx = launch->group_count[0];
  const uint64_t cy = launch->group_count[1];
  Group g;
  g.count = launch->group_count;
  g.size = launch->group_size;
  uint64_t i = first;
  while (i < end) {
    const uint64_t plane = i / cx;
    g.id[1] = static_cast<uint32_t>(plane % cy);
    g.id[2] = static_cast<uint32_t>(plane / cy);
    uint64_t x = i % cx;
    const uint64_t row_end = i + (cx - x) < end ? i + (cx - x) : end;
    for (; i < row_end; ++i, ++x) {
      g.id[0] = static_cast<uint32_t>(x);
      CallKernel<Fn>(g, args, std::make_index_sequence<Sig::kCount>());
    }
  }
}

struct __attribute__((visibility("hidden"))) Registry {
  abi::KernelInfo kernels[abi::kMaxKernels];
  abi::ModuleInfo info;
};

__attribute__((visibility("hidden"))) inline Registry& GetRegistry() {
  static Registry registry = {{}, {abi::kModuleMagic, abi::kAbiVersion, 0, registry.kernels}};
  return registry;
}

struct __attribute__((visibility("hidden"))) Registration {
  Registration(const char* name, abi::KernelEntry entry, uint32_t num_args,
               const abi::ArgInfo* args) {
    Registry& r = GetRegistry();
    // A module with more kernels than the table holds reports one too many, and the driver
    // refuses it, rather than losing kernels silently.
    if (r.info.num_kernels < abi::kMaxKernels)
      r.kernels[r.info.num_kernels] = {name, entry, num_args, args};
    ++r.info.num_kernels;
  }
};

}  // namespace detail
}  // namespace vk

// The module's one export; emitted by every kernel source, kept once by the linker.
extern "C"
    __attribute__((visibility("default"), used)) inline const ::varkon::kernel_abi::ModuleInfo*
    varkon_kernel_module_info() {
  return &::vk::detail::GetRegistry().info;
}

// The entry inlines the kernel and its helpers, so that each batch runs one function compiled
// for the module's processor level (the modules are built for baseline x86-64 and x86-64-v3).
#define VARKON_KERNEL(fn)                                                         \
  __attribute__((flatten)) static void fn##_varkon_entry(                         \
      const ::varkon::kernel_abi::Launch* launch, uint64_t first, uint64_t end) { \
    ::vk::detail::RunGroups<&fn>(launch, first, end);                             \
  }                                                                               \
  static const ::vk::detail::Registration fn##_varkon_registration(               \
      #fn, &fn##_varkon_entry, ::vk::detail::Signature<decltype(fn)>::kCount,     \
      ::vk::detail::Signature<decltype(fn)>::kArgs);
