// Sharing between views: the sharer table, refusals, Direct3D 11 textures imported into Level
// Zero over the same pages (seen by a kernel with no sync, both ways), the import cache, the
// width of an import at the texture's pitch, and host memory shared by the CPU and Level Zero
// views.
#include "memory/interop/memory_sharer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "level_zero/ze_api.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_d3d12.h"
#include "platform/dxgi/adapters.h"
#include "memory/memory_view_l0.h"
#include "memory/testing/view_test.h"
#include "memory/usm/buffer_share.h"
#include "platform/d3d11/d3d11.h"
#include "platform/d3d12/d3d12.h"
#include "platform/wrl/client.h"
#include "varkon_test_kernels_module.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;
using testing::Object;
using testing::Pattern;
using testing::ReadOwn;
using ::testing::SizeIs;
using testing::WriteOwn;

using SharerFunction = Status (*)(Context*, SharedHandleCache*, MemoryViewBase&, MemoryViewBase&);

// Takes the function pointer back out of the std::function that GetMemorySharer returns and
// compares it with the expected sharer. Sharing between the CPU and Level Zero is listed in both
// directions because it sits in the unordered table, while the Direct3D imports work only towards
// Level Zero.
TEST(MemorySharerTableTest, PairsFindTheirSharer) {
  const struct {
    DeviceType from;
    DeviceType to;
    SharerFunction sharer;  // null: none
  } cases[] = {
      {DeviceType::kD3d11, DeviceType::kL0, ImportD3D11NTHandleToL0},
      {DeviceType::kD3d12, DeviceType::kL0, ImportD3D12NTHandleToL0},
      {DeviceType::kCpu, DeviceType::kL0, BufferShareCpuL0},
      {DeviceType::kL0, DeviceType::kCpu, BufferShareCpuL0},
      {DeviceType::kL0, DeviceType::kD3d11, nullptr},
      {DeviceType::kD3d12, DeviceType::kD3d11, nullptr},
      {DeviceType::kCpu, DeviceType::kD3d11, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} to {}", c.from, c.to));
    const MemorySharer sharer = GetMemorySharer(c.from, c.to);
    if (c.sharer == nullptr) {
      EXPECT_FALSE(sharer);
      continue;
    }
    ASSERT_TRUE(sharer);
    // target returns null unless the stored callable has exactly this type, so a lambda wrapped
    // around a sharer in the table would fail the next check.
    const SharerFunction* target = sharer.target<SharerFunction>();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, c.sharer);
  }
  // kCpu has the value 0 and kL0 the value 9, so the sorted pair folds to 0 * 13 + 9. Passing kL0
  // first shows that the order of the arguments has no effect.
  EXPECT_EQ(MakeUnorderedPairKey({DeviceType::kL0, DeviceType::kCpu}), 9u);
  EXPECT_EQ(MakeUnorderedPairKey({DeviceType::kL0, DeviceType::kD3d11}), 2u * 13 + 9);
  // The repeat is dropped before folding; kept, it would give 9 * 13 + 9 = 126.
  EXPECT_EQ(MakeUnorderedPairKey({DeviceType::kL0, DeviceType::kL0}), 9u);
}

// Gives the tests a cache, views of objects and small kernels to run on the imported memory. Each
// helper that runs a kernel goes through Launch, which returns once the kernel has finished, so a
// test can read the result straight away.
class MemorySharerTest : public testing::ViewTest {
 protected:
  void TearDown() override {
    // The cached imports belong to the Level Zero context, so they are released before the base
    // fixture takes its own state down. A test that passes no cache leaves cache_ empty.
    if (context_) ReleaseSharedHandleCache(cache_, Ze().ze_context);
    testing::ViewTest::TearDown();
  }

  DeviceHandle Ze() { return context()->GetDeviceHandle(DeviceType::kL0).value(); }
  template <typename T>
  std::shared_ptr<T> View(const std::shared_ptr<MemoryObject>& object) {
    return getView<T>(context(), object);
  }
  // An L0 view of a new object whose memory comes only from the import.
  std::shared_ptr<MemoryViewL0> ImportTarget(const std::shared_ptr<MemoryObject>& object) {
    // Has to be set before View is called, because the view is made there on first request.
    object->skip_allocate[static_cast<size_t>(DeviceType::kL0)] = true;
    return View<MemoryViewL0>(object);
  }

  // Runs InvertRgba from src into dst over width x height pixels.
  void Invert(ze_image_handle_t src, ze_image_handle_t dst, uint32_t width, uint32_t height) {
    // Rounds up so that a partial block of 256 still gets a group: 300 pixels give (300 + 255) /
    // 256 = 2 groups, 256 pixels give 1.
    Launch("InvertRgba", {(width + 255) / 256, height, 1}, [&](ze_kernel_handle_t kernel) {
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 0, sizeof src, &src), ZE_RESULT_SUCCESS);
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 1, sizeof dst, &dst), ZE_RESULT_SUCCESS);
    });
  }
  // Runs BufferCopy of size bytes from src into dst.
  void CopyBuffer(const void* src, void* dst, uint32_t size) {
    Launch("BufferCopy", {(size + 255) / 256, 1, 1}, [&](ze_kernel_handle_t kernel) {
      // The value passed is the pointer itself, hence &src and the size of a pointer, not of the
      // buffer.
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 0, sizeof src, &src), ZE_RESULT_SUCCESS);
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 1, sizeof dst, &dst), ZE_RESULT_SUCCESS);
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 2, sizeof size, &size), ZE_RESULT_SUCCESS);
    });
  }
  // The pixels of a width x height image as a kernel reads them through a nearest sampler at
  // each pixel's centre in normalised coordinates: four floats each.
  std::vector<float> Sample(ze_image_handle_t image, uint32_t width, uint32_t height) {
    const DeviceHandle ze = Ze();
    // The trailing 1 turns on normalised coordinates, and nearest filtering returns one stored
    // pixel without blending in its neighbours, which lets the tests compare exact bytes.
    const ze_sampler_desc_t sampler_desc = {ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr,
                                            ZE_SAMPLER_ADDRESS_MODE_CLAMP,
                                            ZE_SAMPLER_FILTER_MODE_NEAREST, 1};
    ze_sampler_handle_t sampler = nullptr;
    EXPECT_EQ(zeSamplerCreate(ze.ze_context, ze.ze_device, &sampler_desc, &sampler),
              ZE_RESULT_SUCCESS);
    const ze_device_mem_alloc_desc_t mem_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr,
                                                 0, 0};
    // Four floats for each pixel whatever the image's format: a 16 x 8 plane takes 16 * 8 * 4 * 4
    // = 2048 bytes.
    const size_t bytes = size_t{width} * height * 4 * sizeof(float);
    void* out = nullptr;
    EXPECT_EQ(zeMemAllocDevice(ze.ze_context, &mem_desc, bytes, 0, ze.ze_device, &out),
              ZE_RESULT_SUCCESS);
    Launch("SamplerRead", {width, height, 1}, [&](ze_kernel_handle_t kernel) {
      // Steps of one pixel in normalised coordinates. At a width of 16 the step is 0.0625, which
      // puts the centre of the first pixel at 0.03125.
      const float scale[2] = {1.0f / static_cast<float>(width), 1.0f / static_cast<float>(height)};
      const float zero = 0.0f;
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 0, sizeof image, &image), ZE_RESULT_SUCCESS);
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 1, sizeof sampler, &sampler), ZE_RESULT_SUCCESS);
      EXPECT_EQ(zeKernelSetArgumentValue(kernel, 2, sizeof out, &out), ZE_RESULT_SUCCESS);
      for (uint32_t i = 3; i < 5; ++i) {
        EXPECT_EQ(zeKernelSetArgumentValue(kernel, i, sizeof(float), &scale[i - 3]),
                  ZE_RESULT_SUCCESS);
      }
      for (uint32_t i = 5; i < 7; ++i)
        EXPECT_EQ(zeKernelSetArgumentValue(kernel, i, sizeof zero, &zero), ZE_RESULT_SUCCESS);
    });
    std::vector<float> values(bytes / sizeof(float));
    std::memcpy(values.data(), out, bytes);  // device memory of this driver is host memory
    zeMemFree(ze.ze_context, out);
    zeSamplerDestroy(sampler);
    return values;
  }
  // Builds the module, the kernel and an immediate command list anew for each run and destroys
  // them afterwards. set_arguments is called with the kernel before the launch. The ASSERT checks
  // return from Launch alone, so after a failure a caller such as Sample carries on with the
  // failure recorded.
  template <typename SetArguments>
  void Launch(const char* name, ze_group_count_t groups, SetArguments set_arguments) {
    const DeviceHandle ze = Ze();
    ze_module_desc_t module_desc = {ZE_STRUCTURE_TYPE_MODULE_DESC,
                                    nullptr,
                                    ZE_MODULE_FORMAT_NATIVE,
                                    varkon_test_kernels_module_size,
                                    varkon_test_kernels_module,
                                    "",
                                    nullptr};
    ze_module_handle_t module = nullptr;
    ASSERT_EQ(zeModuleCreate(ze.ze_context, ze.ze_device, &module_desc, &module, nullptr),
              ZE_RESULT_SUCCESS);
    ze_kernel_desc_t kernel_desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, name};
    ze_kernel_handle_t kernel = nullptr;
    ASSERT_EQ(zeKernelCreate(module, &kernel_desc, &kernel), ZE_RESULT_SUCCESS);
    set_arguments(kernel);
    EXPECT_EQ(zeKernelSetGroupSize(kernel, 1, 1, 1), ZE_RESULT_SUCCESS);
    // Synchronous mode makes the append call return only when the kernel is done. That is why no
    // fence or event is needed, why the list can be destroyed right after, and why callers may
    // read the output at once.
    const ze_command_queue_desc_t list_desc = {
        ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
        ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    ze_command_list_handle_t list = nullptr;
    ASSERT_EQ(zeCommandListCreateImmediate(ze.ze_context, ze.ze_device, &list_desc, &list),
              ZE_RESULT_SUCCESS);
    EXPECT_EQ(zeCommandListAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    zeCommandListDestroy(list);
    zeKernelDestroy(kernel);
    zeModuleDestroy(module);
  }

  SharedHandleCache cache_;
};

// Works on its own copy, so the argument a test passes stays usable for later comparisons. A byte
// of 15 becomes 240, and the alpha channel is flipped like the others.
std::vector<uint8_t> Inverted(std::vector<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(~b);
  return bytes;
}

// Walks through the refusals of ShareMemoryView in the order it checks them: a missing view, equal
// types, then a pair without a sharer. The numeric codes are those of kNullPointer (-13),
// kInvalidArguments (-3) and kUnsupported (-6).
TEST_F(MemorySharerTest, RefusesExpiredViewsOneTypeAndPairsWithoutASharer) {
  const auto object = Object({8, 8}, MemoryFormat::kRgba);
  const auto cpu = View<MemoryViewCPU>(object);
  const auto d3d11 = View<MemoryViewD3D11>(object);
  EXPECT_EQ(ShareMemoryView(context(), nullptr, std::weak_ptr<MemoryViewBase>(), cpu).code(), -13);
  EXPECT_EQ(ShareMemory(context(), nullptr, cpu, cpu).code(), -3);
  EXPECT_THAT(log_.Matching("view type is the same! (cpu, cpu)"), SizeIs(1));
  EXPECT_EQ(ShareMemory(context(), nullptr, cpu, d3d11).code(), -6);
  EXPECT_THAT(log_.Matching("sharing between cpu and d3d11 is not supported!"), SizeIs(1));
  const auto l0 = View<MemoryViewL0>(object);
  // These calls skip the table. The Direct3D 11 import looks at the context first, so it fails
  // before it touches either view.
  EXPECT_EQ(ImportD3D11NTHandleToL0(nullptr, nullptr, *d3d11, *l0).code(), -13);
  EXPECT_EQ(BufferShareCpuL0(nullptr, nullptr, *cpu, *l0).code(), -13);
}

// Checks one import in three steps: the kernel reads what the view wrote, then what the bare
// device wrote, and at last writes into the texture itself.
TEST_F(MemorySharerTest, ImportedTextureIsTheSamePagesBothWays) {
  constexpr uint32_t kWidth = 300, kHeight = 6;
  const auto object = Object({kHeight, kWidth}, MemoryFormat::kRgba);
  const auto d3d11 = View<MemoryViewD3D11>(object);
  const std::vector<uint8_t> frame = Pattern(kWidth * kHeight * 4, 1);
  WriteOwn(*d3d11, frame);
  const auto l0 = ImportTarget(object);
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, l0).ok());
  EXPECT_TRUE(l0->IsSharedWith(DeviceType::kD3d11));
  EXPECT_EQ(l0->GetPlaneImage(0), nullptr);

  const auto out = Object({kHeight, kWidth}, MemoryFormat::kRgba);
  const auto result = View<MemoryViewL0>(out);
  auto* imported = static_cast<ze_image_handle_t>(l0->NativeHandle());
  auto* inverted = static_cast<ze_image_handle_t>(result->NativeHandle());
  Invert(imported, inverted, kWidth, kHeight);
  // The kernel wrote through the raw image handle, which the view has no part in, so the test has
  // to tell the view that its memory is new before reading it.
  ASSERT_TRUE(result->MarkAsNew().ok());
  EXPECT_EQ(ReadOwn(*result, frame.size()), Inverted(frame));

  // A write on the Direct3D 11 device alone, with no view involved, reaches the kernel.
  ComPtr<ID3D11Device> device = context()->GetDeviceHandle(DeviceType::kD3d11).value().d3d11_device;
  ComPtr<ID3D11DeviceContext> immediate;
  device->GetImmediateContext(immediate.GetAddressOf());
  const std::vector<uint8_t> second = Pattern(frame.size(), 2);
  immediate->UpdateSubresource(static_cast<ID3D11Resource*>(d3d11->NativeHandle()), 0, nullptr,
                               second.data(), kWidth * 4, 0);
  // Neither d3d11 nor l0 is told about the new bytes. The result can match second only if the
  // image and the texture share their memory.
  Invert(imported, inverted, kWidth, kHeight);
  ASSERT_TRUE(result->MarkAsNew().ok());
  EXPECT_EQ(ReadOwn(*result, frame.size()), Inverted(second));

  // And a kernel's write into the import is what the texture holds.
  Invert(inverted, imported, kWidth, kHeight);
  std::vector<uint8_t> texture(frame.size());
  Memory host;
  host.data = texture.data();
  host.size = texture.size();
  host.strides = Shape{kWidth * 4, texture.size()};
  ASSERT_TRUE(d3d11->download(host).ok());
  // inverted holds the complement of second, and inverting it once more gives second back: 15,
  // 240, 15.
  EXPECT_EQ(texture, second);
}

// Shares one texture with two views to see a single import, then replaces the texture to see that
// the cache entry of the old one is not used for it.
TEST_F(MemorySharerTest, CacheImportsEachTextureOnceAndNeverAStaleOne) {
  const auto object = Object({4, 8}, MemoryFormat::kRgba);
  auto d3d11 = View<MemoryViewD3D11>(object);
  WriteOwn(*d3d11, Pattern(128, 3));
  // The targets need objects of their own, because getView would return the same L0 view twice for
  // one object.
  const auto first_object = Object({4, 8}, MemoryFormat::kRgba);
  const auto second_object = Object({4, 8}, MemoryFormat::kRgba);
  const auto first = ImportTarget(first_object);
  const auto second = ImportTarget(second_object);
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, first).ok());
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, second).ok());
  EXPECT_THAT(log_.Matching("D3D11 memory share cache miss"), SizeIs(1));
  EXPECT_EQ(first->NativeHandle(), second->NativeHandle());
  EXPECT_EQ(cache_.d3d11_images.size(), 1u);

  // The texture is released and another made, quite possibly at the same address: its
  // import must be its own.
  const void* old_address = d3d11->NativeHandle();
  // The new texture carries no private data, so ImportSerial stamps a new serial and the lookup
  // misses even if the address is the same.
  ASSERT_TRUE(d3d11->Release().ok());
  ASSERT_TRUE(d3d11->Allocate().ok());
  const std::vector<uint8_t> fresh = Pattern(128, 4);
  WriteOwn(*d3d11, fresh);
  const auto third_object = Object({4, 8}, MemoryFormat::kRgba);
  const auto third = ImportTarget(third_object);
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, third).ok());
  EXPECT_THAT(log_.Matching("D3D11 memory share cache miss"), SizeIs(2));
  // first still holds the old image through its release callback, so that handle is still in use
  // and cannot come back for the new import.
  EXPECT_NE(third->NativeHandle(), first->NativeHandle());
  ASSERT_TRUE(third->MarkAsNew().ok());
  EXPECT_EQ(ReadOwn(*third, 128), fresh);
  RecordProperty("texture_address_reused", old_address == d3d11->NativeHandle() ? 1 : 0);
}

TEST_F(MemorySharerTest, WithoutACacheEachImportIsOwnedByItsView) {
  const auto object = Object({4, 8}, MemoryFormat::kRgba);
  const auto d3d11 = View<MemoryViewD3D11>(object);
  const auto first_object = Object({4, 8}, MemoryFormat::kRgba);
  const auto second_object = Object({4, 8}, MemoryFormat::kRgba);
  const auto first = ImportTarget(first_object);
  const auto second = ImportTarget(second_object);
  ASSERT_TRUE(ShareMemory(context(), nullptr, d3d11, first).ok());
  ASSERT_TRUE(ShareMemory(context(), nullptr, d3d11, second).ok());
  EXPECT_NE(first->NativeHandle(), second->NativeHandle());
  EXPECT_TRUE(log_.Matching("cache miss").empty());
  // Each view frees its own image when it goes; the sanitizer builds catch a double free.
}

// Follows the plane views from the cache entry to the destination view and then reads them in two
// ways, through the view's download and through a kernel.
TEST_F(MemorySharerTest, Nv12ImportCarriesBothPlaneViews) {
  // 16 x 8 luma bytes and 8 x 4 chroma pairs make 128 + 64 = 192 bytes.
  const auto object = Object({8, 16}, MemoryFormat::kNv12);
  const auto d3d11 = View<MemoryViewD3D11>(object);
  const std::vector<uint8_t> frame = Pattern(object->GetByteSize(), 5);
  WriteOwn(*d3d11, frame);
  const auto l0 = ImportTarget(object);
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, l0).ok());
  EXPECT_EQ(l0->GetKind(), L0MemoryKind::kImage2dNv12);
  EXPECT_NE(l0->GetPlaneImage(0), nullptr);
  EXPECT_NE(l0->GetPlaneImage(1), nullptr);
  const auto& entry = cache_.d3d11_images.begin()->second;
  EXPECT_EQ(entry.plane_y, l0->GetPlaneImage(0));
  EXPECT_EQ(entry.plane_uv, l0->GetPlaneImage(1));
  // Read through the import's planes: the texture's bytes.
  std::vector<uint8_t> read(frame.size());
  Memory host;
  host.data = read.data();
  host.size = read.size();
  ASSERT_TRUE(l0->download(host).ok());
  EXPECT_EQ(read, frame);
  // Kernels read the planes as normalised values, the chroma U first as it lies in memory.
  const std::vector<float> luma = Sample(l0->GetPlaneImage(0), 16, 8);
  // Chroma has half the width and half the height, with one U and V pair for each pixel of this
  // plane.
  const std::vector<float> chroma = Sample(l0->GetPlaneImage(1), 8, 4);
  for (uint32_t y = 0; y < 8; ++y) {
    for (uint32_t x = 0; x < 16; ++x) {
      // Sample returns four floats for each pixel and luma is in the first. At x = 3, y = 2 the
      // float is (2 * 16 + 3) * 4 = 140 and the byte is 35.
      ASSERT_FLOAT_EQ(luma[(y * 16 + x) * 4], frame[y * 16 + x] / 255.0f) << x << "," << y;
    }
  }
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      // Chroma follows the 128 luma bytes in rows of 16. At x = 3, y = 1 that is 128 + 16 + 6 =
      // 150 for U and 151 for V, read from floats 44 and 45.
      const size_t uv = 16 * 8 + y * 16 + x * 2;
      ASSERT_FLOAT_EQ(chroma[(y * 8 + x) * 4], frame[uv] / 255.0f) << x << "," << y;
      ASSERT_FLOAT_EQ(chroma[(y * 8 + x) * 4 + 1], frame[uv + 1] / 255.0f) << x << "," << y;
    }
  }
}

// A view holding a cached NV12 import whose caller binds another texture, touched before the
// next share: it makes memory of its own and leaves the cache's images to the cache, which
// then frees each once.
TEST_F(MemorySharerTest, ARebindLeavesTheCachedImportsPlanesToTheCache) {
  const auto object = Object({8, 16}, MemoryFormat::kNv12);
  object->skip_allocate[static_cast<size_t>(DeviceType::kD3d11)] = true;
  const auto d3d11 = View<MemoryViewD3D11>(object);
  ComPtr<ID3D11Device> device = context()->GetDeviceHandle(DeviceType::kD3d11).value().d3d11_device;
  // A 16 x 8 texture with one mip level and one array slice. An NT handle can be made only for a
  // texture created with the NT handle flag, which Direct3D 11 accepts only together with a
  // sharing flag.
  D3D11_TEXTURE2D_DESC desc = {16, 8, 1, 1, DXGI_FORMAT_NV12, {1, 0}, D3D11_USAGE_DEFAULT,
                               D3D11_BIND_SHADER_RESOURCE, 0,
                               D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE};
  ComPtr<ID3D11Texture2D> first, second;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, first.GetAddressOf()), S_OK);
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, second.GetAddressOf()), S_OK);
  const auto bind = [&](ID3D11Texture2D* texture) {
    InjectInfo inject;
    Memory memory;
    // Cast to the base type before the pointer loses its type, because the import reads the native
    // handle back as an ID3D11Resource.
    memory.data = static_cast<ID3D11Resource*>(texture);
    memory.inject = &inject;
    ASSERT_TRUE(d3d11->Inject(memory, DeviceType::kD3d11).ok());
    ASSERT_TRUE(d3d11->MarkAsNew().ok());
  };
  bind(first.Get());
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, ImportTarget(object)).ok());
  ASSERT_EQ(cache_.d3d11_images.size(), 1u);
  // A copy with its holder, so the handles can still be compared and queried after the rebind.
  const SharedImageEntry entry = cache_.d3d11_images.begin()->second;

  bind(second.Get());
  {
    // The handle request finds the view dangling and gives it memory of its own.
    const auto l0 = View<MemoryViewL0>(object);
    ASSERT_NE(l0, nullptr);
    EXPECT_NE(l0->GetNativeHandle(), nullptr);
    EXPECT_NE(l0->GetPlaneImage(0), entry.plane_y);
    EXPECT_NE(l0->GetPlaneImage(1), entry.plane_uv);
  }
  ze_image_memory_properties_exp_t properties = {};
  EXPECT_EQ(zeImageGetMemoryPropertiesExp(entry.plane_y, &properties), ZE_RESULT_SUCCESS)
      << "the cache's luma view was destroyed by the view";
  EXPECT_EQ(zeImageGetMemoryPropertiesExp(entry.plane_uv, &properties), ZE_RESULT_SUCCESS)
      << "the cache's chroma view was destroyed by the view";
  // Cleared so that only messages from the release count. TearDown would release the cache too
  // late for the check.
  log_.Clear();
  ReleaseSharedHandleCache(cache_, Ze().ze_context);
  EXPECT_THAT(log_.Matching("level zero error"), ::testing::IsEmpty());
}

// Places a frame in a wider texture and follows the row pitch from the Direct3D 11 view through
// the import to the image and the view's strides.
TEST_F(MemorySharerTest, ImportIsAsWideAsTheTexturesPitch) {
  // A 1920-pixel frame in a caller's texture whose rows are 8192 bytes.
  constexpr uint32_t kHeight = 4;
  const auto object = Object({kHeight, 1920}, MemoryFormat::kRgba);
  object->skip_allocate[static_cast<size_t>(DeviceType::kD3d11)] = true;
  const auto d3d11 = View<MemoryViewD3D11>(object);
  ComPtr<ID3D11Device> device = context()->GetDeviceHandle(DeviceType::kD3d11).value().d3d11_device;
  D3D11_TEXTURE2D_DESC desc = {2048,
                               kHeight,
                               1,
                               1,
                               DXGI_FORMAT_R8G8B8A8_UNORM,
                               {1, 0},
                               D3D11_USAGE_DEFAULT,
                               D3D11_BIND_SHADER_RESOURCE,
                               0,
                               D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE};
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);
  InjectInfo inject;
  Memory memory;
  memory.data = static_cast<ID3D11Resource*>(texture.Get());
  memory.inject = &inject;
  ASSERT_TRUE(d3d11->Inject(memory, DeviceType::kD3d11).ok());
  ASSERT_TRUE(d3d11->MarkAsNew().ok());
  // 2048 * 4 bytes from the texture, not the 1920 * 4 = 7680 of the frame.
  EXPECT_EQ(d3d11->GetPitch().first, 8192u);

  const auto l0 = ImportTarget(object);
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, l0).ok());
  ze_image_memory_properties_exp_t properties = {};
  ASSERT_EQ(zeImageGetMemoryPropertiesExp(static_cast<ze_image_handle_t>(l0->NativeHandle()),
                                          &properties),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(properties.rowPitch, 8192u);
  EXPECT_EQ(l0->GetStrides(), Shape({8192, 8192 * kHeight, 8192 * kHeight}));
  // The frame's pixels, packed, through the L0 view's staged lock.
  const std::vector<uint8_t> rows = Pattern(8192 * kHeight, 6);
  ComPtr<ID3D11DeviceContext> immediate;
  device->GetImmediateContext(immediate.GetAddressOf());
  // Writes full texture rows, including the 512 bytes after the frame's 7680, so a copy that took
  // the wrong pitch would pick those up.
  immediate->UpdateSubresource(static_cast<ID3D11Resource*>(texture.Get()), 0, nullptr, rows.data(),
                               8192, 0);
  ASSERT_TRUE(l0->MarkAsNew().ok());
  StatusOr<Memory> packed = l0->Lock(false);
  ASSERT_TRUE(packed.ok()) << packed.status();
  const auto* data = static_cast<const uint8_t*>(packed->data);
  for (uint32_t y = 0; y < kHeight; ++y) {
    // Row 1 starts at byte 7680 in the packed copy and at byte 8192 in the texture, and the
    // padding is left out of the comparison.
    EXPECT_EQ(0, std::memcmp(data + y * 7680, rows.data() + y * 8192, 7680)) << y;
  }
  ASSERT_TRUE(l0->Unlock(*packed).ok());
}

// Frames in callers' textures that are wider (pitch) and taller (NV12 rows) than the frame:
// the import's planes copy out as the frame's part of the texture's planes, and a kernel
// sampling at normalised coordinates reads each pixel where the frame has it.
TEST_F(MemorySharerTest, ImportOfAPitchedTallerTextureGivesTheFramesPixels) {
  struct Case {
    const char* what;
    MemoryFormat format;
    DXGI_FORMAT texture_format;
    uint32_t pixel_bytes;                    // of the first plane
    uint32_t width, height;                  // the frame
    uint32_t texture_width, texture_height;  // the texture
  };
  // The first case has extra pitch only, the second extra rows only, and the third both, which
  // separates a wrong pitch from a wrong chroma offset.
  const Case kCases[] = {
      {"RGBA 1920 in a 2048-wide texture", MemoryFormat::kRgba, DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1920,
       4, 2048, 4},
      {"NV12 1920x1080 in a 1920x1088 texture", MemoryFormat::kNv12, DXGI_FORMAT_NV12, 1, 1920,
       1080, 1920, 1088},
      {"NV12 1920x1080 in a 2048x1088 texture", MemoryFormat::kNv12, DXGI_FORMAT_NV12, 1, 1920,
       1080, 2048, 1088},
  };
  ComPtr<ID3D11Device> device = context()->GetDeviceHandle(DeviceType::kD3d11).value().d3d11_device;
  ComPtr<ID3D11DeviceContext> immediate;
  device->GetImmediateContext(immediate.GetAddressOf());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const bool nv12 = c.format == MemoryFormat::kNv12;
    const auto object = Object({c.height, c.width}, c.format);
    object->skip_allocate[static_cast<size_t>(DeviceType::kD3d11)] = true;
    const auto d3d11 = View<MemoryViewD3D11>(object);
    D3D11_TEXTURE2D_DESC desc = {c.texture_width,
                                 c.texture_height,
                                 1,
                                 1,
                                 c.texture_format,
                                 {1, 0},
                                 D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE,
                                 0,
                                 D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE};
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, texture.GetAddressOf()), S_OK);
    InjectInfo inject;
    Memory memory;
    memory.data = static_cast<ID3D11Resource*>(texture.Get());
    memory.inject = &inject;
    ASSERT_TRUE(d3d11->Inject(memory, DeviceType::kD3d11).ok());
    ASSERT_TRUE(d3d11->MarkAsNew().ok());
    const uint32_t pitch = c.texture_width * c.pixel_bytes;
    ASSERT_EQ(d3d11->GetPitch().first, pitch);
    // NV12 adds half as many chroma rows after the luma: 1088 * 3 / 2 = 1632.
    const size_t texture_rows = nv12 ? c.texture_height * 3 / 2 : c.texture_height;
    const std::vector<uint8_t> bytes = Pattern(size_t{pitch} * texture_rows, 11);
    immediate->UpdateSubresource(static_cast<ID3D11Resource*>(texture.Get()), 0, nullptr,
                                 bytes.data(), pitch, 0);

    const auto l0 = ImportTarget(object);
    ASSERT_TRUE(ShareMemory(context(), &cache_, d3d11, l0).ok());
    struct Plane {
      ze_image_handle_t image;
      uint32_t width, height, pixel_bytes;
      const uint8_t* texture;  // the plane's first row in the texture
    };
    std::vector<Plane> planes;
    if (nv12) {
      planes.push_back({static_cast<ze_image_handle_t>(l0->GetPlaneImage(0)), c.width, c.height, 1,
                        bytes.data()});
      // Chroma starts after the texture's rows and not the frame's: at a pitch of 2048 that is
      // 2048 * 1088 = 2228224 and not 2048 * 1080 = 2211840. Its pixels are two bytes wide, so 960
      // of them fill 1920 bytes.
      planes.push_back({static_cast<ze_image_handle_t>(l0->GetPlaneImage(1)), c.width / 2,
                        c.height / 2, 2, bytes.data() + size_t{pitch} * c.texture_height});
    } else {
      planes.push_back({static_cast<ze_image_handle_t>(l0->NativeHandle()), c.width, c.height,
                        c.pixel_bytes, bytes.data()});
    }
    const DeviceHandle ze = Ze();
    const ze_command_queue_desc_t list_desc = {
        ZE_STRUCTURE_TYPE_COMMAND_QUEUE_DESC, nullptr, 0, 0, 0, ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS,
        ZE_COMMAND_QUEUE_PRIORITY_NORMAL};
    ze_command_list_handle_t list = nullptr;
    ASSERT_EQ(zeCommandListCreateImmediate(ze.ze_context, ze.ze_device, &list_desc, &list),
              ZE_RESULT_SUCCESS);
    for (const Plane& p : planes) {
      ASSERT_NE(p.image, nullptr);
      const size_t row = size_t{p.width} * p.pixel_bytes;
      std::vector<uint8_t> expected;
      for (uint32_t y = 0; y < p.height; ++y) {
        // Steps by the texture's pitch but keeps only the frame's bytes, which gives the packed
        // layout that the image copy below writes.
        const uint8_t* r = p.texture + size_t{y} * pitch;
        expected.insert(expected.end(), r, r + row);
      }
      std::vector<uint8_t> copied(expected.size(), 0);
      ASSERT_EQ(zeCommandListAppendImageCopyToMemory(list, copied.data(), p.image, nullptr, nullptr,
                                                     0, nullptr),
                ZE_RESULT_SUCCESS);
      EXPECT_TRUE(copied == expected) << p.width << "x" << p.height << " plane copies out wrong";
      const std::vector<float> read = Sample(p.image, p.width, p.height);
      size_t wrong = 0;
      for (size_t i = 0; i < expected.size(); ++i) {
        const size_t pixel = i / p.pixel_bytes;
        const size_t channel = i % p.pixel_bytes;
        // Undoes the division by 255 and rounds, because the float may land just beside the whole
        // number. For chroma, byte 5 is pixel 2, channel 1, so it is compared with read[9].
        if (std::lround(read[pixel * 4 + channel] * 255.0f) != expected[i]) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << p.width << "x" << p.height << " plane read wrong by a kernel";
    }
    zeCommandListDestroy(list);
    // Empties the cache between cases. l0 may still be in scope here, because its release callback
    // holds the images by itself.
    ReleaseSharedHandleCache(cache_, Ze().ze_context);
  }
}

TEST_F(MemorySharerTest, HostBufferSharedByTheCpuAndLevelZeroViews) {
  // An image-shaped object: the shared memory is a buffer all the same.
  const auto object = Object({16, 64}, MemoryFormat::kL);
  const auto cpu = View<MemoryViewCPU>(object);
  const std::vector<uint8_t> frame = Pattern(1024, 7);
  WriteOwn(*cpu, frame);
  const auto l0 = View<MemoryViewL0>(object);
  ASSERT_EQ(l0->GetKind(), L0MemoryKind::kImage2d);
  ASSERT_TRUE(ShareMemory(context(), nullptr, cpu, l0).ok());
  // Leaves out messages from before and during the share, so the last check covers only the later
  // write and read.
  log_.Clear();
  EXPECT_EQ(l0->GetKind(), L0MemoryKind::kBuffer);
  EXPECT_EQ(cpu->NativeHandle(), l0->NativeHandle());
  EXPECT_TRUE(cpu->IsSharedWith(DeviceType::kL0));
  EXPECT_TRUE(l0->IsSharedWith(DeviceType::kCpu));
  EXPECT_EQ(0, std::memcmp(l0->NativeHandle(), frame.data(), frame.size()));
  // A host write is what the device pointer holds, with no sync between the two.
  const std::vector<uint8_t> second = Pattern(1024, 8);
  WriteOwn(*cpu, second);
  EXPECT_EQ(0, std::memcmp(l0->NativeHandle(), second.data(), second.size()));
  EXPECT_EQ(ReadOwn(*l0, second.size()), second);
  EXPECT_TRUE(log_.Matching("memory sync: from cpu to l0").empty());
}

TEST_F(MemorySharerTest, SharedHeapImportIsTheSamePagesAndImportedOnce) {
  platform::AdapterConfig adapter = platform::DefaultAdapters()[0];
  // With uma false the heap gives no NT handle, as DeviceHeapsGiveNoHandleToImport shows. The
  // adapter is replaced before the first view is made.
  adapter.uma = true;
  platform::SetAdapters({adapter});
  constexpr uint32_t kBytes = 4096;
  const auto object = Object({1, 1, kBytes}, MemoryFormat::kL, MemoryLayout::kNchw);
  object->usm = true;
  const auto d3d12 = View<MemoryViewD3D12>(object);
  ASSERT_TRUE(d3d12->IsSharedWith(DeviceType::kCpu));
  const auto l0 = ImportTarget(object);
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d12, l0).ok());
  EXPECT_EQ(l0->GetKind(), L0MemoryKind::kBuffer);
  EXPECT_TRUE(l0->IsSharedWith(DeviceType::kD3d12));
  // Written through the Direct3D 12 view's lock, read by a kernel with no sync between.
  const std::vector<uint8_t> frame = Pattern(kBytes, 9);
  WriteOwn(*d3d12, frame);
  const auto out = Object({1, 1, kBytes}, MemoryFormat::kL, MemoryLayout::kNchw);
  const auto copy = View<MemoryViewL0>(out);
  CopyBuffer(l0->NativeHandle(), copy->NativeHandle(), kBytes);
  ASSERT_TRUE(copy->MarkAsNew().ok());
  EXPECT_EQ(ReadOwn(*copy, kBytes), frame);
  // A kernel's write is what the CPU view's buffer holds.
  const std::vector<uint8_t> second = Pattern(kBytes, 10);
  // copy now serves as the source: the kernel moves its bytes into the import, and the CPU view of
  // the first object has to show them.
  WriteOwn(*copy, second);
  CopyBuffer(copy->NativeHandle(), l0->NativeHandle(), kBytes);
  EXPECT_EQ(0, std::memcmp(View<MemoryViewCPU>(object)->NativeHandle(), second.data(), kBytes));

  const auto other_object = Object({1, 1, kBytes}, MemoryFormat::kL, MemoryLayout::kNchw);
  const auto again = ImportTarget(other_object);
  // Same source view, so the heap's serial is found and no second allocation is made, which the
  // single log message below confirms.
  ASSERT_TRUE(ShareMemory(context(), &cache_, d3d12, again).ok());
  EXPECT_EQ(again->NativeHandle(), l0->NativeHandle());
  EXPECT_THAT(log_.Matching("[dx12 cache] Alloc L0 buffer"), SizeIs(1));
}

// Every heap import is freed once: by the cache's owner when the cache keeps it, else by the
// view it went to. Keyed by the heap, a view with no resource of its own is cached too.
TEST_F(MemorySharerTest, HeapImportsAreFreedByTheCacheOrByTheirView) {
  platform::AdapterConfig adapter = platform::DefaultAdapters()[0];
  adapter.uma = true;
  platform::SetAdapters({adapter});
  constexpr uint64_t kBytes = 4096;
  const struct {
    const char* name;
    bool own_resource;  // false: the view holds only the host's heap
    bool cached;
  } cases[] = {
      {"own resource, with a cache", true, true},
      {"heap only, with a cache", false, true},
      {"own resource, without a cache", true, false},
      {"heap only, without a cache", false, false},
  };
  ComPtr<ID3D12Device> device = context()->GetDeviceHandle(DeviceType::kD3d12).value().d3d12_device;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than the 4096 bytes of the frame. The import covers max(4096, 65536) = 65536 bytes,
    // and the shared flag is what allows an NT handle for the heap.
    const D3D12_HEAP_DESC heap_desc = {65536,
                                       {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, 0, 0},
                                       0,
                                       D3D12_HEAP_FLAG_SHARED};
    ComPtr<ID3D12Heap> heap;
    ASSERT_EQ(device->CreateHeap(&heap_desc, IID_PPV_ARGS(&heap)), S_OK);
    auto source = Object({1, 1, kBytes}, MemoryFormat::kL, MemoryLayout::kNchw);
    // With no resource, ImportKey still has the heap to take the serial from, so the cached case
    // works the same.
    source->skip_allocate[static_cast<size_t>(DeviceType::kD3d12)] = !c.own_resource;
    const auto d3d12 = View<MemoryViewD3D12>(source);
    InjectInfo inject;
    inject.type = typeid(ID3D12Heap*);
    Memory memory;
    memory.data = heap.Get();
    memory.size = 65536;
    memory.strides = Shape{kBytes, kBytes};
    memory.inject = &inject;
    ASSERT_TRUE(d3d12->Inject(memory, DeviceType::kD3d12).ok());
    ASSERT_EQ(d3d12->NativeHandle() != nullptr, c.own_resource);
    SharedHandleCache* cache = c.cached ? &cache_ : nullptr;
    std::vector<std::shared_ptr<MemoryObject>> targets;
    std::vector<void*> imports;
    for (int i = 0; i < 2; ++i) {
      // Keeping both objects until targets.clear() keeps the first import allocated. Freed early,
      // its address could return for the second import and the uncached case would compare equal
      // by chance.
      targets.push_back(Object({1, 1, kBytes}, MemoryFormat::kL, MemoryLayout::kNchw));
      const auto l0 = ImportTarget(targets.back());
      ASSERT_TRUE(ShareMemory(context(), cache, d3d12, l0).ok());
      imports.push_back(l0->NativeHandle());
    }
    EXPECT_EQ(cache_.d3d12_buffers.size(), c.cached ? 1u : 0u);
    EXPECT_EQ(imports[0] == imports[1], c.cached);
    log_.Clear();
    // The targets go first because that is when uncached imports are freed by their release
    // callbacks. Cached ones have no callback and go with the cache on the next line.
    targets.clear();
    ReleaseSharedHandleCache(cache_, Ze().ze_context);
    // Nothing was freed twice, and the driver knows none of the imports any more.
    EXPECT_THAT(log_.Matching("ZE_RESULT_ERROR"), ::testing::IsEmpty());
    for (void* import : imports) {
      // Freeing again is the probe: an invalid argument means the pointer is no longer an
      // allocation, so the import was already freed.
      EXPECT_EQ(zeMemFree(Ze().ze_context, import), ZE_RESULT_ERROR_INVALID_ARGUMENT)
          << "an import was left allocated";
    }
  }
}

// The import fails at the null NT handle, which ShareMemory passes on as kUnsupported. By then the
// heap may carry a serial, but the cache is written only after a successful allocation and so
// stays empty.
TEST_F(MemorySharerTest, DeviceHeapsGiveNoHandleToImport) {
  platform::AdapterConfig adapter = platform::DefaultAdapters()[0];
  adapter.uma = false;
  platform::SetAdapters({adapter});
  const auto object = Object({1, 1, 4096}, MemoryFormat::kL, MemoryLayout::kNchw);
  const auto d3d12 = View<MemoryViewD3D12>(object);
  const auto l0 = ImportTarget(object);
  EXPECT_EQ(ShareMemory(context(), &cache_, d3d12, l0).code(), -6);
  EXPECT_THAT(log_.Matching("Fail to create NT handle from d3d12 texture"), SizeIs(1));
  EXPECT_TRUE(cache_.d3d12_buffers.empty());
}

}  // namespace
}  // namespace varkon
