// The stand-in's Direct3D 12 objects: device, queue, heaps, resources, fences, command
// allocators and lists.
//
// A heap is a ResourceMemory (its own, or the pages of a host block); a resource addresses a
// ResourceMemory at an offset, its own, its heap's or one opened from a shared handle, with the
// layout of each of its subresources. Command lists record closures that the queue runs at
// once when they are executed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/d3d11/d3d11_resources.h"
#include "platform/d3d12/d3d12.h"
#include "platform/dxgi/dxgi_objects.h"
#include "platform/dxgi/resource_memory.h"
#include "platform/wrl/client.h"

namespace varkon::platform {

// Private data and the name every Direct3D 12 object keeps.
template <typename Derived, typename Interface>
class D3D12Object : public ComObject<Derived, Interface> {
 public:
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return private_data_.Get(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return private_data_.Set(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetName(LPCWSTR name) override {
    // A null name clears the old one; assigning the null pointer itself to a std::wstring would be
    // undefined.
    name_ = name != nullptr ? name : L"";
    return S_OK;
  }
  const std::wstring& name() const { return name_; }

 private:
  PrivateData private_data_;
  std::wstring name_;
};

// Keeps its adapter alive but holds no list of what it creates. Queues, heaps, resources, fences,
// allocators and command lists each hold a ComPtr to the device, so it lives until the last of
// them is gone, and since it does not point back, the references form no cycle.
class D3D12Device final : public D3D12Object<D3D12Device, ID3D12Device3> {
 public:
  // LiveObjects counts devices under this string, so tests that ask for it must change with it.
  static constexpr std::string_view kKind = "ID3D12Device";

  // The ComPtr takes a reference of its own. The adapter must not be null, since GetAdapterLuid
  // dereferences it.
  explicit D3D12Device(DxgiAdapter* adapter) : adapter_(adapter) {}

  UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                               void** queue) override;
  LUID STDMETHODCALLTYPE GetAdapterLuid() override { return adapter_->luid(); }
  HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE handle, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data,
                                                UINT size) override;
  HRESULT STDMETHODCALLTYPE CreateCommittedResource(const D3D12_HEAP_PROPERTIES* properties,
                                                    D3D12_HEAP_FLAGS flags,
                                                    const D3D12_RESOURCE_DESC* desc,
                                                    D3D12_RESOURCE_STATES state,
                                                    const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                                    void** resource) override;
  HRESULT STDMETHODCALLTYPE CreateHeap(const D3D12_HEAP_DESC* desc, REFIID riid,
                                       void** heap) override;
  HRESULT STDMETHODCALLTYPE CreatePlacedResource(ID3D12Heap* heap, UINT64 offset,
                                                 const D3D12_RESOURCE_DESC* desc,
                                                 D3D12_RESOURCE_STATES state,
                                                 const D3D12_CLEAR_VALUE* clear, REFIID riid,
                                                 void** resource) override;
  void STDMETHODCALLTYPE GetCopyableFootprints(const D3D12_RESOURCE_DESC* desc, UINT first,
                                               UINT count, UINT64 base_offset,
                                               D3D12_PLACED_SUBRESOURCE_FOOTPRINT* layouts,
                                               UINT* rows, UINT64* row_sizes,
                                               UINT64* total) override;
  HRESULT STDMETHODCALLTYPE CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE type, REFIID riid,
                                                   void** allocator) override;
  HRESULT STDMETHODCALLTYPE CreateCommandList(UINT node_mask, D3D12_COMMAND_LIST_TYPE type,
                                              ID3D12CommandAllocator* allocator,
                                              ID3D12PipelineState* state, REFIID riid,
                                              void** list) override;
  HRESULT STDMETHODCALLTYPE CreateFence(UINT64 initial, UINT flags, REFIID riid,
                                        void** fence) override;
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(ID3D12DeviceChild* object,
                                               const SECURITY_ATTRIBUTES* attributes, DWORD access,
                                               LPCWSTR name, HANDLE* handle) override;
  HRESULT STDMETHODCALLTYPE OpenExistingHeapFromAddress(const void* address, REFIID riid,
                                                        void** heap) override;

  // Borrowed pointer, valid while the device lives; a caller that keeps it longer needs a
  // reference of its own.
  DxgiAdapter* adapter() const { return adapter_.Get(); }

 private:
  Microsoft::WRL::ComPtr<DxgiAdapter> adapter_;
};

// Has no thread and no backlog of its own: ExecuteCommandLists runs the recorded closures within
// the call, so a Signal that follows it comes after their effects.
class D3D12CommandQueue final : public D3D12Object<D3D12CommandQueue, ID3D12CommandQueue> {
 public:
  static constexpr std::string_view kKind = "ID3D12CommandQueue";

  D3D12CommandQueue(D3D12Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
      : device_(device), desc_(desc) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    // Going through QueryInterface lets the caller ask for any interface the device has and counts
    // the returned reference. It works after the application dropped its own device pointer,
    // because device_ still holds one.
    return device_->QueryInterface(riid, device);
  }
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  void STDMETHODCALLTYPE ExecuteCommandLists(UINT count, ID3D12CommandList* const* lists) override;
  HRESULT STDMETHODCALLTYPE Signal(ID3D12Fence* fence, UINT64 value) override;

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
  D3D12_COMMAND_QUEUE_DESC desc_;
};

// Ties a description to the bytes. The bytes are held by shared_ptr, so a resource placed in the
// heap can go on using them after the heap object itself is released.
class D3D12Heap final : public D3D12Object<D3D12Heap, ID3D12Heap> {
 public:
  static constexpr std::string_view kKind = "ID3D12Heap";

  D3D12Heap(D3D12Device* device, const D3D12_HEAP_DESC& desc,
            std::shared_ptr<ResourceMemory> memory)
      : device_(device), desc_(desc), memory_(std::move(memory)) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  D3D12_HEAP_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

  const std::shared_ptr<ResourceMemory>& memory() const { return memory_; }

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
  D3D12_HEAP_DESC desc_;
  std::shared_ptr<ResourceMemory> memory_;
};

// Where one subresource's rows lie, from the start of the resource's bytes.
struct SubresourceLayout {
  uint64_t offset = 0;
  // Distance in bytes from one row to the next, at least row_bytes. The 1000x6 NV12 chroma plane
  // has offset 6144, row_pitch 1024, rows 3 and row_bytes 1000.
  uint64_t row_pitch = 0;
  uint32_t rows = 0;
  // The bytes of a row that hold texels. A copy between two pitches moves this many per row, as
  // the padding up to row_pitch may differ on each side.
  uint64_t row_bytes = 0;
  uint32_t depth = 1;
};

// A window onto shared memory: the block, the offset where the resource begins, and one layout for
// each subresource. Resources placed in the same heap can therefore overlap and see each other's
// bytes. It has no pointer to its heap, so it carries copies of the heap's properties and flags.
class D3D12Resource final : public D3D12Object<D3D12Resource, ID3D12Resource> {
 public:
  static constexpr std::string_view kKind = "ID3D12Resource";

  D3D12Resource(D3D12Device* device, const D3D12_RESOURCE_DESC& desc,
                std::shared_ptr<ResourceMemory> memory, uint64_t offset,
                std::vector<SubresourceLayout> layouts, const D3D12_HEAP_PROPERTIES& heap,
                D3D12_HEAP_FLAGS heap_flags)
      : device_(device),
        desc_(desc),
        memory_(std::move(memory)),
        offset_(offset),
        layouts_(std::move(layouts)),
        heap_(heap),
        heap_flags_(heap_flags) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }
  HRESULT STDMETHODCALLTYPE Map(UINT subresource, const D3D12_RANGE* read_range,
                                void** data) override;
  void STDMETHODCALLTYPE Unmap(UINT subresource, const D3D12_RANGE* written_range) override;
  HRESULT STDMETHODCALLTYPE GetHeapProperties(D3D12_HEAP_PROPERTIES* properties,
                                              D3D12_HEAP_FLAGS* flags) override;

  const std::shared_ptr<ResourceMemory>& memory() const { return memory_; }
  // Start of the resource, not of the block. Add layouts()[i].offset to reach subresource i: with
  // the resource placed at 65536, an NV12 chroma plane at 6144 begins at byte 71680 of the memory.
  uint8_t* bytes() const { return memory_->data() + offset_; }
  // Indexed by subresource number; for NV12, 0 is luma and 1 is chroma.
  const std::vector<SubresourceLayout>& layouts() const { return layouts_; }
  D3D12_HEAP_FLAGS heap_flags() const { return heap_flags_; }

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
  D3D12_RESOURCE_DESC desc_;
  // Released with its last holder, which may be this resource, its heap or another resource over
  // the same memory.
  std::shared_ptr<ResourceMemory> memory_;
  uint64_t offset_;
  std::vector<SubresourceLayout> layouts_;
  D3D12_HEAP_PROPERTIES heap_;
  D3D12_HEAP_FLAGS heap_flags_;
  // Starts at zero for a new resource. Being atomic, it can be changed from several threads
  // without a lock.
  std::atomic<int> maps_{0};
};

class D3D12Fence final : public D3D12Object<D3D12Fence, ID3D12Fence> {
 public:
  static constexpr std::string_view kKind = "ID3D12Fence";

  D3D12Fence(D3D12Device* device, UINT64 initial) : device_(device), completed_(initial) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  UINT64 STDMETHODCALLTYPE GetCompletedValue() override { return completed_.load(); }
  HRESULT STDMETHODCALLTYPE Signal(UINT64 value) override {
    // Stores the value as given, with no condition that it grows: after 5, Signal(3) makes
    // GetCompletedValue return 3.
    completed_ = value;
    return S_OK;
  }

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
  // Atomic, because one thread may poll the value while another signals it.
  std::atomic<UINT64> completed_;
};

// Owns no command memory, since each command list keeps its commands itself.
class D3D12CommandAllocator final
    : public D3D12Object<D3D12CommandAllocator, ID3D12CommandAllocator> {
 public:
  static constexpr std::string_view kKind = "ID3D12CommandAllocator";

  explicit D3D12CommandAllocator(D3D12Device* device) : device_(device) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  // There is nothing to free, so it succeeds at any time and leaves recorded lists as they are.
  HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
};

// Goes through recording, Close, Run and Reset. Recording leaves closures in commands_, Run plays
// them back when a queue executes the list, and Reset starts over. A recorded copy touches no
// memory yet, so it sees the source bytes as they are at execution.
class D3D12CommandList final : public D3D12Object<D3D12CommandList, ID3D12GraphicsCommandList> {
 public:
  static constexpr std::string_view kKind = "ID3D12GraphicsCommandList";

  D3D12CommandList(D3D12Device* device, D3D12_COMMAND_LIST_TYPE type)
      : device_(device), type_(type) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  D3D12_COMMAND_LIST_TYPE STDMETHODCALLTYPE GetType() override { return type_; }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Reset(ID3D12CommandAllocator* allocator,
                                  ID3D12PipelineState* state) override;
  void STDMETHODCALLTYPE CopyTextureRegion(const D3D12_TEXTURE_COPY_LOCATION* dst, UINT x, UINT y,
                                           UINT z, const D3D12_TEXTURE_COPY_LOCATION* src,
                                           const D3D12_BOX* box) override;
  void STDMETHODCALLTYPE CopyBufferRegion(ID3D12Resource* dst, UINT64 dst_offset,
                                          ID3D12Resource* src, UINT64 src_offset,
                                          UINT64 bytes) override;
  void STDMETHODCALLTYPE ResourceBarrier(UINT count,
                                         const D3D12_RESOURCE_BARRIER* barriers) override;
  void STDMETHODCALLTYPE ResolveSubresource(ID3D12Resource* dst, UINT dst_subresource,
                                            ID3D12Resource* src, UINT src_subresource,
                                            DXGI_FORMAT format) override;

  // Runs what was recorded; false for a list that is not closed.
  bool Run();
  // Commands recorded since the last reset.
  size_t recorded() const { return commands_.size(); }

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
  D3D12_COMMAND_LIST_TYPE type_;
  // False at first, so a new list can record at once but not yet run.
  bool closed_ = false;
  // Played back in vector order. Whatever a closure refers to must still exist at execution, not
  // just at recording, so arguments that the caller may change afterwards have to be captured by
  // value.
  std::vector<std::function<void()>> commands_;
};

// The footprints of every subresource of a description the stand-in can make (one mip level),
// from offset 0, and the total bytes; false for any other description.
bool CopyableFootprints(const D3D12_RESOURCE_DESC& desc,
                        std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT>* footprints,
                        std::vector<SubresourceLayout>* layouts, uint64_t* total);

// The description a Direct3D 12 device gives memory of the shape.
D3D12_RESOURCE_DESC ResourceDescOf(const ResourceShape& shape);

// While set, queues take work but never signal their fences: a device that hangs.
void StallD3D12Queues(bool stalled);

// The stand-in object behind a Direct3D 12 device interface, or null.
inline D3D12Device* AsStandInD3D12Device(IUnknown* device) {
  // Gives null for a null pointer as well as for a device of another implementation. The cast adds
  // no reference, so the result is valid only while the caller holds the device.
  return dynamic_cast<D3D12Device*>(device);
}

}  // namespace varkon::platform
