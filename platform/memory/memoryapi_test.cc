/*
 * Exercises VirtualAlloc and VirtualFree on real memory: the tests read and write the pages, ask
 * the kernel whether addresses are mapped, and compare counts of live blocks. Each test frees the
 * block it allocated, since blocks sit in one process-wide table.
 */
#include "platform/memory/memoryapi.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace {

constexpr size_t k64K = 64 * 1024;

// Whether the page holding the address is mapped in this process.
bool Mapped(const void* address) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // mincore accepts only a page-aligned start.
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) / page * page);
  unsigned char resident = 0;
  // mincore fails with ENOMEM for unmapped pages. errno is read only after a failure, so a stale
  // value cannot matter; other errors count as mapped.
  return mincore(start, page, &resident) == 0 || errno != ENOMEM;
}

TEST(VirtualAllocTest, BlockIsAlignedZeroedAndWritable) {
  // One byte over three granules, so that rounding shows: 196609 bytes become 4 * 65536 = 262144,
  // with the last byte at offset 262143.
  const size_t size = 3 * k64K + 1;
  auto* block = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE | MEM_64K_PAGES, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % k64K, 0u);
  for (size_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << i;
  std::memset(block, 0x5a, size);
  // The size is rounded up to whole granules, and all of them belong to the block.
  EXPECT_TRUE(Mapped(block + 4 * k64K - 1));
  EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), TRUE);
}

TEST(VirtualFreeTest, SizeZeroFreesTheWholeBlock) {
  // A baseline, so that blocks still alive from elsewhere do not disturb the comparison.
  const size_t before = varkon::platform::LiveVirtualAllocBlocks();
  auto* block = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, 5 * k64K, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(varkon::platform::LiveVirtualAllocBlocks(), before + 1);
  ASSERT_EQ(VirtualFree(block, 0, MEM_RELEASE), TRUE);
  // Both ends are probed, so an unmap of only the first granules would show.
  EXPECT_FALSE(Mapped(block));
  EXPECT_FALSE(Mapped(block + 5 * k64K - 1));
  EXPECT_EQ(varkon::platform::LiveVirtualAllocBlocks(), before);
  // A second release of the same block is refused, not a double unmap.
  EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), FALSE);
}

TEST(VirtualAllocTest, RefusesFormsItDoesNotProvide) {
  struct Case {
    const char* name;
    LPVOID address;
    SIZE_T size;
    DWORD type;
    DWORD protect;
  };
  int anything = 0;
  // Each row breaks one condition of an otherwise acceptable call. SIZE_MAX - 10 wraps during
  // rounding: adding 65535 gives 65524, which rounds down to 0, less than the size asked for. 1 <<
  // 60 rounds without wrapping, so its refusal has to come from the system calls.
  const Case cases[] = {
      {"size 0", nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
      {"fixed address", &anything, k64K, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
      {"reserve only", nullptr, k64K, MEM_RESERVE, PAGE_READWRITE},
      {"commit only", nullptr, k64K, MEM_COMMIT, PAGE_READWRITE},
      {"read-only", nullptr, k64K, MEM_COMMIT | MEM_RESERVE, 0x02},
      {"beyond the address space", nullptr, SIZE_MAX - 10, MEM_COMMIT | MEM_RESERVE,
       PAGE_READWRITE},
      {"more than the machine maps", nullptr, SIZE_T{1} << 60, MEM_COMMIT | MEM_RESERVE,
       PAGE_READWRITE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr) << c.name;
  }
}

TEST(VirtualFreeTest, RefusesWhatItDidNotAllocateAndPartialReleases) {
  auto* block = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, 2 * k64K, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(block, nullptr);
  int stack_value = 0;
  EXPECT_EQ(VirtualFree(nullptr, 0, MEM_RELEASE), FALSE);
  EXPECT_EQ(VirtualFree(&stack_value, 0, MEM_RELEASE), FALSE);
  // An address inside the block is not found, as the table is keyed by block starts.
  EXPECT_EQ(VirtualFree(block + k64K, 0, MEM_RELEASE), FALSE);
  EXPECT_EQ(VirtualFree(block, k64K, MEM_RELEASE), FALSE);
  EXPECT_EQ(VirtualFree(block, 0, 0x4000 /* decommit */), FALSE);
  // Every refusal left the block in place.
  block[2 * k64K - 1] = 1;
  // Succeeds only if the refused calls also left the block's table entry alone.
  EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), TRUE);
}

}  // namespace
