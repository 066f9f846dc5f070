// What the raw frame readers share: describing their "frame" output and reading one frame
// of a byte stream into its CPU view.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include "framework/data_packet.h"
#include "framework/interface.h"
#include "framework/status.h"

namespace varkon {

// Sets the frame's shape, format and layout from the ports, in that order, and gives the
// frame's byte size: -3 "Can't read file with no shape info" for an empty shape, -8 "Can't
// create and get memory" without a memory object, the memory object's status when it
// refuses a part, and -3 for a frame of no bytes.
Status DescribeRawFrame(const DataPacket& shape, const DataPacket& pix_fmt,
                        const DataPacket& layout, const DataPacket& frame, uint64_t* frame_size);

// The bytes between the stream's position and its end; 0 for a failed stream.
uint64_t BytesLeft(std::istream& stream);

// Reads frame_size bytes of the stream into the start of the frame's CPU view, whatever its
// rank and layout. -99 when the view holds fewer bytes, -9 (CALCULATOR_ABORTED) when the
// stream ends early, also while it is read; the view is written only when every byte is
// there, and a failing lock comes back as its status.
Status ReadRawFrame(Interface* interface, const DataPacket& frame, std::istream& stream,
                    uint64_t frame_size, std::string_view source);

}  // namespace varkon
