// The stand-in's Direct3D 12 device, command queue and resource objects.
//
// A resource addresses a ResourceMemory, its own or one opened from a shared handle; a heap
// would be such a memory that placed resources address at an offset.
#pragma once

#include <memory>

#include "platform/com/com_object.h"
#include "platform/dxgi/resource_memory.h"
#include "platform/d3d12/d3d12.h"
#include "platform/dxgi/dxgi_objects.h"
#include "platform/wrl/client.h"

namespace varkon::platform {

class D3D12Device final : public ComObject<D3D12Device, ID3D12Device> {
 public:
  static constexpr std::string_view kKind = "ID3D12Device";

  explicit D3D12Device(DxgiAdapter* adapter) : adapter_(adapter) {}

  UINT STDMETHODCALLTYPE GetNodeCount() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                               void** queue) override;
  LUID STDMETHODCALLTYPE GetAdapterLuid() override { return adapter_->luid(); }
  HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE handle, REFIID riid, void** object) override;
  HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data,
                                                UINT size) override;

  DxgiAdapter* adapter() const { return adapter_.Get(); }

 private:
  Microsoft::WRL::ComPtr<DxgiAdapter> adapter_;
};

class D3D12CommandQueue final : public ComObject<D3D12CommandQueue, ID3D12CommandQueue> {
 public:
  static constexpr std::string_view kKind = "ID3D12CommandQueue";

  D3D12CommandQueue(D3D12Device* device, const D3D12_COMMAND_QUEUE_DESC& desc)
      : device_(device), desc_(desc) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
  D3D12_COMMAND_QUEUE_DESC desc_;
};

class D3D12Resource final : public ComObject<D3D12Resource, ID3D12Resource> {
 public:
  static constexpr std::string_view kKind = "ID3D12Resource";

  D3D12Resource(D3D12Device* device, const D3D12_RESOURCE_DESC& desc,
                std::shared_ptr<ResourceMemory> memory)
      : device_(device), desc_(desc), memory_(std::move(memory)) {}

  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() override { return desc_; }

  const std::shared_ptr<ResourceMemory>& memory() const { return memory_; }

 private:
  Microsoft::WRL::ComPtr<D3D12Device> device_;
  D3D12_RESOURCE_DESC desc_;
  std::shared_ptr<ResourceMemory> memory_;
};

// The description a Direct3D 12 device gives memory of the shape.
D3D12_RESOURCE_DESC ResourceDescOf(const ResourceShape& shape);

// The stand-in object behind a Direct3D 12 device interface, or null.
inline D3D12Device* AsStandInD3D12Device(IUnknown* device) {
  return dynamic_cast<D3D12Device*>(device);
}

}  // namespace varkon::platform
