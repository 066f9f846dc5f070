#include "platform/memory/memoryapi.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

constexpr size_t kGranularity = 64 * 1024;

// The length of each live block by its start, since VirtualFree is given no size.
struct Blocks {
  std::mutex mutex;
  std::unordered_map<void*, size_t> lengths;
};

Blocks& LiveBlocks() {
  // Never destroyed: blocks may be freed by static destructors of other files.
  static Blocks* blocks = new Blocks();
  return *blocks;
}

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect) {
  const DWORD kind = allocation_type & ~MEM_64K_PAGES;
  if (address != nullptr || size == 0 || kind != (MEM_COMMIT | MEM_RESERVE) ||
      protect != PAGE_READWRITE) {
    return nullptr;
  }
  const size_t length = (size + kGranularity - 1) / kGranularity * kGranularity;
  if (length < size || length > SIZE_MAX - kGranularity) return nullptr;
  // Over-map by one granule and trim both ends to land on a 64 KiB boundary.
  const size_t mapped = length + kGranularity;
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kGranularity - 1) / kGranularity * kGranularity;
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + length;
  if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  void* block = reinterpret_cast<void*>(aligned);
  Blocks& blocks = LiveBlocks();
  std::lock_guard lock(blocks.mutex);
  blocks.lengths[block] = length;
  return block;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
  if (address == nullptr || size != 0 || free_type != MEM_RELEASE) return FALSE;
  Blocks& blocks = LiveBlocks();
  size_t length = 0;
  {
    std::lock_guard lock(blocks.mutex);
    const auto it = blocks.lengths.find(address);
    if (it == blocks.lengths.end()) return FALSE;
    length = it->second;
    blocks.lengths.erase(it);
  }
  return munmap(address, length) == 0 ? TRUE : FALSE;
}

namespace varkon::platform {

size_t LiveVirtualAllocBlocks() {
  Blocks& blocks = LiveBlocks();
  std::lock_guard lock(blocks.mutex);
  return blocks.lengths.size();
}

}  // namespace varkon::platform
