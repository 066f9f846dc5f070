#include "platform/memory/memoryapi.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

constexpr size_t kGranularity = 64 * 1024;

// Each live block by its start, since VirtualFree is given no size: its length and the memory
// file behind its pages, through which another device can map the same pages.
struct Block {
  size_t length;
  int fd;
};
struct Blocks {
  std::mutex mutex;
  std::unordered_map<void*, Block> lengths;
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
  const int fd = memfd_create("varkon-host-block", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    close(fd);
    return nullptr;
  }
  // Reserve one granule more and trim both ends to land on a 64 KiB boundary, then put the
  // file's pages in place.
  const size_t mapped = length + kGranularity;
  void* raw = mmap(nullptr, mapped, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kGranularity - 1) / kGranularity * kGranularity;
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + length;
  if (start + mapped > tail) munmap(reinterpret_cast<void*>(tail), start + mapped - tail);
  void* block = mmap(reinterpret_cast<void*>(aligned), length, PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_FIXED, fd, 0);
  if (block == MAP_FAILED) {
    munmap(reinterpret_cast<void*>(aligned), length);
    close(fd);
    return nullptr;
  }
  Blocks& blocks = LiveBlocks();
  std::lock_guard lock(blocks.mutex);
  blocks.lengths[block] = Block{length, fd};
  return block;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type) {
  if (address == nullptr || size != 0 || free_type != MEM_RELEASE) return FALSE;
  Blocks& blocks = LiveBlocks();
  Block block = {};
  {
    std::lock_guard lock(blocks.mutex);
    const auto it = blocks.lengths.find(address);
    if (it == blocks.lengths.end()) return FALSE;
    block = it->second;
    blocks.lengths.erase(it);
  }
  close(block.fd);
  return munmap(address, block.length) == 0 ? TRUE : FALSE;
}

namespace varkon::platform {

bool HostBlockFile(const void* address, int* fd, size_t* length) {
  Blocks& blocks = LiveBlocks();
  std::lock_guard lock(blocks.mutex);
  const auto it = blocks.lengths.find(const_cast<void*>(address));
  if (it == blocks.lengths.end()) return false;
  *fd = it->second.fd;
  *length = it->second.length;
  return true;
}

size_t LiveVirtualAllocBlocks() {
  Blocks& blocks = LiveBlocks();
  std::lock_guard lock(blocks.mutex);
  return blocks.lengths.size();
}

}  // namespace varkon::platform
