/*
 * Adapts the noise model entry by entry. The unit first moves its own value; a line is then fitted
 * to the logarithm of the histogram's tail counts over five bins starting at that value, and the
 * stored slope and top move towards the fit. An entry whose fit is not possible keeps its slope
 * and top, though its value and flag are already updated.
 */
#include "contrib/wexol/tnr_noise_model.h"

#include <algorithm>
#include <bit>

namespace varkon {
namespace {

constexpr int kBins = 32;
constexpr int kFitPoints = 5;
// 64 times the least-squares slope and the intercept at the first point, for five points.
constexpr int32_t kSlopeWeights[kFitPoints] = {-13, -6, 0, 6, 13};
// These add up to 64, so five equal points give back their own value after the shift by 6.
constexpr int32_t kInterceptWeights[kFitPoints] = {38, 26, 13, 0, -13};

// x > 0 as an exponent and a 6-bit mantissa (32 .. 64): x ~ M * 2^E.
struct LogForm {
  int32_t exponent;
  int32_t mantissa;
};

// 100 becomes 50 * 2^1 and 3 becomes 48 * 2^-4. Rounding may give a mantissa of 64, as for 127,
// which is harmless because 32 * E + M equals that of mantissa 32 one exponent higher.
LogForm ToLogForm(int64_t x) {
  const int32_t e = static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(x))) - 1 - 5;
  const int64_t m = e > 0 ? (x + (int64_t{1} << (e - 1))) >> e : x << (-e);
  return {e, static_cast<int32_t>(m)};
}

// The weight is in 1/32768: 16384 goes half way.
int32_t Step(int32_t current, int32_t target, int32_t weight) {
  return current + static_cast<int32_t>(((int64_t{target} - current) * weight + 16384) >> 15);
}

}  // namespace

AdaptiveParameterUnit::HwParameters NoiseModelUnitSettings() {
  return {11, 11, 5, 1, 20, true, true, 10, 5, 15, 8};
}

void AdaptNoiseModel(AdaptiveParameterUnit& unit, NoiseModel& model, int32_t update_coeff,
                     int32_t update_limit) {
  for (int i = 0; i < kNoiseModelSize; ++i) {
    uint8_t flag = model.outofbounds[i] != 0 ? 1 : 0;
    const int32_t weight = unit.Update(i, update_coeff, update_limit, &flag);
    model.outofbounds[i] = flag != 0 ? 1 : 0;
    model.d_ml[i] = unit.values()[i];

    const int32_t shift = unit.shifts()[i];
    const int32_t offset = unit.offsets()[i];
    const int32_t bin = std::max(0, (model.d_ml[i] - offset) >> shift);
    // The fit reads bins bin .. bin + 4, so 27 is the last usable start.
    if (bin + kFitPoints > kBins) continue;

    int32_t counts[kBins] = {};
    unit.ReadHistogram(i, counts, kBins);
    int64_t tails[kBins + 1] = {};
    for (int k = kBins - 1; k >= 0; --k) tails[k] = tails[k + 1] + counts[k];
    if (tails[0] <= 0) continue;
    const LogForm total = ToLogForm(tails[0]);
    int64_t slope_acc = 0;
    int64_t intercept_acc = 0;
    bool fitted = true;
    for (int j = 0; j < kFitPoints; ++j) {
      const int64_t tail = tails[bin + j];
      // ToLogForm needs a positive count.
      if (tail <= 0) {
        fitted = false;
        break;
      }
      const LogForm point = ToLogForm(tail);
      // About 32 * log2(tail / total): a tail of 50 out of 100 gives -32.
      const int64_t y = 32 * (point.exponent - total.exponent) - total.mantissa + point.mantissa;
      slope_acc += y * kSlopeWeights[j];
      intercept_acc += y * kInterceptWeights[j];
    }
    if (!fitted) continue;
    // Converts from 64ths per bin to 512ths per unit of value, a bin being 2^shift wide. Halving
    // per bin at shift 3 gives -2048, that is -4 per unit.
    int64_t slope = shift > 3 ? (slope_acc + (int64_t{1} << (shift - 4))) >> (shift - 3)
                              : slope_acc * (int64_t{1} << (3 - shift));
    slope = std::clamp<int64_t>(-slope, 0, 4095);
    const int64_t start = (int64_t{bin} << shift) + offset;
    // Extends the line from the first fitted bin back to value 0.
    const int64_t top =
        std::clamp<int64_t>(((start * slope + 256) >> 9) + ((intercept_acc + 32) >> 6), 0, 16383);
    model.d_slopes[i] = Step(model.d_slopes[i], static_cast<int32_t>(slope), weight);
    model.d_top[i] = Step(model.d_top[i], static_cast<int32_t>(top), weight);
  }
}

}  // namespace varkon
