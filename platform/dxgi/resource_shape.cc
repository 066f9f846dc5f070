/*
 * Works out how a texture's bytes lie in memory, with no padding between rows or slices.
 * TextureShape looks up the pixel size, refuses what cannot be laid out, then derives row pitch,
 * slice pitch and total size from one another. A format that FormatPixelBytes does not list is
 * refused there through its 0.
 */
#include "platform/dxgi/resource_shape.h"

namespace varkon::platform {

uint32_t FormatPixelBytes(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SINT:
    case DXGI_FORMAT_NV12:
      return 1;
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_P010:
    case DXGI_FORMAT_P016:
      return 2;
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_AYUV:
      return 4;
    default:
      return 0;
  }
}

bool IsPlanar420(DXGI_FORMAT format) {
  return format == DXGI_FORMAT_NV12 || format == DXGI_FORMAT_P010 || format == DXGI_FORMAT_P016;
}

bool TextureShape(ResourceDimension dimension, uint64_t width, uint32_t height, uint32_t depth,
                  DXGI_FORMAT format, ResourceShape* shape) {
  const uint32_t pixel = FormatPixelBytes(format);
  if (pixel == 0 || width == 0 || height == 0 || depth == 0) return false;
  // Chroma is halved in both directions, so an odd width or height would leave half a chroma
  // sample.
  if (IsPlanar420(format) &&
      (dimension != ResourceDimension::kTexture2D || width % 2 != 0 || height % 2 != 0)) {
    return false;
  }
  const uint64_t row = width * pixel;
  // The half-height chroma plane adds half as many rows: 1920x1080 NV12 has 1920-byte rows, 1620
  // of them, and a slice of 3110400 bytes.
  const uint64_t rows = IsPlanar420(format) ? uint64_t{height} * 3 / 2 : height;
  const uint64_t slice = row * rows;
  // The shape stores both pitches in 32 bits. Returning before the first write leaves the caller's
  // shape as it was.
  if (row > UINT32_MAX || slice > UINT32_MAX) return false;
  shape->dimension = dimension;
  shape->width = width;
  shape->height = height;
  shape->depth = depth;
  shape->format = format;
  shape->row_pitch = static_cast<uint32_t>(row);
  shape->slice_pitch = static_cast<uint32_t>(slice);
  shape->size = slice * depth;
  return true;
}

}  // namespace varkon::platform
