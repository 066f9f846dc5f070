// The segmentation skip schedule: the fixed mode's sequence, the dynamic mode's worked run
// (N = 11, then 21), strict thresholds, zero denominators, the wrapped background count and
// the missing vectors.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/core/cpu_frame.h"
#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// Replaces all eight words: a short list is padded with zeros, so {10, 10} leaves words 2 to 7 at
// 0 and nothing from an earlier call survives. The integers go in as raw bits although the port's
// format is float, because the calculator copies them out the same way.
void WriteWords(const std::shared_ptr<MemoryObject>& sad, std::vector<uint32_t> words) {
  words.resize(8, 0);
  CpuFrameLock lock;
  ASSERT_TRUE(lock.Lock(nullptr, sad, true).ok());
  std::memcpy(lock.memory().data, words.data(), 8 * sizeof(uint32_t));
}

// The three outputs copied after one call, in the order Step() fills them by position; the next
// call overwrites the ports.
struct Flags {
  bool segnet, mattediff, pixdiff;
};

class SegnetSkipTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }
  // A new calculator with zeroed vectors.
  void Fresh() {
    // A new harness drops the frame count, the planned run and the port values, so Set() and
    // WriteWords() must come after this.
    skip_ = std::make_unique<testing::CalculatorHarness>();
    ASSERT_TRUE(skip_->CreateAndOpen("varkon::SegnetDynamicSkipCalculator").ok());
    // The port and the fixture share one object, so later writes through matte_ and pixel_ reach
    // the calculator without setting the port again.
    matte_ = skip_->Port("matte_sad").object_value;
    pixel_ = skip_->Port("pixel_sad").object_value;
    ASSERT_NE(matte_, nullptr);
    ASSERT_NE(pixel_, nullptr);
    WriteWords(matte_, {});
    WriteWords(pixel_, {});
  }
  void Set(const char* tag, double value) { *skip_->Port(tag).number_value = value; }
  // The outputs are also state: in dynamic mode the next call reads the enable_pixdiff left here
  // to choose between the matte and the pixel words. Consecutive steps therefore form one
  // sequence.
  Flags Step() {
    EXPECT_TRUE(skip_->Process().ok());
    return {skip_->Port("enable_segnet").AsBool(), skip_->Port("enable_mattediff").AsBool(),
            skip_->Port("enable_pixdiff").AsBool()};
  }
  // Stable mattes (ratio 1) and still pictures (both means 0).
  void Stable() {
    WriteWords(matte_, {10, 10});
    WriteWords(pixel_, {0, 0, 0, 0, 4, 16, 9});
  }

  std::unique_ptr<testing::CalculatorHarness> skip_;
  std::shared_ptr<MemoryObject> matte_, pixel_;
};

// Frames count from 0 and the first run is planned for frame 1, so each sequence opens with a
// skip. For k = 3 the run on frame 1 plans the next for 1 + 1 + 3 = 5, leaving frames 2 to 4
// skipped.
TEST_F(SegnetSkipTest, FixedModeRunsOnceThenSkipsK) {
  const struct {
    int k;
    std::vector<bool> segnet;
  } cases[] = {
      {3, {false, true, false, false, false, true, false, false}},
      {1, {false, true, false, true, false, true}},
      {2, {false, true, false, false, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.k);
    testing::CalculatorHarness skip;
    ASSERT_TRUE(skip.CreateAndOpen("varkon::SegnetDynamicSkipCalculator").ok());
    *skip.Port("bbexpFixedSkip").number_value = c.k;
    // The vectors are not read in this mode.
    skip.Port("matte_sad").object_value = nullptr;
    std::vector<bool> segnet;
    for (size_t i = 0; i < c.segnet.size(); ++i) {
      ASSERT_TRUE(skip.Process().ok());
      const bool run = skip.Port("enable_segnet").AsBool();
      segnet.push_back(run);
      EXPECT_EQ(skip.Port("enable_pixdiff").AsBool(), !run);
      // In this mode the matte difference goes with the skips; in dynamic mode it goes with the
      // runs.
      EXPECT_EQ(skip.Port("enable_mattediff").AsBool(), !run);
    }
    EXPECT_THAT(segnet, ElementsAreArray(c.segnet));
  }
}

TEST_F(SegnetSkipTest, DynamicModeWaitsTheIntervalWhileStable) {
  Set("bbexpFixedSkip", 0);
  Stable();
  std::vector<bool> segnet;
  for (int call = 1; call <= 21; ++call) {
    const Flags f = Step();
    segnet.push_back(f.segnet);
    EXPECT_EQ(f.mattediff, f.segnet) << call;
    EXPECT_EQ(f.pixdiff, !f.segnet) << call;
  }
  // Runs on calls 10 and 20: N = 11 from call 1, N = 21 from call 11.
  std::vector<bool> expected(21, false);
  // Call 10 enables the network because the planned frame 11 is the next one; call 11 then reads
  // the matte words and plans 11 + 10 = 21. Indices are one below the call numbers.
  expected[9] = expected[19] = true;
  EXPECT_THAT(segnet, ElementsAreArray(expected));
}

TEST_F(SegnetSkipTest, DynamicModeDecisions) {
  const bool kRun = true, kSkip = false;
  const struct {
    const char* what;
    std::vector<uint32_t> matte;  // read on call 1 (flags start as after a run)
    std::vector<uint32_t> pixel;  // read on call 2
    double interval;
    // The expected enable_segnet after each call; call2 has no effect where call1 is a run.
    bool call1, call2;
  } cases[] = {
      {"stable", {10, 10}, {0, 0, 0, 0, 4, 16, 9}, 10, kSkip, kSkip},
      {"ratio exactly 0.95 does not skip", {19, 20}, {}, 10, kRun, kRun},
      {"ratio above 0.95", {96, 100}, {0, 0, 0, 0, 4, 16, 9}, 10, kSkip, kSkip},
      {"no foreground in either matte: ratio 0", {0, 0}, {}, 10, kRun, kRun},
      {"interval 1", {10, 10}, {}, 1, kRun, kRun},
      // Foreground mean 20 / 4 = 5 > 4.
      {"foreground changed", {10, 10}, {20, 0, 0, 0, 4, 16, 9}, 10, kSkip, kRun},
      // 16 / 4 = 4.0 exactly: not above.
      {"foreground mean equal to the threshold", {10, 10}, {16, 0, 0, 0, 4, 16, 9}, 10, kSkip,
       kSkip},
      // 560.5 / (144 - 4) = 4.0036 > 4.
      {"background changed, fraction words", {10, 10}, {0, 0, 560, 5000, 4, 16, 9}, 10, kSkip,
       kRun},
      {"background mean 4.0", {10, 10}, {0, 0, 560, 0, 4, 16, 9}, 10, kSkip, kSkip},
      // 0 * 0 - 4 wraps: a huge count, a mean near 0.
      {"wrapped background count", {10, 10}, {0, 0, 100000, 0, 4, 0, 0}, 10, kSkip, kSkip},
      {"no foreground tiles", {10, 10}, {1000, 0, 0, 0, 0, 16, 9}, 10, kSkip, kSkip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Set("bbexpFixedSkip", 0);
    Set("bbexpInterval", c.interval);
    WriteWords(matte_, c.matte);
    WriteWords(pixel_, c.pixel);
    EXPECT_EQ(Step().segnet, c.call1);
    // After a run the second call would read the matte words again, not the pixel words this
    // column is about.
    if (!c.call1) {
      EXPECT_EQ(Step().segnet, c.call2);
    }
  }
}

// Both results would flip with the default thresholds: 0.6 is below 0.95, and 5 / 4 = 1.25 is
// below 4.0.
TEST_F(SegnetSkipTest, ThresholdsAreInputs) {
  Set("bbexpFixedSkip", 0);
  Set("bbexpthresholdfrontground", 1.0);
  Set("bbexpMatteThreshold", 0.5);
  WriteWords(matte_, {6, 10});
  WriteWords(pixel_, {5, 0, 0, 0, 4, 16, 9});
  EXPECT_FALSE(Step().segnet) << "0.6 > 0.5";
  EXPECT_TRUE(Step().segnet) << "1.25 > 1.0";
}

TEST_F(SegnetSkipTest, MissingVectorsFailTheDynamicMode) {
  for (const char* missing : {"matte_sad", "pixel_sad"}) {
    SCOPED_TRACE(missing);
    Fresh();
    // One capture per pass, so the message of the first missing vector cannot satisfy the check
    // for the second.
    testing::LogCapture log;
    Set("bbexpFixedSkip", 0);
    skip_->Port(missing).object_value = nullptr;
    EXPECT_EQ(skip_->Process().code(), -9);
    EXPECT_THAT(log.Matching("Can't get memory"), Not(IsEmpty()));
    // The abort comes before any flag is written, so the starting values remain: network on, pixel
    // difference off.
    EXPECT_TRUE(skip_->Port("enable_segnet").AsBool()) << "outputs kept";
    EXPECT_FALSE(skip_->Port("enable_pixdiff").AsBool());
  }
}

}  // namespace
}  // namespace varkon
