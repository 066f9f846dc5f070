#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAreArray;

constexpr const char* kTrigger = "varkon::DynamicCropRefreshTriggerCalculator";

// Frames (0-based) on which the trigger fires for the given signal pattern.
struct TriggerRun {
  std::vector<int> triggers;
  std::vector<std::string> warnings;
  std::vector<std::string> traces;
};

TriggerRun Drive(double interval, double window, const std::vector<bool>& signals) {
  testing::CalculatorHarness node;
  EXPECT_TRUE(node.Create(kTrigger).ok());
  *node.Port("interval").number_value = interval;
  *node.Port("trigger_window").number_value = window;
  EXPECT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
  testing::LogCapture capture;
  TriggerRun run;
  for (size_t frame = 0; frame < signals.size(); ++frame) {
    *node.Port("signal").bool_value = signals[frame];
    EXPECT_TRUE(node.Process().ok());
    if (node.Port("trigger").AsBool()) run.triggers.push_back(static_cast<int>(frame));
  }
  run.warnings = capture.Matching("exceeds the window size");
  run.traces = capture.Matching("[varkon][trace]");
  return run;
}

std::vector<bool> SignalsAt(size_t frames, const std::vector<int>& at) {
  std::vector<bool> signals(frames, false);
  for (const int frame : at) signals[frame] = true;
  return signals;
}

TEST(DynamicCropRefreshTriggerTest, TriggersOnceEnoughFramesHavePassed) {
  struct Case {
    const char* what;
    double interval, window;
    std::vector<bool> signals;
    std::vector<int> triggers;
    std::vector<std::string> warnings;
  };
  const std::string kWarn = "[varkon][warning] [dynamic_crop_refresh_trigger_calculator] ";
  const Case cases[] = {
      {"defaults: every signal triggers", 0, 2, SignalsAt(6, {0, 1, 2, 5}), {0, 1, 2, 5}, {}},
      {"defaults: a signal after 3 quiet frames warns",
       0,
       2,
       SignalsAt(8, {0, 4, 7}),
       {0, 4, 7},
       {kWarn + "trigger interval 3 exceeds the window size!"}},
      {"interval 30: every 29th frame", 30, 2, std::vector<bool>(90, true), {28, 57, 86}, {}},
      {"interval 30: a first signal at 40 triggers and warns",
       30,
       2,
       SignalsAt(45, {40}),
       {40},
       {kWarn + "trigger interval 40 exceeds the window size!"}},
      {"no signal, no trigger", 30, 2, std::vector<bool>(100, false), {}, {}},
      // Presets far outside int64 or their difference: bounded, never overflowing.
      {"a window of -1e19 waits for ever", 0, -1e19, std::vector<bool>(5, true), {}, {}},
      {"an interval of -1e19 lets every signal through, each one late",
       -1e19,
       2,
       SignalsAt(3, {0, 2}),
       {0, 2},
       {kWarn + "trigger interval 0 exceeds the window size!",
        kWarn + "trigger interval 1 exceeds the window size!"}},
      {"a window of 1e19 lets every signal through without a warning",
       30,
       1e19,
       SignalsAt(50, {0, 49}),
       {0, 49},
       {}},
  };
  for (const Case& c : cases) {
    const TriggerRun run = Drive(c.interval, c.window, c.signals);
    EXPECT_THAT(run.triggers, ElementsAreArray(c.triggers)) << c.what;
    EXPECT_THAT(run.warnings, ElementsAreArray(c.warnings)) << c.what;
  }
}

TEST(DynamicCropRefreshTriggerTest, TriggersAreTracedWithTheirCountAtLevelZero) {
  SetLogLevel(kLogTrace);
  const TriggerRun traced = Drive(3, 1, SignalsAt(6, {1, 2, 5}));
  SetLogLevel(kLogDebug);
  const TriggerRun quiet = Drive(3, 1, SignalsAt(6, {1, 2, 5}));
  SetLogLevel(kLogInfo);
  EXPECT_THAT(traced.triggers, ElementsAreArray({2, 5}));
  const std::string tag = "[varkon][trace] [dynamic_crop_refresh_trigger_calculator] ";
  EXPECT_THAT(traced.traces, ElementsAreArray({tag + "trigger at 2", tag + "trigger at 2"}));
  EXPECT_THAT(quiet.traces, ::testing::IsEmpty());
}

}  // namespace
}  // namespace varkon
