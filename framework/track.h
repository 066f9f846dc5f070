// Track: the FIFO behind one connection from an output port to an input port, packets
// paired with weak references to the tasks that produce them.
#pragma once

#include <cstdint>
#include <memory>

#include "framework/data_packet.h"
#include "framework/statusor.h"
#include "framework/task.h"

namespace varkon {

// Capacity 1 is a direct link: the consumer's first receive makes its port share the
// producer's packet and sets linked, after which sends skip the track. Larger tracks are
// queues whose head is ready when its task is done; a producer that runs ahead overwrites
// the oldest entry. No lock: used on the thread that runs the frames.
class Track {
 public:
  // A fixed ring; slot count is the capacity rounded up to a power of two.
  template <typename Entry>
  class Ring {
   public:
    explicit Ring(uint64_t capacity);

    // Drops the oldest entry when the ring would exceed its capacity.
    void Push(Entry entry);
    const Entry& Front() const { return slots_[read_count_ & index_mask_]; }
    void Advance() { ++read_count_; }
    bool empty() const { return write_count_ == read_count_; }
    uint64_t size() const { return write_count_ - read_count_; }
    uint64_t capacity() const { return capacity_; }
    uint64_t slot_count() const { return index_mask_ + 1; }

   private:
    std::unique_ptr<Entry[]> slots_;
    uint64_t capacity_;
    uint64_t index_mask_;
    uint64_t write_count_ = 0;
    uint64_t read_count_ = 0;
  };

  // A bridge between sessions.
  explicit Track(uint64_t capacity) : Track(false, capacity) {}
  Track(bool nonblock, uint64_t capacity);

  // Never blocks and never fails.
  Status Push(std::shared_ptr<DataPacket> packet, std::weak_ptr<Task> task);
  // The oldest packet, its state refreshed from its task; OBJECT_NOT_FOUND "Async track
  // FIFO is empty" when there is none.
  StatusOr<std::shared_ptr<DataPacket>> Front();
  // Takes the oldest entry and marks its packet ready.
  void Pop();

  uint64_t capacity() const { return packets_.capacity(); }
  uint64_t size() const { return packets_.size(); }
  uint64_t slot_count() const { return packets_.slot_count(); }

  // Set by the consumer's first receive on a direct link.
  bool linked = false;
  // A head that is not ready does not hold the consumer back.
  bool nonblock = false;

 private:
  Ring<std::shared_ptr<DataPacket>> packets_;
  Ring<std::weak_ptr<Task>> tasks_;
};

}  // namespace varkon
