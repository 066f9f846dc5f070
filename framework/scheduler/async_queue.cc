/*
 * Moves tasks through two lists: Chain puts them in pending or merges them, LaunchAll moves the
 * launched ones to running, WaitAll blocks on those, and Retire erases the finished ones. WaitAll
 * removes nothing, so without a later Retire done tasks pile up in running.
 */
#include "framework/scheduler/async_queue.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

Status AsyncQueue::Chain(std::shared_ptr<Task> task) {
  if (!task) return Status();
  switch (task->state()) {
    case TaskState::kRunning:
      // A task that already runs skips pending, since launching is behind it, and no device check
      // applies.
      running_.push_back(std::move(task));
      return Status();
    case TaskState::kDone:
      return Status();
    case TaskState::kPending:
      break;
  }
  if (!pending_.empty()) {
    const std::shared_ptr<Task>& last = pending_.back();
    // Pending tasks share one device, so comparing with the last is enough.
    if (GetTaskDeviceType(*task) != GetTaskDeviceType(*last)) {
      return MakeStatus<StatusCode::kTypeError>("Task crossing different device is not allowed");
    }
    // A merged task finishes with the one that absorbed it.
    if (last->Chain(task).ok()) return Status();
  }
  pending_.push_back(std::move(task));
  return Status();
}

Status AsyncQueue::LaunchAll() {
  Status result;
  for (std::shared_ptr<Task>& task : pending_) {
    const Status status = task->Launch();
    if (status.ok()) {
      running_.push_back(std::move(task));
    } else {
      result = status;
    }
  }
  // Launched entries were moved from and are now null, so the list must be emptied here.
  pending_.clear();
  return result;
}

Status AsyncQueue::WaitAll(int32_t timeout_ms) {
  Status result;
  for (const std::shared_ptr<Task>& task : running_) {
    // Finished during an earlier wait that timed out on another task; Retire removes it.
    if (task->state() == TaskState::kDone) continue;
    Status status;
    if (task->state() == TaskState::kRunning) {
      // The limit applies per task: three slow tasks at 250 ms can take 750 ms.
      status = task->Finish(std::chrono::milliseconds(timeout_ms));
    } else {
      status =
          MakeStatus<StatusCode::kInvalidCall>("Task is not running! Current: {}", task->state());
    }
    if (!status.ok()) {
      VARKON_LOG(kLogError, "Task running timeout: {}", status);
      if (result.ok()) result = status;
    }
  }
  return result;
}

Status AsyncQueue::Retire() {
  std::erase_if(running_, [](const std::shared_ptr<Task>& task) {
    // A zero time-out makes this a poll; its status is ignored and the state decides.
    if (task->state() == TaskState::kRunning) task->Finish(std::chrono::milliseconds(0));
    return task->state() == TaskState::kDone;
  });
  return Status();
}

}  // namespace varkon
