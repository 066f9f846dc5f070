// The seventeen exported qorm_ functions: each resolves the feature name, calls the session
// holder and turns its status into the export's result, a log line and the failure guard.
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "database/feature_database.h"
#include "framework/make_status.h"
#include "include/kvmp.h"
#include "logging/log.h"
#include "shared/dllpack/varkon_pack_holder.h"
#include "utils/split_string.h"

namespace varkon {
namespace {

// Four comma-separated numbers, of which qorm_query_version reports the first three: major 63,
// minor 22000, build 3. The fourth piece is split off but not handed to the host.
constexpr const char* kVersion = "63,22000,3,19245";
// More consecutive failures than this in one caller id make its qorm_execute refuse at
// once, so that a host looping on errors does not spin on a broken session.
constexpr int64_t kFailureLimit = 5;

// The index into this table is what a host passes to qorm_get_feature_name, so inserting or
// reordering entries changes the name it gets for a known index. qorm_query_features does not read
// this table; it asks ListFeatureNames.
constexpr const char* kFeatureNames[] = {
    "blazeface_tracking", "background_concealment", "centernet_tracking", "cas_lite_l0",
    "dol_lite_d3d12",     "driver_dummy_pipe",      "wexol_l0",           "tone_mapping_l0",
    "user_framing_4k",    "user_framing",
};

VarkonPackHolder& Holder() { return VarkonPackHolder::Instance(); }

// A good status leaves the failure count as it is: nothing is reset here. A bad one adds a single
// failure to the count that qorm_execute compares with kFailureLimit.
void Count(uint32_t uid, const char* name, Status status) {
  if (status.ok()) return;
  VARKON_LOG(kLogError, "Encounter error at {}", name);
  Holder().AddFailures(uid, 1);
}

// An unknown name is an error of the caller: acting on fid 0 would touch another feature.
bool Resolve(uint32_t uid, const char* feature, const char* export_name, uint32_t* fid,
             bool counted = true) {
  // The id is an optional, so fid 0 stays a valid answer and differs from "not found". On failure
  // *fid is left untouched and the caller must return without using it.
  const std::optional<uint32_t> id = ResolveFeatureId(feature);
  if (id) {
    *fid = *id;
    return true;
  }
  MakeStatus<StatusCode::kInvalidArguments>("{}: unknown feature {}", export_name,
                                            feature != nullptr ? feature : "(null)");
  // qorm_get_data and qorm_set_data pass false for counted, so a wrong name there does not bring
  // the caller id closer to being refused by qorm_execute.
  if (counted) Count(uid, export_name, Status(StatusCode::kInvalidArguments));
  return false;
}

// Runs one holder call with the resolved feature id. A bad status goes through Count and a
// std::exception is caught here, each adding one failure, so that such an exception does not cross
// the exported function into the host.
template <typename Operation>
void Counted(uint32_t uid, const char* feature, const char* name, Operation operation) {
  try {
    uint32_t fid = 0;
    if (!Resolve(uid, feature, name, &fid)) return;
    Count(uid, name, operation(fid));
  } catch (const std::exception& e) {
    VARKON_LOG(kLogError, "Exception on {},\n{}", name, e.what());
    Holder().AddFailures(uid, 1);
  }
}

// Copies the host's linked list into entries of its own before the holder sees it; `join` picks
// the holder method. The list has to end in a null `next`, as that is what stops the loop.
void Links(uint32_t uid, const QormPortLink* links, const char* name, bool join) {
  try {
    if (links == nullptr) {
      Count(uid, name, MakeStatus<StatusCode::kInvalidArguments>("{}: no links given", name));
      return;
    }
    std::vector<PortLinkEntry> entries;
    for (const QormPortLink* link = links; link != nullptr; link = link->next) {
      PortLinkEntry entry;
      // An unknown feature name does not stop the loop: the empty optional is stored in the entry
      // and goes on to the holder with the rest of the list.
      entry.fid_a = ResolveFeatureId(link->feature_a);
      entry.fid_b = ResolveFeatureId(link->feature_b);
      // A null port name leaves the entry's port at its default, as constructing or assigning a
      // string from null is not allowed.
      if (link->port_a != nullptr) entry.port_a = link->port_a;
      if (link->port_b != nullptr) entry.port_b = link->port_b;
      entries.push_back(std::move(entry));
    }
    VarkonPackHolder& holder = Holder();
    Count(uid, name, join ? holder.JoinSession(uid, entries) : holder.DisjoinSession(uid, entries));
  } catch (const std::exception& e) {
    VARKON_LOG(kLogError, "Exception on {},\n{}", name, e.what());
    Holder().AddFailures(uid, 1);
  }
}

// Reads digits up to the first other character: "22000" gives 22000, "3a" gives 3, and an empty
// text gives 0. Larger numbers stop at UINT32_MAX.
uint32_t LeadingNumber(const std::string& text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps value below 2^32 before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace
}  // namespace varkon

using varkon::Holder;
using varkon::Status;

void qorm_startup(void) {}

// There is no caller id to charge here, so an exception is logged without adding to a failure
// count.
void qorm_shutdown(void) {
  try {
    Holder().ShutdownAll();
  } catch (const std::exception& e) {
    VARKON_LOG(varkon::kLogError, "Exception on {},\n{}", "qorm_shutdown", e.what());
  }
}

void qorm_set_loglevel(int32_t level) { varkon::SetClampedLogLevel(level); }

void qorm_query_version(uint32_t* major, uint32_t* minor, uint32_t* build) {
  // The loop below pads the list with "0" up to three pieces, which is what makes the fixed
  // indices 0 to 2 valid. Each output pointer may be null and is then skipped.
  std::vector<std::string> pieces = varkon::SplitString(varkon::kVersion, ",");
  while (pieces.size() < 3) pieces.emplace_back("0");
  if (major != nullptr) *major = varkon::LeadingNumber(pieces[0]);
  if (minor != nullptr) *minor = varkon::LeadingNumber(pieces[1]);
  if (build != nullptr) *build = varkon::LeadingNumber(pieces[2]);
}

// Meant for two calls: with a null buffer the host learns the size, then it passes a buffer of at
// least that size. The names "ab" and "c" give "ab,c,", 5 bytes; no terminating zero is counted or
// written.
void qorm_query_features(char* buffer, uint64_t* size) {
  // A buffer without a size has no capacity to go by: nothing is written.
  if (size == nullptr) return;
  try {
    std::string text;
    for (const std::string& name : varkon::ListFeatureNames()) text += name + ",";
    if (text.empty()) text = ",";
    // The capacity has to be read first, because the next line overwrites *size with the size
    // needed, also when the buffer turns out too small.
    const uint64_t capacity = *size;
    *size = text.size();
    if (buffer == nullptr) return;
    if (capacity >= text.size()) {
      std::memcpy(buffer, text.data(), text.size());
    } else {
      // A short buffer is zeroed instead of receiving a cut list: with 5 bytes needed and room for
      // 4, the host gets 4 zero bytes and *size 5.
      std::memset(buffer, 0, capacity);
    }
  } catch (const std::exception& e) {
    VARKON_LOG(varkon::kLogError, "Exception on {},\n{}", "qorm_query_features", e.what());
  }
}

const char* qorm_get_feature_name(uint32_t index) {
  // With ten names the valid indices are 0 to 9, and 10 gives null, so a host can count up until
  // it sees null. The strings are static and must not be freed.
  constexpr uint32_t count = sizeof(varkon::kFeatureNames) / sizeof(varkon::kFeatureNames[0]);
  return index < count ? varkon::kFeatureNames[index] : nullptr;
}

void qorm_create_session(uint32_t uid, const char* feature, const QormSessionDesc* desc) {
  try {
    uint64_t length = 0;
    uint32_t fid = 0;
    // A null or unknown feature name ends in a log line alone, while a missing description further
    // down also counts as a failure of the caller id.
    const char* config =
        feature != nullptr ? varkon::FindFeatureConfig(feature, &length, &fid) : nullptr;
    if (config == nullptr) {
      VARKON_LOG(varkon::kLogError, "Cannot find graph {}",
                 feature != nullptr ? feature : "(null)");
      return;
    }
    if (desc == nullptr) {
      varkon::Count(uid, "qorm_create_session",
                    varkon::MakeStatus<varkon::StatusCode::kInvalidArguments>(
                        "qorm_create_session: no session description"));
      return;
    }
    const QormSessionDesc copy = *desc;
    // The configuration is passed with its length, so the view does not depend on a terminating
    // zero.
    varkon::Count(uid, "qorm_create_session",
                  Holder().CreateSession(uid, fid, std::string_view(config, length), copy));
  } catch (const std::exception& e) {
    VARKON_LOG(varkon::kLogError, "Exception on {},\n{}", "qorm_create_session", e.what());
    Holder().AddFailures(uid, 1);
  }
}

// This export and the next three differ just in the holder method they call; Counted does the name
// lookup, the failure count and the exception handling for them.
void qorm_close_session(uint32_t uid, const char* feature) {
  varkon::Counted(uid, feature, "qorm_close_session",
                  [uid](uint32_t fid) { return Holder().CloseSession(uid, fid); });
}

void qorm_clear_session(uint32_t uid, const char* feature) {
  varkon::Counted(uid, feature, "qorm_clear_session",
                  [uid](uint32_t fid) { return Holder().ClearSession(uid, fid); });
}

void qorm_pause_feature(uint32_t uid, const char* feature) {
  varkon::Counted(uid, feature, "qorm_pause_feature",
                  [uid](uint32_t fid) { return Holder().PauseFeature(uid, fid); });
}

void qorm_resume_feature(uint32_t uid, const char* feature) {
  varkon::Counted(uid, feature, "qorm_resume_feature",
                  [uid](uint32_t fid) { return Holder().ResumeFeature(uid, fid); });
}

void qorm_join_session(uint32_t uid, const QormPortLink* links) {
  varkon::Links(uid, links, "qorm_join_session", true);
}

void qorm_disjoin_session(uint32_t uid, const QormPortLink* links) {
  varkon::Links(uid, links, "qorm_disjoin_session", false);
}

bool qorm_execute(uint32_t uid, const QormData* inputs, const QormData* outputs) {
  try {
    const int64_t failures = Holder().Failures(uid);
    // The test is strict: a count of 5 still runs the frame and 6 is refused, before the lists are
    // looked at.
    if (failures > varkon::kFailureLimit) {
      VARKON_LOG(varkon::kLogError, "Retry failed for {} times, close session.", failures);
      return false;
    }
    if (inputs == nullptr || outputs == nullptr) {
      varkon::MakeStatus<varkon::StatusCode::kNullPointer>("qorm_execute: no {} list",
                                                           inputs == nullptr ? "input" : "output");
      return false;
    }
    // These copies cover the head records alone; the records behind `next` and the memory they
    // point to are still the host's and must stay valid during the call.
    const QormData out = *outputs;
    const QormData in = *inputs;
    return Holder().Execute(uid, in, out).ok();
  } catch (const std::exception& e) {
    VARKON_LOG(varkon::kLogError, "Exception on {},\n{}", "qorm_execute", e.what());
    // Adding 100 takes the count past the limit of 5 in one step, so one exception is enough to
    // have the next frame refused, unless the count is lowered in between.
    Holder().AddFailures(uid, 100);
    return false;
  }
}

// `data` is request and answer in one: it names the feature and port, and GetData may write its
// size and pitch. Failures are not counted, so a failed query does not block qorm_execute.
void qorm_get_data(uint32_t uid, QormData* data) {
  try {
    uint32_t fid = 0;
    if (data == nullptr || !varkon::Resolve(uid, data->feature, "qorm_get_data", &fid, false))
      return;
    if (Holder().GetData(uid, fid, *data).ok()) {
      VARKON_LOG(varkon::kLogDebug, "Get session {} data {}/{} succeeded.", uid, data->feature,
                 data->port);
    }
  } catch (const std::exception& e) {
    VARKON_LOG(varkon::kLogError, "Exception on {},\n{}", "qorm_get_data", e.what());
  }
}

void qorm_set_data(uint32_t uid, const QormData* data) {
  try {
    uint32_t fid = 0;
    if (data == nullptr || !varkon::Resolve(uid, data->feature, "qorm_set_data", &fid, false))
      return;
    if (Holder().SetData(uid, fid, *data).ok()) {
      VARKON_LOG(varkon::kLogDebug, "Set session {} data {}/{} succeeded.", uid, data->feature,
                 data->port);
    }
  } catch (const std::exception& e) {
    VARKON_LOG(varkon::kLogError, "Exception on {},\n{}", "qorm_set_data", e.what());
  }
}

uint32_t qorm_get_status(uint32_t uid, const char* feature) {
  try {
    const std::optional<uint32_t> fid = varkon::ResolveFeatureId(feature);
    // An unknown feature and an exception both give 0, without a log line or a counted failure.
    return fid ? Holder().GetStatus(uid, *fid) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}
