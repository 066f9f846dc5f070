// CheckBoundPorts: the Open-time test that a binding calculator's slots hold the packets
// its Process writes through.
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>

#include "framework/data_packet.h"
#include "framework/status.h"

namespace varkon {

struct BoundPort {
  const char* tag;
  const std::shared_ptr<DataPacket>* slot;
  // Process writes the slot's list value in place.
  bool list = false;
};

// INVALID_CONFIGURATION naming the calculator and the tag for a slot left unbound, or a
// list slot whose node turned the port into another kind.
Status CheckBoundPorts(std::string_view calculator, std::initializer_list<BoundPort> ports);

}  // namespace varkon
