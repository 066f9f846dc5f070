// Pins the slot positions that loader, layers and drivers agree on.
#include <gtest/gtest.h>

#include <cstddef>

#include "level_zero/ze_api.h"
#include "level_zero/ze_ddi.h"
#include "level_zero/zel_ddi.h"
#include "level_zero/zes_ddi.h"
#include "level_zero/zet_ddi.h"

namespace {

// Measures the Level Zero dispatch tables in units of one pointer and compares the results with
// fixed numbers. Slot turns a byte offset from offsetof into an index: with 8-byte pointers, byte
// 32 becomes slot 4, so the expected values do not depend on pointer width. The tests share no
// state and call no driver. The size checks catch an added or dropped entry, while the offset
// checks catch a reordering that leaves the size unchanged.
constexpr size_t Slot(size_t offset) { return offset / sizeof(void*); }

TEST(LevelZeroLayoutTest, TablesHaveThePublishedSizes) {
  EXPECT_EQ(sizeof(ze_dditable_t) / sizeof(void*), 145u);
  EXPECT_EQ(sizeof(zet_dditable_t) / sizeof(void*), 40u);
  EXPECT_EQ(sizeof(zes_dditable_t) / sizeof(void*), 125u);
  EXPECT_EQ(sizeof(zel_tracer_dditable_t) / sizeof(void*), 5u);
  EXPECT_EQ(sizeof(ze_command_list_dditable_t) / sizeof(void*), 28u);
  EXPECT_EQ(sizeof(ze_device_dditable_t) / sizeof(void*), 18u);
  EXPECT_EQ(sizeof(zes_device_dditable_t) / sizeof(void*), 36u);
  EXPECT_EQ(sizeof(zet_debug_dditable_t) / sizeof(void*), 12u);
}

// Indices here count from the start of the sub-table. In the whole core table
// pfnAppendLaunchKernel is at 39 + 22 = 61.
TEST(LevelZeroLayoutTest, EntryPointSlotsSitWhereTheLoaderReadsThem) {
  EXPECT_EQ(Slot(offsetof(ze_driver_dditable_t, pfnGetExtensionProperties)), 4u);
  EXPECT_EQ(Slot(offsetof(ze_device_dditable_t, pfnGetProperties)), 2u);
  EXPECT_EQ(Slot(offsetof(ze_device_dditable_t, pfnGetCommandQueueGroupProperties)), 5u);
  EXPECT_EQ(Slot(offsetof(ze_command_list_dditable_t, pfnAppendBarrier)), 6u);
  EXPECT_EQ(Slot(offsetof(ze_command_list_dditable_t, pfnAppendMemoryCopy)), 8u);
  EXPECT_EQ(Slot(offsetof(ze_command_list_dditable_t, pfnAppendImageCopy)), 12u);
  EXPECT_EQ(Slot(offsetof(ze_command_list_dditable_t, pfnAppendImageCopyToMemory)), 14u);
  EXPECT_EQ(Slot(offsetof(ze_command_list_dditable_t, pfnAppendImageCopyFromMemory)), 15u);
  EXPECT_EQ(Slot(offsetof(ze_command_list_dditable_t, pfnAppendLaunchKernel)), 22u);
  EXPECT_EQ(Slot(offsetof(ze_image_dditable_t, pfnCreate)), 1u);
  EXPECT_EQ(Slot(offsetof(ze_event_dditable_t, pfnQueryKernelTimestamp)), 6u);
  EXPECT_EQ(Slot(offsetof(ze_module_dditable_t, pfnGetKernelNames)), 5u);
  EXPECT_EQ(Slot(offsetof(ze_kernel_dditable_t, pfnSetGroupSize)), 3u);
  EXPECT_EQ(Slot(offsetof(ze_kernel_dditable_t, pfnSetArgumentValue)), 6u);
  EXPECT_EQ(Slot(offsetof(ze_kernel_dditable_t, pfnGetName)), 11u);
  EXPECT_EQ(Slot(offsetof(ze_mem_dditable_t, pfnFree)), 3u);
  EXPECT_EQ(Slot(offsetof(zes_driver_dditable_t, pfnGet)), 2u);
}

TEST(LevelZeroLayoutTest, SubTablesFollowThePublishedOrder) {
  EXPECT_EQ(Slot(offsetof(ze_dditable_t, Driver)), 1u);
  EXPECT_EQ(Slot(offsetof(ze_dditable_t, CommandList)), 39u);
  // The last sub-table has three slots, so 142 + 3 gives the total of 145.
  EXPECT_EQ(Slot(offsetof(ze_dditable_t, FabricEdgeExp)), 142u);
  // Debug closes the tools table in the same way: 28 + 12 = 40.
  EXPECT_EQ(Slot(offsetof(zet_dditable_t, Debug)), 28u);
  EXPECT_EQ(Slot(offsetof(zes_dditable_t, Diagnostics)), 122u);
}

TEST(LevelZeroLayoutTest, VersionEncodesMajorAndMinor) {
  // The major number sits above the low 16 bits: (1 << 16) | 5 is 0x10005.
  EXPECT_EQ(ZE_API_VERSION_CURRENT, 0x10005);
  EXPECT_EQ(ZE_MAJOR_VERSION(ZE_API_VERSION_1_5), 1);
  EXPECT_EQ(ZE_MINOR_VERSION(ZE_API_VERSION_1_5), 5);
}

}  // namespace
