/*
 * Keeps packets and their tasks in two rings that move in step, so each packet stays beside its
 * own task. A packet's state is derived from its task when the head is looked at, not when the
 * task ends. The read and write counts only grow, and a mask turns them into slots.
 */
#include "framework/track.h"

#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

namespace {
// A power of two lets a bit mask pick the slot: capacity 3 gives 4 slots and mask 3.
uint64_t SlotCount(uint64_t capacity) {
  uint64_t slots = 1;
  while (slots < capacity) slots <<= 1;
  return slots;
}
}  // namespace

template <typename Entry>
Track::Ring<Entry>::Ring(uint64_t capacity)
    : slots_(std::make_unique<Entry[]>(SlotCount(capacity))),
      capacity_(capacity),
      index_mask_(SlotCount(capacity) - 1) {}

template <typename Entry>
void Track::Ring<Entry>::Push(Entry entry) {
  slots_[write_count_ & index_mask_] = std::move(entry);
  ++write_count_;
  if (write_count_ - read_count_ > capacity_) ++read_count_;
}

// The ring's constructor and Push are defined in this source file, so a ring of another entry type
// needs its own line here.
template class Track::Ring<std::shared_ptr<DataPacket>>;
template class Track::Ring<std::weak_ptr<Task>>;

// A zero capacity would drop every packet; it is taken as a direct link.
Track::Track(bool nonblock, uint64_t capacity)
    : nonblock(nonblock),
      packets_(capacity == 0 ? 1 : capacity),
      tasks_(capacity == 0 ? 1 : capacity) {}

Status Track::Push(std::shared_ptr<DataPacket> packet, std::weak_ptr<Task> task) {
  packets_.Push(std::move(packet));
  tasks_.Push(std::move(task));
  return Status();
}

StatusOr<std::shared_ptr<DataPacket>> Track::Front() {
  if (packets_.empty()) return MakeStatus<StatusCode::kObjectNotFound>("Async track FIFO is empty");
  const std::shared_ptr<DataPacket>& packet = packets_.Front();
  if (!packet) return MakeStatus<StatusCode::kNullPointer>("Track holds an empty packet");
  const std::shared_ptr<Task> task = tasks_.empty() ? nullptr : tasks_.Front().lock();
  if (!task) {
    packet->state = PacketState::kReady;
    return packet;
  }
  const TaskState state = task->state();
  // The cast relies on both enums giving pending and running the same values.
  if (state == TaskState::kPending || state == TaskState::kRunning) {
    packet->state = static_cast<PacketState>(state);
    VARKON_LOG(kLogTrace, "async task current status: {}", state);
  } else {
    packet->state = PacketState::kReady;
  }
  return packet;
}

void Track::Pop() {
  if (packets_.empty()) {
    VARKON_LOG(kLogError, "Track FIFO is empty");
    return;
  }
  if (!tasks_.empty()) tasks_.Advance();
  // Marked before Advance, which moves Front on to the next entry.
  if (packets_.Front()) packets_.Front()->state = PacketState::kReady;
  packets_.Advance();
}

}  // namespace varkon
