// The kernels of a program that has one per surface format (NV12, RGBA, one float channel),
// each looked up and sized on its own; a calculator launches the one of its frame's format.
#pragma once

#include <utility>

#include "contrib/utils/ze_kernel_utils.h"
#include "memory/memory_format.h"

namespace varkon {

struct FormatKernelNames {
  const char* nv12;
  const char* rgba;
  const char* float32;
};

struct FormatKernels {
  KernelInfo nv12, rgba, float32;

  // The record and name for `format`; both null for a format the program lacks.
  std::pair<KernelInfo*, const char*> For(MemoryFormat format, const FormatKernelNames& names) {
    switch (format) {
      case MemoryFormat::kNv12:
        return {&nv12, names.nv12};
      case MemoryFormat::kRgba:
        return {&rgba, names.rgba};
      case MemoryFormat::kFloat32:
        return {&float32, names.float32};
      default:
        return {nullptr, nullptr};
    }
  }
};

}  // namespace varkon
