/*
 * Walks the ports in the order given and reports the first one that fails, so later ones go
 * unmentioned.
 */
#include "calculators/core/bound_ports.h"

#include "framework/make_status.h"

namespace varkon {

Status CheckBoundPorts(std::string_view calculator, std::initializer_list<BoundPort> ports) {
  for (const BoundPort& port : ports) {
    if (*port.slot == nullptr) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("{} needs the port \"{}\"", calculator,
                                                           port.tag);
    }
    // The null test above has to come first, because this call goes through the same pointer.
    if (port.list && !(*port.slot)->IsList()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("{} needs a list on the port \"{}\"",
                                                           calculator, port.tag);
    }
  }
  return Status();
}

}  // namespace varkon
