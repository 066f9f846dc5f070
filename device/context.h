// Context: the one place device handles come from, one per caller device.
#pragma once

#include <memory>

#include "device/device_handle.h"
#include "framework/statusor.h"
#include "memory/device_type.h"

namespace varkon {

// Created by the session holder over the caller's Direct3D 11 or 12 device (a reference is
// added and kept for the context's life). Every device of another kind is created the first
// time anyone asks for it, under the process-wide device mutex, and kept until destruction;
// a failed creation leaves the handle null and is tried again at the next request. Never copied.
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

 private:
  std::unique_ptr<ContextImpl> impl_;
};

}  // namespace varkon
