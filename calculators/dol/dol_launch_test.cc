// A kernel that refuses an argument is not launched, so it never runs again with the
// arguments of an earlier frame.
#include "calculators/dol/dol_launch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "calculators/dol/testing/dol_stage_harness.h"
#include "device/context.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

// One kernel, list and buffer serve both an accepted and a refused launch. The accepted one leaves
// valid arguments set on the kernel, so a second launch recorded by mistake could sum the image
// again and leave ones in the zeroed buffer.
TEST(DolLaunchTest, ARefusedArgumentRecordsNoLaunch) {
  SetLogLevel(kLogError);
  Context context(static_cast<ID3D11Device*>(nullptr));
  const DeviceHandle ze = context.GetDeviceHandle(DeviceType::kL0).value();
  // Six rows of one 32-byte cell of four 64-bit sums each, all 1.
  std::vector<uint16_t> cells(6 * 16, 0);
  // A 64-bit sum spans four 16-bit cells, and setting the lowest one makes it 1 in little-endian
  // order. The 6 x 16 cells hold 24 sums, which is also the size of the 192-byte result buffer.
  for (int i = 0; i < 6 * 16; i += 4) cells[i] = 1;
  const auto scratch = testing::Surface<uint16_t>(6, 16, cells);
  const auto view = getView<MemoryViewL0>(&context, scratch);
  ASSERT_NE(view, nullptr);
  const auto image = reinterpret_cast<uint64_t>(view->GetNativeHandle());
  KernelInfo info;
  info.kernel = context.GetL0Kernel("dol_lite::calc_acc_y", true).value();
  info.group_count = {1, 1, 1};
  ASSERT_EQ(zeKernelSetGroupSize(info.kernel, 1, 1, 1), ZE_RESULT_SUCCESS);
  const ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC,
                                                  nullptr, 0, 0};
  const ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* acc = nullptr;
  ASSERT_EQ(zeMemAllocShared(ze.ze_context, &device_desc, &host_desc, 192, 16, ze.ze_device, &acc),
            ZE_RESULT_SUCCESS);
  const ze_command_list_desc_t list_desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
  ze_command_list_handle_t list = nullptr;
  ASSERT_EQ(zeCommandListCreate(ze.ze_context, ze.ze_device, &list_desc, &list),
            ZE_RESULT_SUCCESS);
  // The list must be closed before the queue accepts it, and the host may read the shared buffer
  // only after the wait. The reset empties the list, so the first launch is not replayed by the
  // second run.
  auto run = [&] {
    ASSERT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeCommandQueueExecuteCommandLists(ze.ze_queue, 1, &list, nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeCommandQueueSynchronize(ze.ze_queue, UINT64_MAX), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeCommandListReset(list), ZE_RESULT_SUCCESS);
  };
  const auto* sums = static_cast<const uint64_t*>(acc);
  std::memset(acc, 0, 192);
  EXPECT_TRUE(dol::LaunchWithBarrier(list, info, "calc_acc_y", image, reinterpret_cast<uint64_t>(acc),
                                     int32_t{6}));
  run();
  EXPECT_EQ(sums[0], 1u);
  // Index 20 is row 5, channel 0 (5 * 4 + 0), so together with index 0 the first and the last of
  // the six rows are checked.
  EXPECT_EQ(sums[20], 1u);
  // The next frame's image argument is refused (a 4-byte value): nothing runs.
  std::memset(acc, 0, 192);
  testing::LogCapture log;
  EXPECT_FALSE(dol::LaunchWithBarrier(list, info, "calc_acc_y", uint32_t{1},
                                      reinterpret_cast<uint64_t>(acc), int32_t{6}));
  // The list is executed even though the launch was refused; otherwise the zeros below would prove
  // nothing.
  run();
  EXPECT_FALSE(log.Matching("Kernel calc_acc_y is not launched").empty());
  for (int i = 0; i < 24; ++i) EXPECT_EQ(sums[i], 0u) << i;
  zeCommandListDestroy(list);
  zeMemFree(ze.ze_context, acc);
  zeKernelDestroy(info.kernel);
  SetLogLevel(kLogInfo);
}

}  // namespace
}  // namespace varkon
