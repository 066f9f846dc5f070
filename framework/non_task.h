// NonTask: a task whose result is complete when it is made.
#pragma once

#include "framework/task.h"

namespace varkon {

// Done from construction; cannot absorb other work. Bound by asynchronous calculators
// that have nothing left to wait for.
class NonTask : public Task {
 public:
  NonTask() : Task(TaskState::kDone) {}

  Status Execute() override { return Status(); }
  Status Wait(int64_t /*timeout_ms*/) override { return Status(); }
  // INVALID_CALL "Submit NonTask is an error!".
  Status Extend(std::shared_ptr<Task> other) override;
  void Abort() override {}
  std::string Name() const override { return "NonTask"; }
};

}  // namespace varkon
