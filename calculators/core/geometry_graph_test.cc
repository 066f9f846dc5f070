// Geometry nodes wired in a session: relative centre boxes from a graph input are turned
// into pixel corners and suppressed, and the kept boxes read from graph outputs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

constexpr const char* kGraph = R"({
  "tag": "geometry_test",
  "version": 2,
  "calculators": [
    {"tag": "boxes", "type": "varkon::ListSourceCalculator"},
    {"tag": "scores", "type": "varkon::ListSourceCalculator"},
    {"tag": "to_pixels", "type": "varkon::BoundingBoxTransformCalculator"},
    {"tag": "nms", "type": "varkon::NonMaxSuppressionCalculator"},
    {"tag": "kept", "type": "varkon::ListResultCalculator"},
    {"tag": "confidence", "type": "varkon::ListResultCalculator"}
  ],
  "flow": [
    {"from": "boxes", "to": "to_pixels", "src": ["source"], "dst": ["input_box"]},
    {"from": "to_pixels", "to": "nms", "src": ["output_box"], "dst": ["bbox"]},
    {"from": "scores", "to": "nms", "src": ["source"], "dst": ["score"]},
    {"from": "nms", "to": "kept", "src": ["bbox_out"], "dst": ["result"]},
    {"from": "nms", "to": "confidence", "src": ["confidence"], "dst": ["result"]}
  ],
  "inputs": {
    "to_pixels:input_type": "cxywh",
    "to_pixels:input_range": "relative",
    "to_pixels:output_type": "xyxy",
    "to_pixels:frame_shape": [100, 200],
    "nms:nms_method": "weighted"
  }
})";

class GeometryGraphTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  testing::SessionHarness harness_;
};

TEST_F(GeometryGraphTest, RelativeBoxesAreSuppressedInPixels) {
  ASSERT_TRUE(harness_.Start(kGraph).ok());
  // Two equal-scored boxes of one object, and one apart.
  ASSERT_TRUE(harness_.SetList("boxes:source",
                               {0.25, 0.5, 0.1, 0.2, 0.26, 0.5, 0.1, 0.2, 0.75, 0.5, 0.1, 0.2}));
  ASSERT_TRUE(harness_.SetList("scores:source", {0.5, 0.5, 0.4}));
  ASSERT_TRUE(harness_.Run().ok());
  EXPECT_THAT(harness_.List("kept:result"),
              Pointwise(DoubleNear(1e-9), {41.0, 40.0, 61.0, 60.0, 140.0, 40.0, 160.0, 60.0}));
  EXPECT_THAT(harness_.List("confidence:result"), ElementsAre(0.5, 0.4));

  // No detections on the next frame clear the outputs.
  ASSERT_TRUE(harness_.SetList("boxes:source", {}));
  ASSERT_TRUE(harness_.SetList("scores:source", {}));
  ASSERT_TRUE(harness_.Run().ok());
  EXPECT_THAT(harness_.List("kept:result"), ::testing::IsEmpty());

  // A box list that lost a value stops the frame at the transform.
  ASSERT_TRUE(harness_.SetList("boxes:source", {0.25, 0.5, 0.1, 0.2, 0.5}));
  ASSERT_TRUE(harness_.SetList("scores:source", {0.5}));
  EXPECT_FALSE(harness_.Run().ok());
}

}  // namespace
}  // namespace varkon
