#include "calculators/face_detector/detection_record.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace varkon {

double BoxArea(const std::array<double, 4>& box) { return (box[3] - box[1]) * (box[2] - box[0]); }

double BoxIntersectionArea(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  const double left = std::max(a[0], b[0]);
  const double top = std::max(a[1], b[1]);
  const double right = std::min(a[2], b[2]);
  const double bottom = std::min(a[3], b[3]);
  if (left >= right || top >= bottom) return 0;
  return (right - left) * (bottom - top);
}

double IoU(const std::array<double, 4>& a, const std::array<double, 4>& b) {
  const double intersection = BoxIntersectionArea(a, b);
  const double area_a = (a[2] - a[0]) * (a[3] - a[1]);
  const double area_b = (b[2] - b[0]) * (b[3] - b[1]);
  return intersection / (area_a + area_b - intersection);
}

uint32_t IdFromList(double value) {
  // Outside the 64-bit range the conversion is undefined; saturate as the packets do.
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  int64_t whole;
  if (value >= kLimit) {
    whole = std::numeric_limits<int64_t>::max();
  } else if (value < -kLimit) {
    whole = std::numeric_limits<int64_t>::min();
  } else {
    whole = static_cast<int64_t>(value);
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(whole));
}

uint64_t LifetimeFromList(double value) {
  if (!(value > 0)) return 0;
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  if (value >= kLimit) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

double DetectionHeap::Key(const DetectionRecord& record) const {
  return order_ == RecordOrder::kScore ? record.score : BoxArea(record.box);
}

void DetectionHeap::SiftUp(size_t hole, DetectionRecord record) {
  const double key = Key(record);
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!(key > Key(records_[parent]))) break;
    records_[hole] = std::move(records_[parent]);
    hole = parent;
  }
  records_[hole] = std::move(record);
}

void DetectionHeap::Push(DetectionRecord record) {
  records_.emplace_back();
  SiftUp(records_.size() - 1, std::move(record));
}

DetectionRecord DetectionHeap::Pop() {
  DetectionRecord top = std::move(records_.front());
  DetectionRecord last = std::move(records_.back());
  records_.pop_back();
  const size_t n = records_.size();
  if (n == 0) return top;
  size_t hole = 0;
  while (2 * hole + 2 < n) {
    const size_t left = 2 * hole + 1;
    const size_t right = left + 1;
    const size_t child = Key(records_[left]) > Key(records_[right]) ? left : right;
    records_[hole] = std::move(records_[child]);
    hole = child;
  }
  if (2 * hole + 1 < n) {
    records_[hole] = std::move(records_[2 * hole + 1]);
    hole = 2 * hole + 1;
  }
  SiftUp(hole, std::move(last));
  return top;
}

}  // namespace varkon
