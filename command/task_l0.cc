/*
 * Submits command lists to a Level Zero queue, waits for the queue to finish and learns how long
 * such waits block. A task starts with one list, absorbs others through Extend, submits them
 * together in Execute and gives them up in Wait, so the calls belong in that order. The wait
 * hashes its lists into a key; the first 16 waits of a key are timed in process-wide statistics,
 * and later ones sleep for about the average before blocking in the driver. A failed wait records
 * its lists in a second process-wide table, which CommandListIdle consults.
 */
#include "command/task_l0.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <unordered_set>
#include <utility>

#include "device/ze_result.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "level_zero/ze_api.h"
#include "profiling/timer_resolution.h"

namespace varkon {

namespace {

constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;
constexpr uint64_t kKeySeed = 0xccccccccccccccccull;
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kMaxPreSleepMs = 9;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Lists whose last wait failed, by the queue they ran on: a reset or destroy of such a list
// may hit work the queue still runs.
class InFlightLists {
 public:
  static InFlightLists& Get() {
    static InFlightLists instance;
    return instance;
  }
  void Mark(ze_command_queue_handle_t queue, std::span<const ze_command_list_handle_t> lists) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A list that is already present moves to the new queue, so it has one entry at a time.
    for (ze_command_list_handle_t list : lists) lists_[list] = queue;
  }
  bool Contains(ze_command_list_handle_t list) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lists_.contains(list);
  }
  // The queue finished everything it was given.
  void QueueIdle(ze_command_queue_handle_t queue) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(lists_, [queue](const auto& entry) { return entry.second == queue; });
  }

 private:
  std::mutex mutex_;
  std::unordered_map<ze_command_list_handle_t, ze_command_queue_handle_t> lists_;
};

// Converts to the nanoseconds the driver expects. Zero and negative values give 0, which polls
// without blocking; a value above 9,223,372,036,854 ms would overflow the product and gives the
// largest uint64_t instead, which Level Zero takes as no time limit.
uint64_t ToSyncTimeout(int64_t timeout_ms) {
  if (timeout_ms <= 0) return 0;
  if (timeout_ms > std::numeric_limits<int64_t>::max() / kNsPerMs) {
    return std::numeric_limits<uint64_t>::max();
  }
  return static_cast<uint64_t>(timeout_ms * kNsPerMs);
}

}  // namespace

uint64_t CommandListsWaitKey(std::span<const ze_command_list_handle_t> lists) {
  uint64_t key = kKeySeed;
  for (ze_command_list_handle_t list : lists) {
    const auto value = reinterpret_cast<uintptr_t>(list);
    uint64_t hash = kFnvBasis;
    for (int byte = 0; byte < 8; ++byte) {
      // Widening to 64 bits first keeps shifts of up to 56 defined where pointers have 32 bits.
      hash ^= (static_cast<uint64_t>(value) >> (8 * byte)) & 0xff;
      hash *= kFnvPrime;
    }
    // Multiplying after each fold makes the key depend on the order of the lists. An empty span
    // returns the seed itself.
    key = (key ^ hash) * kFnvPrime;
  }
  return key;
}

CommandQueueWaitStats& CommandQueueWaitStats::GetInstance() {
  static CommandQueueWaitStats instance;
  return instance;
}

int64_t CommandQueueWaitStats::AverageNs(uint64_t key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = samples_.find(key);
  // A partly filled window counts as unknown and gives 0.
  if (found == samples_.end() || found->second.size() < window_) return 0;
  uint64_t sum = 0;
  for (int64_t sample : found->second) sum += static_cast<uint64_t>(sample);
  return static_cast<int64_t>(sum / found->second.size());
}

// The caller holds mutex_. Once the window is full the answer stays false; until then, asking also
// advances the countdown. With period_ at 1 the decrement reaches 0 at once, so each call says
// true; with 3 the answers would run true, false, false, true and then start over.
bool CommandQueueWaitStats::ShouldMeasureLocked(uint64_t key) {
  const auto found = samples_.find(key);
  if (found != samples_.end() && found->second.size() >= window_) return false;
  const auto countdown = countdowns_.find(key);
  if (countdown == countdowns_.end()) {
    countdowns_[key] = period_;
    return true;
  }
  if (--countdown->second > 0) return false;
  countdowns_.erase(countdown);
  return true;
}

bool CommandQueueWaitStats::ShouldMeasure(uint64_t key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ShouldMeasureLocked(key);
}

void CommandQueueWaitStats::Begin(uint64_t key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // The clock is called under mutex_, so a replacement must not call back into this class.
  if (ShouldMeasureLocked(key)) starts_[key] = clock_ ? clock_() : SteadyNowNs();
}

void CommandQueueWaitStats::End(uint64_t key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!ShouldMeasureLocked(key)) return;
  const auto start = starts_.find(key);
  // A sample needs a start from Begin, and erasing it below means one Begin yields at most one
  // sample.
  if (start == starts_.end()) return;
  const int64_t now = clock_ ? clock_() : SteadyNowNs();
  samples_[key].push_back(now - start->second);
  starts_.erase(start);
}

std::vector<int64_t> CommandQueueWaitStats::Samples(uint64_t key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = samples_.find(key);
  return found == samples_.end() ? std::vector<int64_t>() : found->second;
}

int64_t CommandQueueWaitStats::Now() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return clock_ ? clock_() : SteadyNowNs();
}

void CommandQueueWaitStats::Sleep(int64_t deadline_ns) const {
  // Copied out under the lock and run without it, so a sleeping thread doesn't hold up the
  // statistics of other waits.
  SleepUntil sleep;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    sleep = sleep_;
  }
  if (sleep) {
    sleep(deadline_ns);
    return;
  }
  // Early wake-ups sleep again.
  for (int64_t now = SteadyNowNs(); now < deadline_ns; now = SteadyNowNs()) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(deadline_ns - now));
  }
}

void CommandQueueWaitStats::SetClockForTesting(Clock clock, SleepUntil sleep) {
  const std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
  sleep_ = std::move(sleep);
}

void CommandQueueWaitStats::ClearForTesting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  samples_.clear();
  starts_.clear();
  countdowns_.clear();
}

class TaskL0::TaskImpl {
 public:
  TaskImpl(ze_command_queue_handle_t queue, ze_command_list_handle_t list)
      : queue(queue), lists{list}, stats(&CommandQueueWaitStats::GetInstance()) {}

  Status Execute() {
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeCommandQueueExecuteCommandLists(
        queue, static_cast<uint32_t>(lists.size()), lists.data(), nullptr)));
    return Status();
  }

  Status waitOption1(int64_t timeout_ms) {
    const uint64_t key = CommandListsWaitKey(lists);
    const int64_t average_ms = stats->AverageNs(key) / kNsPerMs;
    if (!stats->ShouldMeasure(key)) {
      TimerResolution::GetInstance().Begin();
      // Whole milliseconds plus one: an average of 5.9 ms truncates to 5 and sleeps 6, 0.4 ms
      // sleeps 1, and 25 ms is capped at 9 and sleeps 10.
      const int64_t sleep_ms = std::min(std::max<int64_t>(average_ms, 0), kMaxPreSleepMs) + 1;
      const int64_t now = stats->Now();
      // Compares by subtraction because the sum itself could overflow; the deadline then
      // saturates.
      const int64_t deadline = now > std::numeric_limits<int64_t>::max() - sleep_ms * kNsPerMs
                                   ? std::numeric_limits<int64_t>::max()
                                   : now + sleep_ms * kNsPerMs;
      stats->Sleep(deadline);
      TimerResolution::GetInstance().End();
    }
    stats->Begin(key);
    // Waits for everything on the queue, not just these lists. The time-out starts here, after any
    // pre-sleep.
    const ze_result_t result = zeCommandQueueSynchronize(queue, ToSyncTimeout(timeout_ms));
    // Runs before the result is examined, so a wait that timed out is sampled too.
    stats->End(key);
    if (result == ZE_RESULT_SUCCESS) {
      InFlightLists::Get().QueueIdle(queue);
    } else {
      // The lists may still run; whoever owns them must not reset them yet.
      InFlightLists::Get().Mark(queue, lists);
    }
    VARKON_RETURN_IF_ERROR(CheckZeResult(result));
    return Status();
  }

  ze_command_queue_handle_t queue;
  std::vector<ze_command_list_handle_t> lists;
  CommandQueueWaitStats* stats;
};

TaskL0::TaskL0(ze_command_queue_handle_t queue, ze_command_list_handle_t list)
    : impl_(std::make_unique<TaskImpl>(queue, list)) {}

// Defined here because unique_ptr needs the complete TaskImpl to delete it.
TaskL0::~TaskL0() = default;

Status TaskL0::Execute() { return impl_->Execute(); }

Status TaskL0::Wait(int64_t timeout_ms) {
  const Status status = impl_->waitOption1(timeout_ms);
  // Must follow the wait, which derives its key and its marks from the lists.
  impl_->lists.clear();
  return status;
}

Status TaskL0::Extend(std::shared_ptr<Task> other) {
  if (!other || GetTaskDeviceType(*other) != DeviceType::kL0) {
    return MakeStatus<StatusCode::kTypeError>(
        "Can't cast to TaskL0, the input task is not l0 type");
  }
  auto* l0 = dynamic_cast<TaskL0*>(other.get());
  if (l0 == nullptr) {
    return MakeStatus<StatusCode::kTypeError>(
        "Can't cast to TaskL0, the input task is not l0 type");
  }
  // The merged lists go out in one submission, which has a single queue. A refusal leaves both
  // tasks unchanged.
  if (l0->impl_->queue != impl_->queue) {
    return MakeStatus<StatusCode::kContextChanged>("Incoming task has different command queue!");
  }
  std::vector<ze_command_list_handle_t>& theirs = l0->impl_->lists;
  impl_->lists.insert(impl_->lists.end(), theirs.begin(), theirs.end());
  theirs.clear();
  return Status();
}

ze_command_queue_handle_t TaskL0::queue() const { return impl_->queue; }

const std::vector<ze_command_list_handle_t>& TaskL0::lists() const { return impl_->lists; }

Status CommandListIdle(ze_command_queue_handle_t queue, ze_command_list_handle_t list,
                       int64_t timeout_ms) {
  InFlightLists& in_flight = InFlightLists::Get();
  if (!in_flight.Contains(list)) return Status();
  // The queue must be the one the list was marked with, since QueueIdle drops only that queue's
  // entries. The synchronise runs outside the table's lock.
  if (zeCommandQueueSynchronize(queue, ToSyncTimeout(timeout_ms)) != ZE_RESULT_SUCCESS) {
    return MakeStatus<StatusCode::kZeInternalError>("command list is still running");
  }
  in_flight.QueueIdle(queue);
  return Status();
}

}  // namespace varkon
