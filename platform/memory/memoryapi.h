// Host memory allocation: VirtualAlloc and VirtualFree over shared mappings of memory files.
#pragma once

#include "platform/base/windows_types.h"

inline constexpr DWORD MEM_COMMIT = 0x00001000;
inline constexpr DWORD MEM_RESERVE = 0x00002000;
inline constexpr DWORD MEM_RELEASE = 0x00008000;
inline constexpr DWORD MEM_64K_PAGES = 0x20400000;
inline constexpr DWORD PAGE_READWRITE = 0x04;

// Each block is a memory file mapped shared, so a device stand-in can map the same pages
// again (a Direct3D 12 heap over a host address). Only fresh committed blocks: no address,
// MEM_COMMIT | MEM_RESERVE (MEM_64K_PAGES may be added), PAGE_READWRITE. The block starts on a 64
// KiB boundary and reads as zeros. NULL for a size of 0, any other form, or when the system has no
// memory for it.
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect);
// Only MEM_RELEASE with size 0 of the start of a block VirtualAlloc returned: the whole
// block is freed. FALSE for anything else, and the memory stays as it was.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type);

namespace varkon::platform {

// Blocks VirtualAlloc returned that are not freed yet, for tests that look for leaks.
size_t LiveVirtualAllocBlocks();
// The memory file behind a live block that starts at address, and the block's length; the
// descriptor stays the block's (duplicate it to keep it). false for any other address.
bool HostBlockFile(const void* address, int* fd, size_t* length);

}  // namespace varkon::platform
