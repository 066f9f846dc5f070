/*
 * Serves DXGI factories and adapters from a configurable, mutex-guarded list in place of real
 * hardware. Each factory copies the list when it is built, so SetAdapters affects later factories
 * only, and the adapters it makes carry their own copy of one entry. An adapter holds a reference
 * to its factory, while the factory keeps none to its adapters, so no cycle forms. Creating a
 * factory, enumerating adapters and reading a description first pass through EnterEntryPoint,
 * whose failure is returned as is.
 */
#include <cwchar>
#include <mutex>

#include "platform/com/entry_points.h"
#include "platform/dxgi/dxgi_objects.h"

namespace varkon::platform {
namespace {

std::mutex g_adapters_mutex;

std::vector<AdapterConfig>& AdapterList() {
  // Allocated once and not deleted, so the list stays usable while other statics are destroyed at
  // exit.
  static std::vector<AdapterConfig>* list = new std::vector<AdapterConfig>(DefaultAdapters());
  return *list;
}

}  // namespace

std::vector<AdapterConfig> DefaultAdapters() {
  AdapterConfig adapter;
  adapter.vendor_id = VARKON_GPU_VENDOR_ID;
  adapter.device_id = 0x0001;
  adapter.description = L"Varkon software graphics adapter";
  return {adapter};
}

void SetAdapters(std::vector<AdapterConfig> adapters) {
  std::lock_guard lock(g_adapters_mutex);
  AdapterList() = std::move(adapters);
}

// Takes no lock itself: SetAdapters locks the mutex, which is not recursive.
void ResetAdapters() { SetAdapters(DefaultAdapters()); }

std::vector<AdapterConfig> Adapters() {
  std::lock_guard lock(g_adapters_mutex);
  return AdapterList();
}

DxgiAdapter::DxgiAdapter(DxgiFactory* factory, const AdapterConfig& config, LUID luid)
    : factory_(factory), config_(config), luid_(luid) {}

HRESULT DxgiAdapter::GetParent(REFIID riid, void** parent) {
  return factory_->QueryInterface(riid, parent);
}

HRESULT DxgiAdapter::GetDesc1(DXGI_ADAPTER_DESC1* desc) {
  if (HRESULT hr = EnterEntryPoint("IDXGIAdapter1::GetDesc1"); FAILED(hr)) return hr;
  if (desc == nullptr) return E_INVALIDARG;
  *desc = {};
  // Copies at most 127 characters; the 128th stays zero from the reset above and ends the string.
  std::wcsncpy(desc->Description, config_.description.c_str(), 127);
  desc->VendorId = config_.vendor_id;
  desc->DeviceId = config_.device_id;
  desc->SharedSystemMemory = size_t{1} << 30;
  desc->AdapterLuid = luid_;
  return S_OK;
}

DxgiFactory::DxgiFactory() : adapters_(Adapters()) {}

HRESULT DxgiFactory::GetParent(REFIID, void** parent) {
  if (parent != nullptr) *parent = nullptr;
  return E_NOINTERFACE;
}

HRESULT DxgiFactory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
  if (HRESULT hr = EnterEntryPoint("IDXGIFactory1::EnumAdapters1"); FAILED(hr)) return hr;
  if (adapter == nullptr) return E_INVALIDARG;
  *adapter = nullptr;
  Microsoft::WRL::ComPtr<DxgiAdapter> object;
  if (HRESULT hr = MakeAdapter(index, &object); FAILED(hr)) return hr;
  *adapter = object.Detach();
  return S_OK;
}

HRESULT DxgiFactory::MakeAdapter(UINT index, Microsoft::WRL::ComPtr<DxgiAdapter>* adapter) {
  // With two adapters, indexes 0 and 1 succeed with LUIDs 0x1000 and 0x1001, and 2 ends the
  // enumeration.
  if (index >= adapters_.size()) return DXGI_ERROR_NOT_FOUND;
  // The locally unique id of an adapter is its place in the list.
  adapter->Attach(new DxgiAdapter(this, adapters_[index], LUID{0x1000 + index, 0}));
  return S_OK;
}

DxgiAdapter* AsStandInAdapter(IUnknown* adapter) { return dynamic_cast<DxgiAdapter*>(adapter); }

HRESULT DefaultAdapter(Microsoft::WRL::ComPtr<DxgiAdapter>* adapter) {
  Microsoft::WRL::ComPtr<DxgiFactory> factory;
  factory.Attach(new DxgiFactory());
  return factory->MakeAdapter(0, adapter);
}

}  // namespace varkon::platform

HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID riid, void** factory) {
  using namespace varkon::platform;
  if (factory == nullptr) return E_POINTER;
  *factory = nullptr;
  if (HRESULT hr = EnterEntryPoint("CreateDXGIFactory2"); FAILED(hr)) return hr;
  if (flags != 0 && flags != 1) return E_INVALIDARG;
  Microsoft::WRL::ComPtr<DxgiFactory> object;
  object.Attach(new DxgiFactory());
  // The caller's reference comes from QueryInterface; the local one is dropped on return, which
  // frees the factory if riid is not supported.
  return object->QueryInterface(riid, factory);
}
