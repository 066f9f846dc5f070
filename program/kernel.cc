/*
 * Copies, moves and destroys a kernel handle, keeping the COM reference count right when the
 * handle is a d3d11 shader. Each special member goes through AddReference and ReleaseReference,
 * which do nothing for other device types or a null handle.
 */
#include "program/kernel.h"

#include <utility>

#include "platform/com/unknwn.h"

namespace varkon {

Kernel::Kernel(void* handle, DeviceType type, std::shared_ptr<const Json::Value> flags)
    : handle_(handle), type_(type), flags_(std::move(flags)) {
  // Takes a reference of its own; the one the caller holds is not taken over.
  AddReference();
}

Kernel::Kernel(const Kernel& other)
    : handle_(other.handle_), type_(other.type_), flags_(other.flags_) {
  AddReference();
}

Kernel::Kernel(Kernel&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      type_(std::exchange(other.type_, DeviceType::kNumberOfViewDefined)),
      flags_(std::move(other.flags_)) {}

Kernel& Kernel::operator=(const Kernel& other) {
  if (this != &other) {
    // The release reads handle_ and type_, so it must come before they are overwritten. A shader
    // held by both sides goes up, then down, and keeps its count.
    other.AddReference();
    ReleaseReference();
    handle_ = other.handle_;
    type_ = other.type_;
    flags_ = other.flags_;
  }
  return *this;
}

Kernel& Kernel::operator=(Kernel&& other) noexcept {
  if (this != &other) {
    ReleaseReference();
    handle_ = std::exchange(other.handle_, nullptr);
    type_ = std::exchange(other.type_, DeviceType::kNumberOfViewDefined);
    flags_ = std::move(other.flags_);
  }
  return *this;
}

Kernel::~Kernel() { ReleaseReference(); }

const Json::Value& Kernel::flags() const {
  static const Json::Value kNoFlags(Json::objectValue);
  return flags_ ? *flags_ : kNoFlags;
}

void Kernel::AddReference() const {
  if (type_ == DeviceType::kD3d11 && handle_ != nullptr) static_cast<IUnknown*>(handle_)->AddRef();
}

void Kernel::ReleaseReference() {
  if (type_ == DeviceType::kD3d11 && handle_ != nullptr) static_cast<IUnknown*>(handle_)->Release();
}

}  // namespace varkon
