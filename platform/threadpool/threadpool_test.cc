/*
 * Drives the thread pool with real threads and checks its ordering, concurrency, cancellation and
 * closing. Most tests submit RunJob with a Job that says what to wait for and which label to
 * record, and the callbacks report to a shared Recorder. A Gate holds a callback in place, so that
 * a test can queue or cancel others while the pool's only thread is occupied. Jobs, gates and
 * recorders live on the test's stack, so callbacks have to be finished with them before the test
 * returns.
 */
#include "platform/threadpool/threadpool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Long enough never to expire in a passing run; bounds a failing one.
constexpr auto kPatience = 10s;

// A private pool with a cleanup group bound to an environment, torn down the way the
// system does it.
class PoolFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = CreateThreadpool(nullptr);
    ASSERT_NE(pool_, nullptr);
    group_ = CreateThreadpoolCleanupGroup();
    ASSERT_NE(group_, nullptr);
    InitializeThreadpoolEnvironment(&env_);
    SetThreadpoolCallbackPool(&env_, pool_);
    SetThreadpoolCallbackCleanupGroup(&env_, group_, nullptr);
  }
  // Members go before their group and the group before the pool, so closing the pool finds none of
  // their callbacks queued. A test that closes a handle itself must null the field, or it would be
  // closed twice here.
  void TearDown() override {
    if (group_ != nullptr) {
      CloseThreadpoolCleanupGroupMembers(group_, TRUE, nullptr);
      CloseThreadpoolCleanupGroup(group_);
    }
    if (pool_ != nullptr) CloseThreadpool(pool_);
    DestroyThreadpoolEnvironment(&env_);
  }

  PTP_POOL pool_ = nullptr;
  PTP_CLEANUP_GROUP group_ = nullptr;
  TP_CALLBACK_ENVIRON env_{};
};

// Blocks callbacks until opened.
struct Gate {
  std::promise<void> promise;
  // Shared, so several callbacks can wait on one gate, and one that arrives after the opening
  // passes straight through.
  std::shared_future<void> future = promise.get_future().share();
  // May be called once per gate; a second set_value would throw.
  void Open() { promise.set_value(); }
  void Wait() const { future.wait(); }
};

// Counts runs and remembers the order of labels.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> labels;
  int active = 0;
  // Highest value of active since the last reset; it does not fall when jobs leave.
  int peak = 0;

  void Add(int label) {
    std::lock_guard lock(mutex);
    labels.push_back(label);
    changed.notify_all();
  }
  bool WaitForCount(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return labels.size() >= count; });
  }
  bool WaitForActive(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return active >= count; });
  }
};

struct Job {
  Recorder* recorder = nullptr;
  int label = 0;
  const Gate* gate = nullptr;  // waited for before recording
  int rendezvous = 0;          // waits until this many jobs run at once
  std::chrono::milliseconds hold{0};
};

// Counts itself as active, then passes the rendezvous, the gate and the hold in that order, and
// records its label last. A recorded label therefore means that the job is past all its waits.
void CALLBACK RunJob(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK) {
  auto* job = static_cast<Job*>(context);
  Recorder& r = *job->recorder;
  CallbackMayRunLong(instance);
  {
    std::unique_lock lock(r.mutex);
    r.peak = std::max(r.peak, ++r.active);
    r.changed.notify_all();
    if (job->rendezvous > 0) {
      // Tests peak rather than active: the first job to leave lowers active again, and a partner
      // waking later would then miss the meeting and sit out the whole timeout.
      r.changed.wait_for(lock, kPatience, [&] { return r.peak >= job->rendezvous; });
    }
  }
  // The recorder's mutex is already released here, so the test and other callbacks can use the
  // recorder while this one blocks.
  if (job->gate != nullptr) job->gate->Wait();
  std::this_thread::sleep_for(job->hold);
  {
    std::lock_guard lock(r.mutex);
    --r.active;
  }
  r.Add(job->label);
}

TEST_F(PoolFixture, EachSubmissionQueuesOneCallback) {
  Recorder recorder;
  Job job{&recorder, 7};
  PTP_WORK work = CreateThreadpoolWork(&RunJob, &job, &env_);
  ASSERT_NE(work, nullptr);
  for (int i = 0; i < 5; ++i) SubmitThreadpoolWork(work);
  WaitForThreadpoolWorkCallbacks(work, FALSE);
  // Read without the mutex, since the wait returned only after the last callback had ended.
  EXPECT_THAT(recorder.labels, ElementsAre(7, 7, 7, 7, 7));
}

TEST_F(PoolFixture, RunsUpToTheMaximumAtOnceAndNoMore) {
  SetThreadpoolThreadMaximum(pool_, 3);
  Recorder recorder;
  // Each job keeps its thread until three are inside, so the pool has to supply three threads;
  // with fewer, peak would stay below 3.
  Job meet{&recorder, 1, nullptr, 3};
  PTP_WORK together = CreateThreadpoolWork(&RunJob, &meet, &env_);
  for (int i = 0; i < 3; ++i) SubmitThreadpoolWork(together);
  WaitForThreadpoolWorkCallbacks(together, FALSE);
  EXPECT_EQ(recorder.peak, 3) << "three callbacks must run side by side";

  // No callback is running at this point, so the second phase measures its own peak.
  recorder.peak = 0;
  Job busy{&recorder, 2, nullptr, 0, 2ms};
  PTP_WORK many = CreateThreadpoolWork(&RunJob, &busy, &env_);
  for (int i = 0; i < 20; ++i) SubmitThreadpoolWork(many);
  WaitForThreadpoolWorkCallbacks(many, FALSE);
  // The 3 labels of the first phase plus the 20 of the second.
  EXPECT_EQ(recorder.labels.size(), 23u);
  EXPECT_LE(recorder.peak, 3);
}

TEST_F(PoolFixture, MinimumAboveMaximumRaisesTheMaximum) {
  SetThreadpoolThreadMaximum(pool_, 1);
  ASSERT_TRUE(SetThreadpoolThreadMinimum(pool_, 2));
  Recorder recorder;
  // Two jobs must meet, which the earlier maximum of 1 would have prevented.
  Job meet{&recorder, 1, nullptr, 2};
  PTP_WORK work = CreateThreadpoolWork(&RunJob, &meet, &env_);
  SubmitThreadpoolWork(work);
  SubmitThreadpoolWork(work);
  WaitForThreadpoolWorkCallbacks(work, FALSE);
  EXPECT_EQ(recorder.peak, 2);
}

TEST_F(PoolFixture, HigherPriorityQueuedCallbacksRunFirst) {
  // With one thread callbacks run one after another, so the order of labels is the order in which
  // they left the queues.
  SetThreadpoolThreadMaximum(pool_, 1);
  Recorder recorder;
  Gate gate;
  Job blocker{&recorder, 0, &gate};
  PTP_WORK first = CreateThreadpoolWork(&RunJob, &blocker, &env_);
  SubmitThreadpoolWork(first);
  // The blocker must occupy the thread before the others are queued; otherwise the high-priority
  // job could overtake it.
  ASSERT_TRUE(recorder.WaitForActive(1));
  std::vector<Job> jobs;
  // Growth would move jobs whose addresses were already handed out as contexts.
  jobs.reserve(3);
  // Submitted lowest priority first, the reverse of the expected order. The labels are 10 plus the
  // priority value: 12 for low, 11 for normal, 10 for high.
  for (TP_CALLBACK_PRIORITY p :
       {TP_CALLBACK_PRIORITY_LOW, TP_CALLBACK_PRIORITY_NORMAL, TP_CALLBACK_PRIORITY_HIGH}) {
    jobs.push_back(Job{&recorder, 10 + p});
    TP_CALLBACK_ENVIRON env = env_;
    SetThreadpoolCallbackPriority(&env, p);
    SubmitThreadpoolWork(CreateThreadpoolWork(&RunJob, &jobs.back(), &env));
  }
  gate.Open();
  ASSERT_TRUE(recorder.WaitForCount(4));
  EXPECT_THAT(recorder.labels, ElementsAre(0, 10, 11, 12));
}

struct CancelProbe {
  std::atomic<int> calls{0};
  PVOID cleanup_context = nullptr;
  Gate* to_open = nullptr;
};
// The cancel callback is given the job and the cleanup context but not the probe, so it finds the
// probe here; set it before closing the members.
CancelProbe* g_probe = nullptr;

void CALLBACK OnCancel(PVOID, PVOID cleanup_context) {
  g_probe->cleanup_context = cleanup_context;
  // Opens the gate on the first call only, because a gate cannot be opened twice.
  if (g_probe->calls++ == 0) g_probe->to_open->Open();
}

TEST_F(PoolFixture, CancelSkipsQueuedCallbacksAndWaitsForRunningOnes) {
  SetThreadpoolThreadMaximum(pool_, 1);
  Recorder recorder;
  Gate gate;
  CancelProbe probe;
  probe.to_open = &gate;
  g_probe = &probe;
  // The running callback is released from the cancel callback, so the queued ones are
  // certainly cancelled while it still runs.
  SetThreadpoolCallbackCleanupGroup(&env_, group_, &OnCancel);
  // The hold keeps this job running for a while after the gate opens, so the close really has
  // something to wait for.
  Job running{&recorder, 1, &gate, 0, 20ms};
  Job queued{&recorder, 2};
  PTP_WORK a = CreateThreadpoolWork(&RunJob, &running, &env_);
  PTP_WORK b = CreateThreadpoolWork(&RunJob, &queued, &env_);
  SubmitThreadpoolWork(a);
  for (int i = 0; i < 3; ++i) SubmitThreadpoolWork(b);
  // Were this job still queued, the close would cancel it as well and its label would be missing.
  ASSERT_TRUE(recorder.WaitForActive(1));
  int marker = 0;
  CloseThreadpoolCleanupGroupMembers(group_, TRUE, &marker);
  EXPECT_THAT(recorder.labels, ElementsAre(1)) << "waited for the running one only";
  // Counted per work object, not per queued callback: one call for a, which has nothing queued,
  // and one for b with its three.
  EXPECT_EQ(probe.calls, 2) << "one cancel callback per member";
  EXPECT_EQ(probe.cleanup_context, &marker);
  // Closing the pool runs whatever is still queued, so unchanged labels afterwards prove that the
  // callbacks were dropped and not merely delayed.
  CloseThreadpool(pool_);
  pool_ = nullptr;
  EXPECT_THAT(recorder.labels, ElementsAre(1));
}

TEST_F(PoolFixture, ClosingMembersWithoutCancelRunsTheQueuedCallbacks) {
  SetThreadpoolThreadMaximum(pool_, 1);
  Recorder recorder;
  Job job{&recorder, 3, nullptr, 0, 1ms};
  PTP_WORK work = CreateThreadpoolWork(&RunJob, &job, &env_);
  for (int i = 0; i < 4; ++i) SubmitThreadpoolWork(work);
  // Waits for all four callbacks and releases the work object, so teardown finds the group without
  // members.
  CloseThreadpoolCleanupGroupMembers(group_, FALSE, nullptr);
  EXPECT_EQ(recorder.labels.size(), 4u);
}

TEST_F(PoolFixture, WaitWithCancelDropsOnlyThatObjectsQueuedCallbacks) {
  SetThreadpoolThreadMaximum(pool_, 1);
  Recorder recorder;
  Gate gate;
  Job blocker{&recorder, 0, &gate};
  Job dropped{&recorder, 1};
  Job kept{&recorder, 2};
  PTP_WORK a = CreateThreadpoolWork(&RunJob, &blocker, &env_);
  PTP_WORK b = CreateThreadpoolWork(&RunJob, &dropped, &env_);
  PTP_WORK c = CreateThreadpoolWork(&RunJob, &kept, &env_);
  SubmitThreadpoolWork(a);
  SubmitThreadpoolWork(b);
  SubmitThreadpoolWork(c);
  SubmitThreadpoolWork(b);
  // Returns while the gate is still shut, because both queued callbacks of b are removed and none
  // is running. Without cancelling, this would block forever: the gate opens only afterwards.
  WaitForThreadpoolWorkCallbacks(b, TRUE);
  gate.Open();
  WaitForThreadpoolWorkCallbacks(c, FALSE);
  EXPECT_THAT(recorder.labels, ElementsAre(0, 2));
}

TEST_F(PoolFixture, ClosedWorkObjectStillRunsItsQueuedCallbacks) {
  SetThreadpoolThreadMaximum(pool_, 1);
  Recorder recorder;
  Gate gate;
  Job blocker{&recorder, 0, &gate};
  Job job{&recorder, 5};
  SubmitThreadpoolWork(CreateThreadpoolWork(&RunJob, &blocker, &env_));
  PTP_WORK work = CreateThreadpoolWork(&RunJob, &job, &env_);
  SubmitThreadpoolWork(work);
  SubmitThreadpoolWork(work);
  // Gives up the handle's reference only; the two queue entries keep the object alive until they
  // have run. The handle must not be used from here on, so the test waits on the recorder instead.
  CloseThreadpoolWork(work);
  gate.Open();
  ASSERT_TRUE(recorder.WaitForCount(3));
  EXPECT_THAT(recorder.labels, ElementsAre(0, 5, 5));
}

struct SelfClose {
  PTP_POOL pool;
  PTP_CLEANUP_GROUP group;
  std::promise<void> done;
};

// Closes the members, the group and the pool from inside a callback of that same pool. The member
// wait leaves out the callback on the calling thread, and the pool close does not wait for threads
// when a pool thread calls it. The promise is set last, so it is fulfilled only if all three calls
// returned.
void CALLBACK CloseEverything(PTP_CALLBACK_INSTANCE, PVOID context, PTP_WORK) {
  auto* s = static_cast<SelfClose*>(context);
  CloseThreadpoolCleanupGroupMembers(s->group, TRUE, nullptr);
  CloseThreadpoolCleanupGroup(s->group);
  CloseThreadpool(s->pool);
  s->done.set_value();
}

TEST_F(PoolFixture, ClosingFromAPoolThreadDoesNotDeadlock) {
  SelfClose s{pool_, group_, {}};
  std::future<void> done = s.done.get_future();
  SubmitThreadpoolWork(CreateThreadpoolWork(&CloseEverything, &s, &env_));
  // The callback closes both through its own copies, so teardown must skip them.
  pool_ = nullptr;
  group_ = nullptr;
  EXPECT_EQ(done.wait_for(kPatience), std::future_status::ready);
}

void CALLBACK ReportMayRunLong(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK) {
  static_cast<std::promise<BOOL>*>(context)->set_value(CallbackMayRunLong(instance));
}

TEST_F(PoolFixture, MayRunLongTellsWhetherAnotherThreadIsLeft) {
  // Room first: had the one-thread case run first, its thread could still be on its way back to
  // idle when the next work came, and the pool would then start a second thread and fill room.
  const std::pair<DWORD, BOOL> cases[] = {{2, TRUE}, {1, FALSE}};
  for (const auto& [maximum, expected] : cases) {
    // With a maximum of 2 the one running thread leaves room for another, giving TRUE. With 1 that
    // thread is busy with the callback itself, so none is idle and none can be started.
    SetThreadpoolThreadMaximum(pool_, maximum);
    std::promise<BOOL> answer;
    SubmitThreadpoolWork(CreateThreadpoolWork(&ReportMayRunLong, &answer, &env_));
    EXPECT_EQ(answer.get_future().get(), expected) << "maximum " << maximum;
  }
  EXPECT_FALSE(CallbackMayRunLong(nullptr));
}

TEST_F(PoolFixture, WorkNeedsAPoolAndAValidPriority) {
  TP_CALLBACK_ENVIRON no_pool;
  InitializeThreadpoolEnvironment(&no_pool);
  EXPECT_EQ(CreateThreadpoolWork(&RunJob, nullptr, &no_pool), nullptr);
  EXPECT_EQ(CreateThreadpoolWork(&RunJob, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateThreadpoolWork(nullptr, nullptr, &env_), nullptr);
  // Copied from the working environment, so the priority is the only reason for the refusal. The
  // invalid value equals the priority count, 3, the first one past low.
  TP_CALLBACK_ENVIRON bad = env_;
  SetThreadpoolCallbackPriority(&bad, TP_CALLBACK_PRIORITY_INVALID);
  EXPECT_EQ(CreateThreadpoolWork(&RunJob, nullptr, &bad), nullptr);
}

TEST(ThreadpoolEnvironmentTest, InitialisesVersionThreeWithNormalPriority) {
  TP_CALLBACK_ENVIRON env;
  // A non-null marker that is not dereferenced; it shows that initialising clears a field left
  // over from before.
  env.Pool = reinterpret_cast<PTP_POOL>(&env);
  InitializeThreadpoolEnvironment(&env);
  EXPECT_EQ(env.Version, 3u);
  EXPECT_EQ(env.CallbackPriority, TP_CALLBACK_PRIORITY_NORMAL);
  EXPECT_EQ(env.Size, sizeof(TP_CALLBACK_ENVIRON_V3));
  EXPECT_EQ(env.Pool, nullptr);
  EXPECT_EQ(env.CleanupGroup, nullptr);
  EXPECT_EQ(env.CleanupGroupCancelCallback, nullptr);
  EXPECT_EQ(env.FinalizationCallback, nullptr);
}

}  // namespace
