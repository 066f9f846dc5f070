// The two-pass tile blur shared by the blur programs: a horizontal pass over the rows of a
// block that reaches the filter radius beyond the tile, then a vertical pass over the tile's
// columns, each pass's result limited (and for 8-bit images truncated) before the next.
//
// All components of a pixel go through the passes together, and each pass is a loop over the
// tile's components in a row, so that it becomes vector code. The block's rows are read once
// with edge clamping (plain copies where the row lies inside the image), which is where edges
// differ from the inside; every sum adds its taps in the same order either way.
#pragma once

#include "kernels/device/varkon_kernel.h"

namespace blur {

// The groups first .. end - 1 of a launch, which one thread runs in turn.
struct Batch {
  const vk::abi::Launch* launch;
  uint64_t first;
  uint64_t end;
};

// Calls tile(gx, gy, slot, above) for each group of the batch, in strips kStrip groups wide,
// each strip from top to bottom, so that a tile can take over the rows of the horizontal pass
// that the tile above it computed: slot is the group's column within its strip, and above
// tells whether the group above ran just before in that slot. Each tile still computes exactly
// its own result.
template <int kStrip, class Tile>
VK_INLINE void ForTilesInStrips(const Batch& b, const Tile& tile) {
  if (b.first >= b.end) return;
  const uint64_t cx = b.launch->group_count[0];
  const uint64_t cy = b.launch->group_count[1];
  const uint64_t p0 = b.first / cx;
  const uint64_t p1 = (b.end - 1) / cx;
  for (uint64_t sx = 0; sx < cx; sx += kStrip) {
    const uint64_t sx_end = cx - sx < kStrip ? cx : sx + kStrip;
    for (uint64_t p = p0; p <= p1; ++p) {
      const uint64_t row = p * cx;
      const uint64_t begin = b.first > row + sx ? b.first - row : sx;
      const uint64_t stop = b.end < row + sx_end ? b.end - row : sx_end;
      // Plane rows p - 1 and p hold vertically adjacent tiles unless p starts a z slice.
      const bool above_row = p > p0 && p % cy != 0;
      for (uint64_t gx = begin; gx < stop; ++gx) {
        tile(static_cast<int>(gx), static_cast<int>(p % cy), static_cast<int>(gx - sx),
             above_row && row - cx + gx >= b.first);
      }
    }
  }
}

template <class F>
struct BatchSignature;
template <class... Args>
struct BatchSignature<void(const Batch&, Args...)> {
  using Sig = vk::detail::Signature<void(const vk::Group&, Args...)>;
};

template <auto Fn, class Tuple, size_t... I>
VK_INLINE void CallBatch(const Batch& b, const Tuple& args, std::index_sequence<I...>) {
  Fn(b, std::get<I>(args)...);
}

template <auto Fn>
VK_INLINE void RunBatch(const vk::abi::Launch* launch, uint64_t first, uint64_t end) {
  using Sig = typename BatchSignature<std::remove_pointer_t<decltype(Fn)>>::Sig;
  const auto args = Sig::Unpack(launch->args);
  CallBatch<Fn>(Batch{launch, first, end}, args, std::make_index_sequence<Sig::kCount>());
}

}  // namespace blur

// A kernel that takes its whole batch of groups, void fn(const blur::Batch&, arguments...),
// registered like VARKON_KERNEL with the same argument list.
#define VARKON_BLUR_KERNEL(fn)                                                            \
  __attribute__((flatten)) static void fn##_varkon_entry(                                 \
      const ::varkon::kernel_abi::Launch* launch, uint64_t first, uint64_t end) {         \
    ::blur::RunBatch<&fn>(launch, first, end);                                            \
  }                                                                                       \
  static const ::vk::detail::Registration fn##_varkon_registration(                       \
      #fn, &fn##_varkon_entry, ::blur::BatchSignature<decltype(fn)>::Sig::kCount,         \
      ::blur::BatchSignature<decltype(fn)>::Sig::kArgs);

namespace blur {

// Limited to 0..255 with the fraction dropped.
struct LimitByte {
  float operator()(float v) const {
    if (!(v > 0.0f)) return 0.0f;
    return v >= 255.0f ? 255.0f : static_cast<float>(static_cast<int>(v));
  }
  VK_INLINE vk::f32x8 operator()(const vk::f32x8& v) const { return vk::LimitByte8(v); }
};

struct LimitUnit {
  float operator()(float v) const { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
  VK_INLINE vk::f32x8 operator()(const vk::f32x8& v) const {
    const vk::f32x8 zero = vk::Splat8(0.0f);
    const vk::f32x8 one = vk::Splat8(1.0f);
    return v < zero ? zero : (v > one ? one : v);
  }
};

// Components of a pixel type and its conversion to and from floats.
template <class P>
struct Pixel;
template <>
struct Pixel<uint8_t> {
  static constexpr int kComponents = 1;
  static constexpr bool kBytes = true;
  static float Get(const uint8_t& p, int) { return static_cast<float>(p); }
  static void Set(uint8_t& p, int, float v) { p = static_cast<uint8_t>(v); }
};
template <>
struct Pixel<float> {
  static constexpr int kComponents = 1;
  static constexpr bool kBytes = false;
  static float Get(const float& p, int) { return p; }
  static void Set(float& p, int, float v) { p = v; }
};
template <int N>
struct Pixel<vk::Vec<uint8_t, N>> {
  static constexpr int kComponents = N;
  static constexpr bool kBytes = true;
  static float Get(const vk::Vec<uint8_t, N>& p, int c) { return static_cast<float>(p[c]); }
  static void Set(vk::Vec<uint8_t, N>& p, int c, float v) { p[c] = static_cast<uint8_t>(v); }
};

// The block of a tile at (x0, y0): its rows y0 - radius .. y0 + tile + radius - 1, each from
// x0 - radius to x0 + tile + radius - 1, as floats.
template <class P, int kTile, int kRadius>
struct Block {
  static constexpr int kC = Pixel<P>::kComponents;
  static constexpr int kRows = kTile + 2 * kRadius;
  static constexpr int kSpan = kTile + 2 * kRadius;
  float v[kRows][kSpan * kC];

  // Rows first .. kRows - 1; the others are left as they are.
  VK_INLINE void Load(const vk::Image& image, int x0, int y0, int first = 0) {
    P row[kSpan];
    for (int r = first; r < kRows; ++r) {
      image.ReadRow<P>(x0 - kRadius, kSpan, y0 - kRadius + r, row);
      if constexpr (Pixel<P>::kBytes && kSpan * kC % 8 == 0) {
        // Eight components at a time, each byte's value as a float.
        uint8_t bytes[kSpan * kC];
        memcpy(bytes, row, sizeof bytes);
        for (int j = 0; j < kSpan * kC; j += 8) vk::Store8(&v[r][j], vk::FromBytes8(bytes + j));
      } else {
        for (int i = 0; i < kSpan; ++i) {
          for (int c = 0; c < kC; ++c) v[r][i * kC + c] = Pixel<P>::Get(row[i], c);
        }
      }
    }
  }
};

// Writes the tile's results, limited values already, as pixels; pixels outside are dropped.
template <class P, int kTile>
VK_INLINE void StoreTile(const vk::Image& image, int x0, int y0,
                         const float (&out)[kTile][kTile * Pixel<P>::kComponents]) {
  constexpr int kC = Pixel<P>::kComponents;
  for (int r = 0; r < kTile; ++r) {
    P row[kTile];
    if constexpr (Pixel<P>::kBytes && kTile * kC % 8 == 0) {
      // The limited values are whole numbers in 0..255, which the packs keep.
      uint8_t bytes[kTile * kC];
      for (int j = 0; j < kTile * kC; j += 8)
        vk::PackBytes8(vk::Truncate8(vk::Load8(&out[r][j])), bytes + j);
      memcpy(row, bytes, sizeof row);
    } else {
      for (int i = 0; i < kTile; ++i) {
        for (int c = 0; c < kC; ++c) Pixel<P>::Set(row[i], c, out[r][i * kC + c]);
      }
    }
    image.WriteRow<P>(x0, kTile, y0 + r, row);
  }
}

// The horizontal pass of a tile's block, one row per block row. Its rows kTile .. kTile +
// 2 radius - 1 are rows 0 .. 2 radius - 1 of the tile below's pass (same columns, same image
// rows), so a tile that follows the one above in the same slot takes them over.
template <class P, int kTile, int kRadius>
using PassRows = float[kTile + 2 * kRadius][kTile * Pixel<P>::kComponents];

// Takes the rows of the tile above over into the top of h when above; returns the first row
// left to compute.
template <int kTile, int kRadius, int kN>
VK_INLINE int TakeOverRows(float (&h)[kTile + 2 * kRadius][kN], bool above) {
  static_assert(kTile >= 2 * kRadius, "the rows taken over and their source do not overlap");
  if (!above) return 0;
  memcpy(h[0], h[kTile], sizeof(float) * 2 * kRadius * kN);
  return 2 * kRadius;
}

// The fixed-weight blur (weights w[0 .. 2 radius]) of the tile at (x0, y0) of src into dst,
// its horizontal pass in h (see PassRows). A row of the tile holds a multiple of 8 components.
template <class P, int kTile, int kRadius, class Limit>
VK_INLINE void Fixed(const vk::Image& src, const vk::Image& dst, int x0, int y0, const float* w,
                     const Limit& limit, PassRows<P, kTile, kRadius>& h, bool above) {
  using B = Block<P, kTile, kRadius>;
  constexpr int kC = B::kC;
  constexpr int kN = kTile * kC;
  static_assert(kN % 8 == 0, "rows of whole vectors");
  const int first = TakeOverRows<kTile, kRadius>(h, above);
  B block;
  block.Load(src, x0, y0, first);
  vk::f32x8 taps[2 * kRadius + 1];
  for (int k = 0; k <= 2 * kRadius; ++k) taps[k] = vk::Splat8(w[k]);
  for (int r = first; r < B::kRows; ++r) {
    for (int j = 0; j < kN; j += 8) {
      vk::f32x8 sum = vk::Splat8(0.0f);
      for (int k = 0; k <= 2 * kRadius; ++k) sum += taps[k] * vk::Load8(&block.v[r][j + k * kC]);
      vk::Store8(&h[r][j], limit(sum));
    }
  }
  float out[kTile][kN];
  for (int r = 0; r < kTile; ++r) {
    for (int j = 0; j < kN; j += 8) {
      vk::f32x8 sum = vk::Splat8(0.0f);
      for (int k = 0; k <= 2 * kRadius; ++k) sum += taps[k] * vk::Load8(&h[r + k][j]);
      vk::Store8(&out[r][j], limit(sum));
    }
  }
  StoreTile<P, kTile>(dst, x0, y0, out);
}

// The range weight of a difference d = -5 |g(tap) - g(centre)|; 2^0 is 1 exactly, which saves
// the call over the flat parts of a guide.
inline float RangeWeight(float d) { return d == 0.0f ? 1.0f : std::exp2(d); }

// 2^d for n differences d in [-5, 0], four at a time: 2^(k/32) from a table times a cubic in the
// remainder r (|r| <= 1/64), in double precision, rounded to float. For every float in
// [-5, 0] this gives exactly the float std::exp2 gives with the C library of the build
// machine (checked over all of them), so the weights are those of the scalar form; a
// difference outside the range (a NaN guide) takes std::exp2.
VK_INLINE void RangeWeights(const float* d, float* out, int n) {
  using f64x4 = double __attribute__((vector_size(32)));
  using u64x4 = uint64_t __attribute__((vector_size(32)));
  // Bits of 2^(i/32) rounded to double, less i << 47 (the scaling added back from k).
  static constexpr uint64_t kTable[32] = {
      0x3ff0000000000000ull, 0x3fefd9b0d3158574ull, 0x3fefb5586cf9890full, 0x3fef9301d0125b51ull,
      0x3fef72b83c7d517bull, 0x3fef54873168b9aaull, 0x3fef387a6e756238ull, 0x3fef1e9df51fdee1ull,
      0x3fef06fe0a31b715ull, 0x3feef1a7373aa9cbull, 0x3feedea64c123422ull, 0x3feece086061892dull,
      0x3feebfdad5362a27ull, 0x3feeb42b569d4f82ull, 0x3feeab07dd485429ull, 0x3feea47eb03a5585ull,
      0x3feea09e667f3bcdull, 0x3fee9f75e8ec5f74ull, 0x3feea11473eb0187ull, 0x3feea589994cce13ull,
      0x3feeace5422aa0dbull, 0x3feeb737b0cdc5e5ull, 0x3feec49182a3f090ull, 0x3feed503b23e255dull,
      0x3feee89f995ad3adull, 0x3feeff76f2fb5e47ull, 0x3fef199bdd85529cull, 0x3fef3720dcef9069ull,
      0x3fef5818dcfba487ull, 0x3fef7c97337b9b5full, 0x3fefa4afa2a490daull, 0x3fefd0765b6e4540ull};
  const f64x4 shift = {0x1.8p+47, 0x1.8p+47, 0x1.8p+47, 0x1.8p+47};
  const f64x4 c0 = {0x1.c6af84b912394p-5, 0x1.c6af84b912394p-5, 0x1.c6af84b912394p-5,
                    0x1.c6af84b912394p-5};
  const f64x4 c1 = {0x1.ebfce50fac4f3p-3, 0x1.ebfce50fac4f3p-3, 0x1.ebfce50fac4f3p-3,
                    0x1.ebfce50fac4f3p-3};
  const f64x4 c2 = {0x1.62e42ff0c52d6p-1, 0x1.62e42ff0c52d6p-1, 0x1.62e42ff0c52d6p-1,
                    0x1.62e42ff0c52d6p-1};
  const f64x4 one = {1.0, 1.0, 1.0, 1.0};
  for (int i = 0; i < n; i += 4) {
    float x[4] = {-0.0f, -0.0f, -0.0f, -0.0f};
    bool inside = true;
    for (int k = 0; k < 4 && i + k < n; ++k) {
      x[k] = d[i + k];
      inside = inside && x[k] >= -5.0f && x[k] <= 0.0f;
    }
    float y[4];
    if (inside) {
      const f64x4 xd = {x[0], x[1], x[2], x[3]};
      f64x4 kd = xd + shift;
      u64x4 ki;
      memcpy(&ki, &kd, sizeof ki);
      kd -= shift;
      const f64x4 r = xd - kd;
      u64x4 t = {kTable[ki[0] % 32], kTable[ki[1] % 32], kTable[ki[2] % 32], kTable[ki[3] % 32]};
      t += ki << 47;
      f64x4 scale;
      memcpy(&scale, &t, sizeof scale);
      const f64x4 z = c0 * r + c1;
      const f64x4 r2 = r * r;
      const f64x4 p = z * r2 + (c2 * r + one);
      const f64x4 v = p * scale;
      for (int k = 0; k < 4; ++k) y[k] = static_cast<float>(v[k]);
    } else {
      for (int k = 0; k < 4; ++k) y[k] = std::exp2(x[k]);
    }
    for (int k = 0; k < 4 && i + k < n; ++k) out[i + k] = y[k];
  }
}

// Sums of one row of a tile: sum[j] = sum over k of weight[k][pixel of j] x in[j + k step],
// divided by the sum of the pixel's weights, limited into out. Weights are per pixel (kTile of
// them), components kC per pixel.
template <int kTile, int kC, int kTaps, int kStep, class Limit>
VK_INLINE void GuidedRow(const float (&weight)[kTaps][kTile], const float* in, float* out,
                         const Limit& limit) {
  static_assert(kTile == 8 || kTile == 4, "a tile row of 4 or 8 pixels");
  constexpr int kN = kTile * kC;
  // Each weight repeated for the pixel's components, and the weights' sums the same way.
  float spread[kTaps][kN];
  float total[kTile] = {};
  for (int k = 0; k < kTaps; ++k) {
    for (int i = 0; i < kTile; ++i) {
      total[i] += weight[k][i];
      for (int c = 0; c < kC; ++c) spread[k][i * kC + c] = weight[k][i];
    }
  }
  float totals[kN];
  for (int i = 0; i < kTile; ++i) {
    for (int c = 0; c < kC; ++c) totals[i * kC + c] = total[i];
  }
  for (int j = 0; j < kN; j += 8) {
    vk::f32x8 sum = vk::Splat8(0.0f);
    for (int k = 0; k < kTaps; ++k) sum += vk::Load8(&spread[k][j]) * vk::Load8(&in[j + k * kStep]);
    vk::Store8(&out[j], limit(sum / vk::Load8(&totals[j])));
  }
}

// The guided blur: tap k's weight is w[k] 2^(factor |g(tap) - g(centre)|), each pass divided by
// the sum of its weights. The guide of the pixel at (x, y) is read at (x scale, y scale) and
// limited to [0, 1]; all components of a pixel share its weights.
template <class P, int kTile, int kRadius, class Limit>
VK_INLINE void Guided(const vk::Image& src, const vk::Image& guide, int scale, const vk::Image& dst,
                      int x0, int y0, const float* w, float factor, const Limit& limit) {
  using B = Block<P, kTile, kRadius>;
  constexpr int kC = B::kC;
  constexpr int kN = kTile * kC;
  constexpr int kTaps = 2 * kRadius + 1;
  static_assert(kN % 8 == 0, "rows of whole vectors");
  B block;
  block.Load(src, x0, y0);
  // The guide at the block's pixels, every scale-th guide pixel from (x0 - radius) scale.
  float g[B::kRows][B::kSpan];
  for (int r = 0; r < B::kRows; ++r) {
    const int y = (y0 - kRadius + r) * scale;
    float row[2 * B::kSpan];
    guide.ReadRow<float>((x0 - kRadius) * scale, B::kSpan * scale, y, row);
    for (int i = 0; i < B::kSpan; ++i) g[r][i] = LimitUnit()(row[i * scale]);
  }
  // Range weights of pairs d apart along a row (horizontal) or a column (vertical) of the
  // block; the weight of a pair does not depend on its order.
  float h[B::kRows][kN];
  for (int r = 0; r < B::kRows; ++r) {
    float e[kRadius + 1][kTile + kRadius];
    for (int d = 1; d <= kRadius; ++d) {
      float diff[kTile + kRadius];
      for (int i = 0; i < kTile + kRadius; ++i) diff[i] = factor * std::fabs(g[r][i] - g[r][i + d]);
      RangeWeights(diff, e[d], kTile + kRadius);
    }
    float weight[kTaps][kTile];
    for (int k = 0; k < kTaps; ++k) {
      for (int c = 0; c < kTile; ++c) {
        const float centre = g[r][c + kRadius];
        const float range = k < kRadius   ? e[kRadius - k][c + k]
                            : k > kRadius ? e[k - kRadius][c + kRadius]
                                          : RangeWeight(factor * std::fabs(centre - centre));
        weight[k][c] = w[k] * range;
      }
    }
    GuidedRow<kTile, kC, kTaps, kC>(weight, block.v[r], h[r], limit);
  }
  float ev[kRadius + 1][kTile + kRadius][kTile];
  for (int d = 1; d <= kRadius; ++d) {
    float diff[kTile + kRadius][kTile];
    for (int i = 0; i < kTile + kRadius; ++i) {
      for (int c = 0; c < kTile; ++c)
        diff[i][c] = factor * std::fabs(g[i][c + kRadius] - g[i + d][c + kRadius]);
    }
    RangeWeights(&diff[0][0], &ev[d][0][0], (kTile + kRadius) * kTile);
  }
  float out[kTile][kN];
  for (int r = 0; r < kTile; ++r) {
    float weight[kTaps][kTile];
    for (int k = 0; k < kTaps; ++k) {
      for (int c = 0; c < kTile; ++c) {
        const float centre = g[r + kRadius][c + kRadius];
        const float range = k < kRadius   ? ev[kRadius - k][r + k][c]
                            : k > kRadius ? ev[k - kRadius][r + kRadius][c]
                                          : RangeWeight(factor * std::fabs(centre - centre));
        weight[k][c] = w[k] * range;
      }
    }
    GuidedRow<kTile, kC, kTaps, kN>(weight, h[r], out[r], limit);
  }
  StoreTile<P, kTile>(dst, x0, y0, out);
}

}  // namespace blur
