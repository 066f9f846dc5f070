// Kernel: one built kernel as the pool hands it out: native handle, device type and flags.
#pragma once

#include <memory>

#include <json/value.h>

#include "memory/device_type.h"

namespace varkon {

// A value type. For d3d11 the handle is a counted COM reference (an IUnknown shader): every
// copy holds one. Level Zero handles and bytecode pointers are not counted; they belong to the
// pool or, for fresh kernels, to the caller. A moved-from kernel is empty (device type 13).
class Kernel {
 public:
  Kernel() = default;
  Kernel(void* handle, DeviceType type, std::shared_ptr<const Json::Value> flags);
  Kernel(const Kernel& other);
  Kernel(Kernel&& other) noexcept;
  Kernel& operator=(const Kernel& other);
  Kernel& operator=(Kernel&& other) noexcept;
  ~Kernel();

  void* handle() const { return handle_; }
  DeviceType type() const { return type_; }
  // The program's flags, parsed once and shared by all its kernels; an empty object when none.
  const Json::Value& flags() const;
  const std::shared_ptr<const Json::Value>& shared_flags() const { return flags_; }

 private:
  void AddReference() const;
  void ReleaseReference();

  void* handle_ = nullptr;
  DeviceType type_ = DeviceType::kNumberOfViewDefined;
  std::shared_ptr<const Json::Value> flags_;
};

}  // namespace varkon
