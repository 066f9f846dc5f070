/*
 * Finds the function that can make two device views use one memory, and runs it. A share locks
 * both views, refuses equal types, looks the pair up first by direction and then regardless of
 * order, and passes the views on to the function found. The tables are built once on first use and
 * are read-only afterwards.
 */
#include "memory/interop/memory_sharer.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/usm/buffer_share.h"

namespace varkon {
namespace {

// Has to exceed every DeviceType value, or two different pairs could fold to the same key.
constexpr uint64_t kTypeFold = 13;

uint64_t DirectedKey(DeviceType source, DeviceType destination) {
  return static_cast<uint64_t>(source) * kTypeFold + static_cast<uint64_t>(destination);
}

struct SharerTables {
  std::unordered_map<uint64_t, MemorySharer> directed;
  // Kept apart from directed because the keys overlap: types 2 and 9 fold to 2 * 13 + 9 = 35 in
  // both.
  std::unordered_map<uint64_t, MemorySharer> unordered;
};

const SharerTables& Tables() {
  static const SharerTables tables = [] {
    SharerTables t;
    t.directed[DirectedKey(DeviceType::kD3d11, DeviceType::kL0)] = ImportD3D11NTHandleToL0;
    t.directed[DirectedKey(DeviceType::kD3d12, DeviceType::kL0)] = ImportD3D12NTHandleToL0;
    t.unordered[MakeUnorderedPairKey({DeviceType::kCpu, DeviceType::kL0})] = BufferShareCpuL0;
    return t;
  }();
  return tables;
}

}  // namespace

uint64_t MakeUnorderedPairKey(std::initializer_list<DeviceType> types) {
  std::vector<uint64_t> sorted;
  for (const DeviceType type : types) sorted.push_back(static_cast<uint64_t>(type));
  std::sort(sorted.begin(), sorted.end());
  // std::unique drops only adjacent repeats, so the sort has to come first.
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  uint64_t key = 0;
  // A leading 0 leaves no trace: {0, 9} gives (0 * 13 + 0) * 13 + 9 = 9.
  for (const uint64_t type : sorted) key = key * kTypeFold + type;
  return key;
}

MemorySharer GetMemorySharer(DeviceType source, DeviceType destination) {
  const SharerTables& tables = Tables();
  if (const auto it = tables.directed.find(DirectedKey(source, destination));
      it != tables.directed.end()) {
    return it->second;
  }
  if (const auto it = tables.unordered.find(MakeUnorderedPairKey({source, destination}));
      it != tables.unordered.end()) {
    return it->second;
  }
  return {};
}

Status ShareMemoryView(Context* context, SharedHandleCache* cache,
                       const std::weak_ptr<MemoryViewBase>& source,
                       const std::weak_ptr<MemoryViewBase>& destination) {
  // These locks keep both views alive until the sharer, which takes plain references, has
  // returned.
  const std::shared_ptr<MemoryViewBase> from = source.lock();
  const std::shared_ptr<MemoryViewBase> to = destination.lock();
  if (!from || !to) {
    return MakeStatus<StatusCode::kNullPointer>("memory view is empty! ({}, {})",
                                                static_cast<const void*>(from.get()),
                                                static_cast<const void*>(to.get()));
  }
  const DeviceType from_type = from->GetDeviceType();
  const DeviceType to_type = to->GetDeviceType();
  // This has to come before the lookup: a pair of kL0 with itself folds to 9, the key of kCpu with
  // kL0, and would get BufferShareCpuL0.
  if (from_type == to_type) {
    return MakeStatus<StatusCode::kInvalidArguments>("view type is the same! ({}, {})", from_type,
                                                     to_type);
  }
  const MemorySharer sharer = GetMemorySharer(from_type, to_type);
  if (!sharer) {
    return MakeStatus<StatusCode::kUnsupported>("sharing between {} and {} is not supported!",
                                                from_type, to_type);
  }
  VARKON_LOG(kLogTrace, "sharing memory between {} and {}", from_type, to_type);
  return sharer(context, cache, *from, *to);
}

Status ShareMemory(Context* context, SharedHandleCache* cache,
                   const std::shared_ptr<MemoryViewBase>& source,
                   const std::shared_ptr<MemoryViewBase>& destination) {
  return ShareMemoryView(context, cache, source, destination);
}

}  // namespace varkon
