// SteppedTask: a task that does nothing of its own, which a test moves through its states
// with Launch and Finish.
#pragma once

#include <memory>
#include <string>

#include "framework/task.h"

namespace varkon::testing {

class SteppedTask : public Task {
 public:
  Status Execute() override { return Status(); }
  Status Wait(int64_t) override { return Status(); }
  Status Extend(std::shared_ptr<Task>) override { return Status(); }
  void Abort() override {}
  std::string Name() const override { return "TaskStepped"; }
};

}  // namespace varkon::testing
