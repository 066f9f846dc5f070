// The port contract: the memory description of a frame port's default and the packet it
// makes. The contract text itself is read by Interface::ParseConfig.
#pragma once

#include <memory>

#include <json/json.h>

#include "framework/data_packet.h"
#include "framework/statusor.h"
#include "memory/memory_desc.h"

namespace varkon {

// Keys "layout", "format", "accessable", "universal_shared", "usm", "pinned_memory",
// "shape" (else "height", "width"); the mask marks what the object leaves unknown.
// INVALID_CONFIGURATION for a dimension that is not an unsigned 32-bit integer.
StatusOr<MemoryDesc> ReadMemoryDesc(const Json::Value& object);

// An object packet over a memory object made from the description.
StatusOr<std::shared_ptr<DataPacket>> MakeObjectPacket(const Json::Value& object);

}  // namespace varkon
