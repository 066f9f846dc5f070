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

float Limit01(float v) {
  const float low = v < 0.0f ? 0.0f : v;
  return low > 1.0f ? 1.0f : low;
}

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

// Below 0 (and NaN) 0, above 1 1.
float Bt709(float v) {
  const float held = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
  const float x = held * kTransferSteps;
  const int i = static_cast<int>(x);
  const float f = x - static_cast<float>(i);
  const float encoded = kTransfer.v[i] + (kTransfer.v[i + 1] - kTransfer.v[i]) * f;
  return held < 0.018f ? 4.5f * held : encoded;
}

// Floor, plus 1 when the fraction is at least one half, plus the offset, limited to 0..255.
int RoundByte(float v, int32_t offset) {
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

// The pixels of one luma row of a work item, processed stage by stage over arrays so that the
// compiler can run each stage on several pixels at once.
constexpr int kRow = kTileWidth;
constexpr int kChroma = kTileWidth / 2;

inline float Min(float a, float b) { return b < a ? b : a; }
inline float Max(float a, float b) { return a < b ? b : a; }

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
  for (int dy = 0; dy < 2; ++dy) {
    const int y = 2 * cy + dy;
    float c[3][kRow];
    const uint8_t* row = in_y.Row<uint8_t>(y) + 2 * cx0;
    for (int x = 0; x < kRow; ++x) {
      const float level = Level(row[x < width ? x : 0], o[0], restricted, 220.0f);
      for (int r = 0; r < 3; ++r) c[r][x] = Limit01(M[3 * r] * level + share[r][x >> 1]);
    }
    for (int r = 0; r < 3; ++r) {
      for (int x = 0; x < kRow; ++x) {
        const float at = c[r][x] * kCurveSize;
        const int i = static_cast<int>(at);
        const float f = at - static_cast<float>(i);
        c[r][x] = Limit01(curve[i + 1] * f + curve[i] * (1.0f - f));
      }
    }
    // The gain at each pixel's mean level.
    float luma[kRow], gx[kRow];
    for (int x = 0; x < kRow; ++x) {
      luma[x] = (c[0][x] + c[1][x] + c[2][x]) * (1.0f / 3.0f);
      const float at = luma[x] * kGainSize;
      const int i = static_cast<int>(at);
      const float f = at - static_cast<float>(i);
      gx[x] = (gain[i + 1] * f + gain[i] * (1.0f - f)) * inv_last_gain;
    }
    // Both branches are computed for every pixel and the one that applies is kept.
    float lp[kRow], k[kRow], q[kRow], power[kRow];
    for (int x = 0; x < kRow; ++x) {
      lp[x] = luma[x] * gx[x];
      const float mx = Max(c[0][x] - luma[x], Max(c[1][x] - luma[x], c[2][x] - luma[x]));
      const float ratio = (1.0f - lp[x]) / mx;
      k[x] = mx > 0.0f ? ratio : 255.0f;
      q[x] = Max((1.0f + beta) - lp[x], 0.0f) / ((1.0f + beta) - luma[x]);
      power[x] = q[x];
    }
    for (int t = 1; t < powers; ++t) {
      for (int x = 0; x < kRow; ++x) power[x] *= q[x];
    }
    for (int x = 0; x < kRow; ++x) {
      const float t_gain = (gx[x] + kappa) / (1.0f + kappa);
      k[x] = Min(k[x], t_gain * power[x]);
    }
    for (int x = 0; x < kRow; ++x) {
      const bool grey = c[0][x] == c[1][x] && c[1][x] == c[2][x];
      const bool below = gx[x] < 1.0f;
      for (int r = 0; r < 3; ++r) {
        const float kept = Limit01(c[r][x] * gx[x]);
        const float lifted = grey ? Limit01(lp[x]) : (c[r][x] - luma[x]) * k[x] + lp[x];
        c[r][x] = below ? kept : lifted;
      }
    }
    for (int r = 0; r < 3; ++r) {
      for (int x = 0; x < kRow; ++x) c[r][x] = Bt709(c[r][x]);
    }
    for (int x = 0; x < width; ++x) {
      int luma = RoundByte((N[0] * c[0][x] + N[1] * c[1][x] + N[2] * c[2][x]) * 255.0f, o[0]);
      if (out_restricted != 0) luma = Restrict(luma, 220, 235);
      out_y.Write<uint8_t>(2 * cx0 + x, y, static_cast<uint8_t>(luma));
      u_sum[x >> 1] += N[3] * c[0][x] + N[4] * c[1][x] + N[5] * c[2][x];
      v_sum[x >> 1] += N[6] * c[0][x] + N[7] * c[1][x] + N[8] * c[2][x];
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
