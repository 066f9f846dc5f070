// SessionHarness: drives one session the way the session holder does: load, initialise
// on a ThreadPool, run frames with given options, shut down, unload.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "framework/make_status.h"
#include "framework/run_options.h"
#include "framework/session.h"
#include "framework/statusor.h"
#include "threading/thread_pool.h"

namespace varkon::testing {

// Like the holder, a frame that throws fails with INTERNAL_ERROR instead of ending the
// process. Number ports are read and written by graph port name.
class SessionHarness {
 public:
  SessionHarness() { ThreadPool::Create(pool_, 1); }
  ~SessionHarness() { Close(); }

  // Load, then Open.
  Status Start(std::string_view config) {
    VARKON_RETURN_IF_ERROR(session.Load(config));
    return Open();
  }
  // Initialize on a pool thread, waited for.
  Status Open() {
    if (!pool_) return MakeStatus<StatusCode::kBadAlloc>("No thread pool");
    std::shared_future<Status> result =
        pool_->Submit([this] { return session.Initialize(context); });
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
