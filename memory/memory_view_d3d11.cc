/*
 * Keeps a memory object in a Direct3D 11 buffer or texture and moves its contents to and from host
 * memory. Allocate creates the resource and Attach takes an existing one; with a device present,
 * kind and pitches are then read back from it, because the driver chooses the pitches. The CPU
 * reaches the data through a staging copy, made on first need and dropped with the resource.
 * Update and Download go past it when the host memory is large enough for the resource's rows and,
 * for a download, the resource can be mapped. The outer class forwards calls and passes the
 * pitches to its base.
 */
#include "memory/memory_view_d3d11.h"

#include <utility>

#include "device/context.h"
#include "device/hresult_to_string.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/dxgi_format.h"
#include "memory/memory_copy.h"
#include "platform/d3d11/d3d11.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

constexpr const char* kNoStructure = "Can't get memory structure info";
constexpr char kDebugName[] = "sharev";

Status FromHResult(HRESULT hr) {
  if (SUCCEEDED(hr)) return OkStatus();
  return MakeStatus<StatusCode::kD3DInternalError>("{}", HResultToString(hr));
}

// The buffer stride and flags of a format; false for formats a buffer does not hold.
bool BufferLayout(MemoryFormat format, UINT* stride, UINT* misc) {
  *misc = 0;
  switch (format) {
    case MemoryFormat::kL:
    case MemoryFormat::kInt8:
      *stride = 1;
      return true;
    case MemoryFormat::kFloat16:
      *stride = 2;
      return true;
    case MemoryFormat::kInt32:
      *stride = 4;
      return true;
    // Floats alone get a structured buffer, whose elements are as large as the stride set here.
    case MemoryFormat::kFloat32:
      *stride = 4;
      *misc = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
      return true;
    case MemoryFormat::kInt64:
      *stride = 8;
      return true;
    default:
      return false;
  }
}

// Row and depth pitch of host memory as Direct3D 11 takes them.
UINT RowPitchOf(const Memory& m) {
  // Without strides the whole memory counts as one row: 8192 bytes give a row pitch of 8192 and,
  // from the function below, a depth pitch of 0.
  return static_cast<UINT>(m.strides.empty() ? m.size : m.strides[0]);
}
UINT DepthPitchOf(const Memory& m) {
  return static_cast<UINT>(m.strides.size() < 2 ? 0 : m.strides[1]);
}

// A copy that makes the rows of host memory the resource's pitches would run past its end.
bool HostHolds(const Memory& m, const Shape& pitch) {
  const uint64_t row = RowPitchOf(m);
  const uint64_t depth = DepthPitchOf(m);
  // Also keeps the division by pitch[0] below from dividing by zero.
  if (pitch[0] == 0 || row < pitch[0]) return false;
  // The pitches are {row, slice, total}, so dividing them gives the counts back: {256, 1024, 2048}
  // means 2 slices of 4 rows. A slice pitch of 0 counts as a single row.
  const uint64_t slices = pitch[1] == 0 ? 1 : pitch[2] / pitch[1];
  const uint64_t rows = pitch[1] == 0 ? 1 : pitch[1] / pitch[0];
  const uint64_t slice = depth != 0 ? depth : row * rows;
  // Slices that start closer together than their rows need would overlap in the host memory.
  if (slices > 1 && slice < rows * row) return false;
  // The last row needs only its pitch[0] bytes and no full stride. For a resource of {256, 1024,
  // 1024}, host rows of 320 bytes need 3 * 320 + 256 = 1216 bytes.
  return m.size >= (slices - 1) * slice + (rows - 1) * row + pitch[0];
}

}  // namespace

// Holds the Direct3D objects and the state that calls leave for one another. Lock and Unlock
// belong together as a pair: Lock maps the staging copy and notes the direction, and Unlock ends
// that mapping and acts on the note.
class MemoryViewD3D11::MemoryViewImpl {
 public:
  MemoryViewImpl(Context* context, std::weak_ptr<MemoryObject> memory);
  ~MemoryViewImpl();

  Status Allocate();
  void Release();
  Status Sync(const std::weak_ptr<MemoryViewBase>& source);
  StatusOr<Memory> Lock(bool write);
  void Unlock();
  Status Update(const Memory& host);
  Status Download(const Memory& host);
  Status Attach(const Memory& memory);
  HANDLE CreateSharedNTHandle();
  // Kind, shape and pitches of the resource, read from it.
  Status ReadStructure();

  std::weak_ptr<MemoryObject> memory;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<ID3D11Resource> resource;
  // Made to match the description of the resource, so it must not outlive a change of resource.
  ComPtr<ID3D11Resource> staging;
  // 1 after a write lock and 0 after a read lock; Unlock copies back only for 1.
  uint32_t lock_mode = 0;
  // Bytes per row, per slice and in all, as ReadStructure finds them; zeros before that.
  Shape pitch = Shape{0, 0, 0};
  // Selects the creating call in MakeStaging, so it has to be set before a staging copy is made.
  uint32_t kind = 0;

 private:
  Status CreateResource(const MemoryObject& object);
  ComPtr<ID3D11Resource> MakeStaging() const;
  Memory Mapped(const D3D11_MAPPED_SUBRESOURCE& mapped) const;
  Status GetStructuredInfo();
};

MemoryViewD3D11::MemoryViewImpl::MemoryViewImpl(Context* owner, std::weak_ptr<MemoryObject> memory)
    : memory(std::move(memory)) {
  StatusOr<DeviceHandle> handle = owner != nullptr
                                      ? owner->GetDeviceHandle(DeviceType::kD3d11)
                                      : StatusOr<DeviceHandle>(MakeStatus<StatusCode::kNullPointer>(
                                            "A Direct3D 11 view needs a context"));
  device = handle.value().d3d11_device;
  // Without a device the context stays null as well. Allocate then refuses, and Attach takes a
  // resource without reading its structure.
  if (device) device->GetImmediateContext(context.GetAddressOf());
}

MemoryViewD3D11::MemoryViewImpl::~MemoryViewImpl() {
  staging.Reset();
  resource.Reset();
  context.Reset();
  device.Reset();
}

Status MemoryViewD3D11::MemoryViewImpl::Allocate() {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory object");
  if (!device || !context) {
    return MakeStatus<StatusCode::kD3DInternalError>("The context has no Direct3D 11 device");
  }
  // A resource that is already there, created or attached, is kept, and only its structure is read
  // again.
  if (!resource) VARKON_RETURN_IF_ERROR(CreateResource(*object));
  VARKON_RETURN_IF_ERROR(ReadStructure());
  resource->SetPrivateData(WKPDID_D3DDebugObjectName, sizeof kDebugName, kDebugName);
  return OkStatus();
}

Status MemoryViewD3D11::MemoryViewImpl::CreateResource(const MemoryObject& object) {
  const DXGI_FORMAT format = ToDxgiFormat(object.format);
  ComPtr<IUnknown> made;
  // Only a shape of rank 1 becomes a buffer; all others take the texture branch.
  if (object.shape.size() == 1) {
    D3D11_BUFFER_DESC desc = {};
    if (!BufferLayout(object.format, &desc.StructureByteStride, &desc.MiscFlags)) {
      return MakeStatus<StatusCode::kUnsupported>("Unsupported format: {}", object.format);
    }
    desc.ByteWidth = static_cast<UINT>(object.GetByteSize());
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
    ComPtr<ID3D11Buffer> buffer;
    VARKON_RETURN_IF_ERROR(
        FromHResult(device->CreateBuffer(&desc, nullptr, buffer.GetAddressOf())));
    // Assigning the raw pointer adds a reference, so the resource survives the end of the local
    // pointer.
    made = buffer.Get();
  } else {
    // Height comes before width in a shape: [720, 1280] makes a texture 1280 wide and 720 high.
    const Shape plane = object.shape.ToRank(2);
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(plane[1]);
    desc.Height = static_cast<UINT>(plane[0]);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    if (object.format == MemoryFormat::kNv12) {
      desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
    } else {
      desc.BindFlags =
          D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
      // CPU read access on a default-usage texture is what lets Download map the resource itself.
      // NV12 textures are created without it and are read through the staging copy.
      desc.CPUAccessFlags = object.accessable ? D3D11_CPU_ACCESS_READ : 0;
    }
    // CreateSharedNTHandle relies on these flags; buffers from the branch above are created
    // without them.
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
    ComPtr<ID3D11Texture2D> texture;
    VARKON_RETURN_IF_ERROR(
        FromHResult(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf())));
    made = texture.Get();
  }
  ComPtr<ID3D11Resource> as_resource;
  VARKON_RETURN_IF_ERROR(FromHResult(made.As(&as_resource)));
  // Set only after each step has succeeded, so a failed creation leaves no resource and the next
  // Allocate tries again.
  resource = std::move(as_resource);
  return OkStatus();
}

Status MemoryViewD3D11::MemoryViewImpl::ReadStructure() {
  Shape shape;
  ComPtr<ID3D11Buffer> buffer;
  ComPtr<ID3D11Texture1D> texture1;
  ComPtr<ID3D11Texture2D> texture2;
  ComPtr<ID3D11Texture3D> texture3;
  // A resource answers only for the interface of its own kind, so the first query that succeeds
  // settles which description to read.
  if (SUCCEEDED(resource.As(&buffer))) {
    D3D11_BUFFER_DESC d;
    buffer->GetDesc(&d);
    kind = kBuffer;
    shape = Shape{d.ByteWidth};
  } else if (SUCCEEDED(resource.As(&texture1))) {
    D3D11_TEXTURE1D_DESC d;
    texture1->GetDesc(&d);
    kind = kTexture1D;
    shape = Shape{d.Width};
  } else if (SUCCEEDED(resource.As(&texture2))) {
    D3D11_TEXTURE2D_DESC d;
    texture2->GetDesc(&d);
    kind = kTexture2D;
    shape = Shape{d.Height, d.Width};
  } else if (SUCCEEDED(resource.As(&texture3))) {
    D3D11_TEXTURE3D_DESC d;
    texture3->GetDesc(&d);
    kind = kTexture3D;
    shape = Shape{d.Depth, d.Height, d.Width};
  }
  shape = shape.ToRank(3);
  // Has to follow the queries above, because the staging copy it maps is chosen by kind. It fills
  // the row and slice pitches that the product below needs.
  VARKON_RETURN_IF_ERROR(GetStructuredInfo());
  // At rank 3 the leading extent is the depth of a volume and 1 for the other kinds, so a 2D
  // texture's total equals its slice pitch.
  pitch[2] = pitch[1] * shape[0];
  return OkStatus();
}

Status MemoryViewD3D11::MemoryViewImpl::GetStructuredInfo() {
  // Pitches become known only when a resource is mapped, so a temporary staging copy is mapped
  // just to read them. The contents are not copied into it, and it goes away on return.
  const ComPtr<ID3D11Resource> probe = MakeStaging();
  if (!probe) return MakeStatus<StatusCode::kD3DInternalError>(kNoStructure);
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  VARKON_RETURN_IF_ERROR(FromHResult(context->Map(probe.Get(), 0, D3D11_MAP_READ, 0, &mapped)));
  pitch[0] = mapped.RowPitch;
  pitch[1] = mapped.DepthPitch;
  context->Unmap(probe.Get(), 0);
  return OkStatus();
}

namespace {

// A CPU-readable and -writable copy of the resource's description, made by the device's
// creator for its kind (CreateBuffer, CreateTexture1D, ...); null when any step fails.
template <typename Resource, typename Desc>
ComPtr<ID3D11Resource> StagingCopy(ID3D11Device* device, const ComPtr<ID3D11Resource>& resource,
                                   HRESULT (STDMETHODCALLTYPE ID3D11Device::*create)(
                                       const Desc*, const D3D11_SUBRESOURCE_DATA*, Resource**)) {
  ComPtr<Resource> from, copy;
  if (FAILED(resource.As(&from))) return nullptr;
  Desc d;
  from->GetDesc(&d);
  // Size and format stay those of the resource. Direct3D accepts a staging resource only without
  // bind flags, and clearing the misc flags drops sharing and the structured layout too.
  d.Usage = D3D11_USAGE_STAGING;
  d.BindFlags = 0;
  d.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
  d.MiscFlags = 0;
  ComPtr<ID3D11Resource> staging;
  if (FAILED((device->*create)(&d, nullptr, copy.GetAddressOf())) || !copy ||
      FAILED(copy.As(&staging))) {
    return nullptr;
  }
  return staging;
}

}  // namespace

ComPtr<ID3D11Resource> MemoryViewD3D11::MemoryViewImpl::MakeStaging() const {
  if (!resource) return nullptr;
  switch (kind) {
    case kBuffer:
      return StagingCopy(device.Get(), resource, &ID3D11Device::CreateBuffer);
    case kTexture1D:
      return StagingCopy(device.Get(), resource, &ID3D11Device::CreateTexture1D);
    case kTexture2D:
      return StagingCopy(device.Get(), resource, &ID3D11Device::CreateTexture2D);
    case kTexture3D:
      return StagingCopy(device.Get(), resource, &ID3D11Device::CreateTexture3D);
    default:
      return nullptr;
  }
}

// Both go together, since the staging copy matches only the resource it was made from. Kind and
// pitches keep their last values.
void MemoryViewD3D11::MemoryViewImpl::Release() {
  staging.Reset();
  resource.Reset();
}

Memory MemoryViewD3D11::MemoryViewImpl::Mapped(const D3D11_MAPPED_SUBRESOURCE& mapped) const {
  Memory record;
  record.data = mapped.pData;
  record.size = pitch[2];
  record.strides = Shape{mapped.RowPitch};
  // A depth pitch of 0 is left out, and DepthPitchOf turns the missing stride back into 0.
  if (mapped.DepthPitch != 0) record.strides.push_back(mapped.DepthPitch);
  return record;
}

StatusOr<Memory> MemoryViewD3D11::MemoryViewImpl::Lock(bool write) {
  if (!staging) staging = MakeStaging();
  if (!staging) return MakeStatus<StatusCode::kD3DInternalError>(kNoStructure);
  lock_mode = write ? 1 : 0;
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get src memory object");
  if (!object->accessable) {
    return MakeStatus<StatusCode::kInvalidCall>("Can't lock from an unaccessable memory.");
  }
  // A write lock does not fetch the current contents, and Unlock copies the whole staging resource
  // back, so a writer has to fill everything it wants to keep.
  if (!write) context->CopyResource(staging.Get(), resource.Get());
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(
          context->Map(staging.Get(), 0, write ? D3D11_MAP_WRITE : D3D11_MAP_READ, 0, &mapped))) {
    return MakeStatus<StatusCode::kBadAlloc>("Can't get src memory object");
  }
  return Mapped(mapped);
}

void MemoryViewD3D11::MemoryViewImpl::Unlock() {
  // A Release between lock and unlock has dropped the staging copy, and then there is nothing left
  // to unmap.
  if (!staging) return;
  // Must come before the copy, as Direct3D does not copy from a resource that is still mapped.
  context->Unmap(staging.Get(), 0);
  if (lock_mode == 1) context->CopyResource(resource.Get(), staging.Get());
}

Status MemoryViewD3D11::MemoryViewImpl::Update(const Memory& host) {
  if (!resource) return MakeStatus<StatusCode::kNullPointer>("Buffer is NULL");
  if (!HostHolds(host, pitch)) {
    // Rows shorter than the resource's, or fewer of them: stage, so the copy stays inside
    // the caller's memory.
    if (!staging) staging = MakeStaging();
    if (!staging) return MakeStatus<StatusCode::kD3DInternalError>(kNoStructure);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    VARKON_RETURN_IF_ERROR(
        FromHResult(context->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, &mapped)));
    CopyMemory(host, Mapped(mapped));
    context->Unmap(staging.Get(), 0);
    // As in Unlock, the mapping has to end before this copy.
    context->CopyResource(resource.Get(), staging.Get());
    return OkStatus();
  }
  ComPtr<ID3D11DeviceContext1> context1;
  // The Direct3D 11.1 call can say that the old contents need not be preserved, which holds here
  // because the null box replaces the whole subresource. An older context gets the plain call.
  if (SUCCEEDED(context.As(&context1))) {
    context1->UpdateSubresource1(resource.Get(), 0, nullptr, host.data, RowPitchOf(host),
                                 DepthPitchOf(host), D3D11_COPY_DISCARD);
  } else {
    context->UpdateSubresource(resource.Get(), 0, nullptr, host.data, RowPitchOf(host),
                               DepthPitchOf(host));
  }
  return OkStatus();
}

Status MemoryViewD3D11::MemoryViewImpl::Download(const Memory& host) {
  if (!resource) return MakeStatus<StatusCode::kNullPointer>("Buffer is NULL");
  ComPtr<ID3D11Device3> device3;
  // Map comes last in the condition, so nothing stays mapped when an earlier test fails. It is
  // given no result pointer because ReadFromSubresource does the copying; the mapping only grants
  // access.
  if (HostHolds(host, pitch) && SUCCEEDED(device.As(&device3)) &&
      SUCCEEDED(context->Map(resource.Get(), 0, D3D11_MAP_READ, 0, nullptr))) {
    device3->ReadFromSubresource(host.data, RowPitchOf(host), DepthPitchOf(host), resource.Get(), 0,
                                 nullptr);
    context->Unmap(resource.Get(), 0);
    return OkStatus();
  }
  VARKON_LOG(kLogDebug, "Failed to map surface to read, fallback to copy and map");
  if (!staging) staging = MakeStaging();
  if (!staging) return MakeStatus<StatusCode::kD3DInternalError>(kNoStructure);
  // The copy is only queued here; the Map that follows waits for it to finish before the bytes can
  // be read.
  context->CopyResource(staging.Get(), resource.Get());
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (FAILED(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    return MakeStatus<StatusCode::kD3DInternalError>("Map texture failed.");
  }
  CopyMemory(Mapped(mapped), host);
  context->Unmap(staging.Get(), 0);
  return OkStatus();
}

Status MemoryViewD3D11::MemoryViewImpl::Sync(const std::weak_ptr<MemoryViewBase>& source) {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  const std::shared_ptr<MemoryViewBase> from = source.lock();
  if (!object || !from) return MakeStatus<StatusCode::kBadAlloc>("Can't get src memory object");
  if (from->GetDeviceType() == DeviceType::kD3d11) return OkStatus();
  if (from->GetDeviceType() == DeviceType::kD3d12) {
    return MakeStatus<StatusCode::kInvalidCall>("Do not interact D3D11 with D3D12.");
  }
  // LockND also accepts a source whose rows have gaps, and Update takes the strides from the
  // record.
  const StatusOr<Memory> host = from->LockND(false);
  if (!host.ok()) return host.status();
  // The status is held back and not returned at once, so a failed update still unlocks the source.
  const Status updated = Update(*host);
  // The source's lock ends here, so a device view does not keep its staging memory mapped.
  (void)from->Unlock(*host);
  VARKON_RETURN_IF_ERROR(updated);
  return OkStatus();
}

Status MemoryViewD3D11::MemoryViewImpl::Attach(const Memory& memory) {
  // Comes before the null check, so the previous resource is gone even when the call fails.
  Release();
  if (memory.data == nullptr) {
    return MakeStatus<StatusCode::kNullPointer>("No Direct3D 11 resource to attach");
  }
  // The pointer must have been an ID3D11Resource when it was stored as void. The assignment adds a
  // reference, so the caller's own reference stays with the caller.
  resource = static_cast<ID3D11Resource*>(memory.data);
  if (!device || !context) return OkStatus();
  // The attached resource describes the view from now on, not the one it replaced.
  return ReadStructure();
}

// The caller owns the returned NT handle and has to close it; null means failure, with the reason
// in the log.
HANDLE MemoryViewD3D11::MemoryViewImpl::CreateSharedNTHandle() {
  ComPtr<IDXGIResource1> shared;
  if (!resource || FAILED(resource.As(&shared))) {
    VARKON_LOG(kLogError, "Don't support DXGI 1.2");
    return nullptr;
  }
  HANDLE handle = nullptr;
  if (FAILED(shared->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle))) {
    VARKON_LOG(kLogError,
               "Failed to create shared handle, the texture must be 2D/3D and with "
               "MISC_SHARED_NTHANDLE flag.");
    return nullptr;
  }
  return handle;
}

MemoryViewD3D11::MemoryViewD3D11(Context* context, std::weak_ptr<MemoryObject> memory)
    : MemoryViewBase(memory), impl_(std::make_unique<MemoryViewImpl>(context, memory)) {}

MemoryViewD3D11::~MemoryViewD3D11() = default;

Status MemoryViewD3D11::Allocate() {
  // Must run first, because the pitches handed to the base class below are read from the new
  // resource.
  VARKON_RETURN_IF_ERROR(impl_->Allocate());
  (void)SetPitch(impl_->pitch[0], impl_->pitch[1]);
  return OkStatus();
}

Status MemoryViewD3D11::Release() {
  impl_->Release();
  return OkStatus();
}

Status MemoryViewD3D11::sync(std::weak_ptr<MemoryViewBase> source) { return impl_->Sync(source); }

StatusOr<Memory> MemoryViewD3D11::Readlock() { return impl_->Lock(false); }

StatusOr<Memory> MemoryViewD3D11::Writelock() { return impl_->Lock(true); }

// The pointer is not needed, as the staging copy is the only thing a lock maps.
Status MemoryViewD3D11::unlock(void*) {
  impl_->Unlock();
  return OkStatus();
}

Status MemoryViewD3D11::Update(const Memory& host) { return impl_->Update(host); }

Status MemoryViewD3D11::download(const Memory& host) { return impl_->Download(host); }

// A borrowed pointer: no reference is added, so it holds only as long as the view keeps the
// resource.
void* MemoryViewD3D11::NativeHandle() { return impl_->resource.Get(); }

Status MemoryViewD3D11::Attach(const Memory& memory) {
  VARKON_RETURN_IF_ERROR(impl_->Attach(memory));
  // A row pitch of 0 means that no structure has been read, as after attaching without a device,
  // and the base class then keeps the pitches it has.
  if (impl_->pitch[0] != 0) (void)SetPitch(impl_->pitch[0], impl_->pitch[1]);
  return OkStatus();
}

HANDLE MemoryViewD3D11::CreateSharedNTHandle() { return impl_->CreateSharedNTHandle(); }

uint32_t MemoryViewD3D11::GetResourceKind() const { return impl_->kind; }

Shape MemoryViewD3D11::GetPitchRecord() const { return impl_->pitch; }

}  // namespace varkon
