#include "framework/scheduler/default_scheduler.h"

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
  const int32_t timeout = QueueTimeout(options_.task_timeout_ms);
  // Tasks that timed out in a frame are still running too; calculators that own their
  // work are freed right after this.
  const Status deferred = deferred_queue_.WaitAll(timeout);
  const Status frame = frame_queue_.WaitAll(timeout);
  if (!deferred.ok() || !frame.ok()) {
    VARKON_LOG(kLogError, "Async queue can't finish on scheduler destruction!");
    // A task still running uses its calculator, which is freed right after this: wait it
    // out rather than leave it running on freed memory.
    deferred_queue_.WaitAll(INT32_MAX);
    frame_queue_.WaitAll(INT32_MAX);
  }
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
