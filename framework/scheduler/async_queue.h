// AsyncQueue: the tasks of one device that asynchronous nodes bound, collected until a
// flush point launches them and retired once done.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include "framework/status.h"
#include "framework/task.h"

namespace varkon {

// Pending tasks are all of one device type; a task of the same device is merged into the
// last pending one when that one can absorb it. Launched tasks stay in running until
// Retire finds them done. Used on the frame thread only; no lock.
class AsyncQueue {
 public:
  // TYPE_ERROR "Task crossing different device is not allowed" for a task of another
  // device than the pending ones; an empty or done task is ignored.
  Status Chain(std::shared_ptr<Task> task);
  // Launches every pending task and empties pending; the last failing launch is returned,
  // its task dropped.
  Status LaunchAll();
  // Waits for every running task up to the time-out each; a task already done is no
  // failure. The first failure is returned, so a time-out is never hidden by a later
  // task's success. Tasks stay in running.
  Status WaitAll(int32_t timeout_ms);
  // Polls every running task once and removes those that are done.
  Status Retire();

  const std::deque<std::shared_ptr<Task>>& pending() const { return pending_; }
  const std::deque<std::shared_ptr<Task>>& running() const { return running_; }

 private:
  std::deque<std::shared_ptr<Task>> pending_;
  std::deque<std::shared_ptr<Task>> running_;
};

}  // namespace varkon
