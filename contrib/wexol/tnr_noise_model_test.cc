// The similarity stage's noise-model adaptation over a unit whose histogram the test votes:
// where the line fit runs, where it keeps the model, and how the step weight bounds it.
#include "contrib/wexol/tnr_noise_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"

namespace varkon {
namespace {

constexpr int kBins = 32;

class NoiseModelTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    unit_ = std::make_unique<AdaptiveParameterUnit>(kNoiseModelSize, NoiseModelUnitSettings());
    ASSERT_TRUE(unit_->AllocateHistogram(context_.GetDeviceHandle(DeviceType::kL0).value()).ok());
  }
  void TearDown() override {
    unit_.reset();
    GraphicsTest::TearDown();
  }
  // Every level starts at `level` (32 .. 63: window [16, 272), bins of 8) with the model
  // below; level 0 gets the votes.
  void Vote(const std::vector<int32_t>& level0, int32_t level = 32) {
    for (int i = 0; i < kNoiseModelSize; ++i) {
      model_.d_ml[i] = level;
      model_.d_slopes[i] = 1000;
      model_.d_top[i] = 500;
      model_.outofbounds[i] = 0;
    }
    unit_->SetValues(model_.d_ml);
    std::vector<int32_t> histogram(kNoiseModelSize * kBins, 0);
    std::copy(level0.begin(), level0.end(), histogram.begin());
    ASSERT_TRUE(unit_->Reset(histogram.data()).ok());
  }

  Context context_{static_cast<ID3D11Device*>(nullptr)};
  std::unique_ptr<AdaptiveParameterUnit> unit_;
  NoiseModel model_;
};

// Counts halving from bin `from` for 17 bins: each tail is half the one before it.
std::vector<int32_t> Halving(int from) {
  std::vector<int32_t> bins(kBins, 0);
  for (int k = 0; k <= 16 && from + k < kBins; ++k) bins[from + k] = 1 << (16 - k);
  return bins;
}

TEST_F(NoiseModelTest, AHalvingTailFitsItsSlopeAndIntercept) {
  struct Case {
    const char* name;
    int32_t coeff, limit;
    int32_t level, slope, top;
  };
  // The peak in bin 4 refines to 16 + 4 * 8 + 3 = 51; a level of 48 stays in that bin at any
  // step. log2 of the tail falls by one per bin, 32 units: a slope of 32 * 64 / 2^(3 - 3) =
  // 2048 and an intercept of 0 at the bin's start value 48, so top = 48 * 2048 / 512 = 192.
  const Case cases[] = {
      {"FullStep", 1, 256, 51, 2048, 192},
      {"HalfStep", 1, 128, 50, 1000 + (2048 - 1000) / 2, 500 + (192 - 500 - 1) / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vote(Halving(4), 48);
    AdaptNoiseModel(*unit_, model_, c.coeff, c.limit);
    EXPECT_EQ(model_.d_ml[0], c.level);
    EXPECT_EQ(model_.d_slopes[0], c.slope);
    EXPECT_EQ(model_.d_top[0], c.top);
    EXPECT_EQ(model_.outofbounds[0], 0);
    // Levels without votes stay as they were.
    EXPECT_EQ(model_.d_ml[1], 48);
    EXPECT_EQ(model_.d_slopes[1], 1000);
    EXPECT_EQ(model_.d_top[1], 500);
  }
}

TEST_F(NoiseModelTest, ALevelInBin28OrAboveKeepsItsLine) {
  std::vector<int32_t> bins(kBins, 0);
  bins[29] = 4000;  // the peak moves d_ml to 16 + 29 * 8 + 4 = 252, bin 29
  bins[30] = 4000;
  Vote(bins);
  AdaptNoiseModel(*unit_, model_, 64, 256);  // 64 x 4000 votes: the full step
  EXPECT_GE((model_.d_ml[0] - 16) >> 3, 28);
  EXPECT_EQ(model_.d_slopes[0], 1000);
  EXPECT_EQ(model_.d_top[0], 500);
}

TEST_F(NoiseModelTest, AnEmptyTailBinKeepsTheLineButTheLevelMoves) {
  std::vector<int32_t> bins(kBins, 0);
  bins[5] = 9000;  // all votes in one bin: the tail from bin 6 on is empty
  Vote(bins);
  AdaptNoiseModel(*unit_, model_, 64, 256);
  EXPECT_EQ(model_.d_ml[0], 16 + 5 * 8);
  EXPECT_EQ(model_.d_slopes[0], 1000);
  EXPECT_EQ(model_.d_top[0], 500);
}

TEST_F(NoiseModelTest, UpdateCoeffZeroFreezesTheModelButNotTheEdgeFlag) {
  Vote(Halving(0));  // a peak at the window's start is an edge
  AdaptNoiseModel(*unit_, model_, 0, 256);
  EXPECT_EQ(model_.d_ml[0], 32);
  EXPECT_EQ(model_.d_slopes[0], 1000);
  EXPECT_EQ(model_.d_top[0], 500);
  EXPECT_EQ(model_.outofbounds[0], 1);
}

}  // namespace
}  // namespace varkon
