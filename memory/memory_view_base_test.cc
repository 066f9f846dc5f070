// The coherence rules as one table: each case drives views of one object through a few
// operations and lists the device work the views were asked for and who holds the newest
// data afterwards. The CPU view is the real one; the device views only record.
#include "memory/memory_view_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_copy.h"
#include "memory/memory_view_cpu.h"
#include "testing/log_capture.h"
#include "testing/memory_desc.h"

namespace varkon {
namespace {

// What the recording views were asked to do, and how they are to behave.
struct Journal {
  // One line per call, as "<type> <what>", for example "l0 readlock"; the order of the lines is
  // part of what the tests compare.
  std::vector<std::string> lines;
  std::set<DeviceType> padded;  // rows 64 bytes longer than the object's
  // Types whose Allocate or sync fails after noting the call, so the journal still shows the
  // attempt.
  std::set<DeviceType> fail_allocate;
  std::set<DeviceType> fail_sync;
};
// Views are made inside getView, which gives them no journal, so they reach the current one
// through this pointer. The fixtures set it before any view exists.
Journal* g_journal = nullptr;

// A device view kept in ordinary host bytes. It notes each virtual call and copies real data, so
// tests can check both the order of the work and the contents. The type is a template argument, so
// that several devices can take part in one test with the same code.
template <DeviceType kType>
class RecordingView final : public MemoryViewBase {
 public:
  static constexpr DeviceType kDeviceType = kType;
  RecordingView(Context*, std::weak_ptr<MemoryObject> memory) : MemoryViewBase(std::move(memory)) {}

  DeviceType GetDeviceType() const override { return kType; }
  Status Allocate() override {
    Note("allocate");
    if (g_journal->fail_allocate.contains(kType)) return Status(StatusCode::kBadAlloc);
    // The object must be alive here, since its shape decides the size.
    const auto object = memory.lock();
    const Shape planar = object->GetPlanarShape().ToRank(2);
    const uint64_t row = planar[1] * object->GetPixelSize();
    // Rounded up to whole rows. For the 4 by 8 RGBA object a row is 8 * 4 = 32 bytes and (128 +
    // 31) / 32 gives 4 rows; the block is 128 bytes, or 384 when padding raises the pitch to 96.
    const uint64_t rows = (object->GetByteSize() + row - 1) / row;
    pitch_ = row + (g_journal->padded.contains(kType) ? 64 : 0);
    bytes_.assign(pitch_ * rows, 0);
    return OkStatus();
  }
  // Empties the buffer, so memory handed out by an earlier lock must not be used after this.
  Status Release() override {
    Note("release");
    bytes_.clear();
    return OkStatus();
  }
  Status sync(std::weak_ptr<MemoryViewBase> source) override {
    const auto from = source.lock();
    if (!from) return Status(StatusCode::kBadAlloc);
    // Noted before the failure test, so a sync that is made to fail still leaves its line.
    Note(fmt::format("sync from {}", from->GetDeviceType()));
    if (g_journal->fail_sync.contains(kType)) return Status(StatusCode::kInternalError);
    // Uses the public Download, which applies the coherence rules to the source and takes the
    // source's mutex, while the reader's own mutex is already held by its lock. This is why "l0
    // download" follows "d3d11 sync from l0".
    return from->Download(Record());
  }
  StatusOr<Memory> Readlock() override {
    Note("readlock");
    return Record();
  }
  StatusOr<Memory> Writelock() override {
    Note("writelock");
    return Record();
  }
  Status unlock(void*) override {
    Note("unlock");
    return OkStatus();
  }
  Status Update(const Memory& host) override {
    Note("update");
    // The source is the first argument and the destination the second; download below passes them
    // the other way round.
    CopyMemory(host, Record());
    return OkStatus();
  }
  Status download(const Memory& host) override {
    Note("download");
    CopyMemory(Record(), host);
    return OkStatus();
  }
  // Not null once memory is allocated, which lets the "handle" operation tell success from
  // refusal.
  void* NativeHandle() override {
    Note("handle");
    return bytes_.data();
  }
  // Keeps the view's own bytes, so the injection cases test the bookkeeping of sharers and not the
  // contents of the injected memory.
  Status Attach(const Memory&) override {
    Note("attach");
    return OkStatus();
  }

 private:
  void Note(const std::string& what) {
    // Needs a journal in place: no recording view may be called after the fixture's teardown.
    g_journal->lines.push_back(fmt::format("{} {}", kType, what));
  }
  Memory Record() {
    Memory record;
    record.data = bytes_.data();
    record.size = bytes_.size();
    // The first stride is the row pitch and the second the whole block, for example 96 and 384 for
    // a padded view. The fit test tells padded rows from packed ones by these.
    record.strides = {pitch_, bytes_.size()};
    return record;
  }
  uint64_t pitch_ = 0;
  std::vector<uint8_t> bytes_;
};

using L0View = RecordingView<DeviceType::kL0>;
using D3d11View = RecordingView<DeviceType::kD3d11>;
using D3d12View = RecordingView<DeviceType::kD3d12>;

// Rows of 32 bytes, 4 of them.
std::shared_ptr<MemoryObject> RgbaObject(uint32_t mask) {
  return std::make_shared<MemoryObject>(
      testing::Desc({4, 8}, MemoryFormat::kRgba, MemoryLayout::kHw, mask));
}

// An unknown name fails the test without stopping it, and the sentinel returned then has no view
// in Get.
DeviceType TypeNamed(const std::string& name) {
  for (int32_t t = 0; t <= kDeviceTypeCount; ++t) {
    if (DeviceTypeName(static_cast<DeviceType>(t)) == name) return static_cast<DeviceType>(t);
  }
  ADD_FAILURE() << "no device type " << name;
  return DeviceType::kNumberOfViewDefined;
}

// One operation, "<op> <type> [<other type>]", and the status it must give.
struct Step {
  // The second type is read only by the sharing and injection operations.
  std::string op;
  StatusCode expect = StatusCode::kSuccess;
};

// One scenario and the state it must end in. The newest set lists only types whose mark is true,
// so a stale view is checked by its absence.
struct CoherenceCase {
  std::string name;
  std::vector<Step> steps;
  // The journal of the last step only: everything before it sets the scene.
  std::vector<std::string> last_step_work;
  std::set<DeviceType> newest;
  DeviceType last_writer;
};

class CoherenceTest : public ::testing::TestWithParam<CoherenceCase> {
 protected:
  void SetUp() override {
    g_journal = &journal_;
    // Made with a mutable format because the "set-format" step must succeed on it.
    object_ = RgbaObject(kMutableFormat);
  }
  void TearDown() override {
    held_.clear();
    object_.reset();
    // Done last: the views and the object are let go while the journal is still in place.
    g_journal = nullptr;
  }

  // Performs a fresh lookup each time, so it can drop views of a changed description or mark one
  // as dangling. Held skips that after its first call.
  std::shared_ptr<MemoryViewBase> Get(DeviceType type) {
    switch (type) {
      case DeviceType::kCpu:
        return getView<MemoryViewCPU>(nullptr, object_);
      case DeviceType::kL0:
        return getView<L0View>(nullptr, object_);
      case DeviceType::kD3d11:
        return getView<D3d11View>(nullptr, object_);
      case DeviceType::kD3d12:
        return getView<D3d12View>(nullptr, object_);
      default:
        ADD_FAILURE() << "no view of " << type;
        return nullptr;
    }
  }

  // The view as a caller that keeps it would use it: taken once, then held.
  std::shared_ptr<MemoryViewBase> Held(DeviceType type) {
    // A null result is kept as well, so after a failed lookup through this path the type stays
    // null for the rest of the case.
    if (!held_.contains(type)) held_[type] = Get(type);
    return held_[type];
  }

  // Runs one step and returns its status. Operations on the journal, the object or the lookup are
  // handled first; the rest need a held view and take one if the case has none yet.
  Status Run(const std::string& text) {
    std::istringstream in(text);
    std::string op, name, other_name;
    in >> op >> name >> other_name;
    const DeviceType type = TypeNamed(name);
    if (op == "get") {
      return Get(type) ? OkStatus() : Status(StatusCode::kBadAlloc);
    }
    if (op == "pad") {
      // Takes effect at the next allocation, so the cases pad a type before they get its view.
      journal_.padded.insert(type);
      return OkStatus();
    }
    if (op == "fail-allocate") {
      journal_.fail_allocate.insert(type);
      return OkStatus();
    }
    if (op == "fail-sync") {
      journal_.fail_sync.insert(type);
      return OkStatus();
    }
    if (op == "hold") {
      return Held(type) ? OkStatus() : Status(StatusCode::kBadAlloc);
    }
    if (op == "set-format") {
      // Lets go of the named type's view only. A case that wants to keep an outdated l0 view names
      // another type here, as in "set-format cpu".
      held_.erase(type);
      // The object starts as RGBA, so this is a real change of its description.
      return object_->SetFormat(MemoryFormat::kBgra);
    }
    // Every other operation works on the view a caller holds.
    const std::shared_ptr<MemoryViewBase> view = Held(type);
    if (!view) return Status(StatusCode::kNullPointer);
    if (op == "write" || op == "read" || op == "lock-write" || op == "lock-read") {
      const bool write = op == "write" || op == "lock-write";
      // The "lock-" forms ask for packed rows and may stage through the CPU view; the plain forms
      // take the view's own memory.
      StatusOr<Memory> locked = op.starts_with("lock-") ? view->Lock(write) : view->LockND(write);
      if (!locked.ok()) return locked.status();
      // The step covers the lock and its unlock, so the journal shows both unless the lock was
      // staged.
      return view->Unlock(*locked);
    }
    // Passes an empty Memory, as no lock came before. A new view starts out as staged, so this
    // must reach no device call.
    if (op == "unlock") return view->Unlock(Memory());
    if (op == "mark") return view->MarkAsNew();
    if (op == "handle")
      return view->GetNativeHandle() ? OkStatus() : Status(StatusCode::kNullPointer);
    if (op == "download") {
      std::vector<uint8_t> host(object_->GetByteSize());
      Memory memory;
      memory.data = host.data();
      memory.size = host.size();
      return view->Download(memory);
    }
    if (op == "share") {
      // Recorded on the named view only: "share d3d11 l0" makes l0 a sharer of d3d11 and not the
      // reverse.
      view->AddSharer(TypeNamed(other_name));
      return OkStatus();
    }
    if (op == "inject-shared" || op == "inject-unshared") {
      // Lives only for this step, so a view must not keep the pointer beyond Inject.
      InjectInfo info;
      info.shared = op == "inject-shared";
      Memory memory;
      memory.inject = &info;
      return view->Inject(memory, TypeNamed(other_name));
    }
    ADD_FAILURE() << "no operation " << op;
    return Status(StatusCode::kInvalidArguments);
  }

  Journal journal_;
  std::shared_ptr<MemoryObject> object_;
  // Views a case keeps across steps, including ones the object has since dropped.
  std::map<DeviceType, std::shared_ptr<MemoryViewBase>> held_;
};

TEST_P(CoherenceTest, SyncsComeFromTheLastWriterOnlyWhenStale) {
  const CoherenceCase& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    // Cleared just before the last step, so setup work such as allocations does not show up in the
    // expected lines.
    if (i + 1 == c.steps.size()) journal_.lines.clear();
    EXPECT_EQ(Run(c.steps[i].op), c.steps[i].expect) << c.steps[i].op;
  }
  EXPECT_EQ(journal_.lines, c.last_step_work);
  std::set<DeviceType> newest;
  // The map also holds false entries, for stale views and for types that were merely asked about,
  // so only the true ones are collected.
  for (const auto& [type, is_newest] : object_->newest) {
    if (is_newest) newest.insert(type);
  }
  EXPECT_EQ(newest, c.newest);
  EXPECT_EQ(object_->last_writer, c.last_writer);
}

constexpr DeviceType kCpu = DeviceType::kCpu;
constexpr DeviceType kL0 = DeviceType::kL0;
constexpr DeviceType kD3d11 = DeviceType::kD3d11;
constexpr DeviceType kD3d12 = DeviceType::kD3d12;
// The last writer while no view is registered, as after a failed first allocation.
constexpr DeviceType kNone = DeviceType::kNumberOfViewDefined;
// What both a refused outdated view and a failed sync return.
constexpr StatusCode kFails = StatusCode::kInternalError;

// CPU work never shows in the expected lines, as only recording views write there. Sharing differs
// by side. After "share d3d11 l0", reading d3d11 finds its sharer newest and leaves the marks at
// l0. After "share l0 d3d11", d3d11 is stale by its own records, the sync is skipped because the
// source shares with it, and both end up newest. In the injection cases the second "get l0"
// matters: that lookup turns the transient mark into a dangling view, and the read then releases,
// reallocates and syncs.
const CoherenceCase kCases[] = {
    {"FirstViewIsTheLastWriter", {{"get l0"}}, {"l0 allocate"}, {kL0}, kL0},
    {"LaterViewStartsStale", {{"get l0"}, {"get d3d11"}}, {"d3d11 allocate"}, {kL0}, kL0},
    {"FirstReadOfAStaleViewSyncsFromTheLastWriter",
     {{"get l0"}, {"get d3d11"}, {"read d3d11"}},
     {"d3d11 sync from l0", "l0 download", "d3d11 readlock", "d3d11 unlock"},
     {kL0, kD3d11},
     kL0},
    {"WriteThenTwoReadsSyncOnce",
     {{"get l0"}, {"get d3d11"}, {"write d3d11"}, {"read l0"}, {"read l0"}},
     {"l0 readlock", "l0 unlock"},
     {kL0, kD3d11},
     kD3d11},
    {"WriteLockSyncsNothingAndMakesOthersStale",
     {{"get l0"}, {"get d3d11"}, {"read d3d11"}, {"write l0"}},
     {"l0 writelock", "l0 unlock"},
     {kL0},
     kL0},
    {"MarkLeavesSharersFresh",
     {{"get l0"},
      {"get d3d11"},
      {"get d3d12"},
      {"share d3d11 l0"},
      {"read d3d12"},
      {"mark l0"},
      {"read d3d11"}},
     {"d3d11 readlock", "d3d11 unlock"},
     {kL0},
     kL0},
    {"MarkMakesOtherViewsStale",
     {{"get l0"}, {"get d3d11"}, {"get d3d12"}, {"read d3d12"}, {"mark l0"}, {"read d3d12"}},
     {"d3d12 sync from l0", "l0 download", "d3d12 readlock", "d3d12 unlock"},
     {kL0, kD3d12},
     kL0},
    {"ReadOfAViewSharingWithTheLastWriterDoesNotSync",
     {{"get l0"}, {"get d3d11"}, {"share d3d11 l0"}, {"read d3d11"}},
     {"d3d11 readlock", "d3d11 unlock"},
     {kL0},
     kL0},
    {"SyncIsSkippedWhenTheSourceSharesWithTheReader",
     {{"get l0"}, {"get d3d11"}, {"share l0 d3d11"}, {"read d3d11"}},
     {"d3d11 readlock", "d3d11 unlock"},
     {kL0, kD3d11},
     kL0},
    {"WriteKeepsSharersFresh",
     {{"get l0"}, {"get d3d11"}, {"share l0 d3d11"}, {"write l0"}},
     {"l0 writelock", "l0 unlock"},
     {kL0, kD3d11},
     kL0},
    {"NativeHandleOfAStaleViewSyncsFirst",
     {{"get l0"}, {"get d3d11"}, {"handle d3d11"}},
     {"d3d11 sync from l0", "l0 download", "d3d11 handle"},
     {kL0, kD3d11},
     kL0},
    {"DownloadOfAStaleViewSyncsFirst",
     {{"get l0"}, {"get d3d11"}, {"download d3d11"}},
     {"d3d11 sync from l0", "l0 download", "d3d11 download"},
     {kL0, kD3d11},
     kL0},
    {"CpuReadDownloadsFromTheDeviceThatWrote",
     {{"get l0"}, {"get cpu"}, {"read cpu"}},
     {"l0 download"},
     {kCpu, kL0},
     kL0},
    {"DeviceReadUploadsFromTheCpu",
     {{"get cpu"}, {"get l0"}, {"write cpu"}, {"read l0"}},
     {"l0 sync from cpu", "l0 readlock", "l0 unlock"},
     {kCpu, kL0},
     kCpu},
    {"WriteThroughLockOfADeviceViewGoesToTheCpuView",
     {{"get l0"}, {"lock-write l0"}},
     {},
     {kCpu},
     kCpu},
    {"ContiguousDeviceReadThroughLockUsesItsOwnMemory",
     {{"get l0"}, {"get d3d11"}, {"lock-read d3d11"}},
     {"d3d11 sync from l0", "l0 download", "d3d11 readlock", "d3d11 unlock"},
     {kL0, kD3d11},
     kL0},
    {"PaddedDeviceReadThroughLockStagesThroughTheCpu",
     {{"pad l0"}, {"get l0"}, {"lock-read l0"}},
     {"l0 readlock", "l0 unlock"},
     {kL0},
     kL0},
    {"StagedCopyLeavesTheCpuStale",
     {{"pad l0"}, {"get l0"}, {"lock-read l0"}, {"read cpu"}},
     {"l0 download"},
     {kCpu, kL0},
     kL0},
    {"UnlockBeforeAnyLockCallsNothing", {{"get l0"}, {"unlock l0"}}, {}, {kL0}, kL0},
    {"DescriptionChangeDropsViewsAndTheNextIsTheLastWriter",
     {{"get l0"}, {"get d3d11"}, {"write d3d11"}, {"set-format d3d11"}, {"get l0"}},
     {"l0 allocate"},
     {kL0},
     kL0},
    {"ReadOfAViewHeldAcrossADescriptionChangeFails",
     {{"hold l0"}, {"set-format cpu"}, {"get d3d11"}, {"read l0", kFails}},
     {},
     {kD3d11},
     kD3d11},
    {"WriteOfAViewHeldAcrossADescriptionChangeFails",
     {{"hold l0"}, {"set-format cpu"}, {"write l0", kFails}},
     {},
     {kL0},
     kL0},
    {"MarkOfAViewHeldAcrossADescriptionChangeKeepsTheNewView",
     {{"hold l0"}, {"set-format cpu"}, {"get cpu"}, {"mark l0", kFails}},
     {},
     {kCpu},
     kCpu},
    {"NativeHandleOfAViewHeldAcrossADescriptionChangeIsNull",
     {{"hold l0"}, {"set-format cpu"}, {"handle l0", StatusCode::kNullPointer}},
     {},
     {kL0},
     kL0},
    {"FailedAllocationIsNotRegistered",
     {{"fail-allocate l0"}, {"get l0", StatusCode::kBadAlloc}},
     {"l0 allocate"},
     {},
     kNone},
    {"FailedAllocationStaysAnErrorOnTheNextLookup",
     {{"fail-allocate l0"}, {"get l0", StatusCode::kBadAlloc}, {"get l0", StatusCode::kBadAlloc}},
     {"l0 allocate"},
     {},
     kNone},
    {"FailedAllocationOfALaterViewKeepsTheFirst",
     {{"get d3d11"}, {"fail-allocate l0"}, {"get l0", StatusCode::kBadAlloc}},
     {"l0 allocate"},
     {kD3d11},
     kD3d11},
    {"FailedSyncLeavesTheViewStale",
     {{"get l0"}, {"get d3d11"}, {"fail-sync d3d11"}, {"read d3d11", kFails}},
     {"d3d11 sync from l0"},
     {kL0},
     kL0},
    {"UnsharedInjectionMakesTheSharingViewDangle",
     {{"get d3d11"},
      {"get l0"},
      {"inject-shared l0 d3d11"},
      {"inject-unshared d3d11 d3d11"},
      {"get l0"},
      {"read l0"}},
     {"l0 release", "l0 allocate", "l0 sync from d3d11", "d3d11 download", "l0 readlock",
      "l0 unlock"},
     {kL0, kD3d11},
     kD3d11},
    {"SharedInjectionKeepsTheSharingViewAttached",
     {{"get d3d11"},
      {"get l0"},
      {"inject-shared l0 d3d11"},
      {"inject-shared d3d11 d3d11"},
      {"get l0"},
      {"read l0"}},
     {"l0 readlock", "l0 unlock"},
     {kD3d11},
     kD3d11},
    {"InjectionAttachesAndLeavesTheRecordsAlone",
     {{"get l0"}, {"get d3d11"}, {"inject-shared d3d11 l0"}},
     {"d3d11 attach"},
     {kL0},
     kL0},
};

// Each case's name becomes part of the test's name, so names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rules, CoherenceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// For checks the table cannot express: exact log lines, pitches, an expired object and the bytes
// of a staged copy.
class MemoryViewBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several of the expected lines are debug or trace messages, so the level is lowered here and
    // set back in TearDown.
    SetLogLevel(kLogTrace);
    g_journal = &journal_;
  }
  void TearDown() override {
    SetLogLevel(kLogInfo);
    g_journal = nullptr;
  }
  Journal journal_;
  testing::LogCapture capture_;
};

TEST_F(MemoryViewBaseTest, HeldViewAfterDescriptionChangeNamesTheMissingWriter) {
  auto object = RgbaObject(kMutableFormat);
  const auto held = getView<L0View>(nullptr, object);
  ASSERT_TRUE(object->SetFormat(MemoryFormat::kBgra).ok());
  // A lookup through an expired reference finds nothing and does not touch the first object, whose
  // change is still pending.
  ASSERT_EQ(getView<D3d11View>(nullptr, std::weak_ptr<MemoryObject>()), nullptr);
  // The object has not been looked up since, so nothing dropped the view yet.
  EXPECT_EQ(held->LockND(false).status(), StatusCode::kInternalError);
  // The records are still uncleared, so the message names l0, the view's own type, as the last
  // writer.
  EXPECT_THAT(capture_.Matching("INTERNAL_ERROR"),
              ::testing::ElementsAre("[varkon][warning] INTERNAL_ERROR: Sync from l0 failure."));
  capture_.Clear();
  // This lookup finds no view but does clear the records. The held view is now refused because it
  // is no longer registered, and the message names the sentinel in place of a writer.
  EXPECT_EQ(MemoryViewBase::find(object, DeviceType::kD3d11), nullptr);
  EXPECT_EQ(held->LockND(false).status(), StatusCode::kInternalError);
  EXPECT_THAT(capture_.Matching("INTERNAL_ERROR"),
              ::testing::ElementsAre("[varkon][warning] INTERNAL_ERROR: Sync from "
                                     "number_of_view_defined failure."));
}

TEST_F(MemoryViewBaseTest, LogLinesOfLookupsSyncsAndSharing) {
  auto object = RgbaObject(0);
  const auto l0 = getView<L0View>(nullptr, object);
  const auto d3d11 = getView<D3d11View>(nullptr, object);
  // Recorded on the source side only, so the read of d3d11 below starts a sync, logs it and then
  // skips it.
  l0->AddSharer(DeviceType::kD3d11);
  ASSERT_TRUE(d3d11->LockND(false).ok());
  const auto d3d12 = getView<D3d12View>(nullptr, object);
  d3d12->AddSharer(DeviceType::kL0);
  // The second sharer triggers the warning. The list is printed in the set's order, which puts cpu
  // before l0 although l0 was added first.
  d3d12->AddSharer(DeviceType::kCpu);
  // Caller memory bound for one frame, which the Level Zero view shares.
  Memory caller;
  InjectInfo info;
  caller.inject = &info;
  // Leaves d3d12 as the only sharer of l0 and, with the info's default, marks it as transient. The
  // lookup that follows therefore finds l0 itself dangling.
  ASSERT_TRUE(l0->Inject(caller, DeviceType::kD3d12).ok());
  ASSERT_NE(getView<L0View>(nullptr, object), nullptr);
  // The line about modified memory is expected although no format was changed: a new object starts
  // as modified, so its first lookup logs it.
  EXPECT_THAT(
      capture_.lines(),
      ::testing::IsSupersetOf({
          "[varkon][debug] Memory has been modified, reallocate views",
          "[varkon][warning] Sharing memory view among tripple device types is not defined, "
          "which may cause unexpected behavior.",
          "[varkon][info] Current injected device: cpu, l0",
          "[varkon][trace] memory sync: from l0 to d3d11",
          "[varkon][trace] already shared between l0 and d3d11, skip sync.",
          "[varkon][trace] the view l0 is dangled",
      }));
}

TEST_F(MemoryViewBaseTest, PitchesAndRefusals) {
  auto object = RgbaObject(0);
  const auto view = getView<L0View>(nullptr, object);
  EXPECT_TRUE(view->SetPitch(4096, 0).ok());
  // A slice pitch of 0 took the row pitch. The refused call below must leave both values as they
  // are.
  EXPECT_EQ(view->GetPitch(), std::make_pair(uint64_t{4096}, uint64_t{4096}));
  EXPECT_EQ(view->SetPitch(0, 10), StatusCode::kInvalidArguments);
  EXPECT_EQ(view->GetPitch(), std::make_pair(uint64_t{4096}, uint64_t{4096}));
  // An empty Memory has no inject info, which is refused before the object is even looked at.
  EXPECT_EQ(view->Inject(Memory(), DeviceType::kCpu), StatusCode::kInvalidArguments);
  EXPECT_EQ(*view->getMemoryObject(), object.get());

  // The test held the only lasting reference, so the view outlives its object and each operation
  // must report that.
  object.reset();
  EXPECT_EQ(view->getMemoryObject().status(), StatusCode::kNullPointer);
  EXPECT_EQ(view->LockND(false).status(), StatusCode::kBadAlloc);
  // No CPU view can be found for an expired object either; the missing object is reported first.
  EXPECT_EQ(view->Lock(true).status(), StatusCode::kBadAlloc);
  EXPECT_EQ(view->MarkAsNew(), StatusCode::kBadAlloc);
  EXPECT_EQ(view->Download(Memory()), StatusCode::kBadAlloc);
  InjectInfo info;
  Memory memory;
  memory.inject = &info;
  // With the inject info set, the call gets past the argument check and fails on the expired
  // object.
  EXPECT_EQ(view->Inject(memory, DeviceType::kCpu), StatusCode::kBadAlloc);
  // Without an object there is nothing to sync from: the handle as it is.
  journal_.lines.clear();
  view->GetNativeHandle();
  EXPECT_EQ(journal_.lines, std::vector<std::string>{"l0 handle"});
  EXPECT_THAT(capture_.lines(),
              ::testing::IsSupersetOf({
                  "[varkon][warning] INVALID_ARGUMENTS: Row pitch can't be 0!",
                  "[varkon][warning] INVALID_ARGUMENTS: Member inject is null! Set ptr.inject "
                  "before Inject().",
                  "[varkon][warning] NULL_POINTER: memory object is null!",
                  "[varkon][warning] BAD_ALLOC: Can't get memory object.",
                  "[varkon][warning] BAD_ALLOC: Can't write memory object.",
                  "[varkon][warning] BAD_ALLOC: Can't read memory object.",
                  "[varkon][warning] BAD_ALLOC: Can't inject memory object.",
              }));
}

// Follows real bytes through a staged read: written at a pitch of 96, they must come back at 32
// with the padding left out.
TEST_F(MemoryViewBaseTest, StagedReadCopiesThePaddedRowsPacked) {
  auto object = RgbaObject(0);
  journal_.padded.insert(DeviceType::kL0);
  const auto l0 = getView<L0View>(nullptr, object);
  // Rows of 32 bytes at a pitch of 96: byte c of row r holds r * 32 + c.
  StatusOr<Memory> own = l0->LockND(true);
  ASSERT_TRUE(own.ok());
  ASSERT_EQ(own->strides[0], 96u);
  auto* bytes = static_cast<uint8_t*>(own->data);
  for (int r = 0; r < 4; ++r) {
    // Row 1 starts at byte 96 and holds 32 to 63. The highest value is 3 * 32 + 31 = 127, so each
    // byte of the object is distinct and fits in 8 bits.
    for (int c = 0; c < 32; ++c) bytes[r * 96 + c] = static_cast<uint8_t>(r * 32 + c);
  }
  // Ends a real lock of the view's own memory, in contrast to the staged unlock at the end.
  ASSERT_TRUE(l0->Unlock(*own).ok());
  StatusOr<Memory> packed = l0->Lock(false);
  ASSERT_TRUE(packed.ok());
  EXPECT_EQ(packed->strides[0], 32u);
  const auto* host = static_cast<const uint8_t*>(packed->data);
  // Packed, byte i must hold i. Had the padding been copied along, byte 32 would hold a zero from
  // the end of row 0 instead of 32.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(host[i], i) << i;
  // The memory belongs to the CPU view and not to the padded view.
  EXPECT_NE(packed->data, own->data);
  journal_.lines.clear();
  EXPECT_TRUE(l0->Unlock(*packed).ok());
  // The device lock already ended inside Lock, so unlocking the staged memory must not reach the
  // device view again.
  EXPECT_TRUE(journal_.lines.empty());
}

}  // namespace
}  // namespace varkon
