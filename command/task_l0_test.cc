// The Level Zero task on the CPU driver: merging, submission, waits that learn their pre-sleep
// under a fake clock, and time-outs that leave their lists marked as still running.
#include "command/task_l0.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "framework/task_cpu.h"
#include "level_zero/ze_api.h"
#include "varkon_gpuexec_test_kernels_module.h"

namespace varkon {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr int64_t kMs = 1'000'000;

// Every clock read advances the fake time by `step`; sleeps are recorded, not slept.
class FakeWaitClock {
 public:
  // Installs itself in the process-wide statistics through lambdas that capture this, so it has to
  // stay at one address and outlive the waits that use it.
  explicit FakeWaitClock(int64_t step) : step_(step) {
    CommandQueueWaitStats::GetInstance().SetClockForTesting([this] { return now_ += step_; },
                                                            [this](int64_t deadline) {
                                                              // Records the length relative to the last clock
                                                              // read. The wait reads the clock once and adds the
                                                              // pre-sleep to it, so the difference is exactly the
                                                              // pre-sleep, whatever the step.
                                                              sleeps.push_back(deadline - now_);
                                                              // Moves time to the deadline, as a real sleep would.
                                                              now_ = deadline;
                                                            });
  }
  // Without this the singleton would keep lambdas pointing at a destroyed object, and later tests
  // would call them.
  ~FakeWaitClock() { CommandQueueWaitStats::GetInstance().SetClockForTesting({}, {}); }

  std::vector<int64_t> sleeps;

 private:
  int64_t step_;
  int64_t now_ = 0;
};

class TaskL0Test : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    // The statistics outlive each test. A new list may get a handle that an earlier test used, and
    // its key could then count as learned and sleep where the test expects a measurement.
    CommandQueueWaitStats::GetInstance().ClearForTesting();
    context_ = std::make_unique<Context>(static_cast<ID3D11Device*>(nullptr));
    const StatusOr<DeviceHandle> handle = context_->GetDeviceHandle(DeviceType::kL0);
    ASSERT_TRUE(handle.ok());
    handle_ = *handle;
  }
  void TearDown() override {
    // Time-out tests can leave work behind, and a list or kernel must not be destroyed while the
    // device still uses it.
    zeCommandQueueSynchronize(handle_.ze_queue, UINT64_MAX);
    // Kernels go before the module they were created from, and the context goes last because the
    // other objects were created in it.
    for (ze_kernel_handle_t kernel : kernels_) zeKernelDestroy(kernel);
    if (module_ != nullptr) zeModuleDestroy(module_);
    for (ze_command_list_handle_t list : lists_) zeCommandListDestroy(list);
    for (ze_command_queue_handle_t queue : queues_) zeCommandQueueDestroy(queue);
    context_.reset();
    GraphicsTest::TearDown();
  }

  ze_command_list_handle_t ClosedList() {
    ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ze_command_list_handle_t list = nullptr;
    EXPECT_EQ(zeCommandListCreate(handle_.ze_context, handle_.ze_device, &desc, &list),
              ZE_RESULT_SUCCESS);
    lists_.push_back(list);
    // Level Zero accepts only closed lists for execution. This one holds no commands, which is
    // enough for tests that look at merging or at the statistics.
    EXPECT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
    return list;
  }

  // A list whose one launch writes dst[0] = src[0] * 2 + 1.
  ze_command_list_handle_t LaunchList(const float* src, float* dst) {
    // The module is built on the first call and shared by later ones; each call still creates its
    // own kernel and list.
    if (module_ == nullptr) {
      ze_module_desc_t desc = {ZE_STRUCTURE_TYPE_MODULE_DESC,
                               nullptr,
                               ZE_MODULE_FORMAT_NATIVE,
                               varkon_gpuexec_test_kernels_module_size,
                               varkon_gpuexec_test_kernels_module,
                               "",
                               nullptr};
      EXPECT_EQ(zeModuleCreate(handle_.ze_context, handle_.ze_device, &desc, &module_, nullptr),
                ZE_RESULT_SUCCESS);
    }
    ze_kernel_desc_t kdesc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, "ScaleAddBuffer"};
    ze_kernel_handle_t kernel = nullptr;
    EXPECT_EQ(zeKernelCreate(module_, &kdesc, &kernel), ZE_RESULT_SUCCESS);
    kernels_.push_back(kernel);
    const uint32_t one = 1;
    const float scale = 2;
    const float add = 1;
    // The argument value is the pointer itself, hence the address of the variable and the size of
    // a pointer.
    zeKernelSetArgumentValue(kernel, 0, sizeof(src), &src);
    zeKernelSetArgumentValue(kernel, 1, sizeof(dst), &dst);
    // Arguments 2 to 5 all take the 32-bit value 1; 6 and 7 are the scale 2 and the addend 1.
    for (uint32_t i = 2; i < 6; ++i) zeKernelSetArgumentValue(kernel, i, sizeof(one), &one);
    zeKernelSetArgumentValue(kernel, 6, sizeof(scale), &scale);
    zeKernelSetArgumentValue(kernel, 7, sizeof(add), &add);
    zeKernelSetGroupSize(kernel, 1, 1, 1);
    ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ze_command_list_handle_t list = nullptr;
    EXPECT_EQ(zeCommandListCreate(handle_.ze_context, handle_.ze_device, &desc, &list),
              ZE_RESULT_SUCCESS);
    lists_.push_back(list);
    // One group of size 1 x 1 x 1 makes a single work item, so only element 0 is computed.
    const ze_group_count_t groups = {1, 1, 1};
    EXPECT_EQ(zeCommandListAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    EXPECT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
    return list;
  }

  float* Shared() {
    ze_device_mem_alloc_desc_t d = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
    ze_host_mem_alloc_desc_t h = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
    void* p = nullptr;
    // Shared memory lets the test write inputs and read results through the same pointer the
    // kernel receives. The 64 bytes hold 16 floats.
    EXPECT_EQ(zeMemAllocShared(handle_.ze_context, &d, &h, 64, 0, handle_.ze_device, &p),
              ZE_RESULT_SUCCESS);
    allocations_.push_back(p);
    return static_cast<float*>(p);
  }

  // Builds one task per list, merges them into the first and launches that one. The vector must
  // not be empty, because front() is read first. A wait empties its task, so repeated waits on the
  // same lists need a new call each time.
  std::shared_ptr<TaskL0> Launched(const std::vector<ze_command_list_handle_t>& lists) {
    auto head = std::make_shared<TaskL0>(handle_.ze_queue, lists.front());
    for (size_t i = 1; i < lists.size(); ++i) {
      EXPECT_TRUE(head->Extend(std::make_shared<TaskL0>(handle_.ze_queue, lists[i])).ok());
    }
    EXPECT_TRUE(head->Launch().ok());
    return head;
  }

  std::unique_ptr<Context> context_;
  DeviceHandle handle_;
  ze_module_handle_t module_ = nullptr;
  std::vector<ze_kernel_handle_t> kernels_;
  std::vector<ze_command_list_handle_t> lists_;
  std::vector<ze_command_queue_handle_t> queues_;
  // TearDown doesn't free these: a test that calls Shared frees them itself after the queue has
  // finished.
  std::vector<void*> allocations_;
};

TEST(CommandListsWaitKeyTest, FoldsTheHandlesInOrder) {
  // Made-up handles are enough here, since the key hashes their numeric value and never
  // dereferences them.
  auto* a = reinterpret_cast<ze_command_list_handle_t>(0x1000);
  auto* b = reinterpret_cast<ze_command_list_handle_t>(0x2000);
  const std::vector<ze_command_list_handle_t> ab = {a, b};
  const std::vector<ze_command_list_handle_t> ba = {b, a};
  EXPECT_EQ(CommandListsWaitKey({}), 0xccccccccccccccccull);
  EXPECT_NE(CommandListsWaitKey(ab), CommandListsWaitKey(ba));
  // Equal handles in a separate vector give the same key, so the key depends on the contents and
  // not on where they are stored.
  EXPECT_EQ(CommandListsWaitKey(ab), CommandListsWaitKey(std::vector{a, b}));
  // The FNV-1a hash of the eight bytes of the handle 0 is folded into the seed.
  uint64_t hash = 0xcbf29ce484222325ull;
  // XOR with a zero byte changes nothing, which leaves just the eight multiplications.
  for (int i = 0; i < 8; ++i) hash *= 0x100000001b3ull;
  const std::vector<ze_command_list_handle_t> zero = {nullptr};
  EXPECT_EQ(CommandListsWaitKey(zero), (0xccccccccccccccccull ^ hash) * 0x100000001b3ull);
}

TEST_F(TaskL0Test, ExtendTakesListsOfTheSameQueueOnly) {
  const ze_command_list_handle_t first = ClosedList();
  const ze_command_list_handle_t second = ClosedList();
  TaskL0 head(handle_.ze_queue, first);
  auto cpu = std::make_shared<TaskCPU>(std::packaged_task<void()>([] {}));
  const Status not_l0 = head.Extend(cpu);
  EXPECT_EQ(not_l0.code(), -5);
  EXPECT_THAT(log_.Matching("Can't cast to TaskL0, the input task is not l0 type"),
              ::testing::Not(IsEmpty()));

  // A second queue on the same context and device, so the queue handle is the only thing that
  // differs when Extend refuses.
  ze_command_queue_desc_t desc = {
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  ze_command_queue_handle_t other_queue = nullptr;
  ASSERT_EQ(zeCommandQueueCreate(handle_.ze_context, handle_.ze_device, &desc, &other_queue),
            ZE_RESULT_SUCCESS);
  queues_.push_back(other_queue);
  auto elsewhere = std::make_shared<TaskL0>(other_queue, second);
  const Status other = head.Extend(elsewhere);
  EXPECT_EQ(other.code(), -30);
  EXPECT_THAT(log_.Matching("Incoming task has different command queue!"),
              ::testing::Not(IsEmpty()));
  // Both refusals came before any list moved, so each task still has exactly its own.
  EXPECT_THAT(head.lists(), ElementsAre(first));
  EXPECT_THAT(elsewhere->lists(), ElementsAre(second));

  auto same = std::make_shared<TaskL0>(handle_.ze_queue, second);
  EXPECT_TRUE(head.Extend(same).ok());
  EXPECT_THAT(head.lists(), ElementsAre(first, second));
  // The lists moved rather than being copied; otherwise both tasks could submit the second one.
  EXPECT_THAT(same->lists(), IsEmpty());
  EXPECT_EQ(head.Name(), "TaskL0");
}

TEST_F(TaskL0Test, OneSubmissionRunsEveryMergedListAndTheWaitForgetsThem) {
  float* src = Shared();
  float* dst_a = Shared();
  float* dst_b = Shared();
  // The input must be in place before the launch, because the kernel may read it as soon as the
  // lists are submitted.
  src[0] = 3;
  const std::shared_ptr<TaskL0> head = Launched({LaunchList(src, dst_a), LaunchList(src, dst_b)});
  EXPECT_TRUE(head->Finish(std::chrono::milliseconds(2000)).ok());
  // 3 * 2 + 1 = 7 in both outputs shows that the single launch ran both lists.
  EXPECT_EQ(dst_a[0], 7);
  EXPECT_EQ(dst_b[0], 7);
  EXPECT_THAT(head->lists(), IsEmpty());
  for (void* p : allocations_) zeMemFree(handle_.ze_context, p);
}

// The wait_ns value becomes the step of the fake clock and thereby the measured duration; sleep_ms
// is the pre-sleep expected once the key is learned.
struct LearnCase {
  int64_t wait_ns;
  int64_t sleep_ms;
};

class TaskL0LearnTest : public TaskL0Test, public ::testing::WithParamInterface<LearnCase> {};

TEST_P(TaskL0LearnTest, SixteenMeasuredWaitsThenAFixedPreSleep) {
  // Two clock reads bracket each measured synchronise.
  FakeWaitClock clock(GetParam().wait_ns);
  const std::vector<ze_command_list_handle_t> lists = {ClosedList(), ClosedList()};
  const uint64_t key = CommandListsWaitKey(lists);
  // Sixteen waits fill the window. Each one reads the clock in Begin and again in End, so each
  // sample equals one step and so does the average.
  for (int wait = 0; wait < 16; ++wait) {
    EXPECT_TRUE(Launched(lists)->Finish(std::chrono::milliseconds(2000)).ok());
  }
  EXPECT_THAT(clock.sleeps, IsEmpty());
  EXPECT_THAT(CommandQueueWaitStats::GetInstance().Samples(key), SizeIs(16));
  EXPECT_EQ(CommandQueueWaitStats::GetInstance().AverageNs(key), GetParam().wait_ns);
  // A learned wait sleeps first and records nothing, so the sample count and the average below
  // stay as they were.
  for (int wait = 0; wait < 4; ++wait) {
    EXPECT_TRUE(Launched(lists)->Finish(std::chrono::milliseconds(2000)).ok());
  }
  EXPECT_THAT(clock.sleeps, SizeIs(4));
  EXPECT_THAT(clock.sleeps, Each(GetParam().sleep_ms * kMs));
  EXPECT_THAT(CommandQueueWaitStats::GetInstance().Samples(key), SizeIs(16));
  EXPECT_EQ(CommandQueueWaitStats::GetInstance().AverageNs(key), GetParam().wait_ns);

  // The same lists in the other order learn on their own.
  const std::vector<ze_command_list_handle_t> swapped = {lists[1], lists[0]};
  EXPECT_TRUE(Launched(swapped)->Finish(std::chrono::milliseconds(2000)).ok());
  // The swapped order has a new key, so its first wait is measured without a sleep: still four
  // sleeps, and one sample under the new key.
  EXPECT_THAT(clock.sleeps, SizeIs(4));
  EXPECT_THAT(CommandQueueWaitStats::GetInstance().Samples(CommandListsWaitKey(swapped)),
              SizeIs(1));
}

// The three averages cover truncation (5.9 ms becomes 5, plus 1 is 6), an average below one
// millisecond (0 plus 1) and the cap (25 becomes 9, plus 1 is 10).
INSTANTIATE_TEST_SUITE_P(Averages, TaskL0LearnTest,
                         ::testing::Values(LearnCase{5'900'000, 6}, LearnCase{400'000, 1},
                                           LearnCase{25'000'000, 10}));

TEST_F(TaskL0Test, TimeOutBlocksGivesZeErrorIsSampledAndKeepsTheListBusy) {
  // A launch delay of 400 ms far outlasts the 30 ms time-out below, so the wait ends while the
  // list is still running. No fake clock is installed, so the sample is real time.
  const testing::ScopedZeConfig slow("launch_delay_us=400000");
  float* src = Shared();
  float* dst = Shared();
  src[0] = 1;
  const ze_command_list_handle_t list = LaunchList(src, dst);
  const uint64_t key = CommandListsWaitKey(std::vector{list});
  const std::shared_ptr<TaskL0> task = Launched({list});
  const auto begin = std::chrono::steady_clock::now();
  const Status waited = task->Finish(std::chrono::milliseconds(30));
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(30));
  EXPECT_EQ(waited.code(), -17);
  EXPECT_THAT(log_.Matching("ZE_RESULT_NOT_READY"), ::testing::Not(IsEmpty()));
  const std::vector<int64_t> samples = CommandQueueWaitStats::GetInstance().Samples(key);
  // The failed wait still counts as a sample, at least as long as its time-out.
  ASSERT_THAT(samples, SizeIs(1));
  EXPECT_GE(samples[0], 30 * kMs);

  // Until the queue is seen finished, the list's owner must leave it alone.
  const Status busy = CommandListIdle(handle_.ze_queue, list, 0);
  EXPECT_EQ(busy.code(), -17);
  EXPECT_THAT(log_.Matching("command list is still running"), ::testing::Not(IsEmpty()));
  // Blocks until the launch is done, well within 5 seconds, and success removes the mark.
  EXPECT_TRUE(CommandListIdle(handle_.ze_queue, list, 5000).ok());
  // 1 * 2 + 1 = 3: the time-out abandoned the wait, not the work.
  EXPECT_EQ(dst[0], 3);
  EXPECT_EQ(zeCommandListReset(list), ZE_RESULT_SUCCESS);
  // With the mark gone this succeeds without asking the driver.
  EXPECT_TRUE(CommandListIdle(handle_.ze_queue, list, 0).ok());
  for (void* p : allocations_) zeMemFree(handle_.ze_context, p);
}

}  // namespace
}  // namespace varkon
