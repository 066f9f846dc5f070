// Task: one unit of deferred work with the states pending, running and done, launched
// once and waited for with a time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "framework/status.h"
#include "memory/device_type.h"

namespace varkon {

enum class TaskState : uint32_t { kPending = 0, kRunning = 1, kDone = 2 };

// "pending", "running", "done"; "unknown" for any other value.
std::string_view TaskStateName(TaskState state);

// Life cycle: made pending (a NonTask done), Launch moves it to running, Finish to done
// unless the wait timed out (a failed run is done too); nothing moves it back from done, so
// a task serves one run. Tasks merged in by Chain follow the state of the task that
// absorbed them. Launch, Chain and Finish run on the thread that runs the frames. Always
// held by shared pointer.
class Task : public std::enable_shared_from_this<Task> {
 public:
  virtual ~Task() = default;

  // INVALID_CALL "No task or task is running! Current: {}" unless pending.
  Status Launch();
  // Takes over the other task's work; INVALID_CALL "Task is not at pending state!
  // Current: {}" unless pending.
  Status Chain(std::shared_ptr<Task> other);
  // INVALID_CALL "Task is not running! Current: {}" unless running. A wait that timed
  // out leaves the task running; any other outcome makes it done, a failure included.
  Status Finish(std::chrono::milliseconds timeout);

  bool IsNonTask() const { return Name() == "NonTask"; }
  std::weak_ptr<Task> WeakFromThis() { return weak_from_this(); }

  TaskState state() const { return state_; }
  size_t dependant_count() const { return dependants_.size(); }

  virtual Status Execute() = 0;
  virtual Status Wait(int64_t timeout_ms) = 0;
  virtual Status Extend(std::shared_ptr<Task> other) = 0;
  virtual void Abort() = 0;
  virtual std::string Name() const = 0;

 protected:
  explicit Task(TaskState initial = TaskState::kPending) : state_(initial) {}

 private:
  void SetState(TaskState state);

  TaskState state_;
  std::vector<std::shared_ptr<Task>> dependants_;
};

// The state of the task, or done when it no longer exists.
TaskState GetTaskState(const std::weak_ptr<Task>& task);
// From the task's name: "TaskCPU" cpu, "TaskL0" l0, ...; NonTask and unknown names 13, so
// they never merge with device work.
DeviceType GetTaskDeviceType(const Task& task);

}  // namespace varkon

template <>
struct fmt::formatter<varkon::TaskState> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(varkon::TaskState state, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(varkon::TaskStateName(state), ctx);
  }
};
