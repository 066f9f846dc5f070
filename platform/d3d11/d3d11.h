// Direct3D 11 devices (the subset the system calls).
#pragma once

#include "platform/com/unknwn.h"
#include "platform/d3d11/d3dcommon.h"
#include "platform/dxgi/dxgi1_2.h"

inline constexpr UINT D3D11_SDK_VERSION = 7;

enum D3D11_CREATE_DEVICE_FLAG {
  D3D11_CREATE_DEVICE_SINGLETHREADED = 0x1,
  D3D11_CREATE_DEVICE_DEBUG = 0x2,
  D3D11_CREATE_DEVICE_BGRA_SUPPORT = 0x20,
  D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800,
};

enum D3D11_USAGE {
  D3D11_USAGE_DEFAULT = 0,
  D3D11_USAGE_IMMUTABLE = 1,
  D3D11_USAGE_DYNAMIC = 2,
  D3D11_USAGE_STAGING = 3,
};

enum D3D11_BIND_FLAG {
  D3D11_BIND_VERTEX_BUFFER = 0x1,
  D3D11_BIND_INDEX_BUFFER = 0x2,
  D3D11_BIND_CONSTANT_BUFFER = 0x4,
  D3D11_BIND_SHADER_RESOURCE = 0x8,
  D3D11_BIND_RENDER_TARGET = 0x20,
  D3D11_BIND_DEPTH_STENCIL = 0x40,
  D3D11_BIND_UNORDERED_ACCESS = 0x80,
  D3D11_BIND_DECODER = 0x200,
  D3D11_BIND_VIDEO_ENCODER = 0x400,
};

enum D3D11_CPU_ACCESS_FLAG {
  D3D11_CPU_ACCESS_WRITE = 0x10000,
  D3D11_CPU_ACCESS_READ = 0x20000,
};

enum D3D11_RESOURCE_MISC_FLAG {
  D3D11_RESOURCE_MISC_SHARED = 0x2,
  D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40,
  D3D11_RESOURCE_MISC_SHARED_KEYEDMUTEX = 0x100,
  D3D11_RESOURCE_MISC_SHARED_NTHANDLE = 0x800,
};

enum D3D11_RESOURCE_DIMENSION {
  D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D11_RESOURCE_DIMENSION_BUFFER = 1,
  D3D11_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

struct D3D11_BUFFER_DESC {
  UINT ByteWidth;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
  UINT StructureByteStride;
};

struct D3D11_TEXTURE1D_DESC {
  UINT Width;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

struct D3D11_TEXTURE2D_DESC {
  UINT Width;
  UINT Height;
  UINT MipLevels;
  UINT ArraySize;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

struct D3D11_TEXTURE3D_DESC {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  DXGI_FORMAT Format;
  D3D11_USAGE Usage;
  UINT BindFlags;
  UINT CPUAccessFlags;
  UINT MiscFlags;
};

struct D3D11_SUBRESOURCE_DATA {
  const void* pSysMem;
  UINT SysMemPitch;
  UINT SysMemSlicePitch;
};

// The private-data key of an object's debug name.
inline constexpr GUID WKPDID_D3DDebugObjectName = VARKON_PLATFORM_IID(0x11, 0x100);

struct ID3D11Device;
struct ID3D11DeviceContext;

struct ID3D11DeviceChild : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 2);
  using Base = IUnknown;
  // Adds a reference to the device.
  virtual void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID guid, UINT* size, void* data) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID guid, UINT size, const void* data) = 0;
};

struct ID3D11Resource : ID3D11DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 3);
  using Base = ID3D11DeviceChild;
  virtual void STDMETHODCALLTYPE GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};

struct ID3D11Buffer : ID3D11Resource {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 4);
  using Base = ID3D11Resource;
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};

struct ID3D11Texture1D : ID3D11Resource {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 5);
  using Base = ID3D11Resource;
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE1D_DESC* desc) = 0;
};

struct ID3D11Texture2D : ID3D11Resource {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 6);
  using Base = ID3D11Resource;
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};

struct ID3D11Texture3D : ID3D11Resource {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 7);
  using Base = ID3D11Resource;
  virtual void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE3D_DESC* desc) = 0;
};

enum D3D11_MAP {
  D3D11_MAP_READ = 1,
  D3D11_MAP_WRITE = 2,
  D3D11_MAP_READ_WRITE = 3,
  D3D11_MAP_WRITE_DISCARD = 4,
  D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};

enum D3D11_COPY_FLAGS {
  D3D11_COPY_NO_OVERWRITE = 0x1,
  D3D11_COPY_DISCARD = 0x2,
};

struct D3D11_MAPPED_SUBRESOURCE {
  void* pData;
  UINT RowPitch;
  UINT DepthPitch;
};

struct D3D11_BOX {
  UINT left;
  UINT top;
  UINT front;
  UINT right;
  UINT bottom;
  UINT back;
};

// Work on resources runs at once on the calling thread; nothing is deferred.
struct ID3D11DeviceContext : ID3D11DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 8);
  using Base = ID3D11DeviceChild;
  // Staging resources map for the access they were made with; a default-usage texture with CPU
  // access maps only without an output (its bytes are then read with ReadFromSubresource); any
  // other resource, a subresource other than 0 or a second map fails with E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type,
                                        UINT flags, D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
  virtual void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) = 0;
  // Resources of one size and format; does nothing for any other pair.
  virtual void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination,
                                              ID3D11Resource* source) = 0;
  // The whole subresource (a box is not offered) from rows row_pitch bytes apart.
  virtual void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* destination, UINT subresource,
                                                   const D3D11_BOX* box, const void* data,
                                                   UINT row_pitch, UINT depth_pitch) = 0;
};

struct ID3D11DeviceContext1 : ID3D11DeviceContext {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 9);
  using Base = ID3D11DeviceContext;
  virtual void STDMETHODCALLTYPE UpdateSubresource1(ID3D11Resource* destination, UINT subresource,
                                                    const D3D11_BOX* box, const void* data,
                                                    UINT row_pitch, UINT depth_pitch,
                                                    UINT copy_flags) = 0;
};

// Resources hold one subresource (one mip level, one array slice); their bytes live in host
// memory, shareable through NT handles when made with the shared flags.
struct ID3D11Device : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 1);
  using Base = IUnknown;
  virtual HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC* desc,
                                                 const D3D11_SUBRESOURCE_DATA* initial,
                                                 ID3D11Buffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC* desc,
                                                    const D3D11_SUBRESOURCE_DATA* initial,
                                                    ID3D11Texture1D** texture) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                                    const D3D11_SUBRESOURCE_DATA* initial,
                                                    ID3D11Texture2D** texture) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc,
                                                    const D3D11_SUBRESOURCE_DATA* initial,
                                                    ID3D11Texture3D** texture) = 0;
  virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
  // The device's one immediate context, with a reference added.
  virtual void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) = 0;
};

struct ID3D11Device3 : ID3D11Device {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 10);
  using Base = ID3D11Device;
  // Reads a default-usage texture mapped without an output; the whole subresource only.
  virtual void STDMETHODCALLTYPE ReadFromSubresource(void* destination, UINT row_pitch,
                                                     UINT depth_pitch, ID3D11Resource* source,
                                                     UINT subresource, const D3D11_BOX* box) = 0;
};

// Creates a device on the adapter (driver type D3D_DRIVER_TYPE_UNKNOWN), or without one on the
// first adapter (D3D_DRIVER_TYPE_HARDWARE). The immediate context is not offered here.
// Unmangled, so that a host finds it by name in the library that carries it.
extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type,
                                 HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* feature_levels, UINT feature_level_count,
                                 UINT sdk_version, ID3D11Device** device,
                                 D3D_FEATURE_LEVEL* chosen_level,
                                 ID3D11DeviceContext** immediate_context);
