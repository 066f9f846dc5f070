// Direct3D 12 devices and command queues (the subset the system calls).
#pragma once

#include "platform/com/unknwn.h"
#include "platform/d3d11/d3dcommon.h"
#include "platform/dxgi/dxgi1_2.h"

// Declares the COM interfaces, enums and plain records through which a caller drives a Direct3D 12
// device. D3D12CreateDevice hands out a device, which makes heaps, resources, queues, allocators,
// lists and fences. Copies are recorded into a graphics command list, the list is closed, a queue
// executes it, and a fence signalled on that queue afterwards tells that the work is done. Each
// interface carries its id as kIid and its parent as Base, so the inheritance chain can be
// followed at compile time.
inline constexpr HRESULT D3D12_ERROR_ADAPTER_NOT_FOUND = static_cast<HRESULT>(0x887E0001);
// The literal is unsigned with its top bit set, so the cast makes it the negative HRESULT that
// FAILED() recognises.
inline constexpr HRESULT D3D12_ERROR_DRIVER_VERSION_MISMATCH = static_cast<HRESULT>(0x887E0002);

// One enum serves queues, allocators and lists. A bundle is a list type but no queue type:
// CreateCommandQueue answers E_INVALIDARG for it.
enum D3D12_COMMAND_LIST_TYPE {
  D3D12_COMMAND_LIST_TYPE_DIRECT = 0,
  D3D12_COMMAND_LIST_TYPE_BUNDLE = 1,
  D3D12_COMMAND_LIST_TYPE_COMPUTE = 2,
  D3D12_COMMAND_LIST_TYPE_COPY = 3,
};

enum D3D12_COMMAND_QUEUE_PRIORITY {
  D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0,
  D3D12_COMMAND_QUEUE_PRIORITY_HIGH = 100,
};

enum D3D12_COMMAND_QUEUE_FLAGS {
  D3D12_COMMAND_QUEUE_FLAG_NONE = 0,
  D3D12_COMMAND_QUEUE_FLAG_DISABLE_GPU_TIMEOUT = 1,
};

// The chosen value decides which record the untyped data pointer of CheckFeatureSupport must point
// to, for example ARCHITECTURE1 with D3D12_FEATURE_DATA_ARCHITECTURE1. The gaps follow the
// numbering of Direct3D 12.
enum D3D12_FEATURE {
  D3D12_FEATURE_D3D12_OPTIONS = 0,
  D3D12_FEATURE_ARCHITECTURE = 1,
  D3D12_FEATURE_FORMAT_SUPPORT = 3,
  D3D12_FEATURE_FORMAT_INFO = 5,
  D3D12_FEATURE_ARCHITECTURE1 = 16,
};

struct D3D12_FEATURE_DATA_FORMAT_INFO {
  DXGI_FORMAT Format;
  UINT8 PlaneCount;
};

enum D3D12_FORMAT_SUPPORT1 {
  D3D12_FORMAT_SUPPORT1_NONE = 0,
  D3D12_FORMAT_SUPPORT1_BUFFER = 0x1,
  D3D12_FORMAT_SUPPORT1_TEXTURE1D = 0x10,
  D3D12_FORMAT_SUPPORT1_TEXTURE2D = 0x20,
  D3D12_FORMAT_SUPPORT1_TEXTURE3D = 0x40,
};

// Support1 is a plain UINT because it holds an OR of D3D12_FORMAT_SUPPORT1 bits; test it with a
// mask, not with equality. TEXTURE1D together with TEXTURE2D is 0x30.
struct D3D12_FEATURE_DATA_FORMAT_SUPPORT {
  DXGI_FORMAT Format;
  UINT Support1;
  UINT Support2;
};

// NodeIndex is input and the other fields are output. The device has one node, so index 0 is the
// valid one and 1 gives E_INVALIDARG, as does a size too small for the record.
struct D3D12_FEATURE_DATA_ARCHITECTURE1 {
  UINT NodeIndex;
  BOOL TileBasedRenderer;
  BOOL UMA;
  BOOL CacheCoherentUMA;
  BOOL IsolatedMMU;
};

struct D3D12_COMMAND_QUEUE_DESC {
  D3D12_COMMAND_LIST_TYPE Type;
  INT Priority;
  D3D12_COMMAND_QUEUE_FLAGS Flags;
  UINT NodeMask;
};

struct ID3D12Object : IUnknown {
  // The second number tells the interfaces of this header apart. 1 to 12 are all taken, not in
  // order of declaration, so a new interface needs a fresh number or QueryInterface could not tell
  // it from an existing one.
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 1);
  using Base = IUnknown;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) = 0;
};

struct ID3D12DeviceChild : ID3D12Object {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 2);
  using Base = ID3D12Object;
  // As with other COM out pointers, success gives the caller a reference that it must release.
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) = 0;
};

// Adds no methods of its own. Heaps, resources, fences, allocators and queues derive from it,
// while command lists derive directly from ID3D12DeviceChild.
struct ID3D12Pageable : ID3D12DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 3);
  using Base = ID3D12DeviceChild;
};

enum D3D12_RESOURCE_DIMENSION {
  D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D12_RESOURCE_DIMENSION_BUFFER = 1,
  D3D12_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D12_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D12_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

enum D3D12_TEXTURE_LAYOUT {
  D3D12_TEXTURE_LAYOUT_UNKNOWN = 0,
  D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1,
  D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE = 2,
  D3D12_TEXTURE_LAYOUT_64KB_STANDARD_SWIZZLE = 3,
};

enum D3D12_RESOURCE_FLAGS {
  D3D12_RESOURCE_FLAG_NONE = 0,
  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1,
  D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2,
  D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4,
  D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE = 0x8,
  D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER = 0x10,
  D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS = 0x20,
};

// For a buffer, Width is the size in bytes, Height, DepthOrArraySize and MipLevels are 1, and
// Format is DXGI_FORMAT_UNKNOWN. For a 3D texture DepthOrArraySize counts slices, for other
// textures array elements.
struct D3D12_RESOURCE_DESC {
  D3D12_RESOURCE_DIMENSION Dimension;
  UINT64 Alignment;
  UINT64 Width;
  UINT Height;
  UINT16 DepthOrArraySize;
  UINT16 MipLevels;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D12_TEXTURE_LAYOUT Layout;
  D3D12_RESOURCE_FLAGS Flags;
};

// CUSTOM is the type for which the caller states page property and pool; the other three imply
// them, and D3D12_HEAP_PROPERTIES then leaves both UNKNOWN.
enum D3D12_HEAP_TYPE {
  D3D12_HEAP_TYPE_DEFAULT = 1,
  D3D12_HEAP_TYPE_UPLOAD = 2,
  D3D12_HEAP_TYPE_READBACK = 3,
  D3D12_HEAP_TYPE_CUSTOM = 4,
};

enum D3D12_CPU_PAGE_PROPERTY {
  D3D12_CPU_PAGE_PROPERTY_UNKNOWN = 0,
  D3D12_CPU_PAGE_PROPERTY_NOT_AVAILABLE = 1,
  D3D12_CPU_PAGE_PROPERTY_WRITE_COMBINE = 2,
  D3D12_CPU_PAGE_PROPERTY_WRITE_BACK = 3,
};

// L0 is system memory. L1 is the video memory of a discrete adapter and does not exist on a
// unified-memory one.
enum D3D12_MEMORY_POOL {
  D3D12_MEMORY_POOL_UNKNOWN = 0,
  D3D12_MEMORY_POOL_L0 = 1,
  D3D12_MEMORY_POOL_L1 = 2,
};

struct D3D12_HEAP_PROPERTIES {
  D3D12_HEAP_TYPE Type;
  D3D12_CPU_PAGE_PROPERTY CPUPageProperty;
  D3D12_MEMORY_POOL MemoryPoolPreference;
  UINT CreationNodeMask;
  UINT VisibleNodeMask;
};

// Bits that may be combined: a heap shared within and across adapters has 0x1 | 0x20 = 0x21. Two
// enumerators ORed give an int in C++, so storing the result in this type takes a cast or an
// overloaded operator.
enum D3D12_HEAP_FLAGS {
  D3D12_HEAP_FLAG_NONE = 0,
  D3D12_HEAP_FLAG_SHARED = 0x1,
  D3D12_HEAP_FLAG_DENY_BUFFERS = 0x4,
  D3D12_HEAP_FLAG_ALLOW_DISPLAY = 0x8,
  D3D12_HEAP_FLAG_SHARED_CROSS_ADAPTER = 0x20,
  D3D12_HEAP_FLAG_DENY_RT_DS_TEXTURES = 0x40,
  D3D12_HEAP_FLAG_DENY_NON_RT_DS_TEXTURES = 0x80,
  D3D12_HEAP_FLAG_CREATE_NOT_ZEROED = 0x1000,
};

struct D3D12_HEAP_DESC {
  UINT64 SizeInBytes;
  D3D12_HEAP_PROPERTIES Properties;
  UINT64 Alignment;
  D3D12_HEAP_FLAGS Flags;
};

enum D3D12_RESOURCE_STATES {
  D3D12_RESOURCE_STATE_COMMON = 0,
  D3D12_RESOURCE_STATE_COPY_DEST = 0x400,
  D3D12_RESOURCE_STATE_COPY_SOURCE = 0x800,
};

// Half-open byte range: End is one past the last byte, so Begin == End is empty. To Map, an empty
// read range means that the CPU will not read, and a null pointer that it may read everything.
struct D3D12_RANGE {
  SIZE_T Begin;
  SIZE_T End;
};

struct D3D12_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};

// Incomplete type: the creation methods need no more than a pointer to it, and callers pass null
// when there is no clear value.
struct D3D12_CLEAR_VALUE;

// Width, Height and Depth count texels, while RowPitch counts bytes from one row to the next,
// padding included. An R8 row of 1000 texels has a RowPitch of 1024.
struct D3D12_SUBRESOURCE_FOOTPRINT {
  DXGI_FORMAT Format;
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT RowPitch;
};

struct D3D12_PLACED_SUBRESOURCE_FOOTPRINT {
  UINT64 Offset;
  D3D12_SUBRESOURCE_FOOTPRINT Footprint;
};

// Rounding a row up to it: (1000 + 255) / 256 * 256 = 1024, while a row of 5120 bytes stays as it
// is.
inline constexpr UINT D3D12_TEXTURE_DATA_PITCH_ALIGNMENT = 256;
// For a 1000x6 NV12 texture the luma plane takes 6 * 1024 = 6144 bytes, which is 12 * 512, so the
// chroma plane begins right there.
inline constexpr UINT D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT = 512;
// Given as the Subresource of a transition, it stands for the whole resource instead of one index.
inline constexpr UINT D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES = 0xffffffff;

// Bare memory without a format; CreatePlacedResource lays resources over it at byte offsets.
struct ID3D12Heap : ID3D12Pageable {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 7);
  using Base = ID3D12Pageable;
  virtual D3D12_HEAP_DESC STDMETHODCALLTYPE GetDesc() = 0;
};

// Textures lay subresource 0 out as GetCopyableFootprints gives it: rows at a pitch that is a
// multiple of 256 bytes, an NV12 chroma plane at the next 512-byte boundary. Resources opened
// from a Direct3D 11 shared handle keep that device's packed rows.
struct ID3D12Resource : ID3D12Pageable {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 6);
  using Base = ID3D12Pageable;
  virtual D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() = 0;
  // Resources on upload, read-back or CPU-visible custom heaps only; others E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* read_range,
                                        void** data) = 0;
  virtual void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* written_range) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* properties,
                                                      D3D12_HEAP_FLAGS* flags) = 0;
};

// Progress is a 64-bit number, and this interface has no event to wait on: a waiter polls
// GetCompletedValue until it is at least the value signalled.
struct ID3D12Fence : ID3D12Pageable {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 8);
  using Base = ID3D12Pageable;
  virtual UINT64 STDMETHODCALLTYPE GetCompletedValue() = 0;
  virtual HRESULT STDMETHODCALLTYPE Signal(UINT64 value) = 0;
};

struct ID3D12CommandAllocator : ID3D12Pageable {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 9);
  using Base = ID3D12Pageable;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

struct ID3D12CommandList : ID3D12DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 10);
  using Base = ID3D12DeviceChild;
  virtual D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() = 0;
};

enum D3D12_TEXTURE_COPY_TYPE {
  D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX = 0,
  D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT = 1,
};

// Type says which union member counts: SUBRESOURCE_INDEX goes with a texture and SubresourceIndex,
// PLACED_FOOTPRINT with a buffer and PlacedFootprint. Set Type and its member together, as the
// other member then holds no meaningful value.
struct D3D12_TEXTURE_COPY_LOCATION {
  ID3D12Resource* pResource;
  D3D12_TEXTURE_COPY_TYPE Type;
  union {
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT PlacedFootprint;
    UINT SubresourceIndex;
  };
};

enum D3D12_RESOURCE_BARRIER_TYPE {
  D3D12_RESOURCE_BARRIER_TYPE_TRANSITION = 0,
};

enum D3D12_RESOURCE_BARRIER_FLAGS {
  D3D12_RESOURCE_BARRIER_FLAG_NONE = 0,
};

struct D3D12_RESOURCE_TRANSITION_BARRIER {
  ID3D12Resource* pResource;
  UINT Subresource;
  D3D12_RESOURCE_STATES StateBefore;
  D3D12_RESOURCE_STATES StateAfter;
};

struct D3D12_RESOURCE_BARRIER {
  D3D12_RESOURCE_BARRIER_TYPE Type;
  D3D12_RESOURCE_BARRIER_FLAGS Flags;
  D3D12_RESOURCE_TRANSITION_BARRIER Transition;
};

struct ID3D12PipelineState;

// Records work that the queue runs, at once and in order, when the list is executed.
struct ID3D12GraphicsCommandList : ID3D12CommandList {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 11);
  using Base = ID3D12CommandList;
  // A list has to be closed before it goes to a queue, because running one that is still open
  // fails.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Opens the list again for new commands and drops those recorded before.
  virtual HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator,
                                          ID3D12PipelineState* state) = 0;
  // Whole subresources only (no box, destination at 0, 0, 0), between a texture's
  // subresource and a buffer's placed footprint either way, or between two subresources.
  virtual void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x,
                                                   UINT y, UINT z,
                                                   const D3D12_TEXTURE_COPY_LOCATION* src,
                                                   const D3D12_BOX* box) = 0;
  virtual void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dst_offset,
                                                  ID3D12Resource* src, UINT64 src_offset,
                                                  UINT64 bytes) = 0;
  virtual void STDMETHODCALLTYPE ResourceBarrier(UINT count,
                                                 const D3D12_RESOURCE_BARRIER* barriers) = 0;
  virtual void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* dst, UINT dst_subresource,
                                                    ID3D12Resource* src, UINT src_subresource,
                                                    DXGI_FORMAT format) = 0;
};

struct ID3D12CommandQueue : ID3D12Pageable {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 4);
  using Base = ID3D12Pageable;
  virtual D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() = 0;
  // Runs the closed lists at once, in order.
  virtual void STDMETHODCALLTYPE ExecuteCommandLists(UINT count,
                                                     ID3D12CommandList* const* lists) = 0;
  // The fence reaches the value at once, unless the queue is stalled (a test switch).
  virtual HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) = 0;
};

struct ID3D12Device : ID3D12Object {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 5);
  using Base = ID3D12Object;
  virtual UINT STDMETHODCALLTYPE GetNodeCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc,
                                                       REFIID riid, void** queue) = 0;
  virtual LUID STDMETHODCALLTYPE GetAdapterLuid() = 0;
  // The architecture record (unified memory as the adapter reports it); other features give
  // E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data,
                                                        UINT size) = 0;
  // Opens what a shared handle names (a resource shared by a Direct3D 11 device) as riid.
  virtual HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE handle, REFIID riid, void** object) = 0;
  // Makes the resource with memory of its own, whereas CreatePlacedResource uses a heap that the
  // caller made.
  virtual HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties,
                                                            D3D12_HEAP_FLAGS flags,
                                                            const D3D12_RESOURCE_DESC* desc,
                                                            D3D12_RESOURCE_STATES state,
                                                            const D3D12_CLEAR_VALUE* clear,
                                                            REFIID riid, void** resource) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid,
                                               void** heap) = 0;
  // The resource must fit the heap from offset on.
  virtual HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* heap, UINT64 offset,
                                                         const D3D12_RESOURCE_DESC* desc,
                                                         D3D12_RESOURCE_STATES state,
                                                         const D3D12_CLEAR_VALUE* clear,
                                                         REFIID riid, void** resource) = 0;
  // Row pitches are multiples of 256 bytes and subresources start on 512-byte boundaries; an
  // NV12 texture has two subresources, the second (its chroma) as R8G8 at half size.
  virtual void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first,
                                                       UINT count, UINT64 base_offset,
                                                       D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                                       UINT* rows, UINT64* row_sizes,
                                                       UINT64* total) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type,
                                                           REFIID riid, void** allocator) = 0;
  // The new list is already open, so recording can start without a Reset.
  virtual HRESULT STDMETHODCALLTYPE CreateCommandList(UINT node_mask, D3D12_COMMAND_LIST_TYPE type,
                                                      ID3D12CommandAllocator* allocator,
                                                      ID3D12PipelineState* state, REFIID riid,
                                                      void** list) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initial, UINT flags, REFIID riid,
                                                void** fence) = 0;
  // Heaps made with D3D12_HEAP_FLAG_SHARED (and heaps over host addresses) only.
  virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* object,
                                                       const SECURITY_ATTRIBUTES* attributes,
                                                       DWORD access, LPCWSTR name,
                                                       HANDLE* handle) = 0;
};

struct ID3D12Device3 : ID3D12Device {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 12);
  using Base = ID3D12Device;
  // A heap over the pages of a block VirtualAlloc returned, from its start; nothing is copied.
  // The heap is custom, write-back, in the L0 pool, shared and shared across adapters.
  virtual HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void* address, REFIID riid,
                                                                void** heap) = 0;
};

// Null adapter: the first adapter of the system.
HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum_feature_level,
                                 REFIID riid, void** device);
