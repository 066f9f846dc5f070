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

// Calls tile(gx, gy, slot, above, left, next) for each group of the batch. The launch's linear
// group ids are mapped onto its tiles in another order, one that still reaches every tile of
// every z slice exactly once: each slice is cut into bands of kBand rows of groups (the last
// band may be lower), each band into strips kStrip groups wide (the last strip may be
// narrower); bands go top to bottom, a band's strips left to right, and a strip row by row from
// top to bottom. A batch of consecutive ids is then a few tall narrow strips, so that nearly
// every tile follows the tile above it in the same slot and takes over the rows of the
// horizontal pass that tile computed, while a strip's rows stay in the cache (and their pages
// in the TLB) for the strip beside it. slot is the group's column within its strip, above
// tells whether the group above ran earlier in this batch in that slot (and none since), left
// whether the group to the left was the one run just before, next whether the group to the
// right comes right after. Each tile still computes exactly its own result.
template <int kStrip, int kBand = 32, class Tile>
VK_INLINE void ForTilesInStrips(const Batch& b, const Tile& tile) {
  const uint64_t cx = b.launch->group_count[0];
  const uint64_t cy = b.launch->group_count[1];
  const uint64_t plane = cx * cy;
  uint64_t i = b.first;
  while (i < b.end) {
    const uint64_t slice_first = i / plane * plane;
    const uint64_t y0 = (i - slice_first) / (kBand * cx) * kBand;
    const uint64_t height = cy - y0 < kBand ? cy - y0 : kBand;
    const uint64_t band_first = slice_first + y0 * cx;
    const uint64_t sx = (i - band_first) / (kStrip * height) * kStrip;
    const uint64_t width = cx - sx < kStrip ? cx - sx : kStrip;
    const uint64_t strip_first = band_first + sx * height;
    const uint64_t strip_end = strip_first + width * height;
    const uint64_t stop = b.end < strip_end ? b.end : strip_end;
    uint64_t row = (i - strip_first) / width;
    uint64_t col = (i - strip_first) % width;
    for (; i < stop; ++i) {
      tile(static_cast<int>(sx + col), static_cast<int>(y0 + row), static_cast<int>(col),
           row > 0 && i - width >= b.first, col > 0 && i > b.first, col + 1 < width && i + 1 < stop);
      if (++col == width) {
        col = 0;
        ++row;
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
#define VARKON_BLUR_KERNEL(fn)                                                    \
  __attribute__((flatten)) static void fn##_varkon_entry(                         \
      const ::varkon::kernel_abi::Launch* launch, uint64_t first, uint64_t end) { \
    ::blur::RunBatch<&fn>(launch, first, end);                                    \
  }                                                                               \
  static const ::vk::detail::Registration fn##_varkon_registration(               \
      #fn, &fn##_varkon_entry, ::blur::BatchSignature<decltype(fn)>::Sig::kCount, \
      ::blur::BatchSignature<decltype(fn)>::Sig::kArgs);

namespace blur {

// Limited to 0..255 with the fraction dropped. +0 and -0 give the same result, so a sum of
// taps may start from its first product instead of from 0 (0 + p equals p but for p = -0).
struct LimitByte {
  static constexpr bool kSignOfZeroLost = true;
  float operator()(float v) const {
    if (!(v > 0.0f)) return 0.0f;
    return v >= 255.0f ? 255.0f : static_cast<float>(static_cast<int>(v));
  }
  VK_INLINE vk::f32x8 operator()(const vk::f32x8& v) const {
#if defined(__AVX2__)
    // The same for every float (checked over all of them): max gives its second operand for
    // NaN and for -0, min keeps 255, and rounding toward zero drops the fraction.
    __m256 x;
    memcpy(&x, &v, sizeof x);
    x = _mm256_round_ps(
        _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)),
        _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    vk::f32x8 r;
    memcpy(&r, &x, sizeof r);
    return r;
#else
    return vk::LimitByte8(v);
#endif
  }
};

struct LimitUnit {
  static constexpr bool kSignOfZeroLost = false;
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

// The block of a tile of kTile x kTileH pixels at (x0, y0): its rows y0 - radius .. y0 + kTileH
// + radius - 1, each from x0 - radius to x0 + kTile + radius - 1, as floats.
template <class P, int kTile, int kRadius, int kTileH = kTile>
struct Block {
  static constexpr int kC = Pixel<P>::kComponents;
  static constexpr int kRows = kTileH + 2 * kRadius;
  static constexpr int kSpan = kTile + 2 * kRadius;
  float v[kRows][kSpan * kC];

  // Rows first .. kRows - 1; the others are left as they are. Rows that reach no edge column
  // convert straight from the image: a copy on the stack first would be read back in wider
  // pieces than it was written, which stalls. The edge tiles' clamping stays out of line, so
  // that its address arithmetic does not weigh on every tile.
  VK_INLINE void Load(const vk::Image& image, int x0, int y0, int first = 0) {
    const int xs = x0 - kRadius;
    if (xs < 0 || xs + kSpan > image.Width()) {
      LoadAtEdge(image, x0, y0, first);
      return;
    }
    const int ys = y0 - kRadius;
    const int last = image.Height() - 1;
    if (ys + first >= 0 && ys + kRows + kTileH <= last + 1) {
      // All rows and the ones prefetched inside: one pointer a pitch at a time.
      const uint64_t pitch = image.View().row_pitch;
      const auto* row = reinterpret_cast<const char*>(image.Row<P>(ys + first) + xs);
      for (int r = first; r < kRows; ++r, row += pitch) LoadRow(r, row, row + kTileH * pitch);
      return;
    }
    for (int r = first; r < kRows; ++r) {
      LoadRow(r, reinterpret_cast<const char*>(image.Row<P>(vk::Clamp(ys + r, 0, last)) + xs),
              reinterpret_cast<const char*>(image.Row<P>(vk::Clamp(ys + r + kTileH, 0, last)) + xs));
    }
  }

  // Row r from the image row at `row` (its first pixel), prefetching `below`: the same columns
  // kTileH rows down, which the tile below loads (rows a pitch apart, each on a page of its
  // own for wide images, are not fetched ahead otherwise).
  VK_INLINE void LoadRow(int r, const char* row, const char* below) {
    __builtin_prefetch(below);
    __builtin_prefetch(below + kSpan * sizeof(P) - 1);
    if constexpr (Pixel<P>::kBytes && kSpan * kC % 8 == 0) {
      // Eight components at a time, each byte's value as a float.
      const auto* bytes = reinterpret_cast<const uint8_t*>(row);
      for (int j = 0; j < kSpan * kC; j += 8) vk::Store8(&v[r][j], vk::FromBytes8(bytes + j));
    } else {
      const auto* pixels = reinterpret_cast<const P*>(row);
      for (int i = 0; i < kSpan; ++i) {
        for (int c = 0; c < kC; ++c) v[r][i * kC + c] = Pixel<P>::Get(pixels[i], c);
      }
    }
  }

  __attribute__((noinline, cold)) void LoadAtEdge(const vk::Image& image, int x0, int y0,
                                                  int first) {
    for (int r = first; r < kRows; ++r) {
      P row[kSpan];
      image.ReadRow<P>(x0 - kRadius, kSpan, y0 - kRadius + r, row);
      for (int i = 0; i < kSpan; ++i) {
        for (int c = 0; c < kC; ++c) v[r][i * kC + c] = Pixel<P>::Get(row[i], c);
      }
    }
  }
};

// Writes the tile's results, limited values already, as pixels; pixels outside are dropped.
// Tiles that reach past the image's right or left edge go out of line, as in Block::Load.
template <class P, int kTile, int kTileH = kTile>
__attribute__((noinline, cold)) void StoreTileAtEdge(
    const vk::Image& image, int x0, int y0,
    const float (&out)[kTileH][kTile * Pixel<P>::kComponents]) {
  constexpr int kC = Pixel<P>::kComponents;
  for (int r = 0; r < kTileH; ++r) {
    P row[kTile];
    for (int i = 0; i < kTile; ++i) {
      for (int c = 0; c < kC; ++c) Pixel<P>::Set(row[i], c, out[r][i * kC + c]);
    }
    image.WriteRow<P>(x0, kTile, y0 + r, row);
  }
}

template <class P, int kTile, int kTileH = kTile>
VK_INLINE void StoreTile(const vk::Image& image, int x0, int y0,
                         const float (&out)[kTileH][kTile * Pixel<P>::kComponents]) {
  constexpr int kC = Pixel<P>::kComponents;
  if (x0 < 0 || x0 + kTile > image.Width()) {
    StoreTileAtEdge<P, kTile, kTileH>(image, x0, y0, out);
    return;
  }
  for (int r = 0; r < kTileH; ++r) {
    const int y = y0 + r;
    if (y < 0 || y >= image.Height()) continue;
    P* row = image.Row<P>(y) + x0;
    if constexpr (Pixel<P>::kBytes && kTile * kC % 8 == 0) {
      // The limited values are whole numbers in 0..255, which the packs keep; written in place
      // (through a copy they would stall as in Block::Load).
      auto* bytes = reinterpret_cast<uint8_t*>(row);
      for (int j = 0; j < kTile * kC; j += 8)
        vk::PackBytes8(vk::Truncate8(vk::Load8(&out[r][j])), bytes + j);
    } else {
      for (int i = 0; i < kTile; ++i) {
        for (int c = 0; c < kC; ++c) Pixel<P>::Set(row[i], c, out[r][i * kC + c]);
      }
    }
  }
}

// Whether the 2 radius + 1 weights w are symmetric bit for bit: w[k] == w[2 radius - k].
VK_INLINE bool Symmetric(const float* w, int radius) {
  for (int k = 0; k < radius; ++k) {
    if (memcmp(&w[k], &w[2 * radius - k], sizeof(float)) != 0) return false;
  }
  return true;
}

// The sum over k of taps[k] in(m, k) for a tap count of 2 r + 1. In order (kFolded false): from
// the first product (0 + product when the limit keeps the sign of zero), the others added from
// k = 1 to 2 r. Folded, for symmetric taps over whole numbers, whose pair sums are exact in
// float: taps[r] in(m, r), then taps[r - j] (in(m, r - j) + in(m, r + j)) added for j = 1 to r,
// the centre outwards: 5 products instead of 9 for 9 taps. (A tree of additions in place of
// this chain needs more registers than there are and runs slower.) No product is fused with an
// addition.
template <int kTaps, bool kFolded, class In, class Limit>
VK_INLINE vk::f32x8 TapSum(const vk::f32x8 (&taps)[kTaps], const In& in, int m, const Limit&) {
  if constexpr (kFolded) {
    constexpr int r = kTaps / 2;
    vk::f32x8 sum = taps[r] * in(m, r);
    for (int j = 1; j <= r; ++j) sum += taps[r - j] * (in(m, r - j) + in(m, r + j));
    return sum;
  } else {
    vk::f32x8 sum =
        Limit::kSignOfZeroLost ? taps[0] * in(m, 0) : vk::Splat8(0.0f) + taps[0] * in(m, 0);
    for (int k = 1; k < kTaps; ++k) sum += taps[k] * in(m, k);
    return sum;
  }
}

// store(m, limit(TapSum(m))) for m in [begin, end). Four sums at a time, so that their chains
// of dependent additions overlap.
template <int kTaps, bool kFolded, class In, class Store, class Limit>
VK_INLINE void TapSums(int begin, int end, const vk::f32x8 (&taps)[kTaps], const In& in,
                       const Store& store, const Limit& limit) {
  constexpr int kGroup = 4;
  int m = begin;
  for (; m + kGroup <= end; m += kGroup) {
    vk::f32x8 sum[kGroup];
    for (int i = 0; i < kGroup; ++i) sum[i] = TapSum<kTaps, kFolded>(taps, in, m + i, limit);
    for (int i = 0; i < kGroup; ++i) store(m + i, limit(sum[i]));
  }
  for (; m < end; ++m) store(m, limit(TapSum<kTaps, kFolded>(taps, in, m, limit)));
}

// The horizontal pass of a tile's block, one row per block row. Its rows kTile .. kTile +
// 2 radius - 1 are rows 0 .. 2 radius - 1 of the tile below's pass (same columns, same image
// rows), so a tile that follows the one above in the same slot takes them over.
template <class P, int kTile, int kRadius, int kTileH = kTile>
using PassRows = float[kTileH + 2 * kRadius][kTile * Pixel<P>::kComponents];

// Rows from .. from + kCount - 1 of h copied over rows 0 .. kCount - 1, which they must not
// overlap. The copy goes by vectors: a string copy starts up slower than it runs here.
template <int kCount, int kRows, int kN>
VK_INLINE void CopyRowsToTop(float (&h)[kRows][kN], int from) {
  static_assert(kN % 8 == 0, "rows of whole vectors");
  for (int r = 0; r < kCount; ++r) {
    for (int j = 0; j < kN; j += 8) vk::Store8(&h[r][j], vk::Load8(&h[from + r][j]));
  }
}

// Takes the rows of the tile above over into the top of h when above; returns the first row
// left to compute.
template <int kTile, int kRadius, int kN>
VK_INLINE int TakeOverRows(float (&h)[kTile + 2 * kRadius][kN], bool above) {
  static_assert(kTile >= 2 * kRadius, "the rows taken over and their source do not overlap");
  if (!above) return 0;
  CopyRowsToTop<2 * kRadius>(h, kTile);
  return 2 * kRadius;
}

// The horizontal pass rows of a tile, kRows of them from row `base` of h. A tile that follows the
// one above in the same slot takes that tile's last 2 radius rows over by moving base down by
// the tile's height; only when the rows would run past the end are those rows copied back to
// the top, once every kSlides + 1 tiles instead of for each one.
template <class P, int kTile, int kRadius, int kTileH = kTile>
struct PassRing {
  static constexpr int kRows = kTileH + 2 * kRadius;
  static constexpr int kSlides = 2;
  float h[kRows + kSlides * kTileH][kTile * Pixel<P>::kComponents];
  int base = 0;
};

// The fixed-weight blur (weights w[0 .. 2 radius]) of the tile of kTile x kTileH pixels at
// (x0, y0) of src into dst, its horizontal pass in ring (see PassRing), the taps' products added
// as TapSum does. A row of the tile holds a multiple of 8 components.
template <class P, int kTile, int kRadius, int kTileH = kTile, bool kFolded = false, class Limit>
VK_INLINE void Fixed(const vk::Image& src, const vk::Image& dst, int x0, int y0, const float* w,
                     const Limit& limit, PassRing<P, kTile, kRadius, kTileH>& ring, bool above) {
  using B = Block<P, kTile, kRadius, kTileH>;
  using Ring = PassRing<P, kTile, kRadius, kTileH>;
  constexpr int kC = B::kC;
  constexpr int kN = kTile * kC;
  static_assert(kN % 8 == 0, "rows of whole vectors");
  static_assert(kTileH >= 2 * kRadius, "the rows taken over are the last ones of the tile above");
  static_assert(!kFolded || Pixel<P>::kBytes, "pair sums are exact for whole numbers only");
  int first = 0;
  if (!above) {
    ring.base = 0;
  } else {
    first = 2 * kRadius;
    ring.base += kTileH;
    if (ring.base > Ring::kSlides * kTileH) {
      CopyRowsToTop<2 * kRadius>(ring.h, ring.base);
      ring.base = 0;
    }
  }
  float (*const h)[kN] = ring.h + ring.base;
  B block;
  block.Load(src, x0, y0, first);
  vk::f32x8 taps[2 * kRadius + 1];
  for (int k = 0; k <= 2 * kRadius; ++k) taps[k] = vk::Splat8(w[k]);
  constexpr int kVectors = kN / 8;
  // Vector m of the pass: row m / kVectors, components 8 (m % kVectors) onwards.
  TapSums<2 * kRadius + 1, kFolded>(
      first * kVectors, B::kRows * kVectors, taps,
      [&](int m, int k)
          VK_LAMBDA_INLINE { return vk::Load8(&block.v[m / kVectors][m % kVectors * 8 + k * kC]); },
      [&](int m, const vk::f32x8& v)
          VK_LAMBDA_INLINE { vk::Store8(&h[m / kVectors][m % kVectors * 8], v); },
      limit);
  const auto column = [&](int m, int k) VK_LAMBDA_INLINE {
    return vk::Load8(&h[m / kVectors + k][m % kVectors * 8]);
  };
  if constexpr (Pixel<P>::kBytes) {
    if (x0 >= 0 && x0 + kTile <= dst.Width() && y0 >= 0 && y0 + kTileH <= dst.Height()) {
      // Inside the image the limited sums (whole numbers in 0..255, which the packs keep) go
      // straight into its rows.
      const uint64_t pitch = dst.View().row_pitch;
      auto* const bytes = reinterpret_cast<uint8_t*>(dst.Row<P>(y0) + x0);
      TapSums<2 * kRadius + 1, kFolded>(
          0, kTileH * kVectors, taps, column,
          [&](int m, const vk::f32x8& v) VK_LAMBDA_INLINE {
            vk::PackBytes8(vk::Truncate8(v), bytes + m / kVectors * pitch + m % kVectors * 8);
          },
          limit);
      return;
    }
  }
  float out[kTileH][kN];
  TapSums<2 * kRadius + 1, kFolded>(
      0, kTileH * kVectors, taps, column,
      [&](int m, const vk::f32x8& v)
          VK_LAMBDA_INLINE { vk::Store8(&out[m / kVectors][m % kVectors * 8], v); },
      limit);
  StoreTile<P, kTile, kTileH>(dst, x0, y0, out);
}

// Calls f(folded) with std::true_type when fold holds, std::false_type otherwise, so that a
// launch picks the form of its sums once.
template <class F>
VK_INLINE void WithFolding(bool fold, const F& f) {
  if (fold) {
    f(std::true_type());
  } else {
    f(std::false_type());
  }
}

// Whether every lane of a comparison's result is true.
VK_INLINE bool AllSet(const vk::i32x8& lanes) {
#if defined(__AVX2__)
  __m256i mask;
  memcpy(&mask, &lanes, sizeof mask);
  return _mm256_movemask_epi8(mask) == -1;
#else
  bool all = true;
  for (int k = 0; k < 8; ++k) all = all && lanes[k] != 0;
  return all;
#endif
}

// 2^d for eight differences d in [-5, 0]: 2^(k/32) from a table times a cubic in the remainder
// r (|r| <= 1/64), in double precision, rounded to float. For every float in [-5, 0] this gives
// exactly the float std::exp2 gives with the C library of the build machine (checked over all
// of them), so the weights are those of the scalar form; when a difference lies outside the
// range (a NaN guide) all eight take std::exp2.
VK_INLINE vk::f32x8 RangeWeights8(const vk::f32x8& d) {
  using f64x4 = double __attribute__((vector_size(32)));
  using i64x4 = int64_t __attribute__((vector_size(32)));
  using f32x4 = float __attribute__((vector_size(16)));
  // Bits of 2^(i/32) rounded to double, less i << 47 (the scaling added back from k).
  alignas(64) static constexpr int64_t kTable[32] = {
      0x3ff0000000000000ll, 0x3fefd9b0d3158574ll, 0x3fefb5586cf9890fll, 0x3fef9301d0125b51ll,
      0x3fef72b83c7d517bll, 0x3fef54873168b9aall, 0x3fef387a6e756238ll, 0x3fef1e9df51fdee1ll,
      0x3fef06fe0a31b715ll, 0x3feef1a7373aa9cbll, 0x3feedea64c123422ll, 0x3feece086061892dll,
      0x3feebfdad5362a27ll, 0x3feeb42b569d4f82ll, 0x3feeab07dd485429ll, 0x3feea47eb03a5585ll,
      0x3feea09e667f3bcdll, 0x3fee9f75e8ec5f74ll, 0x3feea11473eb0187ll, 0x3feea589994cce13ll,
      0x3feeace5422aa0dbll, 0x3feeb737b0cdc5e5ll, 0x3feec49182a3f090ll, 0x3feed503b23e255dll,
      0x3feee89f995ad3adll, 0x3feeff76f2fb5e47ll, 0x3fef199bdd85529cll, 0x3fef3720dcef9069ll,
      0x3fef5818dcfba487ll, 0x3fef7c97337b9b5fll, 0x3fefa4afa2a490dall, 0x3fefd0765b6e4540ll};
  if (!AllSet((d >= vk::Splat8(-5.0f)) & (d <= vk::Splat8(0.0f)))) {
    vk::f32x8 y;
    for (int k = 0; k < 8; ++k) y[k] = std::exp2(d[k]);
    return y;
  }
  const f64x4 shift = {0x1.8p+47, 0x1.8p+47, 0x1.8p+47, 0x1.8p+47};
  const f64x4 c0 = {0x1.c6af84b912394p-5, 0x1.c6af84b912394p-5, 0x1.c6af84b912394p-5,
                    0x1.c6af84b912394p-5};
  const f64x4 c1 = {0x1.ebfce50fac4f3p-3, 0x1.ebfce50fac4f3p-3, 0x1.ebfce50fac4f3p-3,
                    0x1.ebfce50fac4f3p-3};
  const f64x4 c2 = {0x1.62e42ff0c52d6p-1, 0x1.62e42ff0c52d6p-1, 0x1.62e42ff0c52d6p-1,
                    0x1.62e42ff0c52d6p-1};
  const f64x4 one = {1.0, 1.0, 1.0, 1.0};
  f32x4 half[2];
  for (int h = 0; h < 2; ++h) {
    const f32x4 x = h == 0 ? __builtin_shufflevector(d, d, 0, 1, 2, 3)
                           : __builtin_shufflevector(d, d, 4, 5, 6, 7);
#if defined(__AVX2__)
    // The compiler's own conversion goes through the stack in halves.
    __m128 xs;
    memcpy(&xs, &x, sizeof xs);
    const __m256d xw = _mm256_cvtps_pd(xs);
    f64x4 xd;
    memcpy(&xd, &xw, sizeof xd);
#else
    const f64x4 xd = __builtin_convertvector(x, f64x4);
#endif
    f64x4 kd = xd + shift;
    i64x4 ki;
    memcpy(&ki, &kd, sizeof ki);
    kd -= shift;
    const f64x4 r = xd - kd;
    const i64x4 index = ki & 31;
#if defined(__AVX2__)
    __m256i vindex;
    memcpy(&vindex, &index, sizeof vindex);
    const __m256i entries =
        _mm256_i64gather_epi64(reinterpret_cast<const long long*>(kTable), vindex, 8);
    i64x4 t;
    memcpy(&t, &entries, sizeof t);
#else
    i64x4 t = {kTable[index[0]], kTable[index[1]], kTable[index[2]], kTable[index[3]]};
#endif
    t += ki << 47;
    f64x4 scale;
    memcpy(&scale, &t, sizeof scale);
    const f64x4 z = c0 * r + c1;
    const f64x4 r2 = r * r;
    const f64x4 p = z * r2 + (c2 * r + one);
#if defined(__AVX2__)
    const f64x4 v = p * scale;
    __m256d vw;
    memcpy(&vw, &v, sizeof vw);
    const __m128 narrow = _mm256_cvtpd_ps(vw);
    memcpy(&half[h], &narrow, sizeof narrow);
#else
    half[h] = __builtin_convertvector(p * scale, f32x4);
#endif
  }
  return __builtin_shufflevector(half[0], half[1], 0, 1, 2, 3, 4, 5, 6, 7);
}

// RangeWeights8 over n differences; a last group of fewer than eight is filled with -0.
VK_INLINE void RangeWeights(const float* d, float* out, int n) {
  int i = 0;
  for (; i + 8 <= n; i += 8) vk::Store8(&out[i], RangeWeights8(vk::Load8(&d[i])));
  if (const int rest = (n - i) & 7; rest > 0) {
    float x[8] = {-0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f, -0.0f};
    float y[8];
    memcpy(x, &d[i], sizeof(float) * rest);
    vk::Store8(y, RangeWeights8(vk::Load8(x)));
    memcpy(&out[i], y, sizeof(float) * rest);
  }
}

// Each lane of a row of kTile pixel weights (lanes beyond kTile unused) repeated for the
// pixel's kC components: the weights of components 8 part .. 8 part + 7.
template <int kC>
VK_INLINE vk::f32x8 Spread(const vk::f32x8& w, int part) {
  if constexpr (kC == 1) {
    return w;
  } else if constexpr (kC == 2) {
    return part == 0 ? __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3)
                     : __builtin_shufflevector(w, w, 4, 4, 5, 5, 6, 6, 7, 7);
  } else {
    static_assert(kC == 4, "1, 2 or 4 components");
    const float a = w[2 * part], b = w[2 * part + 1];
    return vk::f32x8{a, a, a, a, b, b, b, b};
  }
}

// Sums of one row of a tile: out[j] = sum over k of weight[k][pixel of j] x in(k, j), divided by
// the sum of the pixel's weights, limited; in(k, j) gives tap k's components j .. j + 7.
// Weights are per pixel (lanes of the tile's pixels), components kC per pixel.
template <int kTile, int kC, int kTaps, class In, class Limit>
VK_INLINE void GuidedRow(const vk::f32x8 (&weight)[kTaps], const In& in, float* out,
                         const Limit& limit) {
  static_assert(kTile * kC % 8 == 0, "rows of whole vectors");
  vk::f32x8 total = vk::Splat8(0.0f);
  for (int k = 0; k < kTaps; ++k) total += weight[k];
  for (int j = 0; j < kTile * kC; j += 8) {
    vk::f32x8 sum = vk::Splat8(0.0f);
    for (int k = 0; k < kTaps; ++k) sum += Spread<kC>(weight[k], j / 8) * in(k, j);
    vk::Store8(&out[j], limit(sum / Spread<kC>(total, j / 8)));
  }
}

// The range weight 2^(factor |c - c|) of a centre tap: 1 (2^0 exactly, without the call), or
// NaN for a NaN guide value.
VK_INLINE vk::f32x8 CentreWeights(const vk::f32x8& c, float factor) {
  const vk::f32x8 zero = c - c;
  if (AllSet(zero == zero)) return vk::Splat8(1.0f);
  vk::f32x8 y;
  for (int k = 0; k < 8; ++k) {
    const float d = factor * std::fabs(c[k] - c[k]);
    y[k] = d == 0.0f ? 1.0f : std::exp2(d);
  }
  return y;
}

// The guide at the block's pixels (xs + i, ys + r), read at ((xs + i) scale, (ys + r) scale)
// with edge clamping and limited to [0, 1], and 8 more columns repeating the last one, unused
// but in range, so that a row's pixels from the radius on and the columns' pairs are read as
// whole vectors.
template <int kRows, int kSpan>
__attribute__((noinline, cold)) void LoadGuideAtEdge(const vk::Image& guide, int scale, int xs,
                                                     int ys, float (&g)[kRows][kSpan + 8]) {
  for (int r = 0; r < kRows; ++r) {
    float row[2 * kSpan];
    guide.ReadRow<float>(xs * scale, kSpan * scale, (ys + r) * scale, row);
    for (int i = 0; i < kSpan; ++i) g[r][i] = LimitUnit()(row[i * scale]);
    for (int i = kSpan; i < kSpan + 8; ++i) g[r][i] = g[r][kSpan - 1];
  }
}

template <int kRows, int kSpan>
VK_INLINE void LoadGuide(const vk::Image& guide, int scale, int xs, int ys,
                         float (&g)[kRows][kSpan + 8]) {
  if (xs * scale < 0 || (xs + kSpan) * scale > guide.Width()) {
    LoadGuideAtEdge<kRows, kSpan>(guide, scale, xs, ys, g);
    return;
  }
  for (int r = 0; r < kRows; ++r) {
    const float* row =
        guide.Row<float>(vk::Clamp((ys + r) * scale, 0, guide.Height() - 1)) + xs * scale;
    int i = 0;
    if (scale == 1) {
      for (; i + 8 <= kSpan; i += 8) vk::Store8(&g[r][i], LimitUnit()(vk::Load8(&row[i])));
    } else if (scale == 2) {
      for (; i + 8 <= kSpan; i += 8) {
        const vk::f32x8 a = vk::Load8(&row[2 * i]), b = vk::Load8(&row[2 * i + 8]);
        vk::Store8(&g[r][i], LimitUnit()(__builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14)));
      }
    }
    for (; i < kSpan; ++i) g[r][i] = LimitUnit()(row[i * scale]);
    for (int i = kSpan; i < kSpan + 8; ++i) g[r][i] = g[r][kSpan - 1];
  }
}

// What a guided tile hands to the tile below: its horizontal pass (see PassRows) and the
// vertical range weights of its last kRadius pair rows, which are the first ones below.
template <class P, int kTile, int kRadius, int kTileH = kTile>
struct GuidedRows {
  PassRows<P, kTile, kRadius, kTileH> h;
  float ev[kRadius][kRadius][8];
};

// What a guided tile of 8 columns hands to the tile on its right: the horizontal range weights
// of its last kRadius pairs of each row from first on, which are the first pairs there.
template <int kRows, int kRadius>
struct RowPairs {
  float e[kRows][kRadius][kRadius];
  int first = kRows;
};

// The guided blur: tap k's weight is w[k] 2^(factor |g(tap) - g(centre)|), each pass divided by
// the sum of its weights. The guide of the pixel at (x, y) is read at (x scale, y scale) and
// limited to [0, 1]; all components of a pixel share its weights. The horizontal pass goes to h
// and takes rows over from the tile above like Fixed.
template <class P, int kTile, int kRadius, int kTileH = kTile, class Limit>
VK_INLINE void Guided(const vk::Image& src, const vk::Image& guide, int scale, const vk::Image& dst,
                      int x0, int y0, const float* w, float factor, const Limit& limit,
                      GuidedRows<P, kTile, kRadius, kTileH>& carried, bool above,
                      RowPairs<kTileH + 2 * kRadius, kRadius>& side, bool left) {
  auto& h = carried.h;
  using B = Block<P, kTile, kRadius, kTileH>;
  constexpr int kC = B::kC;
  constexpr int kN = kTile * kC;
  constexpr int kTaps = 2 * kRadius + 1;
  // Pairs d apart along a row or a column of the block whose first pixel serves as a tap or a
  // centre: kTile + kRadius of them for each d.
  constexpr int kPairs = kTile + kRadius;
  static_assert(kN % 8 == 0 && kTile <= 8, "rows of whole vectors, a pixel row in one vector");
  const int first = TakeOverRows<kTileH, kRadius>(h, above);
  B block;
  block.Load(src, x0, y0, first);
  float g[B::kRows][B::kSpan + 8];
  LoadGuide<B::kRows, B::kSpan>(guide, scale, x0 - kRadius, y0 - kRadius, g);
  // factor |a - b| lane by lane (the sign bit cleared, as fabs does).
  const auto difference = [factor](const vk::f32x8& a, const vk::f32x8& b) VK_LAMBDA_INLINE {
    const vk::i32x8 bits = reinterpret_cast<vk::i32x8>(a - b) & 0x7fffffff;
    return vk::Splat8(factor) * reinterpret_cast<vk::f32x8>(bits);
  };
  // Range weights of the pairs (i, i + d) along the new rows; a pair's weight does not depend
  // on its order.
  float e[B::kRows][kRadius][kPairs];
  if constexpr (kTile == 8) {
    // Pairs kRadius .. kPairs - 1 are one vector; the first kRadius come from the tile on the
    // left where it computed them (two vectors that overlap otherwise, the overlap getting the
    // same values).
    for (int r = first; r < B::kRows; ++r) {
      const bool from_left = left && r >= side.first;
      for (int d = 1; d <= kRadius; ++d) {
        const vk::f32x8 last =
            RangeWeights8(difference(vk::Load8(&g[r][kRadius]), vk::Load8(&g[r][kRadius + d])));
        vk::f32x8 head;
        if (from_left) {
          if constexpr (kRadius == 4) {
            vk::f32x4 four;
            memcpy(&four, side.e[r][d - 1], sizeof four);
            head = __builtin_shufflevector(four, __builtin_shufflevector(last, last, 0, 1, 2, 3), 0,
                                           1, 2, 3, 4, 5, 6, 7);
          } else {
            static_assert(kRadius == 2, "a radius of 2 or 4");
            vk::f32x8 two = vk::Splat8(0.0f);
            two[0] = side.e[r][d - 1][0];
            two[1] = side.e[r][d - 1][1];
            head = __builtin_shufflevector(two, last, 0, 1, 8, 9, 10, 11, 12, 13);
          }
        } else {
          head = RangeWeights8(difference(vk::Load8(&g[r][0]), vk::Load8(&g[r][d])));
        }
        vk::Store8(&e[r][d - 1][0], head);
        vk::Store8(&e[r][d - 1][kRadius], last);
      }
    }
    for (int r = first; r < B::kRows; ++r) {
      for (int d = 1; d <= kRadius; ++d)
        memcpy(side.e[r][d - 1], &e[r][d - 1][kTile], sizeof side.e[r][d - 1]);
    }
    side.first = first;
  } else {
    float diff[B::kRows][kRadius][kPairs];
    for (int r = first; r < B::kRows; ++r) {
      for (int d = 1; d <= kRadius; ++d) {
        for (int i = 0; i < kPairs; ++i)
          diff[r][d - 1][i] = factor * std::fabs(g[r][i] - g[r][i + d]);
      }
    }
    RangeWeights(&diff[first][0][0], &e[first][0][0], (B::kRows - first) * kRadius * kPairs);
  }
  for (int r = first; r < B::kRows; ++r) {
    const vk::f32x8 centre = CentreWeights(vk::Load8(&g[r][kRadius]), factor);
    vk::f32x8 weight[kTaps];
    for (int k = 0; k < kTaps; ++k) {
      vk::f32x8 range = centre;
      if (k != kRadius) {
        const float* pairs =
            k < kRadius ? &e[r][kRadius - k - 1][k] : &e[r][k - kRadius - 1][kRadius];
        if constexpr (kTile == 8) {
          range = vk::Load8(pairs);
        } else {
          // Four lanes widened in registers (through memory the wide load would wait for the
          // narrow stores).
          static_assert(kTile == 4, "a tile row of 4 or 8 pixels");
          vk::f32x4 four;
          memcpy(&four, pairs, sizeof four);
          range = __builtin_shufflevector(four, vk::Splat4(0.0f), 0, 1, 2, 3, 4, 5, 6, 7);
        }
      }
      weight[k] = vk::Splat8(w[k]) * range;
    }
    const float* row = block.v[r];
    GuidedRow<kTile, kC, kTaps>(
        weight, [&](int k, int j) VK_LAMBDA_INLINE { return vk::Load8(&row[j + k * kC]); }, h[r],
        limit);
  }
  // Range weights of the pairs (row i, row i + d) in the tile's columns (and in 8 - kTile
  // unused ones). Pair rows kTileH .. kColumnPairs - 1 of the tile above are rows 0 ..
  // kRadius - 1 here.
  constexpr int kColumnPairs = kTileH + kRadius;
  float ev[kRadius][kColumnPairs][8];
  {
    const int first_pair = above ? kRadius : 0;
    float diff[kRadius][kColumnPairs][8];
    for (int d = 1; d <= kRadius; ++d) {
      if (above) memcpy(ev[d - 1], carried.ev[d - 1], sizeof carried.ev[d - 1]);
      for (int i = first_pair; i < kColumnPairs; ++i)
        vk::Store8(diff[d - 1][i],
                   difference(vk::Load8(&g[i][kRadius]), vk::Load8(&g[i + d][kRadius])));
      RangeWeights(diff[d - 1][first_pair], ev[d - 1][first_pair], (kColumnPairs - first_pair) * 8);
      memcpy(carried.ev[d - 1], ev[d - 1][kTileH], sizeof carried.ev[d - 1]);
    }
  }
  float out[kTileH][kN];
  for (int r = 0; r < kTileH; ++r) {
    const vk::f32x8 centre = CentreWeights(vk::Load8(&g[r + kRadius][kRadius]), factor);
    vk::f32x8 weight[kTaps];
    for (int k = 0; k < kTaps; ++k) {
      const vk::f32x8 range = k < kRadius   ? vk::Load8(ev[kRadius - k - 1][r + k])
                              : k > kRadius ? vk::Load8(ev[k - kRadius - 1][r + kRadius])
                                            : centre;
      weight[k] = vk::Splat8(w[k]) * range;
    }
    GuidedRow<kTile, kC, kTaps>(
        weight, [&](int k, int j) VK_LAMBDA_INLINE { return vk::Load8(&h[r + k][j]); }, out[r],
        limit);
  }
  StoreTile<P, kTile, kTileH>(dst, x0, y0, out);
}

}  // namespace blur
