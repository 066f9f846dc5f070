// MemoryViewBase: one device's view of a memory object, with the host locks, marks and
// injections every view shares and the rules that keep the views of one object coherent.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "framework/status.h"
#include "framework/statusor.h"
#include "memory/device_type.h"
#include "memory/memory.h"
#include "memory/memory_object.h"

namespace varkon {

class Context;

// Made by getView<T> on first request and owned by its object; refers back to it weakly.
// The object records which views hold the newest data and which device wrote last. A
// view is stale when neither it nor any of its sharers (device types whose memory it
// addresses directly) holds the newest data; reading a stale view first syncs it from the
// last writer's view, and views that share memory never sync from each other.
//
// A view the object dropped because its description changed is outdated: it refuses
// locks, marks and downloads with -99 instead of handing out memory of the old size.
//
// Threads: the view's mutex is held inside LockND, MarkAsNew, Download and Inject, not
// between a lock and its unlock. The object's records are guarded only by the mutex of
// the view being worked on, so the views of one object are used from one thread at a
// time; one view may be locked and marked from several.
class MemoryViewBase {
 public:
  explicit MemoryViewBase(std::weak_ptr<MemoryObject> memory);
  MemoryViewBase(const MemoryViewBase&) = delete;
  MemoryViewBase& operator=(const MemoryViewBase&) = delete;

  // Frees the view's memory through its release function.
  virtual ~MemoryViewBase();
  virtual DeviceType GetDeviceType() const = 0;
  // Device memory for the object's current description.
  virtual Status Allocate() = 0;
  virtual Status Release() = 0;
  // Brings this view's contents up to date from the source view.
  virtual Status sync(std::weak_ptr<MemoryViewBase> source) = 0;
  // Host-visible memory holding the view's contents.
  virtual StatusOr<Memory> Readlock() = 0;
  // Host-visible memory to be written whole.
  virtual StatusOr<Memory> Writelock() = 0;
  // Ends a host lock; a view whose lock used a copy writes it back here.
  virtual Status unlock(void* data) = 0;
  // Copies host memory into the view.
  virtual Status Update(const Memory& host) = 0;
  // Copies the view's contents into host memory, without syncing.
  virtual Status download(const Memory& host) = 0;
  // The native handle, without syncing.
  virtual void* NativeHandle() = 0;
  // Takes over injected memory in place of the view's own.
  virtual Status Attach(const Memory& memory) = 0;

  // The registered view of that type, or empty. Drops every view of an object whose
  // description changed, and marks a view whose sharer was rebound for one frame as
  // dangling.
  static std::shared_ptr<MemoryViewBase> find(const std::weak_ptr<MemoryObject>& memory,
                                              DeviceType type);
  // Enters the view in its object and allocates unless the object skips that type. A
  // failed allocation takes the view out again (-7), so every later lookup retries.
  static Status registerView(const std::shared_ptr<MemoryViewBase>& view, DeviceType type);

  // Memory whose rows follow each other at the object's own row size; a view whose rows
  // are not contiguous stages through the CPU view (-6 when that cannot hold them either).
  StatusOr<Memory> Lock(bool write);
  // The view's own memory with whatever pitches it has.
  StatusOr<Memory> LockND(bool write);
  // With the memory a lock returned; does nothing after a lock that handed out the CPU
  // view's memory.
  Status Unlock(const Memory& memory);
  // The device wrote this view (a kernel or a copy outside the locks).
  Status MarkAsNew();
  // The native handle of the up-to-date view; null when it cannot be brought up to date.
  void* GetNativeHandle();
  // Copies the up-to-date contents into host memory.
  Status Download(const Memory& host);
  // Takes over memory described by a Memory whose inject is set. Unshared memory marks
  // its source as transient, so views sharing with that source dangle at their next
  // lookup. Leaves the newest records alone: the caller marks the view if the memory
  // holds the newest data.
  Status Inject(const Memory& memory, DeviceType source);

  void AddSharer(DeviceType type);
  bool IsSharedWith(DeviceType type) const;
  // -3 for a row pitch of 0; a slice pitch of 0 is the row pitch.
  Status SetPitch(uint64_t row, uint64_t slice);
  std::pair<uint64_t, uint64_t> GetPitch() const;

  // Valid only while someone else holds the object; -13 when it has expired.
  StatusOr<MemoryObject*> getMemoryObject() const;
  // Releases and reallocates a dangling view.
  Status resolveDangle();
  // sync, unless the two views share memory.
  Status syncInternal(std::weak_ptr<MemoryViewBase> source);

 protected:
  std::weak_ptr<MemoryObject> memory;
  std::mutex mutex;
  // The last Lock handed out the CPU view's memory, so Unlock must not unlock this view.
  std::atomic<bool> staged = true;
  // The memory came from a source since rebound; release and allocate before use.
  std::atomic<bool> dangled = false;
  DeviceTypeSet sharers;
  uint64_t row_pitch = 0;
  uint64_t slice_pitch = 0;

 private:
  // The last fit test of a lock, so that locking the same memory again costs no extents.
  struct FitMemo {
    bool known = false;
    bool fits = false;
    uint64_t size = 0;
    MemoryFormat format = MemoryFormat::kUnknown;
    MemoryLayout layout = MemoryLayout::kUnknown;
    Shape strides;
    Shape shape;
  };

  // LockND's work on the object the caller holds, under the mutex; with contiguous, a lock
  // whose rows are not packed is refused (-6) as Lock does.
  StatusOr<Memory> LockObject(MemoryObject* object, bool write, bool contiguous);
  StatusOr<Memory> Checked(const MemoryObject& object, StatusOr<Memory> locked, bool contiguous);
  bool Stale(MemoryObject& object);
  // Syncs a stale view from the last writer; a failed sync leaves it stale.
  Status BringUpToDate(MemoryObject& object);
  // This view and its sharers hold the newest data.
  void MarkFresh(MemoryObject& object);
  // The object no longer holds this view, or is about to drop it.
  bool Outdated(const MemoryObject& object) const;

  FitMemo fit_memo_;  // guarded by mutex
};

}  // namespace varkon
