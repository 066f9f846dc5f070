// DeviceHandle: the non-owning handles of one device kind that a context hands out.
#pragma once

#include "level_zero/ze_types.h"
#include "platform/d2d1/d2d1_1.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"
#include "platform/mf/mfobjects.h"

namespace varkon {

// Valid while the context that gave them lives; the context holds the references. A Level
// Zero result fills only the four Level Zero handles, any other kind only the five others.
struct DeviceHandle {
  ze_driver_handle_t ze_driver = nullptr;
  ze_device_handle_t ze_device = nullptr;
  ze_context_handle_t ze_context = nullptr;
  ze_command_queue_handle_t ze_queue = nullptr;
  ID2D1Device* d2d_device = nullptr;
  ID3D11Device* d3d11_device = nullptr;
  ID3D12Device* d3d12_device = nullptr;
  ID3D12CommandQueue* d3d12_queue = nullptr;
  IMFDXGIDeviceManager* mf_manager = nullptr;
};

}  // namespace varkon
