/*
 * Creates device handles on demand and releases them. A request takes the process-wide device
 * mutex, fills the empty slots its kind needs and answers from the slots, so later requests get
 * the same objects. Both constructors end by making the kernel pool, and the destructor empties
 * that pool before the slots are released.
 */
#include "device/context.h"

#include <mutex>

#include "device/context_impl.h"
#include "device/d3d_devices.h"
#include "device/device_mutex.h"
#include "device/gpu_vendor.h"
#include "device/ze_device_selection.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"

namespace varkon {

Context::Context(ID3D11Device* device11) {
  auto impl = std::make_unique<ContextImpl>(GpuVendorId());
  impl->d3d11_device = device11;
  // InitKernelPoolOrRelease works through impl_, so the move has to come first.
  impl_ = std::move(impl);
  InitKernelPoolOrRelease();
}

Context::Context(ID3D12Device* device12, bool create_11on12) {
  auto impl = std::make_unique<ContextImpl>(GpuVendorId());
  impl->d3d12_device = device12;
  if (create_11on12) {
    std::lock_guard lock(DeviceMutex());
    impl->d3d11_device = CreateD3D11On12Device(device12);
  }
  impl_ = std::move(impl);
  InitKernelPoolOrRelease();
}

Context::~Context() {
  impl_->DropKernelPool();
  impl_.reset();
}

void Context::InitKernelPoolOrRelease() {
  try {
    impl_->InitKernelPool(this);
  } catch (...) {
    // ~Context does not run when a constructor throws. Without this step the impl_ member would
    // release the devices before the pool had been emptied.
    impl_->DropKernelPool();
    impl_.reset();
    throw;
  }
}

StatusOr<DeviceHandle> Context::GetDeviceHandle(DeviceType type) {
  std::lock_guard lock(DeviceMutex());
  return impl_->GetDeviceHandleLocked(type);
}

Context::ContextImpl::~ContextImpl() { Release(); }

void Context::ContextImpl::EnsureD3D11Device() {
  // The slot may still be null afterwards, so callers test it before they build on it.
  if (!d3d11_device) d3d11_device = CreateD3D11Device(preferred_vendor);
}

// Reports each DirectX slot that is filled, whatever kind was asked for; the Level Zero fields
// keep their defaults.
DeviceHandle Context::ContextImpl::DirectXHandles() const {
  DeviceHandle handle;
  handle.d2d_device = d2d_device.Get();
  handle.d3d11_device = d3d11_device.Get();
  handle.d3d12_device = d3d12_device.Get();
  handle.d3d12_queue = d3d12_queue.Get();
  handle.mf_manager = mf_manager.Get();
  return handle;
}

StatusOr<DeviceHandle> Context::ContextImpl::GetDeviceHandleLocked(DeviceType type) {
  switch (type) {
    case DeviceType::kD3d11:
      EnsureD3D11Device();
      return DirectXHandles();
    case DeviceType::kD2d:
      EnsureD3D11Device();
      if (d3d11_device && !d2d_device) d2d_device = CreateD2DDevice(d3d11_device.Get());
      return DirectXHandles();
    case DeviceType::kD3d12: {
      if (!d3d12_device) d3d12_device = CreateD3D12Device(preferred_vendor);
      // Device and queue are tested apart: after a failed queue the device stays, and the next
      // request retries the queue alone.
      if (d3d12_device && !d3d12_queue) {
        const D3D12_COMMAND_QUEUE_DESC desc = {D3D12_COMMAND_LIST_TYPE_DIRECT,
                                               D3D12_COMMAND_QUEUE_PRIORITY_NORMAL,
                                               D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
        const HRESULT hr = d3d12_device->CreateCommandQueue(&desc, IID_PPV_ARGS(&d3d12_queue));
        if (FAILED(hr)) {
          return MakeStatus<StatusCode::kD3DInternalError>(
              "Failed to create command queue: 0x{:08X}", static_cast<uint32_t>(hr));
        }
      }
      return DirectXHandles();
    }
    case DeviceType::kMsmf:
      if (!mf_manager) {
        EnsureD3D11Device();
        // A failure is logged through its status; the slot says what was made.
        if (d3d11_device) CreateMFDeviceManager(d3d11_device.Get(), &mf_manager);
      }
      return DirectXHandles();
    case DeviceType::kL0: {
      // The device stands for all four handles: while it is null, each request searches again.
      if (ze_device == nullptr) {
        const ZeContextHandles made = CreateZeContext(-1, -1, -1);
        ze_driver = made.driver;
        ze_device = made.device;
        ze_context = made.context;
        ze_queue = made.queue;
      }
      DeviceHandle handle;
      handle.ze_driver = ze_driver;
      handle.ze_device = ze_device;
      handle.ze_context = ze_context;
      handle.ze_queue = ze_queue;
      return handle;
    }
    default:
      return MakeStatus<StatusCode::kUnsupported>("Get device type {} is not supported", type);
  }
}

// Every slot ends null, so a second call finds nothing left to release.
Status Context::ContextImpl::Release() {
  std::lock_guard lock(DeviceMutex());
  if (d3d11_device) {
    VARKON_LOG(kLogTrace, "DirectX D3D11 Release");
    d3d11_device.Reset();
  }
  if (d2d_device) {
    VARKON_LOG(kLogTrace, "Direct2D Release");
    d2d_device.Reset();
  }
  if (d3d12_device) {
    VARKON_LOG(kLogTrace, "DirectX D3D12 Device Release");
    d3d12_device.Reset();
  }
  d3d12_queue.Reset();
  mf_manager.Reset();
  if (ze_device != nullptr) {
    VARKON_LOG(kLogTrace, "Level-zero Release");
    // The queue goes before the context it belongs to. Driver and device handles are only looked
    // up, never created, so they are just cleared below.
    if (ze_queue != nullptr) CheckZeResult(zeCommandQueueDestroy(ze_queue));
    if (ze_context != nullptr) CheckZeResult(zeContextDestroy(ze_context));
    ze_driver = nullptr;
    ze_device = nullptr;
    ze_context = nullptr;
    ze_queue = nullptr;
  }
  return OkStatus();
}

}  // namespace varkon
