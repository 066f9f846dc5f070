// The memories of the HDR merge stages. The caller's Bayer frames and the blended output are
// Level Zero buffers with a row stride (a host shares them from Direct3D 12 heaps); every
// surface the stages make between them is a Level Zero image, which a kernel reads with its
// edges clamped.
#pragma once

#include <cstdint>
#include <string_view>

#include "contrib/utils/ze_kernel_utils.h"
#include "framework/interface.h"
#include "framework/status.h"
#include "framework/statusor.h"
#include "memory/memory_format.h"

namespace varkon {
class Context;
}

namespace varkon::dol {

// The port's memory, given the format; the record stays empty when the port has none.
void TakePort(Interface* interface, std::string_view tag, ZeMemoryArg& arg, MemoryFormat format);

// Makes the surface an image of rows × columns (its views follow at their next use).
Status ShapeSurface(const ZeMemoryArg& arg, uint64_t rows, uint64_t columns);

// The surface's image handle: -7 "Unable to get L0 buffer handle" without one, -6 when its
// Level Zero memory is a buffer.
Status FetchImage(Context* context, ZeMemoryArg& arg, std::string_view tag);

// The frame's buffer address and its row stride in elements: -7 "Can't get L0 view" or
// "Unable to get L0 buffer handle", -6 when the memory is an image or when `rows` rows of
// `width` elements at that stride do not fit in it. A row pitch of 0, or one that spans the
// whole memory, is a packed frame: the stride is the width.
StatusOr<int32_t> FetchFrameBuffer(Context* context, ZeMemoryArg& arg, std::string_view tag,
                                   uint32_t width, uint32_t rows);

}  // namespace varkon::dol
