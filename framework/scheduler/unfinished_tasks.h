// ReleaseWhenDone: keeps tasks that outlived their scheduler, and what their work uses,
// until the work has ended.
#pragma once

#include <memory>
#include <vector>

#include "framework/task.h"

namespace varkon {

// A running task and the objects its work may still touch (its node's calculator and
// interface).
struct UnfinishedTask {
  std::shared_ptr<Task> task;
  std::shared_ptr<const void> keep_alive;
};

// Waits on a thread of its own until every task has left the running state, then lets go
// of the tasks and of what they kept alive. The caller hands the tasks over: no other
// thread touches them afterwards. Should no thread be available, they are kept for the
// life of the process instead of being freed under the work.
void ReleaseWhenDone(std::vector<UnfinishedTask> tasks);

}  // namespace varkon
