// IUnknown, interface ids and the COM result macros, declared for Linux.
#pragma once

#include <type_traits>

#include "platform/base/windows_types.h"

#define STDMETHODCALLTYPE
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

inline constexpr HRESULT S_FALSE = 1;

using IID = GUID;
using REFIID = const IID&;
using REFGUID = const GUID&;

// Every interface names its own id as kIid and its parent interface as Base, so that
// QueryInterface can answer for the whole chain of an interface.
struct IUnknown {
  static constexpr IID kIid = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Objects go away through Release only.
  ~IUnknown() = default;
};

// The id of an interface type (types only, not expressions).
#define __uuidof(T) (T::kIid)

template <typename T>
void** IID_PPV_ARGS_Helper(T** pp) {
  return reinterpret_cast<void**>(pp);
}
// The id and the output address of an interface pointer variable, as one argument pair.
#define IID_PPV_ARGS(pp) \
  std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>::kIid, IID_PPV_ARGS_Helper(pp)

// Interface ids of the stand-in: a fixed prefix, the area and a serial number.
#define VARKON_PLATFORM_IID(area, n)                          \
  IID {                                                       \
    0x766B0000u | (area), 0x0000, static_cast<uint16_t>(n), { \
      0x76, 0x61, 0x72, 0x6B, 0x6F, 0x6E, 0, 0                \
    }                                                         \
  }
