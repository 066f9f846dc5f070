/*
 * Keeps the contents of a memory object in one block of host memory. Allocate and Attach set the
 * buffer, its size and its release function together. HostRecord turns that state and the base
 * class's pitches into the record that locks, syncs and copies use, and fails while there is no
 * buffer. A lock hands out the block itself, so unlocking has nothing to write back.
 */
#include "memory/memory_view_cpu.h"

#include <algorithm>
#include <utility>

#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/byte_size.h"
#include "memory/memory_copy.h"
#include "platform/memory/memoryapi.h"

namespace varkon {
namespace {

constexpr uint64_t kHostGranule = 65536;

// MEM_RELEASE takes a size of 0 and the base address that VirtualAlloc returned.
void FreeHostBuffer(void* buffer) { VirtualFree(buffer, 0, MEM_RELEASE); }

}  // namespace

StatusOr<uint64_t> AllocateHostBuffer(void** out, uint64_t size) {
  // Divides first, because size + 65535 could wrap. 65537 bytes give 1 + 1 granules, so 131072
  // bytes.
  const uint64_t granules = size / kHostGranule + (size % kHostGranule != 0 ? 1 : 0);
  uint64_t rounded = 0;
  if (__builtin_mul_overflow(granules, kHostGranule, &rounded)) {
    return MakeStatus<StatusCode::kBadAlloc>("Failed to alloc {} buffer", size);
  }
  // Fresh pages from the system read as zeros, so the block needs no fill of its own.
  void* block =
      VirtualAlloc(nullptr, rounded, MEM_COMMIT | MEM_RESERVE | MEM_64K_PAGES, PAGE_READWRITE);
  if (block == nullptr) {
    return MakeStatus<StatusCode::kBadAlloc>("Failed to alloc {} buffer", rounded);
  }
  *out = block;
  return rounded;
}

MemoryViewCPU::MemoryViewCPU(std::weak_ptr<MemoryObject> memory)
    : MemoryViewBase(std::move(memory)), deleter(FreeHostBuffer) {}

MemoryViewCPU::~MemoryViewCPU() {
  if (buffer != nullptr && deleter) deleter(buffer);
}

Status MemoryViewCPU::Allocate() {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory object");
  const std::optional<uint64_t> bytes = CheckedByteSize(object->format, object->shape);
  // A row is one planar line: 1 x 3 x 10 x 20 float32 values in NCHW lie 600 to a line, which
  // makes 4 * 600 = 2400 bytes.
  const Shape planar = object->GetPlanarShape().ToRank(3);
  uint64_t row = 0;
  if (!bytes || __builtin_mul_overflow(uint64_t{object->GetPixelSize()}, planar[2], &row)) {
    return MakeStatus<StatusCode::kInvalidMemoryShape>(
        "Memory of shape [{}] in {} does not fit 64 bits", object->shape, object->format);
  }
  // An empty description has no rows: the pitches stay as they were, without a word.
  if (row != 0) (void)SetPitch(row, *bytes);
  // The small block goes before the larger one is requested, so its contents are lost, and a
  // failed allocation leaves the view without a buffer.
  if (buffer != nullptr && buffer_size < *bytes) (void)Release();
  // Large enough, or not ours to free.
  if (buffer != nullptr) return OkStatus();
  if (*bytes == 0) return OkStatus();
  void* block = nullptr;
  const StatusOr<uint64_t> rounded = AllocateHostBuffer(&block, *bytes);
  if (!rounded.ok()) return rounded.status();
  buffer = block;
  // Keeps the rounded size, so a later description that still fits the granules reuses the block.
  buffer_size = *rounded;
  // An earlier attachment may have left its own function here, or an empty one.
  deleter = FreeHostBuffer;
  return OkStatus();
}

Status MemoryViewCPU::Release() {
  if (buffer != nullptr && deleter) {
    deleter(buffer);
    buffer = nullptr;
    buffer_size = 0;
  }
  return OkStatus();
}

Status MemoryViewCPU::sync(std::weak_ptr<MemoryViewBase> source) {
  const std::shared_ptr<MemoryViewBase> from = source.lock();
  if (!from) return MakeStatus<StatusCode::kBadAlloc>("Can't get src memory object");
  if (from->GetDeviceType() == DeviceType::kCpu) return OkStatus();
  VARKON_LOG(kLogTrace, "memory sync: from {} to cpu", from->GetDeviceType());
  // The source writes straight into this buffer, so it must exist before the download starts.
  const StatusOr<Memory> record = HostRecord();
  VARKON_RETURN_IF_ERROR(record);
  VARKON_RETURN_IF_ERROR(from->Download(*record));
  return OkStatus();
}

StatusOr<Memory> MemoryViewCPU::Readlock() { return HostRecord(); }

StatusOr<Memory> MemoryViewCPU::Writelock() { return HostRecord(); }

Status MemoryViewCPU::unlock(void*) { return OkStatus(); }

Status MemoryViewCPU::Update(const Memory& host) {
  const StatusOr<Memory> record = HostRecord();
  if (!record.ok()) return record.status();
  CopyMemory(host, *record);
  return OkStatus();
}

Status MemoryViewCPU::download(const Memory& host) {
  const StatusOr<Memory> record = HostRecord();
  if (!record.ok()) return record.status();
  CopyMemory(*record, host);
  return OkStatus();
}

Status MemoryViewCPU::Attach(const Memory& memory) {
  (void)Release();
  buffer = memory.data;
  buffer_size = memory.size;
  deleter = memory.inject != nullptr ? memory.inject->release : std::function<void(void*)>();
  // The first stride is the row and the last one the slice: {1280, 921600, 921600} gives 1280 and
  // 921600, and a single {4096} serves as both.
  const uint64_t row = memory.strides.empty() ? memory.size : memory.strides[0];
  const uint64_t slice = memory.strides.empty() ? 0 : memory.strides[memory.strides.size() - 1];
  (void)SetPitch(row, slice);
  return OkStatus();
}

StatusOr<Memory> MemoryViewCPU::HostRecord() const {
  if (buffer == nullptr || buffer_size == 0) {
    return MakeStatus<StatusCode::kNullPointer>("Buffer is NULL");
  }
  Memory record;
  record.data = buffer;
  // Pitches set for a larger description must not reach past the block.
  record.size = std::min(slice_pitch, buffer_size);
  // The slice pitch stays uncut: a 4 x 16 grey description over 32 attached bytes gives a size of
  // 32 with strides {16, 64}.
  record.strides = Shape{row_pitch, slice_pitch};
  return record;
}

}  // namespace varkon
