#include "memory/interop/shared_handle_cache.h"

#include "device/ze_result.h"
#include "level_zero/ze_api.h"

namespace varkon {

void ReleaseSharedHandleCache(SharedHandleCache& cache, ze_context_handle_t context) {
  for (auto& [_, entry] : cache.d3d11_images) {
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
