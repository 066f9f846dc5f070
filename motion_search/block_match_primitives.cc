/*
 * Finds where a 16 x 16 template fits best in a grey region by comparing squared differences over
 * a fixed mask. A box of the image is first cut and scaled into the region; DiamondSearch then
 * moves a window over it, reading either grey values or the codes MlbpTransform makes of them. The
 * template must already be in the form being searched, so for MLBP the caller transforms it first.
 * Nothing is kept between calls.
 */
#include "motion_search/block_match_primitives.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "framework/make_status.h"

namespace varkon {
namespace {

using Mask = std::array<std::array<int8_t, kBlockSize>, kBlockSize>;

constexpr Mask MakeDiscMask() {
  // First and last column of the ones of rows 0 to 7; the lower half mirrors them.
  constexpr int kFirst[8] = {5, 3, 2, 1, 1, 0, 0, 0};
  Mask mask{};
  for (int r = 0; r < kBlockSize; ++r) {
    const int first = kFirst[r < 8 ? r : kBlockSize - 1 - r];
    for (int c = first; c < kBlockSize - first; ++c) mask[r][c] = 1;
  }
  return mask;
}

constexpr Mask MakeInnerSquareMask() {
  Mask mask{};
  for (int r = 2; r < kBlockSize - 2; ++r) {
    for (int c = 2; c < kBlockSize - 2; ++c) mask[r][c] = 1;
  }
  return mask;
}

constexpr Mask kDiscMask = MakeDiscMask();
constexpr Mask kInnerSquareMask = MakeInnerSquareMask();

struct Offset {
  int dx, dy;
};
// The order is shared with kStepMask and decides ties in ArgMin: a point listed before the centre
// wins at equal cost, one listed after it does not.
constexpr Offset kLargeDiamond[9] = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0}, {0, 0},
                                     {2, 0},  {-1, 1},  {1, 1},  {0, 2}};
constexpr int kLargeCentre = 4;
// Per winner of the previous iteration, the points not evaluated yet.
constexpr bool kStepMask[9][9] = {
    {1, 1, 1, 1, 0, 1, 0, 0, 0}, {1, 1, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 0, 1, 0, 0, 0},
    {1, 1, 0, 1, 0, 0, 1, 0, 1}, {1, 1, 1, 1, 0, 1, 1, 1, 1}, {1, 0, 1, 0, 0, 1, 0, 1, 1},
    {0, 0, 0, 1, 0, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 1, 0, 1, 1}, {0, 0, 0, 1, 0, 1, 1, 1, 1},
};
constexpr Offset kSmallDiamond[5] = {{0, -1}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}};
constexpr int kSmallCentre = 2;

double Clamp01(double value) { return std::clamp(value, 0.0, 1.0); }
int Round(double value) { return static_cast<int>(std::lround(value)); }

uint32_t MaskedSsd(const Mask& mask, int from, int to, const uint8_t* templ, const uint8_t* image,
                   int32_t stride, int32_t x, int32_t y) {
  uint32_t sum = 0;
  for (int r = from; r < to; ++r) {
    const uint8_t* row = image + static_cast<ptrdiff_t>(y + r) * stride + x;
    for (int c = from; c < to; ++c) {
      // The unsigned difference may wrap, but its square is still right: 3 - 5 becomes 2^32 - 2,
      // whose square modulo 2^32 is 4. The largest sum, 208 * 255 * 255 = 13525200, fits easily.
      const uint32_t diff =
          static_cast<uint32_t>(templ[r * kBlockSize + c]) - static_cast<uint32_t>(row[c]);
      sum += static_cast<uint32_t>(mask[r][c]) * diff * diff;
    }
  }
  return sum;
}

// Lowest index of the minimal cost: a later candidate wins only when strictly cheaper.
int ArgMin(const int32_t* costs, int count) {
  int best = 0;
  for (int k = 1; k < count; ++k) {
    if (costs[k] < costs[best]) best = k;
  }
  return best;
}

}  // namespace

Status PrepareSearchRegion(const uint8_t* image, int32_t width, int32_t height, const double box[4],
                           uint8_t* dst, int32_t dst_width, int32_t dst_height) {
  if (image == nullptr || dst == nullptr) {
    return MakeStatus<StatusCode::kInvalidArguments>("null pointer");
  }
  if (width < 1 || height < 1 || dst_width < 1 || dst_height < 1) {
    return MakeStatus<StatusCode::kInvalidArguments>("negative size");
  }
  const cv::Mat src(height, width, CV_8UC1, const_cast<uint8_t*>(image));
  cv::Mat region(dst_height, dst_width, CV_8UC1, dst);
  const double left = box[0], top = box[1], box_width = box[2], box_height = box[3];
  const int x0 = Round(width * Clamp01(left));
  const int y0 = Round(height * Clamp01(top));
  // The box's own extent, not clamped to 1: a box wider than the image keeps its visible
  // part whole instead of losing the left pad a second time.
  const int cw = Round(width * std::max(box_width, 0.0));
  const int ch = Round(height * std::max(box_height, 0.0));
  const int left_pad = std::max(0, Round(-left * width));
  const int top_pad = std::max(0, Round(-top * height));
  const int right_pad = std::max(0, Round(width * box_width + width * left - width));
  const int bottom_pad = std::max(0, Round(height * box_height + height * top - height));
  // With left -0.25 and width 1.5 on 100 columns, cw is 150 and both pads are 25, so the crop is
  // min(100, 150 - 25) = 100. A box wholly left of the image has a pad at least as large as cw,
  // and one wholly right has x0 equal to width; both give 0.
  const int crop_width = std::max(0, std::min(width - x0, cw - left_pad));
  const int crop_height = std::max(0, std::min(height - y0, ch - top_pad));
  if (crop_width == 0 || crop_height == 0) {
    // Nothing of the box is in the image.
    region.setTo(0);
    return OkStatus();
  }
  cv::Mat crop = src(cv::Rect(x0, y0, crop_width, crop_height));
  if (left_pad > 0 || top_pad > 0 || right_pad > 0 || bottom_pad > 0) {
    cv::Mat padded;
    // Padding before scaling lets the zeros take their share of the destination, so the visible
    // pixels keep their place and scale.
    cv::copyMakeBorder(crop, padded, top_pad, bottom_pad, left_pad, right_pad, cv::BORDER_CONSTANT,
                       cv::Scalar(0));
    crop = padded;
  }
  cv::resize(crop, region, region.size(), 0, 0, cv::INTER_NEAREST);
  return OkStatus();
}

// src and dst must not overlap, since row r - 2 is read again after its codes would have been
// written.
void MlbpTransform(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  if (width < 5 || height < 5) return;
  for (int r = 2; r <= height - 3; ++r) {
    const uint8_t* above = src + static_cast<ptrdiff_t>(r - 2) * width;
    const uint8_t* row = src + static_cast<ptrdiff_t>(r) * width;
    const uint8_t* below = src + static_cast<ptrdiff_t>(r + 2) * width;
    for (int c = 2; c <= width - 3; ++c) {
      // Clockwise from the top-left: bit k is sample k.
      const int samples[8] = {above[c - 2], above[c], above[c + 2], row[c + 2],
                              below[c + 2], below[c], below[c - 2], row[c - 2]};
      // The 1 lifts the mean only when the plain sum is one short of a multiple of 8: 15 gives 2,
      // but 12 still gives 1.
      int sum = 1;
      for (int s : samples) sum += s;
      const int mean = sum >> 3;
      int code = 0;
      for (int k = 0; k < 8; ++k) {
        if (mean < samples[k]) code |= 1 << k;
      }
      dst[static_cast<ptrdiff_t>(r) * width + c] = static_cast<uint8_t>(code);
    }
  }
}

int32_t TemplateVariance(const uint8_t* templ, int32_t feature_type) {
  const Mask& mask = feature_type == kMlbpFeature ? kDiscMask : kInnerSquareMask;
  int32_t n = 0, s = 0, q = 0;
  for (int r = 0; r < kBlockSize; ++r) {
    for (int c = 0; c < kBlockSize; ++c) {
      if (mask[r][c] == 0) continue;
      const int32_t v = templ[r * kBlockSize + c];
      ++n;
      s += v;
      q += v * v;
    }
  }
  if (n < 1) return -1;
  // Both divisions truncate, and thresholds build on these exact integers: equal halves of 100 and
  // 101 give 10100 - 100 * 100 = 100. The result is not negative, so -1 stays reserved for an
  // empty mask.
  const int32_t mean = s / n;
  return q / n - mean * mean;
}

uint32_t DiscWeightedSsd(const uint8_t* templ, const uint8_t* image, int32_t stride, int32_t x,
                         int32_t y) {
  return MaskedSsd(kDiscMask, 0, kBlockSize, templ, image, stride, x, y);
}

uint32_t InnerSquareSsd(const uint8_t* templ, const uint8_t* image, int32_t stride, int32_t x,
                        int32_t y) {
  return MaskedSsd(kInnerSquareMask, 2, kBlockSize - 2, templ, image, stride, x, y);
}

int32_t DiamondSearch(const uint8_t* templ, const uint8_t* region, uint8_t* codes, int32_t width,
                      int32_t height, int32_t block_size, int32_t motion[2], int32_t feature_type) {
  const bool mlbp = feature_type == kMlbpFeature;
  const int32_t x0 = (width - block_size) / 2;
  const int32_t y0 = (height - block_size) / 2;
  const auto valid = [&](int32_t px, int32_t py) {
    return px >= 0 && py >= 0 && px + block_size <= width && py + block_size <= height;
  };
  // For a width of 15, (15 - 16) / 2 truncates to 0, so it is the upper bound that rejects the
  // region. Returning here leaves codes and motion untouched.
  if (!valid(x0, y0)) return kNoMatchCost;
  if (mlbp) MlbpTransform(region, codes, width, height);
  const uint8_t* image = mlbp ? codes : region;
  const auto cost = [&](int32_t px, int32_t py) {
    // With a block_size of 16 the inner square reads columns 2 to width - 3 of the codes at most,
    // just those MlbpTransform wrote; the disc would reach into the unwritten rim.
    const uint32_t c = mlbp ? InnerSquareSsd(templ, image, width, px, py)
                            : DiscWeightedSsd(templ, image, width, px, py);
    // The costs compare as signed 32-bit numbers.
    return static_cast<int32_t>(c);
  };

  int32_t best = cost(x0, y0);
  int32_t x = x0, y = y0;
  int step = 2;
  int previous = kLargeCentre;
  // Each round moves to the cheapest point or, when the centre wins, halves the step from 2 to 1
  // to 0. It ends because a move either lowers the cost or, at equal cost, goes up or straight
  // left. In a flat 24 x 24 region the window goes from (4, 4) to (4, 0), then to (0, 0), and
  // stays.
  while (step != 0) {
    int32_t candidates[9];
    // Points already seen or outside the region keep kNoMatchCost, far above any real cost, so
    // they cannot win.
    std::fill(std::begin(candidates), std::end(candidates), kNoMatchCost);
    candidates[kLargeCentre] = best;
    for (int k = 0; k < 9; ++k) {
      if (!kStepMask[previous][k]) continue;
      const int32_t px = x + step * kLargeDiamond[k].dx;
      const int32_t py = y + step * kLargeDiamond[k].dy;
      if (valid(px, py)) candidates[k] = cost(px, py);
    }
    const int k = ArgMin(candidates, 9);
    best = candidates[k];
    x += step * kLargeDiamond[k].dx;
    y += step * kLargeDiamond[k].dy;
    previous = k;
    if (k == kLargeCentre) step /= 2;
  }
  // The large diamond at step 1 tests the diagonals and the points two away, which leaves the four
  // direct neighbours for this last pass.
  int32_t candidates[5];
  std::fill(std::begin(candidates), std::end(candidates), kNoMatchCost);
  candidates[kSmallCentre] = best;
  for (int k = 0; k < 5; ++k) {
    if (k == kSmallCentre) continue;
    const int32_t px = x + kSmallDiamond[k].dx;
    const int32_t py = y + kSmallDiamond[k].dy;
    if (valid(px, py)) candidates[k] = cost(px, py);
  }
  const int k = ArgMin(candidates, 5);
  motion[0] = x + kSmallDiamond[k].dx - x0;
  motion[1] = y + kSmallDiamond[k].dy - y0;
  return candidates[k];
}

}  // namespace varkon
