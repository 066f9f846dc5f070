/*
 * Both operations rank the candidates by score and walk them from the best down. The plain one
 * compares each candidate with the boxes kept so far, while the weighted one repeatedly splits the
 * remaining candidates into the cluster around the best and the rest. Boxes and keypoints are read
 * from flat spans by index without a bounds check, so the candidate count has to be cut to what
 * the spans hold before the walk begins. Nothing is kept between calls.
 */
#include "calculators/core/non_max_suppression.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "logging/log.h"

namespace varkon {
namespace {

struct Box {
  double x1, y1, x2, y2;
  // Stored with the box so that comparing one box with many others does not compute it again.
  double area;
};

Box BoxAt(std::span<const double> boxes, size_t i) {
  const double* b = boxes.data() + 4 * i;
  return {b[0], b[1], b[2], b[3], (b[2] - b[0]) * (b[3] - b[1])};
}

// For (0, 0, 10, 10) and (1, 1, 11, 11) the intersection is 9 * 9 = 81 and the union 100 + 100 -
// 81 = 119, giving about 0.68.
double IntersectionOverUnion(const Box& a, const Box& b) {
  const double left = std::max(a.x1, b.x1);
  const double right = std::min(a.x2, b.x2);
  const double top = std::max(a.y1, b.y1);
  const double bottom = std::min(a.y2, b.y2);
  // Both axes are tested before multiplying, because two negative extents would give a positive
  // product: (0, 0, 10, 10) and (20, 20, 30, 30) would yield -10 * -10 = 100. A box with swapped
  // corners also ends here, with 0.
  if (left >= right || top >= bottom) return 0.0;
  const double intersection = (right - left) * (bottom - top);
  // A positive intersection needs both boxes to have a positive area, so the union does.
  return intersection / (a.area + b.area - intersection);
}

// Candidate indices by descending score. The order is total, so NaN scores cannot break
// the sort: they go last, and equal scores keep their index order.
std::vector<size_t> SortedCandidates(std::span<const double> scores, size_t count) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const double sa = scores[a];
    const double sb = scores[b];
    const bool nan_a = std::isnan(sa);
    const bool nan_b = std::isnan(sb);
    if (nan_a != nan_b) return nan_b;
    if (!nan_a && sa != sb) return sa > sb;
    return a < b;
  });
  return order;
}

size_t CandidateCount(std::span<const double> scores, std::span<const double> boxes) {
  // The division rounds down, so a trailing partial box is dropped: 3 scores with 11 box values
  // give 2 candidates.
  return std::min(scores.size(), boxes.size() / 4);
}

}  // namespace

std::vector<size_t> NonMaxSuppression(std::span<const double> scores, std::span<const double> boxes,
                                      int32_t max_count, double threshold) {
  std::vector<size_t> kept;
  // Tested before the cast to size_t below, which would turn a negative count into a huge one.
  if (max_count <= 0) return kept;
  const size_t count = CandidateCount(scores, boxes);
  // Bounding by the candidates keeps a large max_count from reserving more than can be kept.
  const size_t limit = std::min(static_cast<size_t>(max_count), count);
  kept.reserve(limit);
  std::vector<Box> kept_boxes;
  kept_boxes.reserve(limit);
  for (size_t candidate : SortedCandidates(scores, count)) {
    const Box box = BoxAt(boxes, candidate);
    // Only kept boxes suppress. A candidate that overlaps nothing but an already suppressed box is
    // therefore kept.
    const bool suppressed = std::any_of(
        kept_boxes.begin(), kept_boxes.end(),
        [&](const Box& other) { return IntersectionOverUnion(box, other) > threshold; });
    if (suppressed) continue;
    kept.push_back(candidate);
    kept_boxes.push_back(box);
    if (kept.size() >= limit) break;
  }
  return kept;
}

std::vector<NmsDetection> WeightedNonMaxSuppression(std::span<const double> scores,
                                                    std::span<const double> boxes,
                                                    std::span<const double> keypoints,
                                                    int32_t points_per_box, int32_t max_count,
                                                    double threshold) {
  std::vector<NmsDetection> records;
  if (max_count <= 0) return records;
  const size_t points = points_per_box > 0 ? static_cast<size_t>(points_per_box) : 0;
  size_t count = CandidateCount(scores, boxes);
  // Each candidate needs 2 * points keypoint values. The test also avoids a division by zero when
  // there are no points.
  if (points > 0) count = std::min(count, keypoints.size() / (2 * points));

  std::vector<size_t> remaining = SortedCandidates(scores, count);
  std::vector<size_t> cluster, rest;
  cluster.reserve(remaining.size());
  rest.reserve(remaining.size());
  // Each pass takes at least the top out of the remaining candidates, through the cluster or
  // through the erase below, so the loop ends.
  while (!remaining.empty()) {
    // The split below preserves order, so the front is the best remaining score on every pass.
    const size_t top = remaining.front();
    const Box top_box = BoxAt(boxes, top);
    cluster.clear();
    rest.clear();
    for (size_t candidate : remaining) {
      // The top is compared with itself too. With a positive area its IoU is exactly 1, so it
      // joins its own cluster for any threshold below 1.
      const bool joins = IntersectionOverUnion(BoxAt(boxes, candidate), top_box) > threshold;
      (joins ? cluster : rest).push_back(candidate);
    }

    NmsDetection record;
    record.score = scores[top];
    record.keypoints.assign(points, {0.0, 0.0});
    if (cluster.empty()) {
      // Only a top without area, or a threshold of 1 or more, joins nothing: the top is
      // its own record and leaves, so the candidates behind it are still walked.
      record.box = {top_box.x1, top_box.y1, top_box.x2, top_box.y2};
      for (size_t k = 0; k < points; ++k) {
        record.keypoints[k] = {keypoints[2 * (points * top + k)],
                               keypoints[2 * (points * top + k) + 1]};
      }
      // With an empty cluster, rest holds the same candidates as remaining in the same order, so
      // its first entry is the top.
      rest.erase(rest.begin());
    } else {
      double total = 0.0;
      for (size_t member : cluster) total += scores[member];
      // Scores of opposite sign can cancel, for example 0.5 and -0.5, and the sum is the divisor
      // below.
      if (std::abs(total) < std::numeric_limits<double>::epsilon()) {
        VARKON_LOG(kLogError, "Division by float zero: total_score of candidates is 0.0f");
        return records;
      }
      for (size_t member : cluster) {
        const double weight = scores[member];
        // Sums are gathered first and divided once by the total. With scores 0.9 and 0.8 and x1
        // values 0 and 1, the mean is 0.8 / 1.7, about 0.47.
        for (size_t c = 0; c < 4; ++c) record.box[c] += weight * boxes[4 * member + c];
        for (size_t k = 0; k < points; ++k) {
          record.keypoints[k][0] += weight * keypoints[2 * (points * member + k)];
          record.keypoints[k][1] += weight * keypoints[2 * (points * member + k) + 1];
        }
      }
      for (double& value : record.box) value /= total;
      for (std::array<double, 2>& point : record.keypoints) {
        point[0] /= total;
        point[1] /= total;
      }
    }
    records.push_back(std::move(record));
    if (records.size() >= static_cast<size_t>(max_count)) break;
    // The swap makes rest the next input and reuses the old storage, which is cleared at the start
    // of the next pass.
    remaining.swap(rest);
  }
  return records;
}

}  // namespace varkon
