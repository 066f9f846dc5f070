// The holder's bridges between two features of one caller id.
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "shared/dllpack/varkon_pack_holder.h"

namespace varkon {

// Applies the links in order and stops at the first failure, leaving the links before it in place.
// Each link takes and drops its own pair of locks, so frames may run between two links.
Status VarkonPackHolder::ApplyLinks(uint32_t uid, const std::vector<PortLinkEntry>& links,
                                    bool join) {
  bool uid_known = false;
  // Every lookup also reports whether the uid exists. The call with fid 0 is made for that alone,
  // so an unknown uid is refused even when `links` is empty.
  const auto find = [&](uint32_t fid) { return FindRecord(uid, fid, &uid_known); };
  (void)find(0);
  if (!uid_known) return MakeStatus<StatusCode::kInvalidArguments>("Session {} not created!", uid);
  Status last;
  for (const PortLinkEntry& link : links) {
    if (!link.fid_a || !link.fid_b) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Link names a feature that is not in the database");
    }
    const std::shared_ptr<FeatureRecord> a = find(*link.fid_a);
    if (!a)
      return MakeStatus<StatusCode::kInvalidArguments>("Feature {} not created!", *link.fid_a);
    const std::shared_ptr<FeatureRecord> b = find(*link.fid_b);
    if (!b)
      return MakeStatus<StatusCode::kInvalidArguments>("Feature {} not created!", *link.fid_b);
    // Must come before the locking, since one record would have its mutex locked twice.
    if (a == b) {
      return MakeStatus<StatusCode::kInvalidArguments>("Feature {} cannot be bridged to itself",
                                                       *link.fid_a);
    }
    // Not while a frame of either feature runs; the lower fid first, as Execute visits them.
    FeatureRecord& first = a->fid < b->fid ? *a : *b;
    // With fids 7 and 3, `first` is b and `second` is a. This orders only the locks; the bridge
    // still runs from a to b.
    FeatureRecord& second = a->fid < b->fid ? *b : *a;
    std::scoped_lock lock(first.mutex, second.mutex);
    // Looked at under the locks: a shutdown takes the sessions away under them.
    if (!a->session || !b->session) {
      return MakeStatus<StatusCode::kInvalidCall>("session is not created");
    }
    if (a->InitRunning() || b->InitRunning()) {
      return MakeStatus<StatusCode::kInvalidCall>("Session {} is still initializing.", uid);
    }
    // The ports matter only for joining; Unbridge is given just the other session.
    last = join ? a->session->Bridge(*b->session, link.port_a, link.port_b)
                : a->session->Unbridge(*b->session);
    VARKON_RETURN_IF_ERROR(last);
  }
  return last;
}

Status VarkonPackHolder::JoinSession(uint32_t uid, const std::vector<PortLinkEntry>& links) {
  return ApplyLinks(uid, links, true);
}

Status VarkonPackHolder::DisjoinSession(uint32_t uid, const std::vector<PortLinkEntry>& links) {
  return ApplyLinks(uid, links, false);
}

}  // namespace varkon
