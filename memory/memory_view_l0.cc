/*
 * Gives a memory object its place on a Level Zero device and moves bytes between that place and
 * host memory. MemoryViewL0 is a thin shell over MemoryViewImpl, which holds the device handle,
 * the NV12 plane views, the staging buffer and the command list. Allocate or Attach has to come
 * first: they set the handle, kind, strides and release function that the copies and Release rely
 * on. Host copies, whether from locks, Update, download or sync, go through Transfer, which picks
 * the driver call by kind, while CopyTo stays on the device.
 */
#include "memory/memory_view_l0.h"

#include <algorithm>
#include <functional>
#include <typeindex>
#include <utility>

#include "device/context.h"
#include "device/ze_image_format.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"
#include "memory/memory_copy.h"

namespace varkon {
namespace {

constexpr ze_image_format_swizzle_t kPlaneSwizzle[4] = {
    ZE_IMAGE_FORMAT_SWIZZLE_R, ZE_IMAGE_FORMAT_SWIZZLE_G, ZE_IMAGE_FORMAT_SWIZZLE_B,
    ZE_IMAGE_FORMAT_SWIZZLE_A};

// A plane view description: the image's with the plane's layout and index.
ze_image_desc_t PlaneDesc(const ze_image_desc_t& image, ze_image_format_layout_t layout,
                          uint32_t width, uint32_t height,
                          const ze_image_view_planar_exp_desc_t* planar) {
  // Starting from a copy keeps the image's type, depth and flags. The result points at planar
  // through pNext, so that struct must outlive the driver call that reads the description.
  ze_image_desc_t desc = image;
  desc.pNext = planar;
  desc.flags |= ZE_IMAGE_FLAG_KERNEL_WRITE;
  desc.format = {layout,           ZE_IMAGE_FORMAT_TYPE_UNORM, kPlaneSwizzle[0],
                 kPlaneSwizzle[1], kPlaneSwizzle[2],           kPlaneSwizzle[3]};
  desc.width = width;
  desc.height = height;
  return desc;
}

// Extent is [depth, rows, width]. The buffer test comes first, so a single row is a buffer
// whatever its format, NV12 included; {4, 16, 32} in a plain format has depth 4 and becomes a 3-D
// image.
L0MemoryKind KindOfExtent(const Shape& extent, MemoryFormat format) {
  if (extent[0] == 1 && extent[1] == 1) return L0MemoryKind::kBuffer;
  if (format == MemoryFormat::kNv12) return L0MemoryKind::kImage2dNv12;
  // Image extents are 16 bits wide, so is the depth test.
  return (extent[0] & 0xFFFF) > 1 ? L0MemoryKind::kImage3d : L0MemoryKind::kImage2d;
}

// NV12 is left out on purpose: it is copied plane by plane through its views, not through the
// image handle.
bool IsImage(L0MemoryKind kind) {
  return kind == L0MemoryKind::kImage2d || kind == L0MemoryKind::kImage3d;
}

}  // namespace

// There is no default label, so a compiler that warns about switches can point out an enumerator
// added later. Values outside the enum reach the return after the switch.
std::string_view L0MemoryKindName(L0MemoryKind kind) {
  switch (kind) {
    case L0MemoryKind::kBuffer:
      return "buffer";
    case L0MemoryKind::kImage2d:
      return "image2d";
    case L0MemoryKind::kImage3d:
      return "image3d";
    case L0MemoryKind::kImage2dNv12:
      return "image2d_nv12";
  }
  return "unknown";
}

// If the chroma view fails, the luma view already made stays in *y_view and is the caller's to
// destroy. Both outputs must hold null or a live view on entry, because whatever they hold is
// destroyed.
ze_result_t CreateNV12ImageViews(ze_context_handle_t context, ze_device_handle_t device,
                                 ze_image_handle_t image, const ze_image_desc_t& desc,
                                 ze_image_handle_t* y_view, ze_image_handle_t* uv_view) {
  if (y_view == nullptr || uv_view == nullptr) return ZE_RESULT_SUCCESS;
  for (ze_image_handle_t* view : {y_view, uv_view}) {
    if (*view != nullptr) zeImageDestroy(*view);
    *view = nullptr;
  }
  const ze_image_view_planar_exp_desc_t y_plane = {ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC,
                                                   nullptr, 0};
  const ze_image_desc_t y_desc =
      PlaneDesc(desc, ZE_IMAGE_FORMAT_LAYOUT_8, desc.width, desc.height, &y_plane);
  ze_result_t result = zeImageViewCreateExp(context, device, &y_desc, image, y_view);
  if (result != ZE_RESULT_SUCCESS) {
    VARKON_LOG(kLogError, "zeImageViewCreateExp for Y failed.");
    return result;
  }
  const ze_image_view_planar_exp_desc_t uv_plane = {ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC,
                                                    nullptr, 1};
  // Chroma has half the columns and half the rows, but two bytes a pixel. A 32 by 16 image gets a
  // 16 by 8 view whose rows are again 32 bytes, which is why Transfer can use one pitch for both
  // planes.
  const ze_image_desc_t uv_desc =
      PlaneDesc(desc, ZE_IMAGE_FORMAT_LAYOUT_8_8, desc.width / 2, desc.height / 2, &uv_plane);
  result = zeImageViewCreateExp(context, device, &uv_desc, image, uv_view);
  if (result != ZE_RESULT_SUCCESS) {
    VARKON_LOG(kLogError, "zeImageViewCreateExp for UV failed.");
  }
  return result;
}

// The state behind one view. The handle, plane views and release function change together in
// Allocate, Attach and Release; the staging buffer and the command list live on across those calls
// until the destructor.
class MemoryViewL0::MemoryViewImpl {
 public:
  MemoryViewImpl(Context* context, std::weak_ptr<MemoryObject> memory);
  ~MemoryViewImpl();

  Status Allocate();
  void Release();
  Status Readlock(Memory* out);
  Memory Writelock();
  Status Unlock();
  Status Upload(const Memory& host);
  Status Download(const Memory& host);
  Status Attach(const Memory& memory);
  Status Copy(MemoryViewImpl* destination);

  ze_context_handle_t ze_context = nullptr;
  ze_device_handle_t ze_device = nullptr;
  ze_command_list_handle_t list = nullptr;
  // Weak, so the view does not keep its object alive; each use has to lock it and cope with an
  // expired one.
  std::weak_ptr<MemoryObject> memory;
  // A device pointer when kind is kBuffer, otherwise a ze_image_handle_t. Code that casts it must
  // look at kind first.
  void* handle = nullptr;
  ze_image_handle_t plane_y = nullptr;
  ze_image_handle_t plane_uv = nullptr;
  // Host memory handed out by both kinds of lock. Its address holds only until EnsureStaging is
  // called with another size.
  void* staging = nullptr;
  uint64_t staging_size = 0;
  // Set by Writelock and cleared by Readlock alone; while it is set, Unlock uploads.
  bool dirty = false;
  // Depth, rows and width of the planar shape, in pixels.
  Shape extent;
  Shape strides = Shape{0, 0, 0};
  L0MemoryKind kind = L0MemoryKind::kBuffer;
  // Frees what handle and the plane views refer to. Empty means the memory is borrowed and Release
  // only forgets it.
  std::function<void(void*)> release;
  // Plane views this view made over attached memory; they are its own to destroy even when
  // the attached image belongs to someone else.
  bool own_planes = false;

 private:
  Memory Record() const;
  // One copy between device memory and host memory at data, either way.
  Status Transfer(void* data, uint64_t size, bool upload);
  Status EnsureStaging(uint64_t size);
  Status CreateImage(const MemoryObject& object);
};

MemoryViewL0::MemoryViewImpl::MemoryViewImpl(Context* context, std::weak_ptr<MemoryObject> memory)
    : memory(std::move(memory)) {
  // A null context is turned into an error status, so that it fails in value() below in the same
  // way as a context that has no Level Zero device.
  StatusOr<DeviceHandle> device = context != nullptr
                                      ? context->GetDeviceHandle(DeviceType::kL0)
                                      : StatusOr<DeviceHandle>(MakeStatus<StatusCode::kNullPointer>(
                                            "A level zero view needs a context"));
  ze_context = device.value().ze_context;
  ze_device = device.value().ze_device;
  const ze_command_queue_desc_t desc = {
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  // Without a list the view still describes its memory; every copy then fails.
  if (!CheckZeResult(zeCommandListCreateImmediate(ze_context, ze_device, &desc, &list)).ok()) {
    list = nullptr;
  }
  // The parameter of the same name has been moved from, so the member must be named through this.
  // Setting the kind here lets a view that is never allocated still report one; its strides stay
  // zero until Allocate or Attach.
  if (const std::shared_ptr<MemoryObject> object = this->memory.lock()) {
    extent = object->GetPlanarShape().ToRank(3);
    kind = KindOfExtent(extent, object->format);
  }
}

MemoryViewL0::MemoryViewImpl::~MemoryViewImpl() {
  // Release drops only the device handles, so the staging buffer and the list have to be freed
  // here. The context and device handles are not destroyed by the view.
  Release();
  if (staging != nullptr) CheckZeResult(zeMemFree(ze_context, staging));
  if (list != nullptr) CheckZeResult(zeCommandListDestroy(list));
}

// Works out the strides, then makes a device buffer for a single row and an image for anything
// else. The staging buffer comes last and has the object's full byte size.
Status MemoryViewL0::MemoryViewImpl::Allocate() {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory object");
  extent = object->GetPlanarShape().ToRank(3);
  const uint64_t total = object->GetByteSize();
  // A 4 by 16 by 32 float object has 4 * 32 = 128 bytes a row and 8192 in total, so a slice is
  // 8192 / 4 = 2048 bytes. The zero test keeps an empty depth from dividing by zero.
  strides = Shape{uint64_t{object->GetPixelSize()} * extent[2],
                  extent[0] == 0 ? 0 : total / extent[0], total};
  if (extent[0] == 1 && extent[1] == 1) {
    const ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0,
                                             0};
    void* buffer = nullptr;
    VARKON_RETURN_IF_ERROR(
        CheckZeResult(zeMemAllocDevice(ze_context, &desc, total, 0, ze_device, &buffer)));
    handle = buffer;
    kind = L0MemoryKind::kBuffer;
    // The function captures a copy of the context handle rather than this, so it does not depend
    // on the view that made it.
    const ze_context_handle_t context = ze_context;
    release = [context](void* p) { CheckZeResult(zeMemFree(context, p)); };
  } else {
    VARKON_RETURN_IF_ERROR(CreateImage(*object));
  }
  return EnsureStaging(total);
}

Status MemoryViewL0::MemoryViewImpl::CreateImage(const MemoryObject& object) {
  const StatusOr<ze_image_format_t> format = ZeImageFormatForImage(object.format);
  // Formats with no matching image format stop here, before anything is created.
  VARKON_RETURN_IF_ERROR(format);
  ze_image_desc_t desc = {};
  desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  desc.type = extent[0] > 1 ? ZE_IMAGE_TYPE_3D : ZE_IMAGE_TYPE_2D;
  desc.format = *format;
  desc.width = static_cast<uint16_t>(extent[2]);
  desc.height = static_cast<uint16_t>(extent[1]);
  desc.depth = static_cast<uint16_t>(extent[0]);
  ze_image_handle_t image = nullptr;
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeImageCreate(ze_context, ze_device, &desc, &image)));
  // The handle and its release function are stored before the plane views are made. If a view
  // fails below, Release can still destroy the image and any view that was made.
  handle = image;
  kind = desc.type == ZE_IMAGE_TYPE_3D ? L0MemoryKind::kImage3d : L0MemoryKind::kImage2d;
  release = [](void* p) { CheckZeResult(zeImageDestroy(static_cast<ze_image_handle_t>(p))); };
  // own_planes stays false here: release is zeImageDestroy, which suits the plane views as well,
  // so Release passes the two views and then the image through it.
  if (desc.format.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12) {
    const ze_result_t made =
        CreateNV12ImageViews(ze_context, ze_device, image, desc, &plane_y, &plane_uv);
    VARKON_RETURN_IF_ERROR(CheckZeResult(made));
    kind = L0MemoryKind::kImage2dNv12;
  }
  return OkStatus();
}

// Keeps the buffer while the size is unchanged and replaces it for any other size, smaller ones
// too. Replacing loses the old contents and ends the life of pointers from earlier locks.
Status MemoryViewL0::MemoryViewImpl::EnsureStaging(uint64_t size) {
  if (staging != nullptr && staging_size == size) return OkStatus();
  if (staging != nullptr) {
    VARKON_LOG_TAGGED(kLogError, "New size {} is different as before {}", size, staging_size);
    CheckZeResult(zeMemFree(ze_context, staging));
    // Cleared before the new allocation, so that a failure below leaves no pointer to freed memory
    // for the destructor to free again.
    staging = nullptr;
    staging_size = 0;
  }
  const ze_host_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr,
                                         ZE_HOST_MEM_ALLOC_FLAG_BIAS_CACHED};
  void* block = nullptr;
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeMemAllocHost(ze_context, &desc, size, 0, &block)));
  staging = block;
  staging_size = size;
  return OkStatus();
}

void MemoryViewL0::MemoryViewImpl::Release() {
  // These views must go before the loop below: release may be empty or may be the importer's
  // function, and neither is meant for views made here. Nulling them makes the loop skip them.
  if (own_planes) {
    for (ze_image_handle_t* view : {&plane_y, &plane_uv}) {
      if (*view != nullptr) CheckZeResult(zeImageDestroy(*view));
      *view = nullptr;
    }
    own_planes = false;
  }
  // Handles of memory someone else owns (a cached import) are forgotten, never kept: a
  // later allocation would take them for its own and destroy them.
  for (void** held :
       {reinterpret_cast<void**>(&plane_y), reinterpret_cast<void**>(&plane_uv), &handle}) {
    // The order is luma, chroma, then the image or buffer, so views go before the image under
    // them. An injected function is also called for plane views that came with the memory. As the
    // handles are nulled, a second Release does nothing.
    if (*held != nullptr && release) release(*held);
    *held = nullptr;
  }
}

// Describes the staging buffer with the device's own pitches, since Transfer lays rows out at
// those same pitches.
Memory MemoryViewL0::MemoryViewImpl::Record() const {
  Memory record;
  record.data = staging;
  record.size = strides[2];
  record.strides = strides;
  return record;
}

Status MemoryViewL0::MemoryViewImpl::Transfer(void* data, uint64_t size, bool upload) {
  ze_result_t result = ZE_RESULT_SUCCESS;
  switch (kind) {
    case L0MemoryKind::kBuffer: {
      // The smaller of the two sizes wins: a 64-byte buffer and a 32-byte host block copy 32
      // bytes. The image cases do not look at size, so there data must cover the whole image at
      // the pitches in strides.
      const size_t bytes = std::min(strides[2], size);
      result = upload
                   ? zeCommandListAppendMemoryCopy(list, handle, data, bytes, nullptr, 0, nullptr)
                   : zeCommandListAppendMemoryCopy(list, data, handle, bytes, nullptr, 0, nullptr);
      break;
    }
    case L0MemoryKind::kImage2dNv12: {
      // Rows lie strides[0] apart in both planes: an import's texture may be wider than
      // the frame.
      const auto pitch = static_cast<uint32_t>(strides[0]);
      // Chroma follows the luma rows: with a pitch of 32 and 16 rows it starts at byte 512 of a
      // 768-byte frame.
      uint8_t* uv = static_cast<uint8_t*>(data) + strides[0] * extent[1];
      if (upload) {
        result = zeCommandListAppendImageCopyFromMemoryExt(list, plane_y, data, nullptr, pitch, 0,
                                                           nullptr, 0, nullptr);
        // Chroma is copied only if luma went through, so the first error is the one returned.
        if (result == ZE_RESULT_SUCCESS) {
          result = zeCommandListAppendImageCopyFromMemoryExt(list, plane_uv, uv, nullptr, pitch, 0,
                                                             nullptr, 0, nullptr);
        }
      } else {
        result = zeCommandListAppendImageCopyToMemoryExt(list, data, plane_y, nullptr, pitch, 0,
                                                         nullptr, 0, nullptr);
        if (result == ZE_RESULT_SUCCESS) {
          result = zeCommandListAppendImageCopyToMemoryExt(list, uv, plane_uv, nullptr, pitch, 0,
                                                           nullptr, 0, nullptr);
        }
      }
      break;
    }
    default: {
      // Both plain image kinds come here. The slice pitch matters for 3-D images, where it is the
      // distance from one depth layer to the next.
      auto* image = static_cast<ze_image_handle_t>(handle);
      const auto pitch = static_cast<uint32_t>(strides[0]);
      const auto slice = static_cast<uint32_t>(strides[1]);
      result = upload ? zeCommandListAppendImageCopyFromMemoryExt(list, image, data, nullptr, pitch,
                                                                  slice, nullptr, 0, nullptr)
                      : zeCommandListAppendImageCopyToMemoryExt(list, data, image, nullptr, pitch,
                                                                slice, nullptr, 0, nullptr);
      break;
    }
  }
  return CheckZeResult(result);
}

// Rows are read at the view's own pitch and host.strides is not looked at, which is why sync
// repacks a source with another row pitch.
Status MemoryViewL0::MemoryViewImpl::Upload(const Memory& host) {
  return Transfer(host.data, host.size, true);
}

Status MemoryViewL0::MemoryViewImpl::Download(const Memory& host) {
  return Transfer(host.data, host.size, false);
}

Status MemoryViewL0::MemoryViewImpl::Readlock(Memory* out) {
  // If the download fails, the write mark and *out are left as they were.
  VARKON_RETURN_IF_ERROR(Transfer(staging, staging_size, false));
  dirty = false;
  *out = Record();
  return OkStatus();
}

// Nothing is downloaded, so a caller that fills only part of the buffer sends its older bytes to
// the device along with the new ones at unlock.
Memory MemoryViewL0::MemoryViewImpl::Writelock() {
  dirty = true;
  return Record();
}

Status MemoryViewL0::MemoryViewImpl::Unlock() {
  if (!dirty) return OkStatus();
  VARKON_RETURN_IF_ERROR(Transfer(staging, staging_size, true));
  return OkStatus();
}

Status MemoryViewL0::MemoryViewImpl::Attach(const Memory& memory) {
  // Must run first, while handle, the plane views and release still belong together; the lines
  // below overwrite them.
  Release();
  handle = memory.data;
  // Starts from zero so that memory with fewer than two strides does not keep pitches of the
  // former allocation.
  strides = Shape{0, 0, 0};
  for (size_t i = 0; i < std::min<size_t>(2, memory.strides.size()); ++i) {
    strides[i] = memory.strides[i];
  }
  strides[2] = memory.size;
  // The function is copied, so the view does not need inject to outlive this call for its release.
  release = memory.inject != nullptr ? memory.inject->release : std::function<void(void*)>();
  // The attached memory says what it is; the view's own old allocation does not.
  if (const std::shared_ptr<MemoryObject> object = this->memory.lock()) {
    extent = object->GetPlanarShape().ToRank(3);
    const bool image = memory.inject != nullptr &&
                       memory.inject->type == std::type_index(typeid(ze_image_handle_t));
    kind = image ? KindOfExtent(extent, object->format) : L0MemoryKind::kBuffer;
    // An image handle with a one-row extent such as {1, 1, 256} would be classed as a buffer by
    // its shape. It is still an image, and copying it as a pointer would be wrong.
    if (image && kind == L0MemoryKind::kBuffer) kind = L0MemoryKind::kImage2d;
  }
  VARKON_RETURN_IF_ERROR(EnsureStaging(strides[2]));
  // Views that come with the memory are used as they are and own_planes stays false, so only the
  // injected release function, if there is one, is called on them.
  if (memory.plane_y != nullptr && memory.plane_uv != nullptr) {
    plane_y = static_cast<ze_image_handle_t>(memory.plane_y);
    plane_uv = static_cast<ze_image_handle_t>(memory.plane_uv);
    return OkStatus();
  }
  if (kind != L0MemoryKind::kImage2dNv12) return OkStatus();
  ze_image_desc_t desc = {};
  desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE | ZE_IMAGE_FLAG_BIAS_UNCACHED;
  desc.type = ZE_IMAGE_TYPE_2D;
  desc.format = {ZE_IMAGE_FORMAT_LAYOUT_8,  ZE_IMAGE_FORMAT_TYPE_UINT, ZE_IMAGE_FORMAT_SWIZZLE_R,
                 ZE_IMAGE_FORMAT_SWIZZLE_R, ZE_IMAGE_FORMAT_SWIZZLE_R, ZE_IMAGE_FORMAT_SWIZZLE_R};
  desc.width = strides[0];
  // The slice holds one and a half frames' worth of luma rows, so a third of it is half the luma.
  // For a pitch of 32 and a slice of 768: 768 / 3 = 256, 256 / 32 = 8, 8 * 2 = 16 rows.
  desc.height = strides[0] == 0 ? 0 : static_cast<uint32_t>((strides[1] / 3) / strides[0] * 2);
  desc.depth = 1;
  // Set before the call, so that a luma view left behind by a failed chroma view is destroyed by
  // the next Release.
  own_planes = true;
  return CheckZeResult(CreateNV12ImageViews(
      ze_context, ze_device, static_cast<ze_image_handle_t>(handle), desc, &plane_y, &plane_uv));
}

// Runs on the source's command list and takes only handles from the destination. The two kinds
// must match, except that 2-D and 3-D images may be paired and the driver then decides.
Status MemoryViewL0::MemoryViewImpl::Copy(MemoryViewImpl* destination) {
  if (destination == nullptr) return MakeStatus<StatusCode::kNullPointer>("dst is null pointer");
  const L0MemoryKind to = destination->kind;
  ze_result_t result = ZE_RESULT_SUCCESS;
  if (kind == L0MemoryKind::kBuffer && to == L0MemoryKind::kBuffer) {
    // The length is the source's total, so the destination must be at least that large.
    result = zeCommandListAppendMemoryCopy(list, destination->handle, handle, strides[2], nullptr,
                                           0, nullptr);
  } else if (IsImage(kind) && IsImage(to)) {
    result =
        zeCommandListAppendImageCopy(list, static_cast<ze_image_handle_t>(destination->handle),
                                     static_cast<ze_image_handle_t>(handle), nullptr, 0, nullptr);
  } else if (kind == L0MemoryKind::kImage2dNv12 && to == L0MemoryKind::kImage2dNv12) {
    result = zeCommandListAppendImageCopy(list, destination->plane_y, plane_y, nullptr, 0, nullptr);
    if (result == ZE_RESULT_SUCCESS) {
      result =
          zeCommandListAppendImageCopy(list, destination->plane_uv, plane_uv, nullptr, 0, nullptr);
    }
  } else {
    return MakeStatus<StatusCode::kUnsupported>("Copy from {} to {} is not supported",
                                                L0MemoryKindName(kind), L0MemoryKindName(to));
  }
  return CheckZeResult(result);
}

MemoryViewL0::MemoryViewL0(Context* context, std::weak_ptr<MemoryObject> memory)
    : MemoryViewBase(memory), impl_(std::make_unique<MemoryViewImpl>(context, memory)) {}

MemoryViewL0::~MemoryViewL0() = default;

Status MemoryViewL0::Allocate() { return impl_->Allocate(); }

Status MemoryViewL0::Release() {
  impl_->Release();
  return OkStatus();
}

// Brings the device up to date from a view on another device: lock the source, upload its bytes,
// unlock it. A source that is itself on Level Zero is accepted with nothing copied.
Status MemoryViewL0::sync(std::weak_ptr<MemoryViewBase> source) {
  const std::shared_ptr<MemoryViewBase> from = source.lock();
  if (!from) return MakeStatus<StatusCode::kBadAlloc>("Can't get src memory object");
  if (from->GetDeviceType() == DeviceType::kL0) return OkStatus();
  // The source's own rows: a source whose rows are padded (a view sharing a Direct3D 12 heap)
  // has no packed lock to give.
  const StatusOr<Memory> host = from->LockND(false);
  VARKON_RETURN_IF_ERROR(host);
  // Kept instead of returned at once, so that the source is unlocked even when the upload fails.
  Status uploaded;
  // Here packed means laid out with this view's row pitch and long enough. Source rows 1536 bytes
  // apart do not match a view with a pitch of 1280 and take the repacking branch.
  const bool packed = !host->strides.empty() && host->strides[0] == impl_->strides[0] &&
                      host->size >= impl_->strides[2];
  if (packed || impl_->staging == nullptr) {
    uploaded = impl_->Upload(*host);
  } else {
    // Repacked into the staging buffer first: device copies take packed rows.
    Memory staging;
    staging.data = impl_->staging;
    staging.size = impl_->staging_size;
    staging.strides = Shape{impl_->strides[0], impl_->strides[1]};
    CopyMemory(*host, staging);
    uploaded = impl_->Upload(staging);
  }
  (void)from->Unlock(*host);
  VARKON_RETURN_IF_ERROR(uploaded);
  return OkStatus();
}

StatusOr<Memory> MemoryViewL0::Readlock() {
  Memory record;
  VARKON_RETURN_IF_ERROR(impl_->Readlock(&record));
  return record;
}

StatusOr<Memory> MemoryViewL0::Writelock() { return impl_->Writelock(); }

Status MemoryViewL0::unlock(void*) { return impl_->Unlock(); }

// Goes straight from the caller's memory to the device, so the staging buffer keeps its old bytes
// until the next read lock.
Status MemoryViewL0::Update(const Memory& host) {
  VARKON_RETURN_IF_ERROR(impl_->Upload(host));
  return OkStatus();
}

Status MemoryViewL0::download(const Memory& host) {
  VARKON_RETURN_IF_ERROR(impl_->Download(host));
  return OkStatus();
}

void* MemoryViewL0::NativeHandle() { return impl_->handle; }

Status MemoryViewL0::Attach(const Memory& memory) {
  // The base class learns the pitches only when both are given and non-zero; otherwise its own
  // stay as they are.
  if (memory.strides.size() >= 2 && memory.strides[0] != 0 && memory.strides[1] != 0) {
    (void)SetPitch(memory.strides[0], memory.strides[1]);
  }
  return impl_->Attach(memory);
}

ze_image_handle_t MemoryViewL0::GetPlaneImage(int plane) const {
  return plane == 0 ? impl_->plane_y : impl_->plane_uv;
}

Status MemoryViewL0::CopyTo(const std::shared_ptr<MemoryViewL0>& destination) {
  if (!destination) return MakeStatus<StatusCode::kNullPointer>("dst is null pointer");
  (void)destination->MarkAsNew();
  return impl_->Copy(destination->impl_.get());
}

L0MemoryKind MemoryViewL0::GetKind() const { return impl_->kind; }

Shape MemoryViewL0::GetStrides() const { return impl_->strides; }

}  // namespace varkon
