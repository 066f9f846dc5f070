/*
 * Two calculators that bind a task to every frame, so that tests can exercise deferred outputs on
 * the CPU and on a fake device queue. One computes in Process but leaves its writes to the task,
 * which works either inside Execute or as a TaskCPU; the other writes its output in Process and
 * binds only a numbered fake. RegisterTestCalculators makes both known by name and hands the
 * registrations back as tokens.
 */
#include "framework/testing/test_calculators.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "calculators/calculator_registry.h"
#include "command/testing/fake_task_l0.h"
#include "framework/make_status.h"
#include "framework/task_cpu.h"

namespace varkon::testing {

namespace {

// A CPU task that does its work when launched: asynchronous to the scheduler, done by the
// next poll.
class LaunchTimeCpuTask : public Task {
 public:
  explicit LaunchTimeCpuTask(std::function<void()> work) : work_(std::move(work)) {}
  // Does the work on the calling thread, so Wait has nothing left to wait for and returns at once.
  Status Execute() override {
    if (work_) work_();
    return Status();
  }
  Status Wait(int64_t /*timeout_ms*/) override { return Status(); }
  Status Extend(std::shared_ptr<Task> /*other*/) override {
    return MakeStatus<StatusCode::kUnsupported>("Extending CPU task is not supported.");
  }
  void Abort() override {}
  std::string Name() const override { return "TaskCPU"; }

 private:
  std::function<void()> work_;
};

class AsyncCpuTestCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"x": 0, "threaded": false},
    "outputs": {"y": 0, "count": 0},
    "deferrable": true
  })";

  Status Open(Interface* /*interface*/) override {
    count_ = 0;
    return Status();
  }
  Status Process(Interface* interface) override {
    // The work holds the values it writes, not the calculator, so it may outlive it.
    std::shared_ptr<double> y = interface->Get("y")->number_value;
    std::shared_ptr<double> count = interface->Get("count")->number_value;
    const double x = interface->Get("x")->AsNumber();
    // The number is taken here, while recording, so each task writes the count of its own frame
    // even if another Process call comes before it runs; the first frame after Open writes 1.
    const double frames = static_cast<double>(++count_);
    auto work = [y, count, x, frames] {
      *y = x + 1;
      *count = frames;
    };
    if (interface->Get("threaded")->AsBool()) {
      return interface->BindTask(std::make_shared<TaskCPU>(std::packaged_task<void()>(work)));
    }
    return interface->BindTask(std::make_shared<LaunchTimeCpuTask>(work));
  }

 private:
  uint64_t count_ = 0;
};

class ZeTestCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"x": 0, "queue": 0},
    "outputs": {"y": 0},
    "deferrable": true,
    "async_ports": []
  })";

  Status Process(Interface* interface) override {
    *interface->Get("y")->number_value = 2 * interface->Get("x")->AsNumber();
    // lists_ is raised before use, so the first frame gets list 1; no Open resets it here, unlike
    // count_ above.
    return interface->BindTask(
        std::make_shared<FakeTaskL0>(interface->Get("queue")->AsInt(), ++lists_));
  }

 private:
  int lists_ = 0;
};

}  // namespace

std::vector<RegistrationToken> RegisterTestCalculators() {
  std::vector<RegistrationToken> tokens;
  tokens.push_back(RegisterCalculatorFactory(
      "varkon::AsyncCpuTestCalculator", &internal::MakeCalculatorFactory<AsyncCpuTestCalculator>,
      __FILE__));
  tokens.push_back(RegisterCalculatorFactory(
      "varkon::ZeTestCalculator", &internal::MakeCalculatorFactory<ZeTestCalculator>, __FILE__));
  return tokens;
}

}  // namespace varkon::testing
