/*
 * Drives AsyncQueue through chaining, launching, waiting and retiring with fake L0 tasks that
 * record their submissions and waits, plus a few real CPU tasks. The tests set a fake's result
 * fields to force a failing launch or a time-out, then check the returned code, the captured
 * warning and which of the two lists holds the task.
 */
#include "framework/scheduler/async_queue.h"

#include <future>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command/testing/fake_task_l0.h"
#include "framework/non_task.h"
#include "framework/task_cpu.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using testing::FakeTaskL0;

class AsyncQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogWarn); }
  void TearDown() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
  AsyncQueue queue_;
};

// Both fakes name command queue 1, so the second is merged into the first. One submission carries
// 10 and 11, and only the first task is submitted and waited for, yet the second reaches running
// and done along with it.
TEST_F(AsyncQueueTest, TasksOnOneCommandQueueAreSubmittedOnce) {
  auto first = std::make_shared<FakeTaskL0>(1, 10);
  auto second = std::make_shared<FakeTaskL0>(1, 11);
  ASSERT_TRUE(queue_.Chain(first).ok());
  ASSERT_TRUE(queue_.Chain(second).ok());
  EXPECT_EQ(queue_.pending().size(), 1u);
  ASSERT_TRUE(queue_.LaunchAll().ok());
  EXPECT_THAT(first->submissions, ElementsAre(ElementsAre(10, 11)));
  EXPECT_TRUE(second->submissions.empty());
  EXPECT_EQ(second->state(), TaskState::kRunning);
  ASSERT_TRUE(queue_.WaitAll(250).ok());
  EXPECT_THAT(first->waited_ms, ElementsAre(250));
  EXPECT_EQ(second->state(), TaskState::kDone);
  ASSERT_TRUE(queue_.Retire().ok());
  EXPECT_TRUE(queue_.running().empty());
}

// Tasks on queues 1 and 2 cannot be merged, and neither can CPU tasks. A refused merge is no error
// for Chain: the task becomes an entry of its own.
TEST_F(AsyncQueueTest, OtherQueueOrCpuTasksAreLaunchedSeparately) {
  auto l0_a = std::make_shared<FakeTaskL0>(1, 1);
  auto l0_b = std::make_shared<FakeTaskL0>(2, 2);
  ASSERT_TRUE(queue_.Chain(l0_a).ok());
  ASSERT_TRUE(queue_.Chain(l0_b).ok());
  EXPECT_EQ(queue_.pending().size(), 2u);

  AsyncQueue cpu;
  ASSERT_TRUE(cpu.Chain(std::make_shared<TaskCPU>(std::packaged_task<void()>([] {}))).ok());
  ASSERT_TRUE(cpu.Chain(std::make_shared<TaskCPU>(std::packaged_task<void()>([] {}))).ok());
  EXPECT_EQ(cpu.pending().size(), 2u);
  EXPECT_FALSE(capture_.Matching("Extending CPU task is not supported.").empty());
  ASSERT_TRUE(cpu.LaunchAll().ok());
  EXPECT_TRUE(cpu.WaitAll(2000).ok());
}

// The pending L0 task fixes the device, so the CPU task gets TYPE_ERROR (-5) and is not queued.
TEST_F(AsyncQueueTest, TaskOfAnotherDeviceIsRefused) {
  ASSERT_TRUE(queue_.Chain(std::make_shared<FakeTaskL0>(1, 1)).ok());
  const Status status = queue_.Chain(std::make_shared<TaskCPU>(std::packaged_task<void()>([] {})));
  EXPECT_EQ(status.code(), -5);
  EXPECT_FALSE(capture_.Matching("Task crossing different device is not allowed").empty());
  EXPECT_EQ(queue_.pending().size(), 1u);
}

TEST_F(AsyncQueueTest, EmptyAndDoneTasksAreIgnored) {
  EXPECT_TRUE(queue_.Chain(nullptr).ok());
  // A NonTask is ignored because it already counts as done when chained.
  EXPECT_TRUE(queue_.Chain(std::make_shared<NonTask>()).ok());
  EXPECT_TRUE(queue_.pending().empty());
  EXPECT_TRUE(queue_.running().empty());
}

// The time-out of the first task must not cut the wait short: the second is still waited for with
// its full 5 ms, and its success does not replace the earlier -10.
TEST_F(AsyncQueueTest, EarlierTimeOutIsReportedDespiteALaterSuccess) {
  auto slow = std::make_shared<FakeTaskL0>(1, 1);
  auto quick = std::make_shared<FakeTaskL0>(2, 2);
  slow->wait_result = Status(StatusCode::kWaitTimeOut);
  ASSERT_TRUE(queue_.Chain(slow).ok());
  ASSERT_TRUE(queue_.Chain(quick).ok());
  ASSERT_TRUE(queue_.LaunchAll().ok());
  EXPECT_EQ(queue_.WaitAll(5).code(), -10);
  EXPECT_THAT(quick->waited_ms, ElementsAre(5));
  EXPECT_FALSE(capture_.Matching("Task running timeout: WAIT_TIME_OUT").empty());
  // The timed-out task stays until a later poll finds it done.
  ASSERT_TRUE(queue_.Retire().ok());
  // Retire polls again, and the fake still answers with a time-out, so the task stays. Once its
  // result is set to success, the next poll removes it.
  ASSERT_EQ(queue_.running().size(), 1u);
  EXPECT_EQ(queue_.running().front(), slow);
  slow->wait_result = Status();
  ASSERT_TRUE(queue_.Retire().ok());
  EXPECT_TRUE(queue_.running().empty());
}

// A failing launch does not stop the loop, so the later task still runs. The failed one keeps its
// pending state but is in neither list, and the queue will not try it again.
TEST_F(AsyncQueueTest, FailedLaunchIsDroppedAndReported) {
  auto failing = std::make_shared<FakeTaskL0>(1, 1);
  auto fine = std::make_shared<FakeTaskL0>(2, 2);
  failing->execute_result = Status(StatusCode::kZeInternalError);
  ASSERT_TRUE(queue_.Chain(failing).ok());
  ASSERT_TRUE(queue_.Chain(fine).ok());
  EXPECT_EQ(queue_.LaunchAll().code(), -17);
  EXPECT_EQ(failing->state(), TaskState::kPending);
  EXPECT_TRUE(queue_.pending().empty());
  ASSERT_EQ(queue_.running().size(), 1u);
  EXPECT_EQ(queue_.running().front(), fine);
}

}  // namespace
}  // namespace varkon
