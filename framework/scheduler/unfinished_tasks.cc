#include "framework/scheduler/unfinished_tasks.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "framework/status_code.h"

namespace varkon {

namespace {
// Long enough that a stuck task costs at most one time-out line in weeks.
constexpr std::chrono::milliseconds kWaitSlice(INT32_MAX);

void WaitOut(std::vector<UnfinishedTask>& tasks) {
  for (UnfinishedTask& entry : tasks) {
    while (entry.task->state() == TaskState::kRunning &&
           entry.task->Finish(kWaitSlice).code() ==
               static_cast<int32_t>(StatusCode::kWaitTimeOut)) {
    }
  }
}
}  // namespace

void ReleaseWhenDone(std::vector<UnfinishedTask> tasks) {
  if (tasks.empty()) return;
  auto held = std::make_shared<std::vector<UnfinishedTask>>(std::move(tasks));
  try {
    std::thread([held] {
      WaitOut(*held);
      // What the work used is freed here, once nothing runs on it any more.
      held->clear();
    }).detach();
  } catch (const std::system_error&) {
    // Never destroyed, like the tasks it keeps.
    static auto* const kept = new std::vector<std::shared_ptr<std::vector<UnfinishedTask>>>();
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(std::move(held));
  }
}

}  // namespace varkon
