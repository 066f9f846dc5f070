// A test fixture over the CPU driver's tables: the driver, its device, a context, and helpers
// for queues, lists, the embedded test module, memory and images.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "cpu_driver/testing/ze_cpu_driver.h"
#include "level_zero/ze_ddi.h"
#include "varkon_test_kernels_module.h"

namespace varkon::testing {

// Sets the driver's test configuration for the life of the object; zeInit applies it.
class ScopedDriverConfig {
 public:
  // Use one object at a time: the destructor removes the variable and does not restore an earlier
  // value, so a nested scope would end the outer one's configuration too. The init result is
  // dropped here; ZeCpuTest::SetUp calls init again and asserts on it.
  explicit ScopedDriverConfig(const std::string& text) {
    setenv("VARKON_ZE_CPU_TEST_CONFIG", text.c_str(), 1);
    ZeCpuDriver::Get().ddi().Global.pfnInit(ZE_INIT_FLAG_GPU_ONLY);
  }
  ~ScopedDriverConfig() {
    // The variable goes before the init call, so that this init already runs without it.
    unsetenv("VARKON_ZE_CPU_TEST_CONFIG");
    ZeCpuDriver::Get().ddi().Global.pfnInit(ZE_INIT_FLAG_GPU_ONLY);
  }
  // A copy's destructor would clear the configuration while the original still counts on it.
  ScopedDriverConfig(const ScopedDriverConfig&) = delete;
  ScopedDriverConfig& operator=(const ScopedDriverConfig&) = delete;
};

// Handles made through the helpers are recorded in the vectors below and destroyed in TearDown, so
// tests don't destroy them themselves. GoogleTest builds a new fixture object for each test, so
// the vectors and the cached module start empty.
class ZeCpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT leaves SetUp at once and the test body is skipped, but TearDown still runs.
    // At this point ze and context are null and the vectors empty, so TearDown then makes no call
    // through ze.
    ASSERT_TRUE(ZeCpuDriver::Get().loaded()) << ZeCpuDriver::Get().error();
    ze = &ZeCpuDriver::Get().ddi();
    ASSERT_EQ(ze->Global.pfnInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
    uint32_t count = 1;
    ASSERT_EQ(ze->Driver.pfnGet(&count, &driver), ZE_RESULT_SUCCESS);
    // The count is both input and output: it says how many handles fit and is written back by the
    // call, so it is set again before the next one.
    count = 1;
    ASSERT_EQ(ze->Device.pfnGet(driver, &count, &device), ZE_RESULT_SUCCESS);
    ze_context_desc_t desc = {ZE_STRUCTURE_TYPE_CONTEXT_DESC, nullptr, 0};
    ASSERT_EQ(ze->Context.pfnCreate(driver, &desc, &context), ZE_RESULT_SUCCESS);
  }

  void TearDown() override {
    // Kernels go before the modules they were created from, and the context goes last because the
    // other objects were created in it.
    for (ze_kernel_handle_t k : kernels_) ze->Kernel.pfnDestroy(k);
    for (ze_module_handle_t m : modules_) ze->Module.pfnDestroy(m);
    for (ze_command_list_handle_t l : lists_) ze->CommandList.pfnDestroy(l);
    for (ze_command_queue_handle_t q : queues_) ze->CommandQueue.pfnDestroy(q);
    for (ze_image_handle_t i : images_) ze->Image.pfnDestroy(i);
    for (ze_sampler_handle_t s : samplers_) ze->Sampler.pfnDestroy(s);
    if (context != nullptr) ze->Context.pfnDestroy(context);
  }

  ze_command_queue_handle_t Queue(
      ze_command_queue_mode_t mode = ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS) {
    ze_command_queue_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, mode,
                                    ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    ze_command_queue_handle_t q = nullptr;
    // EXPECT and not ASSERT, since ASSERT returns without a value and compiles only in void
    // functions. A test goes on after a failure here, with q possibly null.
    EXPECT_EQ(ze->CommandQueue.pfnCreate(context, device, &desc, &q), ZE_RESULT_SUCCESS);
    queues_.push_back(q);
    return q;
  }

  ze_command_list_handle_t List() {
    // The first zero is the queue group ordinal. It matches the ordinal in Queue, so these lists
    // can run on those queues.
    ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ze_command_list_handle_t l = nullptr;
    EXPECT_EQ(ze->CommandList.pfnCreate(context, device, &desc, &l), ZE_RESULT_SUCCESS);
    lists_.push_back(l);
    return l;
  }

  // Commands appended to this list run without Close or a queue, so it is not passed to Run.
  // Synchronous mode makes each append return only once its command has finished.
  ze_command_list_handle_t ImmediateList() {
    ze_command_queue_desc_t desc = {
        ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
        ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    ze_command_list_handle_t l = nullptr;
    EXPECT_EQ(ze->CommandList.pfnCreateImmediate(context, device, &desc, &l), ZE_RESULT_SUCCESS);
    lists_.push_back(l);
    return l;
  }

  // Builds a module from bytes; the build log text goes to log when given.
  ze_result_t BuildModule(ze_module_format_t format, const uint8_t* bytes, size_t size,
                          const char* flags, ze_module_handle_t* module,
                          std::string* log = nullptr) {
    ze_module_desc_t desc = {
        ZE_STRUCTURE_TYPE_MODULE_DESC, nullptr, format, size, bytes, flags, nullptr};
    ze_module_build_log_handle_t build_log = nullptr;
    *module = nullptr;
    // The result is returned and not asserted, so a test can expect a build to fail and still read
    // its log.
    const ze_result_t r = ze->Module.pfnCreate(context, device, &desc, module, &build_log);
    if (*module != nullptr) modules_.push_back(*module);
    if (build_log != nullptr) {
      // The first call asks only for the size, the second fills the text. The size includes the
      // terminating null: a log of "abc" gives n = 4 and is cut to 3 characters below. The n > 0
      // check keeps an n of 0 from wrapping around.
      size_t n = 0;
      ze->ModuleBuildLog.pfnGetString(build_log, &n, nullptr);
      std::string text(n, '\0');
      ze->ModuleBuildLog.pfnGetString(build_log, &n, text.data());
      text.resize(n > 0 ? n - 1 : 0);
      if (log != nullptr) *log = text;
      ze->ModuleBuildLog.pfnDestroy(build_log);
    }
    return r;
  }

  ze_module_handle_t TestModule() {
    ze_module_handle_t module = nullptr;
    std::string log;
    // The build runs before the message is streamed, so log is already filled when a failure
    // prints it.
    EXPECT_EQ(BuildModule(ZE_MODULE_FORMAT_NATIVE, varkon_test_kernels_module,
                          varkon_test_kernels_module_size, "-vc-codegen", &module, &log),
              ZE_RESULT_SUCCESS)
        << log;
    return module;
  }

  ze_kernel_handle_t Kernel(const char* name) {
    // The module is built on the first call and shared by the test's later kernels; tests without
    // kernels skip the build. After a failed build module_ stays null and the next call tries
    // again.
    if (module_ == nullptr) module_ = TestModule();
    ze_kernel_desc_t desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, name};
    ze_kernel_handle_t k = nullptr;
    EXPECT_EQ(ze->Kernel.pfnCreate(module_, &desc, &k), ZE_RESULT_SUCCESS) << name;
    kernels_.push_back(k);
    return k;
  }

  // The driver is told sizeof(T), so T must have the kernel parameter's exact size: a literal 1
  // passes 4 bytes, uint64_t{1} passes 8. For a buffer, pass the pointer variable itself.
  template <class T>
  void SetArg(ze_kernel_handle_t k, uint32_t index, const T& value) {
    ASSERT_EQ(ze->Kernel.pfnSetArgumentValue(k, index, sizeof(T), &value), ZE_RESULT_SUCCESS)
        << index;
  }

  // The memory is not recorded like the handles are: TearDown does not free it, so its release is
  // up to the test.
  void* Shared(size_t size) {
    ze_device_mem_alloc_desc_t d = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
    ze_host_mem_alloc_desc_t h = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
    void* p = nullptr;
    EXPECT_EQ(ze->Mem.pfnAllocShared(context, &d, &h, size, 0, device, &p), ZE_RESULT_SUCCESS);
    return p;
  }

  static ze_image_desc_t ImageDesc(ze_image_format_layout_t layout, ze_image_format_type_t type,
                                   uint32_t width, uint32_t height,
                                   ze_image_type_t kind = ZE_IMAGE_TYPE_2D, uint32_t depth = 1) {
    // Zeroing first leaves pNext null and the array and mip level counts at 0; PlaneView sets
    // pNext afterwards.
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
    desc.type = kind;
    desc.format = {layout,
                   type,
                   ZE_IMAGE_FORMAT_SWIZZLE_R,
                   ZE_IMAGE_FORMAT_SWIZZLE_G,
                   ZE_IMAGE_FORMAT_SWIZZLE_B,
                   ZE_IMAGE_FORMAT_SWIZZLE_A};
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    return desc;
  }

  // A test that destroys this image itself must also call ForgetImage, or TearDown destroys it a
  // second time.
  ze_image_handle_t Image(const ze_image_desc_t& desc) {
    ze_image_handle_t image = nullptr;
    EXPECT_EQ(ze->Image.pfnCreate(context, device, &desc, &image), ZE_RESULT_SUCCESS);
    images_.push_back(image);
    return image;
  }

  // Drops an image the test destroyed itself from those the fixture destroys.
  void ForgetImage(ze_image_handle_t image) { std::erase(images_, image); }

  // The Y (0) or UV (1) plane view of an NV12 image.
  ze_image_handle_t PlaneView(ze_image_handle_t nv12, uint32_t width, uint32_t height,
                              uint32_t plane) {
    // desc.pNext will point at this local, so it has to live until the create call returns.
    ze_image_view_planar_exp_desc_t planar = {ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC, nullptr,
                                              plane};
    // Width and height are those of the whole image. NV12 holds one UV pair per 2x2 pixels: for
    // 64x32, plane 0 is 64x32 with one byte per texel, plane 1 is 32x16 with two.
    ze_image_desc_t desc =
        ImageDesc(plane == 0 ? ZE_IMAGE_FORMAT_LAYOUT_8 : ZE_IMAGE_FORMAT_LAYOUT_8_8,
                  ZE_IMAGE_FORMAT_TYPE_UINT, plane == 0 ? width : width / 2,
                  plane == 0 ? height : height / 2);
    desc.pNext = &planar;
    ze_image_handle_t view = nullptr;
    EXPECT_EQ(ze->ImageExp.pfnViewCreateExp(context, device, &desc, nv12, &view),
              ZE_RESULT_SUCCESS);
    images_.push_back(view);
    return view;
  }

  ze_sampler_handle_t Sampler(ze_sampler_address_mode_t address, ze_sampler_filter_mode_t filter,
                              bool normalized) {
    ze_sampler_desc_t desc = {ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr, address, filter,
                              static_cast<ze_bool_t>(normalized ? 1 : 0)};
    ze_sampler_handle_t s = nullptr;
    EXPECT_EQ(ze->Sampler.pfnCreate(context, device, &desc, &s), ZE_RESULT_SUCCESS);
    samplers_.push_back(s);
    return s;
  }

  // Closes the list, runs it on the queue and waits for it.
  void Run(ze_command_queue_handle_t queue, ze_command_list_handle_t list) {
    // A queue takes only closed lists, and a closed list accepts no more commands until it is
    // reset. A failed step returns from Run alone; the calling test continues.
    ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
    ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
    ASSERT_EQ(ze->CommandQueue.pfnSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  }

  const ze_dditable_t* ze = nullptr;
  ze_driver_handle_t driver = nullptr;
  ze_device_handle_t device = nullptr;
  ze_context_handle_t context = nullptr;

 private:
  // Also held in modules_, which is where it gets destroyed.
  ze_module_handle_t module_ = nullptr;
  std::vector<ze_kernel_handle_t> kernels_;
  std::vector<ze_module_handle_t> modules_;
  std::vector<ze_command_list_handle_t> lists_;
  std::vector<ze_command_queue_handle_t> queues_;
  std::vector<ze_image_handle_t> images_;
  std::vector<ze_sampler_handle_t> samplers_;
};

// Number of open file descriptors of the process.
inline int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    // F_GETFD fails on a closed descriptor and opens none itself, so the probe does not change the
    // count. Descriptors from 4096 up are not seen.
    if (fcntl(fd, F_GETFD) != -1) ++n;
  }
  return n;
}

// ZeCpuTest under the driver configuration named by the test's parameter (for example
// "threads=1"), which zeInit applies before the fixture opens the driver.
class ZeCpuConfigTest : public ZeCpuTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    config_ = std::make_unique<ScopedDriverConfig>(GetParam());
    ZeCpuTest::SetUp();
  }
  void TearDown() override {
    // The fixture's objects are destroyed before the reset below initialises the driver again
    // without the configuration.
    ZeCpuTest::TearDown();
    config_.reset();
  }

 private:
  // A pointer, so that the configuration begins in SetUp and ends in TearDown rather than with the
  // fixture object.
  std::unique_ptr<ScopedDriverConfig> config_;
};

}  // namespace varkon::testing
