// The GPU program "global_tone_mapping": NV12 to NV12 through RGB, an inverse tone curve, a
// luminance gain with chroma-preserving highlight compression, and the BT.709 transfer
// function. A work item covers 64 x 2 luma pixels (rows 2 gy and 2 gy + 1 from column 64 gx)
// and their chroma row gy; pixels outside the frame are neither used nor written.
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

float Limit01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Linear interpolation in a table at x >= 0, entry i + 1 being valid at the top (the guard).
float Lerp(const float* table, float x, int last) {
  int i = static_cast<int>(x);
  i = i < 0 ? 0 : (i > last ? last : i);
  const float f = x - static_cast<float>(i);
  return table[i + 1] * f + table[i] * (1.0f - f);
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

// Below 0 (and NaN) 0, above 1 1.
float Bt709(float v) {
  if (!(v > 0.0f)) return 0.0f;
  if (v < 0.018f) return 4.5f * v;
  if (v > 1.0f) return 1.0f;
  static const TransferTable table;
  const float x = v * kTransferSteps;
  const int i = static_cast<int>(x);
  const float f = x - static_cast<float>(i);
  return table.v[i] + (table.v[i + 1] - table.v[i]) * f;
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

struct Params {
  const float* gain;
  const float* curve;
  const float* m;
  float inv_last_gain;
  float beta, kappa;
  int32_t a;
};

// An input byte less its offset, over 255; a restricted range is first widened to 0..255.
float Level(int value, int32_t offset, bool restricted, float range) {
  if (!restricted) return static_cast<float>(value - offset) * kInv255;
  float e = static_cast<float>(value - 16) * 256.0f / range;
  e = e < 0.0f ? 0.0f : (e > 255.0f ? 255.0f : e);
  return (e - static_cast<float>(offset)) * kInv255;
}

// One pixel from its luma level and its block's chroma terms to tone-mapped, transfer-encoded
// R, G, B.
void MapPixel(const Params& p, float y, const float chroma[3], float rgb[3]) {
  float c[3];
  for (int r = 0; r < 3; ++r) {
    c[r] = Limit01(p.m[3 * r] * y + chroma[r]);
    c[r] = Limit01(Lerp(p.curve, c[r] * kCurveSize, kCurveSize));
  }
  const float luma = (c[0] + c[1] + c[2]) * (1.0f / 3.0f);
  const float g = Lerp(p.gain, luma * kGainSize, kGainSize) * p.inv_last_gain;
  if (g < 1.0f) {
    for (float& x : c) x = Limit01(x * g);
  } else {
    const float lp = luma * g;
    if (c[0] == c[1] && c[1] == c[2]) {
      for (float& x : c) x = Limit01(lp);
    } else {
      const float d[3] = {c[0] - luma, c[1] - luma, c[2] - luma};
      const float mx = std::fmax(d[0], std::fmax(d[1], d[2]));
      const float s = mx > 0.0f ? (1.0f - lp) / mx : 255.0f;
      const float q = std::fmax((1.0f + p.beta) - lp, 0.0f) / ((1.0f + p.beta) - luma);
      float power = q;
      for (int i = 1; i < (p.a > 1 ? p.a : 1); ++i) power *= q;
      const float t = (g + p.kappa) / (1.0f + p.kappa);
      const float k = std::fmin(s, t * power);
      for (int i = 0; i < 3; ++i) c[i] = d[i] * k + lp;
    }
  }
  for (int i = 0; i < 3; ++i) rgb[i] = Bt709(c[i]);
}

void tonemapping_2d(const vk::Group& g, const float* gain, const float* curve, vk::Image in_y,
                    vk::Image in_uv, vk::Image out_y, vk::Image out_uv, Offsets offsets, Matrix m,
                    Matrix n, int32_t a, float beta, float kappa, float last_gain,
                    int32_t in_restricted, int32_t out_restricted) {
  const Params p = {gain, curve, m.m, 1.0f / last_gain, beta, kappa, a};
  const float* M = m.m;
  const float* N = n.m;
  const int32_t* o = offsets.o;
  const bool restricted = in_restricted != 0;
  const int cy = static_cast<int>(g.Id(1));
  const int cx0 = static_cast<int>(g.Id(0)) * (kTileWidth / 2);
  if (cy >= out_uv.Height() || cy >= in_uv.Height()) return;
  for (int cx = cx0; cx < cx0 + kTileWidth / 2 && cx < out_uv.Width() && cx < in_uv.Width(); ++cx) {
    const vk::uchar2 uv = in_uv.Read<vk::uchar2>(cx, cy);
    // The chroma sample serves its 2 x 2 pixels: its share of each colour is computed once.
    const float u = Level(uv[0], o[1], restricted, 224.0f);
    const float v = Level(uv[1], o[2], restricted, 224.0f);
    const float chroma[3] = {M[1] * u + M[2] * v, M[4] * u + M[5] * v, M[7] * u + M[8] * v};
    float u_sum = 0.0f;
    float v_sum = 0.0f;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const int x = 2 * cx + dx;
        const int y = 2 * cy + dy;
        float rgb[3];
        MapPixel(p, Level(in_y.Read<uint8_t>(x, y), o[0], restricted, 220.0f), chroma, rgb);
        int luma = RoundByte((N[0] * rgb[0] + N[1] * rgb[1] + N[2] * rgb[2]) * 255.0f, o[0]);
        if (out_restricted != 0) luma = Restrict(luma, 220, 235);
        out_y.Write<uint8_t>(x, y, static_cast<uint8_t>(luma));
        u_sum += N[3] * rgb[0] + N[4] * rgb[1] + N[5] * rgb[2];
        v_sum += N[6] * rgb[0] + N[7] * rgb[1] + N[8] * rgb[2];
      }
    }
    int uo = RoundByte(u_sum * 255.0f / 4.0f, o[1]);
    int vo = RoundByte(v_sum * 255.0f / 4.0f, o[2]);
    if (out_restricted != 0) {
      uo = Restrict(uo, 224, 240);
      vo = Restrict(vo, 224, 240);
    }
    out_uv.Write<vk::uchar2>(cx, cy,
                             vk::uchar2{{static_cast<uint8_t>(uo), static_cast<uint8_t>(vo)}});
  }
}
VARKON_KERNEL(tonemapping_2d)

}  // namespace
