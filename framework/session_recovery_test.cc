// Recovery of a session driven the way the session holder drives it: a reload after
// unloading, frames after a time-out or a failed CPU task, and a bounded close while a
// task is stuck. Every wait for a task is released by the test, never by elapsed time.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "calculators/calculator_registry.h"
#include "framework/task_cpu.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using std::chrono::milliseconds;

// Generous: only a close that waits for the stuck task itself can miss it.
constexpr std::chrono::seconds kMargin(20);

// Shared by the test and the tasks of one case: the latch the held tasks wait on, and
// what became of the calculators whose task was held.
class Control {
 public:
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
  }
  // Notifying under the lock: a waiter that wakes may destroy this object at once.
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void NoteDestroyed(bool work_done) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++held_destroyed_;
    if (!work_done) ++freed_before_work_done_;
    changed_.notify_all();
  }
  // True once a calculator whose task was held has been destroyed.
  bool WaitHeldDestroyed(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [this] { return held_destroyed_ > 0; });
  }
  int freed_before_work_done() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return freed_before_work_done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  int held_destroyed_ = 0;
  int freed_before_work_done_ = 0;
};

Control* g_control = nullptr;

// Asynchronous CPU calculator whose task writes "y" = x + 1 and "runs" (tasks completed
// by this calculator) through the calculator itself, so a task running on a freed
// calculator is a use after free. "fault": "hold" makes the first task wait for the
// test's release, "throw" makes the first task throw.
class RecoveryTestCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"x": 0, "fault": ""},
    "outputs": {"y": 0, "runs": 0},
    "deferrable": true
  })";

  ~RecoveryTestCalculator() override {
    if (fault_ == "hold" && g_control != nullptr) g_control->NoteDestroyed(work_done_);
  }

  Status Process(Interface* interface) override {
    fault_ = interface->Get("fault")->ToString();
    const bool first = processed_++ == 0;
    std::shared_ptr<double> y = interface->Get("y")->number_value;
    std::shared_ptr<double> runs = interface->Get("runs")->number_value;
    const double x = interface->Get("x")->AsNumber();
    const bool hold = first && fault_ == "hold";
    const bool fail = first && fault_ == "throw";
    auto work = [this, y, runs, x, hold, fail] {
      if (hold) g_control->Hold();
      if (fail) throw std::runtime_error("sensor gone");
      *y = x + 1;
      *runs = ++runs_;
      if (hold) work_done_ = true;
    };
    return interface->BindTask(std::make_shared<TaskCPU>(std::packaged_task<void()>(work)));
  }

 private:
  std::string fault_;
  int processed_ = 0;
  int runs_ = 0;
  bool work_done_ = false;
};

enum class Step {
  kFrame,       // one frame with the given time-out; its status code is checked
  kRelease,     // lets the held task go on
  kReload,      // Shutdown, Unload, Load, Initialize on the same session
  kFailedLoad,  // Shutdown, Unload, then a load of the action's configuration that fails
  kCloseStuck,  // Shutdown and Unload while the held task is still waiting
};

struct Action {
  Step step;
  int32_t code = 0;
  uint32_t timeout_ms = 2000;
  const char* config = nullptr;
};

struct Case {
  const char* name;
  const char* config;
  uint32_t queue_mode;
  std::vector<Action> actions;
  // Graph outputs after the last action.
  std::vector<std::pair<const char*, double>> outputs;
};

constexpr const char* kOneNode = R"({"tag": "one", "version": 2, "flow": [],
  "calculators": [{"tag": "a", "type": "varkon::RecoveryTestCalculator"}],
  "inputs": {"a:x": 4}})";
constexpr const char* kHeldNode = R"({"tag": "held", "version": 2, "flow": [],
  "calculators": [{"tag": "a", "type": "varkon::RecoveryTestCalculator"}],
  "inputs": {"a:x": 4, "a:fault": "hold"}})";
constexpr const char* kThrowingNode = R"({"tag": "throwing", "version": 2, "flow": [],
  "calculators": [{"tag": "a", "type": "varkon::RecoveryTestCalculator"}],
  "inputs": {"a:x": 4, "a:fault": "throw"}})";
// Fails on its second node, after the first one was made.
constexpr const char* kBrokenAfterOneNode = R"({"tag": "broken", "version": 2, "flow": [],
  "calculators": [
    {"tag": "a", "type": "varkon::RecoveryTestCalculator"},
    {"tag": "b", "type": "varkon::NoSuchCalculator"}
  ]})";
// Two CPU tasks in one device group; the first task of "slow" outlives the time-out.
constexpr const char* kSlowAndFast = R"({"tag": "two", "version": 2, "flow": [],
  "calculators": [
    {"tag": "slow", "type": "varkon::RecoveryTestCalculator"},
    {"tag": "fast", "type": "varkon::RecoveryTestCalculator"}
  ],
  "inputs": {"slow:x": 1, "slow:fault": "hold", "fast:x": 2}})";

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Action kFrameOk{Step::kFrame};
constexpr int32_t kTimedOut = -10;
constexpr int32_t kTaskFailed = -99;

class SessionRecoveryTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    SetLogLevel(kLogWarn);
    g_control = &control_;
    token_ = RegisterCalculatorFactory("varkon::RecoveryTestCalculator",
                                       &internal::MakeCalculatorFactory<RecoveryTestCalculator>,
                                       __FILE__);
  }
  void TearDown() override {
    token_.Unregister();
    SetLogLevel(kLogInfo);
  }

  // A close that returns while the task it could not wait for is still held, and a
  // calculator freed only once that task's work is done.
  void CloseWhileStuck(testing::SessionHarness& harness, uint32_t timeout_ms) {
    std::future<Status> closed =
        std::async(std::launch::async, [&harness] { return harness.Close(); });
    const bool returned =
        closed.wait_for(milliseconds(timeout_ms) + kMargin) == std::future_status::ready;
    control_.Release();
    ASSERT_TRUE(returned) << "close waited for the stuck task";
    EXPECT_TRUE(closed.get().ok());
    EXPECT_FALSE(capture_.Matching("Async queue can't finish on scheduler destruction!").empty());
    ASSERT_TRUE(control_.WaitHeldDestroyed(kMargin)) << "the stuck task's calculator is kept";
    EXPECT_EQ(control_.freed_before_work_done(), 0);
  }

  Control control_;
  RegistrationToken token_;
  testing::LogCapture capture_;
};

TEST_P(SessionRecoveryTest, SessionRecovers) {
  const Case& c = GetParam();
  testing::SessionHarness harness;
  harness.options.queue_mode = c.queue_mode;
  ASSERT_TRUE(harness.Start(c.config).ok());
  int frame = 0;
  for (const Action& action : c.actions) {
    switch (action.step) {
      case Step::kFrame: {
        RunOptions options = harness.options;
        options.task_timeout_ms = action.timeout_ms;
        EXPECT_EQ(harness.Run(options).code(), action.code) << "frame " << ++frame;
        break;
      }
      case Step::kRelease:
        control_.Release();
        break;
      case Step::kReload:
        ASSERT_TRUE(harness.Close().ok());
        ASSERT_TRUE(harness.Start(c.config).ok()) << "reload";
        break;
      case Step::kFailedLoad:
        ASSERT_TRUE(harness.Close().ok());
        ASSERT_FALSE(harness.session.Load(action.config).ok());
        break;
      case Step::kCloseStuck:
        ASSERT_NO_FATAL_FAILURE(CloseWhileStuck(harness, harness.options.task_timeout_ms));
        break;
    }
  }
  for (const auto& [output, value] : c.outputs) EXPECT_EQ(harness.Number(output), value) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SessionRecoveryTest,
    ::testing::Values(
        // A reloaded session runs like a new one: a new calculator, the same results.
        Case{"ReloadAfterUnload",
             kOneNode,
             2,
             {kFrameOk, {Step::kReload}, kFrameOk, kFrameOk},
             {{"a:y", 5}, {"a:runs", 2}}},
        // What a failed load left behind does not clash with the next load.
        Case{"ReloadAfterAFailedLoad",
             kOneNode,
             2,
             {kFrameOk, {Step::kFailedLoad, 0, 0, kBrokenAfterOneNode}, {Step::kReload}, kFrameOk},
             {{"a:y", 5}, {"a:runs", 1}}},
        // The frame that timed out fails; the next one waits for the slow task again (its
        // node bypassed while busy), and the fast task, done meanwhile, is no failure.
        Case{"OneTimeOutThenFrames",
             kSlowAndFast,
             2,
             {{Step::kFrame, kTimedOut, 20},
              {Step::kRelease},
              kFrameOk,
              kFrameOk,
              kFrameOk,
              kFrameOk},
             {{"slow:runs", 4}, {"fast:runs", 5}, {"slow:y", 2}, {"fast:y", 3}}},
        // The failure is reported by the frame that waits for it; the node runs again.
        Case{"ThrowingTaskThenFrames",
             kThrowingNode,
             2,
             {{Step::kFrame, kTaskFailed}, kFrameOk, kFrameOk, kFrameOk, kFrameOk},
             {{"a:runs", 4}, {"a:y", 5}}},
        // A task that timed out in its frame is still stuck when the session closes; the
        // holder's recovery then loads the feature again.
        Case{"CloseWithAStuckFrameTask",
             kHeldNode,
             2,
             {{Step::kFrame, kTimedOut, 20}, {Step::kCloseStuck}, {Step::kReload}, kFrameOk},
             {{"a:runs", 1}, {"a:y", 5}}},
        // In the other queue modes the task runs on past its frame into the close.
        Case{"CloseWithAStuckDeferredTask",
             kHeldNode,
             0,
             {{Step::kFrame, 0, 20}, {Step::kCloseStuck}},
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varkon
