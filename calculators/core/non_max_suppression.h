// NonMaxSuppression and WeightedNonMaxSuppression: greedy suppression of scored
// axis-aligned boxes by intersection over union, plain and score-weighted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varkon {

// One record of the weighted operation: the top candidate's score with the score-weighted
// mean box and keypoints of its cluster.
struct NmsDetection {
  double score = 0.0;
  // points_per_box points, each (x, y).
  std::vector<std::array<double, 2>> keypoints;
  // x1, y1, x2, y2.
  std::array<double, 4> box{};
};

// Both operations take scores[i] with the box boxes[4i .. 4i+3] as (x1, y1, x2, y2) and
// walk the candidates by descending score (NaN scores last, equal scores by index). A
// candidate is suppressed by an IoU greater than the threshold; an IoU equal to it keeps
// the candidate, and boxes that only touch have IoU 0. Candidates beyond the shorter of
// the score list and the complete boxes are not considered. At most max_count results come
// back, none for a max_count of 0 or less.

// The indices of the kept candidates, best score first.
std::vector<size_t> NonMaxSuppression(std::span<const double> scores, std::span<const double> boxes,
                                      int32_t max_count, double threshold);

// Each record replaces the cluster of the best remaining candidate (the candidates whose
// IoU with it exceeds the threshold) by its score-weighted mean; keypoints[2 (P i + k)] and
// the following value are x and y of point k of candidate i. A cluster whose scores sum
// to zero ends the walk with the records made so far (logged at error level).
std::vector<NmsDetection> WeightedNonMaxSuppression(std::span<const double> scores,
                                                    std::span<const double> boxes,
                                                    std::span<const double> keypoints,
                                                    int32_t points_per_box, int32_t max_count,
                                                    double threshold);

}  // namespace varkon
