// Memory and InjectInfo: a block of memory as a lock hands it out or an injection hands
// it over.
#pragma once

#include <cstdint>
#include <functional>
#include <typeindex>
#include <typeinfo>

#include "memory/shape.h"

namespace varkon {

// The injection record, owned by the party that injects and read only during the
// injection.
struct InjectInfo {
  // Frees the injected memory; called by the receiving view with the data and with the
  // plane views when it lets them go. Empty when a cache or the caller owns the memory.
  std::function<void(void*)> release;
  // true for memory two views share; false for caller memory bound anew on every frame.
  bool shared = false;
  // What the data handle is (a plain pointer, a Level Zero image, a Direct3D resource).
  std::type_index type = typeid(void*);
};

struct Memory {
  // The host address of a lock; in an injection the pointer or native handle.
  void* data = nullptr;
  // The plane views of an injected NV12 Level Zero image, else null.
  void* plane_y = nullptr;
  void* plane_uv = nullptr;
  uint64_t size = 0;
  // Byte pitches, innermost first: row, slice, then (Level Zero) the total size.
  Shape strides;
  // Null in every lock result.
  InjectInfo* inject = nullptr;
};

}  // namespace varkon
