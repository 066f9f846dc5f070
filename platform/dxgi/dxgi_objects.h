// The stand-in's DXGI factory and adapter objects, shared with the Direct3D stand-ins.
#pragma once

#include <vector>

#include "platform/com/com_object.h"
#include "platform/dxgi/adapters.h"
#include "platform/dxgi/dxgi1_2.h"
#include "platform/wrl/client.h"

namespace varkon::platform {

class DxgiFactory;

class DxgiAdapter final : public ComObject<DxgiAdapter, IDXGIAdapter1> {
 public:
  static constexpr std::string_view kKind = "IDXGIAdapter1";

  DxgiAdapter(DxgiFactory* factory, const AdapterConfig& config, LUID luid);

  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
  HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) override;

  const AdapterConfig& config() const { return config_; }
  LUID luid() const { return luid_; }

 private:
  Microsoft::WRL::ComPtr<IDXGIFactory2> factory_;
  AdapterConfig config_;
  LUID luid_;
};

class DxgiFactory final : public ComObject<DxgiFactory, IDXGIFactory2> {
 public:
  static constexpr std::string_view kKind = "IDXGIFactory2";

  DxgiFactory();

  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override;
  HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;
  // EnumAdapters1 without its call counter and failure switch.
  HRESULT MakeAdapter(UINT index, Microsoft::WRL::ComPtr<DxgiAdapter>* adapter);

 private:
  std::vector<AdapterConfig> adapters_;
};

// The stand-in object behind an adapter interface, or null when it is not one of ours.
DxgiAdapter* AsStandInAdapter(IUnknown* adapter);
// The first adapter of the list, as a device created without an adapter uses;
// DXGI_ERROR_NOT_FOUND when there is none.
HRESULT DefaultAdapter(Microsoft::WRL::ComPtr<DxgiAdapter>* adapter);

}  // namespace varkon::platform
