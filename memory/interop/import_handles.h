// What the Direct3D imports into Level Zero share: the import serial stamped on a resource
// and an NT handle closed on every path.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/windows_types.h"
#include "platform/handle/handleapi.h"

namespace varkon::internal {

// Private data of a resource already imported: its import serial.
inline constexpr GUID kImportSerialKey = {
    0x5E1A1C0B, 0x2F4D, 0x4A71, {0x9C, 0x3E, 0x61, 0x0D, 0x8B, 0x27, 0x44, 0x19}};

uint64_t NextImportSerial();

// The serial stamped on the resource, 0 when it has none.
template <typename Resource>
uint64_t FindImportSerial(Resource* resource) {
  uint64_t serial = 0;
  UINT size = sizeof serial;
  if (SUCCEEDED(resource->GetPrivateData(kImportSerialKey, &size, &serial)) &&
      size == sizeof serial) {
    return serial;
  }
  return 0;
}

template <typename Resource>
void StampImportSerial(Resource* resource, uint64_t serial) {
  resource->SetPrivateData(kImportSerialKey, sizeof serial, &serial);
}

// The serial stamped on the resource, stamping a new one when it has none yet. Serials never
// repeat in the process, so a cache entry can never be taken for a resource made later at
// the address of a released one.
template <typename Resource>
uint64_t ImportSerial(Resource* resource) {
  uint64_t serial = FindImportSerial(resource);
  if (serial != 0) return serial;
  serial = NextImportSerial();
  StampImportSerial(resource, serial);
  return serial;
}

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace varkon::internal
