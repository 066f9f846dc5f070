// Session: one loaded feature graph with its scheduler, driven by the session holder
// through load, initialise, run, clear, shut down and unload, and bridged to others.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "framework/data_packet.h"
#include "framework/run_options.h"
#include "framework/status.h"

namespace varkon {

class Context;
class ComputeGraph;
class Scheduler;

// Life cycle: Load, Initialize (on a pool thread; nothing else runs meanwhile), Run once
// per frame on the caller's thread, Clear on request, Shutdown (closes every node; may be
// repeated), Unload (removes bridges, stops the scheduler, destroys the nodes). The
// destructor unloads, and in every case leaves no partner holding a pointer to it. No
// lock: the holder runs one operation at a time per session.
class Session {
 public:
  class SessionImpl;

  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Status Load(std::string_view config);
  // Any exception a node throws while opening becomes CALCULATOR_INIT_FAILED.
  Status Initialize(Context* context);
  Status Run(RunOptions options);
  Status Shutdown();
  Status Unload();
  // Feeds graph input `input` of `other` from graph output `output` of this session; a
  // refused bridge leaves both sessions as they were.
  Status Bridge(Session& other, std::string_view output, std::string_view input);
  Status Unbridge(Session& other);
  // Every node's Clear in reverse order; the failure nearest the start of the order.
  Status Clear();

  std::shared_ptr<DataPacket> GetInput(std::string_view name) const;
  std::shared_ptr<DataPacket> GetOutput(std::string_view name) const;
  // Graph ports that are not bridged.
  std::unordered_map<std::string, std::weak_ptr<DataPacket>> GetInputs() const;
  std::unordered_map<std::string, std::weak_ptr<DataPacket>> GetOutputs() const;

  const ComputeGraph& graph() const;
  const Scheduler& scheduler() const;

 private:
  std::unique_ptr<SessionImpl> impl_;
};

}  // namespace varkon
