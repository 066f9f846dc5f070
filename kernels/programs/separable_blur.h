// The two-pass tile blur shared by the blur programs: a horizontal pass over the rows of a
// block that reaches the filter radius beyond the tile, then a vertical pass over the tile's
// columns, each pass's result limited (and for 8-bit images truncated) before the next.
#pragma once

#include "kernels/device/varkon_kernel.h"

namespace blur {

// Read(x, y) and Write(x, y, v) address one component; positions outside the image are left to
// Read, which repeats the edge. Weight(k, tap x, tap y, centre x, centre y) is the weight of
// tap k; with kNormalize a pass divides its sum by the sum of its weights. Limit turns a pass's
// result into the value it stores.
template <int kTile, int kRadius, bool kNormalize, class Read, class Write, class Weight,
          class Limit>
void TwoPass(int x0, int y0, const Read& read, const Write& write, const Weight& weight,
             const Limit& limit) {
  constexpr int kRows = kTile + 2 * kRadius;
  float h[kRows][kTile];
  auto finish = [&](float sum, float weights) { return limit(kNormalize ? sum / weights : sum); };
  for (int r = 0; r < kRows; ++r) {
    const int y = y0 - kRadius + r;
    for (int c = 0; c < kTile; ++c) {
      const int x = x0 + c;
      float sum = 0.0f;
      float weights = 0.0f;
      for (int k = 0; k <= 2 * kRadius; ++k) {
        const float w = weight(k, x - kRadius + k, y, x, y);
        sum += w * read(x - kRadius + k, y);
        weights += w;
      }
      h[r][c] = finish(sum, weights);
    }
  }
  for (int r = 0; r < kTile; ++r) {
    const int y = y0 + r;
    for (int c = 0; c < kTile; ++c) {
      const int x = x0 + c;
      float sum = 0.0f;
      float weights = 0.0f;
      for (int k = 0; k <= 2 * kRadius; ++k) {
        const float w = weight(k, x, y - kRadius + k, x, y);
        sum += w * h[r + k][c];
        weights += w;
      }
      write(x, y, finish(sum, weights));
    }
  }
}

// Limited to 0..255 with the fraction dropped.
inline float LimitByte(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v >= 255.0f ? 255.0f : static_cast<float>(static_cast<int>(v));
}

inline float LimitUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Writes component c of the pixel at (x, y) of an image of P pixels, leaving the others.
template <class P>
void WriteComponent(const vk::Image& image, int x, int y, int c, float v) {
  if (!image.Contains(x, y)) return;
  P p = image.Read<P>(x, y);
  p[c] = static_cast<uint8_t>(v);
  image.Write<P>(x, y, p);
}

}  // namespace blur
