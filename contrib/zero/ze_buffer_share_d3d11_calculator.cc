// ZeBufferShareD3D11Calculator: makes a frame's Direct3D 11 and Level Zero views share one
// memory, so that later frames on the same views cost no copy. The first frame fixes the
// direction: a frame that arrives as a Direct3D 11 texture is imported into Level Zero
// (imports cached per texture); a frame that already has a Level Zero image is copied once
// into the texture bound to its Direct3D 11 view, whose memory the Level Zero view then uses.
//
// Ports: "frame" (pass-through), "frame_id" (the host's frame number; below 5 the import
// cache is emptied before each share). Runs synchronously on the caller's thread.
//   {"tag": "share", "type": "varkon::ZeBufferShareD3D11Calculator",
//    "inputs": {"frame_id": "frame_id"}}
#include <memory>
#include <utility>

#include "calculators/calculator_registry.h"
#include "device/context.h"
#include "device/ze_image_format.h"
#include "device/ze_result.h"
#include "framework/interface.h"
#include "framework/logged.h"
#include "framework/make_status.h"
#include "level_zero/ze_api.h"
#include "level_zero/ze_image_layout_ext.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/interop/import_handles.h"
#include "memory/interop/memory_sharer.h"
#include "memory/interop/shared_handle_cache.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_l0.h"
#include "platform/d3d11/d3d11.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

constexpr const char* kWhere = "varkon::ZeBufferShareD3D11Calculator::Process";

// Frames numbered below this share without reusing earlier imports.
constexpr int32_t kFirstCachedFrame = 5;

enum class Direction { kUndecided = 0, kL0First = 1, kD3d11First = 2 };

Status Logged(Status status) { return varkon::Logged(std::move(status), kWhere); }

// Destroys the images on every path unless released.
class ScopedImages {
 public:
  ~ScopedImages() {
    for (ze_image_handle_t image : images_) {
      if (image != nullptr) CheckZeResult(zeImageDestroy(image));
    }
  }
  ze_image_handle_t* slot(size_t i) { return &images_[i]; }
  ze_image_handle_t release(size_t i) { return std::exchange(images_[i], nullptr); }

 private:
  ze_image_handle_t images_[3] = {};
};

class ZeBufferShareD3D11Calculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame": {}, "frame_id": 1},
    "outputs": {"frame": {}}
  })";

  ~ZeBufferShareD3D11Calculator() override { ReleaseAll(); }

  Status Open(Interface* interface) override {
    context_ = interface->GetContext();
    if (context_ == nullptr) return MakeStatus<StatusCode::kNullPointer>("No context for the node");
    ze_ = context_->GetDeviceHandle(DeviceType::kL0).value();
    const ze_command_queue_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC,
                                          nullptr,
                                          0,
                                          0,
                                          0,
                                          ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
                                          ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    frame_ = interface->Get("frame");
    frame_id_ = interface->Get("frame_id");
    return CheckZeResult(zeCommandListCreateImmediate(ze_.ze_context, ze_.ze_device, &desc, &list_));
  }

  Status Process(Interface* interface) override;

  Status Close(Interface*) override {
    ReleaseAll();
    return OkStatus();
  }

 private:
  void ReleaseAll() {
    if (list_ != nullptr) CheckZeResult(zeCommandListDestroy(list_));
    list_ = nullptr;
    // Views that still hold a cached import keep it alive until they let go.
    ReleaseSharedHandleCache(cache_, ze_.ze_context);
  }

  Status ShareL0First(MemoryObject& object, MemoryViewD3D11& d3d11, MemoryViewL0& l0);
  StatusOr<ze_image_handle_t> ImportTexture(const MemoryObject& object, MemoryViewD3D11& d3d11);

  Context* context_ = nullptr;
  DeviceHandle ze_;
  ze_command_list_handle_t list_ = nullptr;
  std::shared_ptr<DataPacket> frame_;
  std::shared_ptr<DataPacket> frame_id_;
  Direction direction_ = Direction::kUndecided;
  SharedHandleCache cache_;
};

StatusOr<ze_image_handle_t> ZeBufferShareD3D11Calculator::ImportTexture(const MemoryObject& object,
                                                                       MemoryViewD3D11& d3d11) {
  auto* resource = static_cast<ID3D11Resource*>(d3d11.NativeHandle());
  ComPtr<ID3D11Texture2D> texture;
  if (resource == nullptr || FAILED(resource->QueryInterface(IID_PPV_ARGS(&texture)))) {
    return MakeStatus<StatusCode::kUnsupported>("Texture doesn't support sharing with L0");
  }
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  constexpr UINT kShared = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
  if ((desc.MiscFlags & kShared) != kShared) {
    return MakeStatus<StatusCode::kUnsupported>("Texture doesn't support sharing with L0");
  }
  const uint32_t width = static_cast<uint16_t>(object.shape[1]);
  const uint32_t height = static_cast<uint16_t>(object.shape[0]);
  if (width > desc.Width || height > desc.Height) {
    return MakeStatus<StatusCode::kUnsupported>(
        "Declared l0 image size is bigger than NThandle resource");
  }
  ComPtr<IDXGIResource1> shareable;
  if (FAILED(texture.As(&shareable))) {
    return MakeStatus<StatusCode::kUnsupported>("Texture doesn't support sharing with L0");
  }
  HANDLE raw = nullptr;
  if (FAILED(shareable->CreateSharedHandle(
          nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &raw))) {
    return MakeStatus<StatusCode::kUnsupported>("Fail to create NT handle from d3d texture");
  }
  const internal::ScopedHandle handle(raw);
  const ze_image_format_t format = ToZeImageFormat(object.format);
  const ze_external_memory_import_win32_handle_t import = {
      ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
      ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle.get(), nullptr};
  // The frame may use fewer rows than the texture: an NV12 texture's chroma follows all of
  // its own rows.
  const uint64_t pitch = d3d11.GetPitch().first;
  const bool nv12 = format.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12;
  const varkon_ze_image_import_layout_t layout = {VARKON_ZE_STRUCTURE_TYPE_IMAGE_IMPORT_LAYOUT,
                                                  &import, pitch,
                                                  nv12 ? pitch * desc.Height : 0};
  ze_image_desc_t image_desc = {};
  image_desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  image_desc.pNext = &layout;
  image_desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
  image_desc.type = ZE_IMAGE_TYPE_2D;
  image_desc.format = format;
  image_desc.width = width;
  image_desc.height = height;
  image_desc.depth = 1;
  image_desc.arraylevels = 1;
  ze_image_handle_t image = nullptr;
  VARKON_RETURN_IF_ERROR(
      CheckZeResult(zeImageCreate(ze_.ze_context, ze_.ze_device, &image_desc, &image)));
  return image;
}

Status ZeBufferShareD3D11Calculator::ShareL0First(MemoryObject& object, MemoryViewD3D11& d3d11,
                                                  MemoryViewL0& l0) {
  // The texture stays alive across its own re-injection below.
  const ComPtr<ID3D11Resource> texture(static_cast<ID3D11Resource*>(d3d11.NativeHandle()));
  if (!texture) {
    // A frame in host memory: there is no texture to share with, and it passes on unshared.
    VARKON_LOG(kLogDebug, "No texture is bound to the frame: it stays unshared");
    return OkStatus();
  }
  const StatusOr<ze_image_handle_t> imported = ImportTexture(object, d3d11);
  VARKON_RETURN_IF_ERROR(Logged(imported.status()));
  ScopedImages images;
  *images.slot(0) = *imported;
  auto* source = static_cast<ze_image_handle_t>(l0.GetNativeHandle());
  if (source == nullptr) {
    return Logged(MakeStatus<StatusCode::kNullPointer>("The frame has no Level Zero image"));
  }
  if (object.format == MemoryFormat::kNv12) {
    // The plane views serve this copy only: the view makes its own over the imported image.
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format = ToZeImageFormat(object.format);
    desc.width = static_cast<uint16_t>(object.shape[1]);
    desc.height = static_cast<uint16_t>(object.shape[0]);
    desc.depth = 1;
    VARKON_RETURN_IF_ERROR(Logged(CheckZeResult(CreateNV12ImageViews(
        ze_.ze_context, ze_.ze_device, *imported, desc, images.slot(1), images.slot(2)))));
    const auto y = static_cast<ze_image_handle_t>(l0.GetPlaneImage(0));
    const auto uv = static_cast<ze_image_handle_t>(l0.GetPlaneImage(1));
    VARKON_RETURN_IF_ERROR(Logged(CheckZeResult(
        zeCommandListAppendImageCopy(list_, *images.slot(1), y, nullptr, 0, nullptr))));
    VARKON_RETURN_IF_ERROR(Logged(CheckZeResult(
        zeCommandListAppendImageCopy(list_, *images.slot(2), uv, nullptr, 0, nullptr))));
  } else {
    VARKON_RETURN_IF_ERROR(Logged(CheckZeResult(
        zeCommandListAppendImageCopy(list_, *imported, source, nullptr, 0, nullptr))));
  }

  InjectInfo image_inject;
  image_inject.shared = true;
  image_inject.type = typeid(ze_image_handle_t);
  image_inject.release = [image = *imported](void* handle) {
    if (handle == image) CheckZeResult(zeImageDestroy(image));
  };
  Memory image_memory;
  image_memory.data = images.release(0);
  image_memory.size = object.GetByteSize();
  image_memory.strides =
      Shape{uint64_t{object.GetPixelSize()} * static_cast<uint16_t>(object.shape[1]),
            object.GetByteSize()};
  image_memory.inject = &image_inject;
  // From here the view owns the image, even when it fails to take it over.
  VARKON_RETURN_IF_ERROR(Logged(l0.Inject(image_memory, DeviceType::kD3d11)));

  InjectInfo texture_inject;
  texture_inject.shared = true;
  texture_inject.type = typeid(ID3D11Resource*);
  Memory texture_memory;
  texture_memory.data = texture.Get();
  texture_memory.inject = &texture_inject;
  VARKON_RETURN_IF_ERROR(Logged(d3d11.Inject(texture_memory, DeviceType::kL0)));
  return Logged(d3d11.MarkAsNew());
}

Status ZeBufferShareD3D11Calculator::Process(Interface*) {
  const std::shared_ptr<MemoryObject> object = frame_ ? frame_->GetObject() : nullptr;
  if (!object) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
  if (object->shape.size() != 2) {
    return MakeStatus<StatusCode::kUnsupported>("Memory should have dimension of 2");
  }
  if (direction_ == Direction::kUndecided) {
    if (!MemoryViewBase::find(object, DeviceType::kL0)) {
      object->skip_allocate[static_cast<size_t>(DeviceType::kL0)] = true;
      direction_ = Direction::kD3d11First;
    } else {
      object->skip_allocate[static_cast<size_t>(DeviceType::kD3d11)] = true;
      direction_ = Direction::kL0First;
    }
  }
  const std::shared_ptr<MemoryViewD3D11> d3d11 = getView<MemoryViewD3D11>(context_, object);
  const std::shared_ptr<MemoryViewL0> l0 = getView<MemoryViewL0>(context_, object);
  if (!d3d11 || !l0) {
    return Logged(MakeStatus<StatusCode::kBadAlloc>("Can't get the frame's d3d11 and L0 views"));
  }
  if (d3d11->IsSharedWith(DeviceType::kL0) || l0->IsSharedWith(DeviceType::kD3d11)) {
    return OkStatus();
  }
  if (direction_ == Direction::kL0First) {
    VARKON_RETURN_IF_ERROR(ShareL0First(*object, *d3d11, *l0));
    if (!d3d11->IsSharedWith(DeviceType::kL0)) return OkStatus();
  } else {
    const int32_t frame_id = frame_id_ ? static_cast<int32_t>(frame_id_->AsNumber()) : 1;
    if (frame_id < kFirstCachedFrame) ReleaseSharedHandleCache(cache_, ze_.ze_context);
    VARKON_RETURN_IF_ERROR(Logged(ShareMemory(context_, &cache_, d3d11, l0)));
    VARKON_RETURN_IF_ERROR(Logged(l0->MarkAsNew()));
  }
  VARKON_LOG(kLogDebug, "Share the frame between L0 and D3D11, new img handle: {}",
             d3d11->NativeHandle());
  return OkStatus();
}

VARKON_REGISTER_CALCULATOR(ZeBufferShareD3D11Calculator);

}  // namespace
}  // namespace varkon
