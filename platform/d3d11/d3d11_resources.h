// The stand-in's Direct3D 11 buffers and textures: a description, a shape and host memory.
//
// Every resource keeps its bytes in one ResourceMemory laid out as its ResourceShape says, so
// copies, maps and updates of a device context work on memory()->data() with the shape's
// pitches, and a staging copy is a resource of the same shape with staging usage.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/com/com_object.h"
#include "platform/com/entry_points.h"
#include "platform/d3d11/d3d11.h"
#include "platform/dxgi/resource_memory.h"
#include "platform/wrl/client.h"

namespace varkon::platform {

// Private data of a device child, by key.
class PrivateData {
 public:
  HRESULT Get(REFGUID guid, UINT* size, void* data) const;
  HRESULT Set(REFGUID guid, UINT size, const void* data);

 private:
  std::vector<std::pair<GUID, std::vector<uint8_t>>> entries_;
};

template <typename Interface>
struct ResourceTraits;
template <>
struct ResourceTraits<ID3D11Buffer> {
  using Desc = D3D11_BUFFER_DESC;
  static constexpr std::string_view kKind = "ID3D11Buffer";
  static constexpr D3D11_RESOURCE_DIMENSION kDimension = D3D11_RESOURCE_DIMENSION_BUFFER;
};
template <>
struct ResourceTraits<ID3D11Texture1D> {
  using Desc = D3D11_TEXTURE1D_DESC;
  static constexpr std::string_view kKind = "ID3D11Texture1D";
  static constexpr D3D11_RESOURCE_DIMENSION kDimension = D3D11_RESOURCE_DIMENSION_TEXTURE1D;
};
template <>
struct ResourceTraits<ID3D11Texture2D> {
  using Desc = D3D11_TEXTURE2D_DESC;
  static constexpr std::string_view kKind = "ID3D11Texture2D";
  static constexpr D3D11_RESOURCE_DIMENSION kDimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
};
template <>
struct ResourceTraits<ID3D11Texture3D> {
  using Desc = D3D11_TEXTURE3D_DESC;
  static constexpr std::string_view kKind = "ID3D11Texture3D";
  static constexpr D3D11_RESOURCE_DIMENSION kDimension = D3D11_RESOURCE_DIMENSION_TEXTURE3D;
};

// What every stand-in resource offers the other stand-ins, whatever its interface.
class D3D11ResourceBase {
 public:
  virtual ~D3D11ResourceBase() = default;
  virtual const std::shared_ptr<ResourceMemory>& memory() const = 0;
  virtual UINT usage() const = 0;
  virtual UINT cpu_access() const = 0;
  virtual UINT misc_flags() const = 0;
  virtual D3D11_RESOURCE_DIMENSION dimension() const = 0;
  // Set between a Map and its Unmap.
  std::atomic<bool> mapped{false};
};

template <typename Interface>
class D3D11Resource final : public ComObject<D3D11Resource<Interface>, Interface, IDXGIResource1>,
                            public D3D11ResourceBase {
 public:
  using Desc = typename ResourceTraits<Interface>::Desc;
  static constexpr std::string_view kKind = ResourceTraits<Interface>::kKind;

  D3D11Resource(ID3D11Device* device, const Desc& desc, std::shared_ptr<ResourceMemory> memory)
      : device_(device), desc_(desc), memory_(std::move(memory)) {}

  // ID3D11DeviceChild
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override { device_.CopyTo(device); }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) override {
    return private_data_.Get(guid, size, data);
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) override {
    return private_data_.Set(guid, size, data);
  }
  // ID3D11Resource
  void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) override {
    *dimension = ResourceTraits<Interface>::kDimension;
  }
  // ID3D11Buffer, ID3D11Texture1D/2D/3D
  void STDMETHODCALLTYPE GetDesc(Desc* desc) override { *desc = desc_; }
  // IDXGIObject, IDXGIDeviceSubObject
  HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) override {
    return device_->QueryInterface(riid, parent);
  }
  HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) override {
    return device_->QueryInterface(riid, device);
  }
  // IDXGIResource1: only resources made with the shared-NT-handle flag hand out handles.
  HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES*, DWORD access, LPCWSTR,
                                               HANDLE* handle) override {
    if (handle == nullptr) return E_INVALIDARG;
    *handle = nullptr;
    if (HRESULT hr = EnterEntryPoint("IDXGIResource1::CreateSharedHandle"); FAILED(hr)) return hr;
    if ((desc_.MiscFlags & D3D11_RESOURCE_MISC_SHARED_NTHANDLE) == 0 || access == 0) {
      return E_INVALIDARG;
    }
    *handle = memory_->CreateHandle();
    return *handle != nullptr ? S_OK : E_OUTOFMEMORY;
  }

  const std::shared_ptr<ResourceMemory>& memory() const override { return memory_; }
  UINT usage() const override { return desc_.Usage; }
  UINT cpu_access() const override { return desc_.CPUAccessFlags; }
  UINT misc_flags() const override { return desc_.MiscFlags; }
  D3D11_RESOURCE_DIMENSION dimension() const override {
    return ResourceTraits<Interface>::kDimension;
  }

 private:
  Microsoft::WRL::ComPtr<ID3D11Device> device_;
  Desc desc_;
  std::shared_ptr<ResourceMemory> memory_;
  PrivateData private_data_;
};

// The stand-in resource behind a Direct3D 11 resource interface, or null.
inline D3D11ResourceBase* AsStandInD3D11Resource(IUnknown* resource) {
  return dynamic_cast<D3D11ResourceBase*>(resource);
}

}  // namespace varkon::platform
