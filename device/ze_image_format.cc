/*
 * Maps memory formats to Level Zero image formats and refuses those whose pixels would not fit.
 * ToZeImageFormat is a table that always answers, falling back to one 8-bit channel.
 * ZeImageFormatForImage takes that answer, measures its pixel with ZeImageFormatPixelBytes and
 * compares it with the memory format's own pixel size, so code that creates images should go
 * through it and not use the table directly.
 */
#include "device/ze_image_format.h"

#include "framework/make_status.h"

namespace varkon {
namespace {

// Braced initialisation fills the fields by position, so the arguments must keep the order layout,
// type, x, y, z, w.
constexpr ze_image_format_t Format(ze_image_format_layout_t layout, ze_image_format_type_t type,
                                   ze_image_format_swizzle_t x, ze_image_format_swizzle_t y,
                                   ze_image_format_swizzle_t z, ze_image_format_swizzle_t w) {
  return ze_image_format_t{layout, type, x, y, z, w};
}

constexpr ze_image_format_swizzle_t R = ZE_IMAGE_FORMAT_SWIZZLE_R;
constexpr ze_image_format_swizzle_t G = ZE_IMAGE_FORMAT_SWIZZLE_G;
constexpr ze_image_format_swizzle_t B = ZE_IMAGE_FORMAT_SWIZZLE_B;
constexpr ze_image_format_swizzle_t A = ZE_IMAGE_FORMAT_SWIZZLE_A;

}  // namespace

// Single-channel rows repeat R in all four components. BGRA shares the RGBA layout and differs
// only in its swizzle, where x takes B and z takes R.
ze_image_format_t ToZeImageFormat(MemoryFormat format) {
  switch (format) {
    case MemoryFormat::kL:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, R, R, R, R);
    case MemoryFormat::kUint16:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_UINT, R, R, R, R);
    case MemoryFormat::kNv12:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, R, G, B, A);
    case MemoryFormat::kRgba:
    case MemoryFormat::kYuva:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, R, G, B, A);
    case MemoryFormat::kBgra:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, B, G, R, A);
    case MemoryFormat::kInt8:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_SINT, R, R, R, R);
    case MemoryFormat::kInt32:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_SINT, R, R, R, R);
    case MemoryFormat::kFloat16:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_16, ZE_IMAGE_FORMAT_TYPE_FLOAT, R, R, R, R);
    case MemoryFormat::kFloat32:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, R, R, R, R);
    // Also catches values outside the enum. The result looks like any valid format, so the caller
    // cannot tell a fallback from a real match.
    default:
      return Format(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT, R, R, R, R);
  }
}

uint32_t ZeImageFormatPixelBytes(const ze_image_format_t& format) {
  switch (format.layout) {
    case ZE_IMAGE_FORMAT_LAYOUT_8:
      return 1;
    case ZE_IMAGE_FORMAT_LAYOUT_16:
    case ZE_IMAGE_FORMAT_LAYOUT_8_8:
      return 2;
    case ZE_IMAGE_FORMAT_LAYOUT_32:
    case ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8:
    case ZE_IMAGE_FORMAT_LAYOUT_16_16:
      return 4;
    case ZE_IMAGE_FORMAT_LAYOUT_32_32:
    case ZE_IMAGE_FORMAT_LAYOUT_16_16_16_16:
      return 8;
    case ZE_IMAGE_FORMAT_LAYOUT_32_32_32_32:
      return 16;
    // Zero means that no per-pixel size applies, as for NV12.
    default:
      return 0;
  }
}

StatusOr<ze_image_format_t> ZeImageFormatForImage(MemoryFormat format) {
  const ze_image_format_t image_format = ToZeImageFormat(format);
  // An NV12 image holds its luma plane and half as much chroma, as the memory object does.
  if (format == MemoryFormat::kNv12) return image_format;
  // For kFloat16 the 16-bit layout gives 2 bytes, which must equal PixelBytes. NV12 has to leave
  // before this step because its layout measures 0. kUnknown is refused by name, whatever its
  // pixel size.
  const uint32_t image_bytes = ZeImageFormatPixelBytes(image_format);
  if (format == MemoryFormat::kUnknown || image_bytes != PixelBytes(format)) {
    return MakeStatus<StatusCode::kInvalidMemoryFormat>(
        "No level zero image format holds a {} pixel: {} bytes, the image's {}", format,
        PixelBytes(format), image_bytes);
  }
  return image_format;
}

}  // namespace varkon
