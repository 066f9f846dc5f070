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

struct ID3D11DeviceContext;

struct ID3D11Device : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x11, 1);
  using Base = IUnknown;
  virtual D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() = 0;
  virtual UINT STDMETHODCALLTYPE GetCreationFlags() = 0;
};

// Creates a device on the adapter (driver type D3D_DRIVER_TYPE_UNKNOWN), or without one on the
// first adapter (D3D_DRIVER_TYPE_HARDWARE). The immediate context is not offered here.
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type,
                                 HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* feature_levels, UINT feature_level_count,
                                 UINT sdk_version, ID3D11Device** device,
                                 D3D_FEATURE_LEVEL* chosen_level,
                                 ID3D11DeviceContext** immediate_context);
