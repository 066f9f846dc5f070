/*
 * Reads a flat list either as per-channel values or as one pair shared by all channels, filling a
 * local result before the caller's is replaced.
 */
#include "calculators/core/channel_scale.h"

#include "framework/make_status.h"

namespace varkon {

Status ParseChannelScale(const std::vector<double>& values, ChannelScale* out) {
  if (values.empty()) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "value_scale is empty: give [scale, offset] or six per-channel values");
  }
  ChannelScale parsed;
  if (values.size() >= 6) {
    parsed.scale = {values[0], values[1], values[2], 1.0};
    parsed.offset = {values[3], values[4], values[5], 0.0};
  } else {
    // With three to five values only the first two count: [2, 5, 9] gives scale 2 and offset 5
    // everywhere.
    const double offset = values.size() >= 2 ? values[1] : 0.0;
    parsed.scale.fill(values[0]);
    parsed.offset.fill(offset);
  }
  *out = parsed;
  return OkStatus();
}

}  // namespace varkon
