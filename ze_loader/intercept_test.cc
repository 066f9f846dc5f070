// Routing, handle identity and the mended faults of the intercept layer, over two test drivers
// that hand out the same handle values.
#include <gtest/gtest.h>

#include <cstring>

#include "level_zero/ze_api.h"
#include "ze_loader/handle_factory.h"
#include "ze_loader/testing/loader_fixture.h"

namespace {

using ze_loader_testing::kDriverA;
using ze_loader_testing::kDriverB;

// Sets up two initialised drivers, with the device and context taken from driver A. Calls on those
// handles should show up in a_, while b_ serves to prove that driver B was left alone.
class InterceptTest : public ze_loader_testing::LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    // The controls are the tests' view into each driver: they record what it received and can set
    // the result it returns.
    a_ = Hold(kDriverA);
    b_ = Hold(kDriverB);
    // The order matters: drivers_[0] and loader record 0 belong to driver A because it is named
    // first.
    UseDrivers(kDriverA + "," + kDriverB);
    ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
    uint32_t count = 2;
    ASSERT_EQ(zeDriverGet(&count, drivers_), ZE_RESULT_SUCCESS);
    ASSERT_EQ(count, 2u);
    // The variable held the driver count until now; it must be reset to the room for devices,
    // which is one.
    count = 1;
    ASSERT_EQ(zeDeviceGet(drivers_[0], &count, &device_), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeContextCreate(drivers_[0], nullptr, &context_), ZE_RESULT_SUCCESS);
  }

  TestModuleControl* a_ = nullptr;
  TestModuleControl* b_ = nullptr;
  ze_driver_handle_t drivers_[2] = {};
  ze_device_handle_t device_ = nullptr;
  ze_context_handle_t context_ = nullptr;
};

TEST_F(InterceptTest, DriverEnumerationStopsAtTheRequestedCount) {
  // SetUp has already enumerated both drivers, so the test compares against the counter's present
  // value, not zero.
  const int b_calls = b_->driver_get_calls;
  uint32_t count = 1;
  ze_driver_handle_t one = nullptr;
  ASSERT_EQ(zeDriverGet(&count, &one), ZE_RESULT_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(one, drivers_[0]);
  // Driver A alone fills the one entry, so driver B must not be called even for its count.
  EXPECT_EQ(b_->driver_get_calls, b_calls);
}

TEST_F(InterceptTest, EqualDriverHandlesOfTwoDriversStayApart) {
  // Both drivers hand out 0xD00 and device 0x100; the layer keeps them apart and routes each.
  EXPECT_NE(drivers_[0], drivers_[1]);
  ze_device_handle_t device_b = nullptr;
  uint32_t count = 1;
  ASSERT_EQ(zeDeviceGet(drivers_[1], &count, &device_b), ZE_RESULT_SUCCESS);
  EXPECT_NE(device_b, device_);
  TestOrderLog order{};
  // Both drivers write to one log, which makes the order of calls across them visible.
  a_->order = b_->order = &order;
  ze_device_properties_t properties{};
  // Driver B's device is used first, against the order of enumeration. Entries of driverB then
  // driverA can only come from routing by handle.
  ASSERT_EQ(zeDeviceGetProperties(device_b, &properties), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeDeviceGetProperties(device_, &properties), ZE_RESULT_SUCCESS);
  ASSERT_EQ(order.count, 2);
  EXPECT_STREQ(order.entries[0], "driverB");
  EXPECT_STREQ(order.entries[1], "driverA");
  // The driver must get its own value back, not the address of the layer's object.
  EXPECT_EQ(a_->last_handle, reinterpret_cast<void*>(0x100));
}

TEST_F(InterceptTest, RepeatedEnumerationGivesTheSameHandles) {
  ze_device_handle_t again = nullptr;
  uint32_t count = 1;
  ASSERT_EQ(zeDeviceGet(drivers_[0], &count, &again), ZE_RESULT_SUCCESS);
  // The layer reuses its object for a handle it has already wrapped, so callers can compare
  // handles for equality.
  EXPECT_EQ(again, device_);
  EXPECT_EQ(a_->last_handle, reinterpret_cast<void*>(0xD00));
}

TEST_F(InterceptTest, EmptyWaitListReachesTheDriverAsAnEmptyList) {
  ze_command_list_handle_t list = nullptr;
  ASSERT_EQ(zeCommandListCreate(context_, device_, nullptr, &list), ZE_RESULT_SUCCESS);
  // 0x77 is no layer object. With a count of 0 the layer must not look inside the list, since
  // following this value would read an invalid address.
  ze_event_handle_t caller_list[1] = {reinterpret_cast<ze_event_handle_t>(0x77)};
  ASSERT_EQ(zeCommandListAppendBarrier(list, nullptr, 0, caller_list), ZE_RESULT_SUCCESS);
  EXPECT_EQ(a_->barrier_wait_count, 0u);
  // The driver still gets a non-null list pointer along with the zero count.
  EXPECT_FALSE(a_->barrier_wait_list_null);
  EXPECT_EQ(caller_list[0], reinterpret_cast<ze_event_handle_t>(0x77));
}

TEST_F(InterceptTest, WaitListIsTranslated) {
  ze_command_list_handle_t list = nullptr;
  ASSERT_EQ(zeCommandListCreate(context_, device_, nullptr, &list), ZE_RESULT_SUCCESS);
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(zeEventPoolCreate(context_, nullptr, 1, &device_, &pool), ZE_RESULT_SUCCESS);
  ze_event_handle_t event = nullptr;
  ASSERT_EQ(zeEventCreate(pool, nullptr, &event), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandListAppendBarrier(list, nullptr, 1, &event), ZE_RESULT_SUCCESS);
  // A layer handle is the address of a LoaderObject, so the cast reaches the driver's own event
  // handle, the one that the driver should have been given.
  EXPECT_EQ(a_->barrier_first_wait, reinterpret_cast<LoaderObject*>(event)->driver_handle);
}

TEST_F(InterceptTest, NullListWithACountIsRefused) {
  ze_command_list_handle_t list = nullptr;
  ASSERT_EQ(zeCommandListCreate(context_, device_, nullptr, &list), ZE_RESULT_SUCCESS);
  // A marker: had the call reached the driver, the count would have become 2.
  a_->barrier_wait_count = 99;
  EXPECT_EQ(zeCommandListAppendBarrier(list, nullptr, 2, nullptr), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  EXPECT_EQ(a_->barrier_wait_count, 99u);
}

// Adds a kernel, an image and a sampler, all of driver A, so that a_ records each argument as the
// driver sees it.
class KernelArgumentTest : public InterceptTest {
 protected:
  void SetUp() override {
    InterceptTest::SetUp();
    ze_module_handle_t module = nullptr;
    ASSERT_EQ(zeModuleCreate(context_, device_, nullptr, &module, nullptr), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeKernelCreate(module, nullptr, &kernel_), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeImageCreate(context_, device_, nullptr, &image_), ZE_RESULT_SUCCESS);
    ASSERT_EQ(zeSamplerCreate(context_, device_, nullptr, &sampler_), ZE_RESULT_SUCCESS);
  }
  void* DriverHandle(const void* layer_handle) {
    return reinterpret_cast<const LoaderObject*>(layer_handle)->driver_handle;
  }
  // Reads the argument's bytes as recorded by the driver, which shows the value it received
  // whatever pointer was passed.
  void* ReceivedHandle() {
    void* value = nullptr;
    std::memcpy(&value, a_->arg_bytes, sizeof(value));
    return value;
  }
  ze_kernel_handle_t kernel_ = nullptr;
  ze_image_handle_t image_ = nullptr;
  ze_sampler_handle_t sampler_ = nullptr;
};

TEST_F(KernelArgumentTest, ImageAndSamplerArgumentsAreTranslated) {
  ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 0, sizeof(image_), &image_), ZE_RESULT_SUCCESS);
  EXPECT_EQ(ReceivedHandle(), DriverHandle(image_));
  // The layer passes the address of its own translated copy; the caller's variable keeps the layer
  // handle.
  EXPECT_NE(a_->arg_pointer, &image_);
  EXPECT_EQ(a_->arg_size, sizeof(image_));
  ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 1, sizeof(sampler_), &sampler_), ZE_RESULT_SUCCESS);
  EXPECT_EQ(ReceivedHandle(), DriverHandle(sampler_));
  // The kernel is translated too, apart from the argument.
  EXPECT_EQ(a_->last_handle, DriverHandle(kernel_));
}

TEST_F(KernelArgumentTest, OtherValuesPassUnchanged) {
  // Eight bytes, the size of a handle on a 64-bit build, so the value is looked up in the maps,
  // found in neither and passed on.
  uint64_t number = 1234;
  ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 0, sizeof(number), &number), ZE_RESULT_SUCCESS);
  EXPECT_EQ(a_->arg_pointer, &number);
  // A null value with a size is passed on as it is: there are no bytes to look up, and the driver
  // decides what it means.
  ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 0, 64, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(a_->arg_pointer, nullptr);
  EXPECT_EQ(a_->arg_size, 64u);
}

TEST_F(KernelArgumentTest, ShortArgumentIsReadOnlyForItsSize) {
  // A 4-byte argument is never a handle; reading 8 bytes here would run past it (the sanitizer
  // build catches that).
  auto* small = new uint32_t(7);
  ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 0, sizeof(*small), small), ZE_RESULT_SUCCESS);
  // The same pointer shows that no copy was made for a size that cannot be a handle.
  EXPECT_EQ(a_->arg_pointer, small);
  EXPECT_EQ(a_->arg_size, 4u);
  delete small;
}

TEST_F(KernelArgumentTest, ImageStaysMappedWhenItsDestroyFails) {
  // Makes driver A refuse the destroy, so the image lives on and the layer has to keep its
  // mapping.
  a_->image_destroy_result = ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE;
  EXPECT_EQ(zeImageDestroy(image_), ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
  ASSERT_EQ(zeKernelSetArgumentValue(kernel_, 0, sizeof(image_), &image_), ZE_RESULT_SUCCESS);
  // Had the failed destroy dropped the mapping, the driver would have received the address of the
  // layer's object instead.
  EXPECT_EQ(ReceivedHandle(), DriverHandle(image_));
  // The driver must accept the second destroy, or the image would never be released.
  a_->image_destroy_result = ZE_RESULT_SUCCESS;
  EXPECT_EQ(zeImageDestroy(image_), ZE_RESULT_SUCCESS);
  EXPECT_EQ(zeSamplerDestroy(sampler_), ZE_RESULT_SUCCESS);
}

TEST_F(InterceptTest, ReleasedHandleGetsANewObject) {
  EXPECT_EQ(zeContextDestroy(context_), ZE_RESULT_SUCCESS);
  EXPECT_EQ(a_->last_handle, reinterpret_cast<void*>(0x1000));
  // After the destroy, asking the factory for the same driver value and tables must still yield an
  // object. Record 0 is driver A, the owner of 0x1000.
  EXPECT_EQ(FactoryOf<ze_context_handle_t>().GetInstance(reinterpret_cast<void*>(0x1000),
                                                         &loader().drivers[0]->tables) == nullptr,
            false);
}

TEST_F(InterceptTest, HostAllocationKeepsANullDevice) {
  // A marker value: the null check below can pass only if the call overwrote it.
  ze_device_handle_t device = reinterpret_cast<ze_device_handle_t>(0x55);
  ze_memory_allocation_properties_t properties{};
  ASSERT_EQ(context().ze.Mem.pfnGetAllocProperties(context_, nullptr, &properties, &device), ZE_RESULT_SUCCESS);
  EXPECT_EQ(device, nullptr);
}

TEST_F(InterceptTest, DynamicLinkRoutesByTheFirstModuleAndRefusesAnEmptyList) {
  ze_module_handle_t module = nullptr;
  ASSERT_EQ(zeModuleCreate(context_, device_, nullptr, &module, nullptr), ZE_RESULT_SUCCESS);
  ze_module_build_log_handle_t log = nullptr;
  // Taken from the dispatch table, so the test goes through the slot that the layer installed.
  auto link = context().ze.Module.pfnDynamicLink;
  ASSERT_EQ(link(1, &module, &log), ZE_RESULT_SUCCESS);
  EXPECT_EQ(a_->dynamic_link_calls, 1);
  EXPECT_EQ(b_->dynamic_link_calls, 0);
  EXPECT_EQ(a_->last_handle, reinterpret_cast<const LoaderObject*>(module)->driver_handle);
  // The returned log is a layer object around the driver's 0x3200, ready for later calls through
  // the layer.
  EXPECT_EQ(reinterpret_cast<const LoaderObject*>(log)->driver_handle, reinterpret_cast<void*>(0x3200));
  // The list pointer is valid here, so it is the zero count that is refused.
  EXPECT_EQ(link(0, &module, nullptr), ZE_RESULT_ERROR_INVALID_SIZE);
  EXPECT_EQ(link(1, nullptr, nullptr), ZE_RESULT_ERROR_INVALID_NULL_POINTER);
  // A list of one null handle: the pointer and count pass their checks, and the entry itself is
  // refused.
  ze_module_handle_t none = nullptr;
  EXPECT_EQ(link(1, &none, nullptr), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  // Still 1 after three refusals: none of them reached the driver.
  EXPECT_EQ(a_->dynamic_link_calls, 1);
}

TEST_F(InterceptTest, BuildLogOfAFailedModuleCanBeDestroyedThroughTheLayer) {
  // The driver reports a failed build yet still hands out a log, so the layer has to wrap the log
  // on this error path as well.
  a_->module_create_result = ZE_RESULT_ERROR_MODULE_BUILD_FAILURE;
  ze_module_handle_t module = nullptr;
  ze_module_build_log_handle_t log = nullptr;
  EXPECT_EQ(zeModuleCreate(context_, device_, nullptr, &module, &log), ZE_RESULT_ERROR_MODULE_BUILD_FAILURE);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(zeModuleBuildLogDestroy(log), ZE_RESULT_SUCCESS);
  // Destroying through the layer works only with a wrapped log; the driver then gets its own
  // 0x3100 back.
  EXPECT_EQ(a_->last_handle, reinterpret_cast<void*>(0x3100));
}

TEST_F(InterceptTest, NullRoutingHandleIsRefused) {
  EXPECT_EQ(zeContextDestroy(nullptr), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  // The handle is checked before the other arguments, because without it there is no driver to
  // choose.
  EXPECT_EQ(zeKernelSetArgumentValue(nullptr, 0, 0, nullptr), ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
}

}  // namespace
