/*
 * Creates managers that each hold one Direct3D 11 device. MFCreateDXGIDeviceManager draws a fresh
 * token and gives it to both the caller and the new manager; ResetDevice then accepts a device
 * only together with that token.
 */
#include "platform/mf/mfapi.h"

#include <atomic>
#include <mutex>

#include "platform/com/com_object.h"
#include "platform/com/entry_points.h"
#include "platform/d3d11/d3d11.h"
#include "platform/wrl/client.h"

namespace varkon::platform {
namespace {

// Atomic, so managers created at once on different threads get different tokens: 0x5000, 0x5001
// and so on.
std::atomic<UINT> g_next_token{0x5000};

class DeviceManager final : public ComObject<DeviceManager, IMFDXGIDeviceManager> {
 public:
  static constexpr std::string_view kKind = "IMFDXGIDeviceManager";

  explicit DeviceManager(UINT token) : token_(token) {}

  HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT reset_token) override {
    if (HRESULT hr = EnterEntryPoint("IMFDXGIDeviceManager::ResetDevice"); FAILED(hr)) return hr;
    // A null device is refused, so it cannot serve to clear the held one.
    if (device == nullptr || reset_token != token_) return E_INVALIDARG;
    Microsoft::WRL::ComPtr<ID3D11Device> d3d11;
    // Asked before the lock is taken; an object without ID3D11Device leaves the held device in
    // place.
    if (FAILED(device->QueryInterface(IID_PPV_ARGS(&d3d11)))) return E_NOINTERFACE;
    std::lock_guard lock(mutex_);
    device_ = d3d11;
    return S_OK;
  }

 private:
  const UINT token_;
  std::mutex mutex_;
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
};

}  // namespace
}  // namespace varkon::platform

HRESULT WINAPI MFCreateDXGIDeviceManager(UINT* reset_token, IMFDXGIDeviceManager** manager) {
  using namespace varkon::platform;
  if (reset_token == nullptr || manager == nullptr) return E_POINTER;
  *manager = nullptr;
  // *manager is already null here, so a failure leaves no stale pointer and uses up no token.
  if (HRESULT hr = EnterEntryPoint("MFCreateDXGIDeviceManager"); FAILED(hr)) return hr;
  *reset_token = g_next_token.fetch_add(1);
  *manager = new DeviceManager(*reset_token);
  return S_OK;
}
