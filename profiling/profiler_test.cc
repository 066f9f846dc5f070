/*
 * Checks the profiler by the exact log lines it writes, and the counter conversion by a table of
 * values. Samples cannot be removed from the shared instance, so a case that reuses a name would
 * see the older samples in its counts and averages. Timing cases set the performance counter to
 * fixed readings instead of sleeping.
 */
#include "profiling/profiler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "platform/process/performance_counter.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t kMs = 1'000'000;

// The profiler is process-wide, so every case uses names of its own and looks only at
// the lines of those names.
class ProfilerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogInfo); }
  // Runs after a failed assertion too, so a fixed counter reading or a raised log level does not
  // carry over into the next case.
  void TearDown() override {
    platform::SetPerformanceCounterForTesting(std::nullopt);
    SetLogLevel(kLogInfo);
  }
  std::vector<std::string> Lines(const std::string& name) {
    // The bracket before the name and the colon after it stop a name from matching lines of a
    // longer one.
    return capture_.Matching("] " + name + ": ");
  }
  Profiler& profiler_ = Profiler::GetInstance();
  testing::LogCapture capture_;
};

TEST_F(ProfilerTest, ReportLine) {
  profiler_.AddSample("report_line", 1 * kMs);
  profiler_.AddSample("report_line", 3 * kMs);
  profiler_.Report();
  EXPECT_THAT(Lines("report_line"),
              ElementsAre("[varkon][info] report_line: AVG=2.00 STD=1 MAX=3.00 MIN=1.00 CALL=2"));
}

TEST_F(ProfilerTest, PopulationDeviationInGeneralPresentation) {
  struct Case {
    const char* name;
    std::vector<uint64_t> samples;
    const char* line;
  };
  // For 1, 2 and 4 the mean is 2.33 and the squared distances sum to about 4.67; divided by 3, not
  // 2, the root is 1.247, shown as 1.2. In the last case the values are 1,500 and 2,500 ns, so the
  // fixed two-decimal fields all round to 0.00 while the deviation still shows 0.0005.
  const Case cases[] = {
      {"dev_one", {5 * kMs}, "dev_one: AVG=5.00 STD=0 MAX=5.00 MIN=5.00 CALL=1"},
      {"dev_half", {1 * kMs, 2 * kMs}, "dev_half: AVG=1.50 STD=0.5 MAX=2.00 MIN=1.00 CALL=2"},
      {"dev_three",
       {1 * kMs, 2 * kMs, 4 * kMs},
       "dev_three: AVG=2.33 STD=1.2 MAX=4.00 MIN=1.00 CALL=3"},
      {"dev_micro", {1500, 2500}, "dev_micro: AVG=0.00 STD=0.0005 MAX=0.00 MIN=0.00 CALL=2"},
  };
  for (const auto& c : cases) {
    for (uint64_t s : c.samples) profiler_.AddSample(c.name, s);
  }
  // One report covers all the cases, since it prints every name recorded so far.
  profiler_.Report();
  for (const auto& c : cases) {
    EXPECT_THAT(Lines(c.name), ElementsAre(std::string("[varkon][info] ") + c.line));
  }
}

TEST_F(ProfilerTest, NamesInByteOrder) {
  // Added out of order on purpose. Uppercase B sorts before lowercase a in byte order, which a
  // case-insensitive sort would not give.
  for (const char* name : {"order.b", "order.a", "order.B"}) profiler_.AddSample(name, kMs);
  profiler_.Report();
  EXPECT_THAT(capture_.Matching("] order."),
              ElementsAre(::testing::HasSubstr("order.B:"), ::testing::HasSubstr("order.a:"),
                          ::testing::HasSubstr("order.b:")));
}

TEST_F(ProfilerTest, StopNeedsAStartAndMeasuresFromTheLatestOne) {
  // A stop without a start must not even create the name, or the report would have a line for it.
  profiler_.Stop("never_started");
  platform::SetPerformanceCounterForTesting(10 * kMs);
  profiler_.Start("restarted");
  platform::SetPerformanceCounterForTesting(20 * kMs);
  // The second start replaces the first, so the sample is 23 - 20 = 3 ms; measuring from the first
  // would give 13.
  profiler_.Start("restarted");
  platform::SetPerformanceCounterForTesting(23 * kMs);
  profiler_.Stop("restarted");
  profiler_.Stop("restarted");  // the start is forgotten
  profiler_.Report();
  EXPECT_THAT(Lines("never_started"), IsEmpty());
  EXPECT_THAT(Lines("restarted"),
              ElementsAre("[varkon][info] restarted: AVG=3.00 STD=0 MAX=3.00 MIN=3.00 CALL=1"));
}

TEST_F(ProfilerTest, SamplesStayAcrossReports) {
  profiler_.AddSample("kept", 2 * kMs);
  // Report writes at info level, so at this level its lines are dropped, but the sample must
  // survive for the later reports.
  SetLogLevel(kLogWarn);
  profiler_.Report();
  EXPECT_THAT(Lines("kept"), IsEmpty());
  SetLogLevel(kLogInfo);
  profiler_.Report();
  profiler_.Report();
  EXPECT_THAT(Lines("kept"),
              ElementsAre("[varkon][info] kept: AVG=2.00 STD=0 MAX=2.00 MIN=2.00 CALL=1",
                          "[varkon][info] kept: AVG=2.00 STD=0 MAX=2.00 MIN=2.00 CALL=1"));
  // Clears only the captured lines. The old 2 ms sample still counts, so adding 4 ms gives a mean
  // of 3 and a deviation of 1.
  capture_.Clear();
  profiler_.AddSample("kept", 4 * kMs);
  profiler_.Report();
  EXPECT_THAT(Lines("kept"),
              ElementsAre("[varkon][info] kept: AVG=3.00 STD=1 MAX=4.00 MIN=2.00 CALL=2"));
}

TEST(CounterToNanosecondsTest, Conversion) {
  struct Case {
    int64_t counter, frequency, nanoseconds;
  };
  // The 10,000,000 row takes the shortcut of 100 ns per tick; the others take the split path. In
  // the 3,000,000 row the quotient 3,333,333 gives the whole seconds and the remainder 1,000,000
  // adds 333,333,333 ns.
  const Case cases[] = {
      {5, 1'000'000'000, 5},
      {3, 10'000'000, 300},
      {7, 3, 2'333'333'333},
      // A naive counter * 1e9 would overflow here.
      {10'000'000'000'000, 3'000'000, 3'333'333'333'333'333},
      {0, 24'000'000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal::CounterToNanoseconds(c.counter, c.frequency), c.nanoseconds)
        << c.counter << " at " << c.frequency;
  }
}

}  // namespace
}  // namespace varkon
