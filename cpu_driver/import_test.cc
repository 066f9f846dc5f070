// Import of shared handles (memfd descriptors) as device memory and as images.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "cpu_driver/testing/ze_cpu_fixture.h"

namespace varkon::testing {
namespace {

// The exporter's side: a memfd mapped into the process, its descriptor as the NT handle.
class SharedFile {
 public:
  SharedFile(const char* name, size_t size) : name_(name), size_(size) {
    fd_ = memfd_create(name, MFD_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(size)), 0);
    data_ = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
  }
  ~SharedFile() {
    munmap(data_, size_);
    close(fd_);
  }
  void* handle() const { return reinterpret_cast<void*>(static_cast<intptr_t>(fd_)); }
  uint8_t* data() const { return data_; }

  // How many mappings of this file the process holds.
  int Mappings() const {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) {
      if (line.find("/memfd:" + name_) != std::string::npos) ++n;
    }
    return n;
  }

 private:
  std::string name_;
  size_t size_;
  int fd_ = -1;
  uint8_t* data_ = nullptr;
};

class ImportTest : public ZeCpuTest {
 protected:
  ze_external_memory_import_win32_handle_t Import(void* handle) {
    return {ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
            ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle, nullptr};
  }
};

TEST_F(ImportTest, DeviceMemorySharesTheExportersPagesAndUnmapsOnFree) {
  SharedFile file("varkon-import-buffer", 8192);
  std::memset(file.data(), 0x5a, 8192);
  const int descriptors = OpenDescriptors();
  ze_external_memory_import_win32_handle_t import = Import(file.handle());
  ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, &import, 0, 0};
  void* ptr = nullptr;
  ASSERT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 8192, 0, device, &ptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(file.Mappings(), 2);
  auto* bytes = static_cast<uint8_t*>(ptr);
  EXPECT_EQ(bytes[8191], 0x5a);
  // No copy: writes on either side show on the other.
  bytes[0] = 1;
  EXPECT_EQ(file.data()[0], 1);
  file.data()[100] = 2;
  EXPECT_EQ(bytes[100], 2);
  ASSERT_EQ(ze->Mem.pfnFree(context, ptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(file.Mappings(), 1);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(ImportTest, ImageOverTheSharedPagesReadsTheExportersPixels) {
  constexpr uint32_t kW = 8;
  constexpr uint32_t kH = 4;
  SharedFile file("varkon-import-image", kW * kH * 3 / 2);
  for (uint32_t i = 0; i < kW * kH * 3 / 2; ++i) file.data()[i] = static_cast<uint8_t>(i * 3);
  ze_external_memory_import_win32_handle_t import = Import(file.handle());
  ze_image_desc_t desc = ImageDesc(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH);
  desc.arraylevels = 1;
  desc.pNext = &import;
  ze_image_handle_t image = nullptr;
  ASSERT_EQ(ze->Image.pfnCreate(context, device, &desc, &image), ZE_RESULT_SUCCESS);
  ze_command_list_handle_t list = ImmediateList();
  ze_image_handle_t y_view = PlaneView(image, kW, kH, 0);
  ze_image_handle_t uv_view = PlaneView(image, kW, kH, 1);
  std::vector<uint8_t> uv(kW * kH / 2, 0);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(list, uv.data(), uv_view, nullptr, nullptr,
                                                       0, nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(uv, std::vector<uint8_t>(file.data() + kW * kH, file.data() + kW * kH * 3 / 2));
  const std::vector<uint8_t> luma(kW * kH, 9);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(list, y_view, luma.data(), nullptr,
                                                         nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  EXPECT_EQ(file.data()[kW * kH - 1], 9);
  EXPECT_EQ(file.Mappings(), 2);
  ASSERT_EQ(ze->Image.pfnDestroy(image), ZE_RESULT_SUCCESS);
  EXPECT_EQ(file.Mappings(), 1);
}

TEST_F(ImportTest, HandlesThatCannotBeMappedAreRefused) {
  SharedFile file("varkon-import-short", 4096);
  ze_external_memory_import_win32_handle_t import = Import(file.handle());
  ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, &import, 0, 0};
  void* ptr = nullptr;
  // Pages beyond the end of the file would fault when touched.
  EXPECT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 8192, 0, device, &ptr),
            ZE_RESULT_ERROR_INVALID_SIZE);
  import.handle = reinterpret_cast<void*>(intptr_t{1000000});
  EXPECT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 4096, 0, device, &ptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  import.handle = file.handle();
  import.flags = ZE_EXTERNAL_MEMORY_TYPE_FLAG_D3D12_HEAP;
  EXPECT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 4096, 0, device, &ptr),
            ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION);
  EXPECT_EQ(file.Mappings(), 1);
}

}  // namespace
}  // namespace varkon::testing
