// The stand-in's Direct3D 11 device object (also the 11-on-12 device).
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/d3d11/d3d10.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d11/d3d11_video.h"
#include "platform/d3d12/d3d12.h"
#include "platform/dxgi/dxgi_objects.h"
#include "platform/wrl/client.h"

namespace varkon::platform {

// Declares the two objects behind the Direct3D 11 device interfaces: the device, which creates
// resources and video objects, and its immediate context, which maps, copies, updates and blits
// them. The device owns the context through context_, while the context points back through an
// uncounted device_. A caller makes a device, takes its context with GetImmediateContext and lets
// go of the context first. LayerOn adds a Direct3D 12 device and its queues, and device12() tells
// a layered device from a plain one.
class D3D11Device;

// The immediate context of a device, made with it and destroyed with it; it does not hold the
// device, whose reference count it would otherwise keep from ever reaching zero.
// Its video context is the same object.
class D3D11DeviceContext final
    : public ComObject<D3D11DeviceContext, ID3D11DeviceContext1, ID3D11VideoContext1> {
 public:
  // A live-object count looks classes up by such a string, as the resource tests do with
  // "ID3D11Texture2D", so a changed name changes what that count finds.
  static constexpr std::string_view kKind = "ID3D11DeviceContext";

  // Stores the pointer without taking a reference, so the device has to outlive every use of the
  // context.
  explicit D3D11DeviceContext(D3D11Device* device) : device_(device) {}

  // ID3D11DeviceChild
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override;
  // Answers the same for every key: a size of 0 and not found. A null size is allowed.
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    if (size != nullptr) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  // Reports success but keeps nothing, so a later GetPrivateData still finds no entry. Resources
  // differ here, as they store their private data.
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return S_OK; }
  // ID3D11DeviceContext
  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type,
                                UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) override;
  // Each successful Map needs this call before the same resource can be mapped again; a second Map
  // in between gets E_INVALIDARG.
  void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
  // Has no result to report a mismatch with: copying a 4x3 texture to a 4x2 one leaves the
  // destination as it was.
  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override;
  // The pitches describe the caller's rows in data, not the rows of the destination, which follow
  // its own ResourceShape.
  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* destination, UINT subresource,
                                           const D3D11_BOX* box, const void* data, UINT row_pitch,
                                           UINT depth_pitch) override;
  // ID3D11DeviceContext1
  void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource* destination, UINT subresource,
                                            const D3D11_BOX* box, const void* data, UINT row_pitch,
                                            UINT depth_pitch, UINT copy_flags) override;
  // ID3D11VideoContext, ID3D11VideoContext1
  void STDMETHODCALLTYPE VideoProcessorSetStreamAutoProcessingMode(ID3D11VideoProcessor* processor,
                                                                   UINT stream,
                                                                   BOOL enable) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamSourceRect(ID3D11VideoProcessor* processor,
                                                           UINT stream, BOOL enable,
                                                           const RECT* rect) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamDestRect(ID3D11VideoProcessor* processor,
                                                         UINT stream, BOOL enable,
                                                         const RECT* rect) override;
  HRESULT STDMETHODCALLTYPE VideoProcessorBlt(ID3D11VideoProcessor* processor,
                                              ID3D11VideoProcessorOutputView* view,
                                              UINT output_frame, UINT stream_count,
                                              const D3D11_VIDEO_PROCESSOR_STREAM* streams) override;
  void STDMETHODCALLTYPE VideoProcessorSetStreamMirror(ID3D11VideoProcessor* processor,
                                                       UINT stream, BOOL enable,
                                                       BOOL flip_horizontal,
                                                       BOOL flip_vertical) override;

 private:
  D3D11Device* device_;
};

// Also the video device, except when layered on Direct3D 12 (which offers no video
// processing).
class D3D11Device final : public ComObject<D3D11Device, ID3D11Device3, IDXGIDevice,
                                           ID3D10Multithread, ID3D11VideoDevice> {
 public:
  static constexpr std::string_view kKind = "ID3D11Device";

  // The ComPtr takes a reference, so the adapter lives as long as the device. The flags and level
  // are kept as given and handed back unchanged by their getters.
  D3D11Device(DxgiAdapter* adapter, UINT flags, D3D_FEATURE_LEVEL level)
      : adapter_(adapter), flags_(flags), level_(level) {}

  // The base class has a fixed list of interfaces, but whether ID3D11VideoDevice is on offer
  // depends on the device being layered, which is known only at run time.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;

  // ID3D11Device
  HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                         const D3D11_SUBRESOURCE_DATA* initial,
                                         ID3D11Buffer** buffer) override;
  HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                            const D3D11_SUBRESOURCE_DATA* initial,
                                            ID3D11Texture1D** texture) override;
  // A refused description gives E_INVALIDARG and no texture. A 5x4 NV12 texture is refused for its
  // odd width, and a 4x4 texture with three mip levels for its chain.
  HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                            const D3D11_SUBRESOURCE_DATA* initial,
                                            ID3D11Texture2D** texture) override;
  HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                            const D3D11_SUBRESOURCE_DATA* initial,
                                            ID3D11Texture3D** texture) override;
  D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return level_; }
  UINT STDMETHODCALLTYPE GetCreationFlags() override { return flags_; }
  void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override;
  // ID3D11Device3
  void STDMETHODCALLTYPE ReadFromSubresource(void* destination, UINT row_pitch, UINT depth_pitch,
                                             ID3D11Resource* source, UINT subresource,
                                             const D3D11_BOX* box) override;
  // IDXGIDevice
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
    // The DXGI parent of a device is its adapter. The pointer is used without a test, so the
    // constructor needs a non-null adapter for this call to work.
    return adapter_->QueryInterface(riid, parent);
  }
  HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) override;
  // ID3D10Multithread
  void STDMETHODCALLTYPE Enter() override;
  void STDMETHODCALLTYPE Leave() override;
  BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) override;
  BOOL STDMETHODCALLTYPE GetMultithreadProtected() override { return protected_.load(); }
  // ID3D11VideoDevice
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(
      const D3D11_VIDEO_PROCESSOR_CONTENT_DESC* desc,
      ID3D11VideoProcessorEnumerator** enumerator) override;
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator* enumerator,
                                                 UINT rate_conversion_index,
                                                 ID3D11VideoProcessor** processor) override;
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorInputView(
      ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
      const D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC* desc,
      ID3D11VideoProcessorInputView** view) override;
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorOutputView(
      ID3D11Resource* resource, ID3D11VideoProcessorEnumerator* enumerator,
      const D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC* desc,
      ID3D11VideoProcessorOutputView** view) override;

  // The Direct3D 12 device and queues of a layered device.
  void LayerOn(ID3D12Device* device12, std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues);
  // Null unless the device is layered. No reference is added, so a caller that keeps the pointer
  // beyond the device's life must take its own.
  ID3D12Device* device12() const { return device12_.Get(); }

 private:
  Microsoft::WRL::ComPtr<DxgiAdapter> adapter_;
  UINT flags_;
  D3D_FEATURE_LEVEL level_;
  // Atomic, so GetMultithreadProtected can read it without taking mutex_. Protection starts
  // switched off.
  std::atomic<BOOL> protected_{FALSE};
  // Recursive, so a thread that holds it can lock it again. The same thread must unlock it as many
  // times as it locked it.
  std::recursive_mutex mutex_;
  Microsoft::WRL::ComPtr<ID3D12Device> device12_;
  // Held as plain IUnknown, which is enough to keep the queues alive; using one as a queue takes a
  // QueryInterface first.
  std::vector<Microsoft::WRL::ComPtr<IUnknown>> queues_;
  // Apart from mutex_, so that code needing only this lock does not wait for a thread that holds
  // the other one.
  std::mutex context_mutex_;
  // Declared last and therefore released first, while the adapter, the queues and the Direct3D 12
  // device are still held.
  Microsoft::WRL::ComPtr<D3D11DeviceContext> context_;
};

// The stand-in object behind a Direct3D 11 device interface, or null.
inline D3D11Device* AsStandInD3D11Device(IUnknown* device) {
  // The device inherits IUnknown through several interfaces, so the cast has to find the whole
  // object at run time, whichever of them the pointer came from. A null pointer or another
  // implementation's device gives null. The result carries no reference of its own.
  return dynamic_cast<D3D11Device*>(device);
}

}  // namespace varkon::platform
