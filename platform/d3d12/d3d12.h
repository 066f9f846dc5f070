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
};

// Null adapter: the first adapter of the system.
HRESULT WINAPI D3D12CreateDevice(IUnknown* adapter, D3D_FEATURE_LEVEL minimum_feature_level,
                                 REFIID riid, void** device);
