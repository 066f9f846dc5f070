/*
 * Tests the state machine of tasks first with scripted results, then with CPU tasks on real
 * threads and with a fake level-zero task that merges work. The scripted task answers what a test
 * assigns and records its calls, so transitions can be checked without threads. The fixture
 * captures log lines, because several refusals share one code and differ only in their text. CPU
 * tests rely on a gate or on Finish to line up with the worker thread.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command/testing/fake_task_l0.h"
#include "framework/make_status.h"
#include "framework/non_task.h"
#include "framework/task_cpu.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

// A task whose Execute and Wait answer what the test says, and count their calls.
class ScriptedTask : public Task {
 public:
  // Both results start as success, so a test assigns only the one that should fail.
  Status execute_result;
  Status wait_result;
  int executes = 0;
  // The start value of -1 differs from any limit the tests pass, so it marks a task that was never
  // waited for.
  int64_t last_timeout = -1;

  Status Execute() override {
    ++executes;
    return execute_result;
  }
  Status Wait(int64_t timeout_ms) override {
    last_timeout = timeout_ms;
    return wait_result;
  }
  // Accepts any task without taking its work, which leaves only the base class's own bookkeeping
  // to be tested through Chain.
  Status Extend(std::shared_ptr<Task>) override { return Status(); }
  void Abort() override {}
  std::string Name() const override { return "TaskScripted"; }
};

class TaskTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogTrace); }
  void TearDown() override { SetLogLevel(kLogInfo); }
  testing::LogCapture capture_;
};

TEST(TaskStateTest, Names) {
  EXPECT_EQ(fmt::format("{}", TaskState::kPending), "pending");
  EXPECT_EQ(fmt::format("{}", TaskState::kRunning), "running");
  EXPECT_EQ(fmt::format("{}", TaskState::kDone), "done");
  // The value 7 is legal for an enum with a fixed underlying type, matches no case and reaches the
  // fallback name.
  EXPECT_EQ(fmt::format("{}", static_cast<TaskState>(7)), "unknown");
}

TEST_F(TaskTest, StateMachineRefusalsNameTheCurrentState) {
  auto pending = std::make_shared<ScriptedTask>();
  auto running = std::make_shared<ScriptedTask>();
  ASSERT_TRUE(running->Launch().ok());
  // A NonTask is done from the start, which gives a finished task without running one.
  auto done = std::make_shared<NonTask>();
  auto other = std::make_shared<ScriptedTask>();

  struct Case {
    const char* what;
    Status status;
    const char* line;
  };
  capture_.Clear();
  // The five calls run in order while this array is being filled, so all their log lines exist
  // before the loop looks for each one.
  const Case cases[] = {
      {"launch running", running->Launch(),
       "[varkon][warning] INVALID_CALL: No task or task is running! Current: running"},
      {"launch done", done->Launch(),
       "[varkon][warning] INVALID_CALL: No task or task is running! Current: done"},
      {"chain into running", running->Chain(other),
       "[varkon][warning] INVALID_CALL: Task is not at pending state! Current: running"},
      {"finish pending", pending->Finish(std::chrono::milliseconds(5)),
       "[varkon][warning] INVALID_CALL: Task is not running! Current: pending"},
      {"finish done", done->Finish(std::chrono::milliseconds(5)),
       "[varkon][warning] INVALID_CALL: Task is not running! Current: done"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.code(), -11) << c.what;
    EXPECT_THAT(capture_.lines(), Contains(c.line)) << c.what;
  }
  // The refused second launch stopped at the state check and did not reach Execute.
  EXPECT_EQ(running->executes, 1);
  EXPECT_EQ(pending->state(), TaskState::kPending);
  EXPECT_EQ(running->state(), TaskState::kRunning);
  EXPECT_EQ(other->state(), TaskState::kPending);
}

TEST_F(TaskTest, ChainedDependantsFollowLaunchAndFinish) {
  auto head = std::make_shared<ScriptedTask>();
  auto tail = std::make_shared<ScriptedTask>();
  ASSERT_TRUE(head->Chain(tail).ok());
  EXPECT_EQ(head->dependant_count(), 1u);

  ASSERT_TRUE(head->Launch().ok());
  EXPECT_EQ(tail->state(), TaskState::kRunning);
  EXPECT_EQ(tail->executes, 0) << "an absorbed task is not launched itself";

  ASSERT_TRUE(head->Finish(std::chrono::seconds(2)).ok());
  // The limit of two seconds converts to milliseconds on the way into Finish, so Wait receives
  // 2000.
  EXPECT_EQ(head->last_timeout, 2000);
  EXPECT_EQ(head->state(), TaskState::kDone);
  EXPECT_EQ(tail->state(), TaskState::kDone);
  // The list is emptied once the run is over; the tail is still alive here only through the test's
  // own pointer.
  EXPECT_EQ(head->dependant_count(), 0u);
}

TEST_F(TaskTest, FailedExecuteLeavesTaskAndDependantsPending) {
  auto head = std::make_shared<ScriptedTask>();
  auto tail = std::make_shared<ScriptedTask>();
  ASSERT_TRUE(head->Chain(tail).ok());
  head->execute_result = Status(StatusCode::kZeInternalError);
  EXPECT_EQ(head->Launch().code(), -17);
  // Launch had already set running before Execute failed, so pending here shows that the state was
  // rolled back.
  EXPECT_EQ(head->state(), TaskState::kPending);
  EXPECT_EQ(tail->state(), TaskState::kPending);
  EXPECT_THAT(capture_.lines(), Contains("[varkon][error] Task launched failed."));
  // Still pending, so it can be launched again.
  head->execute_result = Status();
  EXPECT_TRUE(head->Launch().ok());
  EXPECT_EQ(tail->state(), TaskState::kRunning);
}

TEST_F(TaskTest, OnlyATimedOutWaitLeavesTheTaskRunning) {
  // Work that failed is over: left running, its node would be bypassed for good.
  const struct {
    StatusCode wait;
    TaskState after;
  } kCases[] = {
      {StatusCode::kWaitTimeOut, TaskState::kRunning},
      {StatusCode::kZeInternalError, TaskState::kDone},
      {StatusCode::kInternalError, TaskState::kDone},
  };
  for (const auto& c : kCases) {
    auto task = std::make_shared<ScriptedTask>();
    auto merged = std::make_shared<ScriptedTask>();
    // The merged task shows that dependants share the outcome: they stay running after a time-out
    // and become done after a failure.
    ASSERT_TRUE(task->Chain(merged).ok());
    ASSERT_TRUE(task->Launch().ok());
    task->wait_result = Status(c.wait);
    EXPECT_EQ(task->Finish(std::chrono::milliseconds(1)).code(), static_cast<int32_t>(c.wait));
    EXPECT_EQ(task->state(), c.after) << static_cast<int32_t>(c.wait);
    EXPECT_EQ(merged->state(), c.after) << static_cast<int32_t>(c.wait);
  }
}

TEST_F(TaskTest, ChainRefusesEmptyAndSelf) {
  auto task = std::make_shared<ScriptedTask>();
  EXPECT_EQ(task->Chain(nullptr).code(), -3);
  // The scripted Extend would accept this, so the refusal has to come from Chain's own checks,
  // which run before it.
  EXPECT_EQ(task->Chain(task).code(), -3);
  EXPECT_EQ(task->dependant_count(), 0u);
}

TEST_F(TaskTest, NonTaskIsDoneAndCannotAbsorb) {
  auto task = std::make_shared<NonTask>();
  EXPECT_EQ(task->state(), TaskState::kDone);
  EXPECT_TRUE(task->IsNonTask());
  EXPECT_EQ(GetTaskState(task), TaskState::kDone);
  // Chain stops at the state check, so the merge itself is asked directly.
  EXPECT_EQ(task->Extend(std::make_shared<NonTask>()).code(), -11);
  EXPECT_THAT(capture_.lines(),
              Contains("[varkon][warning] INVALID_CALL: Submit NonTask is an error!"));
}

TEST(GetTaskStateTest, MissingTaskCountsAsDone) {
  std::weak_ptr<Task> weak;
  EXPECT_EQ(GetTaskState(weak), TaskState::kDone);
  {
    auto task = std::make_shared<ScriptedTask>();
    weak = task->WeakFromThis();
    EXPECT_EQ(GetTaskState(weak), TaskState::kPending);
  }
  // The weak pointer did not keep the task alive. It was pending when its last owner went out of
  // scope, yet a vanished task reads as done.
  EXPECT_EQ(GetTaskState(weak), TaskState::kDone);
}

TEST(TaskWeakFromThisTest, NeedsSharedOwnership) {
  // No shared pointer ever owns an object on the stack, so asking it for a weak pointer gives an
  // empty one rather than an exception.
  ScriptedTask unowned;
  EXPECT_TRUE(unowned.WeakFromThis().expired());
}

// A callable that blocks until the test releases it.
struct Gate {
  // Has to stay above the future: members are initialised in declaration order, and the next
  // initialiser calls into this promise.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST_F(TaskTest, CpuTaskTimesOutThenFinishesOnceCallableReturns) {
  Gate gate;
  // Written by the worker thread and read by the test, hence atomic.
  std::atomic<bool> ran{false};
  // The callable owns a copy of the future but refers to the local flag, so the last Finish has to
  // see it return before the test's locals go away.
  auto task = std::make_shared<TaskCPU>(std::packaged_task<void()>([&ran, opened = gate.opened] {
    opened.wait();
    ran = true;
  }));
  EXPECT_EQ(task->state(), TaskState::kPending);
  ASSERT_TRUE(task->Launch().ok());

  // The gate is still closed, so these 20 ms run out however the threads are scheduled.
  EXPECT_EQ(task->Finish(std::chrono::milliseconds(20)).code(), -10);
  EXPECT_THAT(capture_.lines(),
              Contains("[varkon][warning] WAIT_TIME_OUT: Execution timeout after 20ms"));
  EXPECT_EQ(task->state(), TaskState::kRunning);

  gate.open.set_value();
  // The time-out left the task running, which is why Finish may be called a second time. Success
  // means that the callable has returned, so the flag is set by then.
  EXPECT_TRUE(task->Finish(std::chrono::seconds(2)).ok());
  EXPECT_TRUE(ran);
  EXPECT_EQ(task->state(), TaskState::kDone);
}

TEST_F(TaskTest, CpuTaskCallableExceptionIsReported) {
  auto task = std::make_shared<TaskCPU>(
      std::packaged_task<void()>([] { throw std::runtime_error("sensor gone"); }));
  // The launch succeeds although the callable throws: packaged_task stores the exception in its
  // future instead of letting it escape from the detached thread, where it would end the process.
  ASSERT_TRUE(task->Launch().ok());
  EXPECT_EQ(task->Finish(std::chrono::seconds(2)).code(), -99);
  EXPECT_THAT(capture_.lines(),
              Contains("[varkon][warning] INTERNAL_ERROR: CPU task failed: sensor gone"));
  // Reported once: the task is over and is not waited for again.
  EXPECT_EQ(task->state(), TaskState::kDone);
  // The state check answers this call with INVALID_CALL, and Wait is not reached.
  EXPECT_EQ(task->Finish(std::chrono::seconds(2)).code(), -11);
  // Its own wait still does not turn the failure into a success.
  EXPECT_EQ(task->Wait(0).code(), -99);
}

TEST_F(TaskTest, CpuTaskRefusesExtendAndOnlyWarnsOnAbort) {
  auto a = std::make_shared<TaskCPU>(std::packaged_task<void()>([] {}));
  auto b = std::make_shared<TaskCPU>(std::packaged_task<void()>([] {}));
  capture_.Clear();
  // The state check passes because the task is pending; it is Extend that refuses, and Chain then
  // adds nothing to its list.
  EXPECT_EQ(a->Chain(b).code(), -6);
  EXPECT_EQ(a->dependant_count(), 0u);
  a->Abort();
  EXPECT_THAT(capture_.lines(),
              ElementsAre("[varkon][warning] UNSUPPORTED: Extending CPU task is not supported.",
                          "[varkon][warning] Aborting CPU task is not supported."));
  // Both stay independent and run on their own.
  ASSERT_TRUE(a->Launch().ok());
  ASSERT_TRUE(b->Launch().ok());
  EXPECT_TRUE(a->Finish(std::chrono::seconds(2)).ok());
  EXPECT_TRUE(b->Finish(std::chrono::seconds(2)).ok());
}

TEST_F(TaskTest, CpuTaskWithoutCallableHasNothingToWaitFor) {
  // A default-made packaged_task is not valid, so no thread is started and no future exists. Wait
  // then succeeds at once, even with a limit of zero.
  auto task = std::make_shared<TaskCPU>(std::packaged_task<void()>());
  ASSERT_TRUE(task->Launch().ok());
  EXPECT_TRUE(task->Finish(std::chrono::milliseconds(0)).ok());
}

// Answers a name chosen by the test.
class NamedTask : public ScriptedTask {
 public:
  explicit NamedTask(std::string name) : name_(std::move(name)) {}
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};

TEST(GetTaskDeviceTypeTest, ByName) {
  const std::pair<const char*, DeviceType> cases[] = {
      {"TaskVYX", DeviceType::kVyx},
      {"TaskCPU", DeviceType::kCpu},
      {"TaskCUDA", DeviceType::kCuda},
      {"TaskD3D11", DeviceType::kD3d11},
      {"TaskD3D12", DeviceType::kD3d12},
      {"TaskL0", DeviceType::kL0},
      {"TaskOCL", DeviceType::kOcl},
      {"NonTask", DeviceType::kNumberOfViewDefined},
      {"taskcpu", DeviceType::kNumberOfViewDefined},
  };
  for (const auto& [name, type] : cases)
    EXPECT_EQ(GetTaskDeviceType(NamedTask(name)), type) << name;
  // Checks the real class as well, so that the name it returns and the key in the lookup table
  // cannot drift apart.
  EXPECT_EQ(GetTaskDeviceType(TaskCPU(std::packaged_task<void()>())), DeviceType::kCpu);
}

TEST_F(TaskTest, LevelZeroTasksOnOneQueueMergeIntoOneSubmission) {
  // The first argument selects the queue and the second is the command list that the task starts
  // with.
  auto head = std::make_shared<testing::FakeTaskL0>(1, 10);
  auto second = std::make_shared<testing::FakeTaskL0>(1, 20);
  auto third = std::make_shared<testing::FakeTaskL0>(1, 30);
  ASSERT_TRUE(head->Chain(second).ok());
  ASSERT_TRUE(head->Chain(third).ok());
  EXPECT_THAT(head->lists(), ElementsAre(10, 20, 30));
  // Merging takes the lists away from the absorbed task, so the same work cannot be submitted
  // twice.
  EXPECT_TRUE(second->lists().empty());

  ASSERT_TRUE(head->Launch().ok());
  // There is one submission with all three lists, in the order in which they were chained.
  EXPECT_THAT(head->submissions, ElementsAre(ElementsAre(10, 20, 30)));
  EXPECT_TRUE(second->submissions.empty());
  EXPECT_EQ(third->state(), TaskState::kRunning);
  ASSERT_TRUE(head->Finish(std::chrono::seconds(2)).ok());
  // The head alone is waited for, once; the others become done through the copied state.
  EXPECT_THAT(head->waited_ms, ElementsAre(2000));
  EXPECT_EQ(second->state(), TaskState::kDone);
}

TEST_F(TaskTest, LevelZeroTaskRefusesOtherDevicesAndQueues) {
  auto head = std::make_shared<testing::FakeTaskL0>(1, 10);
  auto cpu = std::make_shared<TaskCPU>(std::packaged_task<void()>([] {}));
  auto other_queue = std::make_shared<testing::FakeTaskL0>(2, 20);
  // The exact match on the log below allows no extra lines.
  capture_.Clear();
  EXPECT_EQ(head->Chain(cpu).code(), -5);
  EXPECT_EQ(head->Chain(std::make_shared<NonTask>()).code(), -5);
  // The kind of task is right here but its queue is 2 instead of 1, which gives CONTEXT_CHANGED
  // rather than TYPE_ERROR.
  EXPECT_EQ(head->Chain(other_queue).code(), -30);
  EXPECT_THAT(capture_.lines(),
              ElementsAre("[varkon][warning] TYPE_ERROR: Can't cast to TaskL0, the input task is "
                          "not l0 type",
                          "[varkon][warning] TYPE_ERROR: Can't cast to TaskL0, the input task is "
                          "not l0 type",
                          "[varkon][warning] CONTEXT_CHANGED: Incoming task has different "
                          "command queue!"));
  // A refusal changes neither side: each task keeps its own list and could still be launched
  // alone.
  EXPECT_THAT(head->lists(), ElementsAre(10));
  EXPECT_THAT(other_queue->lists(), ElementsAre(20));
  EXPECT_EQ(head->dependant_count(), 0u);
}

}  // namespace
}  // namespace varkon
