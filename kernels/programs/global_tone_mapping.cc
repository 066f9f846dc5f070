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

// Linear interpolation in a table at x, entry i + 1 being valid at the top (the guard).
float Lerp(const float* table, float x, int last) {
  int i = static_cast<int>(std::floor(x));
  i = i < 0 ? 0 : (i > last ? last : i);
  const float f = x - static_cast<float>(i);
  return table[i + 1] * f + table[i] * (1.0f - f);
}

float Bt709(float v) {
  if (v < 0.0f) return 0.0f;
  if (v < 0.018f) return 4.5f * v;
  if (v <= 1.0f) return 1.099f * std::pow(v, 0.45f) - 0.099f;
  return 1.0f;
}

// Floor, plus 1 when the fraction is at least one half, plus the offset, limited to 0..255.
int RoundByte(float v, int32_t offset) {
  const float whole = std::floor(v);
  int r = static_cast<int>(whole) + (v - whole >= 0.5f ? 1 : 0) + offset;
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
  Offsets offsets;
  Matrix m, n;
  int32_t a;
  float beta, kappa, last_gain;
  int32_t in_restricted;
};

// One pixel from Y, U, V bytes to tone-mapped, transfer-encoded R, G, B.
void MapPixel(const Params& p, int Y, int U, int V, float rgb[3]) {
  const int32_t* o = p.offsets.o;
  float y, u, v;
  if (p.in_restricted != 0) {
    auto expand = [](int value, float range) {
      const float e = static_cast<float>(value - 16) * 256.0f / range;
      return e < 0.0f ? 0.0f : (e > 255.0f ? 255.0f : e);
    };
    y = (expand(Y, 220.0f) - static_cast<float>(o[0])) / 255.0f;
    u = (expand(U, 224.0f) - static_cast<float>(o[1])) / 255.0f;
    v = (expand(V, 224.0f) - static_cast<float>(o[2])) / 255.0f;
  } else {
    y = static_cast<float>(Y - o[0]) / 255.0f;
    u = static_cast<float>(U - o[1]) / 255.0f;
    v = static_cast<float>(V - o[2]) / 255.0f;
  }
  const float* m = p.m.m;
  float c[3];
  for (int r = 0; r < 3; ++r) {
    c[r] = Limit01(m[3 * r] * y + m[3 * r + 1] * u + m[3 * r + 2] * v);
    c[r] = Limit01(Lerp(p.curve, c[r] * kCurveSize, kCurveSize));
  }
  const float luma = (c[0] + c[1] + c[2]) / 3.0f;
  const float g = Lerp(p.gain, luma * kGainSize, kGainSize) / p.last_gain;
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
  const Params p = {gain, curve, offsets, m, n, a, beta, kappa, last_gain, in_restricted};
  const float* N = n.m;
  const int cy = static_cast<int>(g.Id(1));
  const int cx0 = static_cast<int>(g.Id(0)) * (kTileWidth / 2);
  if (cy >= out_uv.Height() || cy >= in_uv.Height()) return;
  for (int cx = cx0; cx < cx0 + kTileWidth / 2 && cx < out_uv.Width() && cx < in_uv.Width(); ++cx) {
    const vk::uchar2 uv = in_uv.Read<vk::uchar2>(cx, cy);
    float u_sum = 0.0f;
    float v_sum = 0.0f;
    for (int dy = 0; dy < 2; ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        const int x = 2 * cx + dx;
        const int y = 2 * cy + dy;
        float rgb[3];
        MapPixel(p, in_y.Read<uint8_t>(x, y), uv[0], uv[1], rgb);
        int luma =
            RoundByte((N[0] * rgb[0] + N[1] * rgb[1] + N[2] * rgb[2]) * 255.0f, offsets.o[0]);
        if (out_restricted != 0) luma = Restrict(luma, 220, 235);
        out_y.Write<uint8_t>(x, y, static_cast<uint8_t>(luma));
        u_sum += N[3] * rgb[0] + N[4] * rgb[1] + N[5] * rgb[2];
        v_sum += N[6] * rgb[0] + N[7] * rgb[1] + N[8] * rgb[2];
      }
    }
    int u = RoundByte(u_sum * 255.0f / 4.0f, offsets.o[1]);
    int v = RoundByte(v_sum * 255.0f / 4.0f, offsets.o[2]);
    if (out_restricted != 0) {
      u = Restrict(u, 224, 240);
      v = Restrict(v, 224, 240);
    }
    out_uv.Write<vk::uchar2>(cx, cy,
                             vk::uchar2{{static_cast<uint8_t>(u), static_cast<uint8_t>(v)}});
  }
}
VARKON_KERNEL(tonemapping_2d)

}  // namespace
