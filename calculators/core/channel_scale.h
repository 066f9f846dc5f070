// ChannelScale: the per-channel scale and offset that the layout reorders read from their
// "value_scale" port.
#pragma once

#include <array>
#include <vector>

#include "framework/status.h"

namespace varkon {

struct ChannelScale {
  std::array<double, 4> scale = {};
  std::array<double, 4> offset = {};
};

// Six or more values [s0, s1, s2, o0, o1, o2, ...]: the first three channels their own,
// the fourth scale 1 and offset 0. One to five: [s, o] (o 0 when missing) for every
// channel. None: -3, since a scale of 0 would zero every output element.
Status ParseChannelScale(const std::vector<double>& values, ChannelScale* out);

}  // namespace varkon
