// Context: the one place device handles come from, one per caller device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "device/device_handle.h"
#include "level_zero/ze_api.h"
#include "framework/statusor.h"
#include "memory/device_type.h"

namespace varkon {

class KernelPool;

// Created by the session holder over the caller's Direct3D 11 or 12 device (a reference is
// added and kept for the context's life). Every device of another kind is created the first
// time anyone asks for it, under the process-wide device mutex, and kept until destruction;
// a failed creation leaves the handle null and is tried again at the next request. Never copied.
//
// Each context owns a kernel pool that knows every embedded GPU program from construction on
// and builds one when a kernel of it is first asked for. The pool's kernels and modules are
// released before the context's devices, even when someone else still holds the pool.
class Context {
 public:
  class ContextImpl;

  // Null is accepted: the Direct3D 11 device is then created when first asked for.
  explicit Context(ID3D11Device* device11);
  // With `create_11on12`, a Direct3D 11 device layered on device12 is made at once.
  explicit Context(ID3D12Device* device12, bool create_11on12 = false);
  virtual ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The handles of a kind (d2d, d3d11, d3d12, msmf, l0), created if needed. Fails only with
  // −15 when the Direct3D 12 queue cannot be made and −6 for any other kind.
  StatusOr<DeviceHandle> GetDeviceHandle(DeviceType type);

  // Kernel layer: names are "program::kernel"; the pool does its own locking.
  std::shared_ptr<KernelPool> GetKernelPool() const;
  // With `fresh` a kernel object of the caller's own, which the caller destroys; else the
  // pool's shared one. The pool's failures come back unchanged.
  StatusOr<ze_kernel_handle_t> GetL0Kernel(std::string_view name, bool fresh);
  // GB_TILE_X, GB_TILE_Y, GB_TILE_Z of a built kernel; zeros when it is not built.
  std::array<uint32_t, 3> GetKernelTileSize(std::string_view name);
  // An integer flag of a built kernel; 0 when the kernel is not built or has no such flag.
  int32_t GetKernelFlag(std::string_view name, std::string_view key);
  void SetKernelBuildThreads(uint32_t count);
  // Stops the builds in flight; later queries build again.
  void CancelKernelBuild();

 private:
  // The last step of both constructors.
  void InitKernelPoolOrRelease();

  std::unique_ptr<ContextImpl> impl_;
};

}  // namespace varkon
