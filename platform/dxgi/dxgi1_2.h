// DXGI factories, adapters, devices and resources (the subset the system calls), with the
// DXGI result codes.
#pragma once

#include "platform/com/unknwn.h"
#include "platform/dxgi/dxgiformat.h"

// The top bit is set in each code, so as a signed HRESULT it is negative and FAILED is true for
// it. The cast is explicit because 0x887A0001 exceeds the largest 32-bit signed value.
inline constexpr HRESULT DXGI_ERROR_INVALID_CALL = static_cast<HRESULT>(0x887A0001);
inline constexpr HRESULT DXGI_ERROR_NOT_FOUND = static_cast<HRESULT>(0x887A0002);
inline constexpr HRESULT DXGI_ERROR_MORE_DATA = static_cast<HRESULT>(0x887A0003);
inline constexpr HRESULT DXGI_ERROR_UNSUPPORTED = static_cast<HRESULT>(0x887A0004);
inline constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = static_cast<HRESULT>(0x887A0005);

inline constexpr DWORD GENERIC_ALL = 0x10000000;
// Access bits that combine with OR: read and write together give 0x80000001.
inline constexpr DWORD DXGI_SHARED_RESOURCE_READ = 0x80000000;
inline constexpr DWORD DXGI_SHARED_RESOURCE_WRITE = 1;

struct LUID {
  DWORD LowPart;
  LONG HighPart;
};

// Only declared, since the interfaces below pass it by pointer and need no layout.
struct SECURITY_ATTRIBUTES;

struct DXGI_SAMPLE_DESC {
  UINT Count;
  UINT Quality;
};

enum DXGI_ADAPTER_FLAG { DXGI_ADAPTER_FLAG_NONE = 0, DXGI_ADAPTER_FLAG_SOFTWARE = 2 };

struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128];
  UINT VendorId;
  UINT DeviceId;
  UINT SubSysId;
  UINT Revision;
  SIZE_T DedicatedVideoMemory;
  SIZE_T DedicatedSystemMemory;
  SIZE_T SharedSystemMemory;
  LUID AdapterLuid;
  UINT Flags;
};

// Each interface carries its own kIid and names its parent as Base, so code can follow the chain
// up to IUnknown at compile time. The second number of the id runs from 1 to 10 here; a new
// interface needs an unused one, or two interfaces would answer to the same id.
struct IDXGIObject : IUnknown {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 1);
  using Base = IUnknown;
  virtual HRESULT STDMETHODCALLTYPE GetParent(REFIID riid, void** parent) = 0;
};

struct IDXGIAdapter : IDXGIObject {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 2);
  using Base = IDXGIObject;
};

struct IDXGIAdapter1 : IDXGIAdapter {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 3);
  using Base = IDXGIAdapter;
  virtual HRESULT STDMETHODCALLTYPE GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
};

struct IDXGIFactory : IDXGIObject {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 4);
  using Base = IDXGIObject;
};

struct IDXGIFactory1 : IDXGIFactory {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 5);
  using Base = IDXGIFactory;
  // DXGI_ERROR_NOT_FOUND past the last adapter.
  virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
};

// Adds no method here, but has its own id, so callers can ask for it by type.
struct IDXGIFactory2 : IDXGIFactory1 {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 6);
  using Base = IDXGIFactory1;
};

struct IDXGIDevice : IDXGIObject {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 7);
  using Base = IDXGIObject;
  // Hands out the base interface; GetDesc1 takes a QueryInterface to IDXGIAdapter1 first.
  virtual HRESULT STDMETHODCALLTYPE GetAdapter(IDXGIAdapter** adapter) = 0;
};

struct IDXGIDeviceSubObject : IDXGIObject {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 8);
  using Base = IDXGIObject;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(REFIID riid, void** device) = 0;
};

struct IDXGIResource : IDXGIDeviceSubObject {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 9);
  using Base = IDXGIDeviceSubObject;
};

struct IDXGIResource1 : IDXGIResource {
  static constexpr IID kIid = VARKON_PLATFORM_IID(0x10, 10);
  using Base = IDXGIResource;
  // An NT handle to the resource's memory; the caller closes it with CloseHandle.
  virtual HRESULT STDMETHODCALLTYPE CreateSharedHandle(const SECURITY_ATTRIBUTES* attributes,
                                                       DWORD access, LPCWSTR name,
                                                       HANDLE* handle) = 0;
};

// A null factory gives E_POINTER, and flags other than 0 and 1 give E_INVALIDARG; in the latter
// case *factory is already null.
HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID riid, void** factory);
