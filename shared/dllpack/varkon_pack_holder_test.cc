// The session holder through the exports, over the test database next to this program:
// the feature life cycle, initialisation on the pool, busy and failing features, the
// failure guard, bindings of host memory and values, and bridges.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "include/kvmp.h"
#include "platform/com/live_objects.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"
#include "platform/memory/memoryapi.h"
#include "platform/wrl/client.h"
#include "program/kernel_pool.h"
#include "shared/dllpack/steered_calculator_test_support.h"
#include "shared/dllpack/varkon_pack_holder.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using testing::Steering;

// Feature names as the test database knows them. The pipe takes one NV12 frame in and gives it out
// unchanged, the steered feature opens and runs frames as `Steering` tells it, and the values
// feature passes numbers, lists, strings and flags from its source ports to its result ports.
constexpr const char* kPipe = "driver_dummy_pipe";
constexpr const char* kSteered = "steered";
constexpr const char* kValues = "values";
constexpr const char* kWexol = "wexol_l0";

// The holder under test is one object for the whole process, so a record or failure count left by
// one test is still there in the next. Tests therefore keep to caller ids of their own, and
// `TearDown` closes what went through `Create`. A test that calls the create export itself has to
// add its entry to `created_` or end with a shutdown.
class HolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The Level Zero loader reads this variable when it is initialised, so it has to be set before
    // a test opens a feature on a device. The last argument replaces a value that the environment
    // already has.
    setenv("ZE_ENABLE_ALT_DRIVERS", VARKON_CPU_DRIVER, 1);
    qorm_set_loglevel(4);
  }
  void SetUp() override { Steering::Get().Reset(); }
  void TearDown() override {
    // Steering is put back before the closes, so that they do not run under a hold or a failure
    // that a test left switched on, for example after an assertion ended it early.
    Steering::Get().Reset();
    for (const auto& [uid, feature] : created_) {
      // A feature created twice needs two closes, hence the loop. It has two ends: the feature
      // reads as shut down while another one keeps the uid alive, or the close fails because the
      // uid is gone, in which case the status is 0 and not shut down. The name has to be in the
      // database, since the resolved id is dereferenced unchecked.
      while (qorm_get_status(uid, feature) != kFeatureShutDown &&
             VarkonPackHolder::Instance().CloseSession(uid, *ResolveFeatureId(feature)).ok()) {
      }
    }
  }

  // Creates through the export and notes the pair for `TearDown`, whether or not the create
  // succeeded. A fresh create leaves the feature loaded but not opened; the first execute submits
  // the initialisation, and `wait_for_init` decides whether that execute waits for it to end.
  void Create(uint32_t uid, const char* feature, bool wait_for_init = true) {
    QormSessionDesc desc{};
    desc.wait_for_init = wait_for_init ? 1 : 0;
    qorm_create_session(uid, feature, &desc);
    created_.emplace_back(uid, feature);
  }

  // A host-memory record; `data` null leaves the record without memory.
  static QormData Frame(std::vector<uint8_t>* bytes, uint64_t width, uint64_t height,
                        uint64_t pitch) {
    // The zeroed fields carry meaning: no feature name makes the record count for every feature,
    // `next` null ends the list, memory kind 0 is host memory and format 0 is NV12. Tests
    // overwrite just the fields they are about.
    QormData data{};
    if (bytes != nullptr) {
      data.data = bytes->data();
      data.size = bytes->size();
    }
    data.width = width;
    data.height = height;
    data.pitch = pitch;
    return data;
  }

  // Execute with one dummy record on each side, for graphs without frame ports.
  static bool ExecuteValues(uint32_t uid) {
    // The record needs a non-null pointer and a size to pass as host memory, though no port takes
    // the byte. Input and output share the one record; real values travel through `qorm_set_data`
    // and `qorm_get_data`.
    uint8_t dummy = 0;
    QormData none{};
    none.data = &dummy;
    none.size = 1;
    return qorm_execute(uid, &none, &none);
  }

  // What `TearDown` has to close, in order of creation, with one entry for each `Create`. The
  // names are kept as bare pointers and so must outlive the test, as string literals do. Tests
  // that end in a shutdown clear the list, because the records it stands for are gone.
  std::vector<std::pair<uint32_t, const char*>> created_;
};

// The library's log level for one test; the suite runs with errors only.
struct ScopedLogLevel {
  // A lower number lets more through: the tests use 1 for debug, 2 for info and 3 for warnings.
  // The destructor goes back to the suite's 4 and not to the level found here, so two of these
  // must not be nested.
  explicit ScopedLogLevel(int32_t level) { qorm_set_loglevel(level); }
  ~ScopedLogLevel() { qorm_set_loglevel(4); }
};

// An NV12 frame has `height` luma rows and below them `height / 2` rows of interleaved chroma of
// the same width, hence the factor 3 / 2: 64 x 48 gives 72 rows, 4608 bytes when packed. The
// height must be even and the pitch at least the width, or the last row would write past the end.
std::vector<uint8_t> Nv12Ramp(uint64_t width, uint64_t height, uint64_t pitch) {
  std::vector<uint8_t> bytes(pitch * height * 3 / 2, 0xEE);
  for (uint64_t row = 0; row < height * 3 / 2; ++row) {
    // Neighbouring rows differ by 7 and neighbouring pixels by 1, modulo 256, so a frame that is
    // shifted by a row or read with a wrong pitch does not compare equal. Bytes past the width
    // keep the 0xEE of the fill.
    for (uint64_t x = 0; x < width; ++x) bytes[row * pitch + x] = static_cast<uint8_t>(row * 7 + x);
  }
  return bytes;
}

// Runs three frames for each pair of pitches and compares pixel by pixel. With the pitches 100 and
// 64, pixel 3 of row 2 is read from input byte 203 and expected at output byte 131, with the value
// 2 * 7 + 3 = 17.
TEST_F(HolderTest, PipeReproducesTheFrameFromTheFirstFrameWithAnyPitches) {
  constexpr uint64_t kWidth = 64, kHeight = 48;
  // Pitches of the input and output records; 0: not given, the rows are packed.
  const struct {
    uint64_t in, out;
  } cases[] = {{kWidth, kWidth}, {100, kWidth}, {100, 0}, {0, 0}, {0, 80}, {72, 96}};
  uint32_t uid = 100;
  for (const auto& c : cases) {
    // A new caller id for each case means the pipe is not opened yet, so the first of the three
    // frames also goes through initialisation and must be as good as the later ones.
    ++uid;
    Create(uid, kPipe);
    // The buffers need a real pitch even where the record leaves it at 0, so 0 is replaced by the
    // packed width here while the record below still passes the 0 on.
    const uint64_t in_pitch = c.in != 0 ? c.in : kWidth;
    const uint64_t out_pitch = c.out != 0 ? c.out : kWidth;
    std::vector<uint8_t> input = Nv12Ramp(kWidth, kHeight, in_pitch);
    std::vector<uint8_t> output(out_pitch * kHeight * 3 / 2, 0);
    const QormData in = Frame(&input, kWidth, kHeight, c.in);
    const QormData out = Frame(&output, kWidth, kHeight, c.out);
    for (int frame = 0; frame < 3; ++frame) {
      input[0] = static_cast<uint8_t>(frame + 1);  // each frame's own input arrives
      // Cleared before each frame, so that pixels left by the frame before cannot pass for this
      // one's.
      std::fill(output.begin(), output.end(), 0);
      ASSERT_TRUE(qorm_execute(uid, &in, &out)) << c.in << "/" << c.out << " frame " << frame;
      // Every row's pixels; what lies past the width in a row is the host's padding.
      const std::vector<uint8_t> expected = Nv12Ramp(kWidth, kHeight, kWidth);
      for (uint64_t row = 0; row < kHeight * 3 / 2; ++row) {
        for (uint64_t x = 0; x < kWidth; ++x) {
          // The comparison frame is made packed, so it is indexed by the width while the output is
          // indexed by its own pitch. Byte 0 is the exception, since the loop overwrote it with 1,
          // 2 or 3.
          const uint8_t want = row == 0 && x == 0 ? frame + 1 : expected[row * kWidth + x];
          ASSERT_EQ(output[row * out_pitch + x], want)
              << c.in << "/" << c.out << " frame " << frame << " row " << row << " x " << x;
        }
      }
    }
    EXPECT_EQ(qorm_get_status(uid, kPipe), kFeatureOpened);
  }
}

TEST_F(HolderTest, GetDataCopiesAFramePortOutThroughTheHostView) {
  constexpr uint32_t kUid = 150;
  constexpr uint64_t kWidth = 32, kHeight = 16;
  Create(kUid, kPipe);
  std::vector<uint8_t> input = Nv12Ramp(kWidth, kHeight, kWidth);
  std::vector<uint8_t> output(input.size(), 0);
  const QormData in = Frame(&input, kWidth, kHeight, 0);
  const QormData out = Frame(&output, kWidth, kHeight, 0);
  ASSERT_TRUE(qorm_execute(kUid, &in, &out));
  // With `data` null the call stores nothing but fills in the size and pitch a caller needs: 32 *
  // 16 * 3 / 2 = 768 bytes at a pitch of 32.
  QormData get{};
  get.feature = kPipe;
  get.port = "out:drain";
  qorm_get_data(kUid, &get);  // size query
  EXPECT_EQ(get.size, input.size());
  EXPECT_EQ(get.pitch, kWidth);
  // Read into a wider pitch: row by row.
  constexpr uint64_t kPitch = 40;
  std::vector<uint8_t> read(kPitch * kHeight * 3 / 2, 0);
  get.data = read.data();
  // The size query wrote its answers into this same record, so size and pitch have to be set again
  // to describe the wider destination: 40 * 24 = 960 bytes.
  get.size = read.size();
  get.width = kWidth;
  get.height = kHeight;
  get.pitch = kPitch;
  qorm_get_data(kUid, &get);
  for (uint64_t row = 0; row < kHeight * 3 / 2; ++row) {
    // Compares the 32 pixels of a row and leaves out the 8 bytes of padding behind them.
    EXPECT_TRUE(std::equal(&read[row * kPitch], &read[row * kPitch] + kWidth, &input[row * kWidth]))
        << row;
  }
}

// The pipe's record comes last in the list, behind one for another feature and one for a name that
// is not in the database. The pipe has to pass over both, and the unknown name must not fail the
// call. Had it taken either of them, the output would be filled with 0x55.
TEST_F(HolderTest, RecordsNamingAFeatureBindOnlyToIt) {
  constexpr uint32_t kUid = 160;
  constexpr uint64_t kWidth = 16, kHeight = 8;
  Create(kUid, kPipe);
  Create(kUid, kValues);
  std::vector<uint8_t> other(kWidth * kHeight * 3 / 2, 0x55);
  std::vector<uint8_t> mine = Nv12Ramp(kWidth, kHeight, kWidth);
  std::vector<uint8_t> output(mine.size(), 0);
  QormData for_values = Frame(&other, kWidth, kHeight, 0);
  for_values.feature = kValues;
  QormData for_pipe = Frame(&mine, kWidth, kHeight, 0);
  for_pipe.feature = kPipe;
  QormData unknown = Frame(&other, kWidth, kHeight, 0);
  unknown.feature = "no_such_feature";
  // The list is linked through pointers to these locals, so the records must stay in place until
  // the execute returns. The order is values, unknown, pipe.
  for_values.next = &unknown;
  unknown.next = &for_pipe;
  const QormData out = Frame(&output, kWidth, kHeight, 0);  // no feature: every feature
  ASSERT_TRUE(qorm_execute(kUid, &for_values, &out));
  EXPECT_EQ(output, mine);
}

// Each case gives an input record that cannot hold the frame it describes. A full frame here is
// 4608 bytes; the first case states 3072, the luma alone, and a pitch of 100 would need about
// 7200. The call must fail, put the feature in error and leave the output untouched.
TEST_F(HolderTest, HostBindingsRefuseWhatDoesNotFit) {
  constexpr uint64_t kWidth = 64, kHeight = 48, kBytes = kWidth * kHeight * 3 / 2;
  struct Case {
    const char* what;
    uint64_t size, width, height, pitch;
    uint32_t format;
    bool null_data;
  } cases[] = {
      {"short nv12 buffer (chroma rows missing)", kWidth * kHeight, kWidth, kHeight, 0, 0, false},
      {"short buffer for its pitch", kBytes, kWidth, kHeight, 100, 0, false},
      {"pitch shorter than a row", kBytes, kWidth, kHeight, 32, 0, false},
      {"short uint16 buffer", kWidth * kHeight, kWidth, kHeight, 0, 1, false},
      {"unknown format", kBytes, kWidth, kHeight, 0, 2, false},
      {"no memory", kBytes, kWidth, kHeight, 0, 0, true},
  };
  uint32_t uid = 200;
  for (const Case& c : cases) {
    ++uid;
    Create(uid, kPipe);
    std::vector<uint8_t> input(c.size + 1, 1);  // one guard byte past the stated size
    std::vector<uint8_t> output(kBytes, 0);
    QormData in = Frame(c.null_data ? nullptr : &input, c.width, c.height, c.pitch);
    // `Frame` took the vector's size, which includes the guard byte, so the stated size is put in
    // its place. For the case without memory it leaves a plausible size beside the null pointer,
    // so that the pointer is what gets refused.
    in.size = c.size;
    in.format = c.format;
    const QormData out = Frame(&output, kWidth, kHeight, 0);
    EXPECT_FALSE(qorm_execute(uid, &in, &out)) << c.what;
    // A record refused at binding puts the feature in error, unlike an output whose shape does not
    // match the frame, after which the feature stays opened and can run the next frame.
    EXPECT_EQ(qorm_get_status(uid, kPipe), kFeatureError) << c.what;
    EXPECT_EQ(output, std::vector<uint8_t>(kBytes, 0)) << c.what;
  }
}

TEST_F(HolderTest, DirectMemoryKindsAreRefusedAndKindsAboveThreeAreHostMemory) {
  constexpr uint64_t kWidth = 16, kHeight = 8;
  const struct {
    uint32_t kind;
    bool runs;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, true}, {77, true}};
  uint32_t uid = 250;
  for (const auto& c : cases) {
    ++uid;
    Create(uid, kPipe);
    std::vector<uint8_t> input = Nv12Ramp(kWidth, kHeight, kWidth);
    std::vector<uint8_t> output(input.size(), 0);
    // The kinds 1 to 3 have `data` taken as a Direct3D object, so a pointer to host bytes must not
    // be passed there. These cases thus check the refusal of a missing object; real ones are bound
    // in `Direct3DBindingTest`. Kinds 4 and 77 read the same host block as kind 0.
    QormData in = Frame(c.kind >= 1 && c.kind <= 3 ? nullptr : &input, kWidth, kHeight, 0);
    in.memory_kind = c.kind;
    const QormData out = Frame(&output, kWidth, kHeight, 0);
    EXPECT_EQ(qorm_execute(uid, &in, &out), c.runs) << c.kind;
    // After a refusal the output still holds its zeros, which differ from the ramp, so this one
    // comparison checks both outcomes.
    EXPECT_EQ(output == input, c.runs) << c.kind;
  }
}

// Walks two features of one uid through a table of operations and checks the state of both after
// every step. The steps build on each other, so a row added or removed changes what the later rows
// start from.
TEST_F(HolderTest, LifeCycle) {
  constexpr uint32_t kUid = 300;
  enum Op { kCreate, kClose, kExecute, kPause, kResume, kFailFrames, kHealFrames };
  // The feature that fails must be the steered one, because `fail_frames` has no effect on the
  // values feature. That is how the table gets one errored feature beside one that goes on
  // running.
  const char* a = kSteered;
  const char* b = kValues;
  // A feature that was not created, or whose uid is gone, reads the same as a loaded one, which is
  // why the second column says loaded in the first row and both do in the last. A successful
  // create clears the uid's failure count; no more than three calls fail between two creates here,
  // and six are enough to stop a uid in the failure guard test.
  const struct Step {
    Op op;
    const char* feature;
    bool execute_result;  // for kExecute
    uint32_t state_a, state_b;
  } steps[] = {
      {kCreate, a, false, kFeatureLoaded, kFeatureLoaded},
      {kCreate, b, false, kFeatureLoaded, kFeatureLoaded},
      {kExecute, nullptr, true, kFeatureOpened, kFeatureOpened},
      {kCreate, a, false, kFeatureOpened, kFeatureOpened},   // count 2
      {kClose, a, false, kFeatureOpened, kFeatureOpened},    // count 1, still running
      {kClose, a, false, kFeatureShutDown, kFeatureOpened},  // last close
      {kClose, a, false, kFeatureShutDown, kFeatureOpened},  // already closed: refused
      {kExecute, nullptr, true, kFeatureShutDown,
       kFeatureOpened},                                     // a closed feature is no failure
      {kCreate, a, false, kFeatureLoaded, kFeatureOpened},  // created again, runs again
      {kExecute, nullptr, true, kFeatureOpened, kFeatureOpened},
      {kPause, a, false, kFeatureOpened, kFeatureOpened},
      {kExecute, nullptr, true, kFeatureOpened, kFeatureOpened},  // b ran; a paused on purpose
      {kPause, b, false, kFeatureOpened, kFeatureOpened},
      {kExecute, nullptr, false, kFeatureOpened, kFeatureOpened},  // no frame ran
      {kResume, a, false, kFeatureOpened, kFeatureOpened},
      {kResume, b, false, kFeatureOpened, kFeatureOpened},
      {kFailFrames, nullptr, false, kFeatureOpened, kFeatureOpened},
      {kExecute, nullptr, false, kFeatureError, kFeatureOpened},  // the frame failed
      {kExecute, nullptr, false, kFeatureError, kFeatureOpened},  // in error: no frame
      {kHealFrames, nullptr, false, kFeatureError, kFeatureOpened},
      {kClose, b, false, kFeatureError, kFeatureShutDown},    // the errored a keeps the uid
      {kCreate, a, false, kFeatureLoaded, kFeatureShutDown},  // recovered
      {kExecute, nullptr, true, kFeatureOpened, kFeatureShutDown},
      {kClose, a, false, kFeatureLoaded, kFeatureLoaded},  // nothing alive: the uid is gone
  };
  int index = 0;
  for (const Step& step : steps) {
    switch (step.op) {
      case kCreate:
        Create(kUid, step.feature);
        break;
      case kClose:
        qorm_close_session(kUid, step.feature);
        break;
      case kExecute:
        EXPECT_EQ(ExecuteValues(kUid), step.execute_result) << "step " << index;
        break;
      case kPause:
        qorm_pause_feature(kUid, step.feature);
        break;
      case kResume:
        qorm_resume_feature(kUid, step.feature);
        break;
      case kFailFrames:
      case kHealFrames:
        // One branch serves both operations: failing sets the switch to true, healing to false.
        // Healing alone does not bring the feature back; the errored state lasts until the create
        // two steps later.
        Steering::Get().Set(&Steering::fail_frames, step.op == kFailFrames);
        break;
    }
    EXPECT_EQ(qorm_get_status(kUid, a), step.state_a) << "step " << index;
    EXPECT_EQ(qorm_get_status(kUid, b), step.state_b) << "step " << index;
    ++index;
  }
  EXPECT_FALSE(ExecuteValues(kUid));  // unknown uid
}

TEST_F(HolderTest, InitialisationRunsOnThePoolAndAnswersWhileItRuns) {
  constexpr uint32_t kUid = 400;
  Steering& steering = Steering::Get();
  // The hold has to be on before the execute submits the initialisation, or the open could end
  // before the states in between are looked at.
  steering.Set(&Steering::hold_open, true);
  Create(kUid, kSteered, /*wait_for_init=*/false);
  EXPECT_FALSE(ExecuteValues(kUid));  // submitted; not ready within its wait
  // The submitted job may not have started when the execute returns. Waiting until it is inside
  // the open makes sure `open_thread` has been written and that the next calls meet a running
  // initialisation.
  steering.WaitFor(&Steering::in_open);
  EXPECT_NE(steering.open_thread, std::this_thread::get_id());
  EXPECT_EQ(qorm_get_status(kUid, kSteered), kFeatureInitializing);
  EXPECT_FALSE(ExecuteValues(kUid));  // still initialising
  steering.Set(&Steering::hold_open, false);
  // Made after the hold is lifted, since this create waits for the open and would otherwise block
  // this thread for good. The feature now counts two creates, so the single close further down
  // leaves it opened.
  Create(kUid, kSteered);  // waits for the initialisation, raises the count
  EXPECT_EQ(qorm_get_status(kUid, kSteered), kFeatureOpened);
  EXPECT_TRUE(ExecuteValues(kUid));
  qorm_close_session(kUid, kSteered);
  EXPECT_EQ(qorm_get_status(kUid, kSteered), kFeatureOpened);
}

// A failed open must not leave its half-opened graph in use. The test counts graphs made and
// graphs alive: one after the create, a second made to replace it after the failure, and still
// just one alive for this feature.
TEST_F(HolderTest, FailedInitialisationStartsAgainFromAFreshGraph) {
  constexpr uint32_t kUid = 410;
  Steering& steering = Steering::Get();
  steering.failing_opens = 1;
  // The live count is taken as a starting point and not assumed to be zero, because a shutdown in
  // another test may have left a detached graph alive.
  const int live = steering.live;
  Create(kUid, kSteered);
  EXPECT_EQ(steering.created, 1);
  EXPECT_FALSE(ExecuteValues(kUid));
  EXPECT_EQ(qorm_get_status(kUid, kSteered), kFeatureError);
  {
    // The open ran on a pool thread, so the two counters are read together under the steering's
    // own mutex.
    std::lock_guard<std::mutex> lock(steering.mutex);
    // The half-opened graph is gone, replaced by a freshly loaded one.
    EXPECT_EQ(steering.created, 2);
    EXPECT_EQ(steering.live, live + 1);
  }
  // A create on an errored feature recovers it. The one failure asked for has been used up, so the
  // open of the fresh graph succeeds.
  Create(kUid, kSteered);
  EXPECT_TRUE(ExecuteValues(kUid));
  EXPECT_EQ(qorm_get_status(kUid, kSteered), kFeatureOpened);
}

TEST_F(HolderTest, ASecondThreadSkipsABusyFeature) {
  constexpr uint32_t kUid = 420;
  Create(kUid, kSteered);
  // Opens the feature first, so that the runner thread goes straight into a frame and the hold
  // catches that frame and not an initialisation.
  ASSERT_TRUE(ExecuteValues(kUid));
  Steering& steering = Steering::Get();
  steering.Set(&Steering::hold_frame, true);
  bool first = false;
  std::thread runner([&] { first = ExecuteValues(kUid); });
  steering.WaitFor(&Steering::in_frame);
  // The hold is lifted after this call returns, so an execute that queued behind the running frame
  // would hang here. It returns false because the uid's one feature did not run a frame for it.
  EXPECT_FALSE(ExecuteValues(kUid));  // busy: skipped, not queued
  steering.Set(&Steering::hold_frame, false);
  runner.join();
  // Read after the join, which is what makes the plain bool written by the other thread visible
  // here.
  EXPECT_TRUE(first);
}

TEST_F(HolderTest, FailureGuardIsPerCallerIdAndEndsWithCreate) {
  constexpr uint32_t kLooping = 430, kHealthy = 431;
  Create(kLooping, kValues);
  Create(kHealthy, kValues);
  ASSERT_TRUE(ExecuteValues(kLooping));
  // Closing a name that is not in the database is a counted failure. Six of them take the uid past
  // the limit of the guard, after which its executes are refused though its feature is in order;
  // the other uid has a count of its own.
  for (int i = 0; i < 6; ++i) qorm_close_session(kLooping, "no_such_feature");
  EXPECT_FALSE(ExecuteValues(kLooping));
  EXPECT_TRUE(ExecuteValues(kHealthy));
  // The feature exists already, so this create just raises its count, yet it also clears the uid's
  // failures and lets executes through again.
  Create(kLooping, kValues);
  EXPECT_TRUE(ExecuteValues(kLooping));
}

// The exception must end at the export and come back as false, not travel on into the host. From
// then on the uid stays stopped, which the test shows by switching the throwing off and still
// getting a refusal; it makes no further create, which would lift the stop.
TEST_F(HolderTest, AnExceptionInAFrameStopsOnlyItsCallerId) {
  constexpr uint32_t kThrowing = 440, kHealthy = 441;
  Create(kThrowing, kSteered);
  Create(kHealthy, kValues);
  ASSERT_TRUE(ExecuteValues(kThrowing));
  Steering::Get().Set(&Steering::throw_frames, true);
  EXPECT_FALSE(ExecuteValues(kThrowing));
  Steering::Get().Set(&Steering::throw_frames, false);
  EXPECT_FALSE(ExecuteValues(kThrowing));  // refused at once
  EXPECT_TRUE(ExecuteValues(kHealthy));
}

TEST_F(HolderTest, ClearResetsTheNodesOfACreatedFeatureOnly) {
  constexpr uint32_t kUid = 445;
  Create(kUid, kValues);
  VarkonPackHolder& holder = VarkonPackHolder::Instance();
  // The failure count is how these tests see whether a call was accepted, so they take it
  // beforehand and compare differences: a clear that works adds nothing, a refused one adds
  // exactly one.
  const int64_t before = holder.Failures(kUid);
  qorm_clear_session(kUid, kValues);
  EXPECT_EQ(holder.Failures(kUid), before);
  qorm_clear_session(kUid, kSteered);  // not created in this uid
  EXPECT_EQ(holder.Failures(kUid), before + 1);
  // Asked of the holder directly to see the code itself. Feature id 10 is the values feature and
  // exists in the database, so what is refused here is the uid, which has no sessions.
  EXPECT_EQ(holder.ClearSession(kUid + 1, 10).code(), -11);
  EXPECT_TRUE(ExecuteValues(kUid));
}

TEST_F(HolderTest, UnknownFeatureNamesActOnNothing) {
  constexpr uint32_t kUid = 450;
  Create(kUid, kValues);
  ASSERT_TRUE(ExecuteValues(kUid));
  qorm_pause_feature(kUid, "no_such_feature");
  qorm_pause_feature(kUid, nullptr);
  // Had the unknown or the null name been taken for this feature, or for all of them, the values
  // feature would now be paused and the call would fail for want of a frame.
  EXPECT_TRUE(ExecuteValues(kUid));
  EXPECT_EQ(qorm_get_status(kUid, "no_such_feature"), 0u);
  // A value no port produced, so that it still being 5 at the end shows that the refused read
  // wrote nothing.
  double value = 5;
  QormData get{};
  get.feature = "no_such_feature";
  get.port = "nr:result";
  get.data = &value;
  get.size = 8;
  qorm_get_data(kUid, &get);
  EXPECT_EQ(value, 5);
}

// Sends one value of each kind through the feature: all are set first, a single execute carries
// them across, and then each result is read back and compared byte for byte.
TEST_F(HolderTest, GetAndSetDataByPacketKind) {
  constexpr uint32_t kUid = 500;
  Create(kUid, kValues);
  ASSERT_TRUE(ExecuteValues(kUid));
  const double number = 2.5;
  const std::vector<double> list = {1, 2, 3};
  const std::string text = "hello";
  const uint8_t flag = 0;
  // `bytes` points at the locals above, which live as long as the table does. `size` is what the
  // caller states; `expected` is what must come back, and for the list it is shorter: 20 bytes
  // hold two whole doubles, 16 bytes, and 4 left over.
  const struct Case {
    const char* in;
    const char* out;
    const void* bytes;
    uint64_t size;
    std::vector<uint8_t> expected;
  } cases[] = {
      {"n:source", "nr:result", &number, 8,
       std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&number),
                            reinterpret_cast<const uint8_t*>(&number) + 8)},
      {"l:source", "lr:result", list.data(), 20,  // a remainder is ignored: two values
       std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(list.data()),
                            reinterpret_cast<const uint8_t*>(list.data()) + 16)},
      {"s:source", "sr:result", text.data(), text.size(),
       std::vector<uint8_t>(text.begin(), text.end())},
      {"flag:b", "br:result", &flag, 1, {0}},
  };
  for (const Case& c : cases) {
    QormData set{};
    set.feature = kValues;
    set.port = c.in;
    // A record has one non-const data pointer for both directions, so a source to be read has to
    // be cast.
    set.data = const_cast<void*>(c.bytes);
    set.size = c.size;
    qorm_set_data(kUid, &set);
  }
  ASSERT_TRUE(ExecuteValues(kUid));
  for (const Case& c : cases) {
    QormData get{};
    get.feature = kValues;
    get.port = c.out;
    qorm_get_data(kUid, &get);  // size query
    ASSERT_EQ(get.size, c.expected.size()) << c.out;
    // One byte more than the size query reported, filled with 0xAB, so that a write past the end
    // shows in the last byte. `get.size` still holds the reported size and so serves as the
    // capacity for the second call.
    std::vector<uint8_t> read(get.size + 1, 0xAB);
    get.data = read.data();
    qorm_get_data(kUid, &get);
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end() - 1), c.expected) << c.out;
    EXPECT_EQ(read.back(), 0xAB) << c.out;  // nothing past the size
  }
  // A number needs eight bytes either way.
  double before = 9;
  const float short_number = 1;
  QormData refused{};
  refused.feature = kValues;
  refused.port = "n:source";
  refused.data = const_cast<float*>(&short_number);
  refused.size = 4;
  qorm_set_data(kUid, &refused);
  refused.port = "nr:result";
  refused.data = &before;
  // The record keeps its size of 4 from the refused set, so this read is too short as well and
  // `before` stays 9.
  qorm_get_data(kUid, &refused);
  EXPECT_EQ(before, 9);
}

// Reads and frames of one feature on two threads: each read sees a whole frame's value
// (and the thread sanitizer sees no race between them).
TEST_F(HolderTest, GetDataDoesNotRaceARunningFrame) {
  constexpr uint32_t kUid = 505;
  constexpr int kFrames = 200;
  Create(kUid, kSteered);
  // One frame runs before the reader starts, so that the counter port has a value from its first
  // read on.
  ASSERT_TRUE(ExecuteValues(kUid));
  std::thread reader([&] {
    double last = 0;
    for (int i = 0; i < kFrames; ++i) {
      double value = -1;
      QormData get{};
      get.feature = kSteered;
      get.port = "frames:result";
      get.data = &value;
      get.size = sizeof(value);
      qorm_get_data(kUid, &get);
      // The value starts at -1 in each round, so a read that was refused fails this check just as
      // a counter that goes backwards does.
      EXPECT_GE(value, last);
      last = value;
    }
  });
  int ran = 0;
  for (int i = 0; i < kFrames; ++i) ran += ExecuteValues(kUid) ? 1 : 0;
  reader.join();
  // The frames must not suffer from the reads either: an execute that found the feature busy
  // because of a read would return false and lower this count.
  EXPECT_EQ(ran, kFrames);
}

// The first feature's number result is bridged to the second one's number source. Features run in
// the order of their ids, so a 7 set on `values` reaches its result, crosses the bridge and comes
// out of `values_b` within the same execute.
TEST_F(HolderTest, JoinedFeaturesShareAValueInOneExecute) {
  constexpr uint32_t kUid = 510;
  Create(kUid, "values");    // fid 10
  Create(kUid, "values_b");  // fid 11, runs after it
  QormPortLink link{};
  link.feature_a = "values";
  link.port_a = "nr:result";
  link.feature_b = "values_b";
  link.port_b = "n:source";
  qorm_join_session(kUid, &link);
  const double seven = 7;
  QormData set{};
  set.feature = "values";
  set.port = "n:source";
  set.data = const_cast<double*>(&seven);
  set.size = 8;
  qorm_set_data(kUid, &set);
  ASSERT_TRUE(ExecuteValues(kUid));
  double seen = 0;
  QormData get{};
  get.feature = "values_b";
  get.port = "nr:result";
  get.data = &seen;
  get.size = 8;
  qorm_get_data(kUid, &get);
  EXPECT_EQ(seen, 7);

  // Taken once, before the first disjoin, and used for the three checks below, so the expected
  // differences add up: 0 after the disjoin that works, 1 after the repeated one, 2 after the
  // refused join.
  const int64_t before = VarkonPackHolder::Instance().Failures(kUid);
  qorm_disjoin_session(kUid, &link);
  EXPECT_EQ(VarkonPackHolder::Instance().Failures(kUid), before);
  qorm_disjoin_session(kUid, &link);  // not bridged any more
  EXPECT_EQ(VarkonPackHolder::Instance().Failures(kUid), before + 1);

  // A long list and an unknown second feature: refused, never a bridge to itself.
  std::vector<QormPortLink> links(12, link);
  // The copies all start with `next` null. The loop links each to its follower and leaves the last
  // one null, which ends the list; the vector must not grow afterwards, or the pointers would
  // dangle.
  for (size_t i = 0; i + 1 < links.size(); ++i) links[i].next = &links[i + 1];
  // Only the last of the twelve links is bad, so the whole list has to be read to find it, and the
  // failing call counts as one failure.
  links.back().feature_b = "no_such_feature";
  qorm_join_session(kUid, links.data());
  EXPECT_EQ(VarkonPackHolder::Instance().Failures(kUid), before + 2);
}

TEST_F(HolderTest, ShutdownWithOpenedFeaturesLeavesTheLibraryUsable) {
  constexpr uint32_t kUid = 600;
  Create(kUid, kSteered);
  ASSERT_TRUE(ExecuteValues(kUid));
  // Counted while the graph is open, so an unchanged number after the shutdown means that this
  // very graph is still alive.
  const int live = Steering::Get().live;
  qorm_shutdown();
  EXPECT_EQ(qorm_get_status(kUid, kSteered), 0u);
  EXPECT_FALSE(ExecuteValues(kUid));
  EXPECT_EQ(Steering::Get().live, live);  // detached, not destroyed
  // The shutdown removed the record this entry stands for. The create below adds a new one for
  // `TearDown`.
  created_.clear();
  Create(kUid, kSteered);
  EXPECT_TRUE(ExecuteValues(kUid));
}

// A host record of another shape or format than the frame, or of none: the frame never
// reaches its memory, so the call must fail, naming both; the feature runs on with a
// fitting record.
TEST_F(HolderTest, AnOutputRecordOfAnotherShapeFailsTheFrameAndNamesBothShapes) {
  constexpr uint64_t kWidth = 64, kHeight = 48;
  const struct {
    uint64_t width, height;
    uint32_t format;
    const char* described;
  } cases[] = {
      {32, 16, QORM_FORMAT_NV12, "describes [16,32] nv12"},
      {64, 24, QORM_FORMAT_NV12, "describes [24,64] nv12"},
      {kWidth, kHeight, QORM_FORMAT_UINT16, "describes [48,64] uint16"},
      {0, 0, QORM_FORMAT_NV12, "describes [] nv12"},
  };
  uint32_t uid = 680;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.described);
    Create(++uid, kPipe);
    std::vector<uint8_t> input = Nv12Ramp(kWidth, kHeight, kWidth);
    // Twice the frame's size, 9216 bytes, so that even the uint16 record, which describes 6144,
    // fits its memory. The refusal can then come from the shape or format and not from a short
    // buffer.
    std::vector<uint8_t> output(input.size() * 2, 0);
    const QormData in = Frame(&input, kWidth, kHeight, 0);
    QormData out = Frame(&output, c.width, c.height, 0);
    out.format = c.format;
    // The suite's level would drop the warning looked for below, so it is lowered before the frame
    // runs. Shapes are printed height first: the 32 x 16 record reads [16,32].
    const ScopedLogLevel warnings(3);
    testing::LogCapture capture;
    EXPECT_FALSE(qorm_execute(uid, &in, &out));
    // No byte was written, not even a part of the frame that would have fitted.
    EXPECT_EQ(std::count(output.begin(), output.end(), 0), static_cast<long>(output.size()));
    const std::vector<std::string> named = capture.Matching("but the record describes");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_THAT(named[0], ::testing::HasSubstr("the frame is [48,64] nv12"));
    EXPECT_THAT(named[0], ::testing::HasSubstr(c.described));
    EXPECT_THAT(capture.Matching("Row pitch"), ::testing::IsEmpty());
    EXPECT_EQ(qorm_get_status(uid, kPipe), kFeatureOpened);
    const QormData fitting = Frame(&output, kWidth, kHeight, 0);
    EXPECT_TRUE(qorm_execute(uid, &in, &fitting));
    // Compares the input's length, which is the first half of the larger output.
    EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin()));
  }
}

// Lines that would come on every frame of a healthy host stay below warning level.
TEST_F(HolderTest, HealthyFramesLogNoWarnings) {
  constexpr uint32_t kValuesUid = 690, kPipeUid = 691;
  Create(kValuesUid, kValues);
  Create(kPipeUid, kPipe);
  // The first executes open both features before the capture starts, so that what is judged is the
  // steady frames and not the initialisation.
  ASSERT_TRUE(ExecuteValues(kValuesUid));
  std::vector<uint8_t> input = Nv12Ramp(16, 8, 16);
  std::vector<uint8_t> output(input.size(), 0);
  const QormData in = Frame(&input, 16, 8, 0);
  const QormData out = Frame(&output, 16, 8, 0);
  ASSERT_TRUE(qorm_execute(kPipeUid, &in, &out));
  // At the suite's level warnings would not be logged at all and the check below would pass for
  // nothing.
  const ScopedLogLevel debug(1);
  testing::LogCapture capture;
  for (int frame = 0; frame < 3; ++frame) {
    ASSERT_TRUE(ExecuteValues(kValuesUid));
    ASSERT_TRUE(qorm_execute(kPipeUid, &in, &out));
  }
  EXPECT_EQ(output, input);
  EXPECT_THAT(capture.Matching("[warning]"), ::testing::IsEmpty());
}

// Closing a GPU feature frees its graph's device memory, views and kernels while the
// context they were made in still lives, and then the context too.
TEST_F(HolderTest, ClosingAGpuFeatureFreesItsDeviceObjectsBeforeItsContext) {
  constexpr uint64_t kWidth = 64, kHeight = 48;
  const struct {
    const char* name;
    bool beside_pipe;  // a second feature of the uid, closed last, keeps the context meanwhile
  } cases[] = {{"alone", false}, {"beside another feature", true}};
  uint32_t uid = 860;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++uid;
    // Counted before the creates, so the same number at the end means that what the features and
    // their context made is gone. A baseline is used because earlier tests may have left detached
    // objects alive.
    const int64_t live = platform::LiveObjectsTotal();
    Create(uid, kWexol);
    if (c.beside_pipe) Create(uid, kPipe);
    std::vector<uint8_t> input = Nv12Ramp(kWidth, kHeight, kWidth);
    std::vector<uint8_t> output(input.size(), 0);
    const QormData in = Frame(&input, kWidth, kHeight, 0);
    const QormData out = Frame(&output, kWidth, kHeight, 0);
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(qorm_execute(uid, &in, &out)) << frame;
    ASSERT_EQ(qorm_get_status(uid, kWexol), kFeatureOpened);
    const ScopedLogLevel debug(1);
    testing::LogCapture capture;
    // The GPU feature is closed first. In the second case the pipe keeps the context alive past
    // this call, in the first case this close is the uid's last; either way the context is
    // released once, by the last close.
    qorm_close_session(uid, kWexol);
    if (c.beside_pipe) qorm_close_session(uid, kPipe);
    EXPECT_THAT(capture.Matching("No feature is alive, release the context"), ::testing::SizeIs(1));
    EXPECT_THAT(capture.Matching("[warning]"), ::testing::IsEmpty());
    EXPECT_THAT(capture.Matching("[error]"), ::testing::IsEmpty());
    // A device object destroyed after its context would bring an error result from the driver, and
    // those results are logged by this name.
    EXPECT_THAT(capture.Matching("ZE_RESULT_ERROR"), ::testing::IsEmpty());
    EXPECT_EQ(platform::LiveObjectsTotal(), live);
  }
}

// Frame memory is bound without a copy until the next bind: once new blocks are bound, the
// old ones are never read or written again, by frames or by qorm_get_data. (Under the
// address sanitizer the freed first blocks would also report any touch.)
TEST_F(HolderTest, ARebindWithNewBuffersNeverTouchesTheOldOnes) {
  constexpr uint32_t kUid = 720;
  constexpr uint64_t kWidth = 16, kHeight = 8;
  Create(kUid, kPipe);
  // Held by pointer so that they can be freed in the middle of the test while the feature goes on
  // running.
  auto old_input = std::make_unique<std::vector<uint8_t>>(Nv12Ramp(kWidth, kHeight, kWidth));
  auto old_output = std::make_unique<std::vector<uint8_t>>(old_input->size(), 0);
  const QormData old_in = Frame(old_input.get(), kWidth, kHeight, 0);
  const QormData old_out = Frame(old_output.get(), kWidth, kHeight, 0);
  ASSERT_TRUE(qorm_execute(kUid, &old_in, &old_out));
  ASSERT_EQ(*old_output, *old_input);
  // Copies of the old blocks, poisoned: the new frames must leave them as they are.
  std::vector<uint8_t> kept_input(old_input->size(), 0x55);
  std::vector<uint8_t> kept_output(old_output->size(), 0xAA);
  // Copied in place, so the blocks stay at the addresses that were bound; assigning a new vector
  // could have moved them.
  std::copy(kept_input.begin(), kept_input.end(), old_input->begin());
  std::copy(kept_output.begin(), kept_output.end(), old_output->begin());
  std::vector<uint8_t> input = Nv12Ramp(kWidth, kHeight, kWidth);
  // Reversed, so that the new frame differs from the first and an output taken from the old input
  // would not compare equal.
  std::reverse(input.begin(), input.end());
  std::vector<uint8_t> output(input.size(), 0);
  const QormData in = Frame(&input, kWidth, kHeight, 0);
  const QormData out = Frame(&output, kWidth, kHeight, 0);
  ASSERT_TRUE(qorm_execute(kUid, &in, &out));
  EXPECT_EQ(output, input);
  EXPECT_EQ(*old_input, kept_input);
  EXPECT_EQ(*old_output, kept_output);
  old_input.reset();
  old_output.reset();
  ASSERT_TRUE(qorm_execute(kUid, &in, &out));
  EXPECT_EQ(output, input);
  std::vector<uint8_t> read(input.size(), 0);
  QormData get{};
  get.feature = kPipe;
  get.port = "out:drain";
  get.data = read.data();
  get.size = read.size();
  qorm_get_data(kUid, &get);
  EXPECT_EQ(read, input);
}

// An execute with wait_for_init whose initialisation is still queued when a shutdown cancels
// it: the shutdown must wake it, and neither may hang. The pool's four threads are held in
// other features' opens, so the initialisation stays queued.
TEST_F(HolderTest, ShutdownWakesAnExecuteWaitingForACancelledInitialisation) {
  constexpr uint32_t kHeld = 700, kWaiting = 710;
  Steering& steering = Steering::Get();
  steering.Set(&Steering::hold_open, true);
  // Four uids with one steered feature each, since one uid's executes would go to the same
  // feature. Each execute submits an open and returns without waiting, which leaves the pool no
  // thread for the fifth.
  for (uint32_t uid = kHeld; uid < kHeld + 4; ++uid) {
    Create(uid, kSteered, /*wait_for_init=*/false);
    EXPECT_FALSE(ExecuteValues(uid));
  }
  Create(kWaiting, kSteered, /*wait_for_init=*/true);
  // Each thread reports its end through a promise, because a join has no time limit and a hang has
  // to be noticed from outside.
  std::promise<void> host_done;
  std::thread host([&] {
    (void)ExecuteValues(kWaiting);
    host_done.set_value();
  });
  while (qorm_get_status(kWaiting, kSteered) != kFeatureInitializing) std::this_thread::yield();
  std::promise<void> shutdown_done;
  std::thread shutdown([&] {
    qorm_shutdown();
    shutdown_done.set_value();
  });
  // The shutdown cancels the queued initialisation before it waits for the four held opens;
  // it is given a moment to get there (arriving late makes the test pass, never fail).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Lets the four held opens end, which the shutdown waits for. The queued fifth is not helped by
  // this if it was cancelled: its execute then depends on the shutdown to wake it.
  steering.Set(&Steering::hold_open, false);
  // A hang cannot be joined: the program ends with the failure instead of waiting for good.
  std::future<void> finished[] = {host_done.get_future(), shutdown_done.get_future()};
  for (std::future<void>& done : finished) {
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "shutdown and execute hang";
      // `_Exit` does not flush the standard streams, so the failure's text would be lost without
      // this.
      std::fflush(stdout);
      std::_Exit(1);
    }
  }
  host.join();
  shutdown.join();
  created_.clear();
  // The shutdown took all five uids with it; a fresh create on the one that was cancelled has to
  // open and run as usual.
  Create(kWaiting, kSteered);
  EXPECT_TRUE(ExecuteValues(kWaiting));
}

// The life-cycle exports on several threads beside one thread that runs frames and shuts
// down: no crash, no hang, and the library still serves a fresh create afterwards. (Frames
// run on one thread only: two bridged features running frames on two threads at once share
// the bridged value, which is the host's to serialise.)
TEST_F(HolderTest, ExportsOnManyThreadsBesideShutdownNeitherCrashNorHang) {
  constexpr uint32_t kUid = 620;
  constexpr int kThreads = 8;
  constexpr int kRounds = 120;
  // Set to the full number before the first thread starts. Counting up as threads begin could let
  // the loop below see zero and stop at once.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> hosts;
  for (int t = 0; t < kThreads; ++t) {
    hosts.emplace_back([&, t] {
      QormSessionDesc desc{};
      // Half of the threads ask for waiting initialisations and half do not, so executes of both
      // kinds meet the shutdowns.
      desc.wait_for_init = static_cast<uint8_t>(t % 2);
      QormPortLink link{};
      link.feature_a = kSteered;
      link.port_a = "frames:result";
      link.feature_b = "steered_b";
      link.port_b = "frames:result";
      for (int i = 0; i < kRounds; ++i) {
        // The offset by `t` starts the threads at different operations, so that creates, clears,
        // joins, disjoins, closes and status queries overlap from the first round on.
        switch ((i + t) % 6) {
          case 0:
            qorm_create_session(kUid, kSteered, &desc);
            qorm_create_session(kUid, "steered_b", &desc);
            break;
          case 1:
            qorm_clear_session(kUid, kSteered);
            break;
          case 2:
            qorm_join_session(kUid, &link);
            break;
          case 3:
            qorm_disjoin_session(kUid, &link);
            break;
          case 4:
            // In this case `i + t` is even, so `i` is odd exactly when `t` is: threads with an odd
            // number close the first feature and those with an even number the second.
            qorm_close_session(kUid, (i & 1) != 0 ? kSteered : "steered_b");
            break;
          default:
            (void)qorm_get_status(kUid, kSteered);
            break;
        }
      }
      --running;
    });
  }
  // The result of an execute is ignored, since what exists at that moment depends on the other
  // threads. Repeated shutdowns keep cutting into whatever they are doing.
  while (running > 0) {
    (void)ExecuteValues(kUid);
    qorm_shutdown();
  }
  for (std::thread& host : hosts) host.join();
  // Threads may have created features after the last shutdown of the loop, and those went past
  // `created_`. This removes them, so that the create below starts a fresh record with a count of
  // one.
  qorm_shutdown();
  Create(kUid, kSteered);
  EXPECT_TRUE(ExecuteValues(kUid));
}

TEST_F(HolderTest, ClearingThreadsBesideShutdownFindNoSessionOrAWholeOne) {
  constexpr uint32_t kUid = 630;
  constexpr int kThreads = 8;
  constexpr int kRounds = 200;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> clearers;
  for (int t = 0; t < kThreads; ++t) {
    clearers.emplace_back([&] {
      // A clear that finds no session is a failure for the uid's count and nothing more. What
      // matters is that it does not meet a session that is half made or half taken down.
      for (int i = 0; i < kRounds; ++i) qorm_clear_session(kUid, kSteered);
      --running;
    });
  }
  // Keeps making, opening and detaching the session for as long as a clearing thread is at work,
  // so that clears arrive in every stage of its life.
  while (running > 0) {
    Create(kUid, kSteered);
    (void)ExecuteValues(kUid);
    qorm_shutdown();
  }
  for (std::thread& clearer : clearers) clearer.join();
  created_.clear();
}

// Shutdown detaches the opened sessions; repeating it must not keep every one of them.
TEST_F(HolderTest, RepeatedShutdownsKeepOnlyTheLatestDetachedSessions) {
  constexpr uint32_t kUid = 640;
  const int live = Steering::Get().live;
  for (int cycle = 0; cycle < 6; ++cycle) {
    Create(kUid, kSteered);
    ASSERT_TRUE(ExecuteValues(kUid));
    qorm_shutdown();
    // The session just detached may be alive, those of earlier cycles may not, hence one above the
    // start at most. It is an upper bound because the first shutdown may also let go of a session
    // that another test left detached, which keeps the count at its starting value.
    EXPECT_LE(Steering::Get().live, live + 1) << "cycle " << cycle;
  }
  created_.clear();
}

TEST_F(HolderTest, KernelBuildThreadsOfTheDescriptionReachTheContext) {
  uint32_t uid = 650;
  // Two different numbers, so that a fixed default in the context could not satisfy both rounds.
  for (const uint32_t threads : {2u, 3u}) {
    QormSessionDesc desc{};
    desc.wait_for_init = 1;
    desc.kernel_build_threads = threads;
    qorm_create_session(++uid, kValues, &desc);
    // `Create` has no parameter for the thread count, so the test calls the export itself and has
    // to add the entry that `TearDown` needs.
    created_.emplace_back(uid, kValues);
    // The context is made by an execute, over the memory of its first input record, so before this
    // call there would be none to find.
    ASSERT_TRUE(ExecuteValues(uid));
    const std::shared_ptr<Context> context = VarkonPackHolder::Instance().FindContext(uid);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->GetKernelPool()->max_build_threads(), threads);
  }
}

TEST_F(HolderTest, TheLastCloseDuringAnInitialisationCancelsKernelBuilds) {
  constexpr uint32_t kUid = 660;
  Steering& steering = Steering::Get();
  steering.Set(&Steering::hold_open, true);
  Create(kUid, kSteered, /*wait_for_init=*/false);
  EXPECT_FALSE(ExecuteValues(kUid));
  steering.WaitFor(&Steering::in_open);
  // The line waited for is logged at info level, so the level must be lowered before the closing
  // thread starts.
  const ScopedLogLevel info(2);
  testing::LogCapture capture;
  // The close has to wait for the held open, so it runs on its own thread. The hold is lifted once
  // the stop line has been logged, which shows that the close asks for the stop before it waits;
  // lifted earlier, the open could be over when the close arrives.
  std::thread closer([&] { qorm_close_session(kUid, kSteered); });
  while (capture.Matching("set stop kernel build").empty()) std::this_thread::yield();
  steering.Set(&Steering::hold_open, false);
  closer.join();
  EXPECT_EQ(qorm_get_status(kUid, kSteered), 0u);  // nothing alive: the uid is gone
}

TEST_F(HolderTest, AFeatureWhoseGraphDoesNotLoadIsInErrorAndNeverRuns) {
  constexpr uint32_t kUid = 670;
  Create(kUid, "broken");
  // The graph is loaded by the create itself, so the error shows before any execute.
  EXPECT_EQ(qorm_get_status(kUid, "broken"), kFeatureError);
  EXPECT_FALSE(ExecuteValues(kUid));
  Create(kUid, "broken");  // recovery loads it again, and fails again
  EXPECT_EQ(qorm_get_status(kUid, "broken"), kFeatureError);
  EXPECT_FALSE(ExecuteValues(kUid));
  // Beside a feature that runs, the call still says that not every feature ran.
  Create(kUid, kValues);
  // The values feature does run its frame here, but the errored one is neither paused nor shut
  // down, so the call as a whole has to fail.
  EXPECT_FALSE(ExecuteValues(kUid));
}

TEST(QueryFeaturesTest, ABufferWithoutASizeIsLeftAlone) {
  char buffer[4] = {'x', 'x', 'x', 'x'};
  qorm_query_features(buffer, nullptr);
  // The length is given because the buffer has no terminating zero. Without a size the export
  // cannot know how much fits, so it must not write even one character.
  EXPECT_EQ(std::string(buffer, 4), "xxxx");
}

namespace direct3d {

using Microsoft::WRL::ComPtr;

constexpr uint64_t kWidth = 32, kHeight = 16;
constexpr uint64_t kNv12Bytes = kWidth * kHeight * 3 / 2;

// One Direct3D object a record points at; `Bytes` reads what it holds now.
struct Bound {
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D12Heap> heap;
  ComPtr<ID3D12Resource> resource;
  // Memory from `VirtualAlloc` that the heap lies on; this struct owns it. Null for host frames
  // and Direct3D 11 textures.
  void* block = nullptr;
  // Where each plane's rows lie in `block`, for a resource: luma then chroma.
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT planes[2] = {};
  std::vector<uint8_t> host;
  uint32_t kind = 0;
  ~Bound() {
    // The resource is placed on the heap and the heap may lie on the block, so the references go
    // in that order before the memory is freed. Left to the members' own destructors, they would
    // be let go after the block.
    resource.Reset();
    heap.Reset();
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
  }
  // The pointer a record carries. It is borrowed, with no reference added, so the object must
  // outlive the calls that use the record.
  void* Handle() {
    if (kind == 0) return host.data();
    if (kind == QORM_MEMORY_D3D12_RESOURCE) return resource.Get();
    return kind == QORM_MEMORY_D3D11_RESOURCE ? static_cast<void*>(texture.Get())
                                              : static_cast<void*>(heap.Get());
  }
  // Gives the frame packed, 768 bytes, whatever the object's own layout, so that callers can
  // compare it directly with a ramp. The device is needed just for the texture case.
  std::vector<uint8_t> Bytes(ID3D11Device* device) const {
    std::vector<uint8_t> bytes(kNv12Bytes, 0);
    if (kind == 0) return host;
    if (kind == QORM_MEMORY_D3D12_RESOURCE) {
      for (uint64_t row = 0; row < kHeight * 3 / 2; ++row) {
        // Rows 0 to 15 are luma and rows 16 to 23 are chroma, which starts at an offset of its
        // own: row 18 is row 2 of the second plane.
        const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& plane = planes[row < kHeight ? 0 : 1];
        const uint64_t plane_row = row < kHeight ? row : row - kHeight;
        std::memcpy(bytes.data() + row * kWidth,
                    static_cast<const uint8_t*>(block) + plane.Offset +
                        plane_row * plane.Footprint.RowPitch,
                    kWidth);
      }
      return bytes;
    }
    if (kind == QORM_MEMORY_D3D12_HEAP) {
      // A heap has no layout, so the frame lies packed at its start, just as `HostHeap` writes it.
      std::memcpy(bytes.data(), block, bytes.size());
    } else {
      // Through a staging copy, as a host reads a texture back.
      D3D11_TEXTURE2D_DESC desc{};
      // A copy needs the same size and format on both sides, so the texture's own description is
      // taken and only the usage and flags are changed. The default-usage texture cannot be mapped
      // itself, and a staging one may have no bind flags.
      texture->GetDesc(&desc);
      desc.Usage = D3D11_USAGE_STAGING;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      desc.BindFlags = 0;
      desc.MiscFlags = 0;
      ComPtr<ID3D11Texture2D> staging;
      EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, staging.GetAddressOf()), S_OK);
      ComPtr<ID3D11DeviceContext> context;
      device->GetImmediateContext(context.GetAddressOf());
      context->CopyResource(staging.Get(), texture.Get());
      D3D11_MAPPED_SUBRESOURCE mapped{};
      EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
      // In a mapped NV12 texture the chroma rows follow the luma rows at the same row pitch, so
      // one loop covers both. If the mapping failed, the loop is skipped and the bytes stay zero.
      for (uint64_t row = 0; row < kHeight * 3 / 2 && mapped.pData != nullptr; ++row) {
        std::memcpy(bytes.data() + row * kWidth,
                    static_cast<const uint8_t*>(mapped.pData) + row * mapped.RowPitch, kWidth);
      }
      context->Unmap(staging.Get(), 0);
    }
    return bytes;
  }
};

std::unique_ptr<Bound> Nv12Texture(ID3D11Device* device, const std::vector<uint8_t>* initial,
                                   UINT width = kWidth, UINT height = kHeight) {
  auto bound = std::make_unique<Bound>();
  bound->kind = QORM_MEMORY_D3D11_RESOURCE;
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc = {1, 0};
  desc.Usage = D3D11_USAGE_DEFAULT;
  D3D11_SUBRESOURCE_DATA data{};
  if (initial != nullptr) {
    data.pSysMem = initial->data();
    // The initial bytes are read as packed rows of the texture's own width. A 16 x 8 texture
    // therefore takes just the first 192 of a larger frame's 768 bytes.
    data.SysMemPitch = width;
  }
  EXPECT_EQ(device->CreateTexture2D(&desc, initial != nullptr ? &data : nullptr,
                                    bound->texture.GetAddressOf()),
            S_OK);
  return bound;
}

std::unique_ptr<Bound> HostHeap(ID3D12Device* device, const std::vector<uint8_t>* initial,
                                uint64_t bytes = 65536) {
  auto bound = std::make_unique<Bound>();
  bound->kind = QORM_MEMORY_D3D12_HEAP;
  // Opening a heap from an address needs the start of a `VirtualAlloc` allocation, so ordinary
  // heap memory would not do.
  bound->block = VirtualAlloc(nullptr, 65536, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (initial != nullptr) std::memcpy(bound->block, initial->data(), initial->size());
  ComPtr<ID3D12Device3> device3;
  EXPECT_EQ(ComPtr<ID3D12Device>(device).As(&device3), S_OK);
  // At the default size the heap is laid over the block, so bytes written there are the heap's
  // contents. For another size a separate heap is created and the block is not its memory; this
  // serves to get a heap that is too small.
  if (bytes == 65536) {
    EXPECT_EQ(device3->OpenExistingHeapFromAddress(bound->block, IID_PPV_ARGS(&bound->heap)), S_OK);
  } else {
    const D3D12_HEAP_DESC desc = {
        bytes,
        {D3D12_HEAP_TYPE_CUSTOM, D3D12_CPU_PAGE_PROPERTY_WRITE_BACK, D3D12_MEMORY_POOL_L0, 0, 0},
        0,
        D3D12_HEAP_FLAG_NONE};
    EXPECT_EQ(device->CreateHeap(&desc, IID_PPV_ARGS(&bound->heap)), S_OK);
  }
  return bound;
}

// An NV12 texture placed on a heap over host memory, so that the test reads its rows directly.
std::unique_ptr<Bound> PlacedTexture(ID3D12Device* device, const std::vector<uint8_t>* initial) {
  std::unique_ptr<Bound> bound = HostHeap(device, nullptr);
  // The object to hand out is now the texture and not the heap beneath it, which changes what
  // `Handle` returns and how `Bytes` reads.
  bound->kind = QORM_MEMORY_D3D12_RESOURCE;
  D3D12_RESOURCE_DESC desc{};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = kWidth;
  desc.Height = kHeight;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc = {1, 0};
  // Row-major layout puts the rows at plain offsets in the block, so the test can address them;
  // with an unknown layout it could not.
  desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  // Asks for both planes, subresources 0 and 1, from base offset 0. That matches the texture's
  // place at offset 0 of the heap, so the offsets can be used on the block directly.
  device->GetCopyableFootprints(&desc, 0, 2, 0, bound->planes, nullptr, nullptr, nullptr);
  EXPECT_EQ(device->CreatePlacedResource(bound->heap.Get(), 0, &desc, D3D12_RESOURCE_STATE_COMMON,
                                         nullptr, IID_PPV_ARGS(&bound->resource)),
            S_OK);
  if (initial != nullptr) {
    for (uint64_t row = 0; row < kHeight * 3 / 2; ++row) {
      const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& plane = bound->planes[row < kHeight ? 0 : 1];
      const uint64_t plane_row = row < kHeight ? row : row - kHeight;
      std::memcpy(
          static_cast<uint8_t*>(bound->block) + plane.Offset + plane_row * plane.Footprint.RowPitch,
          initial->data() + row * kWidth, kWidth);
    }
  }
  return bound;
}

std::unique_ptr<Bound> HostFrame(const std::vector<uint8_t>* initial) {
  auto bound = std::make_unique<Bound>();
  bound->host = initial != nullptr ? *initial : std::vector<uint8_t>(kNv12Bytes, 0);
  return bound;
}

// A record borrowing the object in `bound`. A size is given for host memory alone, as the Direct3D
// objects know their own. The extent can be overridden, to claim more than the object holds.
QormData Record(Bound& bound, uint64_t width = kWidth, uint64_t height = kHeight) {
  QormData data{};
  data.memory_kind = bound.kind;
  data.data = bound.Handle();
  if (bound.kind == 0) data.size = bound.host.size();
  data.width = width;
  data.height = height;
  return data;
}

class Direct3DBindingTest : public HolderTest {
 protected:
  void SetUp() override {
    HolderTest::SetUp();
    // Counted before the devices are made, because `Finish` releases them too and expects to be
    // back at this number.
    live_ = varkon::platform::LiveObjectsTotal();
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                D3D11_SDK_VERSION, d3d11_.GetAddressOf(), nullptr, nullptr),
              S_OK);
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&d3d12_)), S_OK);
  }
  // The features are closed first, so that every stand-in object they held is gone.
  void Finish() {
    // Called by hand so that the features let go of their objects before the count. The list is
    // then cleared, which leaves the test framework's own call of `TearDown` nothing to close. A
    // test's own objects must be out of scope before `Finish` runs.
    HolderTest::TearDown();
    created_.clear();
    d3d11_.Reset();
    d3d12_.Reset();
    EXPECT_EQ(varkon::platform::LiveObjectsTotal(), live_);
  }
  ComPtr<ID3D11Device> d3d11_;
  ComPtr<ID3D12Device> d3d12_;
  int64_t live_ = 0;
};

TEST_F(Direct3DBindingTest, PipeReproducesAnNv12FrameThroughDirect3DObjects) {
  const std::vector<uint8_t> frame = Nv12Ramp(kWidth, kHeight, kWidth);
  const struct {
    const char* name;
    uint32_t in, out;
  } cases[] = {
      {"d3d11 texture to d3d11 texture", QORM_MEMORY_D3D11_RESOURCE, QORM_MEMORY_D3D11_RESOURCE},
      {"d3d11 texture to host memory", QORM_MEMORY_D3D11_RESOURCE, 0},
      {"d3d12 heap to host memory", QORM_MEMORY_D3D12_HEAP, 0},
      {"d3d12 texture to d3d12 texture", QORM_MEMORY_D3D12_RESOURCE, QORM_MEMORY_D3D12_RESOURCE},
      {"host memory to d3d12 texture", 0, QORM_MEMORY_D3D12_RESOURCE},
      {"host memory to d3d11 texture", 0, QORM_MEMORY_D3D11_RESOURCE},
      {"d3d12 heap to d3d12 heap", QORM_MEMORY_D3D12_HEAP, QORM_MEMORY_D3D12_HEAP},
  };
  uint32_t uid = 700;
  for (const auto& c : cases) {
    ++uid;
    // Makes an object of the given kind, holding the frame or, for null, no given contents. The
    // Direct3D 12 heap is what remains when the other kinds are ruled out.
    auto make = [&](uint32_t kind, const std::vector<uint8_t>* initial) {
      if (kind == 0) return HostFrame(initial);
      if (kind == QORM_MEMORY_D3D12_RESOURCE) return PlacedTexture(d3d12_.Get(), initial);
      return kind == QORM_MEMORY_D3D11_RESOURCE ? Nv12Texture(d3d11_.Get(), initial)
                                                : HostHeap(d3d12_.Get(), initial);
    };
    const std::unique_ptr<Bound> input = make(c.in, &frame);
    const std::unique_ptr<Bound> output = make(c.out, nullptr);
    Create(uid, kPipe);
    const QormData in = Record(*input);
    const QormData out = Record(*output);
    ASSERT_TRUE(qorm_execute(uid, &in, &out)) << c.name;
    const std::vector<uint8_t> got = output->Bytes(d3d11_.Get());
    // Finding the first differing byte gives a failure message that tells where the frame breaks,
    // for instance 512 for the first chroma byte.
    const auto [first, unused] = std::mismatch(got.begin(), got.end(), frame.begin());
    EXPECT_EQ(first, got.end()) << c.name << ": differs from byte " << (first - got.begin());
    EXPECT_EQ(qorm_get_status(uid, kPipe), kFeatureOpened) << c.name;
  }
  Finish();
}

// A host that binds the same textures every frame and writes new pixels into its input in
// between: the binding is kept, and every frame still reads the input's newest pixels.
TEST_F(Direct3DBindingTest, TheSameTexturesBoundAgainCarryEachFramesPixels) {
  const std::vector<uint8_t> first = Nv12Ramp(kWidth, kHeight, kWidth);
  std::vector<uint8_t> second = first;
  // No byte equals its own complement to 255, so the second frame differs from the first in every
  // byte, and a stale read shows at once.
  for (uint8_t& b : second) b = static_cast<uint8_t>(255 - b);
  {
    // The inner block ends the textures' life before `Finish` counts what is alive.
    const std::unique_ptr<Bound> input = Nv12Texture(d3d11_.Get(), &first);
    const std::unique_ptr<Bound> output = Nv12Texture(d3d11_.Get(), nullptr);
    Create(790, kPipe);
    const QormData in = Record(*input);
    const QormData out = Record(*output);
    ASSERT_TRUE(qorm_execute(790, &in, &out));
    EXPECT_EQ(output->Bytes(d3d11_.Get()), first);
    ComPtr<ID3D11DeviceContext> context;
    d3d11_->GetImmediateContext(context.GetAddressOf());
    // Writes through the host's own context into the same texture, so neither the records nor the
    // pointers in them change between the two executes.
    context->UpdateSubresource(input->texture.Get(), 0, nullptr, second.data(), kWidth, 0);
    ASSERT_TRUE(qorm_execute(790, &in, &out));
    EXPECT_EQ(output->Bytes(d3d11_.Get()), second);
  }
  Finish();
}

TEST_F(Direct3DBindingTest, RecordsThatDoNotFitAreRefusedWithoutAFrame) {
  const std::vector<uint8_t> frame = Nv12Ramp(kWidth, kHeight, kWidth);
  {  // the host's objects are gone before the count
    // A heap that holds the luma rows but not the chroma rows below them.
    const std::unique_ptr<Bound> short_heap = HostHeap(d3d12_.Get(), nullptr, kWidth * kHeight);
    const std::unique_ptr<Bound> small_texture = Nv12Texture(d3d11_.Get(), &frame, 16, 8);
    const std::unique_ptr<Bound> texture = Nv12Texture(d3d11_.Get(), &frame);
    // Copies of a good record with just the handle taken out, so that the missing object is the
    // one reason to refuse them.
    QormData null_d3d11 = Record(*texture);
    null_d3d11.data = nullptr;
    QormData null_heap = Record(*short_heap);
    null_heap.data = nullptr;
    const std::unique_ptr<Bound> placed = PlacedTexture(d3d12_.Get(), &frame);
    QormData null_resource = Record(*placed);
    null_resource.data = nullptr;
    const struct {
      const char* name;
      QormData in;
    } cases[] = {
        {"d3d11 record without a resource", null_d3d11},
        {"d3d12 heap record without a heap", null_heap},
        {"d3d12 resource record without a resource", null_resource},
        {"extent larger than the d3d12 texture", Record(*placed, kWidth * 2, kHeight)},
        {"heap short of the chroma rows", Record(*short_heap)},
        {"extent larger than the texture", Record(*small_texture)},
    };
    uint32_t uid = 750;
    for (const auto& c : cases) {
      ++uid;
      Create(uid, kPipe);
      // The output record is a fitting one in every case, so a refusal has to come from the input.
      const QormData out = Record(*texture);
      EXPECT_FALSE(qorm_execute(uid, &c.in, &out)) << c.name;
      EXPECT_EQ(qorm_get_status(uid, kPipe), kFeatureError) << c.name;
    }
  }
  Finish();
}

}  // namespace direct3d

}  // namespace
}  // namespace varkon
