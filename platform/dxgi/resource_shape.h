// ResourceShape: what a stand-in resource is and how its bytes lie in memory, shared by the
// Direct3D 11 and 12 stand-ins and carried along with a shared handle.
#pragma once

#include <cstdint>

#include "platform/dxgi/dxgiformat.h"

namespace varkon::platform {

enum class ResourceDimension : uint32_t {
  kBuffer = 1,
  kTexture1D = 2,
  kTexture2D = 3,
  kTexture3D = 4
};

struct ResourceShape {
  ResourceDimension dimension = ResourceDimension::kBuffer;
  uint64_t width = 0;  // bytes of a buffer, pixels of a texture row
  uint32_t height = 1;
  uint32_t depth = 1;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  // Subresource 0: rows of a texture are packed (an NV12 texture's chroma rows follow its luma
  // rows at the same pitch), the way the Level Zero driver lays out an imported image.
  uint32_t row_pitch = 0;
  uint32_t slice_pitch = 0;
  uint64_t size = 0;
};

// Bytes of one pixel of a format the stand-ins store (the luma sample of a planar format);
// 0 for formats they do not offer.
uint32_t FormatPixelBytes(DXGI_FORMAT format);
// Formats with a half-height, interleaved chroma plane after the luma plane.
bool IsPlanar420(DXGI_FORMAT format);

inline ResourceShape BufferShape(uint64_t bytes) {
  ResourceShape shape;
  shape.width = bytes;
  shape.row_pitch = static_cast<uint32_t>(bytes);
  shape.slice_pitch = static_cast<uint32_t>(bytes);
  shape.size = bytes;
  return shape;
}

// The packed layout of a texture; false for a format without pixel bytes, a zero size, or odd
// sizes of a planar format.
bool TextureShape(ResourceDimension dimension, uint64_t width, uint32_t height, uint32_t depth,
                  DXGI_FORMAT format, ResourceShape* shape);

}  // namespace varkon::platform
