/*
 * Keeps, for each caller id, a table of feature records with their sessions and one shared
 * context. CreateSession loads a graph; Execute runs the caller id's features, and a feature's
 * first frame picks the context, binds the ports and opens the graph on a pool thread. Repeated
 * creates are counted, and when the last alive feature closes, the caller id's sessions and
 * context are freed. Locks nest in one order: create_mutex_, a record's mutex, mutex_, then
 * init_mutex or tables_mutex_.
 */
#include "shared/dllpack/varkon_pack_holder.h"

#include <chrono>
#include <exception>
#include <utility>

#include "database/feature_database.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"
#include "platform/wrl/client.h"

namespace varkon {

namespace {

// Built afresh for every frame, so a description replaced by a repeated create takes effect on the
// next one. mode_flag works in reverse: nonzero gives queue_mode 0, zero gives 2.
RunOptions RunOptionsOf(const QormSessionDesc& desc) {
  RunOptions options;
  options.profiling = desc.run_flag != 0;
  options.task_timeout_ms = 2000;
  options.queue_mode = desc.mode_flag != 0 ? 0 : 2;
  options.scheduler_config = 256;
  return options;
}

// Decides whether CloseSession must keep the caller id's context. A loaded feature that has run no
// frame counts as alive; one that is shut down, or in error with reference_count 0, does not.
bool Alive(const FeatureRecord& record) {
  const uint32_t state = record.state.load();
  // A record in error is still held by the host, which recovers it by creating it again.
  return state == kFeatureLoaded || state == kFeatureInitializing || state == kFeatureOpened ||
         (state == kFeatureError && record.reference_count.load() > 0);
}

}  // namespace

// Hands the result of a background initialisation to one caller. A negative wait_ms waits without
// limit. On a timeout *ready is false, the returned OK says nothing about the outcome, and
// init_pending stays set for a later call. With nothing pending the answer is OK and ready.
Status FeatureRecord::TakeInitResult(int wait_ms, bool* ready) {
  *ready = true;
  std::shared_future<Status> result;
  {
    std::lock_guard<std::mutex> lock(init_mutex);
    if (!init_pending) return Status();
    result = init_result;
  }
  // Waited for without the lock, so that others may look at the record meanwhile.
  if (wait_ms < 0) {
    result.wait();
  } else if (result.wait_for(std::chrono::milliseconds(wait_ms)) != std::future_status::ready) {
    *ready = false;
    return Status();
  }
  {
    std::lock_guard<std::mutex> lock(init_mutex);
    if (!init_pending) return Status();  // another caller took it
    init_pending = false;
  }
  try {
    return result.get();
  } catch (const std::exception& e) {
    // A cancelled initialisation whose pool went away.
    return MakeStatus<StatusCode::kInternalError>("Initialization did not run: {}", e.what());
  }
}

// Waits for the task to end but leaves init_pending set, so the outcome is still there for the
// next TakeInitResult.
void FeatureRecord::WaitInit() {
  std::shared_future<Status> result;
  {
    std::lock_guard<std::mutex> lock(init_mutex);
    if (!init_pending) return;
    result = init_result;
  }
  result.wait();
}

void FeatureRecord::ReleaseSession() {
  session.reset();
  context.reset();
}

// A zero wait only polls the future. A finished result that nobody has taken yet counts as not
// running.
bool FeatureRecord::InitRunning() {
  std::lock_guard<std::mutex> lock(init_mutex);
  return init_pending && init_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

std::optional<uint32_t> ResolveFeatureId(const char* name) {
  if (name == nullptr) return std::nullopt;
  uint32_t fid = 0;
  if (FindFeatureConfig(name, nullptr, &fid) == nullptr) return std::nullopt;
  return fid;
}

VarkonPackHolder::VarkonPackHolder() { ThreadPool::Create(pool_, 4); }

// ShutdownAll ends with a new pool and may leave detached sessions and contexts in their vectors,
// so both are dropped here, sessions before contexts.
VarkonPackHolder::~VarkonPackHolder() {
  ShutdownAll();
  pool_.reset();
  detached_sessions_.clear();
  detached_contexts_.clear();
}

VarkonPackHolder& VarkonPackHolder::Instance() {
  static VarkonPackHolder holder;
  return holder;
}

namespace {
// Made while the library loads, before any export can run.
[[maybe_unused]] VarkonPackHolder& g_holder_at_load = VarkonPackHolder::Instance();
}  // namespace

DeviceType VarkonPackHolder::ToDeviceType(uint32_t device_kind) {
  const DeviceType type = device_kind == QORM_DEVICE_D3D11   ? DeviceType::kD3d11
                          : device_kind == QORM_DEVICE_D3D12 ? DeviceType::kD3d12
                                                             : DeviceType::kCpu;
  VARKON_LOG(kLogInfo, "dev_type={}, device_type={}", device_kind, type);
  return type;
}

int64_t VarkonPackHolder::Failures(uint32_t uid) {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  const auto found = failures_.find(uid);
  return found == failures_.end() ? 0 : found->second;
}

// Adds to two counts: qorm_failure_count, shared by all caller ids, and the caller id's own.
// ResetFailures clears only the second.
void VarkonPackHolder::AddFailures(uint32_t uid, int64_t count) {
  qorm_failure_count.fetch_add(count);
  std::lock_guard<std::mutex> lock(failures_mutex_);
  failures_[uid] += count;
}

void VarkonPackHolder::ResetFailures(uint32_t uid) {
  std::lock_guard<std::mutex> lock(failures_mutex_);
  failures_.erase(uid);
}

// *uid_known tells a missing caller id from a missing feature. The shared_ptr keeps the record
// usable after the lock is gone, even if a close or shutdown removes it from the table; its
// session may be null by then, so that is checked under the record's mutex before use.
std::shared_ptr<FeatureRecord> VarkonPackHolder::FindRecord(uint32_t uid, uint32_t fid,
                                                            bool* uid_known) {
  std::lock_guard<std::mutex> lock(tables_mutex_);
  const auto records = sessions_.find(uid);
  *uid_known = records != sessions_.end();
  if (!*uid_known) return nullptr;
  const auto found = records->second.find(static_cast<int32_t>(fid));
  return found == records->second.end() ? nullptr : found->second;
}

std::shared_ptr<Context> VarkonPackHolder::FindContext(uint32_t uid) {
  std::lock_guard<std::mutex> lock(tables_mutex_);
  const auto found = contexts_.find(uid);
  return found == contexts_.end() ? nullptr : found->second;
}

// Writes slot only for a Direct3D device. For another kind slot stays as it was, possibly null,
// although the status is OK, so callers test the slot.
Status VarkonPackHolder::NewContext(void* device, uint32_t device_kind, uint32_t threads,
                                    std::shared_ptr<Context>& slot) {
  const DeviceType type = ToDeviceType(device_kind);
  VARKON_LOG(kLogInfo, "New context dev={}, dev_type={}", device, type);
  if (type == DeviceType::kD3d11) {
    slot = std::make_shared<Context>(static_cast<ID3D11Device*>(device));
  } else if (type == DeviceType::kD3d12) {
    slot = std::make_shared<Context>(static_cast<ID3D12Device*>(device), false);
  } else {
    VARKON_LOG(kLogWarn, "dev_type={}, not support now!", type);
    return Status();
  }
  slot->SetKernelBuildThreads(threads);
  return Status();
}

// Replaces the context in slot only if the device differs from its own; a null Direct3D 11 device
// keeps the present one. The old context lives on while a record's `context` refers to it.
Status VarkonPackHolder::ChangeContext(void* device, uint32_t device_kind, uint32_t threads,
                                       std::shared_ptr<Context>& slot) {
  const DeviceType type = ToDeviceType(device_kind);
  if (type != DeviceType::kD3d11 && type != DeviceType::kD3d12) {
    VARKON_LOG(kLogWarn, "dev_type={}, not support now!", type);
    return Status();
  }
  StatusOr<DeviceHandle> handle = slot->GetDeviceHandle(type);
  if (!handle.ok()) {
    VARKON_LOG(kLogError, "Context GetDevice fails for {}, dev_type={}", device, type);
    return handle.status();
  }
  if (type == DeviceType::kD3d11) {
    if (device == nullptr || device == handle->d3d11_device) return Status();
    VARKON_LOG(kLogInfo, "Context changes old dev={}, device={}",
               static_cast<void*>(handle->d3d11_device), device);
  } else {
    if (device == handle->d3d12_device) return Status();
    VARKON_LOG(kLogInfo, "Context changes old dev={}", static_cast<void*>(handle->d3d12_device));
  }
  return NewContext(device, device_kind, threads, slot);
}

// Works on a local copy of the pointer and stores it at the end. tables_mutex_ is not held
// throughout, because FindContext takes it too and std::mutex is not recursive. Callers hold
// mutex_ instead, which keeps two of them from each making a context for one caller id.
Status VarkonPackHolder::EnsureContext(uint32_t uid, void* device, uint32_t device_kind,
                                       uint32_t threads) {
  std::shared_ptr<Context> slot = FindContext(uid);
  const bool had = slot != nullptr;
  VARKON_RETURN_IF_ERROR(had ? ChangeContext(device, device_kind, threads, slot)
                             : NewContext(device, device_kind, threads, slot));
  std::lock_guard<std::mutex> lock(tables_mutex_);
  if (slot) contexts_[uid] = slot;
  return Status();
}

// Picks the context from the frame's input: a Direct3D object brings its own device, while host
// memory makes do with whatever context exists. Called with mutex_ held.
Status VarkonPackHolder::ContextStep(uint32_t uid, const QormData& first, uint32_t threads) {
  if (first.memory_kind < QORM_MEMORY_D3D11_RESOURCE ||
      first.memory_kind > QORM_MEMORY_D3D12_HEAP) {
    // Host memory, whatever other value: a Direct3D 11 context that makes its own device.
    if (FindContext(uid)) return Status();
    return EnsureContext(uid, nullptr, QORM_DEVICE_D3D11, threads);
  }
  if (first.data == nullptr) {
    return MakeStatus<StatusCode::kNullPointer>(
        "memory_kind {} needs a Direct3D object in data, but data is null", first.memory_kind);
  }
  if (first.memory_kind == QORM_MEMORY_D3D11_RESOURCE) {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    static_cast<ID3D11Resource*>(first.data)->GetDevice(device.GetAddressOf());
    if (!device)
      return MakeStatus<StatusCode::kNullPointer>("The Direct3D 11 resource has no device");
    return EnsureContext(uid, device.Get(), QORM_DEVICE_D3D11, threads);
  }
  Microsoft::WRL::ComPtr<ID3D12Device> device;
  // data is an untyped pointer, so memory_kind alone decides the cast; here a kind that is not a
  // Direct3D 12 resource is taken as a heap.
  const HRESULT hr =
      first.memory_kind == QORM_MEMORY_D3D12_RESOURCE
          ? static_cast<ID3D12Resource*>(first.data)->GetDevice(IID_PPV_ARGS(&device))
          : static_cast<ID3D12Heap*>(first.data)->GetDevice(IID_PPV_ARGS(&device));
  if (FAILED(hr) || !device) {
    return MakeStatus<StatusCode::kNullPointer>(
        "The Direct3D 12 {} has no device",
        first.memory_kind == QORM_MEMORY_D3D12_HEAP ? "heap" : "resource");
  }
  return EnsureContext(uid, device.Get(), QORM_DEVICE_D3D12, threads);
}

// A record with a session is counted, reopened or recovered according to its state; one without a
// session is thrown away and replaced by a new record with a freshly loaded graph. Opening is left
// to the first frame, since the context can depend on its data. create_mutex_ is held throughout,
// so two creates of one feature cannot both build a record.
Status VarkonPackHolder::CreateSession(uint32_t uid, uint32_t fid, std::string_view config,
                                       const QormSessionDesc& desc) {
  std::lock_guard<std::mutex> creating(create_mutex_);
  bool uid_known = false;
  std::shared_ptr<FeatureRecord> found = FindRecord(uid, fid, &uid_known);
  bool has_session = false;
  if (found) {
    // A shutdown may take the session away meanwhile: looked at under the record's lock.
    std::lock_guard<std::mutex> lock(found->mutex);
    has_session = found->session != nullptr;
  }
  if (found && !has_session) {
    // Left by a failed create: made again from the start rather than counted.
    std::lock_guard<std::mutex> tables(tables_mutex_);
    sessions_[uid].erase(static_cast<int32_t>(fid));
    found.reset();
  }
  if (std::shared_ptr<FeatureRecord> record = std::move(found)) {
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->description = desc;
    }
    // An initialisation in progress ends first, so that the switch sees the state it left.
    record->WaitInit();
    switch (record->state.load()) {
      case kFeatureLoaded:
      case kFeatureOpened: {
        // A second create takes the count from 1 to 2, so two closes are then needed. The given
        // config is not used here: the graph already loaded stays.
        const int32_t count = record->reference_count.fetch_add(1) + 1;
        VARKON_LOG(kLogInfo, "Found existing session uid={:08d}, ref {}", uid, count);
        ResetFailures(uid);
        return Status();
      }
      case kFeatureShutDown:
        return ReviveShutDown(uid, *record, config);
      case kFeatureError:
        return RecoverErrored(uid, *record, config);
      default:
        return Status();
    }
  }

  VARKON_LOG(kLogInfo, "Create new session uid={:08d}", uid);
  auto record = std::make_shared<FeatureRecord>();
  record->fid = fid;
  record->description = desc;
  record->config = std::string(config);
  // Called before each return below, failures included. A record inserted without a session is the
  // one the next create throws away above. Insertion comes last so that no Execute finds a record
  // still being filled.
  const auto insert = [&] {
    std::lock_guard<std::mutex> lock(tables_mutex_);
    sessions_[uid][static_cast<int32_t>(fid)] = record;
  };
  if (zeInit(ZE_INIT_FLAG_GPU_ONLY) != ZE_RESULT_SUCCESS) {
    insert();
    return MakeStatus<StatusCode::kInternalError>("zeInit(ZE_INIT_FLAG_GPU_ONLY) error");
  }
  if (desc.device != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      const Status status =
          EnsureContext(uid, desc.device, desc.device_kind, desc.kernel_build_threads);
      if (!status.ok()) {
        internal::LogCheckFailure(status);
        insert();
        return status;
      }
      if (!FindContext(uid)) {
        MakeStatus<StatusCode::kInternalError>("Failed to create ctx for uid:{}", uid);
      }
    } catch (const std::exception& e) {
      insert();
      return MakeStatus<StatusCode::kInternalError>(
          "Error occurs during setting D3D11Device/D3D12Device to context: {}", e.what());
    }
  }
  record->session = std::make_unique<Session>();
  const Status loaded = record->session->Load(config);
  // A graph that did not load never runs: the host sees the error state, not empty frames.
  if (!loaded.ok()) record->state = kFeatureError;
  // Set even if the load failed: the host can then close the feature, or create it again, which
  // leads to RecoverErrored.
  record->reference_count = 1;
  insert();
  if (loaded.ok()) ResetFailures(uid);
  return loaded;
}

// Reuses the session of a feature in error: shut down, unload, then load the new config. The
// reference count is left alone, so a feature created once, failed and recovered still needs one
// close. Unload is tried even when Shutdown fails; if Unload fails or there is no session, the
// record leaves the table and the next create starts afresh.
Status VarkonPackHolder::RecoverErrored(uint32_t uid, FeatureRecord& record,
                                        std::string_view config) {
  std::unique_lock<std::mutex> lock(record.mutex);
  if (record.session && record.session->Shutdown().ok()) {
    VARKON_LOG(kLogInfo, "Shutdown error session uid={:08d}", uid);
    record.state = kFeatureShutDown;
  }
  if (record.session && record.session->Unload().ok()) {
    VARKON_LOG(kLogInfo, "Unload error session uid={:08d}", uid);
    record.state = kFeatureLoaded;
    record.config = std::string(config);
    record.context.reset();
    const Status loaded = record.session->Load(config);
    if (loaded.ok()) {
      ResetFailures(uid);
    } else {
      record.state = kFeatureError;
    }
    return loaded;
  }
  lock.unlock();
  {
    std::lock_guard<std::mutex> tables(tables_mutex_);
    const auto records = sessions_.find(uid);
    if (records != sessions_.end()) records->second.erase(static_cast<int32_t>(record.fid));
  }
  return Status(-1, fmt::format("Fatal and unknown error uid={:08d}", uid));
}

// A feature the host closed and now creates again runs again: a fresh graph of the
// given configuration, counted once. (Keeping it shut down until every feature of the
// caller id is closed would make a successful create hand out a feature that never runs.)
Status VarkonPackHolder::ReviveShutDown(uint32_t uid, FeatureRecord& record,
                                        std::string_view config) {
  std::lock_guard<std::mutex> lock(record.mutex);
  if (!record.session) record.session = std::make_unique<Session>();
  // On failure the state stays kFeatureShutDown, so another create comes back here.
  VARKON_RETURN_IF_ERROR(record.session->Unload());
  record.config = std::string(config);
  record.context.reset();
  const Status loaded = record.session->Load(config);
  record.state = loaded.ok() ? kFeatureLoaded : kFeatureError;
  // Stored rather than added: the last close left the count at 0.
  record.reference_count = 1;
  VARKON_LOG(kLogInfo, "Reopened session uid={:08d} fid={}", uid, record.fid);
  if (loaded.ok()) ResetFailures(uid);
  return loaded;
}

// Runs on a pool thread and must not take the record's mutex: an execute with wait_for_init holds
// it while waiting for this very task. Other users of the session therefore check the
// initialisation first. context may be null, because the task only had a weak reference.
Status VarkonPackHolder::OpenSession(uint32_t uid, const std::shared_ptr<FeatureRecord>& record,
                                     const std::shared_ptr<Context>& context) {
  if (!record->session) {
    return MakeStatus<StatusCode::kInvalidCall>("session is not created");
  }
  record->state = kFeatureInitializing;
  Status status;
  try {
    status = record->session->Initialize(context.get());
  } catch (const std::exception& e) {
    status = MakeStatus<StatusCode::kInternalError>("Exception during session initializing: {}",
                                                    e.what());
  }
  if (!status.ok()) {
    // Never leave a half-opened graph for the next attempt: close what opened and start
    // from a freshly loaded graph.
    (void)record->session->Shutdown();
    (void)record->session->Unload();
    // A reload that works leaves kFeatureLoaded, so a later frame can try to open again; the error
    // itself still goes to whoever takes the result.
    record->state = record->session->Load(record->config).ok() ? kFeatureLoaded : kFeatureError;
    return status;
  }
  VARKON_LOG(kLogInfo, "Session opened uid={} fid={}", uid, record->fid);
  record->state = kFeatureOpened;
  return Status();
}

// Runs one frame in each feature of the caller id, one after another, on a copy of the record list
// so that the table stays free meanwhile. An error returned by ExecuteFeature ends the loop at
// once; a failed frame is only noted and the other features still run. A failure outranks a skip
// in the answer.
Status VarkonPackHolder::Execute(uint32_t uid, const QormData& in, const QormData& out) {
  std::vector<std::shared_ptr<FeatureRecord>> records;
  {
    std::lock_guard<std::mutex> lock(tables_mutex_);
    const auto found = sessions_.find(uid);
    if (found == sessions_.end()) {
      return MakeStatus<StatusCode::kInvalidCall>("Session {} not created.", uid);
    }
    for (const auto& [fid, record] : found->second) records.push_back(record);
  }
  bool any_ran = false;
  bool all_ran = true;
  bool failed = false;
  for (const std::shared_ptr<FeatureRecord>& record : records) {
    bool ran = false;
    bool counts = true;
    Status frame;
    const Status status = ExecuteFeature(uid, record, in, out, &ran, &counts, &frame);
    if (!status.ok()) return status;
    any_ran = any_ran || ran;
    // One feature run and one paused gives OK, as the paused one has counts false. One run and one
    // still initialising gives kCalculatorSkip, and so do features that are all paused, since
    // nothing ran.
    if (counts && !ran) all_ran = false;
    failed = failed || !frame.ok();
  }
  if (failed) {
    return MakeStatus<StatusCode::kInternalError>("A frame of session {} failed", uid);
  }
  if (!any_ran || !all_ran) {
    return MakeStatus<StatusCode::kCalculatorSkip>("Not every feature of session {} ran a frame",
                                                   uid);
  }
  return Status();
}

// Reports in two ways: the return value is for a failed step before the frame, *frame_status for
// the frame itself. OK with *ran false means that no frame ran, as for a feature in error or still
// initialising.
Status VarkonPackHolder::ExecuteFeature(uint32_t uid, const std::shared_ptr<FeatureRecord>& record,
                                        const QormData& in, const QormData& out, bool* ran,
                                        bool* counts, Status* frame_status) {
  const uint32_t fid = record->fid;
  // A frame of another call is refused, not queued; the short holds of get and set data,
  // bindings and life-cycle steps are waited for, so a host reading values on one thread
  // does not lose frames on another.
  if (record->in_frame.exchange(true)) {
    VARKON_LOG(kLogWarn,
               "Another call is still being processing and this call doesn't own the mutex.");
    return Status();
  }
  // Declared after the refusal above, so that a refused call does not clear the flag of the
  // running one, and before the lock, so that the flag falls after the mutex is released.
  struct FrameEnd {
    std::atomic<bool>& flag;
    ~FrameEnd() { flag = false; }
  } frame_end{record->in_frame};
  std::unique_lock<std::mutex> lock(record->mutex);
  switch (record->state.load()) {
    case kFeatureError:
      MakeStatus<StatusCode::kInternalError>(
          "Session encountered error, call CreateSession again. uid={} fid={}", uid, fid);
      return Status();
    case kFeatureShutDown:
      VARKON_LOG(kLogWarn, "Session {} was shutdown", uid);
      *counts = false;
      return Status();
    default:
      break;
  }
  if (record->paused.load()) {
    *counts = false;
    return Status();
  }
  if (!record->session) {
    record->state = kFeatureError;
    MakeStatus<StatusCode::kInternalError>(
        "Session encountered error, call CreateSession again. uid={} fid={}", uid, fid);
    return Status();
  }
  bool ready = false;
  const Status previous = record->TakeInitResult(1, &ready);
  if (!ready) {
    VARKON_LOG(kLogWarn, "Session {} is still initializing.", uid);
    return Status();
  }
  // Reported to one frame only, as taking the result cleared it. If OpenSession managed to reload
  // the graph, the following frame opens it again below.
  VARKON_RETURN_IF_ERROR(previous);

  if (record->state.load() != kFeatureOpened) {
    {
      std::lock_guard<std::mutex> holder(mutex_);
      const Status context = ContextStep(uid, in, record->description.kernel_build_threads);
      if (!context.ok()) {
        record->state = kFeatureError;
        return context;
      }
    }
    VARKON_RETURN_IF_ERROR(BindInputOutput(uid, *record, in, out));
    std::shared_ptr<Context> context = FindContext(uid);
    // A reference of its own: ChangeContext may put another context in the table while this
    // session still points into the old one.
    record->context = context;
    bool submitted = false;
    // Initialising from the submission on, so that a host asking meanwhile is told so.
    record->state = kFeatureInitializing;
    {
      std::lock_guard<std::mutex> holder(mutex_);  // the pool is replaced at shutdown
      // init_result and init_pending change together under this lock; otherwise TakeInitResult or
      // InitRunning could wait on a future that is not set yet.
      std::lock_guard<std::mutex> init(record->init_mutex);
      if (pool_) {
        // The pool keeps a finished task until its slot is reused: weak references, so that
        // a closed feature is not kept alive by it.
        std::weak_ptr<FeatureRecord> weak_record = record;
        std::weak_ptr<Context> weak_context = context;
        record->init_result = pool_->Submit([this, uid, weak_record, weak_context] {
          const std::shared_ptr<FeatureRecord> alive = weak_record.lock();
          if (!alive) return MakeStatus<StatusCode::kInvalidCall>("session is not created");
          return OpenSession(uid, alive, weak_context.lock());
        });
      }
      submitted = record->init_result.valid();
      record->init_pending = submitted;
    }
    if (!submitted) {
      record->state = kFeatureLoaded;
      return MakeStatus<StatusCode::kBadAlloc>("No thread pool for session {}", uid);
    }
    // With wait_for_init the call blocks until the graph is open and then runs its first frame.
    // Otherwise 5 ms are allowed: a build of 200 ms ends this call with *ran still false, and
    // frames are skipped until a later one finds the result through the 1 ms wait above.
    const int wait_ms = record->description.wait_for_init != 0 ? -1 : 5;
    const Status opened = record->TakeInitResult(wait_ms, &ready);
    if (!ready) {
      VARKON_LOG(kLogWarn, "Session {} is just being initializing.", uid);
      return Status();
    }
    if (!opened.ok()) {
      record->state = kFeatureError;
      return opened;
    }
  }
  // Bound again before every frame, the first one too: opening the graph may have changed
  // the objects behind the ports since the binding made for the initialisation.
  VARKON_RETURN_IF_ERROR(BindInputOutput(uid, *record, in, out));
  const Status frame = record->session->Run(RunOptionsOf(record->description));
  *ran = true;
  *frame_status = frame.ok() ? PublishOutputs(uid, *record, out) : frame;
  if (!frame_status->ok()) {
    record->state = kFeatureError;
  } else {
    // A record of another shape is the host's mistake: the frame fails, the feature runs on.
    *frame_status = CheckHostOutputs(*record, out);
  }
  return Status();
}

// Gives back one reference; only the call that takes the count from 1 to 0 shuts the graph down,
// after waiting out an initialisation. If no feature of the caller id is alive then, all its
// records and the context are freed.
Status VarkonPackHolder::CloseSession(uint32_t uid, uint32_t fid) {
  bool uid_known = false;
  const std::shared_ptr<FeatureRecord> record = FindRecord(uid, fid, &uid_known);
  if (!uid_known) return MakeStatus<StatusCode::kInvalidArguments>("Session {} not created!", uid);
  if (!record) return MakeStatus<StatusCode::kInvalidArguments>("Feature {} not created!", fid);
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    if (!record->session) return MakeStatus<StatusCode::kInvalidCall>("session is not created");
  }
  // A failed exchange reloads count, so of two closes racing at 1, one gets 0 and the other the
  // already-closed error; a plain decrement would reach -1.
  int32_t count = record->reference_count.load();
  do {
    if (count <= 0) {
      return MakeStatus<StatusCode::kInvalidCall>("Feature {} of session {} is already closed", fid,
                                                  uid);
    }
  } while (!record->reference_count.compare_exchange_weak(count, count - 1));
  if (count != 1) {
    VARKON_LOG(kLogInfo, "Session count down to {}, uid={} fid={}", count - 1, uid, fid);
    return Status();
  }
  if (record->InitRunning()) {
    // A close during a long build need not wait for every program of the graph.
    if (const std::shared_ptr<Context> context = FindContext(uid)) {
      VARKON_LOG(kLogInfo, "set stop kernel build");
      context->CancelKernelBuild();
    }
  }
  bool ready = false;
  (void)record->TakeInitResult(-1, &ready);
  {
    std::lock_guard<std::mutex> lock(record->mutex);
    VARKON_LOG(kLogInfo, "Session shutdown uid={} fid={}", uid, fid);
    if (record->session) (void)record->session->Shutdown();
    record->state = kFeatureShutDown;
  }
  // Declared outside the locked block, so that the sessions and the context are destroyed once the
  // three locks are free.
  std::shared_ptr<Context> released;
  Records removed;
  {
    // Not while a create finds a record of this uid that the removal would lose.
    std::lock_guard<std::mutex> creating(create_mutex_);
    std::lock_guard<std::mutex> holder(mutex_);
    std::lock_guard<std::mutex> tables(tables_mutex_);
    const auto records = sessions_.find(uid);
    if (records == sessions_.end()) return Status();
    for (const auto& [other_fid, other] : records->second) {
      // Another live feature still needs the context; the closed record then stays in the table as
      // shut down, where a new create revives it.
      if (Alive(*other)) return Status();
    }
    VARKON_LOG(kLogInfo, "No feature is alive, release the context, uid={}", uid);
    removed = std::move(records->second);
    sessions_.erase(records);
    const auto context = contexts_.find(uid);
    if (context != contexts_.end()) {
      released = std::move(context->second);
      contexts_.erase(context);
    }
  }
  // Sessions go before the context their nodes point into; a record may outlive the
  // tables (this call holds one), so its session is destroyed here, not with the record.
  for (auto& [removed_fid, removed_record] : removed) {
    removed_record->WaitInit();
    std::lock_guard<std::mutex> lock(removed_record->mutex);
    removed_record->ReleaseSession();
  }
  removed.clear();
  released.reset();
  return Status();
}

// Refused during initialisation because OpenSession works on the session without the record's
// mutex, so holding it here would not keep the two apart.
Status VarkonPackHolder::ClearSession(uint32_t uid, uint32_t fid) {
  bool uid_known = false;
  const std::shared_ptr<FeatureRecord> record = FindRecord(uid, fid, &uid_known);
  if (!record) return MakeStatus<StatusCode::kInvalidCall>("session is not created");
  std::lock_guard<std::mutex> lock(record->mutex);
  if (!record->session) return MakeStatus<StatusCode::kInvalidCall>("session is not created");
  if (record->InitRunning()) {
    return MakeStatus<StatusCode::kInvalidCall>("Session {} is still initializing.", uid);
  }
  try {
    if (record->session->Clear().ok()) {
      VARKON_LOG(kLogInfo, "Session cleared uid={} fid={}", uid, fid);
    }
  } catch (const std::exception& e) {
    return MakeStatus<StatusCode::kInternalError>("Exception during session initializing: {}",
                                                  e.what());
  }
  return Status();
}

// Only sets a flag, without the record's mutex, so it does not wait for a running frame; the next
// one is skipped and not counted against Execute's result. One resume undoes several pauses.
Status VarkonPackHolder::PauseFeature(uint32_t uid, uint32_t fid) {
  bool uid_known = false;
  const std::shared_ptr<FeatureRecord> record = FindRecord(uid, fid, &uid_known);
  if (!uid_known) return MakeStatus<StatusCode::kInvalidArguments>("Session {} not created!", uid);
  if (!record) return MakeStatus<StatusCode::kInvalidArguments>("Feature {} not created!", fid);
  record->paused = true;
  return Status();
}

Status VarkonPackHolder::ResumeFeature(uint32_t uid, uint32_t fid) {
  bool uid_known = false;
  const std::shared_ptr<FeatureRecord> record = FindRecord(uid, fid, &uid_known);
  if (!uid_known) return MakeStatus<StatusCode::kInvalidArguments>("Session {} not created!", uid);
  if (!record) return MakeStatus<StatusCode::kInvalidArguments>("Feature {} not created!", fid);
  record->paused = false;
  return Status();
}

// Reads the state without the record's mutex, so it can answer kFeatureInitializing while an
// execute waits with that mutex held. An unknown caller id or feature reads as kFeatureLoaded.
uint32_t VarkonPackHolder::GetStatus(uint32_t uid, uint32_t fid) {
  bool uid_known = false;
  const std::shared_ptr<FeatureRecord> record = FindRecord(uid, fid, &uid_known);
  return record ? record->state.load() : kFeatureLoaded;
}

// Empties the tables and starts a new pool, so that features can be created again. Sessions open
// or opening are not destroyed but parked with their contexts until the next shutdown or the
// destructor; records in other states are released here.
void VarkonPackHolder::ShutdownAll() {
  std::lock_guard<std::mutex> shutting(shutdown_mutex_);
  // Running initialisations end first, so none of them outlives its record or context. The
  // pool goes with them at once: destroying it wakes whoever waits for an initialisation it
  // cancelled (an execute with wait_for_init holds its record meanwhile). Until the records
  // are detached there is no pool, so no initialisation can start on a session being
  // detached.
  ThreadPool::Ptr cancelled;
  {
    std::lock_guard<std::mutex> holder(mutex_);
    // Waiting with mutex_ held cannot lock up, since OpenSession takes none of the holder's locks.
    if (pool_) pool_->CancelPendingAndWait();
    cancelled = std::move(pool_);
  }
  cancelled.reset();
  // What the previous shutdown detached has had no user since: only the latest is kept, so
  // repeated shutdowns do not pile up memory.
  std::vector<std::unique_ptr<Session>> previous_sessions;
  std::vector<std::shared_ptr<Context>> previous_contexts;
  previous_sessions.swap(detached_sessions_);
  previous_contexts.swap(detached_contexts_);
  previous_sessions.clear();
  previous_contexts.clear();
  std::unordered_map<uint32_t, Records> sessions;
  std::unordered_map<uint32_t, std::shared_ptr<Context>> contexts;
  {
    std::lock_guard<std::mutex> tables(tables_mutex_);
    sessions.swap(sessions_);
    contexts.swap(contexts_);
  }
  for (auto& [uid, records] : sessions) {
    for (auto& [fid, record] : records) {
      std::lock_guard<std::mutex> lock(record->mutex);
      const uint32_t state = record->state.load();
      if (state != kFeatureInitializing && state != kFeatureOpened) continue;
      // Shared by the caller id's records: with two open features, the first moves the table's
      // reference out, and the second finds null and adds just its own record->context.
      std::shared_ptr<Context>& context = contexts[uid];
      VARKON_LOG(kLogWarn, "Detach context {} and session {}.", static_cast<void*>(context.get()),
                 static_cast<void*>(record->session.get()));
      if (context) detached_contexts_.push_back(std::move(context));
      if (record->session) detached_sessions_.push_back(std::move(record->session));
      if (record->context) detached_contexts_.push_back(std::move(record->context));
    }
  }
  sessions.clear();
  contexts.clear();
  std::lock_guard<std::mutex> holder(mutex_);
  ThreadPool::Create(pool_, 4);
}

}  // namespace varkon
