// Import of shared handles (memfd descriptors) as device memory and as images.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_driver/testing/ze_cpu_fixture.h"
#include "level_zero/ze_image_layout_ext.h"

namespace varkon::testing {
namespace {

// The exporter's side: a memfd mapped into the process, its descriptor as the NT handle.
class SharedFile {
 public:
  // A new memfd is empty, so it gets its size before it is mapped; touching mapped pages beyond
  // the end of a file faults. The name is kept because Mappings() searches for it. The checks are
  // EXPECT because the ASSERT macros return from the function, which a constructor does not allow.
  SharedFile(const char* name, size_t size) : name_(name), size_(size) {
    fd_ = memfd_create(name, MFD_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(ftruncate(fd_, static_cast<off_t>(size)), 0);
    data_ = static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
  }
  // Removes the exporter's own mapping and descriptor. A mapping made by an importer is separate
  // and would keep the pages alive.
  ~SharedFile() {
    munmap(data_, size_);
    close(fd_);
  }
  // The descriptor travels as a pointer-sized value and still belongs to this object, so the
  // handle is valid only while the object lives.
  void* handle() const { return reinterpret_cast<void*>(static_cast<intptr_t>(fd_)); }
  uint8_t* data() const { return data_; }

  // How many mappings of this file the process holds.
  int Mappings() const {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) {
      // Linux lists a memfd mapping as /memfd: followed by its name. This is a substring match, so
      // a name that begins with another test's name would be counted for both. The exporter's own
      // mapping counts as one.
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
  // The result goes into the pNext chain by address, so callers keep it in a local variable that
  // outlives the create or allocate call.
  ze_external_memory_import_win32_handle_t Import(void* handle) {
    return {ZE_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMPORT_WIN32, nullptr,
            ZE_EXTERNAL_MEMORY_TYPE_FLAG_OPAQUE_WIN32, handle, nullptr};
  }
};

TEST_F(ImportTest, DeviceMemorySharesTheExportersPagesAndUnmapsOnFree) {
  SharedFile file("varkon-import-buffer", 8192);
  std::memset(file.data(), 0x5a, 8192);
  // Counted after the memfd was opened, so the exporter's descriptor is part of the baseline.
  const int descriptors = OpenDescriptors();
  ze_external_memory_import_win32_handle_t import = Import(file.handle());
  ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, &import, 0, 0};
  void* ptr = nullptr;
  ASSERT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 8192, 0, device, &ptr), ZE_RESULT_SUCCESS);
  // The mapping alone keeps the pages reachable. The driver must not hold a duplicate of the
  // descriptor after the import.
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // One mapping is the exporter's and the other the driver's.
  EXPECT_EQ(file.Mappings(), 2);
  auto* bytes = static_cast<uint8_t*>(ptr);
  // Checking the last byte shows that the import reaches the end of the 8192 bytes.
  EXPECT_EQ(bytes[8191], 0x5a);
  // No copy: writes on either side show on the other.
  bytes[0] = 1;
  EXPECT_EQ(file.data()[0], 1);
  file.data()[100] = 2;
  EXPECT_EQ(bytes[100], 2);
  ASSERT_EQ(ze->Mem.pfnFree(context, ptr), ZE_RESULT_SUCCESS);
  EXPECT_EQ(file.Mappings(), 1);
  // A higher count would mean a leaked descriptor, a lower one that the driver closed the handle
  // the exporter still owns.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(ImportTest, ImageOverTheSharedPagesReadsTheExportersPixels) {
  constexpr uint32_t kW = 8;
  constexpr uint32_t kH = 4;
  SharedFile file("varkon-import-image", kW * kH * 3 / 2);
  // The largest value is 47 * 3 = 141, so nothing wraps and each byte of the 48-byte frame is
  // distinct.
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
  // The chroma plane is bytes 32 to 47 of the file, directly after the 8 * 4 luma bytes.
  EXPECT_EQ(uv, std::vector<uint8_t>(file.data() + kW * kH, file.data() + kW * kH * 3 / 2));
  const std::vector<uint8_t> luma(kW * kH, 9);
  ASSERT_EQ(ze->CommandList.pfnAppendImageCopyFromMemory(list, y_view, luma.data(), nullptr,
                                                         nullptr, 0, nullptr),
            ZE_RESULT_SUCCESS);
  // This byte held 31 * 3 = 93 before. Reading 9 through the exporter's mapping shows that the
  // upload through the view wrote to the shared pages.
  EXPECT_EQ(file.data()[kW * kH - 1], 9);
  // The image and its two views together add a single mapping.
  EXPECT_EQ(file.Mappings(), 2);
  // The test has not destroyed the two views at this point, and destroying the image must still
  // remove the mapping.
  ASSERT_EQ(ze->Image.pfnDestroy(image), ZE_RESULT_SUCCESS);
  EXPECT_EQ(file.Mappings(), 1);
}

// A frame imported over a texture with wider rows and more rows than the frame: each plane's
// copy out is the frame's part of the texture's plane, and a kernel sampling the image at
// normalised coordinates finds each pixel where the frame has it.
TEST_F(ImportTest, ImportLayoutGivesTheFramesPixelsOfAPitchedTexture) {
  struct Case {
    const char* what;
    ze_image_format_layout_t layout;
    uint32_t pixel_bytes;  // of the first plane
    uint32_t width, height;
    uint32_t row_pitch;       // of the texture, bytes
    uint32_t texture_height;  // rows of the texture's luma plane
  };
  // In the 1088-row textures eight unused rows lie between the planes: with a pitch of 1920 the
  // chroma starts at 1920 * 1088 = 2088960, not at 1920 * 1080 = 2073600. The last case has no
  // padding and matches the packed layout.
  const Case kCases[] = {
      {"8-bit frame in wider rows", ZE_IMAGE_FORMAT_LAYOUT_8, 1, 1920, 8, 2048, 8},
      {"RGBA frame in 2048-pixel rows", ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, 4, 1920, 6, 8192, 6},
      {"NV12 1080p in a 1088-row texture", ZE_IMAGE_FORMAT_LAYOUT_NV12, 1, 1920, 1080, 1920, 1088},
      {"NV12 1080p in a 2048-pitch 1088-row texture", ZE_IMAGE_FORMAT_LAYOUT_NV12, 1, 1920, 1080,
       2048, 1088},
      {"NV12 frame filling its texture", ZE_IMAGE_FORMAT_LAYOUT_NV12, 1, 64, 32, 64, 32},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const bool nv12 = c.layout == ZE_IMAGE_FORMAT_LAYOUT_NV12;
    const size_t luma_bytes = size_t{c.row_pitch} * c.texture_height;
    // The chroma has half the rows at the same pitch, hence half the bytes of the luma.
    const size_t texture_bytes = nv12 ? luma_bytes + luma_bytes / 2 : luma_bytes;
    SharedFile file("varkon-import-layout", texture_bytes);
    for (size_t i = 0; i < texture_bytes; ++i)
      file.data()[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    const uint8_t* chroma = file.data() + luma_bytes;
    ze_external_memory_import_win32_handle_t import = Import(file.handle());
    // The chain runs from the image descriptor to the layout and from there to the import. The
    // last field is the byte offset of the chroma, which must be 0 for a format without a chroma
    // plane.
    const varkon_ze_image_import_layout_t layout = {VARKON_ZE_STRUCTURE_TYPE_IMAGE_IMPORT_LAYOUT,
                                                    &import, c.row_pitch, nv12 ? luma_bytes : 0};
    ze_image_desc_t desc = ImageDesc(c.layout, ZE_IMAGE_FORMAT_TYPE_UINT, c.width, c.height);
    desc.pNext = &layout;
    ze_image_handle_t image = Image(desc);
    ASSERT_NE(image, nullptr);
    ze_image_memory_properties_exp_t properties = {};
    ASSERT_EQ(ze->ImageExp.pfnGetMemoryPropertiesExp(image, &properties), ZE_RESULT_SUCCESS);
    // The pitch reported is that of the texture, 2048 for instance, even when a row of the frame
    // has 1920 bytes.
    EXPECT_EQ(properties.rowPitch, c.row_pitch);

    // The planes as the frame has them, packed, from the texture's bytes.
    const size_t row = size_t{c.width} * c.pixel_bytes;
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < c.height; ++y) {
      const uint8_t* r = file.data() + size_t{y} * c.row_pitch;
      expected.insert(expected.end(), r, r + row);
    }
    const size_t luma_frame = expected.size();
    if (nv12) {
      // A chroma row has width / 2 pixels of two bytes, so it takes width bytes, and there are
      // height / 2 such rows.
      for (uint32_t y = 0; y < c.height / 2; ++y) {
        const uint8_t* r = chroma + size_t{y} * c.row_pitch;
        expected.insert(expected.end(), r, r + c.width);
      }
    }
    std::vector<uint8_t> copied(expected.size(), 0);
    ASSERT_EQ(ze->CommandList.pfnAppendImageCopyToMemory(ImmediateList(), copied.data(), image,
                                                         nullptr, nullptr, 0, nullptr),
              ZE_RESULT_SUCCESS);
    EXPECT_TRUE(copied == expected) << "copy out differs";

    // Kernel reads, nearest at each pixel's centre in normalised coordinates, of every plane.
    struct Plane {
      ze_image_handle_t image;
      uint32_t width, height, channels;
      // Points into expected, which must not grow once the planes are listed, or the pointers
      // would dangle.
      const uint8_t* packed;
    };
    std::vector<Plane> planes;
    // NV12 is sampled through one view per plane, the chroma with two channels at half size. The
    // other formats are sampled through the image itself; their channels are one byte each, so
    // pixel_bytes is also the channel count.
    if (nv12) {
      planes.push_back(
          {PlaneView(image, c.width, c.height, 0), c.width, c.height, 1, expected.data()});
      planes.push_back({PlaneView(image, c.width, c.height, 1), c.width / 2, c.height / 2, 2,
                        expected.data() + luma_frame});
    } else {
      planes.push_back({image, c.width, c.height, c.pixel_bytes, expected.data()});
    }
    ze_sampler_handle_t sampler =
        Sampler(ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_NEAREST, true);
    for (const Plane& p : planes) {
      ze_kernel_handle_t kernel = Kernel("SamplerRead");
      // Four floats are reserved per pixel whatever the channel count, so the comparison below
      // steps by 4 in out but by channels in packed.
      auto* out = static_cast<float*>(Shared(size_t{p.width} * p.height * 4 * sizeof(float)));
      SetArg(kernel, 0, p.image);
      SetArg(kernel, 1, sampler);
      SetArg(kernel, 2, out);
      // The steps follow the frame, not the texture. If the driver scaled by a 2048-pixel row
      // instead of the 1920-pixel frame, the centre of pixel 960 would fall on pixel 1024.
      SetArg(kernel, 3, 1.0f / static_cast<float>(p.width));
      SetArg(kernel, 4, 1.0f / static_cast<float>(p.height));
      SetArg(kernel, 5, 0.0f);
      SetArg(kernel, 6, 0.0f);
      ze_command_list_handle_t list = ImmediateList();
      const ze_group_count_t groups = {p.width, p.height, 1};
      ASSERT_EQ(ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr),
                ZE_RESULT_SUCCESS);
      int wrong = 0;
      for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
          for (uint32_t ch = 0; ch < p.channels; ++ch) {
            // The integer format is read without normalisation: a byte of 200 arrives as 200.0.
            // Floats hold these values exactly, so an exact comparison works.
            const float want = p.packed[(size_t{y} * p.width + x) * p.channels + ch];
            if (out[(size_t{y} * p.width + x) * 4 + ch] != want) ++wrong;
          }
        }
      }
      EXPECT_EQ(wrong, 0) << "values read wrong in a " << p.width << "x" << p.height << " plane";
    }
  }
}

TEST_F(ImportTest, ImportLayoutsThatDoNotFitAreRefused) {
  // The file has 3072 bytes, and the frame tried against it below is 32 by 16 pixels.
  SharedFile file("varkon-import-bad-layout", 64 * 48);
  ze_external_memory_import_win32_handle_t import = Import(file.handle());
  struct Case {
    const char* what;
    ze_image_format_layout_t layout;
    uint64_t row_pitch;
    uint64_t uv_offset;
    bool with_import;
    ze_result_t result;
  };
  // The luma at pitch 64 ends at 64 * 16 = 1024, so chroma at 960 overlaps it. Pitch 256 needs
  // 4096 bytes, more than the file has. Chroma at 2624 starts inside the file but its eight rows
  // run past the end. A pitch of 2^60 times 16 rows is 2^64, which wraps to 0 in 64 bits and would
  // slip through a plain size comparison. The fitting case ends by 1280 + 512 = 1792.
  const Case kCases[] = {
      {"rows narrower than the frame", ZE_IMAGE_FORMAT_LAYOUT_8, 31, 0, true,
       ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"chroma inside the luma", ZE_IMAGE_FORMAT_LAYOUT_NV12, 64, 64 * 15, true,
       ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"a chroma offset without chroma", ZE_IMAGE_FORMAT_LAYOUT_8, 64, 64 * 16, true,
       ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"more rows than the file holds", ZE_IMAGE_FORMAT_LAYOUT_8, 64 * 4, 0, true,
       ZE_RESULT_ERROR_INVALID_SIZE},
      {"chroma past the end of the file", ZE_IMAGE_FORMAT_LAYOUT_NV12, 64, 64 * 41, true,
       ZE_RESULT_ERROR_INVALID_SIZE},
      {"a layout of memory the driver allocates", ZE_IMAGE_FORMAT_LAYOUT_8, 64, 0, false,
       ZE_RESULT_ERROR_INVALID_ARGUMENT},
      {"a huge pitch", ZE_IMAGE_FORMAT_LAYOUT_8, uint64_t{1} << 60, 0, true,
       ZE_RESULT_ERROR_UNSUPPORTED_SIZE},
      {"a fitting layout", ZE_IMAGE_FORMAT_LAYOUT_NV12, 64, 64 * 20, true, ZE_RESULT_SUCCESS},
  };
  for (const Case& c : kCases) {
    const varkon_ze_image_import_layout_t layout = {VARKON_ZE_STRUCTURE_TYPE_IMAGE_IMPORT_LAYOUT,
                                                    c.with_import ? &import : nullptr, c.row_pitch,
                                                    c.uv_offset};
    ze_image_desc_t desc = ImageDesc(c.layout, ZE_IMAGE_FORMAT_TYPE_UINT, 32, 16);
    desc.pNext = &layout;
    ze_image_handle_t image = nullptr;
    EXPECT_EQ(ze->Image.pfnCreate(context, device, &desc, &image), c.result) << c.what;
    if (image != nullptr) ze->Image.pfnDestroy(image);
  }
}

TEST_F(ImportTest, HandlesThatCannotBeMappedAreRefused) {
  SharedFile file("varkon-import-short", 4096);
  ze_external_memory_import_win32_handle_t import = Import(file.handle());
  // desc points at import, so the changes to its handle and flags below apply to the next call
  // without rebuilding the descriptor.
  ze_device_mem_alloc_desc_t desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, &import, 0, 0};
  void* ptr = nullptr;
  // Pages beyond the end of the file would fault when touched.
  EXPECT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 8192, 0, device, &ptr),
            ZE_RESULT_ERROR_INVALID_SIZE);
  import.handle = reinterpret_cast<void*>(intptr_t{1000000});
  // 4096 bytes would fit the file, which leaves the number that is not an open descriptor as the
  // reason for the refusal.
  EXPECT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 4096, 0, device, &ptr),
            ZE_RESULT_ERROR_INVALID_ARGUMENT);
  import.handle = file.handle();
  import.flags = ZE_EXTERNAL_MEMORY_TYPE_FLAG_D3D12_HEAP;
  // Handle and size are valid again, so only the handle type can be refused.
  EXPECT_EQ(ze->Mem.pfnAllocDevice(context, &desc, 4096, 0, device, &ptr),
            ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION);
  // The exporter's mapping is the only one left: none of the three refusals leaves a mapping
  // behind.
  EXPECT_EQ(file.Mappings(), 1);
}

}  // namespace
}  // namespace varkon::testing
