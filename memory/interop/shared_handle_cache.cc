/*
 * Ends the life of imported Level Zero images and buffers by one of two routes. Images with a
 * holder die with its last owner, while the rest are destroyed directly at release, plane views
 * before the image.
 */
#include "memory/interop/shared_handle_cache.h"

#include "device/ze_result.h"
#include "level_zero/ze_api.h"

namespace varkon {
namespace {

struct HeldImages {
  HeldImages(ze_image_handle_t y, ze_image_handle_t uv, ze_image_handle_t image)
      : handles{y, uv, image} {}
  HeldImages(const HeldImages&) = delete;
  HeldImages& operator=(const HeldImages&) = delete;
  ~HeldImages() {
    for (ze_image_handle_t image : handles) {
      if (image != nullptr) CheckZeResult(zeImageDestroy(image));
    }
  }
  ze_image_handle_t handles[3];
};

}  // namespace

// The caller must store the result in the entry's holder; otherwise ReleaseSharedHandleCache
// destroys the same handles a second time. The shared_ptr keeps the HeldImages destructor despite
// its void type.
std::shared_ptr<const void> HoldImages(const SharedImageEntry& entry) {
  return std::make_shared<const HeldImages>(entry.plane_y, entry.plane_uv, entry.image);
}

void ReleaseSharedHandleCache(SharedHandleCache& cache, ze_context_handle_t context) {
  for (auto& [_, entry] : cache.d3d11_images) {
    if (entry.holder) continue;  // dropped with the entry
    for (ze_image_handle_t image : {entry.plane_y, entry.plane_uv, entry.image}) {
      if (image != nullptr) CheckZeResult(zeImageDestroy(image));
    }
  }
  for (auto& [_, buffer] : cache.d3d12_buffers) {
    if (buffer != nullptr) CheckZeResult(zeMemFree(context, buffer));
  }
  cache.d3d11_images.clear();
  cache.d3d12_buffers.clear();
}

}  // namespace varkon
