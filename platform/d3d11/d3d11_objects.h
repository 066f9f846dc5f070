// The stand-in's Direct3D 11 device object (also the 11-on-12 device).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/d3d11/d3d10.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"
#include "platform/dxgi/dxgi_objects.h"
#include "platform/wrl/client.h"

namespace varkon::platform {

class D3D11Device final
    : public ComObject<D3D11Device, ID3D11Device, IDXGIDevice, ID3D10Multithread> {
 public:
  static constexpr std::string_view kKind = "ID3D11Device";

  D3D11Device(DxgiAdapter* adapter, UINT flags, D3D_FEATURE_LEVEL level)
      : adapter_(adapter), flags_(flags), level_(level) {}

  // ID3D11Device
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                         const D3D11_SUBRESOURCE_DATA* initial,
                                         ID3D11Buffer** buffer) override;
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                            const D3D11_SUBRESOURCE_DATA* initial,
                                            ID3D11Texture1D** texture) override;
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                            const D3D11_SUBRESOURCE_DATA* initial,
                                            ID3D11Texture2D** texture) override;
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                            const D3D11_SUBRESOURCE_DATA* initial,
                                            ID3D11Texture3D** texture) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  // IDXGIDevice
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
    return adapter_->QueryInterface(riid, parent);
  }
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override;
  // ID3D10Multithread
  void STDMETHODCALLTYPE Enter() override;
  void STDMETHODCALLTYPE Leave() override;
  BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) override;
  BOOL STDMETHODCALLTYPE GetMultithreadProtected() override { return protected_.load(); }

  // The Direct3D 12 device and queues of a layered device.
  void LayerOn(ID3D12Device* device12, std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues);
  ID3D12Device* device12() const { return device12_.Get(); }

 private:
  Microsoft::WRL::ComPtr<DxgiAdapter> adapter_;
  UINT flags_;
  D3D_FEATURE_LEVEL level_;
  std::atomic<BOOL> protected_{FALSE};
  std::recursive_mutex mutex_;
  Microsoft::WRL::ComPtr<ID3D12Device> device12_;
  std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues_;
};

// The stand-in object behind a Direct3D 11 device interface, or null.
inline D3D11Device* AsStandInD3D11Device(IUnknown* device) {
  return dynamic_cast<D3D11Device*>(device);
}

}  // namespace varkon::platform
