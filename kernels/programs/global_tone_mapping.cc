// The GPU program "global_tone_mapping": NV12 to NV12 through RGB, an inverse tone curve, a
// luminance gain with chroma-preserving highlight compression, and the BT.709 transfer
// function. A work item covers 64 x 2 luma pixels (rows 2 gy and 2 gy + 1 from column 64 gx)
// and their chroma row gy, stage by stage over the tile's pixels; pixels outside the frame are
// neither used nor written.
#include "kernels/device/varkon_kernel.h"

#ifdef __AVX2__
#include <immintrin.h>
#endif

namespace {

constexpr int kTileWidth = 64;
constexpr int kCurveSize = 256;  // entries 0..256, 257 the guard
constexpr int kGainSize = 2048;  // entries 0..2048, 2049 the guard

struct Offsets {
  int32_t o[3];
};
struct Matrix {
  float m[9];
};

constexpr float kInv255 = 1.0f / 255.0f;

float Bt709Exact(float v) {
  if (v < 0.018f) return 4.5f * v;
  return 1.099f * std::pow(v, 0.45f) - 0.099f;
}

// The transfer function sampled at 4096 steps over [0, 1]: between samples the curve is so
// close to straight (the error stays below 2e-6) that interpolating replaces three powers per
// pixel.
constexpr int kTransferSteps = 4096;
struct TransferTable {
  float v[kTransferSteps + 2];
  TransferTable() {
    for (int i = 0; i <= kTransferSteps; ++i) {
      v[i] = Bt709Exact(static_cast<float>(i) / kTransferSteps);
    }
    v[kTransferSteps + 1] = v[kTransferSteps];
  }
};

const TransferTable kTransfer;

// Float and integer lanes as wide as the build's vector registers.
#ifdef __AVX2__
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif
typedef float F4 __attribute__((vector_size(4 * kLanes)));
typedef int32_t I4 __attribute__((vector_size(4 * kLanes)));

F4 Splat4(float v) { return F4{} + v; }
// x > y ? x : y and x < y ? x : y per lane, as the processor's max and min give them (the
// compiler keeps such selects as a compare and a blend).
F4 Greater(F4 x, F4 y) {
#ifdef __AVX2__
  return reinterpret_cast<F4>(
      _mm256_max_ps(reinterpret_cast<__m256>(x), reinterpret_cast<__m256>(y)));
#else
  return x > y ? x : y;
#endif
}
F4 Less(F4 x, F4 y) {
#ifdef __AVX2__
  return reinterpret_cast<F4>(
      _mm256_min_ps(reinterpret_cast<__m256>(x), reinterpret_cast<__m256>(y)));
#else
  return x < y ? x : y;
#endif
}
F4 Max4(F4 a, F4 b) { return Greater(b, a); }  // a < b ? b : a
F4 Min4(F4 a, F4 b) { return Less(b, a); }     // b < a ? b : a
// v held to [lo, hi], NaN giving lo.
F4 Hold(F4 v, float lo, float hi) { return Less(Greater(v, Splat4(lo)), Splat4(hi)); }
// Below 0 0, above 1 1, NaN kept.
F4 Limit01(F4 v) { return Less(Splat4(1.0f), Greater(Splat4(0.0f), v)); }
I4 LimitI(I4 v, int lo, int hi) {
#ifdef __AVX2__
  const __m256i low = _mm256_max_epi32(reinterpret_cast<__m256i>(v), _mm256_set1_epi32(lo));
  return reinterpret_cast<I4>(_mm256_min_epi32(low, _mm256_set1_epi32(hi)));
#else
  v = v < lo ? I4{} + lo : v;
  return v > hi ? I4{} + hi : v;
#endif
}
F4 LoadF(const float* p) {
  F4 v;
  memcpy(&v, p, sizeof v);
  return v;
}

// table[i] and table[i + 1] per lane. Each pair is one 8-byte read: on the processors this
// runs on, eight scalar pair reads cost about half of two 8-lane gathers.
void Pairs(const float* table, I4 i, F4& lo, F4& hi) {
#ifdef __AVX2__
  // The indices are not negative: two lanes at a time leave the vector as one 64-bit value.
  uint64_t two[kLanes / 2];
  memcpy(two, &i, sizeof two);
  const auto at = [&](int l) -> const float* {
    const uint64_t v = two[l >> 1];
    return table + static_cast<uint32_t>(l & 1 ? v >> 32 : v);
  };
  const auto pair = [&](int l, __m128 into) {
    return _mm_loadh_pi(into, reinterpret_cast<const __m64*>(at(l)));
  };
  const auto first = [&](int l) {
    return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(at(l))));
  };
  // Lanes 0, 1, 4, 5 and 2, 3, 6, 7 as (lo, hi) pairs, so that one shuffle per result puts
  // the lanes back in order.
  const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(pair(1, first(0))),
                                        pair(5, first(4)), 1);
  const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(pair(3, first(2))),
                                        pair(7, first(6)), 1);
  lo = reinterpret_cast<F4>(_mm256_shuffle_ps(a, b, 0x88));
  hi = reinterpret_cast<F4>(_mm256_shuffle_ps(a, b, 0xdd));
#else
  for (int l = 0; l < kLanes; ++l) {
    lo[l] = table[i[l]];
    hi[l] = table[i[l] + 1];
  }
#endif
}

// Linear interpolation in a table at x >= 0 per lane; entry i + 1 exists for every i reached.
F4 Interpolate(const float* table, F4 x) {
  const I4 i = __builtin_convertvector(x, I4);
  const F4 f = x - __builtin_convertvector(i, F4);
  F4 lo, hi;
  Pairs(table, i, lo, hi);
  return hi * f + lo * (1.0f - f);
}

// Below 0 (and NaN) 0, above 1 1.
F4 Bt709(F4 v) {
  const F4 held = Hold(v, 0.0f, 1.0f);
  const F4 x = held * static_cast<float>(kTransferSteps);
  const I4 i = __builtin_convertvector(x, I4);
  const F4 f = x - __builtin_convertvector(i, F4);
  F4 lo, hi;
  Pairs(kTransfer.v, i, lo, hi);
  const F4 encoded = lo + (hi - lo) * f;
  return held < 0.018f ? 4.5f * held : encoded;
}

// Per lane: the floor, plus 1 when the fraction is at least one half, plus the offset, limited
// to 0..255. Values far outside the byte range (from extreme matrices, or NaN) are held to it
// first, so that the conversion to an integer is defined.
I4 RoundBytes(F4 v, int32_t offset) {
  v = Hold(v, -4096.0f, 4096.0f);
#ifdef __AVX2__
  const F4 floor = reinterpret_cast<F4>(_mm256_floor_ps(reinterpret_cast<__m256>(v)));
  const I4 whole = __builtin_convertvector(floor, I4);
#else
  const I4 t = __builtin_convertvector(v, I4);
  const I4 whole = t + (__builtin_convertvector(t, F4) > v);  // true lanes are -1
  const F4 floor = __builtin_convertvector(whole, F4);
#endif
  const I4 up = (v - floor) >= 0.5f;  // true lanes are -1
  return LimitI(whole - up + offset, 0, 255);
}

// Per lane: v * scale / 256 + 16, an exact half rounded to even. Lanes hold 0..255, so the
// result already lies within the restricted range (16..235 for 220, 16..240 for 224).
I4 RestrictAll(I4 v, int scale) {
  const I4 product = v * scale + 128;
  I4 r = product >> 8;
  r = (product & 0xff) == 0 ? r & ~1 : r;
  return r + 16;
}

// Per lane: an input byte less its offset, over 255; a restricted range is first widened to
// 0..255.
F4 Levels(I4 value, int32_t offset, bool restricted, float range) {
  F4 e = __builtin_convertvector(value - 16, F4) * 256.0f / range;
  e = Less(Splat4(255.0f), Greater(Splat4(0.0f), e));
  const F4 widened = restricted ? e : __builtin_convertvector(value, F4);
  return (widened - static_cast<float>(offset)) * kInv255;
}

// A work item's pixels go through each stage in turn, over arrays: the stages are long chains
// of dependent steps (table reads, divisions), and a stage over many independent pixels keeps
// the processor busy where one pixel group at a time would wait on each step.
constexpr int kRow = kTileWidth;
constexpr int kChroma = kTileWidth / 2;

bool AllLanes(I4 v) {
#ifdef __AVX2__
  return _mm256_movemask_ps(reinterpret_cast<__m256>(v)) == 0xff;
#else
  bool all = true;
  for (int l = 0; l < kLanes; ++l) all = all && v[l] != 0;
  return all;
#endif
}

bool AnyLane(I4 v) {
#ifdef __AVX2__
  return _mm256_movemask_ps(reinterpret_cast<__m256>(v)) != 0;
#else
  bool any = false;
  for (int l = 0; l < kLanes; ++l) any = any || v[l] != 0;
  return any;
#endif
}

void StoreF(float* p, F4 v) { memcpy(p, &v, sizeof v); }

// The U and V bytes of kLanes chroma samples as lanes.
void SplitChroma(const uint8_t* uv, I4& u, I4& v) {
#ifdef __AVX2__
  const __m256i w = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uv)));
  u = reinterpret_cast<I4>(_mm256_and_si256(w, _mm256_set1_epi32(0xff)));
  v = reinterpret_cast<I4>(_mm256_srli_epi32(w, 8));
#else
  for (int l = 0; l < kLanes; ++l) {
    u[l] = uv[2 * l];
    v[l] = uv[2 * l + 1];
  }
#endif
}

// Lanes of 0..255 back to interleaved U and V bytes.
void JoinChroma(I4 u, I4 v, uint8_t* uv) {
#ifdef __AVX2__
  const __m256i w = _mm256_or_si256(reinterpret_cast<__m256i>(u),
                                    _mm256_slli_epi32(reinterpret_cast<__m256i>(v), 8));
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(w, w), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(uv), _mm256_castsi256_si128(words));
#else
  for (int l = 0; l < kLanes; ++l) {
    uv[2 * l] = static_cast<uint8_t>(u[l]);
    uv[2 * l + 1] = static_cast<uint8_t>(v[l]);
  }
#endif
}

// Each of kLanes values twice, into 2 kLanes floats.
void StoreTwice(float* p, F4 v) {
#ifdef __AVX2__
  const __m256 x = reinterpret_cast<__m256>(v);
  const __m256 low = _mm256_unpacklo_ps(x, x), high = _mm256_unpackhi_ps(x, x);
  _mm256_storeu_ps(p, _mm256_permute2f128_ps(low, high, 0x20));
  _mm256_storeu_ps(p + kLanes, _mm256_permute2f128_ps(low, high, 0x31));
#else
  for (int l = 0; l < kLanes; ++l) p[2 * l] = p[2 * l + 1] = v[l];
#endif
}

// Per chroma sample of a 2 x 2 block, the sum of its four pixels' values in the pixels' order:
// the two of the upper row, then the two of the lower. upper and lower hold 2 kLanes pixels.
F4 BlockSums(const float* upper, const float* lower) {
#ifdef __AVX2__
  const auto split = [](const float* p, __m256& even, __m256& odd) {
    const __m256 a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + kLanes);
    even = _mm256_shuffle_ps(a, b, 0x88);
    odd = _mm256_shuffle_ps(a, b, 0xdd);
  };
  __m256 e0, o0, e1, o1;
  split(upper, e0, o0);
  split(lower, e1, o1);
  const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(e0, o0), e1), o1);
  // The shuffles leave the samples in the order 0, 1, 4, 5, 2, 3, 6, 7.
  return reinterpret_cast<F4>(
      _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sum), 0xd8)));
#else
  F4 sum;
  for (int l = 0; l < kLanes; ++l) {
    sum[l] = upper[2 * l] + upper[2 * l + 1] + lower[2 * l] + lower[2 * l + 1];
  }
  return sum;
#endif
}

void tonemapping_2d(const vk::Group& g, const float* gain, const float* curve, vk::Image in_y,
                    vk::Image in_uv, vk::Image out_y, vk::Image out_uv, Offsets offsets, Matrix m,
                    Matrix n, int32_t a, float beta, float kappa, float last_gain,
                    int32_t in_restricted, int32_t out_restricted) {
  const float* M = m.m;
  const float* N = n.m;
  const int32_t* o = offsets.o;
  const bool restricted = in_restricted != 0;
  const float inv_last_gain = 1.0f / last_gain;
  const int powers = a > 1 ? a : 1;
  const int cy = static_cast<int>(g.Id(1));
  const int cx0 = static_cast<int>(g.Id(0)) * kChroma;
  if (cy >= out_uv.Height() || cy >= in_uv.Height()) return;
  int chroma_count = out_uv.Width() - cx0;
  chroma_count = chroma_count < in_uv.Width() - cx0 ? chroma_count : in_uv.Width() - cx0;
  chroma_count = chroma_count > kChroma ? kChroma : chroma_count;
  if (chroma_count <= 0) return;
  const bool whole = chroma_count == kChroma;
  const int width = 2 * chroma_count;
  // Every stage runs over the whole tile; the columns of a partial tile past the frame read
  // zeros and are never written.
  uint8_t uv_in[2 * kChroma];
  if (whole) {
    memcpy(uv_in, in_uv.Row<vk::uchar2>(cy) + cx0, sizeof uv_in);
  } else {
    memset(uv_in, 0, sizeof uv_in);
    memcpy(uv_in, in_uv.Row<vk::uchar2>(cy) + cx0, 2 * static_cast<size_t>(chroma_count));
  }
  uint8_t bytes_in[2][kRow];
  for (int dy = 0; dy < 2; ++dy) {
    const uint8_t* row = in_y.Row<uint8_t>(2 * cy + dy) + 2 * cx0;
    if (whole) {
      memcpy(bytes_in[dy], row, kRow);
    } else {
      memset(bytes_in[dy], 0, kRow);
      memcpy(bytes_in[dy], row, static_cast<size_t>(width));
    }
  }
  // The chroma sample serves its 2 x 2 pixels: its share of each colour is computed once and
  // stored for each pixel, so that a run of lanes loads as one vector.
  float pixel_share[3][kRow];
  for (int c0 = 0; c0 < kChroma; c0 += kLanes) {
    I4 u_bytes, v_bytes;
    SplitChroma(uv_in + 2 * c0, u_bytes, v_bytes);
    const F4 u = Levels(u_bytes, o[1], restricted, 224.0f);
    const F4 v = Levels(v_bytes, o[2], restricted, 224.0f);
    const F4 shares[3] = {M[1] * u + M[2] * v, M[4] * u + M[5] * v, M[7] * u + M[8] * v};
    for (int r = 0; r < 3; ++r) StoreTwice(&pixel_share[r][2 * c0], shares[r]);
  }
  // The colours of both rows: before the curve at curve steps, then after it.
  float colour[3][2][kRow];
  for (int dy = 0; dy < 2; ++dy) {
    for (int x0 = 0; x0 < kRow; x0 += kLanes) {
#ifdef __AVX2__
      const I4 bytes = vk::WidenBytes8(bytes_in[dy] + x0);
#else
      typedef uint8_t Bytes __attribute__((vector_size(kLanes)));
      Bytes narrow;
      memcpy(&narrow, bytes_in[dy] + x0, sizeof narrow);
      const I4 bytes = __builtin_convertvector(narrow, I4);
#endif
      const F4 level = Levels(bytes, o[0], restricted, 220.0f);
      for (int r = 0; r < 3; ++r) {
        const F4 c = Limit01(M[3 * r] * level + LoadF(&pixel_share[r][x0]));
        StoreF(&colour[r][dy][x0], c * static_cast<float>(kCurveSize));
      }
    }
  }
  for (int dy = 0; dy < 2; ++dy) {
    for (int x0 = 0; x0 < kRow; x0 += kLanes) {
      float* c[3] = {&colour[0][dy][x0], &colour[1][dy][x0], &colour[2][dy][x0]};
      for (int r = 0; r < 3; ++r) StoreF(c[r], Limit01(Interpolate(curve, LoadF(c[r]))));
    }
  }
  float luma[2][kRow], pixel_gain[2][kRow];
  const F4 inv_gain = Splat4(inv_last_gain);
  for (int dy = 0; dy < 2; ++dy) {
    for (int x0 = 0; x0 < kRow; x0 += kLanes) {
      const F4 l = (LoadF(&colour[0][dy][x0]) + LoadF(&colour[1][dy][x0]) +
                    LoadF(&colour[2][dy][x0])) *
                   (1.0f / 3.0f);
      StoreF(&luma[dy][x0], l);
      StoreF(&pixel_gain[dy][x0], Interpolate(gain, l * static_cast<float>(kGainSize)) * inv_gain);
    }
  }
  // The gain, with highlights compressed so that colours keep their hue; the colours become
  // the linear light that the transfer function encodes.
  const F4 one = Splat4(1.0f), zero = Splat4(0.0f);
  const F4 lift = Splat4(1.0f + beta);
  // Dividing by a power of two is multiplying by its reciprocal, exactly, while both are
  // normal numbers.
  const float t_divisor = 1.0f + kappa;
  uint32_t t_bits;
  memcpy(&t_bits, &t_divisor, sizeof t_bits);
  const uint32_t t_exponent = (t_bits >> 23) & 0xff;
  const bool t_power_of_two = (t_bits & 0x7fffff) == 0 && t_exponent >= 1 && t_exponent <= 253;
  const float t_reciprocal = 1.0f / t_divisor;
  for (int dy = 0; dy < 2; ++dy) {
    for (int x0 = 0; x0 < kRow; x0 += kLanes) {
      F4 c[3];
      for (int r = 0; r < 3; ++r) c[r] = LoadF(&colour[r][dy][x0]);
      const F4 gx = LoadF(&pixel_gain[dy][x0]);
      const I4 below = gx < one;
      if (AllLanes(below)) {
        for (int r = 0; r < 3; ++r) StoreF(&colour[r][dy][x0], Limit01(c[r] * gx));
        continue;
      }
      const F4 l = LoadF(&luma[dy][x0]);
      // Both branches are computed and the one that applies is kept.
      const F4 lp = l * gx;
      const F4 d[3] = {c[0] - l, c[1] - l, c[2] - l};
      const F4 mx = Max4(d[0], Max4(d[1], d[2]));
      const F4 ratio = (one - lp) / mx;
      const F4 s = mx > zero ? ratio : Splat4(255.0f);
      const F4 q = Max4(lift - lp, zero) / (lift - l);
      F4 power = q;
      for (int t = 1; t < powers; ++t) power *= q;
      F4 t_gain = gx + kappa;
      if (t_power_of_two) {
        t_gain *= t_reciprocal;
      } else {
        t_gain /= t_divisor;
      }
      const F4 k = Min4(s, t_gain * power);
      const I4 grey = (c[0] == c[1]) & (c[1] == c[2]);
      if (!AnyLane(below | grey)) {
        for (int r = 0; r < 3; ++r) StoreF(&colour[r][dy][x0], d[r] * k + lp);
        continue;
      }
      for (int r = 0; r < 3; ++r) {
        const F4 kept = Limit01(c[r] * gx);
        const F4 lifted = grey ? Limit01(lp) : d[r] * k + lp;
        StoreF(&colour[r][dy][x0], below ? kept : lifted);
      }
    }
  }
  for (int dy = 0; dy < 2; ++dy) {
    for (int x0 = 0; x0 < kRow; x0 += kLanes) {
      float* c[3] = {&colour[0][dy][x0], &colour[1][dy][x0], &colour[2][dy][x0]};
      for (int r = 0; r < 3; ++r) StoreF(c[r], Bt709(LoadF(c[r])));
    }
  }
  // Per pixel of both rows, its part of the chroma sample's U and V.
  float u_part[2][kRow], v_part[2][kRow];
  const int out_width = out_y.Width() - 2 * cx0 < width ? out_y.Width() - 2 * cx0 : width;
  for (int dy = 0; dy < 2; ++dy) {
    uint8_t bytes_out[kRow];
    for (int x0 = 0; x0 < kRow; x0 += kLanes) {
      const F4 c[3] = {LoadF(&colour[0][dy][x0]), LoadF(&colour[1][dy][x0]),
                       LoadF(&colour[2][dy][x0])};
      const F4 luma_out = (N[0] * c[0] + N[1] * c[1] + N[2] * c[2]) * 255.0f;
      StoreF(&u_part[dy][x0], N[3] * c[0] + N[4] * c[1] + N[5] * c[2]);
      StoreF(&v_part[dy][x0], N[6] * c[0] + N[7] * c[1] + N[8] * c[2]);
      I4 value = RoundBytes(luma_out, o[0]);
      if (out_restricted != 0) value = RestrictAll(value, 220);
#ifdef __AVX2__
      vk::PackBytes8(value, bytes_out + x0);
#else
      typedef uint8_t Bytes __attribute__((vector_size(kLanes)));
      const Bytes out = __builtin_convertvector(value, Bytes);
      memcpy(bytes_out + x0, &out, sizeof out);
#endif
    }
    const int y = 2 * cy + dy;
    if (y >= out_y.Height() || out_width <= 0) continue;
    if (out_width == kRow) {
      memcpy(out_y.Row<uint8_t>(y) + 2 * cx0, bytes_out, kRow);
    } else {
      memcpy(out_y.Row<uint8_t>(y) + 2 * cx0, bytes_out, static_cast<size_t>(out_width));
    }
  }
  uint8_t uv_out[2 * kChroma];
  for (int c0 = 0; c0 < kChroma; c0 += kLanes) {
    const int x = 2 * c0;
    I4 uo = RoundBytes(BlockSums(&u_part[0][x], &u_part[1][x]) * 255.0f / 4.0f, o[1]);
    I4 vo = RoundBytes(BlockSums(&v_part[0][x], &v_part[1][x]) * 255.0f / 4.0f, o[2]);
    if (out_restricted != 0) {
      uo = RestrictAll(uo, 224);
      vo = RestrictAll(vo, 224);
    }
    JoinChroma(uo, vo, uv_out + 2 * c0);
  }
  if (whole) {
    memcpy(out_uv.Row<vk::uchar2>(cy) + cx0, uv_out, sizeof uv_out);
  } else {
    memcpy(out_uv.Row<vk::uchar2>(cy) + cx0, uv_out, 2 * static_cast<size_t>(chroma_count));
  }
}
VARKON_KERNEL(tonemapping_2d)

}  // namespace
