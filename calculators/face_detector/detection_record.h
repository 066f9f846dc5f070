// DetectionRecord: one detection as the face-detector calculators hold it, with the box
// overlap measures and the heaps that emit records by score or by box area.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varkon {

struct DetectionRecord {
  double score = 0;
  // x1, y1, x2, y2.
  std::array<double, 4> box{};
  std::vector<double> keypoints;
  std::vector<double> pose;
  uint32_t id = 0;
  uint64_t lifetime = 0;
};

// (y2 - y1) * (x2 - x1).
double BoxArea(const std::array<double, 4>& box);
// 0 for boxes that do not overlap or only touch.
double BoxIntersectionArea(const std::array<double, 4>& a, const std::array<double, 4>& b);
// NaN for two boxes of zero area, so that no threshold test passes.
double IoU(const std::array<double, 4>& a, const std::array<double, 4>& b);

// The list forms of id and lifetime: an id keeps the low 32 bits of the truncated
// number (-1 becomes 4294967295), a lifetime is converted to unsigned.
uint32_t IdFromList(double value);
uint64_t LifetimeFromList(double value);

enum class RecordOrder { kScore, kArea };

// A max-heap of records by score or by area, stored as an array whose children of p sit
// at 2p + 1 and 2p + 2. Its own push and pop, because the order in which records of
// equal key leave is part of the calculators' output.
class DetectionHeap {
 public:
  explicit DetectionHeap(RecordOrder order) : order_(order) {}

  void Push(DetectionRecord record);
  // The record of the largest key; the heap must not be empty.
  DetectionRecord Pop();
  bool empty() const { return records_.empty(); }
  size_t size() const { return records_.size(); }

 private:
  double Key(const DetectionRecord& record) const;
  void SiftUp(size_t hole, DetectionRecord record);

  RecordOrder order_;
  std::vector<DetectionRecord> records_;
};

}  // namespace varkon
