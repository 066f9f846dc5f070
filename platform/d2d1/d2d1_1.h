// Direct2D factories and devices (the subset the system calls), with the Direct2D result codes.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/dxgi/dxgi1_2.h"

// The top bit is set in each of these codes, so the cast gives a negative HRESULT and FAILED is
// true for it.
inline constexpr HRESULT D2DERR_WRONG_STATE = static_cast<HRESULT>(0x88990001);
inline constexpr HRESULT D2DERR_NOT_INITIALIZED = static_cast<HRESULT>(0x88990002);
inline constexpr HRESULT D2DERR_INVALID_CALL = static_cast<HRESULT>(0x8899000A);
inline constexpr HRESULT D2DERR_NO_HARDWARE_DEVICE = static_cast<HRESULT>(0x8899000B);

// D2D1CreateFactory refuses a value outside these two with E_INVALIDARG.
enum D2D1_FACTORY_TYPE {
  D2D1_FACTORY_TYPE_SINGLE_THREADED = 0,
  D2D1_FACTORY_TYPE_MULTI_THREADED = 1,
};

enum D2D1_DEBUG_LEVEL {
  D2D1_DEBUG_LEVEL_NONE = 0,
  D2D1_DEBUG_LEVEL_ERROR = 1,
  D2D1_DEBUG_LEVEL_WARNING = 2,
  D2D1_DEBUG_LEVEL_INFORMATION = 3,
};

struct D2D1_FACTORY_OPTIONS {
  D2D1_DEBUG_LEVEL debugLevel;
};

// Declared early because ID2D1Resource::GetFactory names it before its definition.
struct ID2D1Factory;

struct ID2D1Resource : IUnknown {
  // Area 0x2D and serial 1 give 0x766B002D as the first field and 1 as the third. Serials must
  // differ within an area, or QueryInterface could not tell two interfaces apart.
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x2D, 1);
  using Base = IUnknown;
  // Adds a reference to the factory.
  virtual void STDMETHODCALLTYPE GetFactory(ID2D1Factory** factory) = 0;
};

struct ID2D1Device : ID2D1Resource {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x2D, 2);
  using Base = ID2D1Resource;
};

struct ID2D1Factory : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x2D, 3);
  using Base = IUnknown;
};

struct ID2D1Factory1 : ID2D1Factory {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x2D, 4);
  using Base = ID2D1Factory;
  // The device holds a reference to the DXGI device.
  virtual HRESULT STDMETHODCALLTYPE CreateDevice(IDXGIDevice* dxgi_device,
                                                 ID2D1Device** device) = 0;
};

// On success the caller owns one reference to the interface that riid asks for.
HRESULT WINAPI D2D1CreateFactory(D2D1_FACTORY_TYPE factory_type, REFIID riid,
                                 const D2D1_FACTORY_OPTIONS* options, void** factory);
