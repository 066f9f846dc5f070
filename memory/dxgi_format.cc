/*
 * Translates a memory format into a DXGI format with one stateless switch, so the result depends
 * on the argument alone.
 */
#include "memory/dxgi_format.h"

namespace varkon {

DXGI_FORMAT ToDxgiFormat(MemoryFormat format) {
  switch (format) {
    // UNORM makes a shader read the byte as 0 to 1, so 255 reads as 1.0; kInt8 below keeps its
    // integer value.
    case MemoryFormat::kL:
      return DXGI_FORMAT_R8_UNORM;
    case MemoryFormat::kUint16:
      return DXGI_FORMAT_R16_UINT;
    case MemoryFormat::kNv12:
      return DXGI_FORMAT_NV12;
    case MemoryFormat::kRgba:
      return DXGI_FORMAT_R8G8B8A8_UNORM;
    case MemoryFormat::kBgra:
      return DXGI_FORMAT_B8G8R8A8_UNORM;
    case MemoryFormat::kYuva:
      return DXGI_FORMAT_AYUV;
    case MemoryFormat::kInt8:
      return DXGI_FORMAT_R8_SINT;
    case MemoryFormat::kInt32:
      return DXGI_FORMAT_R32_SINT;
    case MemoryFormat::kFloat16:
      return DXGI_FORMAT_R16_FLOAT;
    case MemoryFormat::kFloat32:
      return DXGI_FORMAT_R32_FLOAT;
    default:
      return DXGI_FORMAT_UNKNOWN;
  }
}

}  // namespace varkon
