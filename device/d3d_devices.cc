/*
 * Creates the graphics devices and opens a Direct3D 11 resource on Direct3D 12, with no state kept
 * between calls. The two creators that take a vendor run the same adapter search first, then try
 * up to twice: on the adapter found, then on the default one. The layered, Direct2D and Media
 * Foundation steps instead build on a device the caller passes in. Depending on the function, a
 * failure reaches the caller as a null pointer, a Status or a plain HRESULT.
 */
#include "device/d3d_devices.h"

#include <fmt/format.h>

#include "framework/make_status.h"
#include "logging/hresult.h"
#include "logging/log.h"
#include "platform/d3d11/d3d10.h"
#include "platform/d3d11/d3d11on12.h"
#include "platform/dxgi/dxgi1_2.h"
#include "platform/handle/handleapi.h"
#include "platform/mf/mfapi.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

// Shared by the plain and the layered device. The two bits are 0x20 and 0x800, so the failure line
// prints the flags as 2080.
constexpr UINT kD3D11Flags = D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_VIDEO_SUPPORT;
// Tried in order: 11_1 is granted where it is available, and 11_0 is the lowest level accepted.
constexpr D3D_FEATURE_LEVEL kD3D11Levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
constexpr UINT kD3D11LevelCount = sizeof kD3D11Levels / sizeof kD3D11Levels[0];
constexpr D3D12_COMMAND_QUEUE_DESC kDirectQueueDesc = {D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                       D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                                       D3D12_COMMAND_QUEUE_FLAG_NONE, 0};

// HRESULT is signed, so a failure code would be formatted as a negative number. After the cast,
// E_OUTOFMEMORY prints as 0X8007000E under {:#010X}, where the width of 10 includes the prefix.
uint32_t Raw(HRESULT hr) { return static_cast<uint32_t>(hr); }

// The first adapter of the vendor, left null when none matches. False only when there is no
// factory to search with.
bool FindAdapter(uint16_t vendor, ComPtr<IDXGIAdapter1>* found) {
  ComPtr<IDXGIFactory2> factory;
  const HRESULT hr = CreateDXGIFactory2(0, IID_PPV_ARGS(&factory));
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "Failed CreateDXGIFactory2: {}", HResult{hr});
    return false;
  }
  // The loop needs no bound because EnumAdapters1 fails one past the last adapter. With two
  // adapters and no match it is called with 0, 1 and 2.
  for (UINT i = 0;; ++i) {
    ComPtr<IDXGIAdapter1> adapter;
    if (FAILED(factory->EnumAdapters1(i, adapter.GetAddressOf()))) break;
    DXGI_ADAPTER_DESC1 desc = {};
    // An adapter that cannot be described is passed over and the search goes on.
    if (FAILED(adapter->GetDesc1(&desc))) continue;
    if (desc.VendorId == vendor) {
      VARKON_LOG(kLogDebug, L"Found adapter {}", static_cast<const wchar_t*>(desc.Description));
      *found = std::move(adapter);
      break;
    }
  }
  // Reached with or without a match, so a caller has to look at the pointer to learn whether an
  // adapter was found.
  return true;
}

}  // namespace

ComPtr<ID3D11Device> CreateD3D11Device(uint16_t preferred_vendor) {
  ComPtr<IDXGIAdapter1> adapter;
  // Without a factory no device is attempted, not even on the default adapter.
  if (!FindAdapter(preferred_vendor, &adapter)) return nullptr;
  ComPtr<ID3D11Device> device;
  // An explicit adapter requires the unknown driver type.
  HRESULT hr = D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, kD3D11Flags,
                                 kD3D11Levels, kD3D11LevelCount, D3D11_SDK_VERSION,
                                 device.GetAddressOf(), nullptr, nullptr);
  // Reached when the chosen adapter fails and also when none was found, since a null adapter with
  // the unknown driver type is refused. The retry overwrites the first error, so only the second
  // HRESULT can be logged.
  if (FAILED(hr)) {
    hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, kD3D11Flags, kD3D11Levels,
                           kD3D11LevelCount, D3D11_SDK_VERSION, device.ReleaseAndGetAddressOf(),
                           nullptr, nullptr);
  }
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "Failed D3D11CreateDevice (adapter: {}, flags: {}): {}",
               fmt::ptr(adapter.Get()), kD3D11Flags, HResult{hr});
    return nullptr;
  }
  return device;
}

ComPtr<ID3D12Device> CreateD3D12Device(uint16_t preferred_vendor) {
  ComPtr<IDXGIAdapter1> adapter;
  if (!FindAdapter(preferred_vendor, &adapter)) return nullptr;
  ComPtr<ID3D12Device> device;
  // A null adapter already means the default one here, so without a vendor match this first call
  // can succeed and no retry follows.
  HRESULT hr = D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device));
  if (FAILED(hr)) hr = D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device));
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "Failed D3D12CreateDevice (adapter: {}): {}", fmt::ptr(adapter.Get()),
               HResult{hr});
    return nullptr;
  }
  return device;
}

ComPtr<ID3D11Device> CreateD3D11On12Device(ID3D12Device* device12) {
  ComPtr<ID3D12CommandQueue> queue;
  // A missing caller device is refused like a failed queue instead of being dereferenced.
  HRESULT hr = device12 == nullptr
                   ? E_POINTER
                   : device12->CreateCommandQueue(&kDirectQueueDesc, IID_PPV_ARGS(&queue));
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "Failed CreateCommandQueue: {}", HResult{hr});
    return nullptr;
  }
  // The array only borrows the queue; the local ComPtr holds its reference until the function
  // returns.
  IUnknown* queues[] = {queue.Get()};
  ComPtr<ID3D11Device> device;
  hr = D3D11On12CreateDevice(device12, kD3D11Flags, kD3D11Levels, kD3D11LevelCount, queues, 1, 0,
                             device.GetAddressOf(), nullptr, nullptr);
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "Failed D3D11On12CreateDevice (device12: {}): {}", fmt::ptr(device12),
               HResult{hr});
    return nullptr;
  }
  return device;
}

ComPtr<ID2D1Device> CreateD2DDevice(ID3D11Device* device11) {
  ComPtr<ID2D1Factory1> factory;
  const D2D1_FACTORY_OPTIONS options = {D2D1_DEBUG_LEVEL_NONE};
  // The options come between the interface id and the output pointer, so the IID_PPV_ARGS pair
  // does not fit. A single-threaded factory does no locking, so calls on it and its objects have
  // to be serialized by the callers.
  HRESULT hr = D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory1),
                                 &options, IID_PPV_ARGS_Helper(&factory));
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "Failed Create D2D1Factory: {}", HResult{hr});
    return nullptr;
  }
  ComPtr<IDXGIDevice> dxgi_device;
  // The result is not looked at: for a null device or a failed query dxgi_device stays null, and
  // the HRESULT of CreateDevice decides.
  if (device11 != nullptr) device11->QueryInterface(IID_PPV_ARGS(&dxgi_device));
  ComPtr<ID2D1Device> device;
  hr = factory->CreateDevice(dxgi_device.Get(), device.GetAddressOf());
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "Failed D2D1CreateDevice (dxgidevice: {}): {}",
               fmt::ptr(dxgi_device.Get()), HResult{hr});
    return nullptr;
  }
  return device;
}

Status CreateMFDeviceManager(ID3D11Device* device11, ComPtr<IMFDXGIDeviceManager>* manager) {
  ComPtr<ID3D10Multithread> multithread;
  // The slot is written only after this query succeeds, so a manager already in it survives a null
  // device or one without ID3D10Multithread.
  HRESULT hr =
      device11 == nullptr ? E_POINTER : device11->QueryInterface(IID_PPV_ARGS(&multithread));
  if (FAILED(hr)) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>("Failed Query ID3D10Multithread {:#010X}",
                                                         Raw(hr));
  }
  // The manager hands the device to other threads.
  multithread->SetMultithreadProtected(TRUE);
  UINT token = 0;
  // Releases the slot's previous manager. The token filled in here belongs to the new one, and
  // ResetDevice has to be given the same token.
  hr = MFCreateDXGIDeviceManager(&token, manager->ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>(
        "Failed MFCreateDXGIDeviceManager {:#010X}", Raw(hr));
  }
  hr = (*manager)->ResetDevice(device11, token);
  if (FAILED(hr)) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>("Failed ResetDevice {:#010X}", Raw(hr));
  }
  return OkStatus();
}

HRESULT OpenD3D11ResourceOnD3D12(ID3D12Device* device12, ID3D11Resource* resource, REFIID riid,
                                 void** object) {
  ComPtr<IDXGIResource1> dxgi_resource;
  HRESULT hr =
      resource == nullptr ? E_POINTER : resource->QueryInterface(IID_PPV_ARGS(&dxgi_resource));
  if (FAILED(hr)) {
    VARKON_LOG(kLogError, "The driver doesn't support DXGI 1.2");
    return hr;
  }
  HANDLE handle = nullptr;
  hr = dxgi_resource->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle);
  if (FAILED(hr)) {
    VARKON_LOG(kLogError,
               "Fail to create shared handle. The resource must have "
               "D3D11_RESOURCE_MISC_SHARED_NTHANDLE flag");
    return hr;
  }
  hr = device12 == nullptr ? E_POINTER : device12->OpenSharedHandle(handle, riid, object);
  // Closed whether or not the open succeeded; an opened object keeps the memory alive without the
  // handle. A failed open is not logged here, only returned.
  CloseHandle(handle);
  return hr;
}

}  // namespace varkon
