// SharedHandleCache: Level Zero memory imported from Direct3D resources, kept by the
// calculator that owns the cache so that each caller resource is imported once.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "level_zero/ze_types.h"

namespace varkon {

struct SharedImageEntry {
  ze_image_handle_t image = nullptr;
  // Null unless the image is NV12.
  ze_image_handle_t plane_y = nullptr;
  ze_image_handle_t plane_uv = nullptr;
  // When set, the images belong to this holder, shared by the cache and by every view the
  // import was injected into: the last of them to let go destroys them, so emptying the
  // cache never pulls an image from under a live view.
  std::shared_ptr<const void> holder;
};

// A holder that destroys the entry's plane views and image.
std::shared_ptr<const void> HoldImages(const SharedImageEntry& entry);

// Keyed by an import serial stamped on the resource when it was first imported, never by its
// address: a resource made again at a freed one's address carries no stamp and is imported
// anew. The cache frees nothing itself; its owner releases the entries
// (ReleaseSharedHandleCache) when it closes or resets.
struct SharedHandleCache {
  std::unordered_map<uint64_t, void*> d3d12_buffers;
  std::unordered_map<uint64_t, SharedImageEntry> d3d11_images;
};

// Destroys every entry's plane views and image (or drops the cache's share of its holder) and
// frees every buffer with the context, then empties the cache.
void ReleaseSharedHandleCache(SharedHandleCache& cache, ze_context_handle_t context);

}  // namespace varkon
