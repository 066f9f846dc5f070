// The distance and exposure stage as a node: lists of the wrong length are refused and leave
// zero tuning values, and the tuning values divide the distance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "calculators/dol/testing/dol_stage_harness.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Each;
using ::testing::SizeIs;

// Runs the stage on a frame of 9 rows and 17 columns filled with pseudo-random 12-bit samples, and
// compares what it writes with plain integer formulas. The fixture fills both input ports before a
// test opens the stage and keeps the samples in vectors, because the stage overwrites its distance
// surface and the expected values need the originals.
class DistExpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same samples on every run.
    std::mt19937 rng(7);
    distance_.resize(9 * 17);
    luma_.resize(9 * 17);
    for (uint16_t& d : distance_) d = static_cast<uint16_t>(rng() % 4096);
    for (uint16_t& l : luma_) l = static_cast<uint16_t>(rng() % 4096);
    stage_.Port("distance").object_value = testing::Surface<uint16_t>(9, 17, distance_);
    stage_.Port("luma_long").object_value = testing::Surface<uint16_t>(9, 17, luma_);
  }
  std::vector<uint16_t> Distance() {
    return testing::ReadValues<uint16_t>(stage_.Port("distance").GetObject());
  }

  testing::DolStageHarness stage_{"varkon::ZeDolDistExpCalculator"};
  testing::LogCapture log_;
  std::vector<uint16_t> distance_, luma_;
};

TEST_F(DistExpTest, TheContractDefaultsAreRefusedAndLeaveZeros) {
  ASSERT_TRUE(stage_.Open().ok());
  ASSERT_TRUE(stage_.Run().ok());
  // The contract offers one entry for d_ml and two for outofbounds, where the stage wants 32 of
  // each.
  EXPECT_THAT(log_.Matching("Dataport d_ml doesn't contain enough data."), SizeIs(1));
  EXPECT_THAT(log_.Matching("Dataport outofbounds doesn't contain enough data."), SizeIs(1));
  // Every reciprocal is 0.
  EXPECT_THAT(Distance(), Each(0));
  EXPECT_EQ(stage_.Port("luma_bin").GetObject()->shape, (Shape{9, 17}));
  EXPECT_EQ(stage_.Port("long_saturation_coeff_track").AsInt(), 64);
  EXPECT_EQ(stage_.Port("long_saturation_bias_track").AsInt(), 2048);
}

TEST_F(DistExpTest, TuningValuesOf16KeepTheDistanceAlmostAsItIs) {
  *stage_.Port("d_ml").list_value = std::vector<double>(32, 16);
  *stage_.Port("outofbounds").list_value = std::vector<double>(32, 0);
  ASSERT_TRUE(stage_.Open().ok());
  ASSERT_TRUE(stage_.Run().ok());
  const std::vector<uint16_t> got = Distance();
  for (size_t i = 0; i < got.size(); ++i) {
    // The formula returns distances up to 2048 unchanged and larger ones reduced by 1: 1000 stays
    // 1000, and 4000 becomes 16382048 >> 12 = 3999.
    ASSERT_EQ(got[i], std::min((4095 * distance_[i] + 2048) >> 12, 4095)) << i;
  }
  const auto bins = testing::ReadValues<uint8_t>(stage_.Port("luma_bin").GetObject());
  // Twelve bits shifted by 7 leave 32 bins: 130 falls in bin 1 and 4095 in bin 31.
  for (size_t i = 0; i < bins.size(); ++i) ASSERT_EQ(bins[i], std::min(luma_[i] >> 7, 31)) << i;
  // The next frame moves the values toward the votes and tracks the saturation level.
  *stage_.Port("is_first_frame").number_value = 0;
  // The first run changed the surface in place, so the second frame needs a fresh copy of the
  // samples.
  stage_.Port("distance").object_value = testing::Surface<uint16_t>(9, 17, distance_);
  ASSERT_TRUE(stage_.Run().ok());
  EXPECT_NE(stage_.Port("long_saturation_coeff_track").AsInt(), 64);
}

}  // namespace
}  // namespace varkon
