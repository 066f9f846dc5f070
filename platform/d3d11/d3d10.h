// ID3D10Multithread: the thread protection switch of a Direct3D 11 device.
#pragma once

#include "platform/com/unknwn.h"

struct ID3D10Multithread : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10A, 1);
  using Base = IUnknown;
  virtual void STDMETHODCALLTYPE Enter() = 0;
  virtual void STDMETHODCALLTYPE Leave() = 0;
  // Returns the previous setting.
  virtual BOOL STDMETHODCALLTYPE SetMultithreadProtected(BOOL protect) = 0;
  virtual BOOL STDMETHODCALLTYPE GetMultithreadProtected() = 0;
};
