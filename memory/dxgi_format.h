// The DXGI format of a memory format, shared by the Direct3D 11 and 12 views.
#pragma once

#include "memory/memory_format.h"
#include "platform/dxgi/dxgiformat.h"

namespace varkon {

// DXGI_FORMAT_UNKNOWN for "rgb", "bgr", "yuv", "int64" and "unknown", which no texture holds.
DXGI_FORMAT ToDxgiFormat(MemoryFormat format);

}  // namespace varkon
