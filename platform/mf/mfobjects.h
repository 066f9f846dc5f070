// IMFDXGIDeviceManager: the Media Foundation manager that shares a Direct3D device.
#pragma once

#include "platform/com/unknwn.h"

struct IMFDXGIDeviceManager : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x3F, 1);
  using Base = IUnknown;
  // Gives the manager the device; the token must be the one the manager was created with.
  virtual HRESULT STDMETHODCALLTYPE ResetDevice(IUnknown* device, UINT reset_token) = 0;
};
