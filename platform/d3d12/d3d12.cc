#include "platform/d3d12/d3d12.h"

#include "platform/com/entry_points.h"
#include "platform/d3d12/d3d12_objects.h"

namespace varkon::platform {

HRESULT D3D12Device::CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc, REFIID riid,
                                        void** queue) {
  if (queue == nullptr) return E_POINTER;
  *queue = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CreateCommandQueue"); FAILED(hr)) return hr;
  if (desc == nullptr || desc->Type == D3D12_COMMAND_LIST_TYPE_BUNDLE || desc->NodeMask > 1) {
    return E_INVALIDARG;
  }
  Microsoft::WRL::ComPtr<D3D12CommandQueue> object;
  object.Attach(new D3D12CommandQueue(this, *desc));
  return object->QueryInterface(riid, queue);
}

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

HRESULT D3D12Device::CheckFeatureSupport(D3D12_FEATURE feature, void* data, UINT size) {
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::CheckFeatureSupport"); FAILED(hr)) return hr;
  if (feature != D3D12_FEATURE_ARCHITECTURE1 || data == nullptr ||
      size != sizeof(D3D12_FEATURE_DATA_ARCHITECTURE1)) {
    return E_INVALIDARG;
  }
  auto* architecture = static_cast<D3D12_FEATURE_DATA_ARCHITECTURE1*>(data);
  if (architecture->NodeIndex != 0) return E_INVALIDARG;
  const BOOL uma = adapter_->config().uma ? TRUE : FALSE;
  architecture->TileBasedRenderer = FALSE;
  architecture->UMA = uma;
  architecture->CacheCoherentUMA = uma;
  architecture->IsolatedMMU = TRUE;
  return S_OK;
}

HRESULT D3D12Device::OpenSharedHandle(HANDLE handle, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (HRESULT hr = EnterEntryPoint("ID3D12Device::OpenSharedHandle"); FAILED(hr)) return hr;
  std::shared_ptr<ResourceMemory> memory = ResourceMemory::Open(handle);
  if (!memory) return E_INVALIDARG;
  const D3D12_RESOURCE_DESC desc = ResourceDescOf(memory->shape());
  Microsoft::WRL::ComPtr<D3D12Resource> resource;
  resource.Attach(new D3D12Resource(this, desc, std::move(memory)));
  return resource->QueryInterface(riid, object);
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
    chosen = AsStandInAdapter(adapter);
    if (!chosen) return E_INVALIDARG;
  }
  if (!chosen->config().d3d12_capable || minimum_feature_level > D3D_FEATURE_LEVEL_12_1) {
    return DXGI_ERROR_UNSUPPORTED;
  }
  Microsoft::WRL::ComPtr<D3D12Device> object;
  object.Attach(new D3D12Device(chosen.Get()));
  return object->QueryInterface(riid, device);
}
