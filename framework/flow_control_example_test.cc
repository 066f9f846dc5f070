// The checked-in flow-control example, run frame by frame in queue modes 2 and 0.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/testing/session_harness.h"
#include "framework/testing/test_calculators.h"
#include "logging/log.h"

namespace varkon {
namespace {

std::string ExampleGraph() {
  const char* root = std::getenv("VARKON_TEST_SOURCE_DIR");
  std::ifstream file(std::string(root ? root : ".") + "/features/examples/flow_control.json");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

struct Frames {
  std::vector<double> out, cpu_y, ze2_y;
  std::vector<bool> disallow;
};

// Eight frames; "src:source" becomes 5 from frame 5 and "manual:reset" is set for frame 6.
Frames RunExample(uint32_t queue_mode) {
  testing::ScopedTestCalculators calculators;
  testing::SessionHarness harness;
  harness.options.queue_mode = queue_mode;
  EXPECT_TRUE(harness.Start(ExampleGraph()).ok());
  Frames frames;
  for (int frame = 1; frame <= 8; ++frame) {
    if (frame == 5) harness.SetInput("src:source", 5);
    if (frame == 6) harness.SetInput("manual:reset", 1);
    EXPECT_TRUE(harness.Run().ok()) << frame;
    frames.out.push_back(harness.Number("out:result"));
    frames.cpu_y.push_back(harness.Number("cpu:y"));
    frames.ze2_y.push_back(harness.Number("ze2:y"));
    frames.disallow.push_back(harness.Bool("gate:disallow"));
  }
  EXPECT_TRUE(harness.Close().ok());
  return frames;
}

class FlowControlExampleTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }
};

TEST_F(FlowControlExampleTest, QueueMode2FinishesEveryFrameWithinIt) {
  const Frames f = RunExample(2);
  // Odd frames pick the Level Zero branch (2 x source), even ones the CPU node's count,
  // which the run-once gate stopped at 1.
  EXPECT_THAT(f.out, ::testing::ElementsAre(20, 1, 20, 1, 10, 1, 10, 1));
  EXPECT_THAT(f.cpu_y, ::testing::Each(11));
  // The manual-run node ran on frame 1 and again once re-armed on frame 6.
  EXPECT_THAT(f.ze2_y, ::testing::ElementsAre(40, 40, 40, 40, 40, 20, 20, 20));
  EXPECT_THAT(f.disallow,
              ::testing::ElementsAre(false, true, false, true, false, true, false, true));
}

TEST_F(FlowControlExampleTest, QueueMode0RunsTheWorkOnIntoTheNextFrame) {
  const Frames f = RunExample(0);
  // Frame 1's mux waits for Level Zero work still running and is skipped.
  EXPECT_THAT(f.out, ::testing::ElementsAre(0, 1, 20, 1, 10, 1, 10, 1));
  EXPECT_THAT(f.cpu_y, ::testing::Each(11));
  EXPECT_THAT(f.ze2_y, ::testing::ElementsAre(40, 40, 40, 40, 40, 20, 20, 20));
}

}  // namespace
}  // namespace varkon
