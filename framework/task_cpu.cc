#include "framework/task_cpu.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include <fmt/chrono.h>

#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

class TaskCPU::TaskCPUImpl {
 public:
  explicit TaskCPUImpl(std::packaged_task<void()> callable) : callable(std::move(callable)) {
    // An empty callable has nothing to run and nothing to wait for.
    if (this->callable.valid()) done = this->callable.get_future().share();
  }

  std::packaged_task<void()> callable;
  // Shared so that the outcome can be read again by every Wait.
  std::shared_future<void> done;
};

TaskCPU::TaskCPU(std::packaged_task<void()> callable)
    : impl_(std::make_unique<TaskCPUImpl>(std::move(callable))) {}

TaskCPU::~TaskCPU() = default;

Status TaskCPU::Execute() {
  if (impl_->callable.valid()) std::thread(std::move(impl_->callable)).detach();
  return Status();
}

namespace {
std::string ExceptionText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}
}  // namespace

Status TaskCPU::Wait(int64_t timeout_ms) {
  if (!impl_->done.valid()) return Status();
  const std::chrono::milliseconds timeout(timeout_ms);
  if (impl_->done.wait_for(timeout) != std::future_status::ready) {
    return MakeStatus<StatusCode::kWaitTimeOut>("Execution timeout after {}", timeout);
  }
  // A callable that threw has not produced its result; reporting success would hide it.
  try {
    impl_->done.get();
  } catch (...) {
    return MakeStatus<StatusCode::kInternalError>("CPU task failed: {}",
                                                  ExceptionText(std::current_exception()));
  }
  return Status();
}

Status TaskCPU::Extend(std::shared_ptr<Task> /*other*/) {
  return MakeStatus<StatusCode::kUnsupported>("Extending CPU task is not supported.");
}

void TaskCPU::Abort() { VARKON_LOG(kLogWarn, "Aborting CPU task is not supported."); }

}  // namespace varkon
