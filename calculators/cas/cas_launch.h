// The group counts of the four sharpening kernels for a W x H frame: one group per 4 x 4
// half-size pixels for the metrics, one per 16 x 4 full-size pixels for the blend.
#pragma once

#include <cstdint>

#include "level_zero/ze_api.h"

namespace varkon {

struct CasLaunch {
  ze_group_count_t luma_bin, smetric, tmetric, blend;
};

inline CasLaunch CasLaunchGroups(uint32_t width, uint32_t height) {
  const uint32_t hw = width / 2, hh = height / 2;
  const ze_group_count_t metric = {(hw + 3) / 4, (hh + 3) / 4, 1};
  return {metric, metric, metric, {(width + 15) / 16, (height + 3) / 4, 1}};
}

}  // namespace varkon
