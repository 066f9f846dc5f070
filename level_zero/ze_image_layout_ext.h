// The project's own extension to image descriptors: the layout of the memory an imported
// image lies in, for textures whose rows are wider than the frame or whose chroma plane does
// not follow the frame's last luma row.
//
// Chained (pNext) into the ze_image_desc_t of zeImageCreate beside the Win32 import it
// describes; the image keeps the descriptor's width and height (the frame) and reads its rows
// rowPitch bytes apart, its NV12 chroma plane uvOffset bytes after the first luma row (with
// the same pitch). The CPU driver refuses the structure on an image that imports nothing.
#pragma once

#include <cstdint>

#include "level_zero/ze_structs.h"

inline constexpr ze_structure_type_t VARKON_ZE_STRUCTURE_TYPE_IMAGE_IMPORT_LAYOUT =
    static_cast<ze_structure_type_t>(0x4b560001);

typedef struct _varkon_ze_image_import_layout_t {
  ze_structure_type_t stype;  // VARKON_ZE_STRUCTURE_TYPE_IMAGE_IMPORT_LAYOUT
  const void* pNext;
  uint64_t rowPitch;  // bytes from a row to the next; 0: width x pixel bytes
  uint64_t uvOffset;  // NV12: bytes from the first luma row to the first chroma row; 0: right
                      // after the last luma row. Must be 0 for other formats.
} varkon_ze_image_import_layout_t;
