#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calculators/face_detector/detection_record.h"
#include "calculators/face_detector/detection_text.h"

namespace varkon {
namespace {

using ::testing::ElementsAreArray;

DetectionRecord Record(double score, std::array<double, 4> box, uint32_t id = 0) {
  DetectionRecord record;
  record.score = score;
  record.box = box;
  record.id = id;
  return record;
}

// Pushes the records in order and pops them all; the ids tell them apart.
std::vector<uint32_t> Drain(RecordOrder order, const std::vector<DetectionRecord>& records) {
  DetectionHeap heap(order);
  for (const DetectionRecord& record : records) heap.Push(record);
  std::vector<uint32_t> ids;
  while (!heap.empty()) ids.push_back(heap.Pop().id);
  return ids;
}

TEST(DetectionHeapTest, RecordsLeaveByKeyWithTheHeapTieOrder) {
  struct Case {
    const char* what;
    RecordOrder order;
    std::vector<DetectionRecord> pushed;
    std::vector<uint32_t> popped;
  };
  const std::array<double, 4> unit{0, 0, 1, 1};
  const Case cases[] = {
      {"scores 0.5, 0.9, 0.5",
       RecordOrder::kScore,
       {Record(0.5, unit, 1), Record(0.9, unit, 2), Record(0.5, unit, 3)},
       {2, 1, 3}},
      {"four equal scores a, b, c, d",
       RecordOrder::kScore,
       {Record(0.5, unit, 1), Record(0.5, unit, 2), Record(0.5, unit, 3), Record(0.5, unit, 4)},
       {1, 3, 2, 4}},
      {"distinct scores",
       RecordOrder::kScore,
       {Record(0.1, unit, 1), Record(0.7, unit, 2), Record(0.3, unit, 3), Record(0.9, unit, 4),
        Record(0.5, unit, 5)},
       {4, 2, 5, 3, 1}},
      {"areas 100, 400, 900 whatever the scores",
       RecordOrder::kArea,
       {Record(0.9, {0, 0, 10, 10}, 1), Record(0.1, {20, 0, 40, 20}, 2),
        Record(0.5, {50, 0, 80, 30}, 3)},
       {3, 2, 1}},
      {"one record", RecordOrder::kScore, {Record(0.2, unit, 7)}, {7}},
      {"none", RecordOrder::kScore, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Drain(c.order, c.pushed), ElementsAreArray(c.popped)) << c.what;
  }
}

TEST(DetectionHeapTest, RecordsKeepTheirArraysThroughTheHeap) {
  DetectionHeap heap(RecordOrder::kScore);
  for (int i = 0; i < 5; ++i) {
    DetectionRecord record = Record(0.1 * i, {0, 0, 1, 1}, i);
    record.keypoints.assign(3, i);
    record.pose.assign(2, -i);
    heap.Push(record);
  }
  for (int i = 4; i >= 0; --i) {
    const DetectionRecord record = heap.Pop();
    EXPECT_EQ(record.id, static_cast<uint32_t>(i));
    EXPECT_THAT(record.keypoints, ElementsAreArray(std::vector<double>(3, i)));
    EXPECT_THAT(record.pose, ElementsAreArray(std::vector<double>(2, -i)));
  }
}

TEST(BoxOverlapTest, IntersectionAndIoU) {
  struct Case {
    const char* what;
    std::array<double, 4> a, b;
    double intersection, iou;
  };
  const Case cases[] = {
      {"same box", {0, 0, 10, 10}, {0, 0, 10, 10}, 100, 1},
      {"half overlap", {0, 0, 10, 10}, {5, 0, 15, 10}, 50, 50.0 / 150},
      {"contained", {0, 0, 10, 10}, {2, 2, 4, 4}, 4, 0.04},
      {"touching edges", {0, 0, 10, 10}, {10, 0, 20, 10}, 0, 0},
      {"touching corners", {0, 0, 10, 10}, {10, 10, 20, 20}, 0, 0},
      {"apart", {0, 0, 1, 1}, {5, 5, 6, 6}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(BoxIntersectionArea(c.a, c.b), c.intersection) << c.what;
    EXPECT_DOUBLE_EQ(BoxIntersectionArea(c.b, c.a), c.intersection) << c.what;
    EXPECT_DOUBLE_EQ(IoU(c.a, c.b), c.iou) << c.what;
  }
}

TEST(BoxOverlapTest, TwoBoxesWithoutAreaPassNoThreshold) {
  const double iou = IoU({1, 1, 1, 1}, {1, 1, 1, 1});
  EXPECT_TRUE(std::isnan(iou));
  for (const double threshold : {-1.0, 0.0, 0.5, 1.0}) {
    EXPECT_FALSE(iou > threshold) << threshold;
  }
}

TEST(DetectionListFormTest, IdsAndLifetimesFromLists) {
  struct Case {
    double value;
    uint32_t id;
    uint64_t lifetime;
  };
  const Case cases[] = {
      {7, 7, 7},
      {7.9, 7, 7},
      {-1, 4294967295u, 0},
      {4294967296.0 + 5, 5, 4294967301ull},
      {std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdFromList(c.value), c.id) << c.value;
    EXPECT_EQ(LifetimeFromList(c.value), c.lifetime) << c.value;
    EXPECT_EQ(static_cast<double>(IdFromList(c.value)), static_cast<double>(c.id));
  }
}

TEST(DetectionTextTest, RecordsListsAndIndexMaps) {
  const DetectionRecord record = Record(0.98765, {10, 20, 110, 220}, 7);
  std::string text = "> ";
  FormatDetection(&text, record);
  EXPECT_EQ(text, "> ID 7 BBox [10.00,20.00,110.00,220.00] Score 0.9877");
  EXPECT_EQ(fmt::format("{}", record), "ID 7 BBox [10.00,20.00,110.00,220.00] Score 0.9877");
  EXPECT_EQ(fmt::format("{:.1f}", record), "ID 7 BBox [10.00,20.00,110.00,220.00] Score 0.9877");
  EXPECT_EQ(fmt::format("{}", DetectionRecord()), "ID 0 BBox [0.00,0.00,0.00,0.00] Score 0.0000");
  EXPECT_EQ(fmt::format("{}", Record(1, {0, 0, 1, 1}, 4294967295u)),
            "ID 4294967295 BBox [0.00,0.00,1.00,1.00] Score 1.0000");

  const std::vector<double> list{1, 2.5};
  EXPECT_EQ(fmt::format("centernet bbox [{:.4f}]", NumberList(list)),
            "centernet bbox [1.0000,2.5000]");
  EXPECT_EQ(fmt::format("[{}]", NumberList(list)), "[1,2.5]");
  EXPECT_EQ(fmt::format("[{:.2f}]", NumberList(std::vector<double>())), "[]");

  EXPECT_EQ(FormatIndexMap({{0, 3}, {1, 5}}), "0=3, 1=5, ");
  EXPECT_EQ(FormatIndexMap({}), "");
}

}  // namespace
}  // namespace varkon
