// Binding of a host's Direct3D 11 resource, Direct3D 12 resource or heap to a memory object.
#include "shared/dllpack/d3d_binding.h"

#include <typeinfo>

#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_d3d12.h"
#include "platform/wrl/client.h"

namespace varkon {

using Microsoft::WRL::ComPtr;

// A format without a counterpart gives kUnknown and not an error, so the binders go on with it and
// leave any refusal to the memory object.
MemoryFormat MemoryFormatOfDxgi(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return MemoryFormat::kRgba;
    case DXGI_FORMAT_R32_FLOAT:
      return MemoryFormat::kFloat32;
    case DXGI_FORMAT_R16_FLOAT:
      return MemoryFormat::kFloat16;
    case DXGI_FORMAT_R16_UINT:
      return MemoryFormat::kUint16;
    case DXGI_FORMAT_A8_UNORM:
      return MemoryFormat::kL;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return MemoryFormat::kBgra;
    case DXGI_FORMAT_AYUV:
      return MemoryFormat::kYuva;
    case DXGI_FORMAT_NV12:
      return MemoryFormat::kNv12;
    default:
      return MemoryFormat::kUnknown;
  }
}

namespace {

// The resource's own extent, cut to the caller's when that fits inside it.
StatusOr<Shape> FittedShape(uint64_t width, uint64_t height, bool texture, const Shape& extent) {
  // Shapes put rows first. A texture 1920 wide and 1080 high gives {1080, 1920} without an extent,
  // keeps an extent of {720, 1280}, and refuses {1080, 2000} because 2000 exceeds the width. A
  // non-empty extent must have at least two entries here.
  if (texture) {
    if (extent.empty()) return Shape{height, width};
    if (extent[0] > height || extent[1] > width) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Expect width and height are smaller than allocated buffer ({}x{}), but got {}x{}.",
          width, height, extent[1], extent[0]);
    }
    return extent;
  }
  // Buffers are flat, so only the first entry of the extent counts. A 4096 byte buffer with an
  // extent of {1024, 4} gives {1024}.
  if (extent.empty()) return Shape{width};
  if (extent[0] > width) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Expect width is smaller than allocated buffer ({}), but got {}.", width, extent[0]);
  }
  return Shape{extent[0]};
}

// Formats and layouts refuse some pairs, so the object passes through the layout that takes
// every format on its way from what it held to what it is given.
Status Describe(MemoryObject& object, const Shape& shape, MemoryFormat format,
                MemoryLayout layout) {
  // The first refusal returns at once, so a failed call can leave the object with some of its
  // description already changed.
  VARKON_RETURN_IF_ERROR(object.SetLayout(MemoryLayout::kUnknown));
  VARKON_RETURN_IF_ERROR(object.SetFormat(format));
  VARKON_RETURN_IF_ERROR(object.SetLayout(layout));
  return object.SetShape(shape);
}

// The last step of all three binders: gets the object's view of the wanted type, hands it the
// native handle and marks it as new. A missing view gives kBadAlloc with the caller's `refusal`
// text.
template <typename View, typename Handle>
Status InjectHandle(Context* context, const std::weak_ptr<MemoryObject>& object, Handle* handle,
                    uint64_t size, const Shape& strides, DeviceType source, const char* refusal) {
  const std::shared_ptr<View> view = getView<View>(context, object);
  if (!view) return MakeStatus<StatusCode::kBadAlloc>("{}", refusal);
  InjectInfo info;
  info.shared = false;
  // The static pointer type goes along, so that a Direct3D 12 resource and a heap, which both use
  // MemoryViewD3D12, can be told apart.
  info.type = typeid(Handle*);
  Memory memory;
  memory.data = handle;
  memory.size = size;
  memory.strides = strides;
  // `info` is a local, so this pointer is good only until the function returns.
  memory.inject = &info;
  VARKON_RETURN_IF_ERROR(view->Inject(memory, source));
  return view->MarkAsNew();
}

}  // namespace

// The resource is examined and the extent checked before the object is touched, so an unsupported
// resource or an extent that is too large leaves the old binding as it was.
Status BindD3D11Resource(Context* context, const std::weak_ptr<MemoryObject>& object,
                         ID3D11Resource* resource, const Shape& extent, const Shape& strides) {
  if (resource == nullptr) return MakeStatus<StatusCode::kNullPointer>("No Direct3D 11 resource");
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  resource->GetType(&dimension);
  StatusOr<Shape> shape = Shape();
  MemoryFormat format = MemoryFormat::kUnknown;
  if (dimension == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
    ComPtr<ID3D11Texture2D> texture;
    // A successful query adds a reference, which the ComPtr drops at the end of the block.
    if (FAILED(resource->QueryInterface(IID_PPV_ARGS(&texture)))) {
      return MakeStatus<StatusCode::kUnsupported>("Unsupported texture type");
    }
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    shape = FittedShape(desc.Width, desc.Height, true, extent);
    format = MemoryFormatOfDxgi(desc.Format);
  } else if (dimension == D3D11_RESOURCE_DIMENSION_BUFFER) {
    ComPtr<ID3D11Buffer> buffer;
    if (FAILED(resource->QueryInterface(IID_PPV_ARGS(&buffer)))) {
      return MakeStatus<StatusCode::kUnsupported>("Unsupported texture type");
    }
    D3D11_BUFFER_DESC desc{};
    buffer->GetDesc(&desc);
    // The height is ignored for a buffer, and `format` stays kUnknown because a buffer's
    // description names none.
    shape = FittedShape(desc.ByteWidth, 0, false, extent);
  } else {
    return MakeStatus<StatusCode::kUnsupported>("Unsupported texture type");
  }
  VARKON_RETURN_IF_ERROR(shape);
  // The strong reference keeps the object alive until the binding is done, even if its owner lets
  // go meanwhile.
  const std::shared_ptr<MemoryObject> alive = object.lock();
  if (!alive) return MakeStatus<StatusCode::kBadAlloc>("No memory injected");
  // The texture the port already holds, bound again: its views keep what they share with
  // it, so a host that hands over the same texture every frame costs no import or copy.
  if (alive->shape == *shape && alive->format == format && strides.empty()) {
    if (const std::shared_ptr<MemoryViewBase> view =
            MemoryViewBase::find(object, DeviceType::kD3d11);
        view && view->NativeHandle() == resource) {
      // The handle is the same but the host may have drawn into it since, so the view still counts
      // as new.
      return view->MarkAsNew();
    }
  }
  VARKON_RETURN_IF_ERROR(Describe(*alive, *shape, format, MemoryLayout::kHw));
  return InjectHandle<MemoryViewD3D11>(context, object, resource, 0, strides, DeviceType::kD3d11,
                                       "Can't get d3d11 view");
}

// Follows the same steps as the Direct3D 11 binder, but the description gives the dimension
// directly and no interface query is needed. There is no shortcut for a handle that is already
// bound, so every call injects.
Status BindD3D12Resource(Context* context, const std::weak_ptr<MemoryObject>& object,
                         ID3D12Resource* resource, const Shape& extent, const Shape& strides) {
  if (resource == nullptr) return MakeStatus<StatusCode::kNullPointer>("No Direct3D 12 resource");
  const D3D12_RESOURCE_DESC desc = resource->GetDesc();
  StatusOr<Shape> shape = Shape();
  MemoryFormat format = MemoryFormat::kUnknown;
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE2D) {
    shape = FittedShape(desc.Width, desc.Height, true, extent);
    format = MemoryFormatOfDxgi(desc.Format);
  } else if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    // Direct3D 12 gives a buffer's size in bytes as its Width.
    shape = FittedShape(desc.Width, 0, false, extent);
  } else {
    return MakeStatus<StatusCode::kUnsupported>("Unsupported texture type");
  }
  VARKON_RETURN_IF_ERROR(shape);
  const std::shared_ptr<MemoryObject> alive = object.lock();
  if (!alive) return MakeStatus<StatusCode::kBadAlloc>("No memory injected");
  VARKON_RETURN_IF_ERROR(Describe(*alive, *shape, format, MemoryLayout::kHw));
  return InjectHandle<MemoryViewD3D12>(context, object, resource, 0, strides, DeviceType::kD3d12,
                                       "Can't get d3d12 view");
}

// A heap's description names no image size or pixel format, so the caller supplies both and the
// fit is worked out here. A non-empty extent is {height, width}, and strides[0], when given, is
// the length of a row in bytes.
Status BindD3D12Heap(Context* context, const std::weak_ptr<MemoryObject>& object, ID3D12Heap* heap,
                     const Shape& extent, const Shape& strides, MemoryFormat format) {
  if (heap == nullptr) return MakeStatus<StatusCode::kNullPointer>("No Direct3D 12 heap");
  const uint64_t heap_bytes = heap->GetDesc().SizeInBytes;
  const uint64_t pixel_bytes = format == MemoryFormat::kUint16 ? 2 : 1;
  // Without an extent the shape is the number of elements in the heap, so 65536 bytes of kUint16
  // give {32768}.
  Shape shape{heap_bytes / pixel_bytes};
  if (!extent.empty()) {
    // An NV12 image holds its chroma rows below the luma rows, half as many again.
    const unsigned __int128 row =
        strides.empty() ? static_cast<unsigned __int128>(extent[1]) * pixel_bytes : strides[0];
    const unsigned __int128 rows = format == MemoryFormat::kNv12
                                       ? static_cast<unsigned __int128>(extent[0]) * 3 / 2
                                       : extent[0];
    // An NV12 extent of {1080, 1920} without strides has rows of 1920 bytes and 1080 * 3 / 2 =
    // 1620 of them, so it needs 3110400 bytes. In 64 bits a huge extent could wrap round to a
    // small product and pass the check.
    const unsigned __int128 needed = row * rows;
    if (needed > heap_bytes) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "A {}x{} image of {} rows of {} bytes needs {} bytes, but the heap holds {}.", extent[1],
          extent[0], static_cast<uint64_t>(rows), static_cast<uint64_t>(row),
          needed > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(needed), heap_bytes);
    }
    // For NV12 this keeps the luma height, 1080 in the example above, and not the 1620 rows that
    // were counted.
    shape = extent;
  }
  const std::shared_ptr<MemoryObject> alive = object.lock();
  if (!alive) return MakeStatus<StatusCode::kBadAlloc>("No memory injected");
  // A heap is one flat block; a colour format takes no tensor layout, so NV12 stays
  // without one.
  const MemoryLayout layout = IsColorFormat(format) ? MemoryLayout::kUnknown : MemoryLayout::kNchw;
  VARKON_RETURN_IF_ERROR(Describe(*alive, shape, format, layout));
  // The block the rows lie in is the heap, whatever size the record names.
  Shape pitches = strides;
  // Strides of another length pass unchanged. With a heap of 4194304 bytes, {2048, 1, 3110400}
  // becomes {2048, 1, 4194304}.
  if (pitches.size() == 3) pitches[2] = heap_bytes;
  // The heap's size goes along with the handle, whereas the two resource binders pass 0.
  return InjectHandle<MemoryViewD3D12>(context, object, heap, heap_bytes, pitches,
                                       DeviceType::kD3d12, "Can't get d3d12 view");
}

}  // namespace varkon
