// ProgramKernelTest: a fixture over the CPU Level Zero driver for tests of the embedded
// programs' kernels: a kernel from a program's module bytes, single-channel images filled from
// vectors and read back, and a launch that is waited for.
#pragma once

#include <string>
#include <vector>

#include "cpu_driver/testing/ze_cpu_fixture.h"

namespace varkon::testing {

class ProgramKernelTest : public ZeCpuTest {
 protected:
  // Built with the flags the kernel pool gives every program; destroyed at TearDown.
  ze_kernel_handle_t ProgramKernel(const unsigned char* bytes, size_t size, const char* name) {
    ze_module_handle_t module = nullptr;
    std::string log;
    EXPECT_EQ(BuildModule(ZE_MODULE_FORMAT_NATIVE, bytes, size,
                          "-vc-codegen -vc-use-plain-2d-images", &module, &log),
              ZE_RESULT_SUCCESS)
        << log;
    ze_kernel_desc_t desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, name};
    ze_kernel_handle_t kernel = nullptr;
    EXPECT_EQ(ze->Kernel.pfnCreate(module, &desc, &kernel), ZE_RESULT_SUCCESS) << name;
    program_kernels_.push_back(kernel);
    return kernel;
  }
  void TearDown() override {
    for (ze_kernel_handle_t k : program_kernels_) ze->Kernel.pfnDestroy(k);
    ZeCpuTest::TearDown();
  }
  // A w x h image of 8- or 16-bit unsigned pixels, filled from `data` when given.
  template <class T>
  ze_image_handle_t NewImage(int w, int h, const std::vector<T>* data) {
    const auto layout = sizeof(T) == 1 ? ZE_IMAGE_FORMAT_LAYOUT_8 : ZE_IMAGE_FORMAT_LAYOUT_16;
    ze_image_handle_t image = Image(ImageDesc(layout, ZE_IMAGE_FORMAT_TYPE_UINT, w, h));
    if (data != nullptr) {
      EXPECT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), image, data->data(),
                                                             nullptr, nullptr, 0, nullptr),
                ZE_RESULT_SUCCESS);
    }
    return image;
  }
  template <class T>
  std::vector<T> Download(ze_image_handle_t image, size_t count) {
    std::vector<T> data(count);
    EXPECT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(ImmediateList(), data.data(), image,
                                                         nullptr, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    return data;
  }
  // Arguments 0, 1, ... in order.
  template <class... Values>
  void Args(ze_kernel_handle_t kernel, const Values&... values) {
    uint32_t i = 0;
    (SetArg(kernel, i++, values), ...);
  }
  void Launch(ze_kernel_handle_t kernel, uint32_t gx, uint32_t gy) {
    ze_command_list_handle_t list = List();
    const ze_group_count_t groups = {gx, gy, 1};
    ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    Run(Queue(), list);
  }

 private:
  std::vector<ze_kernel_handle_t> program_kernels_;
};

}  // namespace varkon::testing
