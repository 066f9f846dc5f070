// The blend stage as a node: without a usable short image the long image is taken alone, the
// weights of a frame that grows are filled whole, and memories that are missing or of
// different sizes are refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "calculators/dol/testing/dol_stage_harness.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Each;

std::vector<uint16_t> Random(size_t n, int hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(n);
  for (uint16_t& x : v) x = static_cast<uint16_t>(rng() % (hi + 1));
  return v;
}

class BlendTest : public ::testing::Test {
 protected:
  // Inputs of a full-size frame of rows x columns.
  // Small distances: the exposures mostly agree.
  void Frame(uint64_t rows, uint64_t columns) {
    const uint64_t h2 = rows / 2, w2 = columns / 2;
    stage_.Port("distance").object_value =
        testing::Surface<uint16_t>(h2 / 2, w2 / 2, Random(h2 / 2 * (w2 / 2), 40, 1));
    stage_.Port("img_short_dn").object_value =
        testing::Surface<uint16_t>(h2, w2, Random(h2 * w2, 20000, 2));
    stage_.Port("img_long_dn").object_value =
        testing::Surface<uint16_t>(h2, w2, Random(h2 * w2, 4095, 3));
    normed_ = Random(rows * columns, 30000, 4);
    stage_.Port("img_short_wb").object_value =
        testing::Surface<uint16_t>(rows, columns, Random(rows * columns, 30000, 5));
    stage_.Port("normed_long").object_value = testing::Surface<uint16_t>(rows, columns, normed_);
    stage_.Port("output").object_value = std::make_shared<MemoryObject>(MemoryDesc{});
  }

  testing::DolStageHarness stage_{"varkon::ZeDolBlendCalculator"};
  testing::LogCapture log_;
  std::vector<uint16_t> normed_;
};

TEST_F(BlendTest, AnInvalidShortImageLeavesTheLongImageAloneAlsoWhenTheFrameGrows) {
  *stage_.Port("short_is_invalid").number_value = 1;
  Frame(38, 70);
  ASSERT_TRUE(stage_.Open().ok());
  // 42 rows: a weight map of 10 rows, which would leave the last 2 rows unblended if the final
  // blend were sized by it.
  for (const auto& [rows, columns] : {std::pair{38, 70}, std::pair{88, 136}, std::pair{42, 72}}) {
    SCOPED_TRACE(columns);
    Frame(rows, columns);
    ASSERT_TRUE(stage_.Run().ok());
    const auto short_weight = testing::ReadValues<uint8_t>(stage_.Port("short_weight").GetObject());
    const auto long_weight = testing::ReadValues<uint8_t>(stage_.Port("long_weight").GetObject());
    ASSERT_EQ(short_weight.size(), static_cast<size_t>(rows / 4 * (columns / 4)));
    EXPECT_THAT(short_weight, Each(0));
    EXPECT_THAT(long_weight, Each(128));
    const std::shared_ptr<MemoryObject> output = stage_.Port("output").GetObject();
    EXPECT_EQ(output->shape, (Shape{uint64_t(rows), uint64_t(columns)}));
    // Weight 128 of the long image: the output is the normalised long image itself.
    EXPECT_EQ(testing::ReadValues<uint16_t>(output), normed_);
  }
}

TEST_F(BlendTest, TheWeightsOfAValidShortImageComeFromTheBlendKernel) {
  Frame(38, 70);
  *stage_.Port("etr_slope_updated").list_value = {1024, 1024, 1024, 1024};
  *stage_.Port("etr_inv_slope").list_value = {1024, 1024, 1024, 1024};
  *stage_.Port("etr_bias_updated").list_value = {16384, 16384, 16384, 16384};
  ASSERT_TRUE(stage_.Open().ok());
  ASSERT_TRUE(stage_.Run().ok());
  const auto short_weight = testing::ReadValues<uint8_t>(stage_.Port("short_weight").GetObject());
  const auto long_weight = testing::ReadValues<uint8_t>(stage_.Port("long_weight").GetObject());
  int mixed = 0;
  for (size_t i = 0; i < short_weight.size(); ++i) {
    ASSERT_LE(short_weight[i] + long_weight[i], 128) << i;
    mixed += short_weight[i] > 0 && long_weight[i] > 0;
  }
  EXPECT_GT(mixed, 0);
}

TEST_F(BlendTest, RefusesMissingMemoriesAndFramesOfTwoSizes) {
  Frame(38, 70);
  ASSERT_TRUE(stage_.Open().ok());
  stage_.Port("img_long_dn").object_value.reset();
  EXPECT_EQ(stage_.node.Process().code(), -9);
  Frame(38, 70);
  stage_.Port("normed_long").object_value =
      testing::Surface<uint16_t>(40, 70, std::vector<uint16_t>(40 * 70));
  EXPECT_EQ(stage_.node.Process().code(), -6);
  EXPECT_FALSE(log_.Matching("normed_long and img_short_wb must be frames of one size").empty());
  Frame(38, 70);
  // A distance map of bytes that may not change its format.
  stage_.Port("distance").object_value = std::make_shared<MemoryObject>(
      testing::Desc({9, 17}, MemoryFormat::kL, MemoryLayout::kHw, kMutableShape));
  EXPECT_EQ(stage_.node.Process().code(), -6);
  EXPECT_FALSE(log_.Matching("Only support uin16 format").empty());
}

}  // namespace
}  // namespace varkon
