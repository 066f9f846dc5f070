// Native modules, build logs and kernel arguments of the CPU driver.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cpu_driver/testing/test_module_desc.h"
#include "cpu_driver/testing/ze_cpu_fixture.h"
#include "varkon_other_test_kernels_module.h"

namespace varkon::testing {
namespace {

using ModuleTest = ZeCpuTest;

// The kernel list is read with two calls: a null array asks only for the count, then an array of
// that length takes the names. The seven expected names are looked up one by one, so the module
// may hold more kernels, in any order.
TEST_F(ModuleTest, TestModuleListsItsKernelsAndRecordsTheBuildFlags) {
  ze_module_handle_t module = nullptr;
  std::string log;
  ASSERT_EQ(BuildModule(ZE_MODULE_FORMAT_NATIVE, varkon_test_kernels_module,
                        varkon_test_kernels_module_size, "-vc-codegen -vc-use-plain-2d-images",
                        &module, &log),
            ZE_RESULT_SUCCESS);
  // The flags must come back in the log as one unbroken string, even though the build succeeded.
  EXPECT_NE(log.find("-vc-codegen -vc-use-plain-2d-images"), std::string::npos) << log;
  uint32_t count = 0;
  ASSERT_EQ(ze->Module.pfnGetKernelNames(module, &count, nullptr), ZE_RESULT_SUCCESS);
  std::vector<const char*> names(count);
  ASSERT_EQ(ze->Module.pfnGetKernelNames(module, &count, names.data()), ZE_RESULT_SUCCESS);
  // Copying into std::string makes the search below compare text; on the raw const char* values it
  // would compare addresses.
  std::vector<std::string> listed(names.begin(), names.end());
  for (const char* expected : {"BufferCopy", "BoxFilter3x3", "Nv12InvertSwap", "SamplerRead",
                               "AtomicHistogram", "Empty", "InvertRgba"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), expected), listed.end()) << expected;
  }
}

// Reads the names in two calls, count first, and returns them as strings so that callers can
// compare them by value. The checks are EXPECT_EQ because the ASSERT macros return without a value
// and so do not compile in a function that returns one.
std::vector<std::string> KernelNames(const ze_dditable_t* ze, ze_module_handle_t module) {
  uint32_t count = 0;
  EXPECT_EQ(ze->Module.pfnGetKernelNames(module, &count, nullptr), ZE_RESULT_SUCCESS);
  std::vector<const char*> names(count);
  EXPECT_EQ(ze->Module.pfnGetKernelNames(module, &count, names.data()), ZE_RESULT_SUCCESS);
  return std::vector<std::string>(names.begin(), names.end());
}

// The module keeps the memory file it was loaded from while it lives, and nothing after.
TEST_F(ModuleTest, AModuleHoldsOneDescriptorUntilItIsDestroyed) {
  // Counted before the module is created, so descriptors the process already holds drop out of
  // both comparisons.
  const int before = OpenDescriptors();
  ze_module_handle_t module = nullptr;
  ze_module_desc_t desc = TestModuleDesc();
  ASSERT_EQ(ze->Module.pfnCreate(context, device, &desc, &module, nullptr), ZE_RESULT_SUCCESS);
  // Exactly one more: a second descriptor left over from loading would fail here, and one closed
  // too early would fail as well.
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ASSERT_EQ(ze->Module.pfnDestroy(module), ZE_RESULT_SUCCESS);
  EXPECT_EQ(OpenDescriptors(), before);
}

// A freed descriptor number reused by the next module once gave it the first module's path,
// and the dynamic loader handed back the first module's kernels.
TEST_F(ModuleTest, ModulesLoadedOneAfterAnotherKeepTheirOwnKernels) {
  // The first module has to stay loaded while the second is built; the mix-up can only show while
  // both are alive.
  ze_module_handle_t first = TestModule();
  ASSERT_NE(first, nullptr);
  ze_module_handle_t second = nullptr;
  ASSERT_EQ(BuildModule(ZE_MODULE_FORMAT_NATIVE, varkon_other_test_kernels_module,
                        varkon_other_test_kernels_module_size, "", &second),
            ZE_RESULT_SUCCESS);
  // Comparing the whole list is stricter than a search: a second module that also listed a kernel
  // of the first would fail.
  EXPECT_EQ(KernelNames(ze, second), std::vector<std::string>{"FillWords"});
  // Read again only after the second load, so this also shows that the later module did not
  // replace what the first handle refers to.
  const std::vector<std::string> first_names = KernelNames(ze, first);
  EXPECT_EQ(std::count(first_names.begin(), first_names.end(), "FillWords"), 0);
  EXPECT_NE(std::count(first_names.begin(), first_names.end(), "BufferCopy"), 0);
}

// Builds a 4096-byte image that holds a well-formed 64-bit little-endian ELF header and is
// otherwise zero. The caller picks machine and type, so a case can get past the header checks as
// far as it wants. Program and section header counts stay zero, so even a header with the right
// machine and type describes nothing that could be loaded.
std::vector<uint8_t> ElfHeader(uint16_t machine, uint16_t type) {
  Elf64_Ehdr h = {};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = type;
  h.e_machine = machine;
  h.e_version = EV_CURRENT;
  h.e_ehsize = sizeof h;
  std::vector<uint8_t> bytes(4096, 0);
  std::memcpy(bytes.data(), &h, sizeof h);
  return bytes;
}

// One input that must fail to build. The name ends up in the test's name, so it has to be unique
// and made of letters, digits or underscores; log_mentions is a piece of text the build log must
// contain, not the whole log.
struct BadModuleCase {
  const char* name;
  ze_module_format_t format;
  std::vector<uint8_t> bytes;
  ze_result_t result;
  const char* log_mentions;
  // GoogleTest finds this through argument-dependent lookup and prints the case name in failure
  // messages instead of dumping the struct's bytes.
  friend void PrintTo(const BadModuleCase& c, std::ostream* os) { *os << c.name; }
};

class BadModuleTest : public ZeCpuTest, public ::testing::WithParamInterface<BadModuleCase> {};

// Besides the result code, a failed build must leave the module handle null and still produce a
// log that gives both the reason and the build flags.
TEST_P(BadModuleTest, FailsWithAClearBuildLog) {
  const BadModuleCase& c = GetParam();
  ze_module_handle_t module = nullptr;
  std::string log;
  EXPECT_EQ(BuildModule(c.format, c.bytes.data(), c.bytes.size(), "-O2", &module, &log), c.result);
  EXPECT_EQ(module, nullptr);
  EXPECT_NE(log.find(c.log_mentions), std::string::npos) << log;
  EXPECT_NE(log.find("-O2"), std::string::npos) << log;
}

// Used under both formats below: declared as SPIR-V it is a build failure, declared as native it
// is an invalid binary, and in both cases the log has to name SPIR-V.
const std::vector<uint8_t> kSpirv = {0x03, 0x02, 0x23, 0x07, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0};

// The native cases each get further than the last: no ELF object, wrong machine, wrong type, and
// finally a header that passes all of these but does not load. GpuElf is wrong in two ways,
// machine 205 and type ET_REL, and expects the log to mention the machine, so the machine has to
// be reported ahead of the type.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadModuleTest,
    ::testing::Values(BadModuleCase{"SpirvFormat", ZE_MODULE_FORMAT_IL_SPIRV, kSpirv,
                                    ZE_RESULT_ERROR_MODULE_BUILD_FAILURE, "SPIR-V"},
                      BadModuleCase{"SpirvAsNative", ZE_MODULE_FORMAT_NATIVE, kSpirv,
                                    ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "SPIR-V"},
                      BadModuleCase{"RandomBytes",
                                    ZE_MODULE_FORMAT_NATIVE,
                                    {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8},
                                    ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                                    "not an ELF object"},
                      BadModuleCase{"GpuElf", ZE_MODULE_FORMAT_NATIVE, ElfHeader(205, ET_REL),
                                    ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "machine 205"},
                      BadModuleCase{"RelocatableObject", ZE_MODULE_FORMAT_NATIVE,
                                    ElfHeader(EM_X86_64, ET_REL),
                                    ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "not a shared object"},
                      BadModuleCase{"TruncatedSharedObject", ZE_MODULE_FORMAT_NATIVE,
                                    ElfHeader(EM_X86_64, ET_DYN),
                                    ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "does not load"}),
    [](const ::testing::TestParamInfo<BadModuleCase>& info) {
      // Yields test names such as Inputs/BadModuleTest.FailsWithAClearBuildLog/GpuElf in place of
      // a bare index.
      return std::string(info.param.name);
    });

// The module itself is valid here, so the name is the only thing the driver can object to.
TEST_F(ModuleTest, UnknownKernelNameIsRefused) {
  ze_module_handle_t module = TestModule();
  ze_kernel_desc_t desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, "NoSuchKernel"};
  ze_kernel_handle_t kernel = nullptr;
  EXPECT_EQ(ze->Kernel.pfnCreate(module, &desc, &kernel), ZE_RESULT_ERROR_INVALID_KERNEL_NAME);
}

TEST_F(ModuleTest, KernelNameFollowsTheSizeProtocol) {
  ze_kernel_handle_t kernel = Kernel("BufferCopy");
  size_t size = 0;
  ASSERT_EQ(ze->Kernel.pfnGetName(kernel, &size, nullptr), ZE_RESULT_SUCCESS);
  // The size includes the terminating zero: 10 characters and the terminator make 11.
  EXPECT_EQ(size, sizeof "BufferCopy");
  // Filled with 'x' so that a terminator the driver failed to write would show up as
  // "BufferCopyx".
  std::string name(size, 'x');
  ASSERT_EQ(ze->Kernel.pfnGetName(kernel, &size, name.data()), ZE_RESULT_SUCCESS);
  EXPECT_STREQ(name.c_str(), "BufferCopy");
  // A buffer that is too small is not an error: the name is cut and still terminated, so 4 bytes
  // hold "Buf" and a zero.
  char small[4] = {'x', 'x', 'x', 'x'};
  size = sizeof small;
  ASSERT_EQ(ze->Kernel.pfnGetName(kernel, &size, small), ZE_RESULT_SUCCESS);
  EXPECT_STREQ(small, "Buf");
}

TEST_F(ModuleTest, ArgumentsAreCheckedAgainstTheDeclaredIndexAndSize) {
  // BufferCopy(src, dst, uint32_t size): two pointers and a 4-byte value.
  ze_kernel_handle_t kernel = Kernel("BufferCopy");
  ze_kernel_properties_t props = {};
  ASSERT_EQ(ze->Kernel.pfnGetProperties(kernel, &props), ZE_RESULT_SUCCESS);
  EXPECT_EQ(props.numKernelArgs, 3u);
  // Named for their widths in bytes; both hold zero. The refusals below therefore come from the
  // index or the size, not from the value.
  const uint64_t eight = 0;
  const uint32_t four = 0;
  // Valid indices are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 3, 4, &four),
            ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX);
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 2, 8, &eight),
            ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE);
  // The size has to match exactly: 4 bytes are too few for a pointer, just as 8 were too many for
  // the 4-byte value above.
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 0, 4, &four),
            ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE);
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 2, 4, &four), ZE_RESULT_SUCCESS);
  // A buffer argument without a value is a null pointer.
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 0, 8, nullptr), ZE_RESULT_SUCCESS);
}

TEST_F(ModuleTest, ImageAndSamplerArgumentsMustBeLiveObjectsOfTheDriver) {
  ze_kernel_handle_t kernel = Kernel("SamplerRead");
  int not_an_image = 0;
  // An argument value is passed by address, so the driver receives a pointer to this variable and
  // reads the supposed handle out of it. The handle is a valid address that simply belongs to no
  // driver object.
  const void* bogus = &not_an_image;
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 0, 8, &bogus), ZE_RESULT_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 1, 8, &bogus), ZE_RESULT_ERROR_INVALID_ARGUMENT);
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, 4, 4));
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 0, 8, &image), ZE_RESULT_SUCCESS);
  // A sampler handle is not an image.
  ze_sampler_handle_t sampler =
      Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_NEAREST, true);
  // Both handles are 8 bytes wide, so the size check cannot tell them apart; the driver has to
  // know what kind of object the handle stands for.
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 0, 8, &sampler),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
}

TEST_F(ModuleTest, ArgumentsOfTheWrongKindAreRefused) {
  // SamplerRead(image, sampler, float* out, four floats).
  ze_kernel_handle_t kernel = Kernel("SamplerRead");
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, 4, 4));
  ze_sampler_handle_t sampler =
      Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_NEAREST, true);
  void* buffer = Shared(64);
  // Copies of the handles that can be passed by address; image_value keeps the old handle after
  // the image is destroyed further down.
  const void* image_value = image;
  const void* sampler_value = sampler;
  const float scale = 1.0f;
  struct Case {
    const char* what;
    uint32_t index;
    size_t size;
    const void* value;
    ze_result_t result;
  };
  // The first six cases have the right size and the wrong kind, the next three the wrong size, and
  // the last four are correct. The correct ones show that the refusals before them did not spoil
  // the kernel for later calls.
  const Case kCases[] = {
      {"an image for the buffer", 2, 8, &image_value, ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"a sampler for the buffer", 2, 8, &sampler_value, ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"an address for the image", 0, 8, &buffer, ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"an address for the sampler", 1, 8, &buffer, ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"a sampler for the image", 0, 8, &sampler_value, ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"an image for the sampler", 1, 8, &image_value, ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"a short image handle", 0, 4, &image_value, ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE},
      {"a short buffer address", 2, 4, &buffer, ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE},
      {"a double for a float", 3, 8, &scale, ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE},
      {"the image", 0, 8, &image_value, ZE_RESULT_SUCCESS},
      {"the sampler", 1, 8, &sampler_value, ZE_RESULT_SUCCESS},
      {"the buffer", 2, 8, &buffer, ZE_RESULT_SUCCESS},
      {"the float", 3, 4, &scale, ZE_RESULT_SUCCESS},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, c.index, c.size, c.value), c.result) << c.what;
  }
  // A destroyed image is refused: the kernel would read freed memory.
  ze->Image.pfnDestroy(image);
  ForgetImage(image);
  // The same index, size and value were accepted in the table above; only the image's lifetime has
  // changed.
  EXPECT_EQ(ze->Kernel.pfnSetArgumentValue(kernel, 0, 8, &image_value),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
}

// Runs one sampling kernel from the same module bytes twice, once with the build the driver picks
// and once with the baseline forced, and requires identical output. On a processor without the
// newer instructions both rounds load the baseline.
TEST_F(ModuleTest, TheNewestBuildTheProcessorRunsLoadsAndComputesAsTheBaseline) {
  // All four features must be present for the newer build to be expected. If the driver's own
  // condition changes, this one has to follow, or the log check below fails.
  const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                  __builtin_cpu_supports("f16c") && __builtin_cpu_supports("bmi2");
  std::vector<uint8_t> pixels(16 * 16 * 4);
  uint32_t seed = 7;
  // A fixed seed gives the same pixels on every run. The top byte of the 32-bit state is used
  // because the low bits of such a generator repeat after short periods. From seed 7 the state
  // becomes 3429651764, whose top byte is 204.
  for (uint8_t& p : pixels) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM, 16, 16));
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), image, pixels.data(),
                                                         nullptr, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ze_sampler_handle_t sampler =
      Sampler(ZE_SAMPLER_ADDRESS_MODE_MIRROR, ZE_SAMPLER_FILTER_MODE_LINEAR, true);
  constexpr uint32_t kOut = 23;
  struct Case {
    const char* config;
    const char* loaded;
  };
  const Case kCases[] = {
      {"", v3 ? "x86-64-v3 (AVX2, FMA, F16C)" : "baseline x86-64"},
      {"baseline_kernels=1", "baseline x86-64"},
  };
  std::vector<std::vector<float>> results;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.config);
    // Has to be in force before the module is built, since the choice between the two builds is
    // made at creation. It ends with each round, so the setting does not leak into the next.
    ScopedDriverConfig config(c.config);
    ze_module_handle_t module = nullptr;
    std::string log;
    ASSERT_EQ(BuildModule(ZE_MODULE_FORMAT_NATIVE, varkon_test_kernels_module,
                          varkon_test_kernels_module_size, "", &module, &log),
              ZE_RESULT_SUCCESS);
    EXPECT_NE(log.find(std::string("native module built for ") + c.loaded), std::string::npos)
        << log;
    ze_kernel_desc_t desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, "SamplerRead"};
    ze_kernel_handle_t kernel = nullptr;
    ASSERT_EQ(ze->Kernel.pfnCreate(module, &desc, &kernel), ZE_RESULT_SUCCESS);
    auto* out = static_cast<float*>(Shared(kOut * kOut * 4 * sizeof(float)));
    SetArg(kernel, 0, image);
    SetArg(kernel, 1, sampler);
    SetArg(kernel, 2, out);
    SetArg(kernel, 3, 1.3f / kOut);
    SetArg(kernel, 4, 0.9f / kOut);
    SetArg(kernel, 5, -0.11f);
    SetArg(kernel, 6, 0.07f);
    ze_command_list_handle_t list = List();
    // The group size stays at its default of 1x1x1, so 23 by 23 groups give 529 work items,
    // matching the 529 groups of four floats in the output buffer.
    const ze_group_count_t groups = {kOut, kOut, 1};
    ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    Run(Queue(), list);
    // The round's 2116 floats are copied out so that both results can be compared after the loop.
    results.emplace_back(out, out + kOut * kOut * 4);
    ze->Kernel.pfnDestroy(kernel);
  }
  ASSERT_EQ(results.size(), 2u);
  // Compares bits, not values within a tolerance, so a last-digit rounding difference, such as a
  // fused multiply-add can cause, fails the test.
  EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)),
            0);
}

TEST_F(ModuleTest, LaunchWithAnArgumentNeverSetIsRefused) {
  ze_kernel_handle_t kernel = Kernel("BufferCopy");
  // A null pointer is a value like any other: these two arguments count as set, and only the third
  // is still missing.
  SetArg(kernel, 0, static_cast<void*>(nullptr));
  SetArg(kernel, 1, static_cast<void*>(nullptr));
  ze_command_list_handle_t list = List();
  const ze_group_count_t groups = {1, 1, 1};
  EXPECT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  // Setting the missing argument is enough; the same kernel and list are used again after the
  // refusal. The test only appends the launch and does not run the list.
  SetArg(kernel, 2, uint32_t{0});
  EXPECT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
}

TEST_F(ModuleTest, GroupSizeMustBePositiveAndBounded) {
  ze_kernel_handle_t kernel = Kernel("Empty");
  EXPECT_EQ(ze->Kernel.pfnSetGroupSize(kernel, 0, 1, 1),
            ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION);
  // 64x64x1 asks for 4096 work items in a group and is refused, while 8x8x1 asks for 64 and is
  // accepted. The exact limit lies somewhere between and is not fixed by this test.
  EXPECT_EQ(ze->Kernel.pfnSetGroupSize(kernel, 64, 64, 1),
            ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION);
  EXPECT_EQ(ze->Kernel.pfnSetGroupSize(kernel, 8, 8, 1), ZE_RESULT_SUCCESS);
}

}  // namespace
}  // namespace varkon::testing
