// The count of byte copies between stand-in textures and host memory, so a host or a test can
// see whether frames move without copies.
#pragma once

#include <cstdint>

namespace varkon::platform {

// CopyResource, UpdateSubresource and ReadFromSubresource calls that moved bytes, since the
// process started. Video-processor blits are work, not copies, and are not counted.
int64_t D3D11CopyCount();

namespace internal {
void CountD3D11Copy();
}  // namespace internal

}  // namespace varkon::platform

// D3D11CopyCount by an unmangled name, for a host that looks it up in the library.
extern "C" int64_t VarkonD3D11CopyCount();
