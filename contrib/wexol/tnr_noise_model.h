// The noise model of the similarity stage: per luma level a level, a decay and an intercept,
// adapted every frame from the histograms its log-likelihood kernel voted into.
#pragma once

#include <cstdint>

#include "adaptive_parameter/adaptive_parameter_unit.h"

namespace varkon {

inline constexpr int kNoiseModelSize = 16;

struct NoiseModel {
  int32_t d_ml[kNoiseModelSize] = {};
  int32_t d_slopes[kNoiseModelSize] = {};
  int32_t d_top[kNoiseModelSize] = {};
  int32_t outofbounds[kNoiseModelSize] = {};
};

// The settings of the unit that tracks d_ml: 16 values of 11 bits in 32-bin windows.
AdaptiveParameterUnit::HwParameters NoiseModelUnitSettings();

// Moves every d_ml toward its histogram's peak (the unit's values follow), and, where the
// five bins from the level's bin on all hold votes, d_slopes and d_top toward a line fitted to
// the log of the histogram's tail. A weight of 0 (update_coeff 0) changes none of the three.
void AdaptNoiseModel(AdaptiveParameterUnit& unit, NoiseModel& model, int32_t update_coeff,
                     int32_t update_limit);

}  // namespace varkon
