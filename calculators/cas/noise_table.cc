/*
 * Turns raw noise values into integer columns for the kernels; MakeNoiseTable limits each value
 * first, so its log2 and reciprocal mantissa describe the stored entry.
 */
#include "calculators/cas/noise_table.h"

#include <algorithm>

namespace varkon {

namespace {
int32_t FloorLog2(int32_t x) { return 31 - __builtin_clz(static_cast<uint32_t>(x)); }
}  // namespace

int32_t ReciprocalMantissa(int32_t x) {
  // The lower limit also keeps 0 from __builtin_clz, which is undefined there.
  x = std::clamp(x, 2, 2047);
  const int32_t l = FloorLog2(x);
  const int32_t s = std::max(0, l - 6);
  // For x = 135, l = 7 and s = 1, so m = 67 and the result is 16195 / 134 = 120.
  const int32_t m = x >> s;
  // floor(126 x 2^e / m + 0.5) in integers.
  return ((126 << (l - s)) * 2 + m) / (2 * m);
}

NoiseTable MakeNoiseTable(const int32_t (&values)[kNoiseTableSize]) {
  NoiseTable table;
  for (int i = 0; i < kNoiseTableSize; ++i) {
    int32_t v = std::min(values[i], 2047);
    if (v < 3) v = 2;
    table.lut[i] = v;
    table.lg[i] = FloorLog2(v);
    table.rm[i] = ReciprocalMantissa(v);
  }
  return table;
}

}  // namespace varkon
