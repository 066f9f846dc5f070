// The default scheduler inside a running session: merged submissions, waits, bypassing of
// busy nodes and flushing behind a placeholder task.
#include "framework/scheduler/default_scheduler.h"

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/calculator_registry.h"
#include "command/testing/fake_task_l0.h"
#include "framework/compute_graph.h"
#include "framework/scheduler.h"
#include "framework/testing/session_harness.h"
#include "framework/testing/test_calculators.h"
#include "logging/log.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using testing::FakeTaskL0;
using ::testing::SizeIs;

// A feeds the Level Zero nodes B and C on one queue; B feeds D.
constexpr const char* kFixture = R"({
  "tag": "fixture", "version": 2,
  "calculators": [
    {"tag": "A", "type": "varkon::NumberSourceCalculator"},
    {"tag": "B", "type": "varkon::ZeTestCalculator"},
    {"tag": "C", "type": "varkon::ZeTestCalculator"},
    {"tag": "D", "type": "varkon::NumberResultCalculator"}
  ],
  "flow": [
    {"from": "A", "to": "B", "src": ["source"], "dst": ["x"]},
    {"from": "A", "to": "C", "src": ["source"], "dst": ["x"]},
    {"from": "B", "to": "D", "src": ["y"], "dst": ["result"]}
  ],
  "inputs": {"A:source": 3, "B:queue": 1, "C:queue": 1}
})";

class DefaultSchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { SetLogLevel(kLogInfo); }

  std::shared_ptr<FakeTaskL0> TaskOf(const char* key) {
    return std::dynamic_pointer_cast<FakeTaskL0>(
        harness_.session.graph().GetNode(key)->GetInterface()->GetTask());
  }

  testing::ScopedTestCalculators calculators_;
  testing::SessionHarness harness_;
};

TEST_F(DefaultSchedulerTest, QueueMode2SubmitsTheGroupOnceAndWaitsWithTheTimeout) {
  harness_.options.task_timeout_ms = 1234;
  ASSERT_TRUE(harness_.Start(kFixture).ok());
  ASSERT_TRUE(harness_.Run().ok());
  // C runs first (see the grouped order) and absorbs B's command list.
  const auto c = TaskOf("C");
  const auto b = TaskOf("B");
  ASSERT_TRUE(c && b);
  EXPECT_THAT(c->submissions, ElementsAre(SizeIs(2)));
  EXPECT_TRUE(b->submissions.empty());
  EXPECT_THAT(c->waited_ms, ElementsAre(1234));
  EXPECT_EQ(b->state(), TaskState::kDone);
  EXPECT_EQ(harness_.Number("D:result"), 6);
}

TEST_F(DefaultSchedulerTest, OtherModesRunOnAndBypassABusyNode) {
  harness_.options.queue_mode = 0;
  ASSERT_TRUE(harness_.Start(kFixture).ok());
  ASSERT_TRUE(harness_.Run().ok());
  const auto first = TaskOf("C");
  ASSERT_TRUE(first);
  EXPECT_THAT(first->submissions, SizeIs(1));
  EXPECT_TRUE(first->waited_ms.empty()) << "no wait within the frame";
  EXPECT_EQ(first->state(), TaskState::kRunning);

  // Still running at the next frame: both nodes of the merged task are bypassed.
  first->wait_result = Status(StatusCode::kWaitTimeOut);
  harness_.SetInput("A:source", 5);
  ASSERT_TRUE(harness_.Run().ok());
  EXPECT_EQ(TaskOf("C"), first);
  EXPECT_THAT(first->waited_ms, ElementsAre(0)) << "polled by Begin, not waited for";
  EXPECT_EQ(harness_.Number("D:result"), 6);

  first->wait_result = Status();
  ASSERT_TRUE(harness_.Run().ok());
  EXPECT_NE(TaskOf("C"), first);
  EXPECT_EQ(first->state(), TaskState::kDone);
  EXPECT_EQ(harness_.Number("D:result"), 10);
}

TEST_F(DefaultSchedulerTest, GroupEndingInAPlaceholderTaskIsStillFlushed) {
  // M binds a task that is done at once and closes the Level Zero group after Z.
  ASSERT_TRUE(harness_
                  .Start(R"({
    "tag": "placeholder", "version": 2,
    "calculators": [
      {"tag": "A", "type": "varkon::NumberSourceCalculator"},
      {"tag": "Z", "type": "varkon::ZeTestCalculator"},
      {"tag": "M", "type": "varkon::ZeMemoryMuxCalculator"},
      {"tag": "D", "type": "varkon::NumberResultCalculator"}
    ],
    "flow": [
      {"from": "A", "to": "Z", "src": ["source"], "dst": ["x"]},
      {"from": "Z", "to": "D", "src": ["y"], "dst": ["result"]}
    ],
    "inputs": {"A:source": 4}
  })")
                  .ok());
  const auto& order = harness_.session.scheduler().order();
  ASSERT_THAT(order, SizeIs(4));
  EXPECT_EQ(order[2]->GetName(), "M");
  ASSERT_TRUE(harness_.Run().ok());
  const auto z = TaskOf("Z");
  ASSERT_TRUE(z);
  EXPECT_THAT(z->submissions, SizeIs(1));
  EXPECT_EQ(z->state(), TaskState::kDone);
  const auto* policy = dynamic_cast<const DefaultScheduler*>(harness_.session.scheduler().policy());
  ASSERT_NE(policy, nullptr);
  EXPECT_TRUE(policy->frame_queue().pending().empty());
}

}  // namespace
}  // namespace varkon
