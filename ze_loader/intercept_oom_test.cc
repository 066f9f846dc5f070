// Lack of memory inside the intercept layer becomes ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY and
// leaves no driver handle where the caller expects a handle of the layer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "level_zero/ze_api.h"
#include "ze_loader/testing/loader_fixture.h"

namespace {
std::atomic<bool> g_fail_allocations{false};
}  // namespace

// While the switch is on every allocation of this program fails. Every form is replaced:
// a sanitizer's runtime supplies the others, which would not go through the single form.
namespace {
void* Allocate(size_t size) {
  if (g_fail_allocations.load()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* AllocateOrNull(size_t size) noexcept {
  if (g_fail_allocations.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
// The replaced pair is malloc and free; the compiler cannot see that they match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

class InterceptOomTest : public ze_loader_testing::LoaderFixture {
 protected:
  void SetUp() override {
    LoaderFixture::SetUp();
    UseDrivers(ze_loader_testing::kDriverA + "," + ze_loader_testing::kDriverB);
    ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  }
  void TearDown() override {
    g_fail_allocations = false;
    LoaderFixture::TearDown();
  }
};

TEST_F(InterceptOomTest, WrappingFailuresAreReportedAndLeaveNoDriverHandles) {
  ze_driver_handle_t drivers[2] = {};
  uint32_t count = 2;
  g_fail_allocations = true;
  EXPECT_EQ(zeDriverGet(&count, drivers), ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(count, 2u);  // the count is written only on success
  EXPECT_EQ(drivers[0], nullptr);
  g_fail_allocations = false;
  ASSERT_EQ(zeDriverGet(&count, drivers), ZE_RESULT_SUCCESS);

  ze_device_handle_t device = reinterpret_cast<ze_device_handle_t>(0x1);
  count = 1;
  g_fail_allocations = true;
  EXPECT_EQ(zeDeviceGet(drivers[0], &count, &device), ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(device, nullptr);
  ze_context_handle_t context = reinterpret_cast<ze_context_handle_t>(0x1);
  EXPECT_EQ(zeContextCreate(drivers[0], nullptr, &context), ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  EXPECT_EQ(context, nullptr);
  g_fail_allocations = false;
}

TEST_F(InterceptOomTest, ListTranslationFailureIsAResultCode) {
  ze_driver_handle_t driver = nullptr;
  uint32_t count = 1;
  ASSERT_EQ(zeDriverGet(&count, &driver), ZE_RESULT_SUCCESS);
  ze_context_handle_t context = nullptr;
  ASSERT_EQ(zeContextCreate(driver, nullptr, &context), ZE_RESULT_SUCCESS);
  ze_device_handle_t device = nullptr;
  ASSERT_EQ(zeDeviceGet(driver, &count, &device), ZE_RESULT_SUCCESS);
  ze_command_list_handle_t list = nullptr;
  ASSERT_EQ(zeCommandListCreate(context, device, nullptr, &list), ZE_RESULT_SUCCESS);
  g_fail_allocations = true;
  EXPECT_EQ(zeCommandListAppendBarrier(list, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY);
  g_fail_allocations = false;
}

}  // namespace
