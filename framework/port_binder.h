// PortBinder: binds a calculator's member packet pointers to the node's ports by a port
// list, once, before Open.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/data_packet.h"
#include "framework/interface.h"
#include "framework/status.h"

namespace varkon {

// The list names the tags separated by " , "; slot i receives the packet of name i. The
// members stay second owners of the port packets for the life of the node.
class PortBinder {
 public:
  using Slot = std::shared_ptr<DataPacket>*;

  template <typename... Slots>
  explicit PortBinder(std::string_view port_list, Slots... slots) {
    SplitNames(port_list);
    CollectSlots(slots...);
  }

  // Never fails. Warns, once, when the interface declares ports the list does not name:
  // the list is older than the contract.
  Status Bind(const Interface* interface, std::string_view inf_file);

 private:
  void SplitNames(std::string_view port_list);
  template <typename... Slots>
  void CollectSlots(Slots... slots) {
    (slots_.push_back(slots), ...);
  }

  std::vector<std::string> names_;
  std::vector<Slot> slots_;
};

}  // namespace varkon
