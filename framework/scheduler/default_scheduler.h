// DefaultScheduler: the scheduling policy that prepares, processes or bypasses each node
// and launches the collected asynchronous tasks at the flush points.
#pragma once

#include "framework/run_options.h"
#include "framework/scheduler/async_queue.h"
#include "framework/scheduler/scheduler_interface.h"

namespace varkon {

// In queue mode 2 the tasks of a frame go to the frame queue and are launched and waited
// for at each flush point; in any other mode they go to the deferred queue, are launched
// at the flush point and run on into later frames, and an asynchronous node whose last
// task is not done is bypassed. Frame thread only. Destruction waits for the tasks still
// running in either queue, up to one task time-out in all.
class DefaultScheduler : public SchedulerInterface {
 public:
  DefaultScheduler() = default;
  ~DefaultScheduler() override;
  DefaultScheduler(const DefaultScheduler&) = delete;
  DefaultScheduler& operator=(const DefaultScheduler&) = delete;

  // Keeps the frame options and retires the deferred tasks that are done.
  Status Begin(const RunOptions& options) override;
  Status Schedule(CalculatorNode* node, CalculatorDiGraph& graph) override;

  const RunOptions& options() const { return options_; }
  const AsyncQueue& frame_queue() const { return frame_queue_; }
  const AsyncQueue& deferred_queue() const { return deferred_queue_; }

 private:
  Status Flush(const CalculatorNode& node);

  RunOptions options_;
  AsyncQueue frame_queue_;
  AsyncQueue deferred_queue_;
};

}  // namespace varkon
