// The installed CPU driver reached through the library's own Level Zero loader: zeInit finds it
// with no environment variable set, and a kernel of the embedded test module runs on it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "level_zero/ze_api.h"
#include "cpu_driver/testing/test_module_desc.h"

namespace {

TEST(CpuDriverThroughLoaderTest, ZeInitFindsTheInstalledDriverAndRunsAKernel) {
  ASSERT_EQ(getenv("VARKON_ZE_CPU_TEST_CONFIG"), nullptr);
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(zeDriverGet(&count, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_GE(count, 1u);
  std::vector<ze_driver_handle_t> drivers(count);
  ASSERT_EQ(zeDriverGet(&count, drivers.data()), ZE_RESULT_SUCCESS);
  uint32_t devices = 1;
  ze_device_handle_t device = nullptr;
  ASSERT_EQ(zeDeviceGet(drivers[0], &devices, &device), ZE_RESULT_SUCCESS);
  ze_device_properties_t props = {};
  props.stype = ZE_STRUCTURE_TYPE_DEVICE_PROPERTIES;
  ASSERT_EQ(zeDeviceGetProperties(device, &props), ZE_RESULT_SUCCESS);
  EXPECT_EQ(props.type, ZE_DEVICE_TYPE_GPU);
  EXPECT_EQ(props.vendorId, static_cast<uint32_t>(VARKON_GPU_VENDOR_ID));
  EXPECT_NE(props.flags & ZE_DEVICE_PROPERTY_FLAG_INTEGRATED, 0u);
  EXPECT_EQ(props.kernelTimestampValidBits, 32u);

  ze_context_desc_t context_desc = {ZE_STRUCTURE_TYPE_CONTEXT_DESC, nullptr, 0};
  ze_context_handle_t context = nullptr;
  ASSERT_EQ(zeContextCreate(drivers[0], &context_desc, &context), ZE_RESULT_SUCCESS);
  const ze_module_desc_t module_desc = varkon::testing::TestModuleDesc();
  ze_module_handle_t module = nullptr;
  ASSERT_EQ(zeModuleCreate(context, device, &module_desc, &module, nullptr), ZE_RESULT_SUCCESS);
  ze_kernel_desc_t kernel_desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, "BufferCopy"};
  ze_kernel_handle_t kernel = nullptr;
  ASSERT_EQ(zeKernelCreate(module, &kernel_desc, &kernel), ZE_RESULT_SUCCESS);

  ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
  ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  void* src = nullptr;
  void* dst = nullptr;
  ASSERT_EQ(zeMemAllocShared(context, &device_desc, &host_desc, 300, 0, device, &src),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeMemAllocShared(context, &device_desc, &host_desc, 300, 0, device, &dst),
            ZE_RESULT_SUCCESS);
  std::memset(src, 0x3c, 300);
  std::memset(dst, 0, 300);
  const uint32_t size = 300;
  ASSERT_EQ(zeKernelSetArgumentValue(kernel, 0, sizeof src, &src), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeKernelSetArgumentValue(kernel, 1, sizeof dst, &dst), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeKernelSetArgumentValue(kernel, 2, sizeof size, &size), ZE_RESULT_SUCCESS);

  ze_command_queue_desc_t queue_desc = {
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  ze_command_queue_handle_t queue = nullptr;
  ASSERT_EQ(zeCommandQueueCreate(context, device, &queue_desc, &queue), ZE_RESULT_SUCCESS);
  ze_command_list_desc_t list_desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
  ze_command_list_handle_t list = nullptr;
  ASSERT_EQ(zeCommandListCreate(context, device, &list_desc, &list), ZE_RESULT_SUCCESS);
  const ze_group_count_t groups = {2, 1, 1};
  ASSERT_EQ(zeCommandListAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandQueueSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_EQ(static_cast<uint8_t*>(dst)[299], 0x3c);

  zeCommandListDestroy(list);
  zeCommandQueueDestroy(queue);
  zeKernelDestroy(kernel);
  zeModuleDestroy(module);
  zeMemFree(context, src);
  zeMemFree(context, dst);
  zeContextDestroy(context);
}

}  // namespace
