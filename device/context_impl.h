// Context::ContextImpl: the device handles a context holds and their creation and release.
#pragma once

#include <cstdint>
#include <memory>

#include "device/context.h"
#include "platform/wrl/client.h"

namespace varkon {

class Context::ContextImpl {
 public:
  explicit ContextImpl(uint16_t preferred_vendor) : preferred_vendor(preferred_vendor) {}
  // Releases whatever is still held.
  ~ContextImpl();
  ContextImpl(const ContextImpl&) = delete;
  ContextImpl& operator=(const ContextImpl&) = delete;

  // Caller holds the device mutex.
  StatusOr<DeviceHandle> GetDeviceHandleLocked(DeviceType type);
  // Under the device mutex: the Direct3D 11 device, Direct2D, Direct3D 12 device, its queue,
  // the device manager, then the Level Zero queue and context; every slot ends null.
  Status Release();
  // Makes the pool and has every registered kernel wrapper register its program in it.
  void InitKernelPool(Context* owner);
  // Warns when someone else still holds the pool, releases its kernels and modules and drops
  // the context's reference.
  void DropKernelPool();

  std::shared_ptr<KernelPool> kernel_pool;

  Microsoft::WRL::ComPtr<ID2D1Device> d2d_device;
  Microsoft::WRL::ComPtr<ID3D11Device> d3d11_device;
  Microsoft::WRL::ComPtr<ID3D12Device> d3d12_device;
  Microsoft::WRL::ComPtr<ID3D12CommandQueue> d3d12_queue;
  Microsoft::WRL::ComPtr<IMFDXGIDeviceManager> mf_manager;
  ze_driver_handle_t ze_driver = nullptr;
  ze_device_handle_t ze_device = nullptr;
  ze_context_handle_t ze_context = nullptr;
  ze_command_queue_handle_t ze_queue = nullptr;
  const uint16_t preferred_vendor;

 private:
  void EnsureD3D11Device();
  DeviceHandle DirectXHandles() const;
};

}  // namespace varkon
