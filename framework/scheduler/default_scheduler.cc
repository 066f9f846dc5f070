#include "framework/scheduler/default_scheduler.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "framework/statusor.h"
#include "logging/log.h"

namespace varkon {

namespace {
constexpr uint32_t kFrameQueueMode = 2;

// The time-out as the queues take it; larger values are clamped.
int32_t QueueTimeout(uint32_t timeout_ms) {
  return timeout_ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(timeout_ms);
}
}  // namespace

DefaultScheduler::~DefaultScheduler() {
  // One time-out for the whole wait, so that closing a session with stuck tasks is bounded.
  // Tasks that timed out in a frame are still running too. What a task still running
  // afterwards uses is kept alive by the scheduler that owns this policy.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(QueueTimeout(options_.task_timeout_ms));
  bool finished = true;
  for (const AsyncQueue* queue : {&deferred_queue_, &frame_queue_}) {
    for (const std::shared_ptr<Task>& task : queue->running()) {
      if (task->state() != TaskState::kRunning) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!task->Finish(std::max(left, std::chrono::milliseconds(0))).ok()) finished = false;
    }
  }
  if (!finished) VARKON_LOG(kLogError, "Async queue can't finish on scheduler destruction!");
}

Status DefaultScheduler::Begin(const RunOptions& options) {
  options_ = options;
  return deferred_queue_.Retire();
}

Status DefaultScheduler::Schedule(CalculatorNode* node, CalculatorDiGraph& graph) {
  const bool flush_point = graph.HasVertex(node) && graph.VertexProperty(node).flush_point;
  VARKON_RETURN_IF_ERROR(node->PrepareToRun());
  Interface* interface = node->GetInterface();
  const bool busy = node->IsAsync() && GetTaskState(interface->GetTask()) != TaskState::kDone;
  if (!node->IsReady() || busy) {
    VARKON_RETURN_IF_ERROR(node->Bypass());
  } else {
    const Status processed = node->ProcessNode(options_);
    if (!processed.ok()) {
      VARKON_LOG(kLogError, "{} failed to run: {}", node->GetName(), processed);
      return processed;
    }
    if (node->IsAsync()) {
      std::shared_ptr<Task> task = interface->GetTask();
      // A placeholder carries no work, but the flush point still launches what the nodes
      // before it queued, so a device group never ends with its work unsubmitted.
      if (task && !task->IsNonTask()) {
        AsyncQueue& queue = options_.queue_mode == kFrameQueueMode ? frame_queue_ : deferred_queue_;
        VARKON_RETURN_IF_ERROR(queue.Chain(std::move(task)));
      }
    }
  }
  if (!flush_point && !options_.flush_at_every_node) return Status();
  return Flush(*node);
}

Status DefaultScheduler::Flush(const CalculatorNode& node) {
  VARKON_LOG(kLogTrace, "flush command buffer on {} done", node.GetName());
  VARKON_RETURN_IF_ERROR(frame_queue_.LaunchAll());
  VARKON_RETURN_IF_ERROR(frame_queue_.WaitAll(QueueTimeout(options_.task_timeout_ms)));
  VARKON_RETURN_IF_ERROR(frame_queue_.Retire());
  VARKON_RETURN_IF_ERROR(deferred_queue_.LaunchAll());
  return Status();
}

}  // namespace varkon
