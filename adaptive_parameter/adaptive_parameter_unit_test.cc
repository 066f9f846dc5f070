// The adaptive unit on the CPU Level Zero driver's shared memory: settings blocks, window
// placement, the refined peak search and the bounded step, checked against values worked out
// by hand from the integer rules.
#include "adaptive_parameter/adaptive_parameter_unit.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"

namespace varkon {
namespace {

using Hw = AdaptiveParameterUnit::HwParameters;
// The blocks of the noise-reduction similarity stage, the sharpener and the HDR distance stage.
constexpr Hw kNoiseBlock = {11, 11, 5, 1, 20, true, true, 10, 5, 15, 8};
constexpr Hw kSharpenBlock = {11, 11, 4, -1, 20, true, true, 10, 5, 17, 8};
constexpr Hw kHdrBlock = {12, 12, 4, 0, 20, true, true, 10, 5, 15, 8};

class AdaptiveParameterUnitTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    handle_ = context_.GetDeviceHandle(DeviceType::kL0).value();
  }
  void TearDown() override { GraphicsTest::TearDown(); }

  // A one-value unit with its window placed around `value` and the given bins voted.
  std::unique_ptr<AdaptiveParameterUnit> UnitAround(const Hw& hw, int32_t value,
                                                    const std::vector<int32_t>& bins) {
    auto unit = std::make_unique<AdaptiveParameterUnit>(1, hw);
    EXPECT_TRUE(unit->AllocateHistogram(handle_).ok());
    unit->SetValues(&value);
    std::vector<int32_t> histogram(unit->bins(), 0);
    std::copy(bins.begin(), bins.end(), histogram.begin());
    EXPECT_TRUE(unit->Reset(histogram.data()).ok());
    return unit;
  }

  Context context_{static_cast<ID3D11Device*>(nullptr)};
  DeviceHandle handle_;
};

std::vector<int32_t> Bins(int n, std::initializer_list<std::pair<int, int32_t>> set) {
  std::vector<int32_t> bins(n, 0);
  for (const auto& [bin, count] : set) bins[bin] = count;
  return bins;
}

TEST_F(AdaptiveParameterUnitTest, SettingsBlocksAreCheckedByEveryRule) {
  struct Case {
    const char* name;
    Hw hw;
    bool valid;
  };
  auto with = [](Hw hw, auto change) {
    change(hw);
    return hw;
  };
  const Case cases[] = {
      {"noise", kNoiseBlock, true},
      {"sharpen", kSharpenBlock, true},
      {"hdr", kHdrBlock, true},
      {"bins below 3",
       with(kNoiseBlock,
            [](Hw& h) {
              h.binBits = 2;
              h.rangeMargin = -1;
            }),
       false},
      {"bins above margin + 8", with(kNoiseBlock, [](Hw& h) { h.binBits = 10; }), false},
      {"bins below margin + 3", with(kNoiseBlock, [](Hw& h) { h.rangeMargin = 3; }), false},
      {"margin below -1", with(kSharpenBlock, [](Hw& h) { h.rangeMargin = -2; }), false},
      {"rate above weight", with(kNoiseBlock, [](Hw& h) { h.rateBits = 16; }), false},
      {"reciprocal below table", with(kNoiseBlock, [](Hw& h) { h.reciprocalBits = 4; }), false},
      {"window below value", with(kNoiseBlock, [](Hw& h) { h.windowBits = 10; }), false},
      {"reserved 0", with(kNoiseBlock, [](Hw& h) { h.reserved = 0; }), false},
      {"no value bits", with(kNoiseBlock, [](Hw& h) { h.valueBits = 0; }), false},
      {"window past 32-bit shifts", with(kNoiseBlock, [](Hw& h) { h.windowBits = 40; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    AdaptiveParameterUnit unit(4, c.hw);
    EXPECT_EQ(unit.Validate().ok(), c.valid);
    EXPECT_EQ(log_.Matching("Adaptive Parameter Unit Error: invalid HW-parameters").empty(),
              c.valid);
    // An invalid block never gets a histogram, so nothing downstream reads one.
    EXPECT_EQ(unit.AllocateHistogram(handle_).ok(), c.valid);
    EXPECT_EQ(unit.HasHistogram(), c.valid);
  }
}

TEST_F(AdaptiveParameterUnitTest, ReciprocalTableRoundsToNearest) {
  AdaptiveParameterUnit unit(1, kSharpenBlock);
  const std::vector<int32_t>& table = unit.reciprocals();
  ASSERT_EQ(table.size(), 32u);
  const std::pair<int, int32_t> entries[] = {{1, 1024}, {2, 512},  {3, 341}, {6, 171},
                                             {7, 146},  {10, 102}, {24, 43}, {32, 32}};
  for (const auto& [k, expected] : entries) EXPECT_EQ(table[k - 1], expected) << "k " << k;
}

TEST_F(AdaptiveParameterUnitTest, WindowsStartAtHalfThePowerOfTwoBelowTheValue) {
  struct Case {
    Hw hw;
    int32_t value;
    int32_t shift;
    int32_t offset;
  };
  const Case cases[] = {
      {kNoiseBlock, 0, 0, 0},      {kNoiseBlock, 1, 0, 0},      {kNoiseBlock, 32, 3, 16},
      {kNoiseBlock, 2047, 6, 512}, {kNoiseBlock, -5, 0, 0},     {kNoiseBlock, 5000, 6, 512},
      {kSharpenBlock, 0, 0, 0},    {kSharpenBlock, 100, 3, 32}, {kSharpenBlock, 2, 0, 1},
      {kHdrBlock, 256, 6, 128},    {kHdrBlock, 4095, 8, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "value " << c.value << " bins " << c.hw.binBits);
    auto unit = UnitAround(c.hw, c.value, {});
    EXPECT_EQ(unit->shifts()[0], c.shift);
    EXPECT_EQ(unit->offsets()[0], c.offset);
    // Values are held inside [0, 2^valueBits - 1].
    EXPECT_EQ(unit->values()[0], std::clamp(c.value, 0, (1 << c.hw.valueBits) - 1));
  }
}

TEST_F(AdaptiveParameterUnitTest, FindPeakWorkedCases) {
  // The noise block around 32: shift 3, offset 16, 32 bins of 8 from 16.
  struct Case {
    const char* name;
    std::vector<int32_t> bins;
    int32_t peak;
    uint32_t count;
  };
  const Case cases[] = {
      {"empty", Bins(32, {}), -1, 0},
      {"only the last bin", Bins(32, {{31, 5}}), 268, 5},
      {"last bin guarded", Bins(32, {{10, 3}, {31, 100}}), 96, 3},
      {"last bin beside the best", Bins(32, {{30, 5}, {31, 9}}), 268, 9},
      {"ties 3 and 7: the lower wins", Bins(32, {{3, 4}, {7, 4}}), 40, 4},
      {"flat at bin 0: exactly base", Bins(32, {{0, 6}, {1, 6}}), 16, 6},
      {"peak in bin 0 pulled left", Bins(32, {{0, 8}, {1, 4}}), 12, 8},
      {"refined toward the right", Bins(32, {{9, 2}, {10, 8}, {11, 6}}), 99, 8},
      {"large counts scaled down", Bins(32, {{10, 1000}, {11, 500}}), 99, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto unit = UnitAround(kNoiseBlock, 32, c.bins);
    uint32_t count = 99;
    EXPECT_EQ(unit->FindPeak(0, &count), c.peak);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(AdaptiveParameterUnitTest, AValueOfZeroHasAPeakOfZeroNotNone) {
  auto unit = UnitAround(kNoiseBlock, 0, Bins(32, {{0, 8}, {1, 4}}));
  uint32_t count = 0;
  EXPECT_EQ(unit->FindPeak(0, &count), 0);
  EXPECT_EQ(count, 8u);
}

TEST_F(AdaptiveParameterUnitTest, UpdateStepsAndTheEdgeFlag) {
  // The sharpening block around 100: shift 3, offset 32, last bin from 152.
  struct Step {
    const char* name;
    int32_t value;
    std::vector<int32_t> bins;
    int32_t factor, rate;
    uint8_t edge_in;
    int32_t weight;
    int32_t value_after;
    uint8_t edge_out;
  };
  const Step steps[] = {
      // Peak 96 inside: the caller's rate 128 caps the weight at half the full step.
      {"inside, half rate", 100, Bins(16, {{8, 1000}}), 164, 128, 0, 65536, 98, 0},
      {"inside, small count", 100, Bins(16, {{8, 10}}), 164, 128, 0, 1640, 100, 0},
      // Peak 28, at the window's start: the full rate, and the flag is set.
      {"at the edge", 100, Bins(16, {{0, 1000}}), 164, 128, 0, 131072, 28, 1},
      // Inside with the flag set: the full rate once more, then the flag clears.
      {"inside after an edge", 100, Bins(16, {{8, 1000}}), 164, 128, 1, 131072, 96, 0},
      {"no peak", 100, Bins(16, {}), 164, 128, 1, 0, 100, 0},
      // n x f = 2^32, which wraps to 0 in 32 bits; compared in 64 it is capped.
      {"64-bit product", 100, Bins(16, {{8, 65536}}), 65536, 128, 0, 65536, 98, 0},
      // A rate far above the full rate still leaves the value inside the range.
      {"huge rate", 2000, Bins(16, {{8, 1 << 20}}), 1 << 20, 1 << 22, 0, INT32_MAX, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    auto unit = UnitAround(kSharpenBlock, s.value, s.bins);
    uint8_t edge = s.edge_in;
    EXPECT_EQ(unit->Update(0, s.factor, s.rate, &edge), s.weight);
    EXPECT_EQ(unit->values()[0], s.value_after);
    EXPECT_EQ(edge, s.edge_out);
  }
}

TEST_F(AdaptiveParameterUnitTest, ValuesNeverLeaveTheirRange) {
  // A far peak above, moved with a rate beyond the full one, overshoots and is held at 2047.
  auto unit = UnitAround(kSharpenBlock, 1500, Bins(16, {{14, 1 << 20}}));
  uint8_t edge = 0;
  unit->Update(0, 1 << 20, 1 << 22, &edge);
  EXPECT_EQ(unit->values()[0], 2047);
}

TEST_F(AdaptiveParameterUnitTest, WithoutAHistogramNothingIsReadOrWritten) {
  AdaptiveParameterUnit unit(16, kSharpenBlock);
  std::array<int32_t, 16> values;
  values.fill(100);
  unit.SetValues(values.data());
  log_.Clear();
  EXPECT_EQ(unit.Reset(), StatusCode::kBadAlloc);
  EXPECT_FALSE(log_.Matching("no histogram").empty());
  EXPECT_EQ(unit.shifts()[0], 3);  // the windows still follow the values
  uint32_t count = 7;
  EXPECT_EQ(unit.FindPeak(0, &count), -1);
  EXPECT_EQ(count, 0u);
  uint8_t edge = 1;
  EXPECT_EQ(unit.Update(0, 164, 128, &edge), 0);
  EXPECT_EQ(edge, 0);
  EXPECT_EQ(unit.values()[0], 100);
  std::array<int32_t, 16> copy;
  copy.fill(-1);
  unit.ReadHistogram(0, copy.data(), copy.size());
  EXPECT_EQ(copy[0], -1);
}

TEST_F(AdaptiveParameterUnitTest, ResetClearsAndReadHistogramKeepsToItsCapacity) {
  AdaptiveParameterUnit unit(2, kSharpenBlock);
  ASSERT_TRUE(unit.AllocateHistogram(handle_).ok());
  for (size_t i = 0; i < unit.histogram_size(); ++i) unit.histogram()[i] = static_cast<int32_t>(i);
  std::array<int32_t, 20> copy;
  copy.fill(-1);
  unit.ReadHistogram(1, copy.data(), 8);
  EXPECT_EQ(copy[0], 16);
  EXPECT_EQ(copy[7], 23);
  EXPECT_EQ(copy[8], -1);
  unit.ReadHistogram(1, copy.data(), copy.size());
  EXPECT_EQ(copy[15], 31);
  EXPECT_EQ(copy[16], -1);
  ASSERT_TRUE(unit.Reset().ok());
  for (size_t i = 0; i < unit.histogram_size(); ++i) ASSERT_EQ(unit.histogram()[i], 0) << i;
  // A second allocation replaces the first with a cleared one.
  unit.histogram()[3] = 9;
  ASSERT_TRUE(unit.AllocateHistogram(handle_).ok());
  EXPECT_EQ(unit.histogram()[3], 0);
}

}  // namespace
}  // namespace varkon
