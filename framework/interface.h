// Interface: the ports of one node, each holding a packet, the tracks that connect them,
// the node's device context and the task bound for the current frame.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "framework/data_packet.h"
#include "framework/status.h"
#include "framework/task.h"
#include "framework/track.h"

namespace varkon {

class Context;

// Life cycle: filled once from the calculator's contract (ParseConfig), wired by the graph
// loader and bridges (SetInputTrack / SetOutputTrack), then per frame: Recv takes ready
// packets from the input tracks, the calculator reads and writes its ports through Get,
// and Send pushes the output packets with the bound task into every output track. Every
// node has the feedback input "enable", true by default. No lock: one thread at a time.
class Interface {
 public:
  // The packet lives in a virtual base, so an in-out port has one packet for both sides.
  struct PortBase {
    std::shared_ptr<DataPacket> packet;
  };
  struct InputPort : virtual PortBase {
    std::shared_ptr<Track> track;
  };
  struct OutputPort : virtual PortBase {
    std::deque<std::shared_ptr<Track>> tracks;
  };
  struct InOutPort : InputPort, OutputPort {};

  template <typename Port>
  class PortMap;
  class InterfaceImpl;

  Interface();
  ~Interface();
  Interface(const Interface&) = delete;
  Interface& operator=(const Interface&) = delete;

  // Empties the ports, then reads the contract; INVALID_CONFIGURATION on any fault.
  Status ParseConfig(std::string_view contract);

  Status SetContext(Context* context);
  Context* GetContext() const;

  // A task binds only to an asynchronous interface (INVALID_CALL); an empty one always.
  Status BindTask(std::shared_ptr<Task> task);
  std::shared_ptr<Task> GetTask() const;

  // Empty, with a warning, for an unknown tag.
  std::shared_ptr<DataPacket> Get(std::string_view tag) const;
  std::set<std::string> GetInputTags() const;
  std::set<std::string> GetOutputTags() const;
  bool HasInput(std::string_view tag) const;
  bool HasOutput(std::string_view tag) const;
  bool Has(std::string_view tag) const { return HasInput(tag) || HasOutput(tag); }
  bool IsFeedback(std::string_view tag) const;
  bool IsAsync() const;
  // Every tag when the contract had no "async_ports".
  bool IsAsyncPort(std::string_view tag) const;
  bool IsEnabled() const;
  bool IsInputReady() const;

  // Takes the ready heads of the queued inputs when all of them (nonblock tracks aside)
  // are ready; links direct tracks on first use.
  Status Recv();
  // INVALID_CALL on an asynchronous interface without a bound task.
  Status Send();

  // An empty track disconnects. UNSUPPORTED for a second track on one input,
  // OBJECT_NOT_FOUND for an unknown tag.
  Status SetInputTrack(std::string_view tag, std::shared_ptr<Track> track);
  // An output port may feed any number of tracks.
  Status SetOutputTrack(std::string_view tag, std::shared_ptr<Track> track);

 private:
  std::unique_ptr<InterfaceImpl> impl_;
};

// The memory object of the port's packet; empty for an unknown tag or a non-object packet.
std::shared_ptr<MemoryObject> GetInputObject(const Interface* interface, std::string_view tag);
// Resizes a list port to n copies of its first element (0 when empty); other kinds stay.
void FillListInput(Interface* interface, std::string_view tag, size_t n);

}  // namespace varkon
