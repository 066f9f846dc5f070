/*
 * Implements Direct3D 11 devices, their resources and the immediate context in host memory. A
 * creation call clears its outputs, counts itself through EnterEntryPoint, checks the description
 * and builds a resource over a packed block of bytes. The context and the device move bytes in and
 * out of those blocks at once, and each transfer that took place raises one process-wide counter.
 * Reading a default-usage texture back takes three steps in order: Map without an output,
 * ReadFromSubresource, Unmap. D3D11On12CreateDevice builds the same kind of device and then ties
 * it to a Direct3D 12 device and its queues.
 */
#include "platform/d3d11/d3d11.h"

#include <atomic>

#include "platform/com/entry_points.h"
#include "platform/d3d11/copy_counter.h"
#include "platform/d3d11/d3d11_objects.h"
#include "platform/d3d11/d3d11_resources.h"
#include "platform/d3d11/d3d11on12.h"
#include "platform/d3d12/d3d12_objects.h"

namespace varkon::platform {
namespace {

// Relaxed order is enough for this total, because no other data is published through it.
std::atomic<int64_t> copies{0};

// The first requested level the stand-in offers (11_0 and 11_1); 11_0 when none is requested.
HRESULT ChooseLevel(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* chosen) {
  if (levels == nullptr || count == 0) {
    *chosen = D3D_FEATURE_LEVEL_11_0;
    return S_OK;
  }
  // The caller's order decides, not the highest level: a list of 10_1, 11_1, 11_0 gives 11_1. A
  // list with neither offered level fails.
  for (UINT i = 0; i < count; ++i) {
    if (levels[i] == D3D_FEATURE_LEVEL_11_0 || levels[i] == D3D_FEATURE_LEVEL_11_1) {
      *chosen = levels[i];
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

// Usage, bindings, access and sharing flags that the platform refuses together.
HRESULT CheckUsage(D3D11_USAGE usage, UINT bind, UINT cpu_access, UINT misc, bool texture) {
  // A staging resource must name some CPU access and may carry no binding or misc flag, so it
  // cannot be shared either.
  if (usage == D3D11_USAGE_STAGING && (bind != 0 || cpu_access == 0 || misc != 0)) {
    return E_INVALIDARG;
  }
  // CPU write access is refused for default-usage buffers but let through for textures, which Map
  // then accepts without an output.
  if (usage == D3D11_USAGE_DEFAULT && (cpu_access & D3D11_CPU_ACCESS_WRITE) != 0 && !texture) {
    return E_INVALIDARG;
  }
  const bool shared =
      (misc & (D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX)) != 0;
  // The NT handle flag needs a texture and one of the two sharing flags beside it: 0x800 alone
  // fails, while 0x802 passes this check.
  if ((misc & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) != 0 && (!shared || !texture))
    return E_INVALIDARG;
  if (usage > D3D11_USAGE_STAGING) return E_INVALIDARG;
  return S_OK;
}

// One mip level (0 asks for the whole chain, which is one level here) and one slice.
bool SingleSubresource(UINT mips, UINT array_size) { return mips <= 1 && array_size == 1; }

// The memory must have been made for this same shape, since all copy sizes come from the shape.
// Without initial data the memory stays as it was created.
HRESULT FillInitial(const ResourceShape& shape, const D3D11_SUBRESOURCE_DATA* initial,
                    ResourceMemory* memory) {
  if (initial == nullptr) return S_OK;
  if (initial->pSysMem == nullptr) return E_INVALIDARG;
  const auto* src = static_cast<const uint8_t*>(initial->pSysMem);
  // A buffer is one run of bytes, so the pitches are ignored and the source must hold shape.size
  // bytes.
  if (shape.dimension == ResourceDimension::kBuffer) {
    std::memcpy(memory->data(), src, shape.size);
    return S_OK;
  }
  // The row count comes from the packed pitches, not from a height: a slice pitch of 1024 over a
  // row pitch of 256 gives 4 rows. A source pitch of 0 means packed rows, or slices that follow
  // each other directly.
  const uint32_t rows = shape.slice_pitch / shape.row_pitch;
  const UINT src_row = initial->SysMemPitch != 0 ? initial->SysMemPitch : shape.row_pitch;
  const UINT src_slice =
      initial->SysMemSlicePitch != 0 ? initial->SysMemSlicePitch : src_row * rows;
  // With a shorter source row, each copy would run into the bytes of the next row.
  if (src_row < shape.row_pitch) return E_INVALIDARG;
  for (uint32_t z = 0; z < shape.depth; ++z) {
    for (uint32_t y = 0; y < rows; ++y) {
      // Widening to 64 bits before multiplying keeps the offsets of large textures from wrapping
      // at 32 bits.
      std::memcpy(memory->data() + uint64_t{z} * shape.slice_pitch + uint64_t{y} * shape.row_pitch,
                  src + uint64_t{z} * src_slice + uint64_t{y} * src_row, shape.row_pitch);
    }
  }
  return S_OK;
}

// The memory is filled before the resource object exists, so a failure leaves the output untouched
// and the shared pointer frees the block. On success the resource shares ownership of the memory
// and the caller gets the new object.
template <typename Interface>
HRESULT MakeResource(ID3D11Device* device, const typename ResourceTraits<Interface>::Desc& desc,
                     const ResourceShape& shape, const D3D11_SUBRESOURCE_DATA* initial,
                     Interface** out) {
  std::shared_ptr<ResourceMemory> memory = ResourceMemory::Create(shape);
  if (!memory) return E_OUTOFMEMORY;
  if (HRESULT hr = FillInitial(shape, initial, memory.get()); FAILED(hr)) return hr;
  *out = new D3D11Resource<Interface>(device, desc, std::move(memory));
  return S_OK;
}

// The packed shape of a texture description; false for descriptions the platform refuses.
bool ShapeOf(const D3D11_TEXTURE1D_DESC& d, ResourceShape* shape) {
  return SingleSubresource(d.MipLevels, d.ArraySize) &&
         TextureShape(ResourceDimension::kTexture1D, d.Width, 1, 1, d.Format, shape);
}
// Accepts a single sample at quality 0 only, so multisampled textures are refused.
bool ShapeOf(const D3D11_TEXTURE2D_DESC& d, ResourceShape* shape) {
  return SingleSubresource(d.MipLevels, d.ArraySize) && d.SampleDesc.Count == 1 &&
         d.SampleDesc.Quality == 0 &&
         TextureShape(ResourceDimension::kTexture2D, d.Width, d.Height, 1, d.Format, shape);
}
// This description has no array size, so 1 is passed for it.
bool ShapeOf(const D3D11_TEXTURE3D_DESC& d, ResourceShape* shape) {
  return SingleSubresource(d.MipLevels, 1) &&
         TextureShape(ResourceDimension::kTexture3D, d.Width, d.Height, d.Depth, d.Format, shape);
}

// Shared path of the three texture creators; the description type selects the ShapeOf overload.
// The call is counted before the description is looked at, so refused calls count too.
template <typename Interface>
HRESULT CreateTexture(ID3D11Device* device, std::string_view entry_point,
                      const typename ResourceTraits<Interface>::Desc* desc,
                      const D3D11_SUBRESOURCE_DATA* initial, Interface** texture) {
  if (texture != nullptr) *texture = nullptr;
  if (HRESULT hr = EnterEntryPoint(entry_point); FAILED(hr)) return hr;
  ResourceShape shape;
  if (desc == nullptr || !ShapeOf(*desc, &shape)) return E_INVALIDARG;
  if (HRESULT hr =
          CheckUsage(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags, true);
      FAILED(hr)) {
    return hr;
  }
  // A null output asks only whether the description is acceptable. S_FALSE says that it is and
  // that nothing was made; the initial data is not checked in this case.
  if (texture == nullptr) return S_FALSE;
  return MakeResource(device, *desc, shape, initial, texture);
}

D3D11ResourceBase* StandIn(ID3D11Resource* resource) {
  return resource != nullptr ? AsStandInD3D11Resource(resource) : nullptr;
}

// Copies a subresource's rows between its memory and host memory whose rows and slices lie at
// the given pitches (0: those of the resource).
void CopyRows(const ResourceShape& shape, uint8_t* resource, uint8_t* host, UINT row_pitch,
              UINT depth_pitch, bool to_host) {
  // The test for 0 avoids a division by zero; such a shape then has no rows to copy.
  const uint32_t rows = shape.row_pitch == 0 ? 0 : shape.slice_pitch / shape.row_pitch;
  const uint64_t host_row = row_pitch != 0 ? row_pitch : shape.row_pitch;
  const uint64_t host_slice = depth_pitch != 0 ? depth_pitch : host_row * rows;
  for (uint32_t z = 0; z < shape.depth; ++z) {
    for (uint32_t y = 0; y < rows; ++y) {
      uint8_t* own = resource + uint64_t{z} * shape.slice_pitch + uint64_t{y} * shape.row_pitch;
      // With packed pitches of 256 and 1024 and a host row pitch of 300, row 1 of slice 1 lies at
      // 1024 + 256 = 1280 in the resource and at 1200 + 300 = 1500 in host memory. Each copy moves
      // 256 bytes, so the 44 padding bytes of a host row are not touched.
      uint8_t* other = host + z * host_slice + y * host_row;
      if (to_host) {
        std::memcpy(other, own, shape.row_pitch);
      } else {
        std::memcpy(own, other, shape.row_pitch);
      }
    }
  }
}

}  // namespace

int64_t D3D11CopyCount() { return copies.load(std::memory_order_relaxed); }
void internal::CountD3D11Copy() { copies.fetch_add(1, std::memory_order_relaxed); }

void D3D11DeviceContext::GetDevice(ID3D11Device** device) {
  device_->AddRef();
  *device = device_;
}

// Hands out the resource's own bytes, not a copy, so writes through pData take effect directly.
// The mapped mark it sets is what ReadFromSubresource later asks for and what Unmap clears.
HRESULT D3D11DeviceContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT,
                                D3D11_MAPPED_SUBRESOURCE* mapped) {
  if (HRESULT hr = EnterEntryPoint("ID3D11DeviceContext::Map"); FAILED(hr)) return hr;
  D3D11ResourceBase* target = StandIn(resource);
  if (target == nullptr || subresource != 0) return E_INVALIDARG;
  // READ_WRITE needs both bits, 0x30000. A resource made with write access only has 0x10000, so
  // the masked value differs from the needed one and the call fails. Each type other than READ
  // needs the write bit.
  UINT needed = 0;
  if (type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE) needed |= D3D11_CPU_ACCESS_READ;
  if (type != D3D11_MAP_READ) needed |= D3D11_CPU_ACCESS_WRITE;
  if ((target->cpu_access() & needed) != needed) return E_INVALIDARG;
  if (target->usage() == D3D11_USAGE_DEFAULT) {
    // Only textures, and only in the form whose bytes are read by ReadFromSubresource.
    if (mapped != nullptr || target->dimension() == D3D11_RESOURCE_DIMENSION_BUFFER) {
      return E_INVALIDARG;
    }
  } else if (target->usage() != D3D11_USAGE_STAGING || mapped == nullptr) {
    return E_INVALIDARG;
  }
  // The exchange sets the mark and returns the old one in a single step, so of two threads mapping
  // the same resource only one succeeds. It comes after the other checks so that a refused call
  // does not leave the resource marked as mapped.
  if (target->mapped.exchange(true)) return E_INVALIDARG;
  if (mapped != nullptr) {
    const ResourceShape& shape = target->memory()->shape();
    mapped->pData = target->memory()->data();
    mapped->RowPitch = shape.row_pitch;
    mapped->DepthPitch = shape.slice_pitch;
  }
  return S_OK;
}

void D3D11DeviceContext::Unmap(ID3D11Resource* resource, UINT subresource) {
  // The result is dropped because a void method cannot report it: the call is counted, but a
  // switched-on failure does not stop the unmap.
  EnterEntryPoint("ID3D11DeviceContext::Unmap");
  if (D3D11ResourceBase* target = StandIn(resource); target != nullptr && subresource == 0) {
    target->mapped = false;
  }
}

void D3D11DeviceContext::CopyResource(ID3D11Resource* destination, ID3D11Resource* source) {
  EnterEntryPoint("ID3D11DeviceContext::CopyResource");
  D3D11ResourceBase* to = StandIn(destination);
  D3D11ResourceBase* from = StandIn(source);
  // Copying a resource onto itself returns early, which also keeps memcpy from getting overlapping
  // ranges.
  if (to == nullptr || from == nullptr || to == from) return;
  const ResourceShape& a = to->memory()->shape();
  const ResourceShape& b = from->memory()->shape();
  // Equal dimension, size and format allow one memcpy over the whole block. Any mismatch returns
  // silently and is not counted as a copy.
  if (a.dimension != b.dimension || a.size != b.size || a.format != b.format) return;
  std::memcpy(to->memory()->data(), from->memory()->data(), a.size);
  internal::CountD3D11Copy();
}

void D3D11DeviceContext::UpdateSubresource(ID3D11Resource* destination, UINT subresource,
                                           const D3D11_BOX* box, const void* data, UINT row_pitch,
                                           UINT depth_pitch) {
  // Both update methods are counted under the one name "ID3D11DeviceContext::UpdateSubresource",
  // so a failure switch or counter for it covers the two together.
  UpdateSubresource1(destination, subresource, box, data, row_pitch, depth_pitch, 0);
}

void D3D11DeviceContext::UpdateSubresource1(ID3D11Resource* destination, UINT subresource,
                                            const D3D11_BOX* box, const void* data, UINT row_pitch,
                                            UINT depth_pitch, UINT) {
  EnterEntryPoint("ID3D11DeviceContext::UpdateSubresource");
  D3D11ResourceBase* to = StandIn(destination);
  if (to == nullptr || subresource != 0 || box != nullptr || data == nullptr) return;
  // Only default-usage resources take updates; a staging resource is written through Map instead.
  if (to->usage() != D3D11_USAGE_DEFAULT) return;
  // The const_cast only fits the signature of CopyRows: with to_host false, the host bytes are
  // read and never written.
  CopyRows(to->memory()->shape(), to->memory()->data(),
           static_cast<uint8_t*>(const_cast<void*>(data)), row_pitch, depth_pitch, false);
  internal::CountD3D11Copy();
}

void D3D11Device::GetImmediateContext(ID3D11DeviceContext** context) {
  // The context is made on first use, and the lock keeps two threads from making one each. The
  // device keeps the first reference through Attach, and the AddRef below is the one the caller
  // must release.
  std::lock_guard lock(context_mutex_);
  if (!context_) context_.Attach(new D3D11DeviceContext(this));
  context_->AddRef();
  *context = context_.Get();
}

void D3D11Device::ReadFromSubresource(void* destination, UINT row_pitch, UINT depth_pitch,
                                      ID3D11Resource* source, UINT subresource,
                                      const D3D11_BOX* box) {
  EnterEntryPoint("ID3D11Device3::ReadFromSubresource");
  D3D11ResourceBase* from = StandIn(source);
  if (from == nullptr || subresource != 0 || box != nullptr || destination == nullptr) return;
  // The texture must already be mapped, and Map accepts a default-usage texture only without an
  // output. If either condition fails, the destination stays unchanged and no copy is counted.
  if (!from->mapped.load() || from->usage() != D3D11_USAGE_DEFAULT) return;
  CopyRows(from->memory()->shape(), from->memory()->data(), static_cast<uint8_t*>(destination),
           row_pitch, depth_pitch, true);
  internal::CountD3D11Copy();
}

// The size is both input and output: it brings the room in data and leaves with the stored length.
// A null data pointer asks for the length alone, so a caller can query it, allocate and call
// again.
HRESULT PrivateData::Get(REFGUID guid, UINT* size, void* data) const {
  if (size == nullptr) return E_INVALIDARG;
  for (const auto& [key, bytes] : entries_) {
    if (!(key == guid)) continue;
    if (data == nullptr) {
      *size = static_cast<UINT>(bytes.size());
      return S_OK;
    }
    // With 4 bytes of room for a 10-byte entry, nothing is copied, the size becomes 10 and the
    // caller gets DXGI_ERROR_MORE_DATA.
    if (*size < bytes.size()) {
      *size = static_cast<UINT>(bytes.size());
      return DXGI_ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    *size = static_cast<UINT>(bytes.size());
    return S_OK;
  }
  *size = 0;
  return DXGI_ERROR_NOT_FOUND;
}

// Removing the old entry first keeps at most one entry per key, which Get relies on when it stops
// at the first match. A size of 0 or null data therefore just deletes the entry, and deleting a
// missing one succeeds as well.
HRESULT PrivateData::Set(REFGUID guid, UINT size, const void* data) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == guid) {
      // The erase makes the iterator invalid, so the loop must end here.
      entries_.erase(it);
      break;
    }
  }
  if (size == 0 || data == nullptr) return S_OK;
  const auto* bytes = static_cast<const uint8_t*>(data);
  entries_.emplace_back(guid, std::vector<uint8_t>(bytes, bytes + size));
  return S_OK;
}

HRESULT D3D11Device::CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                  const D3D11_SUBRESOURCE_DATA* initial, ID3D11Buffer** buffer) {
  if (buffer != nullptr) *buffer = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D11Device::CreateBuffer"); FAILED(hr)) return hr;
  if (desc == nullptr || desc->ByteWidth == 0) return E_INVALIDARG;
  if (HRESULT hr =
          CheckUsage(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, desc->MiscFlags, false);
      FAILED(hr)) {
    return hr;
  }
  // A structured buffer must hold a whole number of elements: 64 bytes with a stride of 16 pass,
  // with a stride of 24 they fail. The test for a stride of 0 comes first because the remainder
  // would divide by it.
  if ((desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0 &&
      (desc->StructureByteStride == 0 || desc->ByteWidth % desc->StructureByteStride != 0)) {
    return E_INVALIDARG;
  }
  if (buffer == nullptr) return S_FALSE;
  return MakeResource(this, *desc, BufferShape(desc->ByteWidth), initial, buffer);
}

HRESULT D3D11Device::CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                     const D3D11_SUBRESOURCE_DATA* initial,
                                     ID3D11Texture1D** texture) {
  return CreateTexture(this, "ID3D11Device::CreateTexture1D", desc, initial, texture);
}

HRESULT D3D11Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                     const D3D11_SUBRESOURCE_DATA* initial,
                                     ID3D11Texture2D** texture) {
  return CreateTexture(this, "ID3D11Device::CreateTexture2D", desc, initial, texture);
}

HRESULT D3D11Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                     const D3D11_SUBRESOURCE_DATA* initial,
                                     ID3D11Texture3D** texture) {
  return CreateTexture(this, "ID3D11Device::CreateTexture3D", desc, initial, texture);
}

HRESULT D3D11Device::GetAdapter(IDXGIAdapter** adapter) {
  if (adapter == nullptr) return E_POINTER;
  adapter_->AddRef();
  *adapter = adapter_.Get();
  return S_OK;
}

// Locks only while protection is on. The setting must stay the same until the matching Leave,
// because Leave reads it again to decide whether to unlock.
void D3D11Device::Enter() {
  if (protected_.load()) mutex_.lock();
}

void D3D11Device::Leave() {
  if (protected_.load()) mutex_.unlock();
}

BOOL D3D11Device::SetMultithreadProtected(BOOL protect) {
  // Any nonzero value is stored as TRUE, and the exchange returns the setting it replaced.
  return protected_.exchange(protect != FALSE ? TRUE : FALSE);
}

// Called on a new device before the caller receives it. The device takes over the queue
// references, which keeps the queues alive along with it.
void D3D11Device::LayerOn(ID3D12Device* device12,
                          std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues) {
  device12_ = device12;
  queues_ = std::move(queues);
}

}  // namespace varkon::platform

extern "C" int64_t VarkonD3D11CopyCount() { return varkon::platform::D3D11CopyCount(); }

extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, HMODULE,
                                 UINT flags, const D3D_FEATURE_LEVEL* feature_levels,
                                 UINT feature_level_count, UINT sdk_version, ID3D11Device** device,
                                 D3D_FEATURE_LEVEL* chosen_level,
                                 ID3D11DeviceContext** immediate_context) {
  using namespace varkon::platform;
  // Outputs are cleared before anything can fail, so a caller never finds an old pointer in them
  // after an error.
  if (device != nullptr) *device = nullptr;
  if (immediate_context != nullptr) *immediate_context = nullptr;
  if (HRESULT hr = EnterEntryPoint("D3D11CreateDevice"); FAILED(hr)) return hr;
  // An explicit adapter needs the unknown driver type, and no adapter a concrete one.
  if ((adapter != nullptr) != (driver_type == D3D_DRIVER_TYPE_UNKNOWN)) return E_INVALIDARG;
  if (sdk_version != D3D11_SDK_VERSION || immediate_context != nullptr) return E_INVALIDARG;
  Microsoft::WRL::ComPtr<DxgiAdapter> chosen;
  if (adapter == nullptr) {
    if (driver_type != D3D_DRIVER_TYPE_HARDWARE) return DXGI_ERROR_UNSUPPORTED;
    // Every failure to find a default adapter is reported as DXGI_ERROR_UNSUPPORTED, whatever its
    // own code was.
    if (HRESULT hr = DefaultAdapter(&chosen); FAILED(hr)) return DXGI_ERROR_UNSUPPORTED;
  } else {
    chosen = AsStandInAdapter(adapter);
    if (!chosen) return E_INVALIDARG;
  }
  if (!chosen->config().d3d11_capable) return DXGI_ERROR_UNSUPPORTED;
  D3D_FEATURE_LEVEL level;
  if (HRESULT hr = ChooseLevel(feature_levels, feature_level_count, &level); FAILED(hr)) return hr;
  if (chosen_level != nullptr) *chosen_level = level;
  // By this point all arguments have passed and the level has been written, so a call without a
  // device output can probe for support and learn the level.
  if (device == nullptr) return S_FALSE;
  *device = new D3D11Device(chosen.Get(), flags, level);
  return S_OK;
}

HRESULT WINAPI D3D11On12CreateDevice(IUnknown* device12, UINT flags,
                                     const D3D_FEATURE_LEVEL* feature_levels,
                                     UINT feature_level_count, IUnknown* const* command_queues,
                                     UINT queue_count, UINT node_mask, ID3D11Device** device,
                                     ID3D11DeviceContext** immediate_context,
                                     D3D_FEATURE_LEVEL* chosen_level) {
  using namespace varkon::platform;
  if (device != nullptr) *device = nullptr;
  if (immediate_context != nullptr) *immediate_context = nullptr;
  if (HRESULT hr = EnterEntryPoint("D3D11On12CreateDevice"); FAILED(hr)) return hr;
  D3D12Device* base = AsStandInD3D12Device(device12);
  // A node mask of 0 or 1 is accepted, and at least one queue is required.
  if (base == nullptr || command_queues == nullptr || queue_count == 0 || node_mask > 1 ||
      immediate_context != nullptr) {
    return E_INVALIDARG;
  }
  std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues;
  for (UINT i = 0; i < queue_count; ++i) {
    // This pointer only proves that the object is a Direct3D 12 command queue and is released at
    // the end of each pass. The reference that lasts is the one added to the vector; an early
    // return releases those gathered so far.
    Microsoft::WRL::ComPtr<ID3D12CommandQueue> queue;
    if (command_queues[i] == nullptr ||
        FAILED(command_queues[i]->QueryInterface(IID_PPV_ARGS(&queue)))) {
      return E_INVALIDARG;
    }
    queues.emplace_back(command_queues[i]);
  }
  D3D_FEATURE_LEVEL level;
  if (HRESULT hr = ChooseLevel(feature_levels, feature_level_count, &level); FAILED(hr)) return hr;
  if (chosen_level != nullptr) *chosen_level = level;
  if (device == nullptr) return S_FALSE;
  // The layered device uses the adapter of the Direct3D 12 device, so both report the same one.
  auto* layered = new D3D11Device(base->adapter(), flags, level);
  layered->LayerOn(base, std::move(queues));
  *device = layered;
  return S_OK;
}
