/*
 * Implements a Direct3D 12 device on the CPU. Heaps and resources are views of ResourceMemory
 * blocks, command lists record closures over raw pointers into them, and a queue runs those
 * closures inside ExecuteCommandLists, so the work is finished when that call returns and a later
 * Signal can set its fence at once. D3D12CreateDevice makes the device, whose methods make
 * everything else and pass new COM objects out through Hand. CopyableFootprints computes the
 * layout for committed and placed resources as well as the one GetCopyableFootprints reports, so
 * the two agree on plane offsets and pitches.
 */
#include "platform/d3d12/d3d12.h"

#include <algorithm>
#include <cstring>

#include "platform/com/entry_points.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/memory/memoryapi.h"

namespace varkon::platform {
namespace {

// One flag for the queues of every device in the process. StallD3D12Queues writes it and
// D3D12CommandQueue::Signal reads it.
std::atomic<bool> g_stalled{false};

// Divides and multiplies, so the alignment need not be a power of two but must not be zero. 300
// aligned to 256 gives 512, and 0 stays 0. A value within alignment - 1 of the 64-bit limit would
// wrap.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Attach adopts the reference the new object starts with and QueryInterface adds the caller's.
// When the ComPtr goes out of scope the first one is dropped, so a refused riid also destroys the
// object and nothing leaks.
template <typename Object>
HRESULT Hand(Object* made, REFIID riid, void** out) {
  Microsoft::WRL::ComPtr<Object> object;
  object.Attach(made);
  return object->QueryInterface(riid, out);
}

// Suits the built-in heap types, which leave page property and pool unknown. A custom heap has to
// name both. The two ones are the masks of the single node.
D3D12_HEAP_PROPERTIES HeapProperties(D3D12_HEAP_TYPE type) {
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
}

// The rows of one side of a copy.
struct Rows {
  // Points straight into the resource's memory and holds no reference to it.
  uint8_t* base = nullptr;
  uint64_t row_pitch = 0;
  // Distance in bytes from one depth slice to the next.
  uint64_t slice_pitch = 0;
  uint32_t rows = 0;
  // Bytes of a row that carry pixels. What lies between this and row_pitch is padding, which
  // copies leave alone.
  uint64_t row_bytes = 0;
  uint32_t depth = 0;
};

// Turns either form of copy location, a subresource index or a placed footprint, into plain
// pointers and pitches, so that CopyTextureRegion needs one loop for uploads, read-backs and
// texture copies. False means the location is unusable: a null resource, one of another
// implementation, an index out of range or a footprint that does not fit.
bool RowsOf(const D3D12_TEXTURE_COPY_LOCATION& location, Rows* rows) {
  auto* resource = dynamic_cast<D3D12Resource*>(location.pResource);
  if (resource == nullptr) return false;
  if (location.Type == D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX) {
    // The index counts planes here: an NV12 texture has 0 for luma and 1 for chroma.
    if (location.SubresourceIndex >= resource->layouts().size()) return false;
    const SubresourceLayout& l = resource->layouts()[location.SubresourceIndex];
    *rows = {resource->bytes() + l.offset,
             l.row_pitch,
             l.row_pitch * l.rows,
             l.rows,
             l.row_bytes,
             l.depth};
    return true;
  }
  const D3D12_SUBRESOURCE_FOOTPRINT& f = location.PlacedFootprint.Footprint;
  const uint64_t row_bytes = uint64_t{f.Width} * FormatPixelBytes(f.Format);
  // A format without a pixel size makes row_bytes zero and stops here. The height must not be zero
  // either, since the end calculation subtracts one row.
  if (row_bytes == 0 || f.Height == 0 || f.RowPitch < row_bytes) return false;
  // The last row needs only its own bytes, not a whole pitch.
  const uint64_t end = location.PlacedFootprint.Offset +
                       uint64_t{f.RowPitch} * (uint64_t{f.Height} * std::max(f.Depth, 1u) - 1) +
                       row_bytes;
  // Four rows of 100 bytes at pitch 256 and offset 0 end at 3 * 256 + 100 = 868, so 868 bytes are
  // enough where four whole pitches would ask for 1024.
  if (end > resource->memory()->size()) return false;
  *rows = {resource->bytes() + location.PlacedFootprint.Offset,
           f.RowPitch,
           uint64_t{f.RowPitch} * f.Height,
           f.Height,
           row_bytes,
           std::max(f.Depth, 1u)};
  return true;
}

}  // namespace

// While stalled, command lists still run but queue signals are dropped, which leaves anyone
// waiting on the fence waiting. Ending the stall does not replay the dropped signals; a new Signal
// is needed.
void StallD3D12Queues(bool stalled) { g_stalled = stalled; }

// Fills the two vectors in step, one entry per plane: footprints in the API's form, layouts in the
// form D3D12Resource keeps. On false both are empty and total is untouched, so callers must test
// the result before they read total.
bool CopyableFootprints(const D3D12_RESOURCE_DESC& desc,
                        std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT>* footprints,
                        std::vector<SubresourceLayout>* layouts, uint64_t* total) {
  footprints->clear();
  layouts->clear();
  if (desc.MipLevels > 1 || desc.SampleDesc.Count > 1) return false;
  // A buffer is one row of Width bytes. The footprint's pitch is rounded up because the API wants
  // aligned pitches, while the layout and total keep the exact width.
  if (desc.Dimension == D3D12_RESOURCE_DIMENSION_BUFFER) {
    if (desc.Width == 0 || desc.Height != 1 || desc.DepthOrArraySize != 1) return false;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT f = {};
    f.Footprint = {DXGI_FORMAT_UNKNOWN, static_cast<UINT>(desc.Width), 1, 1,
                   static_cast<UINT>(AlignUp(desc.Width, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT))};
    footprints->push_back(f);
    layouts->push_back({0, desc.Width, 1, desc.Width, 1});
    *total = desc.Width;
    return true;
  }
  const bool planar = IsPlanar420(desc.Format);
  const uint32_t pixel = FormatPixelBytes(desc.Format);
  // DepthOrArraySize is a depth for volumes alone. For other textures it is an array size, and the
  // test below refuses anything but 1.
  const bool volume = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE3D;
  const uint32_t height = desc.Dimension == D3D12_RESOURCE_DIMENSION_TEXTURE1D ? 1 : desc.Height;
  const uint32_t depth = volume ? desc.DepthOrArraySize : 1;
  // Planar formats need even sizes because the chroma plane has half the width and half the rows;
  // an odd size would lose its last column or row.
  if (pixel == 0 || desc.Width == 0 || height == 0 || desc.DepthOrArraySize == 0 ||
      desc.Dimension < D3D12_RESOURCE_DIMENSION_TEXTURE1D ||
      desc.Dimension > D3D12_RESOURCE_DIMENSION_TEXTURE3D ||
      (!volume && desc.DepthOrArraySize != 1) ||
      (planar && (desc.Width % 2 != 0 || height % 2 != 0))) {
    return false;
  }
  uint64_t offset = 0;
  // A 100x50 NV12 texture has luma at offset 0 with pitch 256 and 50 rows, 12800 bytes, then
  // chroma at 12800 with 25 rows of the same pitch, 6400 bytes. The total is 19200.
  for (int plane = 0; plane < (planar ? 2 : 1); ++plane) {
    offset = AlignUp(offset, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
    const uint32_t width =
        plane == 0 ? static_cast<uint32_t>(desc.Width) : static_cast<uint32_t>(desc.Width / 2);
    const uint32_t rows = plane == 0 ? height : height / 2;
    // A chroma element is a U and V pair of two bytes, so half the width still gives rows as long
    // as the luma rows.
    const uint32_t plane_pixel = planar ? (plane == 0 ? 1 : 2) : pixel;
    const uint64_t row_bytes = uint64_t{width} * plane_pixel;
    const uint64_t pitch = AlignUp(row_bytes, D3D12_TEXTURE_DATA_PITCH_ALIGNMENT);
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT f = {};
    f.Offset = offset;
    f.Footprint = {
        planar ? (plane == 0 ? DXGI_FORMAT_R8_TYPELESS : DXGI_FORMAT_R8G8_TYPELESS) : desc.Format,
        width, rows, depth, static_cast<UINT>(pitch)};
    footprints->push_back(f);
    layouts->push_back({offset, pitch, rows, row_bytes, depth});
    // Counts the last row at full pitch, so total is the size to allocate. GetCopyableFootprints
    // trims that padding from the size it reports.
    offset += pitch * rows * depth;
  }
  *total = offset;
  return true;
}

HRESULT D3D12Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                        void** queue) {
  if (queue == nullptr) return E_POINTER;
  *queue = nullptr;
  // The out pointer is cleared before this call can fail, so a caller never finds a stale pointer
  // next to an error. The other creation methods keep the same order.
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateCommandQueue"); FAILED(hr)) return hr;
  // Bundles run from within another command list and cannot be queued. Node masks 0 and 1 both
  // mean the one node there is.
  if (desc == nullptr || desc->Type == D3D12_COMMAND_LIST_TYPE_BUNDLE || desc->NodeMask > 1) {
    return E_INVALIDARG;
  }
  return Hand(new D3D12CommandQueue(this, *desc), riid, queue);
}

// Rebuilds a description for memory known just by its shape, with one mip level and one sample.
// The dimension is cast, not mapped, so ResourceDimension must keep the numeric values of
// D3D12_RESOURCE_DIMENSION.
D3D12_RESOURCE_DESC ResourceDescOf(const ResourceShape& shape) {
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = static_cast<D3D12_RESOURCE_DIMENSION>(shape.dimension);
  desc.Width = shape.width;
  desc.Height = shape.height;
  desc.DepthOrArraySize = static_cast<UINT16>(shape.depth);
  desc.MipLevels = 1;
  desc.Format = shape.format;
  desc.SampleDesc = {1, 0};
  desc.Layout = shape.dimension == ResourceDimension::kBuffer ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                                                              : D3D12_TEXTURE_LAYOUT_UNKNOWN;
  desc.Flags = D3D12_RESOURCE_FLAG_NONE;
  return desc;
}

// Answers three queries. The size must match the query's structure exactly, which is what makes
// the cast of data valid; any other feature or size gets E_INVALIDARG.
HRESULT D3D12Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CheckFeatureSupport"); FAILED(hr)) return hr;
  if (data == nullptr) return E_INVALIDARG;
  if (feature == D3D12_FEATURE_FORMAT_INFO && size == sizeof(D3D12_FEATURE_DATA_FORMAT_INFO)) {
    auto* info = static_cast<D3D12_FEATURE_DATA_FORMAT_INFO*>(data);
    if (FormatPixelBytes(info->Format) == 0) return E_INVALIDARG;
    info->PlaneCount = IsPlanar420(info->Format) ? 2 : 1;
    return S_OK;
  }
  if (feature == D3D12_FEATURE_FORMAT_SUPPORT &&
      size == sizeof(D3D12_FEATURE_DATA_FORMAT_SUPPORT)) {
    auto* support = static_cast<D3D12_FEATURE_DATA_FORMAT_SUPPORT*>(data);
    if (FormatPixelBytes(support->Format) == 0) return E_INVALIDARG;
    // Planar formats are reported for 2D textures alone; the others add 1D and 3D.
    support->Support1 = D3D12_FORMAT_SUPPORT1_TEXTURE2D |
                        (IsPlanar420(support->Format)
                             ? 0
                             : D3D12_FORMAT_SUPPORT1_TEXTURE1D | D3D12_FORMAT_SUPPORT1_TEXTURE3D);
    support->Support2 = 0;
    return S_OK;
  }
  if (feature != D3D12_FEATURE_ARCHITECTURE1 || size != sizeof(D3D12_FEATURE_DATA_ARCHITECTURE1)) {
    return E_INVALIDARG;
  }
  auto* architecture = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE1*>(data);
  // NodeIndex is an input that the caller sets before the call, and node 0 is the only one.
  if (architecture->NodeIndex != 0) return E_INVALIDARG;
  // Taken from the adapter's configuration. Unified memory is reported as cache coherent too, so
  // the two flags always match.
  const BOOL uma = adapter_->config().uma ? TRUE : FALSE;
  architecture->TileBasedRenderer = FALSE;
  architecture->UMA = uma;
  architecture->CacheCoherentUMA = uma;
  architecture->IsolatedMMU = TRUE;
  return S_OK;
}

// The layout comes from the shape stored with the memory, not from CopyableFootprints: the bytes
// were arranged by whoever created them, and the pitches this device would choose could put rows
// in the wrong place.
HRESULT D3D12Device::OpenSharedHandle(HANDLE handle, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::OpenSharedHandle"); FAILED(hr)) return hr;
  std::shared_ptr<ResourceMemory> memory = ResourceMemory::Open(handle);
  if (!memory) return E_INVALIDARG;
  const ResourceShape& shape = memory->shape();
  const D3D12_RESOURCE_DESC desc = ResourceDescOf(shape);
  // The other device's packed rows, chroma right after the luma.
  std::vector<SubresourceLayout> layouts;
  // A buffer is treated as a single row that holds its whole size.
  const uint32_t luma_rows = shape.dimension == ResourceDimension::kBuffer ? 1 : shape.height;
  layouts.push_back({0, shape.row_pitch, luma_rows,
                     shape.dimension == ResourceDimension::kBuffer
                         ? shape.size
                         : shape.width * FormatPixelBytes(shape.format),
                     shape.depth});
  // Chroma has half the rows but the same bytes per row as luma, since each pair spans two
  // columns.
  if (IsPlanar420(shape.format)) {
    layouts.push_back({uint64_t{shape.row_pitch} * shape.height, shape.row_pitch, shape.height / 2,
                       shape.width * FormatPixelBytes(shape.format), 1});
  }
  // Marked as shared so that CreateSharedHandle accepts the opened resource again.
  return Hand(new D3D12Resource(this, desc, std::move(memory), 0, std::move(layouts),
                                HeapProperties(D3D12_HEAP_TYPE_DEFAULT), D3D12_HEAP_FLAG_SHARED),
              riid, object);
}

// The initial state and the clear value are ignored. The footprints are computed along with the
// layouts and then discarded; the resource needs just the layouts and the total.
HRESULT D3D12Device::CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties,
                                             D3D12_HEAP_FLAGS flags,
                                             const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES,
                                             const D3D12_CLEAR_VALUE*, REFIID riid,
                                             void** resource) {
  if (resource == nullptr) return E_POINTER;
  *resource = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateCommittedResource"); FAILED(hr)) return hr;
  if (properties == nullptr || desc == nullptr) return E_INVALIDARG;
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints;
  std::vector<SubresourceLayout> layouts;
  uint64_t total = 0;
  if (!CopyableFootprints(*desc, &footprints, &layouts, &total)) return E_INVALIDARG;
  // Upload and read-back heaps hold buffers only.
  if (properties->Type != D3D12_HEAP_TYPE_DEFAULT && properties->Type != D3D12_HEAP_TYPE_CUSTOM &&
      desc->Dimension != D3D12_RESOURCE_DIMENSION_BUFFER) {
    return E_INVALIDARG;
  }
  // The memory is a plain run of bytes even for a texture. Where its planes and rows lie is known
  // from the layouts passed to the resource.
  std::shared_ptr<ResourceMemory> memory = ResourceMemory::Create(BufferShape(total));
  if (!memory) return E_OUTOFMEMORY;
  return Hand(
      new D3D12Resource(this, *desc, std::move(memory), 0, std::move(layouts), *properties, flags),
      riid, resource);
}

// The heap is one block of the requested size, without rounding. CreatePlacedResource later hands
// out ranges of it.
HRESULT D3D12Device::CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid, void** heap) {
  if (heap == nullptr) return E_POINTER;
  *heap = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateHeap"); FAILED(hr)) return hr;
  if (desc == nullptr || desc->SizeInBytes == 0) return E_INVALIDARG;
  std::shared_ptr<ResourceMemory> memory = ResourceMemory::Create(BufferShape(desc->SizeInBytes));
  if (!memory) return E_OUTOFMEMORY;
  return Hand(new D3D12Heap(this, *desc, std::move(memory)), riid, heap);
}

// Wraps host memory that the caller already has in a heap, without copying. The address must
// belong to a block HostBlockFile can match to a file; an ordinary pointer gets E_INVALIDARG.
HRESULT D3D12Device::OpenExistingHeapFromAddress(const void* address, REFIID riid, void** heap) {
  if (heap == nullptr) return E_POINTER;
  *heap = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device3::OpenExistingHeapFromAddress"); FAILED(hr)) {
    return hr;
  }
  int fd = -1;
  size_t length = 0;
  if (address == nullptr || !HostBlockFile(address, &fd, &length)) return E_INVALIDARG;
  // A second mapping of the block's own pages: what one side writes the other reads.
  std::shared_ptr<ResourceMemory> memory = ResourceMemory::MapFile(fd, length);
  if (!memory) return E_OUTOFMEMORY;
  D3D12_HEAP_DESC desc = {};
  desc.SizeInBytes = length;
  // The write-back page property is what lets Map accept buffers placed in this heap, as it does
  // for upload and read-back heaps.
  desc.Properties = {D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK,
                     D3D12_MEMORY_POOL_L0, 0, 0};
  desc.Flags =
      static_cast<D3D12_HEAP_FLAGS>(D3D12_HEAP_FLAG_SHARED | D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER);
  return Hand(new D3D12Heap(this, desc, std::move(memory)), riid, heap);
}

HRESULT D3D12Device::CreatePlacedResource(ID3D12Heap* heap, UINT64 offset,
                                          const D3D12_RESOURCE_DESC* desc, D3D12_RESOURCE_STATES,
                                          const D3D12_CLEAR_VALUE*, REFIID riid, void** resource) {
  if (resource == nullptr) return E_POINTER;
  *resource = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreatePlacedResource"); FAILED(hr)) return hr;
  // The cast gives null for a null heap and for one of another implementation, so one test covers
  // both.
  auto* on = dynamic_cast<D3D12Heap*>(heap);
  if (on == nullptr || desc == nullptr) return E_INVALIDARG;
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints;
  std::vector<SubresourceLayout> layouts;
  uint64_t total = 0;
  if (!CopyableFootprints(*desc, &footprints, &layouts, &total)) return E_INVALIDARG;
  // Subtracting instead of adding keeps a huge offset from wrapping past the check. In a heap of
  // 65536 bytes, offset 65024 leaves 512, so a resource of 1024 is refused.
  if (offset > on->memory()->size() || total > on->memory()->size() - offset) return E_INVALIDARG;
  // The resource uses the heap's own memory, so placements whose ranges overlap see each other's
  // bytes. Properties and flags are inherited, which decides whether it can be mapped or shared.
  return Hand(new D3D12Resource(this, *desc, on->memory(), offset, std::move(layouts),
                                on->GetDesc().Properties, on->GetDesc().Flags),
              riid, resource);
}

void D3D12Device::GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first, UINT count,
                                        UINT64 base_offset,
                                        D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts, UINT* rows,
                                        UINT64* row_sizes, UINT64* total) {
  EnterEntryPoint("ID3D12Device::GetCopyableFootprints");
  std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> footprints;
  std::vector<SubresourceLayout> planes;
  uint64_t bytes = 0;
  const bool known = desc != nullptr && CopyableFootprints(*desc, &footprints, &planes, &bytes) &&
                     first < footprints.size() && count <= footprints.size() - first;
  // The method returns nothing, so the total is the one sign of failure. The other arrays are left
  // as they were.
  if (!known) {
    // As the platform does for what it cannot lay out.
    if (total != nullptr) *total = UINT64_MAX;
    return;
  }
  // Offsets are shifted so that the first requested plane lands on base_offset. Asking for just
  // the chroma of a 100x50 NV12 texture at base 1024 gives 12800 - 12800 + 1024 = 1024.
  const uint64_t start = footprints[first].Offset;
  for (UINT i = 0; i < count; ++i) {
    const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& f = footprints[first + i];
    if (layouts != nullptr) {
      layouts[i] = f;
      layouts[i].Offset = f.Offset - start + base_offset;
    }
    if (rows != nullptr) rows[i] = planes[first + i].rows;
    if (row_sizes != nullptr) row_sizes[i] = planes[first + i].row_bytes;
  }
  if (total != nullptr) {
    // The last row counts its own bytes, not a whole pitch, and base_offset is not included. Both
    // planes of that 100x50 texture need 12800 + 24 * 256 + 100 = 19044 bytes.
    const SubresourceLayout& last = planes[first + count - 1];
    *total = last.offset + last.row_pitch * (uint64_t{last.rows} * last.depth - 1) +
             last.row_bytes - start;
  }
}

HRESULT D3D12Device::CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                            void** allocator) {
  if (allocator == nullptr) return E_POINTER;
  *allocator = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateCommandAllocator"); FAILED(hr)) return hr;
  if (type == D3D12_COMMAND_LIST_TYPE_BUNDLE) return E_INVALIDARG;
  return Hand(new D3D12CommandAllocator(this), riid, allocator);
}

// The allocator is required but not passed on: the list stores its recorded commands itself. The
// initial pipeline state is ignored.
HRESULT D3D12Device::CreateCommandList(UINT node_mask, D3D12_COMMAND_LIST_TYPE type,
                                       ID3D12CommandAllocator* allocator, ID3D12PipelineState*,
                                       REFIID riid, void** list) {
  if (list == nullptr) return E_POINTER;
  *list = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateCommandList"); FAILED(hr)) return hr;
  if (node_mask > 1 || allocator == nullptr || type == D3D12_COMMAND_LIST_TYPE_BUNDLE) {
    return E_INVALIDARG;
  }
  return Hand(new D3D12CommandList(this, type), riid, list);
}

HRESULT D3D12Device::CreateFence(UINT64 initial, UINT, REFIID riid, void** fence) {
  if (fence == nullptr) return E_POINTER;
  *fence = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateFence"); FAILED(hr)) return hr;
  return Hand(new D3D12Fence(this, initial), riid, fence);
}

// Shares the memory behind a heap or resource, in the form OpenSharedHandle takes. Named handles
// and an access mask of zero are refused.
HRESULT D3D12Device::CreateSharedHandle(ID3D12DeviceChild* object, const SECURITY_ATTRIBUTES*,
                                        DWORD access, LPCWSTR name, HANDLE* handle) {
  if (handle == nullptr) return E_INVALIDARG;
  *handle = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateSharedHandle"); FAILED(hr)) return hr;
  if (object == nullptr || access == 0 || name != nullptr) return E_INVALIDARG;
  std::shared_ptr<ResourceMemory> memory;
  D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_NONE;
  if (auto* heap = dynamic_cast<D3D12Heap*>(object)) {
    memory = heap->memory();
    flags = heap->GetDesc().Flags;
  } else if (auto* resource = dynamic_cast<D3D12Resource*>(object)) {
    memory = resource->memory();
    flags = resource->heap_flags();
  }
  // Memory is still empty here for a fence, a queue or another child that is neither heap nor
  // resource. The others must have been created with the shared flag.
  if (!memory || (flags & D3D12_HEAP_FLAG_SHARED) == 0) return E_INVALIDARG;
  *handle = memory->CreateHandle();
  return *handle != nullptr ? S_OK : E_OUTOFMEMORY;
}

HRESULT D3D12Resource::Map(UINT subresource, const D3D12_RANGE*, void** data) {
  if (HRESULT hr = EnterEntryPoint("ID3D12Resource::Map"); FAILED(hr)) return hr;
  // Default heaps are out of the host's reach by the API's rules, even though the bytes here are
  // in host memory. A custom heap counts as visible unless its page property says otherwise.
  const bool host_visible = heap_.Type == D3D12_HEAP_TYPE_UPLOAD ||
                            heap_.Type == D3D12_HEAP_TYPE_READBACK ||
                            (heap_.Type == D3D12_HEAP_TYPE_CUSTOM &&
                             heap_.CPUPageProperty != D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE);
  if (!host_visible || subresource >= layouts_.size()) return E_INVALIDARG;
  // Textures can be mapped just when they were declared row major; for any other layout the API
  // promises no row order to the caller.
  if (desc_.Dimension != D3D12_RESOURCE_DIMENSION_BUFFER &&
      desc_.Layout != D3D12_TEXTURE_LAYOUT_ROW_MAJOR) {
    return E_INVALIDARG;
  }
  ++maps_;
  // Points into the backing memory, so writes are seen by later copies without a flush and the
  // read range can be ignored. A null data still counts as a map.
  if (data != nullptr) *data = bytes() + layouts_[subresource].offset;
  return S_OK;
}

void D3D12Resource::Unmap(UINT, const D3D12_RANGE*) {
  EnterEntryPoint("ID3D12Resource::Unmap");
  // An Unmap without a matching Map is ignored, which keeps the count from going below zero.
  if (maps_ > 0) --maps_;
}

HRESULT D3D12Resource::GetHeapProperties(D3D12_HEAP_PROPERTIES* properties,
                                         D3D12_HEAP_FLAGS* flags) {
  if (properties != nullptr) *properties = heap_;
  if (flags != nullptr) *flags = heap_flags_;
  return S_OK;
}

// Runs the lists in order on the calling thread before it returns. Null entries, lists of another
// implementation and lists not yet closed are skipped without a sign, since the method has no
// result.
void D3D12CommandQueue::ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) {
  EnterEntryPoint("ID3D12CommandQueue::ExecuteCommandLists");
  for (UINT i = 0; i < count; ++i) {
    if (auto* list = dynamic_cast<D3D12CommandList*>(lists[i])) list->Run();
  }
}

// Lists given to the queue earlier have already run, so the fence can take the value at once.
// During a stall the call still reports success.
HRESULT D3D12CommandQueue::Signal(ID3D12Fence* fence, UINT64 value) {
  if (HRESULT hr = EnterEntryPoint("ID3D12CommandQueue::Signal"); FAILED(hr)) return hr;
  if (fence == nullptr) return E_INVALIDARG;
  if (!g_stalled.load()) fence->Signal(value);
  return S_OK;
}

// Ends recording. Run accepts a list only in this state, and closing twice fails.
HRESULT D3D12CommandList::Close() {
  if (HRESULT hr = EnterEntryPoint("ID3D12GraphicsCommandList::Close"); FAILED(hr)) return hr;
  if (closed_) return E_FAIL;
  closed_ = true;
  return S_OK;
}

// Reopens a closed list and discards its recorded commands; a list still recording is refused.
// Until then the commands stay, so a list can be executed more than once.
HRESULT D3D12CommandList::Reset(ID3D12CommandAllocator* allocator, ID3D12PipelineState*) {
  if (allocator == nullptr || !closed_) return E_INVALIDARG;
  commands_.clear();
  closed_ = false;
  return S_OK;
}

// Records a copy of a whole subresource or footprint. A target position other than the origin, a
// source box, a closed list or an unusable location makes it record nothing. Both sides are
// resolved now, not when the list runs.
void D3D12CommandList::CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y,
                                         UINT z, const D3D12_TEXTURE_COPY_LOCATION* src,
                                         const D3D12_BOX* box) {
  Rows to, from;
  if (closed_ || dst == nullptr || src == nullptr || x != 0 || y != 0 || z != 0 || box != nullptr ||
      !RowsOf(*dst, &to) || !RowsOf(*src, &from)) {
    return;
  }
  // The resources stay alive until the list runs, as the platform requires of its callers.
  commands_.push_back([to, from] {
    // Each dimension takes the smaller of the two sides, so neither is overrun. The pitches stay
    // separate, which lets rows at pitch 256 go into rows packed more tightly.
    const uint64_t bytes = std::min(to.row_bytes, from.row_bytes);
    for (uint32_t d = 0; d < std::min(to.depth, from.depth); ++d) {
      for (uint32_t r = 0; r < std::min(to.rows, from.rows); ++r) {
        std::memmove(to.base + d * to.slice_pitch + r * to.row_pitch,
                     from.base + d * from.slice_pitch + r * from.row_pitch, bytes);
      }
    }
  });
}

// Ranges are checked while recording, by subtraction so that large offsets cannot wrap. The
// closure keeps raw addresses, and memmove allows source and target to overlap within one buffer.
void D3D12CommandList::CopyBufferRegion(ID3D12Resource* dst, UINT64 dst_offset, ID3D12Resource* src,
                                        UINT64 src_offset, UINT64 bytes) {
  auto* to = dynamic_cast<D3D12Resource*>(dst);
  auto* from = dynamic_cast<D3D12Resource*>(src);
  if (closed_ || to == nullptr || from == nullptr ||
      to->GetDesc().Dimension != D3D12_RESOURCE_DIMENSION_BUFFER ||
      from->GetDesc().Dimension != D3D12_RESOURCE_DIMENSION_BUFFER ||
      dst_offset > to->GetDesc().Width || bytes > to->GetDesc().Width - dst_offset ||
      src_offset > from->GetDesc().Width || bytes > from->GetDesc().Width - src_offset) {
    return;
  }
  uint8_t* target = to->bytes() + dst_offset;
  const uint8_t* origin = from->bytes() + src_offset;
  commands_.push_back([target, origin, bytes] { std::memmove(target, origin, bytes); });
}

void D3D12CommandList::ResourceBarrier(UINT, const D3D12_RESOURCE_BARRIER*) {
  // Work runs in order on the host, so a transition needs no work of its own.
}

void D3D12CommandList::ResolveSubresource(ID3D12Resource* dst, UINT dst_subresource,
                                          ID3D12Resource* src, UINT src_subresource, DXGI_FORMAT) {
  // Zeroing also sets Type, since the subresource index form has the value 0. RowsOf therefore
  // reads SubresourceIndex and not a footprint.
  D3D12_TEXTURE_COPY_LOCATION to = {};
  to.pResource = dst;
  to.SubresourceIndex = dst_subresource;
  D3D12_TEXTURE_COPY_LOCATION from = {};
  from.pResource = src;
  from.SubresourceIndex = src_subresource;
  // Every stand-in resource has one sample, so a resolve is a copy.
  CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
}

// Replays the commands in recording order, so a copy sees the results of those before it. A list
// still open returns false and does nothing.
bool D3D12CommandList::Run() {
  if (!closed_) return false;
  for (const auto& command : commands_) command();
  return true;
}

}  // namespace varkon::platform

HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum_feature_level,
                                 REFIID riid, void** device) {
  using namespace varkon::platform;
  if (device == nullptr) return E_POINTER;
  *device = nullptr;
  if (HRESULT hr = EnterEntryPoint("D3D12CreateDevice"); FAILED(hr)) return hr;
  Microsoft::WRL::ComPtr<DxgiAdapter> chosen;
  if (adapter == nullptr) {
    if (FAILED(DefaultAdapter(&chosen))) return DXGI_ERROR_UNSUPPORTED;
  } else {
    // An adapter not recognised here is an invalid argument, whereas an adapter that lacks
    // Direct3D 12 is reported as unsupported below.
    chosen = AsStandInAdapter(adapter);
    if (!chosen) return E_INVALIDARG;
  }
  // Feature levels up to 12_1 are accepted. Asking for a lower minimum gives the same device, as
  // the level is not passed on.
  if (!chosen->config().d3d12_capable || minimum_feature_level > D3D_FEATURE_LEVEL_12_1) {
    return DXGI_ERROR_UNSUPPORTED;
  }
  return Hand(new D3D12Device(chosen.Get()), riid, device);
}
