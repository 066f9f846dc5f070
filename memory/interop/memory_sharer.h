// Sharing one memory between two device views instead of copying between them, and the
// table of the device pairs that can share.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "framework/status.h"
#include "memory/device_type.h"
#include "memory/interop/shared_handle_cache.h"
#include "memory/memory_view_base.h"

namespace varkon {

class Context;

// (context, cache or null, source view, destination view).
using MemorySharer = std::function<Status(Context*, SharedHandleCache*, MemoryViewBase& source,
                                          MemoryViewBase& destination)>;

// The distinct types in ascending order folded as key * 13 + type, from 0.
uint64_t MakeUnorderedPairKey(std::initializer_list<DeviceType> types);

// The sharer of the directed pair, else of the unordered pair; empty when there is none.
MemorySharer GetMemorySharer(DeviceType source, DeviceType destination);

// After a share the views record each other as sharers and are no longer synced.
Status ShareMemoryView(Context* context, SharedHandleCache* cache,
                       const std::weak_ptr<MemoryViewBase>& source,
                       const std::weak_ptr<MemoryViewBase>& destination);
Status ShareMemory(Context* context, SharedHandleCache* cache,
                   const std::shared_ptr<MemoryViewBase>& source,
                   const std::shared_ptr<MemoryViewBase>& destination);

// The sharers of the table.
Status ImportD3D11NTHandleToL0(Context* context, SharedHandleCache* cache, MemoryViewBase& source,
                               MemoryViewBase& destination);
Status ImportD3D12NTHandleToL0(Context* context, SharedHandleCache* cache, MemoryViewBase& source,
                               MemoryViewBase& destination);

}  // namespace varkon
