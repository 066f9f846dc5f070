/*
 * Backs a memory object with a Direct3D 12 buffer or row-major texture placed on a heap. On a
 * unified-memory adapter the heap can lie over the CPU view's own pages, so both views see the
 * same bytes without copying; otherwise it is device memory. Allocate picks the kind and the heap,
 * places the resource and records its pitches, which later locks hand out. Lock tries shared host
 * memory, an own host block, a direct map and finally a read-back, and lock_state tells Unlock and
 * Update which way it went. Syncs import a Direct3D 11 resource when possible and otherwise copy
 * through a host lock of the source.
 */
#include "memory/memory_view_d3d12.h"

#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "device/context.h"
#include "device/d3d_devices.h"
#include "device/hresult_to_string.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/dxgi_format.h"
#include "memory/get_view.h"
#include "memory/memory_copy.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_d3d11.h"
#include "memory/texture_readback.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"
#include "platform/memory/memoryapi.h"
#include "platform/wrl/client.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

// Heap sizes and the host blocks under them are rounded up to 64 KiB, the size unit that
// MEM_64K_PAGES requires.
constexpr uint64_t kHeapGranule = 65536;

// Rounds up to a whole number of granules: 100000 becomes 131072, 65536 stays as it is and 0 stays
// 0.
uint64_t RoundToGranule(uint64_t bytes) {
  return (bytes + kHeapGranule - 1) / kHeapGranule * kHeapGranule;
}

// Success codes other than S_OK also count as success; a failure keeps the HRESULT's text as the
// message.
Status FromHResult(HRESULT hr) {
  if (SUCCEEDED(hr)) return OkStatus();
  return MakeStatus<StatusCode::kD3DInternalError>("{}", HResultToString(hr));
}

// Used for the allocation trace only. A buffer has no format and therefore prints as UNKNOWN.
std::string_view FormatName(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8_UNORM:
      return "R8_UNORM";
    case DXGI_FORMAT_R16_UINT:
      return "R16_UINT";
    case DXGI_FORMAT_NV12:
      return "NV12";
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return "R8G8B8A8_UNORM";
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return "B8G8R8A8_UNORM";
    case DXGI_FORMAT_AYUV:
      return "AYUV";
    case DXGI_FORMAT_R8_SINT:
      return "R8_SINT";
    case DXGI_FORMAT_R32_SINT:
      return "R32_SINT";
    case DXGI_FORMAT_R16_FLOAT:
      return "R16_FLOAT";
    case DXGI_FORMAT_R32_FLOAT:
      return "R32_FLOAT";
    default:
      return "UNKNOWN";
  }
}

std::string_view LayoutName(D3D12_TEXTURE_LAYOUT layout) {
  switch (layout) {
    case D3D12_TEXTURE_LAYOUT_ROW_MAJOR:
      return "row major";
    case D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE:
      return "64KB undefined swizzle";
    case D3D12_TEXTURE_LAYOUT_64KB_STANDARD_SWIZZLE:
      return "64KB standard swizzle";
    default:
      return "unknown";
  }
}

// Joins the names of the set bits with commas, in table order. Bits missing from the table are
// dropped silently, so the text can be incomplete. For example, resource flags 0x5 print as "allow
// render target,allow unordered access".
std::string BitNames(uint32_t bits, std::initializer_list<std::pair<uint32_t, const char*>> names) {
  std::string text;
  for (const auto& [bit, name] : names) {
    if ((bits & bit) == 0) continue;
    if (!text.empty()) text += ",";
    text += name;
  }
  return text;
}

std::string ResourceFlagNames(uint32_t flags) {
  const std::string text = BitNames(flags, {{0x1, "allow render target"},
                                            {0x2, "allow depth stencil"},
                                            {0x4, "allow unordered access"},
                                            {0x8, "deny shader resource"},
                                            {0x10, "allow cross adapter"},
                                            {0x20, "allow simultaneous access"},
                                            {0x40, "video decode reference only"},
                                            {0x80, "video encode reference only"},
                                            {0x100, "raytracing acceleration structure"}});
  return text.empty() ? "none" : text;
}

std::string HeapFlagNames(uint32_t flags) {
  std::string text = BitNames(flags, {{0x1, "shared"},
                                      {0x4, "deny buffers"},
                                      {0x8, "allow display"},
                                      {0x20, "shared cross adapter"},
                                      {0x40, "deny RT/DS textures"},
                                      {0x80, "deny non-RT/DS textures"},
                                      {0x100, "hardware protected"},
                                      {0x200, "allow write watch"},
                                      {0x400, "allow shader atomics"},
                                      {0x800, "create not resident"},
                                      {0x1000, "create not zeroed"}});
  const auto add = [&text](const char* name) {
    if (!text.empty()) text += ",";
    text += name;
  };
  if ((flags & 0xC0) != 0) add("allow only buffers");
  if ((flags & 0x44) != 0) add("allow only non-RT/DS textures");
  if ((flags & 0x84) != 0) add("allow only RT/DS textures");
  return text.empty() ? "none" : text;
}

std::string HeapPropertyText(const D3D12_HEAP_PROPERTIES& p) {
  const char* type = p.Type == D3D12_HEAP_TYPE_UPLOAD     ? "upload"
                     : p.Type == D3D12_HEAP_TYPE_READBACK ? "readback"
                     : p.Type == D3D12_HEAP_TYPE_CUSTOM   ? "custom"
                                                          : "default";
  const char* pool = p.MemoryPoolPreference == D3D12_MEMORY_POOL_L0   ? "MEMORY_POOL_L0"
                     : p.MemoryPoolPreference == D3D12_MEMORY_POOL_L1 ? "MEMORY_POOL_L1"
                                                                      : "MEMORY_POOL_UNKNOWN";
  const char* page = p.CPUPageProperty == D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE   ? "not avaiable"
                     : p.CPUPageProperty == D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE ? "write combine"
                     : p.CPUPageProperty == D3D12_CPU_PAGE_PROPERTY_WRITE_BACK    ? "write back"
                                                                                  : "unknown";
  return fmt::format("type={}, mask=0x{:x}, mem={}, cpu page={}", type, p.CreationNodeMask, pool,
                     page);
}

}  // namespace

// Holds the Direct3D objects, the host block and the state of the current lock. The outer class
// decides about sharing with other views; this one makes heaps and resources and chooses how the
// host reaches them.
class MemoryViewD3D12::MemoryViewImpl {
 public:
  MemoryViewImpl(Context* context, std::weak_ptr<MemoryObject> memory);
  ~MemoryViewImpl();

  StatusOr<ComPtr<ID3D12Heap>> createHeap(uint64_t bytes, bool host, void* address);
  // Places the resource on the heap member, so heap has to be set before the call.
  StatusOr<ComPtr<ID3D12Resource>> createResourceFromHeap(bool host, const Shape& shape,
                                                          DXGI_FORMAT format);
  StatusOr<Memory> Lock(bool write, MemoryViewCPU* cpu);
  Status Unlock();
  void FreeHostBuffer();
  void Release();
  // The footprint total of a resource of the view's kind.
  uint64_t FootprintTotal(const Shape& shape, DXGI_FORMAT format, uint64_t bytes) const;
  D3D12_RESOURCE_DESC Describe(bool host, const Shape& shape, DXGI_FORMAT format) const;

  // Cleared by the constructor when the adapter reports no unified memory, and also when there is
  // no device. While false, Allocate uses device heaps only.
  bool uma = true;
  std::weak_ptr<MemoryObject> memory;
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12Heap> heap;
  ComPtr<ID3D12Resource> resource;
  ComPtr<ID3D12CommandQueue> queue;
  // Packed copy of the resource, filled by a read lock that could not map it and freed again by
  // Unlock.
  CpuImage image;
  // Pages obtained from VirtualAlloc for a host heap of the view's own. Null when the heap lies
  // over somebody else's memory or in device memory, which is how Lock tells the cases apart.
  void* own_block = nullptr;
  // Row pitch, row pitch times rows, and total footprint in bytes. The values stay zero until
  // Allocate or an attached heap with strides sets them.
  Shape pitch = Shape{0, 0, 0};
  // 0 means there is nothing to unmap, 1 that the resource is mapped, and 2 that a write lock was
  // refused because the resource cannot be mapped.
  uint32_t lock_state = 0;
  // Allocate sets it from the object's layout. Attach reads it without changing it, so a view that
  // was never allocated attaches as a buffer.
  uint32_t kind = kBuffer;
};

MemoryViewD3D12::MemoryViewImpl::MemoryViewImpl(Context* context,
                                                std::weak_ptr<MemoryObject> memory)
    : memory(std::move(memory)) {
  // A null context is turned into an error status, so both cases run through the same value()
  // call.
  StatusOr<DeviceHandle> handle = context != nullptr
                                      ? context->GetDeviceHandle(DeviceType::kD3d12)
                                      : StatusOr<DeviceHandle>(MakeStatus<StatusCode::kNullPointer>(
                                            "A Direct3D 12 view needs a context"));
  device = handle.value().d3d12_device;
  queue = handle.value().d3d12_queue;
  // Starts zeroed, so without a device both memory flags read as 0 and the view counts as
  // non-unified.
  D3D12_FEATURE_DATA_ARCHITECTURE1 architecture = {};
  if (device) {
    (void)device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture,
                                      sizeof architecture);
  }
  VARKON_LOG(kLogTrace,
             "D3D12 Arch: node={}; tile-based render={}; uma={}; cache-coherent uma={}; isolated "
             "mmu={}",
             architecture.NodeIndex, architecture.TileBasedRenderer, architecture.UMA,
             architecture.CacheCoherentUMA, architecture.IsolatedMMU);
  if (architecture.UMA == 0 && architecture.CacheCoherentUMA == 0) {
    VARKON_LOG(kLogWarn, "Adapter is not UMA architecture, performance may be reduced");
    uma = false;
  }
}

// The block goes last because the heap and the resource placed on it lie over its pages.
MemoryViewD3D12::MemoryViewImpl::~MemoryViewImpl() {
  image.Free();
  queue.Reset();
  resource.Reset();
  heap.Reset();
  device.Reset();
  if (own_block != nullptr) VirtualFree(own_block, 0, MEM_RELEASE);
}

void MemoryViewD3D12::MemoryViewImpl::FreeHostBuffer() {
  if (own_block != nullptr) {
    VirtualFree(own_block, 0, MEM_RELEASE);
    own_block = nullptr;
  }
  heap.Reset();
}

// Gives up the memory but keeps the device, the queue, the kind and the pitches. Allocate can
// therefore run again, and Attach can still check the kind after calling this.
void MemoryViewD3D12::MemoryViewImpl::Release() {
  resource.Reset();
  image.Free();
  FreeHostBuffer();
}

// Three ways to a heap: device memory when host is false, a fresh block of the view's own when
// address is null, or the caller's pages at address. The result is returned and not stored in
// heap, so the caller can inspect it and try another way first, as Allocate does when the CPU
// block is too small.
StatusOr<ComPtr<ID3D12Heap>> MemoryViewD3D12::MemoryViewImpl::createHeap(uint64_t bytes, bool host,
                                                                         void* address) {
  // OpenExistingHeapFromAddress exists only from ID3D12Device3 on.
  ComPtr<ID3D12Device3> device3;
  VARKON_RETURN_IF_ERROR(FromHResult(device.As(&device3)));
  ComPtr<ID3D12Heap> made;
  const wchar_t* name = nullptr;
  HRESULT hr = S_OK;
  if (!host) {
    D3D12_HEAP_DESC desc = {};
    desc.SizeInBytes = RoundToGranule(bytes);
    desc.Properties = {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                       D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
    // Skips the clearing of new memory, so the content is undefined until something is written.
    desc.Flags = D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;
    hr = device3->CreateHeap(&desc, IID_PPV_ARGS(&made));
    name = L"default_buffer";
  } else if (address == nullptr) {
    void* block = VirtualAlloc(nullptr, RoundToGranule(bytes),
                               MEM_COMMIT | MEM_RESERVE | MEM_64K_PAGES, PAGE_READWRITE);
    if (block == nullptr) {
      return MakeStatus<StatusCode::kBadAlloc>("Failed to allocate heap buffer (VirtualAlloc)");
    }
    // Ours even when the open fails; Release frees it.
    own_block = block;
    hr = device3->OpenExistingHeapFromAddress(block, IID_PPV_ARGS(&made));
    name = L"universal_system_buffer";
  } else {
    // Drops a block left from earlier use. Lock prefers own_block, so keeping it would hand out
    // the old pages instead of the memory at address.
    FreeHostBuffer();
    hr = device3->OpenExistingHeapFromAddress(address, IID_PPV_ARGS(&made));
    name = L"external_system_buffer";
  }
  VARKON_RETURN_IF_ERROR(FromHResult(hr));
  made->SetName(name);
  return made;
}

// Builds the description used both for measuring and for creating. For a buffer the last dimension
// is taken as a byte count, so callers pass Shape{bytes} and not an element count. A {720, 1280}
// texture becomes 1280 wide and 720 high.
D3D12_RESOURCE_DESC MemoryViewD3D12::MemoryViewImpl::Describe(bool host, const Shape& shape,
                                                              DXGI_FORMAT format) const {
  D3D12_RESOURCE_DESC desc = {};
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.SampleDesc = {1, 0};
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  // A heap opened over host memory is shared across adapters, and resources placed on such a heap
  // need the matching flag.
  const uint32_t cross = host ? D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER : 0;
  if (kind == kBuffer) {
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = shape.empty() ? 0 : shape[shape.size() - 1];
    desc.Height = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.Flags =
        static_cast<D3D12_RESOURCE_FLAGS>(D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS | cross);
  } else {
    const Shape plane = shape.ToRank(2);
    desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
    desc.Width = plane[1];
    desc.Height = static_cast<UINT>(plane[0]);
    desc.Format = format;
    desc.Flags =
        static_cast<D3D12_RESOURCE_FLAGS>(D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET |
                                          D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS | cross);
  }
  return desc;
}

// Gives the bytes the heap must hold once rows are padded to the footprint's pitch, never less
// than the packed size. A {4, 8} one-byte texture packs into 32 bytes, but with rows 256 apart it
// needs 3 * 256 + 8 = 776.
uint64_t MemoryViewD3D12::MemoryViewImpl::FootprintTotal(const Shape& shape, DXGI_FORMAT format,
                                                         uint64_t bytes) const {
  const D3D12_RESOURCE_DESC desc = Describe(false, shape, format);
  // NV12 keeps luma and chroma in two subresources, and both have to be counted.
  const UINT planes = format == DXGI_FORMAT_NV12 && kind == kTexture2D ? 2 : 1;
  UINT64 total = 0;
  device->GetCopyableFootprints(&desc, 0, planes, 0, nullptr, nullptr, nullptr, &total);
  // The device reports UINT64_MAX for a description it cannot lay out; the packed size then stands
  // in, and creating the resource reports the actual error.
  return total == UINT64_MAX ? bytes : std::max<uint64_t>(bytes, total);
}

StatusOr<ComPtr<ID3D12Resource>> MemoryViewD3D12::MemoryViewImpl::createResourceFromHeap(
    bool host, const Shape& shape, DXGI_FORMAT format) {
  if (kind != kBuffer && kind != kTexture2D) {
    return MakeStatus<StatusCode::kNotImplemented>("type: {}", kind);
  }
  const D3D12_RESOURCE_DESC desc = Describe(host, shape, format);
  ComPtr<ID3D12Resource> made;
  VARKON_RETURN_IF_ERROR(FromHResult(device->CreatePlacedResource(
      heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COMMON, nullptr, IID_PPV_ARGS(&made))));
  return made;
}

// Tries the cheapest access first. The shared CPU buffer and the own block are plain host memory
// and leave lock_state alone, since unlocking them needs no device call. Next comes mapping the
// resource, and only a read may fall back to copying it out through the queue.
StatusOr<Memory> MemoryViewD3D12::MemoryViewImpl::Lock(bool write, MemoryViewCPU* cpu) {
  Memory record;
  record.size = pitch[2];
  record.strides = pitch;
  if (cpu != nullptr) {
    // A writer supplies every byte: bringing the CPU view up to date first would only sync it
    // from the source this view is being written from, whose lock is still held.
    record.data = write ? cpu->NativeHandle() : cpu->GetNativeHandle();
    if (record.data == nullptr) {
      return MakeStatus<StatusCode::kNullPointer>(
          "The shared cpu buffer can't be brought up to date");
    }
    return record;
  }
  if (own_block != nullptr) {
    record.data = own_block;
    return record;
  }
  if (!resource) return MakeStatus<StatusCode::kNullPointer>("Buffer is NULL");
  void* mapped = nullptr;
  if (SUCCEEDED(resource->Map(0, nullptr, &mapped))) {
    lock_state = 1;
    record.data = mapped;
    return record;
  }
  if (write) {
    // Update looks for this value and then sends the rows through an upload buffer instead of
    // giving up.
    lock_state = 2;
    return MakeStatus<StatusCode::kNotImplemented>(
        "varkon::MemoryViewD3D12::MemoryViewImpl::Writelock");
  }
  VARKON_RETURN_IF_ERROR(
      FromHResult(ReadbackTexture(queue.Get(), resource.Get(), false, image,
                                  D3D12_RESOURCE_STATE_COMMON, D3D12_RESOURCE_STATE_COMMON)));
  // The read-back's rows are packed at the format's own pitch, not the footprint's.
  const CpuImageEntry* entry = image.Entry(0, 0, 0);
  record.data = image.pixels();
  record.size = image.size();
  record.strides = Shape{entry->row_pitch, entry->slice_pitch};
  return record;
}

// Undoes what Lock did: unmaps in state 1, and in state 0 frees the read-back copy, if there is
// one. Pointers from a read-back or a map are invalid afterwards.
Status MemoryViewD3D12::MemoryViewImpl::Unlock() {
  if (lock_state == 1) {
    resource->Unmap(0, nullptr);
    lock_state = 0;
    return OkStatus();
  }
  if (lock_state == 2) {
    return MakeStatus<StatusCode::kNotImplemented>(
        "varkon::MemoryViewD3D12::MemoryViewImpl::Unlock");
  }
  image.Free();
  lock_state = 0;
  return OkStatus();
}

MemoryViewD3D12::MemoryViewD3D12(Context* context, std::weak_ptr<MemoryObject> memory)
    : MemoryViewBase(memory),
      context_(context),
      impl_(std::make_unique<MemoryViewImpl>(context, memory)) {}

MemoryViewD3D12::~MemoryViewD3D12() = default;

// Places the resource in four steps: choose host or device memory, make a heap large enough for
// the padded rows, place the resource on it, then read the actual pitches back from the device.
Status MemoryViewD3D12::Allocate() {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory object");
  MemoryViewImpl& impl = *impl_;
  // An attached or imported resource counts as allocated and is kept.
  if (impl.resource) return OkStatus();
  if (!impl.device) {
    return MakeStatus<StatusCode::kD3DInternalError>("The context has no Direct3D 12 device");
  }
  const uint64_t bytes = object->GetByteSize();
  const DXGI_FORMAT format = ToDxgiFormat(object->format);
  const auto cpu_entry = object->views.find(DeviceType::kCpu);
  const bool has_cpu = cpu_entry != object->views.end() && cpu_entry->second != nullptr;
  // Host memory pays off only when the device shares it and the CPU side is in use, either through
  // usm or an existing CPU view. A non-unified adapter gets a device heap in every case.
  bool host = impl.uma && (object->usm || has_cpu);
  Shape shape;
  if (object->layout == MemoryLayout::kHw) {
    // Only the kHw layout becomes a texture. Everything else is a flat run of bytes, whatever its
    // rank.
    impl.kind = kTexture2D;
    shape = object->shape.ToRank(2);
  } else {
    impl.kind = kBuffer;
    shape = Shape{bytes};
  }
  // Rows at the footprint's pitch may need more than the object's packed bytes.
  const uint64_t needed = impl.FootprintTotal(shape, format, bytes);
  void* address = nullptr;
  std::shared_ptr<MemoryViewCPU> cpu;
  if (host) {
    cpu = getView<MemoryViewCPU>(context_, memory);
    if (cpu) {
      // Only a view that holds no data of its own yet (this one) may be passed over; newer
      // data of another view reaches the CPU view through its sync.
      if (object->last_writer == DeviceType::kNumberOfViewDefined ||
          object->last_writer == kDeviceType) {
        (void)cpu->MarkAsNew();
      }
      address = cpu->GetNativeHandle();
    }
  }
  StatusOr<ComPtr<ID3D12Heap>> made = impl.createHeap(needed, host, address);
  VARKON_RETURN_IF_ERROR(made);
  if (address != nullptr && (*made)->GetDesc().SizeInBytes < needed) {
    // The CPU view's block cannot hold the rows at their pitch: a block of the view's own.
    VARKON_LOG(kLogDebug, "The cpu buffer holds {} of {} bytes, use an own host buffer",
               (*made)->GetDesc().SizeInBytes, needed);
    // Clearing the address also keeps the sharing marks below from being set, since the two views
    // now hold separate memory.
    address = nullptr;
    made = impl.createHeap(needed, host, nullptr);
    VARKON_RETURN_IF_ERROR(made);
  }
  if (address != nullptr) {
    // Marked on both sides, because sync skips the copy only when each view lists the other.
    AddSharer(DeviceType::kCpu);
    cpu->AddSharer(kDeviceType);
  }
  // Stored before the next call, which places the resource on this member.
  impl.heap = *made;
  StatusOr<ComPtr<ID3D12Resource>> placed = impl.createResourceFromHeap(host, shape, format);
  VARKON_RETURN_IF_ERROR(placed);
  impl.resource = *placed;

  const D3D12_RESOURCE_DESC desc = impl.resource->GetDesc();
  D3D12_HEAP_PROPERTIES properties = {};
  D3D12_HEAP_FLAGS heap_flags = D3D12_HEAP_FLAG_NONE;
  impl.resource->GetHeapProperties(&properties, &heap_flags);
  VARKON_LOG(kLogTrace,
             "Allocate resource: fmt={}; size={}x{}x{}; layout={}; flag=[{}]; mip={}; heap "
             "prop=[{}]; heap flags=[{}]",
             FormatName(desc.Format), desc.Width, desc.Height, desc.DepthOrArraySize,
             LayoutName(desc.Layout), ResourceFlagNames(desc.Flags), desc.MipLevels,
             HeapPropertyText(properties), HeapFlagNames(heap_flags));
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint = {};
  UINT rows = 0;
  UINT64 row_size = 0;
  UINT64 total = 0;
  // Measures the first plane only, which is enough for the row pitch because NV12's chroma rows
  // use the same one.
  impl.device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, &rows, &row_size, &total);
  if (desc.Format == DXGI_FORMAT_NV12) {
    // Both planes: the chroma rows follow at the same pitch.
    impl.device->GetCopyableFootprints(&desc, 0, 2, 0, nullptr, nullptr, nullptr, &total);
    rows = rows * 3 / 2;
  }
  const uint64_t row_pitch = footprint.Footprint.RowPitch;
  // For a 1280 by 720 NV12 texture the pitch is 1280 and 720 lines become 1080 rows, so the record
  // is 1280, 1382400, 1382400.
  impl.pitch = Shape{row_pitch, uint64_t{rows} * row_pitch, total};
  VARKON_LOG(kLogTrace, "Footprint: row pitch={}; rows={}; row size={}; total size={}", row_pitch,
             rows, row_size, total);
  (void)SetPitch(row_pitch, uint64_t{rows} * row_pitch);
  // The CPU view reads the same bytes, so it has to step through them at the device's row pitch
  // and not at its packed one.
  if (IsSharedWith(DeviceType::kCpu) && cpu) {
    (void)cpu->SetPitch(row_pitch, uint64_t{rows} * row_pitch);
  }
  return OkStatus();
}

Status MemoryViewD3D12::Release() {
  impl_->Release();
  return OkStatus();
}

// Checks the ways without a copy first: same device type, memory already shared, then importing a
// Direct3D 11 resource. What remains is a read lock on the source followed by Update, and a failed
// import ends up there too.
Status MemoryViewD3D12::sync(std::weak_ptr<MemoryViewBase> source) {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  const std::shared_ptr<MemoryViewBase> from = source.lock();
  if (!object || !from) return MakeStatus<StatusCode::kBadAlloc>("Can't get src memory object");
  const DeviceType from_type = from->GetDeviceType();
  if (from_type == kDeviceType) return OkStatus();
  if (from->IsSharedWith(kDeviceType) && IsSharedWith(from_type)) return OkStatus();
  // A view that shares the CPU buffer is not switched to an imported resource, as it would no
  // longer lie over the memory its sharing mark promises.
  if (from_type == DeviceType::kD3d11 && !IsSharedWith(DeviceType::kCpu) && impl_->device) {
    VARKON_LOG(kLogTrace, "Try import d3d11 resource");
    auto* texture = static_cast<ID3D11Resource*>(from->GetNativeHandle());
    ComPtr<ID3D12Resource> opened;
    if (texture != nullptr &&
        SUCCEEDED(OpenD3D11ResourceOnD3D12(impl_->device.Get(), texture, IID_PPV_ARGS(&opened)))) {
      // From here on the view uses the source's texture directly. Its own heap is dropped, so
      // NativeHeap and CreateSharedNTHandle give null after an import.
      impl_->resource = opened;
      impl_->FreeHostBuffer();
      from->AddSharer(kDeviceType);
      AddSharer(DeviceType::kD3d11);
      return OkStatus();
    }
    VARKON_LOG(kLogDebug, "Failed to import d3d11 resource");
  }
  VARKON_LOG(kLogTrace, "memory sync: from {} to d3d12", from_type);
  const StatusOr<Memory> host = from->LockND(false);
  if (!host.ok()) return host.status();
  const Status updated = Update(*host);
  // The source's lock ends here, so a device view does not keep its staging memory mapped.
  (void)from->Unlock(*host);
  VARKON_RETURN_IF_ERROR(updated);
  return OkStatus();
}

// Without sharing, cpu stays null and Lock finds its own way to the bytes.
StatusOr<Memory> MemoryViewD3D12::Readlock() {
  std::shared_ptr<MemoryViewCPU> cpu;
  if (IsSharedWith(DeviceType::kCpu)) cpu = getView<MemoryViewCPU>(context_, memory);
  return impl_->Lock(false, cpu.get());
}

StatusOr<Memory> MemoryViewD3D12::Writelock() {
  std::shared_ptr<MemoryViewCPU> cpu;
  if (IsSharedWith(DeviceType::kCpu)) cpu = getView<MemoryViewCPU>(context_, memory);
  return impl_->Lock(true, cpu.get());
}

Status MemoryViewD3D12::unlock(void*) { return impl_->Unlock(); }

// Tries to write through host memory and copies between the two pitches. Only the refusal marked
// by lock_state 2 leads to the upload buffer; other lock errors are returned.
Status MemoryViewD3D12::Update(const Memory& host) {
  const StatusOr<Memory> locked = Writelock();
  if (!locked.ok() && impl_->lock_state == 2) {
    // Device memory the host cannot map: the rows go up through an upload buffer, so syncs
    // into a device heap carry the data instead of failing.
    impl_->lock_state = 0;
    const uint64_t row = host.strides.empty() ? 0 : host.strides[0];
    VARKON_RETURN_IF_ERROR(FromHResult(
        UploadTexture(impl_->queue.Get(), impl_->resource.Get(), host.data, host.size, row)));
    return OkStatus();
  }
  VARKON_RETURN_IF_ERROR(locked);
  CopyMemory(host, *locked);
  if (impl_->lock_state != 2) (void)impl_->Unlock();
  return OkStatus();
}

// Takes whichever read path Lock finds and copies into the caller's layout. Unlocking afterwards
// also frees the read-back copy when one was made.
Status MemoryViewD3D12::download(const Memory& host) {
  const StatusOr<Memory> locked = Readlock();
  VARKON_RETURN_IF_ERROR(locked);
  CopyMemory(*locked, host);
  if (impl_->lock_state != 2) (void)impl_->Unlock();
  return OkStatus();
}

void* MemoryViewD3D12::NativeHandle() { return impl_->resource.Get(); }

void* MemoryViewD3D12::NativeHeap() { return impl_->heap.Get(); }

// Takes over a resource, a heap or a plain host address, told apart by the type recorded in
// inject; a record without inject is treated as an address. The old memory is released first, so
// the view is left empty even when the new one is refused.
Status MemoryViewD3D12::Attach(const Memory& memory) {
  MemoryViewImpl& impl = *impl_;
  impl.Release();
  if (memory.inject != nullptr && memory.inject->type == std::type_index(typeid(ID3D12Resource*))) {
    // Assigning the raw pointer to the ComPtr adds a reference, so the caller keeps its own. No
    // heap is recorded, and NativeHeap returns null for such a view.
    impl.resource = static_cast<ID3D12Resource*>(memory.data);
    return OkStatus();
  }
  if (impl.kind != kBuffer) {
    return MakeStatus<StatusCode::kUnsupported>(
        "Attach heap only supports for 1D buffer, but current type is {}", impl.kind);
  }
  if (memory.inject != nullptr && memory.inject->type == std::type_index(typeid(ID3D12Heap*))) {
    impl.heap = static_cast<ID3D12Heap*>(memory.data);
    if (memory.strides.size() > 1) {
      impl.pitch = memory.strides;
      (void)SetPitch(memory.strides[0], memory.strides[1]);
    }
  } else {
    StatusOr<ComPtr<ID3D12Heap>> made = impl.createHeap(memory.size, impl.uma, memory.data);
    if (!made.ok()) {
      VARKON_LOG(kLogError, "Attach VirtualAlloc address failed. Create heap failed.");
      return made.status();
    }
    impl.heap = *made;
  }
  const std::shared_ptr<MemoryObject> object = this->memory.lock();
  const auto index = static_cast<size_t>(kDeviceType);
  // The view then holds a heap without a resource: NativeHandle gives null while NativeHeap and
  // the shared handle still work.
  if (object && object->skip_allocate[index]) {
    VARKON_LOG(kLogDebug, "Skip resource create, only use its heap to do memory share");
    return OkStatus();
  }
  // memory.size is the buffer's width in bytes and is needed for an attached heap as well, since
  // the heap's own size is not consulted.
  StatusOr<ComPtr<ID3D12Resource>> placed =
      impl.createResourceFromHeap(impl.uma, Shape{memory.size}, DXGI_FORMAT_UNKNOWN);
  if (!placed.ok()) {
    VARKON_LOG(kLogError, "Attach heap failed. Create resource failed.");
    return placed.status();
  }
  impl.resource = *placed;
  return OkStatus();
}

// Shares the heap, not the resource placed on it. The caller closes the handle. Null comes back
// without a device or heap, or when the runtime refuses, as it does for a heap created without the
// shared flag.
HANDLE MemoryViewD3D12::CreateSharedNTHandle() {
  HANDLE handle = nullptr;
  if (!impl_->device || !impl_->heap) return nullptr;
  const HRESULT hr =
      impl_->device->CreateSharedHandle(impl_->heap.Get(), nullptr, GENERIC_ALL, nullptr, &handle);
  if (FAILED(hr)) {
    VARKON_LOG(kLogError,
               "Failed to open shared handle: {}. Commited resource or heap should create with "
               "D3D12_HEAP_FLAG_SHARED.",
               HResultToString(hr));
    return nullptr;
  }
  return handle;
}

uint32_t MemoryViewD3D12::GetResourceKind() const { return impl_->kind; }

Shape MemoryViewD3D12::GetPitchRecord() const { return impl_->pitch; }

bool MemoryViewD3D12::IsUma() const { return impl_->uma; }

}  // namespace varkon
