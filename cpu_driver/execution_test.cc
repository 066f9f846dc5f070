// Kernel launches, command lists, queues and events of the CPU driver, checked against scalar
// references with one worker thread and with all of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cpu_driver/testing/ze_cpu_fixture.h"

namespace varkon::testing {
namespace {

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on each
// run and platform and a failure can be repeated. The cast keeps the low 8 bits of each 32-bit
// output.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Runs each kernel test with one worker thread and with every hardware thread.
class KernelTest : public ZeCpuConfigTest {
 protected:
  // Appends one launch to a fresh list and runs it on an asynchronous queue.
  void Launch(ze_kernel_handle_t kernel, ze_group_count_t groups) {
    ze_command_list_handle_t list = List();
    // A failed ASSERT leaves just this helper, not the test that called it, so the comparison of
    // outputs that follows will fail as well.
    ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    // Tests read the results as soon as Launch returns, so they rely on Run having waited for the
    // queue.
    Run(Queue(), list);
  }

  // The null region stands for the whole image, so data must hold all its planes. Going through an
  // immediate list, the copy is finished before the next command is appended.
  void Upload(ze_image_handle_t image, const void* data) {
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(ImmediateList(), image, data, nullptr,
                                                           nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
  }
  // The destination comes first in both copy calls, so here the memory pointer precedes the image,
  // the reverse of Upload.
  void Download(ze_image_handle_t image, void* data) {
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(ImmediateList(), data, image, nullptr,
                                                         nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
  }
};

TEST_P(KernelTest, BufferCopyCopiesExactlyTheRequestedBytes) {
  constexpr uint32_t kSize = 1000;  // not a multiple of the 256-byte chunk of a group
  const std::vector<uint8_t> data = RandomBytes(kSize, 1);
  auto* src = static_cast<uint8_t*>(Shared(kSize));
  auto* dst = static_cast<uint8_t*>(Shared(kSize + 64));
  std::memcpy(src, data.data(), kSize);
  // The 64 bytes past the copy act as a guard: a kernel that writes whole chunks would overwrite
  // the pattern there.
  std::memset(dst, 0xab, kSize + 64);
  ze_kernel_handle_t k = Kernel("BufferCopy");
  SetArg(k, 0, static_cast<void*>(src));
  SetArg(k, 1, static_cast<void*>(dst));
  SetArg(k, 2, kSize);
  // Gives (1000 + 255) / 256 + 1 = 5 groups. The fourth covers bytes 768 to 1023 and must stop at
  // 1000; the fifth starts at 1024, wholly past the end, and must copy nothing.
  Launch(k, {(kSize + 255) / 256 + 1, 1, 1});
  EXPECT_EQ(std::memcmp(dst, data.data(), kSize), 0);
  for (uint32_t i = kSize; i < kSize + 64; ++i) ASSERT_EQ(dst[i], 0xab) << i;
}

TEST_P(KernelTest, BoxFilterClampsTheEdgesAndDropsPixelsOutside) {
  constexpr int kW = 13;
  constexpr int kH = 11;  // tiles of 8 overhang both edges
  const std::vector<uint8_t> in = RandomBytes(kW * kH, 2);
  std::vector<uint8_t> expected(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // Outside the image the nearest edge pixel is read again: at x = 0, dx = -1 gives column
          // 0, and at x = 12, dx = 1 gives column 12.
          const int sx = std::min(std::max(x + dx, 0), kW - 1);
          const int sy = std::min(std::max(y + dy, 0), kH - 1);
          sum += in[sy * kW + sx];
        }
      }
      // Adding 4 before dividing by 9 rounds to nearest: a sum of 14 gives 18 / 9 = 2, and 13
      // gives 17 / 9 = 1. The largest sum, 9 * 255 = 2295, still gives 255, so the cast loses
      // nothing.
      expected[y * kW + x] = static_cast<uint8_t>((sum + 4) / 9);
    }
  }
  ze_image_handle_t src =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, kW, kH));
  ze_image_handle_t dst =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UNORM, kW, kH));
  Upload(src, in.data());
  ze_kernel_handle_t k = Kernel("BoxFilter3x3");
  SetArg(k, 0, src);
  SetArg(k, 1, dst);
  // Two by two tiles cover 16x16 pixels of a 13x11 image, so writes to 3 columns and 5 rows fall
  // outside and have to be dropped.
  Launch(k, {(kW + 7) / 8, (kH + 7) / 8, 1});
  std::vector<uint8_t> out(kW * kH);
  Download(dst, out.data());
  EXPECT_EQ(out, expected);
}

TEST_P(KernelTest, Nv12KernelReadsBothPlanesAndWritesPlaneViews) {
  constexpr int kW = 10;
  constexpr int kH = 6;
  // NV12 keeps 10 * 6 = 60 luma bytes, then one interleaved U,V pair for each 2x2 block, 5 * 3 * 2
  // = 30 bytes, which makes 90 in all.
  const std::vector<uint8_t> in = RandomBytes(kW * kH * 3 / 2, 3);
  std::vector<uint8_t> expected(in.size());
  for (int i = 0; i < kW * kH; ++i) expected[i] = static_cast<uint8_t>(255 - in[i]);
  // Steps through the chroma pairs from byte 60 on and exchanges the two bytes of each, while the
  // loop above inverts the luma.
  for (int i = kW * kH; i < kW * kH * 3 / 2; i += 2) {
    expected[i] = in[i + 1];
    expected[i + 1] = in[i];
  }
  const ze_image_desc_t desc =
      ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH);
  ze_image_handle_t src = Image(desc);
  ze_image_handle_t dst = Image(desc);
  Upload(src, in.data());
  ze_kernel_handle_t k = Kernel("Nv12InvertSwap");
  SetArg(k, 0, src);
  // The kernel reads the source as one image but writes through two views of the destination,
  // plane 0 for luma and plane 1 for chroma. Both views are made from the full image size,
  // although the chroma plane has half as many pairs in each direction.
  SetArg(k, 1, PlaneView(dst, kW, kH, 0));
  SetArg(k, 2, PlaneView(dst, kW, kH, 1));
  // One group for each chroma pair: 5 by 3.
  Launch(k, {kW / 2, kH / 2, 1});
  std::vector<uint8_t> out(in.size());
  Download(dst, out.data());
  EXPECT_EQ(out, expected);
}

TEST_P(KernelTest, AtomicHistogramCountsEveryByte) {
  constexpr uint32_t kSize = 5000;
  const std::vector<uint8_t> data = RandomBytes(kSize, 4);
  std::vector<uint32_t> expected(256, 0);
  for (uint8_t b : data) ++expected[b];
  auto* src = static_cast<uint8_t*>(Shared(kSize));
  auto* bins = static_cast<uint32_t*>(Shared(256 * sizeof(uint32_t)));
  std::memcpy(src, data.data(), kSize);
  // The kernel adds to the bins it is given, so they have to start at zero.
  std::memset(bins, 0, 256 * sizeof(uint32_t));
  ze_kernel_handle_t k = Kernel("AtomicHistogram");
  SetArg(k, 0, static_cast<void*>(src));
  SetArg(k, 1, kSize);
  SetArg(k, 2, static_cast<void*>(bins));
  // Gives (5000 + 1023) / 1024 = 5 groups, which span 5120 bytes; the size argument makes the last
  // one stop 120 bytes early. The groups share the bins, so an increment that was not atomic would
  // show as a count that is too low when several threads run.
  Launch(k, {(kSize + 1023) / 1024, 1, 1});
  EXPECT_EQ(std::vector<uint32_t>(bins, bins + 256), expected);
}

// Sampler reads of a 4x2 float image v(x, y) = 1 + x + 10 y at pixel coordinates, one output
// pixel per texel of a row, shifted by an offset.
struct SamplerCase {
  const char* name;
  ze_sampler_address_mode_t address;
  ze_sampler_filter_mode_t filter;
  // Shift of the read position in texels; -2 puts output columns 0 and 1 to the left of the image.
  float offset_x;
  std::vector<float> row0;  // channel 0 of output row 0, columns 0..3
};

// Row 0 holds 1, 2, 3, 4 and row 1 holds 11, 12, 13, 14. No texel is 0, so a border read cannot be
// mistaken for one, and a read from the wrong row stands out.
float TexelValue(int x, int y) {
  return 1.0f + static_cast<float>(x) + 10.0f * static_cast<float>(y);
}

TEST_P(KernelTest, SamplerAddressModesAndFilters) {
  constexpr int kW = 4;
  constexpr int kH = 2;
  std::vector<float> texels(kW * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) texels[y * kW + x] = TexelValue(x, y);
  }
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH));
  Upload(image, texels.data());
  constexpr auto kClamp = ZE_SAMPLER_ADDRESS_MODE_CLAMP;
  constexpr auto kBorder = ZE_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  constexpr auto kNearest = ZE_SAMPLER_FILTER_MODE_NEAREST;
  constexpr auto kLinear = ZE_SAMPLER_FILTER_MODE_LINEAR;
  // With offset -2 the four columns read texels -2, -1, 0 and 1. Clamp turns the first two into
  // texel 0, border into 0, repeat into texels 2 and 3 (values 3, 4) and mirror into texels 1 and
  // 0 (values 2, 1). With linear filtering, offset 0 hits the texel centres and offset 0.5
  // averages neighbours, (1 + 2) / 2 = 1.5. In the last column texel 3 meets what lies outside: (4
  // + 4) / 2 = 4 for clamp, (4 + 0) / 2 = 2 for border.
  const SamplerCase cases[] = {
      {"nearest clamp", kClamp, kNearest, -2, {1, 1, 1, 2}},
      {"nearest border", kBorder, kNearest, -2, {0, 0, 1, 2}},
      {"nearest repeat", ZE_SAMPLER_ADDRESS_MODE_REPEAT, kNearest, -2, {3, 4, 1, 2}},
      {"nearest mirror", ZE_SAMPLER_ADDRESS_MODE_MIRROR, kNearest, -2, {2, 1, 1, 2}},
      {"linear centres", kClamp, kLinear, 0, {1, 2, 3, 4}},
      {"linear halfway", kClamp, kLinear, 0.5f, {1.5f, 2.5f, 3.5f, 4}},
      {"linear border", kBorder, kLinear, 0.5f, {1.5f, 2.5f, 3.5f, 2}},
  };
  for (const SamplerCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* out = static_cast<float*>(Shared(kW * kH * 4 * sizeof(float)));
    ze_kernel_handle_t k = Kernel("SamplerRead");
    SetArg(k, 0, image);
    // The last argument turns normalised coordinates off, which is why the coordinate scales in
    // arguments 3 and 4 are 1.
    SetArg(k, 1, Sampler(c.address, c.filter, false));
    SetArg(k, 2, static_cast<void*>(out));
    SetArg(k, 3, 1.0f);
    SetArg(k, 4, 1.0f);
    SetArg(k, 5, c.offset_x);
    SetArg(k, 6, 0.0f);
    Launch(k, {kW, kH, 1});
    // The launch fills both rows, but the expectations cover row 0. Exact comparison works because
    // the expected values are multiples of 0.5, which a float holds exactly.
    for (int x = 0; x < kW; ++x) {
      EXPECT_EQ(out[x * 4], c.row0[x]) << "column " << x;
      EXPECT_EQ(out[x * 4 + 1], 0.0f);
      EXPECT_EQ(out[x * 4 + 3], 1.0f);  // a single channel reads alpha 1, border included
    }
    ze->Mem.pfnFree(context, out);
  }
}

TEST_P(KernelTest, NormalisedSamplerReadOfNv12GivesVYU) {
  constexpr int kW = 4;
  constexpr int kH = 2;
  const std::vector<uint8_t> in = {10, 20, 30,  40,  50,  60,
                                   70, 80, 100, 200, 110, 210};  // U,V pairs last
  ze_image_handle_t image =
      Image(ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH));
  Upload(image, in.data());
  auto* out = static_cast<float*>(Shared(kW * kH * 4 * sizeof(float)));
  ze_kernel_handle_t k = Kernel("SamplerRead");
  SetArg(k, 0, image);
  // Normalised coordinates run from 0 to 1 across the image, so the scales set below are 1/4 and
  // 1/2 instead of 1.
  SetArg(k, 1, Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_NEAREST, true));
  SetArg(k, 2, static_cast<void*>(out));
  SetArg(k, 3, 1.0f / kW);
  SetArg(k, 4, 1.0f / kH);
  SetArg(k, 5, 0.0f);
  SetArg(k, 6, 0.0f);
  Launch(k, {kW, kH, 1});
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const float* p = out + (y * kW + x) * 4;
      // Two neighbouring columns share a pair: x = 3 gives 8 + 2 = 10, so U is 110 and V is 210.
      // There is no term in y because an image two rows high has a single chroma row.
      const int uv = kW * kH + (x / 2) * 2;
      // The comparison is exact, so the form of the expression matters: multiplying by a rounded
      // 1/255 can differ in the last bit from dividing by 255. Pixel (1, 0) should read V 200, Y
      // 20 and U 100, each scaled this way.
      EXPECT_EQ(p[0], in[uv + 1] * (1.0f / 255.0f)) << x << "," << y;
      EXPECT_EQ(p[1], in[y * kW + x] * (1.0f / 255.0f)) << x << "," << y;
      EXPECT_EQ(p[2], in[uv] * (1.0f / 255.0f)) << x << "," << y;
    }
  }
}

// The test names follow the position of the values, so the order here and the lambda must agree. A
// third value would be named AllThreads too, and GoogleTest demands unique names.
INSTANTIATE_TEST_SUITE_P(Threads, KernelTest, ::testing::Values("threads=1", "threads=0"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.index == 0 ? "OneThread" : "AllThreads");
                         });

using ExecutionTest = ZeCpuTest;

// The kernel writes its group count and then its group size, so the output shows which settings a
// launch ran with.
TEST_F(ExecutionTest, LaunchCapturesArgumentsAndGroupSizeWhenAppended) {
  auto* out = static_cast<uint32_t*>(Shared(6 * sizeof(uint32_t)));
  auto* other = static_cast<uint32_t*>(Shared(6 * sizeof(uint32_t)));
  std::memset(out, 0, 6 * sizeof(uint32_t));
  std::memset(other, 0, 6 * sizeof(uint32_t));
  ze_kernel_handle_t k = Kernel("GroupShape");
  SetArg(k, 0, static_cast<void*>(out));
  ASSERT_EQ(ze->Kernel.pfnSetGroupSize(k, 4, 2, 1), ZE_RESULT_SUCCESS);
  ze_command_list_handle_t list = List();
  // These counts and the group size 4, 2, 1 are six different numbers, so a swapped dimension or a
  // mix-up of the two triples shows in the output.
  const ze_group_count_t groups = {3, 5, 7};
  ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, k, &groups, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // Later changes to the kernel reach only later appends.
  SetArg(k, 0, static_cast<void*>(other));
  ASSERT_EQ(ze->Kernel.pfnSetGroupSize(k, 1, 1, 1), ZE_RESULT_SUCCESS);
  Run(Queue(), list);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 6), (std::vector<uint32_t>{3, 5, 7, 4, 2, 1}));
  // Zeros here prove that the launch did not pick up the pointer set after the append.
  EXPECT_EQ(std::vector<uint32_t>(other, other + 6), std::vector<uint32_t>(6, 0));
}

TEST_F(ExecutionTest, ClosedListRunsAgainUntilReset) {
  constexpr uint32_t kSize = 64;
  auto* src = static_cast<uint8_t*>(Shared(kSize));
  auto* dst = static_cast<uint8_t*>(Shared(kSize));
  ze_command_queue_handle_t queue = Queue();
  ze_command_list_handle_t list = List();
  ASSERT_EQ(ze->CommandList.pfnAppendMemoryCopy(list, dst, src, kSize, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
  // The list holds the addresses, not the bytes, so a second run must copy what src contains at
  // that time: 1 in the first round, 2 in the second.
  for (uint8_t round : {1, 2}) {
    std::memset(src, round, kSize);
    ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
    // Needed before the next round refills src, which the copy may still be reading.
    ASSERT_EQ(ze->CommandQueue.pfnSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
    EXPECT_EQ(dst[kSize - 1], round);
  }
  // A closed list takes no more commands; a reset one is empty.
  EXPECT_EQ(ze->CommandList.pfnAppendBarrier(list, nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  ASSERT_EQ(ze->CommandList.pfnReset(list), ZE_RESULT_SUCCESS);
  std::memset(src, 3, kSize);
  // The reset list has no commands, so dst keeps the 2 from the second round although src now
  // holds 3.
  Run(queue, list);
  EXPECT_EQ(dst[0], 2);
}

// A list recorded again after a reset runs exactly its new commands, whatever it held before
// (its records are reused) and whether a failed append came between.
TEST_F(ExecutionTest, ListRecordedAgainRunsOnlyItsNewCommands) {
  constexpr uint32_t kSize = 16;
  auto* memory = static_cast<uint8_t*>(Shared(kSize * 4));
  ze_command_queue_handle_t queue = Queue();
  ze_command_list_handle_t list = List();
  const uint8_t first[4] = {1, 2, 3, 4};
  for (int i = 0; i < 4; ++i) {
    // Block i, 16 bytes long, is to be filled with i + 1. The four different values make it
    // possible to tell which old command ran if one is left over.
    ASSERT_EQ(ze->CommandList.pfnAppendMemoryFill(list, memory + i * kSize, &first[i], 1, kSize,
                                                  nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
  }
  std::memset(memory, 0, kSize * 4);
  Run(queue, list);
  EXPECT_EQ(memory[3 * kSize], 4);
  ASSERT_EQ(ze->CommandList.pfnReset(list), ZE_RESULT_SUCCESS);
  // Both bytes are 9, so the expected result does not depend on byte order. Two bytes wide, the
  // pattern also differs in size from the ones recorded before.
  const uint16_t wide = 0x0909;
  ASSERT_EQ(ze->CommandList.pfnAppendMemoryFill(list, memory + kSize, &wide, sizeof wide, kSize,
                                                nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // Refused after it took a record: the record is not the list's.
  ASSERT_EQ(ze->CommandList.pfnAppendMemoryFill(list, memory, &wide, sizeof wide, kSize - 1,
                                                nullptr, 0, nullptr),
            ZE_RESULT_ERROR_INVALID_SIZE);
  // A null handle in the wait list makes the next append fail for another reason than the size
  // error above, again on a list that already holds one good command.
  ze_event_handle_t missing = nullptr;
  ASSERT_EQ(
      ze->CommandList.pfnAppendMemoryFill(list, memory, first, 1, kSize, nullptr, 1, &missing),
      ZE_RESULT_ERROR_INVALID_NULL_HANDLE);
  // Wipes the first run's results, so whatever is found afterwards was written by the second
  // recording.
  std::memset(memory, 0, kSize * 4);
  Run(queue, list);
  std::vector<uint8_t> expected(kSize * 4, 0);
  // Only bytes 16 to 31 may hold 9. A leftover fill would put 1, 3 or 4 in the other blocks, and a
  // refused append that still ran would change the first one.
  std::fill(expected.begin() + kSize, expected.begin() + 2 * kSize, 9);
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + kSize * 4), expected);
}

// Submissions queued behind a held launch run in order once it ends, each with all of its
// lists, also when one submission holds more lists than are stored inline.
TEST_F(ExecutionTest, QueuedSubmissionsRunInOrderWithAllTheirLists) {
  auto* started = static_cast<uint32_t*>(Shared(sizeof(uint32_t)));
  auto* release = static_cast<uint32_t*>(Shared(sizeof(uint32_t)));
  *started = 0;
  *release = 0;
  // This kernel reports through started that it is running and then waits until release becomes
  // nonzero, which lets the test keep the queue busy for as long as it needs.
  ze_kernel_handle_t hold = Kernel("WaitForRelease");
  SetArg(hold, 0, started);
  SetArg(hold, 1, static_cast<const uint32_t*>(release));
  ze_command_queue_handle_t queue = Queue();
  ze_command_list_handle_t held = List();
  const ze_group_count_t one = {1, 1, 1};
  ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(held, hold, &one, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(held), ZE_RESULT_SUCCESS);
  // Goes in first, so the submissions below pile up behind it instead of running as they arrive.
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &held, nullptr), ZE_RESULT_SUCCESS);

  // 20 submissions of one list each write their number into the same byte; one of 12 lists
  // writes a byte each.
  constexpr int kSubmissions = 20;
  constexpr int kWide = 12;
  auto* memory = static_cast<uint8_t*>(Shared(1 + kWide));
  std::memset(memory, 0, 1 + kWide);
  // The byte ends as 20 only if the last submission also ran last; a different order would leave a
  // smaller number.
  for (int i = 1; i <= kSubmissions; ++i) {
    ze_command_list_handle_t list = List();
    // This variable is gone before the held queue reaches the fill, so the append has to copy the
    // pattern and not keep its address.
    const auto value = static_cast<uint8_t>(i);
    ASSERT_EQ(ze->CommandList.pfnAppendMemoryFill(list, memory, &value, 1, 1, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
    ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
  }
  std::vector<ze_command_list_handle_t> wide;
  for (int i = 0; i < kWide; ++i) {
    ze_command_list_handle_t list = List();
    // The values 100 to 111 lie apart from the 1 to 20 above, and each goes to its own byte, so a
    // list that was dropped leaves a 0 at its place.
    const auto value = static_cast<uint8_t>(100 + i);
    ASSERT_EQ(ze->CommandList.pfnAppendMemoryFill(list, memory + 1 + i, &value, 1, 1, nullptr, 0,
                                                  nullptr),
              ZE_RESULT_SUCCESS);
    ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
    wide.push_back(list);
  }
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, kWide, wide.data(), nullptr),
            ZE_RESULT_SUCCESS);
  // Nothing ran past the held launch. The kernel that holds the queue takes the release in a
  // module ThreadSanitizer does not instrument, so it would not see this read come first.
#if !defined(__SANITIZE_THREAD__)
  EXPECT_EQ(memory[0], 0);
#endif
  // Without this store the held kernel would not end and the endless wait below would not return.
  // It is an atomic release because the kernel reads the word from another thread.
  __atomic_store_n(release, 1, __ATOMIC_RELEASE);
  ASSERT_EQ(ze->CommandQueue.pfnSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  // The braces make a vector with one element of value 20, not one with 20 elements.
  std::vector<uint8_t> expected = {kSubmissions};
  for (int i = 0; i < kWide; ++i) expected.push_back(static_cast<uint8_t>(100 + i));
  EXPECT_EQ(std::vector<uint8_t>(memory, memory + 1 + kWide), expected);
}

TEST_F(ExecutionTest, ExecutingAnOpenListIsRefused) {
  ze_command_list_handle_t list = List();
  // With a command in it the list is not empty, so the refusal below is due to its being open.
  ASSERT_EQ(ze->CommandList.pfnAppendBarrier(list, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(ze->CommandQueue.pfnExecuteCommandLists(Queue(), 1, &list, nullptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
}

TEST_F(ExecutionTest, SynchronizeTimesOutWhileALaunchRuns) {
  // The launch lasts at least 200 ms, far longer than the poll and the 1 ms wait below, so both
  // end while it still runs.
  ScopedDriverConfig slow("launch_delay_us=200000");
  ze_command_queue_handle_t queue = Queue();
  ze_command_list_handle_t list = List();
  const ze_group_count_t groups = {1, 1, 1};
  ASSERT_EQ(
      ze->CommandList.pfnAppendLaunchKernel(list, Kernel("Empty"), &groups, nullptr, 0, nullptr),
      ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(ze->CommandQueue.pfnSynchronize(queue, 0), ZE_RESULT_NOT_READY);
  EXPECT_EQ(ze->CommandQueue.pfnSynchronize(queue, 1000000), ZE_RESULT_NOT_READY);
  // The list is still executing, so it cannot change.
  EXPECT_EQ(ze->CommandList.pfnReset(list), ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
  // Destroying is refused for the same reason as resetting: the queue is still using the list's
  // commands. The refusal leaves the list intact, as the reset at the end shows.
  EXPECT_EQ(ze->CommandList.pfnDestroy(list), ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
  EXPECT_EQ(ze->CommandQueue.pfnSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_EQ(ze->CommandList.pfnReset(list), ZE_RESULT_SUCCESS);
}

// A launch held open on one queue does not hold up a launch on another: the second runs to
// its end (its many groups through the worker threads) while the first still waits.
TEST_F(ExecutionTest, QueuesRunLaunchesAtTheSameTime) {
  constexpr uint64_t kGenerousNs = 60'000'000'000;  // only a fault waits this long
  constexpr uint32_t kHeld = 4;
  auto* started = static_cast<uint32_t*>(Shared(sizeof(uint32_t)));
  auto* release = static_cast<uint32_t*>(Shared(sizeof(uint32_t)));
  *started = 0;
  *release = 0;
  ze_kernel_handle_t hold = Kernel("WaitForRelease");
  SetArg(hold, 0, started);
  SetArg(hold, 1, static_cast<const uint32_t*>(release));
  ze_command_queue_handle_t first = Queue();
  ze_command_list_handle_t held = List();
  // Four groups, so with enough workers the held launch occupies several threads, not just one,
  // while the second launch needs some to run on.
  const ze_group_count_t held_groups = {kHeld, 1, 1};
  ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(held, hold, &held_groups, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(held), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(first, 1, &held, nullptr), ZE_RESULT_SUCCESS);
  // The latch: at least one group of the first launch is running.
  while (__atomic_load_n(started, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();

  // 16384 bytes make 64 groups of 256, enough work to be shared among threads.
  constexpr uint32_t kSize = 256 * 64;
  const std::vector<uint8_t> data = RandomBytes(kSize, 9);
  auto* src = static_cast<uint8_t*>(Shared(kSize));
  auto* dst = static_cast<uint8_t*>(Shared(kSize));
  std::memcpy(src, data.data(), kSize);
  std::memset(dst, 0, kSize);
  ze_kernel_handle_t copy = Kernel("BufferCopy");
  SetArg(copy, 0, src);
  SetArg(copy, 1, dst);
  SetArg(copy, 2, kSize);
  ze_command_queue_handle_t second = Queue();
  ze_command_list_handle_t list = List();
  const ze_group_count_t groups = {kSize / 256, 1, 1};
  ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, copy, &groups, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(second, 1, &list, nullptr), ZE_RESULT_SUCCESS);
  // Both outcomes are stored and checked later. An ASSERT that failed here would leave the test
  // with the first launch still waiting for its release.
  const ze_result_t second_done = ze->CommandQueue.pfnSynchronize(second, kGenerousNs);
  // Has to be polled before the release below, since afterwards the first launch may end at any
  // moment.
  const bool first_still_held = ze->CommandQueue.pfnSynchronize(first, 0) == ZE_RESULT_NOT_READY;
  __atomic_store_n(release, 1, __ATOMIC_RELEASE);
  ASSERT_EQ(ze->CommandQueue.pfnSynchronize(first, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_EQ(second_done, ZE_RESULT_SUCCESS);
  EXPECT_TRUE(first_still_held);
  EXPECT_EQ(std::memcmp(dst, data.data(), kSize), 0);
  // Each held group adds one to the counter, so 4 means that they ran once each.
  EXPECT_EQ(*started, kHeld);
}

// More callers launching at once than the worker threads have launch slots: every launch
// runs each of its groups exactly once, whichever threads run them.
TEST_F(ExecutionTest, ManyCallersLaunchingAtOnceEachGetTheirOwnResult) {
  constexpr int kCallers = 12;
  constexpr int kRounds = 40;
  constexpr uint32_t kBins = 256;
  constexpr uint32_t kSize = 1024 * 37;  // 37 groups of the histogram kernel
  struct Caller {
    ze_kernel_handle_t kernel;
    ze_command_list_handle_t list;
    uint8_t* data;
    uint32_t* bins;
    std::vector<uint32_t> expected;
  };
  // Created at full size and not grown afterwards, so references to its elements stay valid. Each
  // caller has its own kernel, list, input and bins, and nothing but the driver is shared between
  // the threads.
  std::vector<Caller> callers(kCallers);
  for (int i = 0; i < kCallers; ++i) {
    Caller& c = callers[i];
    c.kernel = Kernel("AtomicHistogram");
    c.list = ImmediateList();
    c.data = static_cast<uint8_t*>(Shared(kSize));
    c.bins = static_cast<uint32_t*>(Shared(kBins * sizeof(uint32_t)));
    // Seeds 100 to 111 give the callers different data, so a group run with another caller's
    // arguments changes the counts.
    const std::vector<uint8_t> bytes = RandomBytes(kSize, 100 + i);
    std::memcpy(c.data, bytes.data(), kSize);
    c.expected.assign(kBins, 0);
    // The bins are not cleared between rounds, so a byte value that occurs 150 times must be
    // counted 150 * 40 = 6000 times.
    for (uint8_t b : bytes) c.expected[b] += kRounds;
    std::memset(c.bins, 0, kBins * sizeof(uint32_t));
    SetArg(c.kernel, 0, static_cast<const uint8_t*>(c.data));
    SetArg(c.kernel, 1, kSize);
    SetArg(c.kernel, 2, c.bins);
  }
  std::vector<std::thread> threads;
  // Each thread writes its own element and the test reads them after the joins, so no lock is
  // needed.
  std::vector<int> failures(kCallers, 0);
  for (int i = 0; i < kCallers; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      const ze_group_count_t groups = {kSize / 1024, 1, 1};
      for (int r = 0; r < kRounds; ++r) {
        // An append to an immediate list returns once the launch is done, so a caller has one
        // launch running at a time and at most 12 compete for the workers.
        if (ze->CommandList.pfnAppendLaunchKernel(callers[i].list, callers[i].kernel, &groups,
                                                  nullptr, 0, nullptr) != ZE_RESULT_SUCCESS) {
          ++failures[i];
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(failures[i], 0) << i;
    // The bins of one caller add up to 37888 * 40 = 1515520. A group that was skipped or run twice
    // changes that sum, so it cannot go unnoticed.
    EXPECT_EQ(std::vector<uint32_t>(callers[i].bins, callers[i].bins + kBins), callers[i].expected)
        << "caller " << i;
  }
}

// Destroying a queue whose kernel does not end gives up after the close time-out with an
// error instead of waiting for ever; the work still finishes, and frees the queue, later.
TEST_F(ExecutionTest, ClosingAQueueWhoseWorkOutlivesTheTimeOutFailsAfterIt) {
  // Set before the queue is closed and kept short, because the test has to sit through the whole
  // 50 ms.
  ScopedDriverConfig config("queue_close_timeout_ms=50");
  auto* started = static_cast<uint32_t*>(Shared(sizeof(uint32_t)));
  auto* release = static_cast<uint32_t*>(Shared(sizeof(uint32_t)));
  *started = 0;
  *release = 0;
  ze_kernel_handle_t hold = Kernel("WaitForRelease");
  SetArg(hold, 0, started);
  SetArg(hold, 1, static_cast<const uint32_t*>(release));
  ze_command_list_handle_t list = List();
  const ze_group_count_t groups = {1, 1, 1};
  ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, hold, &groups, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
  // The queue is created directly and not with Queue(), since destroying it is what the test
  // examines.
  ze_command_queue_desc_t queue_desc = {
      ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_ASYNCHRONOUS,
      ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
  ze_command_queue_handle_t queue = nullptr;
  ASSERT_EQ(ze->CommandQueue.pfnCreate(context, device, &queue_desc, &queue), ZE_RESULT_SUCCESS);
  // With flags 0 the fence starts unsignalled, so its later signal can come only from the
  // submission.
  ze_fence_desc_t fence_desc = {ZE_STRUCTURE_TYPE_FENCE_DESC, nullptr, 0};
  ze_fence_handle_t fence = nullptr;
  ASSERT_EQ(ze->Fence.pfnCreate(queue, &fence_desc, &fence), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, fence), ZE_RESULT_SUCCESS);
  while (__atomic_load_n(started, __ATOMIC_ACQUIRE) == 0) std::this_thread::yield();

  // The kernel has not been released yet, so this returns an error after about 50 ms. The queue
  // handle is not used again until a new queue is stored in it.
  EXPECT_EQ(ze->CommandQueue.pfnDestroy(queue), ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE);
  __atomic_store_n(release, 1, __ATOMIC_RELEASE);
  // The fence is signalled although the destroy call gave up, which shows that the submitted work
  // was carried through and not dropped.
  EXPECT_EQ(ze->Fence.pfnHostSynchronize(fence, UINT64_MAX), ZE_RESULT_SUCCESS);
  // The latch: the given-up queue's thread is done with the list.
  while (ze->CommandList.pfnReset(list) == ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE)
    std::this_thread::yield();
  EXPECT_EQ(ze->Fence.pfnDestroy(fence), ZE_RESULT_SUCCESS);

  // A queue whose work ends in time closes as before.
  ASSERT_EQ(ze->CommandQueue.pfnCreate(context, device, &queue_desc, &queue), ZE_RESULT_SUCCESS);
  // The reset in the loop above left the list open and empty, so it can be recorded again for the
  // second queue.
  ASSERT_EQ(ze->CommandList.pfnAppendBarrier(list, nullptr, 0, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
  // No synchronize comes first: destroying the queue waits for the barrier itself, which ends well
  // inside the 50 ms.
  EXPECT_EQ(ze->CommandQueue.pfnDestroy(queue), ZE_RESULT_SUCCESS);
}

// A finite time-out too long to add to the clock still waits for the work, like UINT64_MAX.
TEST_F(ExecutionTest, HugeTimeOutsWaitForTheWork) {
  ScopedDriverConfig slow("launch_delay_us=20000");
  const ze_group_count_t groups = {1, 1, 1};
  // WaitFor in event.h takes both for endless, as each reaches INT64_MAX less the clock's present
  // reading. Added to the clock instead, they would wrap to a deadline in the past.
  for (const uint64_t timeout : {uint64_t{INT64_MAX}, UINT64_MAX - 1}) {
    SCOPED_TRACE(timeout);
    ze_command_queue_handle_t queue = Queue();
    ze_command_list_handle_t list = List();
    ASSERT_EQ(
        ze->CommandList.pfnAppendLaunchKernel(list, Kernel("Empty"), &groups, nullptr, 0, nullptr),
        ZE_RESULT_SUCCESS);
    ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
    ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
    // A wrapped deadline would show here as a not-ready result, because the launch is held back
    // for 20 ms.
    EXPECT_EQ(ze->CommandQueue.pfnSynchronize(queue, timeout), ZE_RESULT_SUCCESS);
  }
}

TEST_F(ExecutionTest, SignalEventRecordsTheKernelTimestamps) {
  constexpr uint64_t kDelayUs = 3000;
  ScopedDriverConfig slow("launch_delay_us=" + std::to_string(kDelayUs));
  ze_device_properties_t props = {};
  ASSERT_EQ(ze->Device.pfnGetProperties(device, &props), ZE_RESULT_SUCCESS);
  // The timestamp flag is required, since the query refuses events of a pool without it. The pool
  // has two places and the event takes index 1, the last valid one.
  ze_event_pool_desc_t pool_desc = {ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr,
                                    ZE_EVENT_POOL_FLAG_KERNEL_TIMESTAMP, 2};
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(ze->EventPool.pfnCreate(context, &pool_desc, 1, &device, &pool), ZE_RESULT_SUCCESS);
  ze_event_desc_t event_desc = {ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 1, 0, 0};
  ze_event_handle_t event = nullptr;
  ASSERT_EQ(ze->Event.pfnCreate(pool, &event_desc, &event), ZE_RESULT_SUCCESS);
  ze_kernel_timestamp_result_t ts = {};
  // An event that has not been signalled has no span yet, so the query must answer not ready.
  EXPECT_EQ(ze->Event.pfnQueryKernelTimestamp(event, &ts), ZE_RESULT_NOT_READY);

  ze_command_list_handle_t list = List();
  const ze_group_count_t groups = {1, 1, 1};
  ASSERT_EQ(
      ze->CommandList.pfnAppendLaunchKernel(list, Kernel("Empty"), &groups, event, 0, nullptr),
      ZE_RESULT_SUCCESS);
  Run(Queue(), list);
  ASSERT_EQ(ze->Event.pfnQueryStatus(event), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->Event.pfnQueryKernelTimestamp(event, &ts), ZE_RESULT_SUCCESS);
  // Only the low bits of the counter are valid, and masking the difference keeps it right across a
  // wrap. With 32 bits, a start of 0xFFFFFFF0 and an end of 0x10 give 0x20 = 32 ticks. The shift
  // needs fewer than 64 valid bits.
  const uint64_t mask = (uint64_t{1} << props.kernelTimestampValidBits) - 1;
  const uint64_t ticks = (ts.global.kernelEnd - ts.global.kernelStart) & mask;
  const uint64_t ns = ticks * props.timerResolution;
  // The delay of 3000 us counts as part of the launch, so the span is at least 3000000 ns. The
  // upper bound of 5 s catches a wrong tick unit or a wrong difference.
  EXPECT_GE(ns, kDelayUs * 1000);
  EXPECT_LT(ns, 5000000000u);
  EXPECT_EQ(ts.context.kernelStart, ts.global.kernelStart);
  // The event goes before its pool because it holds a pointer to it.
  ze->Event.pfnDestroy(event);
  ze->EventPool.pfnDestroy(pool);
}

TEST_F(ExecutionTest, CommandsWaitForTheirEvents) {
  ze_event_pool_desc_t pool_desc = {ZE_STRUCTURE_TYPE_EVENT_POOL_DESC, nullptr,
                                    ZE_EVENT_POOL_FLAG_HOST_VISIBLE, 1};
  ze_event_pool_handle_t pool = nullptr;
  ASSERT_EQ(ze->EventPool.pfnCreate(context, &pool_desc, 1, &device, &pool), ZE_RESULT_SUCCESS);
  ze_event_desc_t event_desc = {ZE_STRUCTURE_TYPE_EVENT_DESC, nullptr, 0, 0, 0};
  ze_event_handle_t event = nullptr;
  ASSERT_EQ(ze->Event.pfnCreate(pool, &event_desc, &event), ZE_RESULT_SUCCESS);
  auto* src = static_cast<uint8_t*>(Shared(16));
  auto* dst = static_cast<uint8_t*>(Shared(16));
  std::memset(src, 7, 16);
  std::memset(dst, 0, 16);
  ze_command_queue_handle_t queue = Queue();
  ze_command_list_handle_t list = List();
  // The last two arguments make the copy wait for one event, which nothing but the host signals
  // below.
  ASSERT_EQ(ze->CommandList.pfnAppendMemoryCopy(list, dst, src, 16, nullptr, 1, &event),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
  // The wait of 10 ms has to run out, since the event is still clear. It also gives a copy that
  // ignored the event time to show itself in dst.
  EXPECT_EQ(ze->CommandQueue.pfnSynchronize(queue, 10000000), ZE_RESULT_NOT_READY);
  EXPECT_EQ(dst[0], 0);
  // Signalling from the host lets the copy go ahead, so the endless wait that follows can return.
  ASSERT_EQ(ze->Event.pfnHostSignal(event), ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandQueue.pfnSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  EXPECT_EQ(dst[15], 7);
  ze->Event.pfnDestroy(event);
  ze->EventPool.pfnDestroy(pool);
}

TEST_F(ExecutionTest, SynchronousQueueAndImmediateListFinishBeforeReturning) {
  auto* src = static_cast<uint8_t*>(Shared(32));
  auto* dst = static_cast<uint8_t*>(Shared(32));
  std::memset(src, 5, 32);
  std::memset(dst, 0, 32);
  // Copies the first half and is checked at once, with no synchronize between, so an immediate
  // list that returned early would be caught.
  ASSERT_EQ(ze->CommandList.pfnAppendMemoryCopy(ImmediateList(), dst, src, 16, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(dst[15], 5);
  ze_command_list_handle_t list = List();
  // Uses the second half, which is still 0, so the check at the end cannot pass on bytes from the
  // first copy.
  ASSERT_EQ(ze->CommandList.pfnAppendMemoryCopy(list, dst + 16, src + 16, 16, nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(ze->CommandList.pfnClose(list), ZE_RESULT_SUCCESS);
  // A synchronous queue returns from the execute call after the work is done, so there is again no
  // synchronize before the check.
  ASSERT_EQ(ze->CommandQueue.pfnExecuteCommandLists(Queue(ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS), 1,
                                                    &list, nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(dst[31], 5);
}

// The target is bytes 8 to 23 and the source bytes 0 to 15, so 8 to 15 belong to both. The error
// comes from the append itself, before anything is executed.
TEST_F(ExecutionTest, OverlappingCopyIsRefused) {
  auto* buffer = static_cast<uint8_t*>(Shared(64));
  EXPECT_EQ(
      ze->CommandList.pfnAppendMemoryCopy(List(), buffer + 8, buffer, 16, nullptr, 0, nullptr),
      ZE_RESULT_ERROR_OVERLAPPING_REGIONS);
}

TEST_F(ExecutionTest, FillRepeatsThePattern) {
  auto* buffer = static_cast<uint8_t*>(Shared(16));
  // Stored in little-endian order, this is the byte sequence 1, 2, 3, 4. Byte 15 is the last of
  // the fourth repeat, 15 % 4 = 3, and so holds 4.
  const uint32_t pattern = 0x04030201;
  ASSERT_EQ(ze->CommandList.pfnAppendMemoryFill(ImmediateList(), buffer, &pattern, 4, 16, nullptr,
                                                0, nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(buffer[15], 4);
  // A size of 15 is not a multiple of the 4-byte pattern, so the fill is refused instead of cut
  // short.
  EXPECT_EQ(ze->CommandList.pfnAppendMemoryFill(ImmediateList(), buffer, &pattern, 4, 15, nullptr,
                                                0, nullptr),
            ZE_RESULT_ERROR_INVALID_SIZE);
}

}  // namespace
}  // namespace varkon::testing
