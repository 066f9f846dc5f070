// FeatureRecord: the session holder's record of one created feature of a caller id.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "device/context.h"
#include "framework/session.h"
#include "framework/status.h"
#include "include/kvmp.h"

namespace varkon {

enum FeatureState : uint32_t {
  kFeatureLoaded = 0,
  kFeatureInitializing = 1,
  kFeatureOpened = 2,
  kFeatureShutDown = 3,
  kFeatureError = 4,
};

// Held by shared pointer, so that an initialisation running on the holder's pool keeps the
// record (and the context it was started with) alive whatever the caller threads do with
// the tables meanwhile. The session is replaced only under `mutex`, with no initialisation
// pending; the initialisation itself runs without `mutex`, and every other user of the
// session first waits for it or refuses while it runs.
struct FeatureRecord {
  FeatureRecord() = default;
  // The session's graph, calculators and memory free their device objects against the
  // context, so the session always goes first.
  ~FeatureRecord() { ReleaseSession(); }
  FeatureRecord(const FeatureRecord&) = delete;
  FeatureRecord& operator=(const FeatureRecord&) = delete;

  std::unique_ptr<Session> session;
  // The latest initialisation; `init_pending` while its value has not been taken.
  std::shared_future<Status> init_result;
  bool init_pending = false;
  std::mutex init_mutex;  // guards init_result and init_pending
  std::atomic<uint32_t> state{kFeatureLoaded};
  QormSessionDesc description{};
  std::atomic<bool> paused{false};
  std::mutex mutex;  // held while a frame runs, while the session is replaced or shut down
  std::atomic<bool> in_frame{false};  // an execute call is at this feature
  std::atomic<int32_t> reference_count{0};
  uint32_t fid = 0;
  // The configuration text, kept to load the graph again after a failed initialisation.
  std::string config;
  // The context the session was initialised with; its nodes point into it.
  std::shared_ptr<Context> context;

  // Takes the result when it is ready within `wait_ms` (negative: until it is); empty
  // result (ok) when nothing is pending. `ready` says whether there is no pending work left.
  Status TakeInitResult(int wait_ms, bool* ready);
  bool InitRunning();
  // Waits for a pending initialisation without taking its result.
  void WaitInit();
  // Destroys the session, then lets go of its context.
  void ReleaseSession();
};

}  // namespace varkon
