// TaskL0: the Level Zero task that submits a frame's closed command lists to one queue,
// and CommandQueueWaitStats, the process-wide learning of how long such waits block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/status.h"
#include "framework/task.h"
#include "level_zero/ze_types.h"

namespace varkon {

// Folds the list handles, in order, into the key under which their waits are learned.
uint64_t CommandListsWaitKey(std::span<const ze_command_list_handle_t> lists);

// The first `window` measured waits of a key are its samples; from then on the key is
// learned and its average never changes, even when the work's duration does: a key names
// the same lists of the same graph, and a pre-sleep that kept adapting would sample its own
// sleeps. Waits that outgrow the average only block longer in the driver.
class CommandQueueWaitStats {
 public:
  // Steady-clock nanoseconds, and a sleep until such a time; tests replace both.
  using Clock = std::function<int64_t()>;
  using SleepUntil = std::function<void(int64_t)>;

  static CommandQueueWaitStats& GetInstance();

  int64_t AverageNs(uint64_t key);
  bool ShouldMeasure(uint64_t key);
  void Begin(uint64_t key);
  void End(uint64_t key);
  // The samples recorded for the key so far.
  std::vector<int64_t> Samples(uint64_t key);

  int64_t Now() const;
  void Sleep(int64_t deadline_ns) const;
  // Empty functions restore the steady clock and the real sleep.
  void SetClockForTesting(Clock clock, SleepUntil sleep);
  // Forgets every key, so that handles reused by the driver start learning afresh.
  void ClearForTesting();

 private:
  CommandQueueWaitStats() = default;
  bool ShouldMeasureLocked(uint64_t key);

  uint64_t window_ = 16;
  uint64_t period_ = 1;
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, std::vector<int64_t>> samples_;
  std::unordered_map<uint64_t, int64_t> starts_;
  std::unordered_map<uint64_t, uint64_t> countdowns_;
  Clock clock_;
  SleepUntil sleep_;
};

// Lists are not owned: each belongs to the calculator that recorded it. The queue must
// outlive the task. A wait that does not end in success leaves its lists marked as still
// running (see CommandListIdle) and forgets them, like every wait.
class TaskL0 : public Task {
 public:
  class TaskImpl;

  TaskL0(ze_command_queue_handle_t queue, ze_command_list_handle_t list);
  ~TaskL0() override;

  // One zeCommandQueueExecuteCommandLists with every list; −17 on a driver error.
  Status Execute() override;
  // Learned keys sleep for their average (1 to 10 ms) first; then a blocking synchronise of
  // the queue up to the time-out; −17 when the queue did not finish or failed.
  Status Wait(int64_t timeout_ms) override;
  // −5 for a task of another device, −30 for one on another queue; else takes its lists.
  Status Extend(std::shared_ptr<Task> other) override;
  void Abort() override {}
  std::string Name() const override { return "TaskL0"; }

  ze_command_queue_handle_t queue() const;
  const std::vector<ze_command_list_handle_t>& lists() const;

 private:
  std::unique_ptr<TaskImpl> impl_;
};

// Whether a list submitted on the queue may be reset or destroyed: success at once unless a
// wait on it failed; then the queue is synchronised up to the time-out, and −17 "command list
// is still running" when it has not finished.
Status CommandListIdle(ze_command_queue_handle_t queue, ze_command_list_handle_t list,
                       int64_t timeout_ms);

}  // namespace varkon
