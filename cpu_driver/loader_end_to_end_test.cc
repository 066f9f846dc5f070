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
  // The CPU driver has to answer a request for GPU drivers only, which goes with the device type
  // checked below.
  ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
  uint32_t count = 0;
  // With a null array the call just reports the count, which then sizes the vector for the second
  // call.
  ASSERT_EQ(zeDriverGet(&count, nullptr), ZE_RESULT_SUCCESS);
  ASSERT_GE(count, 1u);
  std::vector<ze_driver_handle_t> drivers(count);
  ASSERT_EQ(zeDriverGet(&count, drivers.data()), ZE_RESULT_SUCCESS);
  // As input the count limits how many handles are written, so 1 makes a single variable enough.
  uint32_t devices = 1;
  ze_device_handle_t device = nullptr;
  ASSERT_EQ(zeDeviceGet(drivers[0], &devices, &device), ZE_RESULT_SUCCESS);
  ze_device_properties_t props = {};
  // Level Zero reads stype to recognise the structure, so it is set before the call.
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
  // Shared allocations can be used by the host and the device, so the test fills and reads them
  // through plain pointers with no copy commands.
  ASSERT_EQ(zeMemAllocShared(context, &device_desc, &host_desc, 300, 0, device, &src),
            ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeMemAllocShared(context, &device_desc, &host_desc, 300, 0, device, &dst),
            ZE_RESULT_SUCCESS);
  std::memset(src, 0x3c, 300);
  // The destination starts with a value other than 0x3c, so a kernel that never ran cannot pass
  // the check at the end.
  std::memset(dst, 0, 300);
  const uint32_t size = 300;
  // A buffer argument is passed as the address of the pointer variable and the size of a pointer.
  // Passing src itself would hand over the first bytes of the buffer as if they were an address.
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
  // A list must be closed before a queue may execute it.
  ASSERT_EQ(zeCommandListClose(list), ZE_RESULT_SUCCESS);
  ASSERT_EQ(zeCommandQueueExecuteCommandLists(queue, 1, &list, nullptr), ZE_RESULT_SUCCESS);
  // The queue is asynchronous, so submission may return before the kernel has run. This wait has
  // to come before dst is read and before anything the kernel uses is destroyed.
  ASSERT_EQ(zeCommandQueueSynchronize(queue, UINT64_MAX), ZE_RESULT_SUCCESS);
  // This is the last of the 300 bytes, so a launch that stops short of the end leaves 0 here.
  EXPECT_EQ(static_cast<uint8_t*>(dst)[299], 0x3c);

  // Objects go before the context they were created in. A failed ASSERT above returns from the
  // test and skips this cleanup.
  zeCommandListDestroy(list);
  zeCommandQueueDestroy(queue);
  zeKernelDestroy(kernel);
  zeModuleDestroy(module);
  zeMemFree(context, src);
  zeMemFree(context, dst);
  zeContextDestroy(context);
}

}  // namespace

namespace {

// A context, the device and an immediate list on the installed driver, reached through the
// loader; commands appended to the list have run when the append returns.
class MemoryCommandsThroughLoaderTest : public ::testing::Test {
 protected:
  // Each handle is needed to make the next one. A failed ASSERT here makes GoogleTest skip the
  // test body but still run TearDown.
  void SetUp() override {
    ASSERT_EQ(zeInit(ZE_INIT_FLAG_GPU_ONLY), ZE_RESULT_SUCCESS);
    uint32_t count = 1;
    ASSERT_EQ(zeDriverGet(&count, &driver_), ZE_RESULT_SUCCESS);
    // The call before may have written the count back, so it is set again to ask for one device.
    count = 1;
    ASSERT_EQ(zeDeviceGet(driver_, &count, &device_), ZE_RESULT_SUCCESS);
    ze_context_desc_t context_desc = {ZE_STRUCTURE_TYPE_CONTEXT_DESC, nullptr, 0};
    ASSERT_EQ(zeContextCreate(driver_, &context_desc, &context_), ZE_RESULT_SUCCESS);
    // In synchronous mode an append returns after its command has finished. The helpers and tests
    // depend on this: they read results and release their buffers without any wait.
    ze_command_queue_desc_t desc = {
        ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
        ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    ASSERT_EQ(zeCommandListCreateImmediate(context_, device_, &desc, &list_), ZE_RESULT_SUCCESS);
  }
  // Images and the list go before the context that holds them. The null checks cover a SetUp that
  // failed halfway; driver and device handles are not the caller's to destroy.
  void TearDown() override {
    for (ze_image_handle_t image : images_) zeImageDestroy(image);
    if (list_ != nullptr) zeCommandListDestroy(list_);
    if (context_ != nullptr) zeContextDestroy(context_);
  }

  // A 2D image of one-byte pixels whose pixel (x, y) holds seed + y * width + x.
  ze_image_handle_t MakeImage(uint32_t width, uint32_t height, uint8_t seed) {
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format.layout = ZE_IMAGE_FORMAT_LAYOUT_8;
    desc.format.type = ZE_IMAGE_FORMAT_TYPE_UINT;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    ze_image_handle_t image = nullptr;
    // EXPECT is used because ASSERT returns without a value, which a function returning a handle
    // cannot do.
    EXPECT_EQ(zeImageCreate(context_, device_, &desc, &image), ZE_RESULT_SUCCESS);
    // Registered before the upload, so TearDown destroys the image even when the upload fails.
    images_.push_back(image);
    std::vector<uint8_t> pixels(size_t{width} * height);
    // The value is the pixel's index plus the seed, modulo 256. The tests use 48 pixels with seeds
    // 0, 50 and 100, which give 0 to 47, 50 to 97 and 100 to 147: no wrap and no value common to
    // two images of different seeds.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(seed + i);
    // pixels is a local buffer that is gone after the return, so the upload must have completed by
    // then.
    EXPECT_EQ(zeCommandListAppendImageCopyFromMemory(list_, image, pixels.data(), nullptr, nullptr,
                                                     0, nullptr),
              ZE_RESULT_SUCCESS);
    return image;
  }

  // Reads the whole image back as packed rows, so pixel (x, y) is at y * width + x. The caller has
  // to pass the image's real size, as the copy without a region is not bounded by the vector.
  std::vector<uint8_t> Pixels(ze_image_handle_t image, uint32_t width, uint32_t height) {
    std::vector<uint8_t> pixels(size_t{width} * height);
    EXPECT_EQ(zeCommandListAppendImageCopyToMemory(list_, pixels.data(), image, nullptr, nullptr, 0,
                                                   nullptr),
              ZE_RESULT_SUCCESS);
    return pixels;
  }

  ze_driver_handle_t driver_ = nullptr;
  ze_device_handle_t device_ = nullptr;
  ze_context_handle_t context_ = nullptr;
  ze_command_list_handle_t list_ = nullptr;
  std::vector<ze_image_handle_t> images_;
};

TEST_F(MemoryCommandsThroughLoaderTest, MemoryFill) {
  struct Case {
    std::vector<uint8_t> pattern;
    size_t size;
    ze_result_t result;
  };
  // A fill needs a power-of-two pattern and a whole number of patterns: 62 bytes hold 31 patterns
  // of two and 48 hold three of sixteen. Six bytes are one and a half patterns of four. They are
  // exactly two patterns of three, so there the pattern size alone is refused.
  const Case kCases[] = {
      {{0x00}, 64, ZE_RESULT_SUCCESS},
      {{0xa5}, 1, ZE_RESULT_SUCCESS},
      {{0x01, 0x02}, 62, ZE_RESULT_SUCCESS},
      {{0x11, 0x22, 0x33, 0x44}, 64, ZE_RESULT_SUCCESS},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 48, ZE_RESULT_SUCCESS},
      {{0x01, 0x02, 0x03, 0x04}, 6, ZE_RESULT_ERROR_INVALID_SIZE},  // not whole patterns
      {{0x01, 0x02, 0x03}, 6, ZE_RESULT_ERROR_INVALID_SIZE},        // not a power of two
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pattern.size() << "-byte pattern over " << c.size);
    // The longest fill is 64 bytes, which leaves at least 16 guard bytes behind it. No pattern
    // contains 0xee, so a write past the end is visible.
    std::vector<uint8_t> memory(80, 0xee);
    ASSERT_EQ(zeCommandListAppendMemoryFill(list_, memory.data(), c.pattern.data(),
                                            c.pattern.size(), c.size, nullptr, 0, nullptr),
              c.result);
    for (size_t i = 0; i < memory.size(); ++i) {
      // After a refused fill no byte counts as filled, so the whole buffer must still hold 0xee.
      // In the 62-byte case byte 61 is pattern[61 % 2] = 0x02 and byte 62 is untouched.
      const bool filled = c.result == ZE_RESULT_SUCCESS && i < c.size;
      ASSERT_EQ(memory[i], filled ? c.pattern[i % c.pattern.size()] : 0xee) << "byte " << i;
    }
  }
}

TEST_F(MemoryCommandsThroughLoaderTest, ImageCopyRegion) {
  struct Case {
    ze_image_region_t dst;
    ze_image_region_t src;
    ze_result_t result;
  };
  // The second case moves source pixel (4, 3), value 3 * 8 + 4 = 28, to index 2 * 8 + 1 = 17. The
  // third writes the very last pixel, index 47. In the fourth both regions have six pixels, so
  // comparing areas would not be enough. In the last 6 + 3 = 9 exceeds the width of 8.
  const Case kCases[] = {
      {{0, 0, 0, 8, 6, 1}, {0, 0, 0, 8, 6, 1}, ZE_RESULT_SUCCESS},
      {{1, 2, 0, 3, 2, 1}, {4, 3, 0, 3, 2, 1}, ZE_RESULT_SUCCESS},
      {{7, 5, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}, ZE_RESULT_SUCCESS},
      {{0, 0, 0, 3, 2, 1}, {0, 0, 0, 2, 3, 1}, ZE_RESULT_ERROR_INVALID_ARGUMENT},  // sizes differ
      {{6, 0, 0, 3, 1, 1}, {0, 0, 0, 3, 1, 1}, ZE_RESULT_ERROR_INVALID_ARGUMENT},  // past the edge
  };
  constexpr uint32_t kWidth = 8;
  constexpr uint32_t kHeight = 6;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "dst " << c.dst.originX << "," << c.dst.originY << " src "
                                    << c.src.originX << "," << c.src.originY);
    // New images for each case keep the result of one copy out of the next. Their value ranges are
    // disjoint, so any pixel shows which image it came from.
    ze_image_handle_t src = MakeImage(kWidth, kHeight, 0);
    ze_image_handle_t dst = MakeImage(kWidth, kHeight, 100);
    const std::vector<uint8_t> before = Pixels(dst, kWidth, kHeight);
    ASSERT_EQ(
        zeCommandListAppendImageCopyRegion(list_, dst, src, &c.dst, &c.src, nullptr, 0, nullptr),
        c.result);
    std::vector<uint8_t> expected = before;
    if (c.result == ZE_RESULT_SUCCESS) {
      for (uint32_t y = 0; y < c.dst.height; ++y) {
        for (uint32_t x = 0; x < c.dst.width; ++x) {
          // The source was made with seed 0, so its pixel value equals its index and can be
          // computed without reading the image.
          expected[(c.dst.originY + y) * kWidth + c.dst.originX + x] =
              static_cast<uint8_t>((c.src.originY + y) * kWidth + c.src.originX + x);
        }
      }
    }
    // For a refused copy expected is still the earlier content, so this also checks that nothing
    // was written before the refusal.
    EXPECT_EQ(Pixels(dst, kWidth, kHeight), expected);
  }
}

TEST_F(MemoryCommandsThroughLoaderTest, ImageCopyToAndFromMemoryWithPitches) {
  struct Case {
    ze_image_region_t region;
    uint32_t row_pitch;  // 0: packed rows
    ze_result_t result;
  };
  // Pitch 13 leaves 5 unused bytes after each 8-byte row, and pitch 16 leaves 12 after the 4-byte
  // rows of the smaller region. Pitch 7 is one byte short of a row.
  const Case kCases[] = {
      {{0, 0, 0, 8, 6, 1}, 0, ZE_RESULT_SUCCESS},
      {{0, 0, 0, 8, 6, 1}, 8, ZE_RESULT_SUCCESS},
      {{0, 0, 0, 8, 6, 1}, 13, ZE_RESULT_SUCCESS},
      {{2, 1, 0, 4, 3, 1}, 16, ZE_RESULT_SUCCESS},
      {{0, 0, 0, 8, 6, 1}, 7, ZE_RESULT_ERROR_INVALID_ARGUMENT},  // a row does not fit
  };
  constexpr uint32_t kWidth = 8;
  constexpr uint32_t kHeight = 6;
  constexpr uint8_t kUntouched = 0xee;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "region at " << c.region.originX << "," << c.region.originY
                                    << " pitch " << c.row_pitch);
    // Works out the pitch that 0 stands for. Pixels are one byte, so the region's width is also
    // its row size in bytes. The calls below still get the 0 itself, so the driver's own handling
    // of it is tested.
    const uint32_t pitch = c.row_pitch != 0 ? c.row_pitch : c.region.width;
    ze_image_handle_t image = MakeImage(kWidth, kHeight, 0);
    // Eight guard bytes follow the last row: pitch 13 gives 13 * 6 + 8 = 86 bytes.
    std::vector<uint8_t> memory(size_t{pitch} * c.region.height + 8, kUntouched);
    ASSERT_EQ(zeCommandListAppendImageCopyToMemoryExt(list_, memory.data(), image, &c.region,
                                                      c.row_pitch, 0, nullptr, 0, nullptr),
              c.result);
    if (c.result != ZE_RESULT_SUCCESS) {
      // The upload must refuse the same pitch with the same result. There is no downloaded data to
      // check, so the case ends here.
      EXPECT_EQ(zeCommandListAppendImageCopyFromMemoryExt(list_, image, memory.data(), &c.region,
                                                          c.row_pitch, 0, nullptr, 0, nullptr),
                c.result);
      continue;
    }
    for (size_t i = 0; i < memory.size(); ++i) {
      const size_t y = i / pitch;
      const size_t x = i % pitch;
      // Guard bytes give a y of at least the region's height and gap bytes an x of at least its
      // width; both must be untouched. With pitch 8, byte 48 has y = 6 and is already a guard
      // byte.
      const bool inside = y < c.region.height && x < c.region.width;
      // In the region at (2, 1) with pitch 16, byte 17 is x = 1, y = 1, so it must hold pixel 2 *
      // 8 + 2 + 1 = 19.
      const uint8_t pixel =
          static_cast<uint8_t>((c.region.originY + y) * kWidth + c.region.originX + x);
      ASSERT_EQ(memory[i], inside ? pixel : kUntouched) << "byte " << i;
    }
    // Back into a second image, over its own pixels: only the region changes.
    for (uint8_t& byte : memory) byte = static_cast<uint8_t>(byte ^ 0xff);
    // Flipping turned pixel values 0 to 47 into 255 to 208 and the 0xee gaps into 0x11. Neither
    // occurs in the 50 to 97 of this image, so a pixel written outside the region, or one taken
    // from a gap, shows up.
    ze_image_handle_t other = MakeImage(kWidth, kHeight, 50);
    std::vector<uint8_t> expected = Pixels(other, kWidth, kHeight);
    ASSERT_EQ(zeCommandListAppendImageCopyFromMemoryExt(list_, other, memory.data(), &c.region,
                                                        c.row_pitch, 0, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    for (uint32_t y = 0; y < c.region.height; ++y) {
      for (uint32_t x = 0; x < c.region.width; ++x) {
        // Rows are taken from memory at the pitch but placed in the image at its width. Pixels
        // outside the region keep what was read from the image before the upload.
        expected[(c.region.originY + y) * kWidth + c.region.originX + x] =
            memory[size_t{y} * pitch + x];
      }
    }
    EXPECT_EQ(Pixels(other, kWidth, kHeight), expected);
  }
}

}  // namespace
