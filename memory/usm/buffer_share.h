// Host memory shared by the CPU view and the Level Zero view: one Level Zero shared
// allocation that both address.
#pragma once

#include "framework/status.h"
#include "memory/interop/shared_handle_cache.h"
#include "memory/memory_view_base.h"

namespace varkon {

class Context;

// Moves the destination's up-to-date contents into new shared memory and injects it into
// both views (the destination frees it). The cache is not used.
Status BufferShareCpuL0(Context* context, SharedHandleCache* cache, MemoryViewBase& source,
                        MemoryViewBase& destination);

}  // namespace varkon
