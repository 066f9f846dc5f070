// The GPU program "global_tone_mapping": NV12 to NV12 through RGB, an inverse tone curve, a
// luminance gain with chroma-preserving highlight compression, and the BT.709 transfer
// function. A work item covers 64 x 2 luma pixels (rows 2 gy and 2 gy + 1 from column 64 gx)
// and their chroma row gy, stage by stage over the row's pixels; pixels outside the frame are
// neither used nor written.
#include "kernels/device/varkon_kernel.h"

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

int Floor(float v) {
  const int t = static_cast<int>(v);
  return static_cast<float>(t) > v ? t - 1 : t;
}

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

typedef float F4 __attribute__((vector_size(16)));
typedef int32_t I4 __attribute__((vector_size(16)));

F4 Splat4(float v) { return F4{} + v; }
F4 Max4(F4 a, F4 b) { return a < b ? b : a; }
F4 Min4(F4 a, F4 b) { return b < a ? b : a; }
F4 Limit01(F4 v) {
  const F4 low = v < 0.0f ? Splat4(0.0f) : v;
  return low > 1.0f ? Splat4(1.0f) : low;
}

// Linear interpolation in a table at x >= 0 per lane; entry i + 1 exists for every i reached.
F4 Interpolate(const float* table, F4 x) {
  const I4 i = __builtin_convertvector(x, I4);
  const F4 f = x - __builtin_convertvector(i, F4);
  F4 lo, hi;
  for (int l = 0; l < 4; ++l) {
    lo[l] = table[i[l]];
    hi[l] = table[i[l] + 1];
  }
  return hi * f + lo * (1.0f - f);
}

// Below 0 (and NaN) 0, above 1 1.
F4 Bt709(F4 v) {
  const F4 held = v > 0.0f ? (v < 1.0f ? v : Splat4(1.0f)) : Splat4(0.0f);
  const F4 x = held * static_cast<float>(kTransferSteps);
  const I4 i = __builtin_convertvector(x, I4);
  const F4 f = x - __builtin_convertvector(i, F4);
  F4 lo, hi;
  for (int l = 0; l < 4; ++l) {
    lo[l] = kTransfer.v[i[l]];
    hi[l] = kTransfer.v[i[l] + 1];
  }
  const F4 encoded = lo + (hi - lo) * f;
  return held < 0.018f ? 4.5f * held : encoded;
}

// Floor, plus 1 when the fraction is at least one half, plus the offset, limited to 0..255.
// Values far outside the byte range (from extreme matrices, or NaN) are held to it first, so
// that the conversion to an integer is defined.
int RoundByte(float v, int32_t offset) {
  v = v > -4096.0f ? (v < 4096.0f ? v : 4096.0f) : -4096.0f;
  const int whole = Floor(v);
  int r = whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0) + offset;
  return r < 0 ? 0 : (r > 255 ? 255 : r);
}

// v * scale / 256 + 16, an exact half rounded to even, limited to [16, top].
uint8_t Restrict(int v, int scale, int top) {
  const int product = v * scale + 128;
  int r = product >> 8;
  if ((product & 0xff) == 0) r &= ~1;
  r += 16;
  return static_cast<uint8_t>(r < 16 ? 16 : (r > top ? top : r));
}

// An input byte less its offset, over 255; a restricted range is first widened to 0..255.
float Level(int value, int32_t offset, bool restricted, float range) {
  float e = static_cast<float>(value - 16) * 256.0f / range;
  e = e < 0.0f ? 0.0f : e;
  e = e > 255.0f ? 255.0f : e;
  const float widened = restricted ? e : static_cast<float>(value);
  return (widened - static_cast<float>(offset)) * kInv255;
}

// Levels of four input bytes, as Level.
F4 Levels(I4 value, int32_t offset, bool restricted, float range) {
  F4 e = __builtin_convertvector(value - 16, F4) * 256.0f / range;
  e = e < 0.0f ? Splat4(0.0f) : e;
  e = e > 255.0f ? Splat4(255.0f) : e;
  const F4 widened = restricted ? e : __builtin_convertvector(value, F4);
  return (widened - static_cast<float>(offset)) * kInv255;
}

// The pixels of one luma row of a work item, processed stage by stage over arrays so that the
// compiler can run each stage on several pixels at once.
constexpr int kRow = kTileWidth;
constexpr int kChroma = kTileWidth / 2;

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
  const int width = 2 * chroma_count;
  // The chroma sample serves its 2 x 2 pixels: its share of each colour is computed once.
  float share[3][kChroma];
  for (int c = 0; c < kChroma; ++c) {
    const vk::uchar2 uv = in_uv.Read<vk::uchar2>(cx0 + (c < chroma_count ? c : 0), cy);
    const float u = Level(uv[0], o[1], restricted, 224.0f);
    const float v = Level(uv[1], o[2], restricted, 224.0f);
    share[0][c] = M[1] * u + M[2] * v;
    share[1][c] = M[4] * u + M[5] * v;
    share[2][c] = M[7] * u + M[8] * v;
  }
  float u_sum[kChroma] = {}, v_sum[kChroma] = {};
  const F4 one = Splat4(1.0f), zero = Splat4(0.0f);
  const F4 inv_gain = Splat4(inv_last_gain);
  const F4 lift = Splat4(1.0f + beta);
  for (int dy = 0; dy < 2; ++dy) {
    const int y = 2 * cy + dy;
    const uint8_t* row = in_y.Row<uint8_t>(y) + 2 * cx0;
    for (int x0 = 0; x0 < width; x0 += 4) {
      // Four pixels: two chroma samples' worth.
      I4 bytes;
      for (int l = 0; l < 4; ++l) bytes[l] = row[x0 + l < width ? x0 + l : 0];
      const F4 level = Levels(bytes, o[0], restricted, 220.0f);
      F4 c[3];
      for (int r = 0; r < 3; ++r) {
        const F4 share4 = {share[r][x0 >> 1], share[r][x0 >> 1], share[r][(x0 >> 1) + 1],
                           share[r][(x0 >> 1) + 1]};
        c[r] = Limit01(M[3 * r] * level + share4);
        c[r] = Limit01(Interpolate(curve, c[r] * static_cast<float>(kCurveSize)));
      }
      const F4 luma = (c[0] + c[1] + c[2]) * (1.0f / 3.0f);
      const F4 gx = Interpolate(gain, luma * static_cast<float>(kGainSize)) * inv_gain;
      // Both branches are computed and the one that applies is kept.
      const F4 lp = luma * gx;
      const F4 d[3] = {c[0] - luma, c[1] - luma, c[2] - luma};
      const F4 mx = Max4(d[0], Max4(d[1], d[2]));
      const F4 ratio = (one - lp) / mx;
      const F4 s = mx > zero ? ratio : Splat4(255.0f);
      const F4 q = Max4(lift - lp, zero) / (lift - luma);
      F4 power = q;
      for (int t = 1; t < powers; ++t) power *= q;
      const F4 t_gain = (gx + kappa) / (1.0f + kappa);
      const F4 k = Min4(s, t_gain * power);
      const I4 grey = (c[0] == c[1]) & (c[1] == c[2]);
      const I4 below = gx < one;
      for (int r = 0; r < 3; ++r) {
        const F4 kept = Limit01(c[r] * gx);
        const F4 lifted = grey ? Limit01(lp) : d[r] * k + lp;
        c[r] = Bt709(below ? kept : lifted);
      }
      const F4 luma_out = (N[0] * c[0] + N[1] * c[1] + N[2] * c[2]) * 255.0f;
      const F4 u_out = N[3] * c[0] + N[4] * c[1] + N[5] * c[2];
      const F4 v_out = N[6] * c[0] + N[7] * c[1] + N[8] * c[2];
      for (int l = 0; l < 4 && x0 + l < width; ++l) {
        int value = RoundByte(luma_out[l], o[0]);
        if (out_restricted != 0) value = Restrict(value, 220, 235);
        out_y.Write<uint8_t>(2 * cx0 + x0 + l, y, static_cast<uint8_t>(value));
        u_sum[(x0 + l) >> 1] += u_out[l];
        v_sum[(x0 + l) >> 1] += v_out[l];
      }
    }
  }
  for (int cx = 0; cx < chroma_count; ++cx) {
    int uo = RoundByte(u_sum[cx] * 255.0f / 4.0f, o[1]);
    int vo = RoundByte(v_sum[cx] * 255.0f / 4.0f, o[2]);
    if (out_restricted != 0) {
      uo = Restrict(uo, 224, 240);
      vo = Restrict(vo, 224, 240);
    }
    out_uv.Write<vk::uchar2>(cx0 + cx, cy,
                             vk::uchar2{{static_cast<uint8_t>(uo), static_cast<uint8_t>(vo)}});
  }
}
VARKON_KERNEL(tonemapping_2d)

}  // namespace
