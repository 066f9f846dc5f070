// The sharpening calculator's checks of its frames and the shapes it gives its maps.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "calculators/core/test_frames.h"
#include "calculators/zero/testing/ze_calculator_test.h"

namespace varkon {
namespace {

// Every test starts with a node that is already created and opened; the tests only set the input
// frame, run the node and read its ports, its log and its task.
class ZeCasliteTest : public testing::ZeCalculatorTest {
 protected:
  void SetUp() override {
    ZeCalculatorTest::SetUp();
    Create("varkon::ZeCasliteCalculator");
    // A fatal failure here makes gtest skip the test body, so no test runs on a node that did not
    // open.
    ASSERT_TRUE(Open().ok());
  }
};

TEST_F(ZeCasliteTest, RefusedFrames) {
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> frame;
    StatusCode code;
    const char* message;
  };
  // Each frame is wrong in one respect only: the grey one has two dimensions, and the
  // one-dimensional one is nv12. That way each message can be tied to its own check.
  const Case cases[] = {
      {"no memory", nullptr, StatusCode::kCalculatorAborted, "Can't get memory!"},
      {"grey", testing::MakeFrame({48, 64}, MemoryFormat::kL, 0), StatusCode::kUnsupported,
       "Only support nv12 format"},
      {"one dimension", testing::MakeFrame({64}, MemoryFormat::kNv12, 0), StatusCode::kUnsupported,
       "cas lite only supports 2d image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases run on one node and one log. Without this, a message left by an earlier case could
    // satisfy the check.
    log_.Clear();
    Port("input_upscaled").object_value = c.frame;
    EXPECT_EQ(Run(), c.code);
    EXPECT_FALSE(log_.Matching(c.message).empty());
    EXPECT_EQ(node().interface.GetTask(), nullptr);
  }
}

TEST_F(ZeCasliteTest, GroupCountsFollowTheFrameSize) {
  struct Case {
    uint64_t w, h;
    const char* metric;  // the groups of the three metric kernels
    const char* blend;
  };
  // The metric kernels take one group per 8x8 pixels and the blend one per 16x4, both rounded up.
  // For 38x22 that is 38/8 = 4.75 -> 5 and 22/8 = 2.75 -> 3, then 38/16 -> 3 and 22/4 = 5.5 -> 6.
  const Case cases[] = {
      {1920, 1080, "groups (240, 135, 1)", "groups (120, 270, 1)"},
      {1280, 720, "groups (160, 90, 1)", "groups (80, 180, 1)"},
      {38, 22, "groups (5, 3, 1)", "groups (3, 6, 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    log_.Clear();
    // Shapes list rows first, so the height comes before the width, the reverse of the group
    // counts.
    Port("input_upscaled").object_value = testing::MakeFrame({c.h, c.w}, MemoryFormat::kNv12, 0);
    ASSERT_TRUE(Run().ok());
    for (const char* kernel : {"calc_luma_bin", "smetric_apu", "minmax_tmetric"}) {
      EXPECT_FALSE(log_.Matching(fmt::format("Kernel cas_lite::{} {}", kernel, c.metric)).empty())
          << kernel;
    }
    EXPECT_FALSE(log_.Matching(fmt::format("Kernel cas_lite::cas_blend {}", c.blend)).empty());
  }
}

TEST_F(ZeCasliteTest, AnUnshapedOutputAndTheMapsTakeTheFrameSize) {
  Port("input_upscaled").object_value = testing::MakeFrame({1080, 1920}, MemoryFormat::kNv12, 0);
  ASSERT_TRUE(Run().ok());
  const auto shape = [&](const char* tag) { return Port(tag).GetObject()->shape; };
  const auto format = [&](const char* tag) { return Port(tag).GetObject()->format; };
  // An nv12 shape counts the luma rows only, so the output is 1080 rows high in its shape, without
  // the chroma.
  EXPECT_EQ(shape("frame_out"), (Shape{1080, 1920}));
  EXPECT_EQ(format("frame_out"), MemoryFormat::kNv12);
  for (const char* tag : {"derivatives", "ymin", "ymax"})
    EXPECT_EQ(shape(tag), (Shape{1080, 1920})) << tag;
  // These maps are half the frame in both directions: 1080/2 = 540 and 1920/2 = 960.
  for (const char* tag : {"mean_luma_bin", "valid_y", "signal_metric", "texture_metric",
                          "frame_alfa_os", "frame_alfa_us"}) {
    EXPECT_EQ(shape(tag), (Shape{540, 960})) << tag;
  }
  EXPECT_EQ(format("derivatives"), MemoryFormat::kUint16);
  EXPECT_EQ(format("frame_alfa_us"), MemoryFormat::kUint16);
  EXPECT_EQ(format("signal_metric"), MemoryFormat::kL);
  // The counterpart of RefusedFrames, where the task stays null: an accepted frame leaves one on
  // the interface.
  EXPECT_NE(node().interface.GetTask(), nullptr);
}

}  // namespace
}  // namespace varkon
