#include "platform/d3d11/d3d11.h"

#include "platform/com/entry_points.h"
#include "platform/d3d11/d3d11_objects.h"
#include "platform/d3d11/d3d11on12.h"
#include "platform/d3d12/d3d12_objects.h"

namespace varkon::platform {
namespace {

// The first requested level the stand-in offers (11_0 and 11_1); 11_0 when none is requested.
HRESULT ChooseLevel(const D3D_FEATURE_LEVEL* levels, UINT count, D3D_FEATURE_LEVEL* chosen) {
  if (levels == nullptr || count == 0) {
    *chosen = D3D_FEATURE_LEVEL_11_0;
    return S_OK;
  }
  for (UINT i = 0; i < count; ++i) {
    if (levels[i] == D3D_FEATURE_LEVEL_11_0 || levels[i] == D3D_FEATURE_LEVEL_11_1) {
      *chosen = levels[i];
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

}  // namespace

HRESULT D3D11Device::GetAdapter(IDXGIAdapter** adapter) {
  if (adapter == nullptr) return E_POINTER;
  adapter_->AddRef();
  *adapter = adapter_.Get();
  return S_OK;
}

void D3D11Device::Enter() {
  if (protected_.load()) mutex_.lock();
}

void D3D11Device::Leave() {
  if (protected_.load()) mutex_.unlock();
}

BOOL D3D11Device::SetMultithreadProtected(BOOL protect) {
  return protected_.exchange(protect != FALSE ? TRUE : FALSE);
}

void D3D11Device::LayerOn(ID3D12Device* device12,
                          std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues) {
  device12_ = device12;
  queues_ = std::move(queues);
}

}  // namespace varkon::platform

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, HMODULE,
                                 UINT flags, const D3D_FEATURE_LEVEL* feature_levels,
                                 UINT feature_level_count, UINT sdk_version, ID3D11Device** device,
                                 D3D_FEATURE_LEVEL* chosen_level,
                                 ID3D11DeviceContext** immediate_context) {
  using namespace varkon::platform;
  if (device != nullptr) *device = nullptr;
  if (immediate_context != nullptr) *immediate_context = nullptr;
  if (HRESULT hr = EnterEntryPoint("D3D11CreateDevice"); FAILED(hr)) return hr;
  // An explicit adapter needs the unknown driver type, and no adapter a concrete one.
  if ((adapter != nullptr) != (driver_type == D3D_DRIVER_TYPE_UNKNOWN)) return E_INVALIDARG;
  if (sdk_version != D3D11_SDK_VERSION || immediate_context != nullptr) return E_INVALIDARG;
  Microsoft::WRL::ComPtr<DxgiAdapter> chosen;
  if (adapter == nullptr) {
    if (driver_type != D3D_DRIVER_TYPE_HARDWARE) return DXGI_ERROR_UNSUPPORTED;
    if (HRESULT hr = DefaultAdapter(&chosen); FAILED(hr)) return DXGI_ERROR_UNSUPPORTED;
  } else {
    chosen = AsStandInAdapter(adapter);
    if (!chosen) return E_INVALIDARG;
  }
  if (!chosen->config().d3d11_capable) return DXGI_ERROR_UNSUPPORTED;
  D3D_FEATURE_LEVEL level;
  if (HRESULT hr = ChooseLevel(feature_levels, feature_level_count, &level); FAILED(hr)) return hr;
  if (chosen_level != nullptr) *chosen_level = level;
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
  if (base == nullptr || command_queues == nullptr || queue_count == 0 || node_mask > 1 ||
      immediate_context != nullptr) {
    return E_INVALIDARG;
  }
  std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues;
  for (UINT i = 0; i < queue_count; ++i) {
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
  auto* layered = new D3D11Device(base->adapter(), flags, level);
  layered->LayerOn(base, std::move(queues));
  *device = layered;
  return S_OK;
}
