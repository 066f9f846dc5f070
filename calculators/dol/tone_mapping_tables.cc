/*
 * Inverts a sampled tone curve on the host and scales 3 x 3 matrices. InverseToneCurve samples the
 * forward curve at every eighth gain entry and walks its intervals upward, filling the output
 * levels that each one reaches. Held keeps every sample within 0 and 1, so the level index taken
 * from it stays in the table. Both normalisers go through DivideBy, which checks the whole matrix
 * and the divisor before it changes an entry.
 */
#include "calculators/dol/tone_mapping_tables.h"

#include <cmath>

namespace varkon {

namespace {

constexpr int kLevels = 257;
constexpr float kStep = 1.0f / (kLevels - 1);
constexpr int kSampleStride = 2048 / (kLevels - 1);

float Held(float v) {
  if (!(v > 0.0f)) return 0.0f;  // also NaN
  return v < 1.0f ? v : 1.0f;
}

bool Finite(const float (&matrix)[9]) {
  for (float v : matrix) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool DivideBy(float (&matrix)[9], float divisor) {
  if (!Finite(matrix) || divisor == 0.0f || !std::isfinite(divisor)) return false;
  for (float& v : matrix) v /= divisor;
  return true;
}

}  // namespace

void InverseToneCurve(const float* gain, float last_gain, float gamma, float* curve) {
  auto tone = [&](int i) {
    if (i == 0) return 0.0f;
    if (i == kLevels - 1) return 1.0f;
    const int j = static_cast<int>(std::lround(static_cast<float>(i) * kSampleStride));
    const float level = static_cast<float>(j) * (1.0f / 2048.0f) * gain[j] / last_gain;
    return Held(std::pow(level, gamma));
  };
  curve[0] = 0.0f;
  curve[kLevels - 1] = 1.0f;
  curve[kLevels] = 1.0f;
  int cursor = 1;
  for (int i = 1; i <= kLevels - 2; ++i) {
    // With unit gains and gamma 0.5 the first interval rises from 0 to 1/16, so it alone fills
    // entries 1 to 16.
    const float y0 = tone(i - 1);
    const float y1 = tone(i);
    const float x0 = static_cast<float>(i - 1) * kStep;
    const int e = static_cast<int>(std::floor((kLevels - 1) * y1));
    for (int k = cursor; k <= e && k <= kLevels - 1; ++k) {
      // A flat stretch reaches its level where it starts.
      curve[k] = y1 > y0 ? (static_cast<float>(k) * kStep - y0) * kStep / (y1 - y0) + x0 : x0;
    }
    // Where the curve falls, the cursor moves back, and a later rise overwrites those entries.
    cursor = e + 1;
  }
}

bool NormaliseByFirstEntry(float (&matrix)[9]) { return DivideBy(matrix, matrix[0]); }

bool NormaliseByFirstRowSum(float (&matrix)[9]) {
  return DivideBy(matrix, matrix[0] + matrix[1] + matrix[2]);
}

}  // namespace varkon
