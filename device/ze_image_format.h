// The Level Zero image format of a memory format.
#pragma once

#include "framework/statusor.h"
#include "level_zero/ze_structs.h"
#include "memory/memory_format.h"

namespace varkon {

// The format table: formats without an image format of their own ("rgb", "bgr", "yuv",
// "int64", "unknown") get one 8-bit unsigned channel.
ze_image_format_t ToZeImageFormat(MemoryFormat format);

// Bytes of one pixel of a Level Zero image format; 0 for planar and packed-YUV layouts.
uint32_t ZeImageFormatPixelBytes(const ze_image_format_t& format);

// The image format for an image of the memory format, refused with −21 when its pixel would
// not hold the format's pixel (an image copy would then drop bytes).
StatusOr<ze_image_format_t> ZeImageFormatForImage(MemoryFormat format);

}  // namespace varkon
