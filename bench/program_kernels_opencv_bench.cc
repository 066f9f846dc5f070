// The image kernels of the embedded programs on the CPU Level Zero driver, each beside the
// nearest OpenCV call on the same number of threads, at 1920x1080. A kernel's bytes per second
// count what it reads and writes once, so they compare with BM_MemoryBoundAllDriverThreads, a
// copy split over the same threads that counts both its reads and its writes.
//
// The driver's launches use every hardware thread unless VARKON_ZE_CPU_TEST_CONFIG says
// "threads=N", and OpenCV is set to that many. Of the OpenCV calls, cv::Mat::copyTo is a
// single-threaded memcpy, and cv::split and cv::Mat::convertTo run on one thread; the others use
// OpenCV's pool. Where OpenCV has no call for a layout the nearest one is used: an RGBA frame to
// I420 for rgb2nv12, a 3-channel bilateral filter for the 4-channel joint bilateral blur, the luma
// plane alone for the NV12 joint bilateral blur.
//
// The CPU column is the process's CPU time, all threads together: the work a frame costs,
// which another load on the machine changes less than the real time.
//
// Pairs are meant to be run interleaved, which spreads the machine's other load over both:
//   varkon_bench --benchmark_filter=Program --benchmark_enable_random_interleaving=true
//                --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/ze_bench_device.h"
#include "varkon_program_blend_module.h"
#include "varkon_program_color_convert_module.h"
#include "varkon_program_copy_surface_module.h"
#include "varkon_program_flatten_module.h"
#include "varkon_program_gaussian_blur_module.h"
#include "varkon_program_jbl_blur_module.h"
#include "varkon_program_min_conv2d_module.h"
#include "varkon_program_perspective_trans_module.h"
#include "varkon_program_resize_module.h"

namespace {

// Times each embedded image kernel and an OpenCV counterpart from one table of pairs, registered
// during static initialisation. The first run of a kernel benchmark calls its setup, which uploads
// the inputs, binds the arguments and records one launch in a closed command list; RunKernel
// caches that list and runs it once per iteration. The OpenCV side likewise caches a closure that
// owns its matrices, so neither side times its preparation. A setup step that fails yields a
// Prepared with a null list, which turns into a skipped benchmark.
constexpr int kW = 1920;
constexpr int kH = 1080;
constexpr int kOutW = 1280;
constexpr int kOutH = 720;
// Side in pixels of the work-groups in most launches; Resize and Perspective use other shapes. No
// group size is set on the kernels here, so these numbers have to agree with the kernels' own, or
// a launch would cover too few or too many pixels.
constexpr int kTile = 8;

// The driver's thread count: "threads=N" of its test configuration, else every hardware thread.
int Threads() {
  const char* config = std::getenv("VARKON_ZE_CPU_TEST_CONFIG");
  const char* key = config != nullptr ? std::strstr(config, "threads=") : nullptr;
  // The offset 8 is the length of "threads=". atoi stops at the first character that is not a
  // digit, so "threads=6" followed by other settings gives 6. A missing key, a zero or text
  // without a number gives 0 and falls through to the hardware count.
  const int configured = key != nullptr ? std::atoi(key + 8) : 0;
  if (configured > 0) return configured;
  // hardware_concurrency may return 0 when the count is unknown. The floor of 1 keeps the result
  // usable as a divisor in the memory bound benchmark.
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Rounds up, so a partly filled last group is still launched: 1081 pixels in tiles of 8 give 1088
// / 8 = 136 groups. The sizes used here divide exactly, for example 1920 / 8 = 240 and 1080 / 8 =
// 135.
int Groups(int size, int tile) { return (size + tile - 1) / tile; }

// The driver with a context and an asynchronous queue, made once; the objects live as long as
// the process.
class Gpu : public varkon::bench::ZeBenchDevice {
 public:
  // The object is never deleted, so no destructor runs at exit while the cached command lists
  // still depend on its context.
  static Gpu& Get() {
    static Gpu* gpu = new Gpu();
    return *gpu;
  }
  bool ok() const { return ok_; }

  // Builds a module from a native binary and takes one kernel from it, or returns null if the
  // module cannot be built. Every call makes a new module and kernel, so arguments set by one
  // setup do not disturb another. A module has to outlive its kernels, and nothing here destroys
  // it.
  ze_kernel_handle_t Kernel(const unsigned char* bytes, size_t size, const char* name) {
    ze_module_desc_t desc = {
        ZE_STRUCTURE_TYPE_MODULE_DESC,         nullptr, ZE_MODULE_FORMAT_NATIVE, size, bytes,
        "-vc-codegen -vc-use-plain-2d-images", nullptr};
    ze_module_handle_t module = nullptr;
    if (ze->Module.pfnCreate(context, device, &desc, &module, nullptr) != ZE_RESULT_SUCCESS)
      return nullptr;
    ze_kernel_desc_t kdesc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, name};
    ze_kernel_handle_t kernel = nullptr;
    ze->Kernel.pfnCreate(module, &kdesc, &kernel);
    return kernel;
  }

  // Creates a 2D image and, if data is given, fills it before returning. With null data the
  // contents stay undefined, which suits outputs. The upload goes through the synchronous
  // immediate list, so the caller's matrix may be released as soon as the setup returns.
  ze_image_handle_t Image(ze_image_format_layout_t layout, ze_image_format_type_t type, int w,
                          int h, const void* data) {
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    // Set for inputs as well as outputs, so one description serves both; a kernel may not write to
    // an image created without it.
    desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format = {layout,
                   type,
                   ZE_IMAGE_FORMAT_SWIZZLE_R,
                   ZE_IMAGE_FORMAT_SWIZZLE_G,
                   ZE_IMAGE_FORMAT_SWIZZLE_B,
                   ZE_IMAGE_FORMAT_SWIZZLE_A};
    desc.width = static_cast<uint64_t>(w);
    desc.height = static_cast<uint32_t>(h);
    desc.depth = 1;
    ze_image_handle_t image = nullptr;
    ze->Image.pfnCreate(context, device, &desc, &image);
    if (image != nullptr && data != nullptr) {
      // The null region means the whole image, read from tightly packed memory. Freshly allocated
      // matrices are continuous and fit this; a matrix with padded rows would be uploaded skewed.
      // For NV12 the data holds w * h * 3 / 2 bytes.
      ze->CommandList.pfnAppendImageCopyFromMemory(immediate_, image, data, nullptr, nullptr, 0,
                                                    nullptr);
    }
    return image;
  }

  // The Y (0) or UV (1) plane of an NV12 image of w x h.
  ze_image_handle_t Plane(ze_image_handle_t nv12, int w, int h, uint32_t plane) {
    // The view has no pixels of its own: what a kernel writes through it lands in the NV12 image,
    // which therefore has to outlive the view.
    ze_image_view_planar_exp_desc_t planar = {ZE_STRUCTURE_TYPE_IMAGE_VIEW_PLANAR_EXP_DESC, nullptr,
                                              plane};
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.pNext = &planar;
    desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format = {plane == 0 ? ZE_IMAGE_FORMAT_LAYOUT_8 : ZE_IMAGE_FORMAT_LAYOUT_8_8,
                   ZE_IMAGE_FORMAT_TYPE_UINT,
                   ZE_IMAGE_FORMAT_SWIZZLE_R,
                   ZE_IMAGE_FORMAT_SWIZZLE_G,
                   ZE_IMAGE_FORMAT_SWIZZLE_B,
                   ZE_IMAGE_FORMAT_SWIZZLE_A};
    // Chroma has half the width and half the height, with two 8-bit channels per pixel. For a
    // 1920x1080 frame plane 1 is 960x540.
    desc.width = static_cast<uint64_t>(plane == 0 ? w : w / 2);
    desc.height = static_cast<uint32_t>(plane == 0 ? h : h / 2);
    desc.depth = 1;
    ze_image_handle_t view = nullptr;
    ze->ImageExp.pfnViewCreateExp(context, device, &desc, nv12, &view);
    return view;
  }

  ze_sampler_handle_t LinearSampler() {
    // The final 1 selects normalised coordinates, so kernels address the image from 0 to 1 instead
    // of in pixels. Clamping repeats the edge pixel for positions outside the image.
    ze_sampler_desc_t desc = {ZE_STRUCTURE_TYPE_SAMPLER_DESC, nullptr,
                              ZE_SAMPLER_ADDRESS_MODE_CLAMP, ZE_SAMPLER_FILTER_MODE_LINEAR, 1};
    ze_sampler_handle_t s = nullptr;
    ze->Sampler.pfnCreate(context, device, &desc, &s);
    return s;
  }

  // Allocates memory that host and device reach through the same pointer, aligned to 64 bytes, and
  // clears it from the host. Clearing also touches the whole buffer before the timed launches.
  // Returns null if the allocation fails; the memory is not freed.
  void* Shared(size_t bytes) {
    ze_device_mem_alloc_desc_t d = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
    ze_host_mem_alloc_desc_t h = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
    void* p = nullptr;
    ze->Mem.pfnAllocShared(context, &d, &h, bytes, 64, device, &p);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
  }

  // The size handed to the driver is that of the deduced type, so the type at the call has to
  // match the kernel's parameter exactly. That is why callers write int32_t{0}, uint32_t{0} or
  // uint8_t{0}. Image handles and pointers go the same way, by the address of the handle or
  // pointer.
  template <class T>
  bool Arg(ze_kernel_handle_t k, uint32_t index, const T& value) {
    return ze->Kernel.pfnSetArgumentValue(k, index, sizeof(T), &value) == ZE_RESULT_SUCCESS;
  }
  // Takes the size explicitly, for an argument passed as a block of bytes such as the 36-byte
  // matrix in Perspective.
  bool ArgBytes(ze_kernel_handle_t k, uint32_t index, size_t size, const void* value) {
    return ze->Kernel.pfnSetArgumentValue(k, index, size, value) == ZE_RESULT_SUCCESS;
  }

  // Records one launch in a list of its own and closes it, after which it can be executed
  // repeatedly. gx and gy count groups, not pixels. The append captures the kernel's current
  // arguments, so they must all be set beforehand. Returns null if the append is refused, which
  // RunKernel reports as a failed setup.
  ze_command_list_handle_t Launch(ze_kernel_handle_t kernel, int gx, int gy) {
    ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ze_command_list_handle_t list = nullptr;
    ze->CommandList.pfnCreate(context, device, &desc, &list);
    const ze_group_count_t groups = {static_cast<uint32_t>(gx), static_cast<uint32_t>(gy), 1};
    if (ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr) !=
        ZE_RESULT_SUCCESS) {
      return nullptr;
    }
    ze->CommandList.pfnClose(list);
    return list;
  }

 private:
  Gpu() {
    if (ze == nullptr) return;
    // In synchronous mode an append returns only when the work is done. Image relies on this when
    // its callers drop their source matrices; an asynchronous list could still be reading freed
    // memory.
    const ze_command_queue_desc_t sync_desc = QueueDesc(ZE_COMMAND_QUEUE_MODE_SYNCHRONOUS);
    ok_ = ze->CommandList.pfnCreateImmediate(context, device, &sync_desc, &immediate_) ==
              ZE_RESULT_SUCCESS &&
          queue != nullptr;
  }

  ze_command_list_handle_t immediate_ = nullptr;
  // Stays false if the driver, the immediate list or the base class's queue is unavailable;
  // RunKernel then skips before any setup runs.
  bool ok_ = false;
};

cv::Mat RandomMat(int rows, int cols, int type, double lo, double hi) {
  cv::Mat m(rows, cols, type);
  // Resetting the generator on every call makes the data repeatable: two calls with the same
  // shape, type and range return equal matrices, whatever ran before. A setup and its OpenCV
  // reference can thus build equal inputs independently.
  cv::theRNG().state = 1234;
  cv::randu(m, lo, hi);
  return m;
}

cv::Mat RandomBytes(int rows, int cols, int channels) {
  // The upper bound of randu is exclusive, so 256 gives the full byte range 0 to 255.
  return RandomMat(rows, cols, CV_8UC(channels), 0, 256);
}
cv::Mat RandomUnit(int rows, int cols) { return RandomMat(rows, cols, CV_32FC1, 0.0, 1.0); }

// An NV12 frame of kW x kH: luma rows, then the interleaved chroma rows.
cv::Mat RandomNv12() { return RandomBytes(kH * 3 / 2, kW, 1); }

// The weight table of the blur programs: nine taps for luma, RGBA and float, five for chroma.
std::vector<float> BlurTable(float sigma) {
  // Entries 0 to 8 hold the nine luma taps and 9 to 13 the five chroma taps; the remaining five
  // stay zero. Each group of taps sums to 1, so a blur keeps the overall brightness.
  std::vector<float> table(19, 0.0f);
  cv::Mat luma = cv::getGaussianKernel(9, sigma, CV_32F);
  // The chroma plane has half the resolution, so half the sigma covers the same area of the
  // picture: 2 for luma becomes 1 for chroma.
  cv::Mat chroma = cv::getGaussianKernel(5, sigma / 2, CV_32F);
  for (int i = 0; i < 9; ++i) table[i] = luma.at<float>(i);
  for (int i = 0; i < 5; ++i) table[9 + i] = chroma.at<float>(i);
  return table;
}

// Feeds both the kernels' weight table and the OpenCV calls, so changing it changes the two sides
// together.
constexpr float kSigma = 2.0f;

// One kernel launch prepared by a setup function: the closed list, and the bytes a launch
// reads and writes.
struct Prepared {
  // Null marks a setup that failed. The list refers to the kernel, images and buffers its setup
  // made, so those must stay alive as long as the list is run.
  ze_command_list_handle_t list = nullptr;
  int64_t bytes = 0;
};

using Setup = std::function<Prepared(Gpu&)>;

// Runs one prepared launch per iteration and reports the bytes moved. The library may call this
// several times for one benchmark, while it searches for an iteration count and again for each
// repetition, so the setup result is cached across calls.
void RunKernel(benchmark::State& state, const Setup& setup) {
  Gpu& gpu = Gpu::Get();
  if (!gpu.ok()) {
    state.SkipWithError("CPU driver not available");
    return;
  }
  static std::vector<std::pair<const Setup*, Prepared>> cache;
  Prepared prepared;
  // The key is the address of the Setup inside the table from Pairs(). It stays valid only because
  // that table does not change after it is built.
  auto found = std::find_if(cache.begin(), cache.end(),
                            [&](const auto& entry) { return entry.first == &setup; });
  if (found != cache.end()) {
    prepared = found->second;
  } else {
    prepared = setup(gpu);
    // A failed setup is cached too, so later calls skip at once without trying again.
    cache.emplace_back(&setup, prepared);
  }
  if (prepared.list == nullptr) {
    state.SkipWithError("kernel setup failed");
    return;
  }
  for (auto _ : state) {
    if (!gpu.Run(prepared.list)) state.SkipWithError("launch failed");
  }
  state.counters["threads"] = Threads();
  state.SetBytesProcessed(state.iterations() * prepared.bytes);
}

// Times a closure that owns its inputs and outputs. The outputs persist between iterations, so
// OpenCV allocates them at most on the first call and reuses them afterwards.
void RunOpenCv(benchmark::State& state, const std::function<void()>& call, int64_t bytes) {
  // The thread count is a process-wide OpenCV setting, so it is put back after the loop and does
  // not leak into other benchmarks.
  const int previous = cv::getNumThreads();
  cv::setNumThreads(Threads());
  for (auto _ : state) {
    call();
    // Makes the compiler treat the written pixels as observed, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(previous);
  state.counters["threads"] = Threads();
  state.SetBytesProcessed(state.iterations() * bytes);
}

// Kernel setups. Each makes its images once and keeps them for the process.

// The blur's tap table in shared memory, kept for the process.
const float* BlurWeights(Gpu& gpu) {
  const std::vector<float> table = BlurTable(kSigma);
  // Each call allocates a new table, 19 * 4 = 76 bytes, so every blur setup has its own copy. The
  // kernel receives the pointer itself, which is why the table must outlast the setup.
  auto* weights = static_cast<float*>(gpu.Shared(table.size() * sizeof(float)));
  std::copy(table.begin(), table.end(), weights);
  return weights;
}

// One image of one layout through `name`: blur_rgb, blur_y or blur_f.
Prepared GaussianBlurPlane(Gpu& gpu, const char* name, ze_image_format_layout_t layout,
                           ze_image_format_type_t type, const cv::Mat& in, int64_t bytes) {
  ze_kernel_handle_t k = gpu.Kernel(varkon_program_gaussian_blur_module,
                                    varkon_program_gaussian_blur_module_size, name);
  const float* weights = BlurWeights(gpu);
  // The chain stops at the first failure, so without a kernel no images are made. Arguments 0 and
  // 1 are the input and output, 2 is the weight table, and the four integers below take 3 to 6.
  bool ok = k != nullptr && gpu.Arg(k, 0, gpu.Image(layout, type, kW, kH, in.data)) &&
            gpu.Arg(k, 1, gpu.Image(layout, type, kW, kH, nullptr)) && gpu.Arg(k, 2, weights);
  const int32_t ints[] = {0, 0, kW, kH};
  for (uint32_t i = 0; i < 4; ++i) ok = ok && gpu.Arg(k, 3 + i, ints[i]);
  if (!ok) return {};
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), bytes};
}

Prepared GaussianBlurNv12(Gpu& gpu) {
  const cv::Mat in = RandomNv12();
  ze_kernel_handle_t k = gpu.Kernel(varkon_program_gaussian_blur_module,
                                    varkon_program_gaussian_blur_module_size, "blur_nv12");
  const float* weights = BlurWeights(gpu);
  ze_image_handle_t src =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data);
  ze_image_handle_t dst =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  // This kernel takes whole NV12 images and gets each handle twice, at 0 and 1 for the source and
  // at 2 and 3 for the destination. The joint bilateral kernel takes separate plane views instead.
  bool ok = k != nullptr && gpu.Arg(k, 0, src) && gpu.Arg(k, 1, src) && gpu.Arg(k, 2, dst) &&
            gpu.Arg(k, 3, dst) && gpu.Arg(k, 4, weights);
  const int32_t ints[] = {0, 0, kW, kH};
  for (uint32_t i = 0; i < 4; ++i) ok = ok && gpu.Arg(k, 5 + i, ints[i]);
  if (!ok) return {};
  // NV12 stores 1.5 bytes per pixel, so one read and one write make 3, or 6,220,800 bytes per
  // launch.
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * 3};
}

// The joint bilateral blur with a guide that varies, so that the range weights matter.
Prepared JointBilateral(Gpu& gpu, const char* name) {
  // The kernel name decides the image formats below. A name that matches none of the three, such
  // as blur_y, is treated as a single 8-bit channel.
  const bool nv12 = std::strcmp(name, "blur_nv12") == 0;
  const bool rgba = std::strcmp(name, "blur_rgb") == 0;
  const bool floats = std::strcmp(name, "blur_f") == 0;
  ze_kernel_handle_t k =
      gpu.Kernel(varkon_program_jbl_blur_module, varkon_program_jbl_blur_module_size, name);
  if (k == nullptr) return {};
  const float* weights = BlurWeights(gpu);
  const cv::Mat guide_data = RandomUnit(kH, kW);
  ze_image_handle_t guide =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, guide_data.data);
  bool ok = true;
  // Index of the first argument after the images: 5 for NV12, whose planes are bound separately,
  // and 3 for the other layouts. The weights and two integers follow from there.
  uint32_t next = 0;
  int64_t bytes = int64_t{kW} * kH * 4;  // the guide
  if (nv12) {
    const cv::Mat in = RandomNv12();
    ze_image_handle_t src =
        gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data);
    ze_image_handle_t dst =
        gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
    ok = gpu.Arg(k, 0, gpu.Plane(src, kW, kH, 0)) && gpu.Arg(k, 1, gpu.Plane(src, kW, kH, 1)) &&
         gpu.Arg(k, 2, guide) && gpu.Arg(k, 3, gpu.Plane(dst, kW, kH, 0)) &&
         gpu.Arg(k, 4, gpu.Plane(dst, kW, kH, 1));
    next = 5;
    bytes += int64_t{kW} * kH * 3;
  } else {
    const ze_image_format_layout_t layout = rgba     ? ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8
                                            : floats ? ZE_IMAGE_FORMAT_LAYOUT_32
                                                     : ZE_IMAGE_FORMAT_LAYOUT_8;
    const ze_image_format_type_t type =
        floats ? ZE_IMAGE_FORMAT_TYPE_FLOAT : ZE_IMAGE_FORMAT_TYPE_UINT;
    const cv::Mat in = floats ? RandomUnit(kH, kW) : RandomBytes(kH, kW, rgba ? 4 : 1);
    ok = gpu.Arg(k, 0, gpu.Image(layout, type, kW, kH, in.data)) && gpu.Arg(k, 1, guide) &&
         gpu.Arg(k, 2, gpu.Image(layout, type, kW, kH, nullptr));
    next = 3;
    // Input and output together with the guide: 4 + 8 = 12 bytes per pixel for RGBA and for float,
    // 4 + 2 = 6 for luma. The OpenCV references have no guide, and their byte counts leave it out.
    bytes += int64_t{kW} * kH * 2 * (rgba || floats ? 4 : 1);
  }
  ok = ok && gpu.Arg(k, next, weights) && gpu.Arg(k, next + 1, int32_t{0}) &&
       gpu.Arg(k, next + 2, int32_t{0});
  if (!ok) return {};
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), bytes};
}

// 1920x1080 to 1280x720, bilinear, through a clamping sampler with normalised coordinates.
Prepared Resize(Gpu& gpu, const char* name) {
  const bool nv12 = std::strcmp(name, "resize_nv12") == 0;
  const bool floats = std::strcmp(name, "resize_f") == 0;
  ze_kernel_handle_t k =
      gpu.Kernel(varkon_program_resize_module, varkon_program_resize_module_size, name);
  if (k == nullptr) return {};
  bool ok = gpu.Arg(k, 0, gpu.LinearSampler());
  uint32_t next = 0;
  int64_t bytes = 0;
  if (nv12) {
    const cv::Mat in = RandomNv12();
    ze_image_handle_t dst =
        gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kOutW, kOutH, nullptr);
    // The source is UNORM because linear filtering works on normalised values, while the
    // destination is UINT because the kernel stores integer bytes. The source is bound as one NV12
    // image and the destination as two plane views.
    ok = ok &&
         gpu.Arg(
             k, 1,
             gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UNORM, kW, kH, in.data)) &&
         gpu.Arg(k, 2, gpu.Plane(dst, kOutW, kOutH, 0)) &&
         gpu.Arg(k, 3, gpu.Plane(dst, kOutW, kOutH, 1));
    next = 4;
    // Input and output differ in size, so they are added before scaling: (2,073,600 + 921,600) * 3
    // / 2 = 4,492,800 bytes.
    bytes = (int64_t{kW} * kH + int64_t{kOutW} * kOutH) * 3 / 2;
  } else {
    const ze_image_format_layout_t layout =
        floats ? ZE_IMAGE_FORMAT_LAYOUT_32 : ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8;
    const cv::Mat in = floats ? RandomUnit(kH, kW) : RandomBytes(kH, kW, 4);
    ok = ok &&
         gpu.Arg(k, 1,
                 gpu.Image(layout, floats ? ZE_IMAGE_FORMAT_TYPE_FLOAT : ZE_IMAGE_FORMAT_TYPE_UNORM,
                           kW, kH, in.data)) &&
         gpu.Arg(k, 2,
                 gpu.Image(layout, floats ? ZE_IMAGE_FORMAT_TYPE_FLOAT : ZE_IMAGE_FORMAT_TYPE_UINT,
                           kOutW, kOutH, nullptr));
    next = 3;
    bytes = (int64_t{kW} * kH + int64_t{kOutW} * kOutH) * 4;
  }
  // These fill arguments next to next + 7. The zero after them is passed as a single byte, since
  // the driver is told the size of the type.
  const int32_t ints[] = {0, 0, kW, kH, kW, kH, kOutW, kOutH};
  for (uint32_t i = 0; i < 8; ++i) ok = ok && gpu.Arg(k, next + i, ints[i]);
  ok = ok && gpu.Arg(k, next + 8, uint8_t{0});
  if (!ok) return {};
  // The two kinds of kernel use different group shapes. NV12 runs 16x1 groups, 80 by 720 of them;
  // the others run 8x2 groups, 160 by 360. Either way 1280x720 output pixels are covered exactly.
  return nv12 ? Prepared{gpu.Launch(k, Groups(kOutW, 16), kOutH), bytes}
              : Prepared{gpu.Launch(k, Groups(kOutW, 8), Groups(kOutH, 2)), bytes};
}

Prepared Rgb2Nv12(Gpu& gpu) {
  const cv::Mat in = RandomBytes(kH, kW, 4);
  ze_kernel_handle_t k = gpu.Kernel(varkon_program_color_convert_module,
                                    varkon_program_color_convert_module_size, "rgb2nv12");
  ze_image_handle_t dst =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  const bool ok =
      k != nullptr &&
      gpu.Arg(
          k, 0,
          gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data)) &&
      gpu.Arg(k, 1, gpu.Plane(dst, kW, kH, 0)) && gpu.Arg(k, 2, gpu.Plane(dst, kW, kH, 1)) &&
      gpu.Arg(k, 3, int32_t{1}) && gpu.Arg(k, 4, int32_t{0}) && gpu.Arg(k, 5, int32_t{0});
  if (!ok) return {};
  // Four bytes read as RGBA and 1.5 written as NV12 are 5.5 per pixel, written as 11 / 2 to stay
  // in integers: 11,404,800 bytes. Nv122Rgb moves the same amount the other way.
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * 11 / 2};
}

Prepared Nv122Rgb(Gpu& gpu) {
  const cv::Mat in = RandomNv12();
  ze_kernel_handle_t k = gpu.Kernel(varkon_program_color_convert_module,
                                    varkon_program_color_convert_module_size, "nv122rgb");
  ze_image_handle_t src =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, in.data);
  // Reads the NV12 frame through its two plane views and writes an RGBA image. The seven integers
  // below go to arguments 3 to 9.
  bool ok = k != nullptr && gpu.Arg(k, 0, gpu.Plane(src, kW, kH, 0)) &&
            gpu.Arg(k, 1, gpu.Plane(src, kW, kH, 1)) &&
            gpu.Arg(k, 2,
                    gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH,
                              nullptr));
  const int32_t ints[] = {1, 0, 0, kW, kH, 0, 0};
  for (uint32_t i = 0; i < 7; ++i) ok = ok && gpu.Arg(k, 3 + i, ints[i]);
  if (!ok) return {};
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * 11 / 2};
}

Prepared MinConv(Gpu& gpu, const char* name) {
  const cv::Mat in = RandomUnit(kH, kW);
  ze_kernel_handle_t k =
      gpu.Kernel(varkon_program_min_conv2d_module, varkon_program_min_conv2d_module_size, name);
  const bool ok =
      k != nullptr &&
      gpu.Arg(k, 0,
              gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, in.data)) &&
      gpu.Arg(k, 1,
              gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, nullptr)) &&
      gpu.Arg(k, 2, int32_t{kW}) && gpu.Arg(k, 3, int32_t{kH});
  if (!ok) return {};
  // One float read and one written per pixel, whatever the window size: a 5x5 window reads each
  // input pixel many times, but the pixel is counted once.
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * 8};
}

// A small rotation about the centre with a slight perspective, as a 3x3 matrix from output
// pixel centres to input pixels (column-major as the kernel reads it: t0 t3 t6 is the first row).
cv::Matx33f Warp() {
  // The output frame's corners are the starting points and the input positions the targets, so the
  // matrix leads from output to input. The output corner (0, 0), for instance, reads the input at
  // (40, 30).
  const cv::Point2f from[] = {{0, 0}, {kW, 0}, {kW, kH}, {0, kH}};
  const cv::Point2f to[] = {{40, 30}, {kW - 20, 10}, {kW - 60, kH - 20}, {10, kH - 40}};
  cv::Mat m = cv::getPerspectiveTransform(from, to);
  // Scales the matrix so that its last element is 1. Perspective depends on this, because it
  // passes a literal 1 there instead of reading it from the matrix.
  m /= m.at<double>(2, 2);
  cv::Matx33f f;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) f(r, c) = static_cast<float>(m.at<double>(r, c));
  }
  return f;
}

Prepared Perspective(Gpu& gpu, const char* name) {
  const bool nv12 = std::strcmp(name, "ptrans_nv12") == 0;
  const bool floats = std::strcmp(name, "ptrans_float32") == 0;
  ze_kernel_handle_t k = gpu.Kernel(varkon_program_perspective_trans_module,
                                    varkon_program_perspective_trans_module_size, name);
  if (k == nullptr) return {};
  bool ok = gpu.Arg(k, 0, gpu.LinearSampler());
  uint32_t next = 0;
  int64_t bytes = 0;
  if (nv12) {
    const cv::Mat in = RandomNv12();
    ze_image_handle_t dst =
        gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
    // As in Resize, the filtered source is UNORM and the stored destination UINT, with the NV12
    // destination split into two views.
    ok = ok &&
         gpu.Arg(
             k, 1,
             gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UNORM, kW, kH, in.data)) &&
         gpu.Arg(k, 2, gpu.Plane(dst, kW, kH, 0)) && gpu.Arg(k, 3, gpu.Plane(dst, kW, kH, 1));
    next = 4;
    bytes = int64_t{kW} * kH * 3;
  } else {
    const ze_image_format_layout_t layout =
        floats ? ZE_IMAGE_FORMAT_LAYOUT_32 : ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8;
    const cv::Mat in = floats ? RandomUnit(kH, kW) : RandomBytes(kH, kW, 4);
    ok = ok &&
         gpu.Arg(k, 1,
                 gpu.Image(layout, floats ? ZE_IMAGE_FORMAT_TYPE_FLOAT : ZE_IMAGE_FORMAT_TYPE_UNORM,
                           kW, kH, in.data)) &&
         gpu.Arg(k, 2,
                 gpu.Image(layout, floats ? ZE_IMAGE_FORMAT_TYPE_FLOAT : ZE_IMAGE_FORMAT_TYPE_UINT,
                           kW, kH, nullptr));
    next = 3;
    bytes = int64_t{kW} * kH * 8;
  }
  const cv::Matx33f m = Warp();
  // The matrix is laid out column by column. The translation therefore ends up in t[6] and t[7],
  // which hold 40 and 30 here. Passing the rows in order would transpose the warp.
  const float t[9] = {m(0, 0), m(1, 0), m(2, 0), m(0, 1), m(1, 1), m(2, 1), m(0, 2), m(1, 2), 1};
  // Reciprocals of the frame size, given twice. The sampler takes normalised coordinates, so pixel
  // position 960 across corresponds to 960 / 1920 = 0.5.
  const float inverse[4] = {1.0f / kW, 1.0f / kH, 1.0f / kW, 1.0f / kH};
  // All nine floats form one argument of 36 bytes, so the next index advances by only one.
  ok = ok && gpu.ArgBytes(k, next, sizeof t, t);
  for (uint32_t i = 0; i < 4; ++i) ok = ok && gpu.Arg(k, next + 1 + i, inverse[i]);
  ok = ok && gpu.Arg(k, next + 5, int32_t{0}) && gpu.Arg(k, next + 6, int32_t{0});
  if (!ok) return {};
  // Both layouts use groups 16 pixels wide and one row high, 120 by 1080 of them.
  return {gpu.Launch(k, Groups(kW, 16), kH), bytes};
}

Prepared BlendNv12(Gpu& gpu) {
  const cv::Mat a = RandomNv12();
  const cv::Mat b = RandomNv12();
  const cv::Mat mask = RandomUnit(kH, kW);
  ze_kernel_handle_t k =
      gpu.Kernel(varkon_program_blend_module, varkon_program_blend_module_size, "blend_nv12");
  if (k == nullptr) return {};
  ze_image_handle_t ia =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, a.data);
  ze_image_handle_t ib =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, b.data);
  ze_image_handle_t io =
      gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_NV12, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr);
  // Both sources and the destination are NV12 images bound as pairs of plane views, with the float
  // mask between them at argument 4. The blended result reaches io through its two views.
  const bool ok =
      gpu.Arg(k, 0, gpu.Plane(ia, kW, kH, 0)) && gpu.Arg(k, 1, gpu.Plane(ia, kW, kH, 1)) &&
      gpu.Arg(k, 2, gpu.Plane(ib, kW, kH, 0)) && gpu.Arg(k, 3, gpu.Plane(ib, kW, kH, 1)) &&
      gpu.Arg(
          k, 4,
          gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, mask.data)) &&
      gpu.Arg(k, 5, gpu.Plane(io, kW, kH, 0)) && gpu.Arg(k, 6, gpu.Plane(io, kW, kH, 1)) &&
      gpu.Arg(k, 7, int32_t{0}) && gpu.Arg(k, 8, int32_t{0}) && gpu.Arg(k, 9, int32_t{0}) &&
      gpu.Arg(k, 10, 1.66f);
  if (!ok) return {};
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * (3 * 3 / 2 + 4)};
}

Prepared BlendRgba(Gpu& gpu) {
  const cv::Mat a = RandomBytes(kH, kW, 4);
  const cv::Mat b = RandomBytes(kH, kW, 4);
  const cv::Mat mask = RandomUnit(kH, kW);
  ze_kernel_handle_t k =
      gpu.Kernel(varkon_program_blend_module, varkon_program_blend_module_size, "blend_rgb");
  bool ok =
      k != nullptr &&
      gpu.Arg(
          k, 0,
          gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, a.data)) &&
      gpu.Arg(
          k, 1,
          gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, b.data)) &&
      gpu.Arg(
          k, 2,
          gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, mask.data)) &&
      gpu.Arg(
          k, 3,
          gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH, nullptr));
  // Seven zero integers fill arguments 4 to 10, which leaves 11 for the final float.
  for (uint32_t i = 0; i < 7; ++i) ok = ok && gpu.Arg(k, 4 + i, int32_t{0});
  ok = ok && gpu.Arg(k, 11, 1.0f);
  if (!ok) return {};
  // Two RGBA sources and the float mask are 4 + 4 + 4 bytes read per pixel, plus 4 written, so 16.
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * 16};
}

// RGBA to four float planes of a buffer, scaled to [0, 1].
Prepared Flatten(Gpu& gpu) {
  const cv::Mat in = RandomBytes(kH, kW, 4);
  ze_kernel_handle_t k = gpu.Kernel(varkon_program_flatten_module,
                                    varkon_program_flatten_module_size, "FlattenOnSurface");
  // Four planes of 1920x1080 floats take 33,177,600 bytes. The size_t in the product makes the
  // multiplication 64-bit on the usual 64-bit platforms.
  auto* out = static_cast<float*>(gpu.Shared(size_t{kW} * kH * 4 * sizeof(float)));
  bool ok = k != nullptr &&
            gpu.Arg(k, 0,
                    gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT, kW, kH,
                              in.data)) &&
            gpu.Arg(k, 1, out) && gpu.Arg(k, 2, int32_t{kW}) && gpu.Arg(k, 3, int32_t{kH}) &&
            gpu.Arg(k, 4, int32_t{0}) && gpu.Arg(k, 5, int32_t{0});
  // Each channel has a pair of floats in arguments 6 to 13 and an index in 14 to 17. Channel 2,
  // for example, sets 10 to 0, 11 to 1/255 and 16 to 2. The factor 1/255 takes the byte 255 to 1.
  for (uint32_t c = 0; c < 4; ++c) {
    ok = ok && gpu.Arg(k, 6 + 2 * c, 0.0f) && gpu.Arg(k, 7 + 2 * c, 1.0f / 255.0f) &&
         gpu.Arg(k, 14 + c, static_cast<int32_t>(c));
  }
  if (!ok) return {};
  // Four bytes are read per pixel and four floats written: 4 + 16 = 20.
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * 20};
}

Prepared CopySurface(Gpu& gpu) {
  const cv::Mat in = RandomUnit(kH, kW);
  ze_kernel_handle_t k = gpu.Kernel(varkon_program_copy_surface_module,
                                    varkon_program_copy_surface_module_size, "CopySurface");
  auto* out = static_cast<float*>(gpu.Shared(size_t{kW} * kH * sizeof(float)));
  // Writes to a plain buffer, not an image. The values after the buffer are passed as unsigned
  // 32-bit integers, and the last one is the frame width.
  const bool ok =
      k != nullptr &&
      gpu.Arg(k, 0,
              gpu.Image(ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, kW, kH, in.data)) &&
      gpu.Arg(k, 1, out) && gpu.Arg(k, 2, uint32_t{0}) && gpu.Arg(k, 3, uint32_t{0}) &&
      gpu.Arg(k, 4, uint32_t{0}) && gpu.Arg(k, 5, uint32_t{0}) && gpu.Arg(k, 6, uint32_t{kW});
  if (!ok) return {};
  return {gpu.Launch(k, Groups(kW, kTile), Groups(kH, kTile)), int64_t{kW} * kH * 8};
}

// Registers a kernel benchmark and its OpenCV reference next to each other.
struct Pair {
  const char* name;
  // Runs on the first execution of the kernel benchmark, not at registration, so benchmarks
  // excluded by a filter create no images. The reference below is deferred in the same way.
  Setup setup;
  std::function<std::function<void()>()> reference;  // makes the call with its own data
  int64_t reference_bytes;
};

// Turns a closure into a std::function, so the outer lambdas in the table return the same type.
std::function<void()> Keep(std::function<void()> call) { return call; }

// Builds the table on first use. Registered benchmarks hold references to its elements and both
// caches use element addresses as keys, so nothing may be added, removed or moved afterwards. The
// table is never deleted, which keeps those references valid until exit.
std::vector<Pair>& Pairs() {
  static auto* pairs = new std::vector<Pair>{
      {"GaussianBlurRgba",
       [](Gpu& gpu) {
         return GaussianBlurPlane(gpu, "blur_rgb", ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UINT,
                                  RandomBytes(kH, kW, 4), int64_t{kW} * kH * 8);
       },
       [] {
         // Shared pointers let the closure write its output although its captures are constant,
         // and copies of the std::function keep using the same matrices. The other references
         // follow this pattern.
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 4));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] {
           cv::GaussianBlur(*in, *out, {9, 9}, kSigma, kSigma, cv::BORDER_REPLICATE);
         });
       },
       int64_t{kW} * kH * 8},
      {"GaussianBlurLuma",
       [](Gpu& gpu) {
         return GaussianBlurPlane(gpu, "blur_y", ZE_IMAGE_FORMAT_LAYOUT_8, ZE_IMAGE_FORMAT_TYPE_UINT,
                                  RandomBytes(kH, kW, 1), int64_t{kW} * kH * 2);
       },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] {
           cv::GaussianBlur(*in, *out, {9, 9}, kSigma, kSigma, cv::BORDER_REPLICATE);
         });
       },
       int64_t{kW} * kH * 2},
      {"GaussianBlurNv12", GaussianBlurNv12,
       [] {
         auto y = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto uv = std::make_shared<cv::Mat>(RandomBytes(kH / 2, kW / 2, 2));
         auto out_y = std::make_shared<cv::Mat>();
         auto out_uv = std::make_shared<cv::Mat>();
         return Keep([=] {
           cv::GaussianBlur(*y, *out_y, {9, 9}, kSigma, kSigma, cv::BORDER_REPLICATE);
           // Chroma gets five taps and half the sigma, the same weights BlurTable places after the
           // luma taps.
           cv::GaussianBlur(*uv, *out_uv, {5, 5}, kSigma / 2, kSigma / 2, cv::BORDER_REPLICATE);
         });
       },
       int64_t{kW} * kH * 3},
      {"GaussianBlurFloat",
       [](Gpu& gpu) {
         return GaussianBlurPlane(gpu, "blur_f", ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT,
                                  RandomUnit(kH, kW), int64_t{kW} * kH * 8);
       },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] {
           cv::GaussianBlur(*in, *out, {9, 9}, kSigma, kSigma, cv::BORDER_REPLICATE);
         });
       },
       int64_t{kW} * kH * 8},
      {"JointBilateralLuma", [](Gpu& gpu) { return JointBilateral(gpu, "blur_y"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] { cv::bilateralFilter(*in, *out, 9, 30.0, kSigma); });
       },
       int64_t{kW} * kH * 2},
      {"JointBilateralRgba", [](Gpu& gpu) { return JointBilateral(gpu, "blur_rgb"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 3));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] { cv::bilateralFilter(*in, *out, 9, 30.0, kSigma); });
       },
       int64_t{kW} * kH * 6},
      {"JointBilateralNv12", [](Gpu& gpu) { return JointBilateral(gpu, "blur_nv12"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] { cv::bilateralFilter(*in, *out, 9, 30.0, kSigma); });
       },
       int64_t{kW} * kH * 2},
      {"JointBilateralFloat", [](Gpu& gpu) { return JointBilateral(gpu, "blur_f"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         auto out = std::make_shared<cv::Mat>();
         // The colour sigma is 0.1 here and 30 for bytes because float values lie between 0 and 1:
         // 30 on a scale of 255 is about 0.12.
         return Keep([=] { cv::bilateralFilter(*in, *out, 9, 0.1, kSigma); });
       },
       int64_t{kW} * kH * 8},
      {"ResizeRgba", [](Gpu& gpu) { return Resize(gpu, "resize_rgb"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 4));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] { cv::resize(*in, *out, {kOutW, kOutH}, 0, 0, cv::INTER_LINEAR); });
       },
       (int64_t{kW} * kH + int64_t{kOutW} * kOutH) * 4},
      {"ResizeFloat", [](Gpu& gpu) { return Resize(gpu, "resize_f"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] { cv::resize(*in, *out, {kOutW, kOutH}, 0, 0, cv::INTER_LINEAR); });
       },
       (int64_t{kW} * kH + int64_t{kOutW} * kOutH) * 4},
      {"ResizeNv12", [](Gpu& gpu) { return Resize(gpu, "resize_nv12"); },
       [] {
         auto y = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto uv = std::make_shared<cv::Mat>(RandomBytes(kH / 2, kW / 2, 2));
         auto out_y = std::make_shared<cv::Mat>();
         auto out_uv = std::make_shared<cv::Mat>();
         return Keep([=] {
           cv::resize(*y, *out_y, {kOutW, kOutH}, 0, 0, cv::INTER_LINEAR);
           // Each plane is scaled by itself, the chroma from 960x540 to 640x360, which keeps it at
           // half the luma size.
           cv::resize(*uv, *out_uv, {kOutW / 2, kOutH / 2}, 0, 0, cv::INTER_LINEAR);
         });
       },
       (int64_t{kW} * kH + int64_t{kOutW} * kOutH) * 3 / 2},
      {"Rgb2Nv12", Rgb2Nv12,
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 4));
         auto out = std::make_shared<cv::Mat>();
         // I420 holds the same 1.5 bytes per pixel as NV12 but stores U and V as separate planes,
         // so the byte count equals the kernel's.
         return Keep([=] { cv::cvtColor(*in, *out, cv::COLOR_RGBA2YUV_I420); });
       },
       int64_t{kW} * kH * 11 / 2},
      {"Nv122Rgb", Nv122Rgb,
       [] {
         auto in = std::make_shared<cv::Mat>(RandomNv12());
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] { cv::cvtColor(*in, *out, cv::COLOR_YUV2RGBA_NV12); });
       },
       int64_t{kW} * kH * 11 / 2},
      {"MinConv2D3x3", [](Gpu& gpu) { return MinConv(gpu, "MinConv2D_3x3"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         auto out = std::make_shared<cv::Mat>();
         auto element = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
         // Erosion with a rectangular element takes the minimum over the window. The anchor (-1,
         // -1) means its centre, and it is applied once.
         return Keep([=] { cv::erode(*in, *out, element, {-1, -1}, 1, cv::BORDER_REPLICATE); });
       },
       int64_t{kW} * kH * 8},
      {"MinConv2D5x5", [](Gpu& gpu) { return MinConv(gpu, "MinConv2D_5x5"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         auto out = std::make_shared<cv::Mat>();
         auto element = cv::getStructuringElement(cv::MORPH_RECT, {5, 5});
         return Keep([=] { cv::erode(*in, *out, element, {-1, -1}, 1, cv::BORDER_REPLICATE); });
       },
       int64_t{kW} * kH * 8},
      {"PerspectiveRgba", [](Gpu& gpu) { return Perspective(gpu, "ptrans_rgb"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 4));
         auto out = std::make_shared<cv::Mat>();
         const cv::Matx33f m = Warp();
         return Keep([=] {
           // Warp() already maps output to input, and WARP_INVERSE_MAP tells OpenCV so. Without
           // the flag OpenCV would invert the matrix first and warp in the opposite direction.
           cv::warpPerspective(*in, *out, m, {kW, kH}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                               cv::BORDER_REPLICATE);
         });
       },
       int64_t{kW} * kH * 8},
      {"PerspectiveFloat", [](Gpu& gpu) { return Perspective(gpu, "ptrans_float32"); },
       [] {
         auto in = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         auto out = std::make_shared<cv::Mat>();
         const cv::Matx33f m = Warp();
         return Keep([=] {
           cv::warpPerspective(*in, *out, m, {kW, kH}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                               cv::BORDER_REPLICATE);
         });
       },
       int64_t{kW} * kH * 8},
      {"PerspectiveNv12", [](Gpu& gpu) { return Perspective(gpu, "ptrans_nv12"); },
       [] {
         auto y = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto uv = std::make_shared<cv::Mat>(RandomBytes(kH / 2, kW / 2, 2));
         auto out_y = std::make_shared<cv::Mat>();
         auto out_uv = std::make_shared<cv::Mat>();
         const cv::Matx33f m = Warp();
         return Keep([=] {
           cv::warpPerspective(*y, *out_y, m, {kW, kH}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                               cv::BORDER_REPLICATE);
           cv::warpPerspective(*uv, *out_uv, m, {kW / 2, kH / 2},
                               cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
         });
       },
       int64_t{kW} * kH * 3},
      {"BlendNv12", BlendNv12,
       [] {
         auto a = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto b = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 1));
         auto a_uv = std::make_shared<cv::Mat>(RandomBytes(kH / 2, kW / 2, 2));
         auto b_uv = std::make_shared<cv::Mat>(RandomBytes(kH / 2, kW / 2, 2));
         auto m = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         // The complement of the mask is computed once here, outside the timed closure, because
         // blendLinear wants a weight matrix for each of its two images.
         auto m1 = std::make_shared<cv::Mat>(1.0f - *m);
         // blendLinear needs weights of the same size as its images, so the half-size chroma
         // planes get a half-size mask of their own.
         auto half = std::make_shared<cv::Mat>(RandomUnit(kH / 2, kW / 2));
         auto half1 = std::make_shared<cv::Mat>(1.0f - *half);
         auto out = std::make_shared<cv::Mat>();
         auto out_uv = std::make_shared<cv::Mat>();
         return Keep([=] {
           cv::blendLinear(*a, *b, *m, *m1, *out);
           cv::blendLinear(*a_uv, *b_uv, *half, *half1, *out_uv);
         });
       },
       int64_t{kW} * kH * (3 * 3 / 2 + 4)},
      {"BlendRgba", BlendRgba,
       [] {
         auto a = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 4));
         auto b = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 4));
         auto m = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         auto m1 = std::make_shared<cv::Mat>(1.0f - *m);
         auto out = std::make_shared<cv::Mat>();
         return Keep([=] { cv::blendLinear(*a, *b, *m1, *m, *out); });
       },
       int64_t{kW} * kH * 16},
      {"Flatten", Flatten,
       [] {
         auto in = std::make_shared<cv::Mat>(RandomBytes(kH, kW, 4));
         auto scaled = std::make_shared<cv::Mat>(kH, kW, CV_32FC4);
         auto planes = std::make_shared<std::vector<cv::Mat>>(4, cv::Mat(kH, kW, CV_32FC1));
         // Filling the vector with copies of one matrix copies only headers, so all four would
         // share one buffer. This loop gives each plane its own memory; otherwise the split
         // channels would overwrite one another.
         for (cv::Mat& p : *planes) p = cv::Mat(kH, kW, CV_32FC1);
         return Keep([=] {
           // The conversion keeps all four channels and writes an intermediate image, which split
           // then reads again. That extra pass costs time but is not in the byte count, which
           // covers only the input and the final planes.
           in->convertTo(*scaled, CV_32F, 1.0 / 255.0);
           cv::split(*scaled, *planes);
         });
       },
       int64_t{kW} * kH * 20},
      {"CopySurface", CopySurface,
       [] {
         auto in = std::make_shared<cv::Mat>(RandomUnit(kH, kW));
         // Allocated up front with the right size and type, so the timed copy does not allocate.
         auto out = std::make_shared<cv::Mat>(kH, kW, CV_32FC1);
         return Keep([=] { in->copyTo(*out); });
       },
       int64_t{kW} * kH * 8},
  };
  return *pairs;
}

// The memory bound: a copy of a 1920x1080 RGBA frame split over the driver's threads, with
// reads and writes both counted.
void BM_ProgramMemoryBoundAllDriverThreads(benchmark::State& state) {
  const size_t bytes = size_t{kW} * kH * 4;
  // Filling both buffers writes to their pages before timing starts, so the loop measures copying
  // and not the first touch of memory.
  std::vector<uint8_t> src(bytes, 1);
  std::vector<uint8_t> dst(bytes, 0);
  const int threads = Threads();
  const int previous = cv::getNumThreads();
  cv::setNumThreads(threads);
  // Rounds the share up to a multiple of 64 bytes so that chunks start at 64-byte offsets. With 7
  // threads, 8,294,400 / 7 = 1,184,914 becomes 1,184,960, and the last chunk is 320 bytes shorter
  // than the rest.
  const size_t chunk = (bytes / static_cast<size_t>(threads) + 63) / 64 * 64;
  for (auto _ : state) {
    cv::parallel_for_(cv::Range(0, threads), [&](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) {
        // Both ends are clamped because the rounded chunks can add up to more than the buffer. A
        // chunk that would start past the end becomes an empty copy.
        const size_t begin = std::min(bytes, chunk * static_cast<size_t>(i));
        const size_t end = std::min(bytes, begin + chunk);
        std::memcpy(dst.data() + begin, src.data() + begin, end - begin);
      }
    });
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  cv::setNumThreads(previous);
  state.counters["threads"] = threads;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 2));
}
// The copying is spread over pool threads, so the rate is based on elapsed time; the calling
// thread's CPU time would cover only its own part.
BENCHMARK(BM_ProgramMemoryBoundAllDriverThreads)->UseRealTime();

// Exists for its initialiser, which registers the benchmarks during static initialisation; the
// value itself carries no information.
const bool kRegistered = [] {
  for (const Pair& pair : Pairs()) {
    benchmark::RegisterBenchmark((std::string("BM_ProgramKernel/") + pair.name).c_str(),
                                 [&pair](benchmark::State& state) { RunKernel(state, pair.setup); })
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (std::string("BM_ProgramOpenCv/") + pair.name).c_str(),
        [&pair](benchmark::State& state) {
          // All pairs share this lambda body and so this one list, which is why entries are keyed
          // by the pair's address.
          static std::vector<std::pair<const Pair*, std::function<void()>>> calls;
          auto found = std::find_if(calls.begin(), calls.end(),
                                    [&](const auto& entry) { return entry.first == &pair; });
          if (found == calls.end()) {
            // Calling reference() allocates and fills the matrices, outside the timed loop and
            // once per pair. Adding an entry may move the list's storage, so the iterator is taken
            // again afterwards.
            calls.emplace_back(&pair, pair.reference());
            found = calls.end() - 1;
          }
          RunOpenCv(state, found->second, pair.reference_bytes);
        })
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
