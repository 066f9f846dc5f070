// Direct3D 11 textures imported into Level Zero images over the same pages.
#include <atomic>
#include <typeindex>

#include "device/context.h"
#include "device/ze_image_format.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "level_zero/ze_api.h"
#include "level_zero/ze_image_layout_ext.h"
#include "logging/log.h"
#include "memory/interop/import_handles.h"
#include "memory/interop/memory_sharer.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_l0.h"
#include "platform/d3d11/d3d11.h"
#include "platform/wrl/client.h"

namespace varkon {
using internal::ImportSerial;
using internal::ScopedHandle;

// Starts at 1 because FindImportSerial uses 0 for a resource without a serial. The atomic
// increment gives each caller its own value, also across threads, and the Direct3D 12 imports draw
// from the same counter.
uint64_t internal::NextImportSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

namespace {

// Rows of a 2D texture (its luma rows for NV12), or the frame's when it is no 2D texture.
uint64_t TextureHeight(ID3D11Resource* resource, uint64_t frame_height) {
  // Building a ComPtr from a raw pointer adds a reference and the destructor drops it, so the
  // caller's own reference is left as it was.
  Microsoft::WRL::ComPtr<ID3D11Resource> held(resource);
  Microsoft::WRL::ComPtr<ID3D11Texture2D> texture;
  if (FAILED(held.As(&texture))) return frame_height;
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  // A 1088-row texture holding a 1080-row frame gives 1088.
  return desc.Height > frame_height ? desc.Height : frame_height;
}

}  // namespace

// Looks the texture up in the cache by its serial, on a miss imports it through an NT handle, and
// hands the image to the destination through Inject. With a null cache each call makes a new image
// that the destination view frees.
Status ImportD3D11NTHandleToL0(Context* context, SharedHandleCache* cache, MemoryViewBase& source,
                               MemoryViewBase& destination) {
  if (context == nullptr) return MakeStatus<StatusCode::kNullPointer>("L0 context is nullptr!");
  auto* d3d11 = dynamic_cast<MemoryViewD3D11*>(&source);
  if (d3d11 == nullptr) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "The source of a texture import is no d3d11 view");
  }
  auto* resource = static_cast<ID3D11Resource*>(source.GetNativeHandle());
  if (resource == nullptr) {
    return MakeStatus<StatusCode::kNullPointer>("The d3d11 view has no texture to import");
  }
  SharedImageEntry entry;
  uint64_t key = 0;
  bool found = false;
  if (cache != nullptr) {
    // Comes after the null check because it reads and may write private data on the resource.
    key = ImportSerial(resource);
    if (const auto it = cache->d3d11_images.find(key); it != cache->d3d11_images.end()) {
      entry = it->second;
      found = true;
    } else {
      VARKON_LOG(kLogDebug, "D3D11 memory share cache miss");
    }
  }
  const auto [row_pitch, slice_pitch] = source.GetPitch();
  if (!found) {
    const DeviceHandle ze = context->GetDeviceHandle(DeviceType::kL0).value();
    // Closed at the end of this block and on each early return, so it outlives zeImageCreate,
    // which reads it through import and layout.
    const ScopedHandle handle(d3d11->CreateSharedNTHandle());
    if (handle.get() == nullptr) {
      return MakeStatus<StatusCode::kUnsupported>("Fail to create NT handle from d3d texture");
    }
    const StatusOr<MemoryObject*> object = destination.getMemoryObject();
    VARKON_RETURN_IF_ERROR(object);
    const StatusOr<ze_image_format_t> format = ZeImageFormatForImage((*object)->format);
    VARKON_RETURN_IF_ERROR(format);
    const Shape plane = (*object)->shape.ToRank(2);
    const ze_external_memory_import_win32_handle_t import = {
        ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
        ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle.get(), nullptr};
    // The image is the frame; its rows lie the texture's pitch apart, and an NV12 texture's
    // chroma follows all of its rows, which may be more than the frame's.
    const bool nv12 = format->layout == ZE_IMAGE_FORMAT_LAYOUT_NV12;
    const uint64_t texture_height = TextureHeight(resource, plane[0]);
    // With a pitch of 2048 and 1088 texture rows the chroma starts at byte 2048 * 1088 = 2228224,
    // although the frame may have only 1080 rows.
    const varkon_ze_image_import_layout_t layout = {VARKON_ZE_STRUCTURE_TYPE_IMAGE_IMPORT_LAYOUT,
                                                    &import, row_pitch,
                                                    nv12 ? row_pitch * texture_height : 0};
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.pNext = &layout;
    desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format = *format;
    desc.width = static_cast<uint32_t>(plane[1]);
    desc.height = static_cast<uint32_t>(plane[0]);
    desc.depth = 1;
    desc.arraylevels = 1;
    VARKON_RETURN_IF_ERROR(
        CheckZeResult(zeImageCreate(ze.ze_context, ze.ze_device, &desc, &entry.image)));
    if (desc.format.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12) {
      // The same descriptor is reused for the plane views of entry.image, so the import request
      // must not travel with it again.
      desc.pNext = nullptr;
      const ze_result_t made = CreateNV12ImageViews(ze.ze_context, ze.ze_device, entry.image, desc,
                                                    &entry.plane_y, &entry.plane_uv);
      if (made != ZE_RESULT_SUCCESS) {
        // Either view may be null when creation stopped halfway, and both go before the image they
        // were made from.
        for (ze_image_handle_t image : {entry.plane_y, entry.plane_uv, entry.image}) {
          if (image != nullptr) zeImageDestroy(image);
        }
        VARKON_RETURN_IF_ERROR(CheckZeResult(made));
      }
    }
    if (cache != nullptr) {
      // Set before the entry is stored, so the cached copy and the view's release callback share
      // one holder. Failures above return earlier and leave no entry behind.
      entry.holder = HoldImages(entry);
      cache->d3d11_images[key] = entry;
    }
  }
  InjectInfo inject;
  inject.shared = true;
  inject.type = typeid(ze_image_handle_t);
  if (cache == nullptr) {
    inject.release = [](void* image) {
      CheckZeResult(zeImageDestroy(static_cast<ze_image_handle_t>(image)));
    };
  } else {
    // The view keeps the cached images alive until it lets go of them.
    inject.release = [holder = entry.holder](void*) {};
  }
  Memory memory;
  memory.data = entry.image;
  memory.plane_y = entry.plane_y;
  memory.plane_uv = entry.plane_uv;
  memory.size = slice_pitch;
  memory.strides = Shape{row_pitch, slice_pitch};
  // inject is a local, so this pointer is good only until the function returns.
  memory.inject = &inject;
  // A view that failed to take the image over may still hold it and frees it when it lets go.
  const Status injected = destination.Inject(memory, DeviceType::kD3d11);
  VARKON_RETURN_IF_ERROR(injected);
  return OkStatus();
}

}  // namespace varkon
