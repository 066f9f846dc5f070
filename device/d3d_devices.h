// Creation of the Windows graphics devices a context hands out: Direct3D 11 and 12, 11-on-12,
// Direct2D and the Media Foundation device manager.
#pragma once

#include <cstdint>

#include "framework/status.h"
#include "platform/d2d1/d2d1_1.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"
#include "platform/mf/mfobjects.h"
#include "platform/wrl/client.h"

namespace varkon {

// Each creator logs its own failure at error level and returns null; the references it took
// along the way are released on every path. Callers hold the device mutex.

// On the first adapter of the preferred vendor, else on the default adapter.
Microsoft::WRL::ComPtr<ID3D11Device> CreateD3D11Device(uint16_t preferred_vendor);
Microsoft::WRL::ComPtr<ID3D12Device> CreateD3D12Device(uint16_t preferred_vendor);
// A Direct3D 11 device layered on the caller's Direct3D 12 device over a direct queue of its own.
Microsoft::WRL::ComPtr<ID3D11Device> CreateD3D11On12Device(ID3D12Device* device12);
Microsoft::WRL::ComPtr<ID2D1Device> CreateD2DDevice(ID3D11Device* device11);
// Writes the manager into the slot; −8 with the failing step. After a failed ResetDevice the
// manager stays in the slot.
Status CreateMFDeviceManager(ID3D11Device* device11,
                             Microsoft::WRL::ComPtr<IMFDXGIDeviceManager>* manager);

// Opens a Direct3D 11 resource made with the shared-NT-handle flag on the Direct3D 12 device
// as riid, through a shared handle that is closed again. Returns the HRESULT of the failing
// step; the Direct3D 12 device is not touched when the resource cannot be shared.
HRESULT OpenD3D11ResourceOnD3D12(ID3D12Device* device12, ID3D11Resource* resource, REFIID riid,
                                 void** object);

}  // namespace varkon
