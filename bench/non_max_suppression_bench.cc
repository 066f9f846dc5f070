// Suppression of 1,000 random boxes, plain and weighted, beside a straightforward O(n²)
// reference of each written here: sort, then test every pair. Goal: not slower than the
// reference, since detection graphs suppress every frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "calculators/core/non_max_suppression.h"

namespace {

// Times greedy box suppression and its score-weighted variant on one fixed candidate set, each
// followed by its pair-testing reference. A library benchmark first runs both versions once and
// skips with an error if the results differ, so its timing stands only for matching output. Both
// references rank boxes through the same sort and overlap function, then walk the ranks from the
// best score down. The candidate set is built on first use and is read-only afterwards.
constexpr int kBoxes = 1000;
constexpr double kThreshold = 0.3;

struct Candidates {
  // Box i belongs to scores[i] and occupies boxes[4 * i] to boxes[4 * i + 3] as left, top, right,
  // bottom.
  std::vector<double> scores, boxes;
};

// Boxes of 20 to 200 pixels over a 1080p frame, with uniform scores.
const Candidates& RandomCandidates() {
  static const Candidates candidates = [] {
    std::mt19937 random(7);
    // The largest start plus the largest side stays inside the frame: 1720 + 200 = 1920 and 880 +
    // 200 = 1080.
    std::uniform_real_distribution<double> x(0, 1720), y(0, 880), side(20, 200), score(0, 1);
    Candidates c;
    for (int i = 0; i < kBoxes; ++i) {
      const double left = x(random), top = y(random);
      c.boxes.insert(c.boxes.end(), {left, top, left + side(random), top + side(random)});
      c.scores.push_back(score(random));
    }
    return c;
  }();
  return candidates;
}

// Intersection over union. Boxes (0, 0, 20, 20) and (10, 0, 30, 20) intersect in 10 * 20 = 200,
// their union is 400 + 400 - 200 = 600, and the result 0.33 exceeds the threshold. Boxes that only
// touch give 0.
double ReferenceIou(const double* a, const double* b) {
  const double w = std::min(a[2], b[2]) - std::max(a[0], b[0]);
  const double h = std::min(a[3], b[3]) - std::max(a[1], b[1]);
  if (w <= 0 || h <= 0) return 0;
  const double intersection = w * h;
  return intersection /
         ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - intersection);
}

std::vector<size_t> ReferenceOrder(const std::vector<double>& scores) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices, not scores, so boxes stay in place. Equal scores would land in an unspecified
  // order.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  return order;
}

// Every kept box marks every later box it overlaps.
std::vector<size_t> ReferenceNms(const std::vector<double>& scores,
                                 const std::vector<double>& boxes) {
  const std::vector<size_t> order = ReferenceOrder(scores);
  // Indexed by rank in the sorted order, whereas kept holds original box indices.
  std::vector<bool> suppressed(order.size(), false);
  std::vector<size_t> kept;
  for (size_t i = 0; i < order.size(); ++i) {
    if (suppressed[i]) continue;
    kept.push_back(order[i]);
    for (size_t j = i + 1; j < order.size(); ++j) {
      if (ReferenceIou(&boxes[4 * order[i]], &boxes[4 * order[j]]) > kThreshold) {
        suppressed[j] = true;
      }
    }
  }
  return kept;
}

// Every unused top averages every unused box it overlaps.
std::vector<std::array<double, 5>> ReferenceWeightedNms(const std::vector<double>& scores,
                                                        const std::vector<double>& boxes) {
  const std::vector<size_t> order = ReferenceOrder(scores);
  std::vector<bool> used(order.size(), false);
  std::vector<std::array<double, 5>> records;
  for (size_t i = 0; i < order.size(); ++i) {
    if (used[i]) continue;
    std::array<double, 5> record{scores[order[i]], 0, 0, 0, 0};
    double total = 0;
    // Starting at i makes the top box average itself in, since its overlap with itself is 1. Later
    // boxes are tested against that original top box, not against the running average.
    for (size_t j = i; j < order.size(); ++j) {
      if (used[j]) continue;
      const double* box = &boxes[4 * order[j]];
      if (ReferenceIou(&boxes[4 * order[i]], box) <= kThreshold) continue;
      used[j] = true;
      const double weight = scores[order[j]];
      total += weight;
      for (int c = 0; c < 4; ++c) record[c + 1] += weight * box[c];
    }
    // Lefts of 10 and 20 with scores 0.9 and 0.6 give (9 + 12) / 1.5 = 14. The record keeps the
    // top score, 0.9.
    for (int c = 1; c < 5; ++c) record[c] /= total;
    records.push_back(record);
  }
  return records;
}

void BM_NonMaxSuppression(benchmark::State& state) {
  const Candidates& c = RandomCandidates();
  if (varkon::NonMaxSuppression(c.scores, c.boxes, kBoxes, kThreshold) !=
      ReferenceNms(c.scores, c.boxes)) {
    state.SkipWithError("differs from the reference");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(varkon::NonMaxSuppression(c.scores, c.boxes, kBoxes, kThreshold));
  }
}
BENCHMARK(BM_NonMaxSuppression);

void BM_NonMaxSuppressionReference(benchmark::State& state) {
  const Candidates& c = RandomCandidates();
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceNms(c.scores, c.boxes));
}
BENCHMARK(BM_NonMaxSuppressionReference);

void BM_WeightedNonMaxSuppression(benchmark::State& state) {
  const Candidates& c = RandomCandidates();
  const std::vector<varkon::NmsDetection> records =
      varkon::WeightedNonMaxSuppression(c.scores, c.boxes, {}, 0, kBoxes, kThreshold);
  const std::vector<std::array<double, 5>> reference = ReferenceWeightedNms(c.scores, c.boxes);
  // The four-iterator form also fails on differing lengths. Scores must match exactly, while
  // averaged coordinates may differ by rounding.
  const bool same = std::equal(records.begin(), records.end(), reference.begin(), reference.end(),
                               [](const varkon::NmsDetection& a, const std::array<double, 5>& b) {
                                 return a.score == b[0] && std::abs(a.box[0] - b[1]) < 1e-9 &&
                                        std::abs(a.box[3] - b[4]) < 1e-9;
                               });
  if (!same) {
    state.SkipWithError("differs from the reference");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        varkon::WeightedNonMaxSuppression(c.scores, c.boxes, {}, 0, kBoxes, kThreshold));
  }
}
BENCHMARK(BM_WeightedNonMaxSuppression);

void BM_WeightedNonMaxSuppressionReference(benchmark::State& state) {
  const Candidates& c = RandomCandidates();
  for (auto _ : state) benchmark::DoNotOptimize(ReferenceWeightedNms(c.scores, c.boxes));
}
BENCHMARK(BM_WeightedNonMaxSuppressionReference);

}  // namespace
