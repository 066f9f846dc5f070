// SessionHarness: drives one session the way the session holder does (load, initialise on a
// ThreadPool, run frames with given options, shut down, unload), with the port reads and
// writes the graph tests share.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/make_status.h"
#include "framework/run_options.h"
#include "framework/session.h"
#include "framework/statusor.h"
#include "memory/memory_object.h"
#include "threading/thread_pool.h"

namespace varkon {
class Context;
}  // namespace varkon

namespace varkon::testing {

// Like the holder, a frame that throws fails with INTERNAL_ERROR instead of ending the
// process. Number ports are read and written by graph port name.
class SessionHarness {
 public:
  SessionHarness() { ThreadPool::Create(pool_, 1); }
  ~SessionHarness() { Close(); }

  // Load, then Open.
  Status Start(std::string_view config, Context* context = nullptr) {
    VARKON_RETURN_IF_ERROR(session.Load(config));
    return Open(context);
  }
  // Initialize with the context (none given: the `context` member) on a pool thread, waited for.
  Status Open(Context* context = nullptr) {
    if (!pool_) return MakeStatus<StatusCode::kBadAlloc>("No thread pool");
    std::shared_future<Status> result =
        pool_->Submit([this, context] {
          return session.Initialize(context != nullptr ? context : this->context);
        });
    return result.get();
  }
  Status Run() { return Run(options); }
  Status Run(const RunOptions& frame_options) {
    try {
      return session.Run(frame_options);
    } catch (const std::exception& e) {
      return MakeStatus<StatusCode::kInternalError>("Exception on {},\n{}", "Run", e.what());
    }
  }
  // Shutdown, then Unload; the first failure.
  Status Close() {
    const Status shut = session.Shutdown();
    const Status unloaded = session.Unload();
    return shut.ok() ? unloaded : shut;
  }

  double Number(std::string_view output) const {
    const std::shared_ptr<DataPacket> packet = session.GetOutput(output);
    return packet ? packet->AsNumber() : -1;
  }
  bool Bool(std::string_view output) const {
    const std::shared_ptr<DataPacket> packet = session.GetOutput(output);
    return packet && packet->AsBool();
  }
  // A list output's values; {-1} when the graph has no such output.
  std::vector<double> List(std::string_view output) const {
    const std::shared_ptr<DataPacket> packet = session.GetOutput(output);
    return packet ? packet->AsList() : std::vector<double>{-1};
  }
  // False when the graph has no such list input.
  bool SetList(std::string_view input, std::vector<double> values) {
    const std::shared_ptr<DataPacket> packet = session.GetInput(input);
    if (!packet || !packet->list_value) return false;
    *packet->list_value = std::move(values);
    return true;
  }
  // The memory of a graph port; null when there is none.
  std::shared_ptr<MemoryObject> InputObject(std::string_view input) const {
    const std::shared_ptr<DataPacket> packet = session.GetInput(input);
    return packet ? packet->GetObject() : nullptr;
  }
  std::shared_ptr<MemoryObject> OutputObject(std::string_view output) const {
    const std::shared_ptr<DataPacket> packet = session.GetOutput(output);
    return packet ? packet->GetObject() : nullptr;
  }
  void SetInput(std::string_view input, double value) {
    if (std::shared_ptr<DataPacket> packet = session.GetInput(input)) {
      if (packet->number_value) *packet->number_value = value;
      if (packet->bool_value) *packet->bool_value = value != 0;
    }
  }

  RunOptions options;
  Session session;
  // The device context the nodes get; none unless the caller sets one before Open.
  Context* context = nullptr;

 private:
  ThreadPool::Ptr pool_;
};

}  // namespace varkon::testing
