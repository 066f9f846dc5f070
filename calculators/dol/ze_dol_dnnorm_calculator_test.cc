// The normalisation stage as a node: its surfaces follow the frame size, the exposure ratio
// starts from its inputs, and inputs it cannot use are refused or logged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "calculators/dol/testing/dol_stage_harness.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

// Drives the normalisation node through a harness that holds its ports. A test puts two Bayer
// frames on the inputs, opens the stage, runs it and reads back surface shapes, the four-entry
// slope and bias lists, or captured log lines. Where a test runs the stage twice, it rewrites just
// the ports whose change it wants to see. The refusal test instead opens without frames and feeds
// unusable ones straight to the node.
class DnNormTest : public ::testing::Test {
 protected:
  // Both exposures get the same size and the same flat level of 1000, so the expected slopes do
  // not depend on picture content.
  void Frames(uint64_t rows, uint64_t columns) {
    const std::vector<uint16_t> values(rows * columns, 1000);
    stage_.Port("frame_short").object_value = testing::BayerBuffer(rows, columns, values);
    stage_.Port("frame_long").object_value = testing::BayerBuffer(rows, columns, values);
  }
  // The shape is returned by value, so a later run that reshapes the surface cannot alter a result
  // already taken.
  Shape ShapeOf(const char* tag) { return stage_.Port(tag).GetObject()->shape; }

  testing::DolStageHarness stage_{"varkon::ZeDolDnNormCalculator"};
  testing::LogCapture log_;
};

TEST_F(DnNormTest, SurfacesFollowTheFrameSize) {
  Frames(1088, 1928);
  ASSERT_TRUE(stage_.Open().ok());
  // These sizes are checked before the first run, so Open alone must have shaped the surfaces from
  // the frames on the ports. A quarter of 1088 x 1928 is 272 x 482, and a half is 544 x 964.
  EXPECT_EQ(ShapeOf("distance"), (Shape{272, 482}));
  EXPECT_EQ(ShapeOf("luma_long"), (Shape{272, 482}));
  EXPECT_EQ(ShapeOf("img_short_dn"), (Shape{544, 964}));
  EXPECT_EQ(ShapeOf("normed_long_dn"), (Shape{544, 964}));
  EXPECT_EQ(ShapeOf("img_short_wb"), (Shape{1088, 1928}));
  EXPECT_EQ(ShapeOf("normed_long"), (Shape{1088, 1928}));
  ASSERT_TRUE(stage_.Run().ok());
  EXPECT_THAT(stage_.List("etr_slope_updated"), ElementsAre(640, 640, 640, 640));
  // The inverse is in fixed point with 1024 as one: 1024 x 1024 / 640 = 1638.4, which is cut to
  // 1638.
  EXPECT_THAT(stage_.List("etr_inv_slope"), ElementsAre(1638, 1638, 1638, 1638));
  EXPECT_THAT(stage_.List("etr_bias_updated"), ElementsAre(0, 0, 0, 0));
  // A new size reshapes every surface.
  Frames(38, 70);
  ASSERT_TRUE(stage_.Run().ok());
  // Sizes that do not divide evenly round down: 38 / 4 = 9.5 gives 9 and 70 / 4 = 17.5 gives 17.
  EXPECT_EQ(ShapeOf("distance"), (Shape{9, 17}));
  EXPECT_EQ(ShapeOf("img_short_dn"), (Shape{19, 35}));
  EXPECT_EQ(ShapeOf("luma_long"), (Shape{9, 17}));
}

TEST_F(DnNormTest, ADownscaleRatioOtherThanTwoIsLoggedAndTwoIsUsed) {
  Frames(38, 70);
  *stage_.Port("log_downscale_ratio").number_value = 3;
  ASSERT_TRUE(stage_.Open().ok());
  ASSERT_TRUE(stage_.Run().ok());
  EXPECT_THAT(log_.Matching("log_downscale_ratio 3 is not supported"), SizeIs(1));
  // Half of 38 x 70 shows that two was used; a ratio of three would give 12 x 23.
  EXPECT_EQ(ShapeOf("img_short_dn"), (Shape{19, 35}));
}

TEST_F(DnNormTest, UserValuesOfTheWrongLengthKeepTheSlopes) {
  Frames(38, 70);
  *stage_.Port("etr_estim_enable").number_value = 0;
  *stage_.Port("etr_slope_user").list_value = {1024, 1024, 1024, 1024};
  *stage_.Port("etr_bias_user").list_value = {8, 8, 8, 8};
  ASSERT_TRUE(stage_.Open().ok());
  ASSERT_TRUE(stage_.Run().ok());
  // With estimation off, the first run takes the four user slopes as they are; 1024 is its own
  // inverse, as 1024 x 1024 / 1024 = 1024.
  EXPECT_THAT(stage_.List("etr_slope_updated"), ElementsAre(1024, 1024, 1024, 1024));
  EXPECT_THAT(stage_.List("etr_inv_slope"), ElementsAre(1024, 1024, 1024, 1024));
  *stage_.Port("etr_slope_user").list_value = {2048, 2048, 2048};
  *stage_.Port("is_first_frame").number_value = 0;
  // Three slopes against four biases must be logged without failing the run, and the slopes of the
  // first run must survive.
  ASSERT_TRUE(stage_.Run().ok());
  EXPECT_THAT(log_.Matching("Slope or bias doesn't contain correct data"), SizeIs(1));
  EXPECT_THAT(stage_.List("etr_slope_updated"), ElementsAre(1024, 1024, 1024, 1024));
}

TEST_F(DnNormTest, AGainRatioWithoutAPreviousGainLeavesTheSlopes) {
  Frames(38, 70);
  *stage_.Port("wb_gains_prev").list_value = {0, 4096, 4096, 4096};
  *stage_.Port("wb_gains").list_value = {4096, 8192, 4096, 4096};
  ASSERT_TRUE(stage_.Open().ok());
  ASSERT_TRUE(stage_.Run().ok());
  // The second entry doubles with its gain, 8192 / 4096 = 2, so 640 becomes 1280. The first has a
  // previous gain of 0, which gives no ratio, and stays at 640.
  EXPECT_THAT(stage_.List("etr_slope_updated"), ElementsAre(640, 1280, 640, 640));
  EXPECT_THAT(stage_.List("etr_bias_updated"), ElementsAre(0, -16384, 0, 0));
}

TEST_F(DnNormTest, Refusals) {
  ASSERT_TRUE(stage_.Open().ok());
  const std::vector<uint16_t> values(38 * 70, 0);
  const struct {
    const char* name;
    std::shared_ptr<MemoryObject> short_frame, long_frame;
    int32_t code;
    const char* message;
  } cases[] = {
      {"no_long", testing::BayerBuffer(38, 70, values), nullptr, -9, "Can't get memory!"},
      {"rank_1", std::make_shared<MemoryObject>(
                     testing::Desc({70}, MemoryFormat::kUint16, MemoryLayout::kNchw, 0)),
       testing::BayerBuffer(38, 70, values), -9, "Memory shape error!"},
      {"bytes", std::make_shared<MemoryObject>(
                    testing::Desc({38, 70}, MemoryFormat::kL, MemoryLayout::kNchw, 0)),
       testing::BayerBuffer(38, 70, values), -6, "Only support uin16 format"},
      {"image", std::make_shared<MemoryObject>(
                    testing::Desc({38, 70}, MemoryFormat::kUint16, MemoryLayout::kHw, 0)),
       testing::BayerBuffer(38, 70, values), -6, "must be a Level Zero buffer, not an image"},
      {"long_too_small", testing::BayerBuffer(38, 70, values),
       testing::BayerBuffer(30, 70, std::vector<uint16_t>(30 * 70)), -6,
       "does not fit its memory"},
  };
  // The log is not cleared between cases, so each case expects a message of its own; a shared text
  // could be matched by an earlier case.
  for (const auto& c : cases) {
    stage_.Port("frame_short").object_value = c.short_frame;
    stage_.Port("frame_long").object_value = c.long_frame;
    EXPECT_EQ(stage_.node.Process().code(), c.code) << c.name;
    EXPECT_THAT(log_.Matching(c.message), ::testing::Not(::testing::IsEmpty())) << c.name;
  }
}

}  // namespace
}  // namespace varkon
