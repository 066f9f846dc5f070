/*
 * Keeps one template and looks for it in later frames. The constructor stores the patch, or its
 * codes, and derives from its variance the limit a cost must stay below. Search cuts the box into
 * a region buffer, runs the diamond search and turns the motion back into image fractions. It
 * rewrites those buffers and the lost flag, so one matcher cannot serve two searches at once.
 */
#include "motion_search/block_matcher.h"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "logging/log.h"
#include "motion_search/block_match_primitives.h"

namespace varkon {

BlockMatcher::BlockMatcher(const uint8_t* patch, double horizontal_scale, double vertical_scale,
                           int32_t search_threshold, int32_t feature_type)
    : template_(kBlockArea, 0),
      horizontal_scale_(horizontal_scale),
      vertical_scale_(vertical_scale),
      feature_type_(feature_type) {
  if (feature_type == kMlbpFeature) {
    std::array<uint8_t, kBlockArea> scratch;
    std::copy(patch, patch + kBlockArea, scratch.begin());
    // The transform leaves the two-pixel border unwritten, so those bytes keep the zeros of the
    // initializer, and the ones inside the disc count in the variance.
    MlbpTransform(scratch.data(), template_.data(), kBlockSize, kBlockSize);
  } else {
    std::copy(patch, patch + kBlockArea, template_.begin());
  }
  // A flat patch has variance 0 and so a threshold of 0, which no cost is below. The quotient
  // truncates: 320000 gives a factor of 246, and 1295 gives 0.
  const int32_t variance = TemplateVariance(template_.data(), feature_type);
  // Widened before the product: a large threshold setting must not overflow.
  threshold_ = static_cast<int64_t>(variance) * (search_threshold / 1296);
}

BlockMatchResult BlockMatcher::Search(const uint8_t* image, int32_t width, int32_t height,
                                      const double box[4]) {
  const double rw_real = std::round(width * box[2] * horizontal_scale_);
  const double rh_real = std::round(height * box[3] * vertical_scale_);
  int32_t motion[2] = {0, 0};
  int32_t cost = kNoMatchCost;
  bool searched = false;
  // A region that cannot hold one window fails without being made (this also keeps a
  // negative or absurd size from reaching the buffers).
  if (rw_real >= kBlockSize && rh_real >= kBlockSize && rw_real * rh_real <= (1 << 26)) {
    const auto rw = static_cast<int32_t>(rw_real);
    const auto rh = static_cast<int32_t>(rh_real);
    const size_t bytes = static_cast<size_t>(rw) * static_cast<size_t>(rh);
    // Growing zeroes only the added bytes, so older codes may remain at the border of codes_; the
    // cost for codes does not read there.
    region_.resize(bytes, 0);
    codes_.resize(bytes, 0);
    (void)PrepareSearchRegion(image, width, height, box, region_.data(), rw, rh);
    cost = DiamondSearch(template_.data(), region_.data(), codes_.data(), rw, rh, kBlockSize,
                         motion, feature_type_);
    searched = true;
  }
  if (ShouldLog(kLogTrace)) {
    LogFormatted(kLogTrace, std::string_view(), "Region: [{:.2f}], SSD: {}/{}, MV: [{}]",
                 fmt::join(box, box + 4, " "), cost, threshold_, fmt::join(motion, ","));
  }
  // A region without a window fails even under a threshold above the no-match cost.
  if (!searched || static_cast<int64_t>(cost) >= threshold_) {
    lost_ = true;
    return BlockMatchResult();
  }
  lost_ = false;
  const double rw = rw_real, rh = rh_real;
  BlockMatchResult result;
  result.displacement_x = motion[0] / horizontal_scale_ / width;
  result.displacement_y = motion[1] / vertical_scale_ / height;
  // The centred window starts (rw - 16) / 2 region pixels into the box. With rw 24, motion 2,
  // scale 1, width 320 and a box left of 116 / 320, the result is (4 + 2 + 116) / 320.
  result.left = ((rw - kBlockSize) * 0.5 + motion[0]) / horizontal_scale_ / width + box[0];
  result.top = ((rh - kBlockSize) * 0.5 + motion[1]) / vertical_scale_ / height + box[1];
  result.width = kBlockSize / horizontal_scale_ / width;
  result.height = kBlockSize / vertical_scale_ / height;
  return result;
}

}  // namespace varkon
