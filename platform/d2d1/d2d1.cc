/*
 * Implements the Direct2D factory and device as reference-counted objects that do no drawing.
 * D2D1CreateFactory makes a factory, whose CreateDevice makes a device over a DXGI device. Both
 * creation calls clear the output, then pass through EnterEntryPoint, then check the other
 * arguments, so a switched-on failure wins over a bad argument but not over a null output.
 */
#include "platform/com/com_object.h"
#include "platform/com/entry_points.h"
#include "platform/d2d1/d2d1_1.h"
#include "platform/wrl/client.h"

namespace varkon::platform {
namespace {

class D2DDevice final : public ComObject<D2DDevice, ID2D1Device> {
 public:
  static constexpr std::string_view kKind = "ID2D1Device";

  D2DDevice(ID2D1Factory* factory, IDXGIDevice* dxgi_device)
      : factory_(factory), dxgi_device_(dxgi_device) {}

  void STDMETHODCALLTYPE GetFactory(ID2D1Factory** factory) override { factory_.CopyTo(factory); }

 private:
  // Holding the factory keeps it alive as long as the device, even after the caller has released
  // it.
  Microsoft::WRL::ComPtr<ID2D1Factory> factory_;
  Microsoft::WRL::ComPtr<IDXGIDevice> dxgi_device_;
};

class D2DFactory final : public ComObject<D2DFactory, ID2D1Factory1> {
 public:
  static constexpr std::string_view kKind = "ID2D1Factory1";

  HRESULT STDMETHODCALLTYPE CreateDevice(IDXGIDevice* dxgi_device, ID2D1Device** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    if (HRESULT hr = EnterEntryPoint("ID2D1Factory1::CreateDevice"); FAILED(hr)) return hr;
    if (dxgi_device == nullptr) return E_INVALIDARG;
    *device = new D2DDevice(this, dxgi_device);
    return S_OK;
  }
};

}  // namespace
}  // namespace varkon::platform

HRESULT WINAPI D2D1CreateFactory(D2D1_FACTORY_TYPE factory_type, REFIID riid,
                                 const D2D1_FACTORY_OPTIONS*, void** factory) {
  using namespace varkon::platform;
  if (factory == nullptr) return E_POINTER;
  *factory = nullptr;
  if (HRESULT hr = EnterEntryPoint("D2D1CreateFactory"); FAILED(hr)) return hr;
  if (factory_type != D2D1_FACTORY_TYPE_SINGLE_THREADED &&
      factory_type != D2D1_FACTORY_TYPE_MULTI_THREADED) {
    return E_INVALIDARG;
  }
  Microsoft::WRL::ComPtr<D2DFactory> object;
  // Attach takes over the new object's first reference without adding another. QueryInterface adds
  // the caller's reference and the local one goes on return, so a riid that is not supported
  // leaves no object behind.
  object.Attach(new D2DFactory());
  return object->QueryInterface(riid, factory);
}
