// Direct3D 12 devices and command queues (the subset the system calls).
#pragma once

#include "platform/com/unknwn.h"
#include "platform/d3d11/d3dcommon.h"
#include "platform/dxgi/dxgi1_2.h"

inline constexpr HRESULT D3D12_ERROR_ADAPTER_NOT_FOUND = static_cast<HRESULT>(0x887E0001);
inline constexpr HRESULT D3D12_ERROR_DRIVER_VERSION_MISMATCH = static_cast<HRESULT>(0x887E0002);

enum D3D12_COMMAND_LIST_TYPE {
  D3D12_COMMAND_LIST_TYPE_DIRECT = 0,
  D3D12_COMMAND_LIST_TYPE_BUNDLE = 1,
  D3D12_COMMAND_LIST_TYPE_COMPUTE = 2,
  D3D12_COMMAND_LIST_TYPE_COPY = 3,
};

enum D3D12_COMMAND_QUEUE_PRIORITY {
  D3D12_COMMAND_QUEUE_PRIORITY_NORMAL = 0,
  D3D12_COMMAND_QUEUE_PRIORITY_HIGH = 100,
};

enum D3D12_COMMAND_QUEUE_FLAGS {
  D3D12_COMMAND_QUEUE_FLAG_NONE = 0,
  D3D12_COMMAND_QUEUE_FLAG_DISABLE_GPU_TIMEOUT = 1,
};

enum D3D12_FEATURE {
  D3D12_FEATURE_D3D12_OPTIONS = 0,
  D3D12_FEATURE_ARCHITECTURE = 1,
  D3D12_FEATURE_FORMAT_SUPPORT = 3,
  D3D12_FEATURE_FORMAT_INFO = 5,
  D3D12_FEATURE_ARCHITECTURE1 = 16,
};

struct D3D12_FEATURE_DATA_ARCHITECTURE1 {
  UINT NodeIndex;
  BOOL TileBasedRenderer;
  BOOL UMA;
  BOOL CacheCoherentUMA;
  BOOL IsolatedMMU;
};

struct D3D12_COMMAND_QUEUE_DESC {
  D3D12_COMMAND_LIST_TYPE Type;
  INT Priority;
  D3D12_COMMAND_QUEUE_FLAGS Flags;
  UINT NodeMask;
};

struct ID3D12Object : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 1);
  using Base = IUnknown;
};

struct ID3D12DeviceChild : ID3D12Object {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 2);
  using Base = ID3D12Object;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) = 0;
};

struct ID3D12Pageable : ID3D12DeviceChild {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 3);
  using Base = ID3D12DeviceChild;
};

enum D3D12_RESOURCE_DIMENSION {
  D3D12_RESOURCE_DIMENSION_UNKNOWN = 0,
  D3D12_RESOURCE_DIMENSION_BUFFER = 1,
  D3D12_RESOURCE_DIMENSION_TEXTURE1D = 2,
  D3D12_RESOURCE_DIMENSION_TEXTURE2D = 3,
  D3D12_RESOURCE_DIMENSION_TEXTURE3D = 4,
};

enum D3D12_TEXTURE_LAYOUT {
  D3D12_TEXTURE_LAYOUT_UNKNOWN = 0,
  D3D12_TEXTURE_LAYOUT_ROW_MAJOR = 1,
  D3D12_TEXTURE_LAYOUT_64KB_UNDEFINED_SWIZZLE = 2,
  D3D12_TEXTURE_LAYOUT_64KB_STANDARD_SWIZZLE = 3,
};

enum D3D12_RESOURCE_FLAGS {
  D3D12_RESOURCE_FLAG_NONE = 0,
  D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1,
  D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2,
  D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4,
  D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE = 0x8,
  D3D12_RESOURCE_FLAG_ALLOW_CROSS_ADAPTER = 0x10,
  D3D12_RESOURCE_FLAG_ALLOW_SIMULTANEOUS_ACCESS = 0x20,
};

struct D3D12_RESOURCE_DESC {
  D3D12_RESOURCE_DIMENSION Dimension;
  UINT64 Alignment;
  UINT64 Width;
  UINT Height;
  UINT16 DepthOrArraySize;
  UINT16 MipLevels;
  DXGI_FORMAT Format;
  DXGI_SAMPLE_DESC SampleDesc;
  D3D12_TEXTURE_LAYOUT Layout;
  D3D12_RESOURCE_FLAGS Flags;
};

struct ID3D12Resource : ID3D12Pageable {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 6);
  using Base = ID3D12Pageable;
  virtual D3D12_RESOURCE_DESC STDMETHODCALLTYPE GetDesc() = 0;
};

struct ID3D12CommandQueue : ID3D12Pageable {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 4);
  using Base = ID3D12Pageable;
  virtual D3D12_COMMAND_QUEUE_DESC STDMETHODCALLTYPE GetDesc() = 0;
};

struct ID3D12Device : ID3D12Object {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x12, 5);
  using Base = ID3D12Object;
  virtual UINT STDMETHODCALLTYPE GetNodeCount() = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCommandQueue(const D3D12_COMMAND_QUEUE_DESC* desc,
                                                       REFIID riid, void** queue) = 0;
  virtual LUID STDMETHODCALLTYPE GetAdapterLuid() = 0;
  // The architecture record (unified memory as the adapter reports it); other features give
  // E_INVALIDARG.
  virtual HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D12_FEATURE feature, void* data,
                                                        UINT size) = 0;
  // Opens what a shared handle names (a resource shared by a Direct3D 11 device) as riid.
  virtual HRESULT STDMETHODCALLTYPE OpenSharedHandle(HANDLE handle, REFIID riid, void** object) = 0;
};

// Null adapter: the first adapter of the system.
HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum_feature_level,
                                 REFIID riid, void** device);
