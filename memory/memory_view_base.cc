/*
 * Keeps the views of one memory object coherent through the records in that object: which views
 * are registered, which hold the newest data and which device wrote last. A lookup first drops
 * views of a changed description, then registration allocates the new view and makes the first one
 * the last writer. Reads, downloads and native handles pass the same gates in order: refuse an
 * outdated view, reallocate a dangling one, sync a stale one from the last writer. Writes and
 * marks skip the sync and take over the newest mark. A device lock that needs packed rows may be
 * staged through the CPU view, and then its unlock is a no-op.
 */
#include "memory/memory_view_base.h"

#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_copy.h"
#include "memory/memory_extents.h"
#include "memory/memory_view_cpu.h"

namespace varkon {
namespace {

constexpr const char* kNotContiguous =
    "This CPU view is not contigouos, use LockND. This may happen if it's shared with USM "
    "buffer.";

// The last writer's view, empty when there is none (nothing registered since the
// description changed).
std::weak_ptr<MemoryViewBase> LastWriterView(const MemoryObject& object) {
  // An entry may exist and still be empty, because a lookup of an unregistered type leaves one
  // behind; the result is an empty weak pointer in both cases.
  const auto it = object.views.find(object.last_writer);
  if (it == object.views.end()) return {};
  return it->second;
}

// The object's extent as a lock must hold it: its planar extent at rank 3, with the
// chroma rows of "nv12" added.
Shape ObjectExtent(const MemoryObject& object) {
  Shape extent = object.GetPlanarShape().ToRank(3);
  // The integer shift rounds down: 4 rows become 6, 5 rows become 7.
  if (object.format == MemoryFormat::kNv12) extent[1] = (extent[1] * 3) >> 1;
  return extent;
}

Shape LockExtent(const MemoryObject& object, const Memory& locked) {
  return ShapeFromStrides(locked.strides, locked.size, object.GetPixelSize());
}

// Whether the caller may treat the lock's rows as packed: they follow each other at the
// object's row size, and the block holds all of them.
bool Fits(const MemoryObject& object, const Memory& locked) {
  // Size alone does not prove packing. A 128-byte object with 32-byte rows, locked at a pitch of
  // 96, gives 384 bytes and passes the first test, so the extents must decide.
  return locked.size >= object.GetByteSize() &&
         ShapeFits(ObjectExtent(object), LockExtent(object, locked));
}

Status RefuseNotContiguous(const MemoryObject& object, const Memory& locked) {
  VARKON_LOG(kLogDebug, "obj shape: [{}], mem shape: [{}]", ObjectExtent(object),
             LockExtent(object, locked));
  return MakeStatus<StatusCode::kUnsupported>(kNotContiguous);
}

// A view the object dropped holds memory for an old description.
Status RefuseOutdated(DeviceType type) {
  return MakeStatus<StatusCode::kInternalError>(
      "The view {} was dropped when its memory description changed.", type);
}

}  // namespace

MemoryViewBase::MemoryViewBase(std::weak_ptr<MemoryObject> memory) : memory(std::move(memory)) {}

MemoryViewBase::~MemoryViewBase() = default;

std::shared_ptr<MemoryViewBase> MemoryViewBase::find(const std::weak_ptr<MemoryObject>& memory,
                                                     DeviceType type) {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return nullptr;
  if (object->modified) {
    VARKON_LOG(kLogDebug, "Memory has been modified, reallocate views");
    object->views.clear();
    object->newest.clear();
    // Without a last writer, the next view to register counts as the first writer and starts as
    // newest.
    object->last_writer = DeviceType::kNumberOfViewDefined;
    object->modified = false;
  }
  // Indexing inserts an empty entry for an unknown type; Outdated and LastWriterView both treat it
  // as no view.
  std::shared_ptr<MemoryViewBase> view = object->views[type];
  if (!view) return nullptr;
  if (!view->sharers.empty() && !object->transient_sources.empty()) {
    const DeviceType first = *view->sharers.begin();
    // The erase both tests for the transient mark and clears it. Once the sharer is gone too, that
    // device's newest mark no longer counts for this view.
    if (object->transient_sources.erase(first) != 0) {
      view->sharers.erase(first);
      VARKON_LOG(kLogTrace, "the view {} is dangled", type);
      view->dangled = true;
    }
  }
  return view;
}

// The caller must hold the object during the call, since only a raw pointer to it is kept here.
Status MemoryViewBase::registerView(const std::shared_ptr<MemoryViewBase>& view, DeviceType type) {
  MemoryObject* object = view->getMemoryObject().value();
  object->views[type] = view;
  object->newest[type] = false;
  object->modified = false;
  const bool first_writer = object->last_writer == DeviceType::kNumberOfViewDefined;
  // The first view is marked newest although nothing was written to it, because there is no other
  // view it could sync from.
  if (first_writer) {
    object->last_writer = type;
    for (auto& [_, newest] : object->newest) newest = false;
    object->newest[type] = true;
  }
  // The index is checked first because the skip list may be shorter than the type's value. A
  // skipped type stays registered without memory.
  const auto index = static_cast<size_t>(type);
  if (index < object->skip_allocate.size() && object->skip_allocate[index]) return OkStatus();
  if (view->Allocate().ok()) return OkStatus();
  // A view without memory must not be found later as if it had some.
  object->views.erase(type);
  object->newest.erase(type);
  // Undone only if this call set it: when a later view fails to allocate, the earlier writer and
  // its newest mark stay.
  if (first_writer) object->last_writer = DeviceType::kNumberOfViewDefined;
  return MakeStatus<StatusCode::kBadAlloc>("Allocate view {} failed.", type);
}

StatusOr<Memory> MemoryViewBase::LockND(bool write) {
  staged = false;
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory object.");
  return LockObject(object.get(), write, /*contiguous=*/false);
}

StatusOr<Memory> MemoryViewBase::LockObject(MemoryObject* object, bool write, bool contiguous) {
  std::lock_guard lock(mutex);
  const DeviceType type = GetDeviceType();
  // Tested before any record changes, so a refused lock leaves the marks of the current views as
  // they were.
  if (Outdated(*object)) {
    if (write) return RefuseOutdated(type);
    return MakeStatus<StatusCode::kInternalError>("Sync from {} failure.", object->last_writer);
  }
  VARKON_RETURN_IF_ERROR(resolveDangle());
  if (write) {
    // Sharers keep their marks because they address the memory about to be written. No sync runs
    // on this path, so whatever the caller leaves unwritten is not brought over from the last
    // writer.
    for (auto& [t, newest] : object->newest) {
      if (!sharers.contains(t)) newest = false;
    }
    object->last_writer = type;
    MarkFresh(*object);
    return Checked(*object, Writelock(), contiguous);
  }
  if (!BringUpToDate(*object).ok()) {
    return MakeStatus<StatusCode::kInternalError>("Sync from {} failure.", object->last_writer);
  }
  return Checked(*object, Readlock(), contiguous);
}

StatusOr<Memory> MemoryViewBase::Checked(const MemoryObject& object, StatusOr<Memory> locked,
                                         bool contiguous) {
  if (!contiguous || !locked.ok()) return locked;
  FitMemo& memo = fit_memo_;
  // The memo holds one entry, keyed on everything the fit test depends on; a change in the lock's
  // size or strides, or in the object's format, layout or shape, runs the test again.
  if (!memo.known || memo.size != locked->size || memo.format != object.format ||
      memo.layout != object.layout || memo.strides != locked->strides ||
      memo.shape != object.shape) {
    memo = {true,          Fits(object, *locked), locked->size, object.format,
            object.layout, locked->strides,       object.shape};
  }
  if (!memo.fits) return RefuseNotContiguous(object, *locked);
  return locked;
}

StatusOr<Memory> MemoryViewBase::Lock(bool write) {
  staged = false;
  // The CPU view has no other view to stage through, so rows that are not packed are refused here.
  if (GetDeviceType() == DeviceType::kCpu) {
    const std::shared_ptr<MemoryObject> object = memory.lock();
    if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory object.");
    return LockObject(object.get(), write, /*contiguous=*/true);
  }
  const std::shared_ptr<MemoryViewCPU> cpu = getView<MemoryViewCPU>(nullptr, memory);
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't get memory object.");
  if (!cpu) return MakeStatus<StatusCode::kBadAlloc>("Can't get the cpu view to stage through.");
  // A staged write makes the CPU view newest and last writer. This view becomes stale, unless the
  // two share memory, and fetches the data at its next read.
  if (write) {
    staged = true;
    return cpu->Lock(true);
  }
  StatusOr<Memory> own = LockND(false);
  if (!own.ok() || Fits(*object, *own)) return own;
  // Locked for writing although the caller only reads: a read lock would first sync the CPU view,
  // and the copy below fills it anyway.
  StatusOr<Memory> host = cpu->LockND(true);
  if (!host.ok() || !Fits(*object, *host)) {
    // The write lock made the CPU view newest without any data; this view still holds it.
    (void)MarkAsNew();
    (void)unlock(own->data);
    if (!host.ok()) return host.status();
    return RefuseNotContiguous(*object, *host);
  }
  CopyMemory(*own, *host);
  // This view keeps the newest data; the CPU copy counts as stale.
  (void)MarkAsNew();
  VARKON_RETURN_IF_ERROR(unlock(own->data));
  // Set last, because LockND above cleared it. This view's own lock has already ended, so the
  // caller's Unlock must not end it again.
  staged = true;
  return host;
}

Status MemoryViewBase::Unlock(const Memory& memory) {
  if (staged) return OkStatus();
  return unlock(memory.data);
}

Status MemoryViewBase::MarkAsNew() {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't write memory object.");
  std::lock_guard lock(mutex);
  if (Outdated(*object)) {
    return RefuseOutdated(GetDeviceType());
  }
  VARKON_RETURN_IF_ERROR(resolveDangle());
  // Clears the sharers' marks as well; MarkFresh sets them again together with this view's.
  for (auto& [_, newest] : object->newest) newest = false;
  object->last_writer = GetDeviceType();
  MarkFresh(*object);
  return OkStatus();
}

void* MemoryViewBase::GetNativeHandle() {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  // With the object gone there are no records to check, so the handle is returned as it is.
  if (!object) return NativeHandle();
  if (Outdated(*object)) return nullptr;
  if (!resolveDangle().ok()) return nullptr;
  if (!BringUpToDate(*object).ok()) return nullptr;
  return NativeHandle();
}

Status MemoryViewBase::Download(const Memory& host) {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't read memory object.");
  std::lock_guard lock(mutex);
  if (Outdated(*object)) {
    return RefuseOutdated(GetDeviceType());
  }
  VARKON_RETURN_IF_ERROR(resolveDangle());
  const Status synced = BringUpToDate(*object);
  if (!synced.ok()) {
    VARKON_LOG(kLogDebug, "During [MemoryView::Download], sync from {} to {} failed.",
               object->last_writer, GetDeviceType());
    // Passes on the status of the sync itself, whereas a failed read lock replaces it with its own
    // message.
    return synced;
  }
  return download(host);
}

Status MemoryViewBase::Inject(const Memory& memory, DeviceType source) {
  if (memory.inject == nullptr) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Member inject is null! Set ptr.inject before Inject().");
  }
  const std::shared_ptr<MemoryObject> object = this->memory.lock();
  if (!object) return MakeStatus<StatusCode::kBadAlloc>("Can't inject memory object.");
  std::lock_guard lock(mutex);
  // Injected memory replaces the old memory, so earlier sharers no longer apply; the source
  // becomes the single sharer below, unless it is this view's own type.
  sharers.clear();
  if (memory.inject->shared) {
    object->transient_sources.erase(source);
  } else {
    object->transient_sources.insert(source);
  }
  VARKON_RETURN_IF_ERROR(Attach(memory));
  dangled = false;
  if (source != GetDeviceType()) sharers = {source};
  return OkStatus();
}

void MemoryViewBase::AddSharer(DeviceType type) {
  sharers.insert(type);
  if (sharers.size() >= 2) {
    VARKON_LOG(kLogWarn,
               "Sharing memory view among tripple device types is not defined, which may cause "
               "unexpected behavior.");
    VARKON_LOG(kLogInfo, "Current injected device: {}", fmt::join(sharers, ", "));
  }
}

bool MemoryViewBase::IsSharedWith(DeviceType type) const { return sharers.contains(type); }

Status MemoryViewBase::SetPitch(uint64_t row, uint64_t slice) {
  if (row == 0) return MakeStatus<StatusCode::kInvalidArguments>("Row pitch can't be 0!");
  row_pitch = row;
  slice_pitch = slice == 0 ? row : slice;
  return OkStatus();
}

std::pair<uint64_t, uint64_t> MemoryViewBase::GetPitch() const { return {row_pitch, slice_pitch}; }

// The temporary owner ends with this call, so the pointer does not keep the object alive.
StatusOr<MemoryObject*> MemoryViewBase::getMemoryObject() const {
  const std::shared_ptr<MemoryObject> object = memory.lock();
  if (!object) return MakeStatus<StatusCode::kNullPointer>("memory object is null!");
  return object.get();
}

Status MemoryViewBase::resolveDangle() {
  if (!dangled) return OkStatus();
  VARKON_RETURN_IF_ERROR(Release());
  const Status allocated = Allocate();
  if (!allocated.ok()) return allocated;
  // Cleared only after both steps succeeded, so a failed release or allocation is tried again at
  // the next use.
  dangled = false;
  return OkStatus();
}

Status MemoryViewBase::syncInternal(std::weak_ptr<MemoryViewBase> source) {
  const std::shared_ptr<MemoryViewBase> from = source.lock();
  // An expired source is still passed on, which leaves the outcome to the device's own sync.
  if (!from) return sync(source);
  VARKON_RETURN_IF_ERROR(resolveDangle());
  const DeviceType from_type = from->GetDeviceType();
  const DeviceType to_type = GetDeviceType();
  VARKON_LOG(kLogTrace, "memory sync: from {} to {}", from_type, to_type);
  // Sharing may be recorded on one side only, so both views are asked.
  if (sharers.contains(from_type) || from->IsSharedWith(to_type)) {
    VARKON_LOG(kLogTrace, "already shared between {} and {}, skip sync.", from_type, to_type);
    return OkStatus();
  }
  return sync(source);
}

bool MemoryViewBase::Stale(MemoryObject& object) {
  // Indexing adds a false entry for a type not yet recorded, which is why the object is not const
  // here.
  if (object.newest[GetDeviceType()]) return false;
  for (const DeviceType sharer : sharers) {
    if (object.newest[sharer]) return false;
  }
  return true;
}

Status MemoryViewBase::BringUpToDate(MemoryObject& object) {
  if (!Stale(object)) return OkStatus();
  const Status synced = syncInternal(LastWriterView(object));
  if (synced.ok()) MarkFresh(object);
  return synced;
}

void MemoryViewBase::MarkFresh(MemoryObject& object) {
  object.newest[GetDeviceType()] = true;
  for (const DeviceType sharer : sharers) object.newest[sharer] = true;
}

bool MemoryViewBase::Outdated(const MemoryObject& object) const {
  if (object.modified) return true;
  const auto it = object.views.find(GetDeviceType());
  // Compares the pointer as well as the type: after a description change, a new view of the same
  // type may be registered while a caller still holds the old one.
  return it == object.views.end() || it->second.get() != this;
}

}  // namespace varkon
