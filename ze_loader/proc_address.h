// Typed look-up of a module export.
#pragma once

#include "platform/dl/libloaderapi.h"

// The export `name` of `module` as a function pointer of type Pfn, or null.
template <typename Pfn>
Pfn ProcAddress(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<Pfn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
