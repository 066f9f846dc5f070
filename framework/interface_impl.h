// Interface::InterfaceImpl: the port maps, tag sets and connection lists behind an
// Interface; shared by the interface and the contract reader.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/interface.h"
#include "framework/port_tag_hash.h"

namespace varkon {

// Keys view the stored tag strings, so they stay valid for the life of the map.
template <typename Port>
class Interface::PortMap {
 public:
  // Null for an unknown tag. The pointer survives later inserts, as unordered_map does not move
  // its elements, and ends with Erase of this tag or Clear.
  Port* Find(std::string_view tag) {
    const auto it = map_.find(tag);
    return it == map_.end() ? nullptr : &it->second;
  }
  const Port* Find(std::string_view tag) const {
    const auto it = map_.find(tag);
    return it == map_.end() ? nullptr : &it->second;
  }
  // A tag already present gets its existing port back unchanged. The map key views the string in
  // keys_, not the argument, which may be a temporary such as it.name().
  Port& Insert(std::string_view tag) {
    const std::string_view key = *keys_.emplace(tag).first;
    return map_[key];
  }
  void Erase(std::string_view tag) {
    const auto it = map_.find(tag);
    if (it == map_.end()) return;
    // The map entry goes first, because its key views the string that keys_ frees next.
    map_.erase(it);
    keys_.erase(std::string(tag));
  }
  void Clear() {
    map_.clear();
    keys_.clear();
  }
  auto begin() const { return map_.begin(); }
  auto end() const { return map_.end(); }

 private:
  std::unordered_map<std::string_view, Port, PortTagHash> map_;
  std::unordered_set<std::string> keys_;
};

class Interface::InterfaceImpl {
 public:
  Status ParseConfig(std::string_view contract);
  void Reset();
  Status Recv();
  Status Send();

  struct InputConnection {
    InputPort* port;
    std::string tag;
  };
  struct OutputConnection {
    OutputPort* port;
    std::string tag;
  };

  Context* context = nullptr;
  std::shared_ptr<Task> task;
  std::set<std::string> feedback_tags;
  std::set<std::string> input_tags;
  std::set<std::string> output_tags;
  std::set<std::string> async_ports;
  PortMap<InputPort> inputs;
  PortMap<OutputPort> outputs;
  PortMap<InOutPort> in_outs;
  std::vector<InputConnection> input_connections;
  std::vector<uint64_t> ready_list;
  std::vector<OutputConnection> output_connections;
  // Points into inputs. The port is kept and not its packet, so a direct link that replaces the
  // packet is seen at once.
  const PortBase* enable_port = nullptr;
  bool asynchronous = false;
  // Tells an empty "async_ports" list from an absent one; async_ports is empty in both cases.
  bool has_async_port_list = false;
  bool inputs_ready = true;
};

}  // namespace varkon
