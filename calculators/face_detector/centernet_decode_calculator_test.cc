/*
 * Runs the CenterNet decoder on tensors whose faces are known and compares the boxes, scores and
 * rotations it puts out. Tensors come either from an encoder that turns boxes into a map, or from
 * Map, which writes single cells so that limits can be hit exactly. A test writes the settings to
 * the ports, then the tensor, runs the node and reads the outputs, which the next run clears.
 * Settings stay on a test's node between runs, so each table sets again those it varies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "calculators/face_detector/testing/detector_tensors.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using testing::CenternetMapLayout;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pointwise;
using testing::SynthFace;
using testing::SynthTensor;

constexpr const char* kDecode = "varkon::CenternetDecodeCalculator";
constexpr double kPi = 3.141592653589793;

// The box is given as corners, x1, y1, x2, y2; the rotation is zero unless the case needs one.
SynthFace Face(std::array<double, 4> box, float score, std::array<double, 3> rotation = {}) {
  SynthFace face;
  face.box = box;
  face.score = score;
  face.rotation = rotation;
  return face;
}

class CenternetDecodeTest : public ::testing::Test {
 protected:
  // The log level outlives a node, and one test lowers it to trace, so it is set both before and
  // after each test.
  void SetUp() override {
    SetLogLevel(kLogInfo);
    ASSERT_TRUE(node_.CreateAndOpen(kDecode).ok());
  }
  void TearDown() override { SetLogLevel(kLogInfo); }

  // Takes effect on an open node because Open only keeps the ports and Process reads their values
  // on each run. The channel count isn't a setting: the decoder takes it from the tensor's shape.
  void Configure(const CenternetMapLayout& layout) {
    *node_.Port("rect_size_scaling").bool_value = layout.rect_size_scaling;
    *node_.Port("scale").number_value = layout.scale;
    *node_.Port("space_to_depth").bool_value = layout.space_to_depth;
    *node_.Port("exp_dimensions").bool_value = layout.exp_dimensions;
  }
  // Overwrites the tensor held by the port, then runs one frame. A failed write is reported, but
  // the status returned is that of the run alone.
  Status Decode(const SynthTensor& tensor) {
    EXPECT_TRUE(testing::WriteTensor(node_.Port("raw_input").GetObject(), tensor));
    return node_.Process();
  }
  std::vector<double> Out(const char* tag) { return node_.Port(tag).AsList(); }

  testing::CalculatorHarness node_;
};

// Boxes in, map, boxes out: the decoder finds every encoded face where it was put.
TEST_F(CenternetDecodeTest, DecodesSynthesisedMapsBackToTheirBoxes) {
  struct Case {
    const char* what;
    CenternetMapLayout layout;
    std::vector<SynthFace> faces;
  };
  CenternetMapLayout plain;
  CenternetMapLayout exp_sizes;
  // The map then holds logarithms of the sizes, and the decoder applies exp before its range
  // check.
  exp_sizes.exp_dimensions = true;
  CenternetMapLayout eight;
  eight.channels = 8;
  CenternetMapLayout wide;  // non-square: widths scale by the width, heights by the height
  wide.height = 32;
  wide.width = 64;
  CenternetMapLayout large;  // a map beyond 256 units of output
  // At 4 units a cell the map covers 96 * 4 = 384. The first face is centred at (332, 342) and the
  // second is 300 high, so both would be dropped under a fixed limit of 256.
  large.height = 96;
  large.width = 96;
  CenternetMapLayout half;
  // With the size factor of 2 a width of 128 is stored as 128 / (32 * 2 * 8) = 0.25. The map still
  // covers 32 * 8 = 256 units, as the centre is not doubled.
  half.space_to_depth = true;
  half.scale = 8;
  half.height = half.width = 32;
  CenternetMapLayout unscaled;
  // Sizes are now counted in cells, and must lie between 0 and 1: 8 / 16 = 0.5 wide and 12 / 16 =
  // 0.75 high.
  unscaled.rect_size_scaling = false;
  unscaled.scale = 16;
  const Case cases[] = {
      {"two faces, scan order",
       plain,
       {Face({100, 20, 140, 60}, 0.6f), Face({30, 150, 94, 214}, 0.9f)}},
      {"logarithmic sizes", exp_sizes, {Face({50, 50, 114, 82}, 0.7f)}},
      {"head rotation", eight, {Face({60, 60, 124, 124}, 0.8f, {kPi / 4, -kPi / 8, kPi / 2})}},
      {"non-square map", wide, {Face({100, 40, 164, 56}, 0.5f), Face({20, 20, 28, 100}, 0.5f)}},
      {"beyond 256 units", large, {Face({300, 310, 364, 374}, 0.9f), Face({8, 8, 108, 308}, 0.9f)}},
      {"space to depth", half, {Face({100, 100, 228, 164}, 0.9f)}},
      {"sizes in cells", unscaled, {Face({40, 40, 48, 52}, 0.3f)}},
  };
  for (const Case& c : cases) {
    const std::optional<SynthTensor> map = testing::EncodeCenternet(c.layout, c.faces);
    ASSERT_TRUE(map) << c.what;
    Configure(c.layout);
    ASSERT_TRUE(Decode(*map).ok()) << c.what;
    std::vector<SynthFace> scan = c.faces;
    // The decoder scans row by row, so faces are expected by the map row of their centre, not by
    // their top edge or by the order in the case. In the case beyond 256 units the centres are at
    // y 342 and 158, so the second face comes out first.
    std::sort(scan.begin(), scan.end(), [&](const SynthFace& a, const SynthFace& b) {
      const double ya = std::floor((a.box[1] + a.box[3]) / 2 / c.layout.scale);
      const double yb = std::floor((b.box[1] + b.box[3]) / 2 / c.layout.scale);
      return ya != yb ? ya < yb : a.box[0] < b.box[0];
    });
    // Boxes get a wider tolerance than scores because the rounding of the stored floats is
    // multiplied by the map size and scale.
    EXPECT_THAT(Out("bbox"), Pointwise(DoubleNear(1e-3), testing::Boxes(scan))) << c.what;
    EXPECT_THAT(Out("score"), Pointwise(DoubleNear(1e-6), testing::Scores(scan))) << c.what;
    if (c.layout.channels == 8) {
      EXPECT_THAT(Out("rotation"), Pointwise(DoubleNear(1e-6), testing::Rotations(scan))) << c.what;
    } else {
      EXPECT_THAT(Out("rotation"), IsEmpty()) << c.what;
    }
  }
}

// A map written cell by cell: heat at (y, x) with its neighbours at 0.1.
struct Peak {
  // Cell indices, row first; both must lie inside the border, since Map also writes the eight
  // cells around. The offsets and sizes are listed x first, unlike the tensor, which stores dy
  // before dx and oy before ox.
  uint64_t y, x;
  float heat, ox, oy, dx, dy;
};
// Builds one image with the decoder's own indexing, plane by plane and row by row; cells that no
// peak touches stay zero.
SynthTensor Map(uint64_t channels, uint64_t h, uint64_t w, const std::vector<Peak>& peaks) {
  SynthTensor t{{1, channels, h, w}, std::vector<float>(channels * h * w, 0.0f)};
  auto at = [&](uint64_t k, uint64_t y, uint64_t x) -> float& {
    return t.values[(k * h + y) * w + x];
  };
  for (const Peak& p : peaks) {
    // The surrounding 0.1 is above the usual threshold of 0.01, so it is the comparison with
    // neighbours that must turn these cells away.
    for (uint64_t y = p.y - 1; y <= p.y + 1; ++y)
      for (uint64_t x = p.x - 1; x <= p.x + 1; ++x) at(0, y, x) = std::max(at(0, y, x), 0.1f);
  }
  // Heat is written in a second pass, so the surroundings of one peak can't change the heat of
  // another next to it, as in the plateau case.
  for (const Peak& p : peaks) {
    at(0, p.y, p.x) = p.heat;
    at(1, p.y, p.x) = p.dy;
    at(2, p.y, p.x) = p.dx;
    at(3, p.y, p.x) = p.oy;
    at(4, p.y, p.x) = p.ox;
  }
  return t;
}

TEST_F(CenternetDecodeTest, PeaksThresholdsAndLimits) {
  struct Case {
    const char* what;
    bool rect_size_scaling, exp_dimensions;
    float threshold;
    SynthTensor map;
    std::vector<double> bbox, score;
  };
  // Scale keeps its default of 4. The first face has its centre at x (20 + 0.5) * 4 = 82 and y 42,
  // and its size is 0.25 * 64 * 4 = 64, hence 50 to 114 and 10 to 74. Equal neighbours don't
  // defeat a peak, so a plateau gives two. Heat must exceed the threshold and a side must exceed
  // 1, so equality drops the face: 0.25 * 4 = 1 is out, 0.5 * 4 = 2 is kept.
  const Case cases[] = {
      {"one face of width and height 64",
       true,
       false,
       0.01f,
       Map(5, 64, 64, {{10, 20, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f}}),
       {50, 10, 114, 74},
       {0.5}},
      {"a plateau gives two faces",
       true,
       false,
       0.01f,
       Map(5, 64, 64,
           {{10, 20, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f}, {10, 21, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f}}),
       {50, 10, 114, 74, 54, 10, 118, 74},
       {0.5, 0.5}},
      {"heat equal to the threshold",
       true,
       false,
       0.5f,
       Map(5, 64, 64, {{10, 20, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f}}),
       {},
       {}},
      {"offset above 1 is dropped, not clamped",
       true,
       false,
       0.01f,
       Map(5, 64, 64, {{10, 20, 0.5f, 1.5f, 0.5f, 0.25f, 0.25f}}),
       {},
       {}},
      {"negative size",
       true,
       false,
       0.01f,
       Map(5, 64, 64, {{10, 20, 0.5f, 0.5f, 0.5f, -0.25f, 0.25f}}),
       {},
       {}},
      {"exp of 0.1 is above 1",
       true,
       true,
       0.01f,
       Map(5, 64, 64, {{10, 20, 0.5f, 0.5f, 0.5f, 0.1f, -1.0f}}),
       {},
       {}},
      {"without scaling a size of 0.25 is 1 wide",
       false,
       false,
       0.01f,
       Map(5, 64, 64, {{10, 20, 0.5f, 0.5f, 0.5f, 0.25f, 0.5f}}),
       {},
       {}},
      {"without scaling a size of 0.5 is 2 wide",
       false,
       false,
       0.01f,
       Map(5, 64, 64, {{10, 20, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}}),
       {81, 41, 83, 43},
       {0.5}},
      {"a face next to the border keeps corners outside the frame",
       true,
       false,
       0.01f,
       Map(5, 64, 64, {{1, 1, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f}}),
       {-26, -26, 38, 38},
       {0.5}},
      {"border cells are never peaks",
       true,
       false,
       0.01f,
       [] {
         // Built by hand because Map can't place a peak on the border. Cells 5, 63 and 24 are (0,
         // 5), (7, 7) and (3, 0).
         SynthTensor t = Map(5, 8, 8, {});
         for (const uint64_t cell : {5u, 8u * 7 + 7, 8u * 3}) {  // top, corner, left edge
           t.values[cell] = 0.9f;
           // Valid offsets and sizes make these cells complete faces, 0.5 * 8 * 4 = 16 units wide,
           // so only the scan's range of 1 to 6 keeps them out.
           for (uint64_t k = 1; k < 5; ++k) t.values[k * 64 + cell] = 0.5f;
         }
         return t;
       }(),
       {},
       {}},
      {"a map below 3 cells finds nothing", true, false, 0.01f, Map(5, 2, 64, {}), {}, {}},
  };
  // One node serves all cases, so the three settings are written each time and nothing carries
  // over from the case before.
  for (const Case& c : cases) {
    *node_.Port("rect_size_scaling").bool_value = c.rect_size_scaling;
    *node_.Port("exp_dimensions").bool_value = c.exp_dimensions;
    *node_.Port("min_score_thresh").number_value = c.threshold;
    ASSERT_TRUE(Decode(c.map).ok()) << c.what;
    EXPECT_THAT(Out("bbox"), Pointwise(DoubleNear(1e-4), c.bbox)) << c.what;
    EXPECT_THAT(Out("score"), Pointwise(DoubleNear(1e-6), c.score)) << c.what;
  }
}

// Space-to-depth doubles the sizes but not the area the map covers: a 64x64 map at scale 4
// still covers 256 units, so a box wider than that is dropped, not kept with corners outside.
TEST_F(CenternetDecodeTest, SpaceToDepthKeepsTheExtentOfTheMap) {
  struct Case {
    const char* what;
    bool space_to_depth;
    float size;
    std::vector<double> bbox;
  };
  // The centre is (24 + 0.5) * 4 = 98 throughout. A size of 0.25 gives 64 units, or 128 when
  // doubled; 0.75 gives 384 and is dropped. 0.5 gives exactly 256, which the limit still admits,
  // with corners at 98 - 128 = -30 and 98 + 128 = 226.
  const Case cases[] = {
      {"plain 64x64 map as before", false, 0.25f, {66, 66, 130, 130}},
      {"doubled size inside the map", true, 0.25f, {34, 34, 162, 162}},
      {"doubled size beyond the map", true, 0.75f, {}},
      {"the widest box the map holds", true, 0.5f, {-30, -30, 226, 226}},
  };
  for (const Case& c : cases) {
    *node_.Port("rect_size_scaling").bool_value = true;
    *node_.Port("space_to_depth").bool_value = c.space_to_depth;
    ASSERT_TRUE(Decode(Map(5, 64, 64, {{24, 24, 0.5f, 0.5f, 0.5f, c.size, c.size}})).ok())
        << c.what;
    EXPECT_THAT(Out("bbox"), Pointwise(DoubleNear(1e-4), c.bbox)) << c.what;
  }
}

TEST_F(CenternetDecodeTest, RotationIsRollYawPitchInRadians) {
  SynthTensor map = Map(8, 16, 16, {{5, 6, 0.9f, 0.5f, 0.5f, 0.25f, 0.25f}});
  // Each plane has 16 * 16 = 256 values, so channel k of this cell is at k * 256 + 86.
  const uint64_t cell = 5 * 16 + 6;
  map.values[5 * 256 + cell] = 1;  // yaw
  map.values[6 * 256 + cell] = 0;  // pitch
  map.values[7 * 256 + cell] = 1;  // negated roll
  *node_.Port("rect_size_scaling").bool_value = true;
  ASSERT_TRUE(Decode(map).ok());
  // The channels count quarter turns, so 1 becomes pi / 2. Roll is stored last and negated but
  // comes out first, then yaw and pitch.
  EXPECT_THAT(Out("rotation"), Pointwise(DoubleNear(1e-12), {-kPi / 2, kPi / 2, 0.0}));
  EXPECT_EQ(Out("score").size(), 1u);
}

TEST_F(CenternetDecodeTest, OnlyTheFirstImageOfABatchIsDecoded) {
  const SynthTensor first = Map(5, 16, 16, {{4, 4, 0.9f, 0.5f, 0.5f, 0.25f, 0.25f}});
  const SynthTensor second = Map(5, 16, 16, {{10, 10, 0.8f, 0.5f, 0.5f, 0.25f, 0.25f}});
  SynthTensor batch{{2, 5, 16, 16}, first.values};
  // The second image starts at value 5 * 256 = 1280. The decoder indexes from the start of the
  // tensor and ignores the batch size, so the face with score 0.8 must not appear.
  batch.values.insert(batch.values.end(), second.values.begin(), second.values.end());
  *node_.Port("rect_size_scaling").bool_value = true;
  ASSERT_TRUE(Decode(batch).ok());
  EXPECT_THAT(Out("score"), Pointwise(DoubleNear(1e-6), {0.9}));
  // Extra leading dimensions fold into the batch.
  batch.shape = {2, 1, 5, 16, 16};
  ASSERT_TRUE(Decode(batch).ok());
  EXPECT_THAT(Out("score"), Pointwise(DoubleNear(1e-6), {0.9}));
}

TEST_F(CenternetDecodeTest, FailuresLeaveTheOutputsEmpty) {
  struct Case {
    const char* what;
    Shape shape;
    MemoryFormat format;
    bool drop_object;
    int32_t code;
    const char* message;
  };
  // A tensor of three dimensions is no failure: it is read as [1,5,8,8]. The byte tensor has the
  // right shape but only 320 bytes, room for 80 floats where 320 are needed, so it is refused
  // before any value is read.
  const Case cases[] = {
      {"no tensor", {1, 5, 8, 8}, MemoryFormat::kFloat32, true, -7, "Can't get memory"},
      {"six channels",
       {1, 6, 8, 8},
       MemoryFormat::kFloat32,
       false,
       -19,
       "Raw input shape must have 5 or 8 channels. [1,6,8,8]"},
      {"three dimensions", {5, 8, 8}, MemoryFormat::kFloat32, false, 0, nullptr},
      {"bytes, not floats", {1, 5, 8, 8}, MemoryFormat::kL, false, -99, "can't hold [1,5,8,8]"},
  };
  for (const Case& c : cases) {
    // A new node for each case, since the case changes its tensor's format and shape or removes
    // the tensor.
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.CreateAndOpen(kDecode).ok());
    *node.Port("bbox").list_value = {1, 2, 3, 4};
    *node.Port("score").list_value = {1};
    *node.Port("rotation").list_value = {1, 2, 3};
    // The outputs were just filled with old values: they must be gone even when the tensor is
    // missing, which holds because Process clears them before its first check.
    const std::shared_ptr<MemoryObject> object = node.Port("raw_input").GetObject();
    object->mutable_mask |= kMutableFormat;
    ASSERT_TRUE(object->SetFormat(c.format).ok()) << c.what;
    ASSERT_TRUE(object->SetShape(c.shape).ok()) << c.what;
    // Comes last because the object is configured through the same port; the local pointer keeps
    // it alive, and only the port loses it.
    if (c.drop_object) node.Port("raw_input").object_value.reset();
    // Started after the set-up, so the count of one covers lines written by this run.
    testing::LogCapture capture;
    EXPECT_EQ(node.Process().code(), c.code) << c.what;
    if (c.message) {
      EXPECT_EQ(capture.Matching(c.message).size(), 1u) << c.what;
    }
    EXPECT_THAT(node.Port("bbox").AsList(), IsEmpty()) << c.what;
    EXPECT_THAT(node.Port("score").AsList(), IsEmpty()) << c.what;
    EXPECT_THAT(node.Port("rotation").AsList(), IsEmpty()) << c.what;
  }
}

TEST_F(CenternetDecodeTest, TraceLinesOnlyAtLevelZero) {
  SynthTensor map = Map(8, 16, 16, {{5, 6, 0.9f, 0.5f, 0.5f, 0.25f, 0.25f}});
  // Channel 7 holds the negated roll in quarter turns: -0.5 gives 0.5 * 90 = 45 degrees.
  map.values[7 * 256 + 5 * 16 + 6] = -0.5f;  // roll of 45 degrees
  *node_.Port("rect_size_scaling").bool_value = true;
  // Written once, outside the capture, so that both levels decode the same map and only lines from
  // Process are compared.
  ASSERT_TRUE(testing::WriteTensor(node_.Port("raw_input").GetObject(), map));
  for (const int32_t level : {kLogDebug, kLogTrace}) {
    SetLogLevel(level);
    testing::LogCapture capture;
    ASSERT_TRUE(node_.Process().ok());
    if (level != kLogTrace) {
      EXPECT_THAT(capture.lines(), IsEmpty());
      continue;
    }
    // The location is printed row first, the offsets x first. The box follows from the centre (26,
    // 22) and a size of 0.25 * 16 * 4 = 16. Degrees appear in the log only; the output port keeps
    // radians.
    EXPECT_THAT(capture.lines(),
                ElementsAre("[varkon][trace] [centernet_decode_calculator] heatmap loc: (5, 6), "
                            "ox oy dx dy = 0.5 0.5 0.25 0.25",
                            "[varkon][trace] centernet bbox [18.0000,14.0000,34.0000,30.0000]",
                            "[varkon][trace] centernet score [0.90]",
                            "[varkon][trace] centernet rotation [roll, yaw, pitch, ...] = "
                            "[45.00,0.00,0.00]"));
  }
}

}  // namespace
}  // namespace varkon
