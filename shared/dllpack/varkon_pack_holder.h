// VarkonPackHolder: the process-wide owner of the sessions and device contexts behind the
// exported qorm_ functions, with the life cycle of every created feature.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "device/context.h"
#include "framework/run_options.h"
#include "framework/status.h"
#include "include/kvmp.h"
#include "memory/device_type.h"
#include "memory/memory_object.h"
#include "shared/dllpack/feature_record.h"
#include "threading/thread_pool.h"

namespace varkon {

// The holder's form of one link between two features.
struct PortLinkEntry {
  std::optional<uint32_t> fid_a;  // empty: the name is not in the database
  std::string port_a;
  std::optional<uint32_t> fid_b;
  std::string port_b;
};

// Locks, taken in this order only: `shutdown_mutex_`, `create_mutex_`, a record's mutex, `mutex_`,
// a record's `init_mutex`, `tables_mutex_`. `create_mutex_` serialises creates with each other and
// with the removal of a caller id, so a record enters the tables fully made and a create
// never revives a record that is being removed.
class VarkonPackHolder {
 public:
  VarkonPackHolder();
  ~VarkonPackHolder();
  VarkonPackHolder(const VarkonPackHolder&) = delete;
  VarkonPackHolder& operator=(const VarkonPackHolder&) = delete;

  // The library's one holder, made while the library loads.
  static VarkonPackHolder& Instance();

  Status CreateSession(uint32_t uid, uint32_t fid, std::string_view config,
                       const QormSessionDesc& desc);
  // A success means every feature of the uid that is neither paused nor shut down ran its
  // frame, and at least one did; anything else is a failure that says why.
  Status Execute(uint32_t uid, const QormData& in, const QormData& out);
  Status CloseSession(uint32_t uid, uint32_t fid);
  Status ClearSession(uint32_t uid, uint32_t fid);
  Status PauseFeature(uint32_t uid, uint32_t fid);
  Status ResumeFeature(uint32_t uid, uint32_t fid);
  uint32_t GetStatus(uint32_t uid, uint32_t fid);
  Status GetData(uint32_t uid, uint32_t fid, QormData& record);
  Status SetData(uint32_t uid, uint32_t fid, const QormData& record);
  Status JoinSession(uint32_t uid, const std::vector<PortLinkEntry>& links);
  Status DisjoinSession(uint32_t uid, const std::vector<PortLinkEntry>& links);
  // Waits for running initialisations, detaches the sessions and contexts of features that
  // are initialising or opened, destroys the rest. The holder stays usable afterwards.
  void ShutdownAll();

  static DeviceType ToDeviceType(uint32_t device_kind);
  // The context of a caller id; null when it has none.
  std::shared_ptr<Context> FindContext(uint32_t uid);

  // The failure guard of the exports, per caller id: failures of counted operations since
  // the uid's last successful create. Guarded by its own lock.
  int64_t Failures(uint32_t uid);
  void AddFailures(uint32_t uid, int64_t count);
  void ResetFailures(uint32_t uid);
  // Every failure ever counted, for the log.
  std::atomic<int64_t> qorm_failure_count{0};

 private:
  using Records = std::map<int32_t, std::shared_ptr<FeatureRecord>>;

  std::shared_ptr<FeatureRecord> FindRecord(uint32_t uid, uint32_t fid, bool* uid_known);
  // The uid's context slot, created over `device` when empty; needs `mutex_`.
  // The uid's context for the device of the first input record's memory; needs `mutex_`.
  Status ContextStep(uint32_t uid, const QormData& first, uint32_t threads);
  Status EnsureContext(uint32_t uid, void* device, uint32_t device_kind, uint32_t threads);
  Status NewContext(void* device, uint32_t device_kind, uint32_t threads,
                    std::shared_ptr<Context>& slot);
  Status ChangeContext(void* device, uint32_t device_kind, uint32_t threads,
                       std::shared_ptr<Context>& slot);
  Status OpenSession(uint32_t uid, const std::shared_ptr<FeatureRecord>& record,
                     const std::shared_ptr<Context>& context);
  // One feature of Execute. A failure ends the call; `ran` says a frame ran (its status in
  // `frame`), `counts` that the feature was meant to run one (not paused or shut down).
  Status ExecuteFeature(uint32_t uid, const std::shared_ptr<FeatureRecord>& record,
                        const QormData& in, const QormData& out, bool* ran, bool* counts,
                        Status* frame);
  // Join (true) or disjoin each link in order; links applied before a failing one stay.
  Status ApplyLinks(uint32_t uid, const std::vector<PortLinkEntry>& links, bool join);
  Status RecoverErrored(uint32_t uid, FeatureRecord& record, std::string_view config);
  Status ReviveShutDown(uint32_t uid, FeatureRecord& record, std::string_view config);

  // Host memory and value bindings; the record's mutex is held.
  Status BindInputOutput(uint32_t uid, FeatureRecord& record, const QormData& in,
                         const QormData& out);
  // Brings the Direct3D resources bound as outputs up to date with what the frame wrote.
  Status PublishOutputs(uint32_t uid, FeatureRecord& record, const QormData& out);
  // Fails, naming both, when a host-memory output's port no longer has the record's shape
  // and format after the frame: the frame then never reached the host's block.
  Status CheckHostOutputs(FeatureRecord& record, const QormData& out);
  Status BindList(FeatureRecord& record, Context* context, const QormData& first, bool input);
  Status BindMem(Context* context, const QormData& data, std::string_view port,
                 const std::shared_ptr<MemoryObject>& object);

  std::unordered_map<uint32_t, Records> sessions_;
  std::unordered_map<uint32_t, std::shared_ptr<Context>> contexts_;
  std::mutex mutex_;
  std::mutex tables_mutex_;
  std::mutex create_mutex_;
  std::mutex shutdown_mutex_;  // one shutdown at a time; guards the detached lists
  std::mutex failures_mutex_;
  std::unordered_map<uint32_t, int64_t> failures_;
  ThreadPool::Ptr pool_;
  // What the latest shutdown detached; let go by the next shutdown or the holder.
  std::vector<std::unique_ptr<Session>> detached_sessions_;
  std::vector<std::shared_ptr<Context>> detached_contexts_;
};

// The feature id of a name, empty when the database lacks it.
std::optional<uint32_t> ResolveFeatureId(const char* name);

}  // namespace varkon
