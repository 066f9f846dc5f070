/*
 * Enforces the order of calls on a task and leaves the work itself to the virtual Execute, Extend
 * and Wait. The usual path is Chain while pending, then Launch, then Finish, repeated for as long
 * as it times out. Absorbed tasks are kept in a list and merely have their state overwritten; they
 * are not executed or waited for here.
 */
#include "framework/task.h"

#include <utility>

#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

std::string_view TaskStateName(TaskState state) {
  switch (state) {
    case TaskState::kPending:
      return "pending";
    case TaskState::kRunning:
      return "running";
    case TaskState::kDone:
      return "done";
  }
  return "unknown";
}

void Task::SetState(TaskState state) {
  state_ = state;
  for (const auto& dependant : dependants_) dependant->state_ = state;
}

Status Task::Launch() {
  if (state_ != TaskState::kPending) {
    return MakeStatus<StatusCode::kInvalidCall>("No task or task is running! Current: {}", state_);
  }
  // Set before Execute, so a second Launch from inside it is refused. Dependants change only once
  // the outcome is known.
  state_ = TaskState::kRunning;
  const Status status = Execute();
  if (!status.ok()) {
    VARKON_LOG(kLogError, "Task launched failed.");
    state_ = TaskState::kPending;
  }
  // Hands the settled state to the dependants: running after a success, pending after a failure,
  // so that the group can be launched again.
  SetState(state_);
  return status;
}

Status Task::Chain(std::shared_ptr<Task> other) {
  if (state_ != TaskState::kPending) {
    return MakeStatus<StatusCode::kInvalidCall>("Task is not at pending state! Current: {}",
                                                state_);
  }
  // Absorbing itself would make the task own itself.
  if (!other) return MakeStatus<StatusCode::kInvalidArguments>("Can't chain an empty task");
  if (other.get() == this) {
    return MakeStatus<StatusCode::kInvalidArguments>("Can't chain a task into itself");
  }
  const Status status = Extend(other);
  // Stored only after Extend has succeeded, so a refused task stays independent and can still be
  // launched by itself.
  if (status.ok()) dependants_.push_back(std::move(other));
  return status;
}

Status Task::Finish(std::chrono::milliseconds timeout) {
  if (state_ != TaskState::kRunning) {
    return MakeStatus<StatusCode::kInvalidCall>("Task is not running! Current: {}", state_);
  }
  const Status status = Wait(timeout.count());
  // Only a time-out leaves the work unfinished; work that failed is over too, and its
  // failure is reported by this one call.
  if (status.code() != static_cast<int32_t>(StatusCode::kWaitTimeOut)) {
    SetState(TaskState::kDone);
    // A dependant that nobody else holds is destroyed here; GetTaskState on a weak pointer to it
    // then still answers done.
    dependants_.clear();
  }
  return status;
}

TaskState GetTaskState(const std::weak_ptr<Task>& task) {
  // Locking keeps the task alive until its state has been read.
  const std::shared_ptr<Task> locked = task.lock();
  return locked ? locked->state() : TaskState::kDone;
}

DeviceType GetTaskDeviceType(const Task& task) {
  static constexpr std::pair<std::string_view, DeviceType> kTable[] = {
      {"TaskVYX", DeviceType::kVyx},     {"TaskCPU", DeviceType::kCpu},
      {"TaskCUDA", DeviceType::kCuda},   {"TaskD3D11", DeviceType::kD3d11},
      {"TaskD3D12", DeviceType::kD3d12}, {"TaskL0", DeviceType::kL0},
      {"TaskOCL", DeviceType::kOcl},
  };
  const std::string name = task.Name();
  for (const auto& [task_name, type] : kTable) {
    if (name == task_name) return type;
  }
  return DeviceType::kNumberOfViewDefined;
}

}  // namespace varkon
