// The stand-in video processor's work on host memory: crop, bilinear scale, conversion between
// NV12, BGRA and RGBA, horizontal mirror.
#pragma once

#include <cstdint>

#include "platform/base/windows_types.h"
#include "platform/d3d11/d3d11_video_objects.h"
#include "platform/dxgi/resource_shape.h"

namespace varkon::platform {

// Formats a video-processor view accepts.
bool IsVideoFormat(DXGI_FORMAT format);

// Blits the source rectangle of the input (whole frame when disabled, clipped to the frame)
// into the destination rectangle of the output (likewise), filling the rest of the output
// with black. NV12 rectangles are taken at even coordinates. Colours convert with the
// BT.601 limited-range matrix. E_INVALIDARG for an empty rectangle or an unknown format.
HRESULT BlitFrame(const ResourceShape& in_shape, const uint8_t* in, const ResourceShape& out_shape,
                  uint8_t* out, const VideoStreamState& stream);

}  // namespace varkon::platform
