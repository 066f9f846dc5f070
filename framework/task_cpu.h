// TaskCPU: a task that runs one callable on a detached thread of its own.
#pragma once

#include <future>
#include <memory>

#include "framework/task.h"

namespace varkon {

// Execute starts the callable once on a new detached thread; Wait blocks up to the
// time-out for it to return. A callable that threw fails the wait that finds it finished,
// which ends the task (Finish).
class TaskCPU : public Task {
 public:
  explicit TaskCPU(std::packaged_task<void()> callable);
  ~TaskCPU() override;

  Status Execute() override;
  // WAIT_TIME_OUT "Execution timeout after {}" when the callable has not returned.
  Status Wait(int64_t timeout_ms) override;
  // UNSUPPORTED "Extending CPU task is not supported.".
  Status Extend(std::shared_ptr<Task> other) override;
  // Only warns: a running thread cannot be stopped.
  void Abort() override;
  std::string Name() const override { return "TaskCPU"; }

 private:
  class TaskCPUImpl;
  std::unique_ptr<TaskCPUImpl> impl_;
};

}  // namespace varkon
