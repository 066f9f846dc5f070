// The CPU Level Zero driver: what a launch costs, and a per-pixel kernel over a 1920x1080 RGBA
// frame beside memcpy of the same bytes (on one thread, and split over as many threads as the
// driver's launches use) and the same operation in OpenCV.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "bench/ze_bench_device.h"
#include "cpu_driver/testing/ze_cpu_driver.h"
#include "cpu_driver/testing/test_module_desc.h"

namespace {

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

// The driver with a context, an asynchronous queue and the test module, made once.
struct Driver : varkon::bench::ZeBenchDevice {
  ze_module_handle_t module = nullptr;
  bool ok = false;

  static Driver& Get() {
    static Driver* d = new Driver();
    return *d;
  }

  ze_kernel_handle_t Kernel(const char* name) const {
    ze_kernel_desc_t desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, name};
    ze_kernel_handle_t k = nullptr;
    ze->Kernel.pfnCreate(module, &desc, &k);
    return k;
  }

  ze_command_list_handle_t ClosedList(ze_kernel_handle_t kernel, ze_group_count_t groups) const {
    ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ze_command_list_handle_t list = nullptr;
    ze->CommandList.pfnCreate(context, device, &desc, &list);
    ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr);
    ze->CommandList.pfnClose(list);
    return list;
  }

  ze_image_handle_t RgbaImage() const {
    ze_image_desc_t desc = {};
    desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
    desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
    desc.type = ZE_IMAGE_TYPE_2D;
    desc.format = {ZE_IMAGE_FORMAT_LAYOUT_8_8_8_8, ZE_IMAGE_FORMAT_TYPE_UNORM,
                   ZE_IMAGE_FORMAT_SWIZZLE_R,      ZE_IMAGE_FORMAT_SWIZZLE_G,
                   ZE_IMAGE_FORMAT_SWIZZLE_B,      ZE_IMAGE_FORMAT_SWIZZLE_A};
    desc.width = kWidth;
    desc.height = kHeight;
    desc.depth = 1;
    ze_image_handle_t image = nullptr;
    ze->Image.pfnCreate(context, device, &desc, &image);
    return image;
  }

 private:
  Driver() {
    if (ze == nullptr) return;
    const ze_module_desc_t module_desc = varkon::testing::TestModuleDesc();
    ok = ze->Module.pfnCreate(context, device, &module_desc, &module, nullptr) == ZE_RESULT_SUCCESS;
  }
};

// The driver's launch threads for the life of the object (0: every hardware thread); zeInit
// applies the test configuration.
class ScopedLaunchThreads {
 public:
  ScopedLaunchThreads(const Driver& d, int threads) : d_(d) {
    setenv("VARKON_ZE_CPU_TEST_CONFIG", ("threads=" + std::to_string(threads)).c_str(), 1);
    d_.ze->Global.pfnInit(ZE_INIT_FLAG_GPU_ONLY);
  }
  ~ScopedLaunchThreads() {
    unsetenv("VARKON_ZE_CPU_TEST_CONFIG");
    d_.ze->Global.pfnInit(ZE_INIT_FLAG_GPU_ONLY);
  }
  ScopedLaunchThreads(const ScopedLaunchThreads&) = delete;
  ScopedLaunchThreads& operator=(const ScopedLaunchThreads&) = delete;

 private:
  const Driver& d_;
};

// An empty kernel of range(0) groups, launched and synchronised, on every hardware thread.
// Target: 240 groups within 3x the one-group figure (what waking the workers and counting
// their groups costs beside a launch that runs on its caller alone). Run with
// --benchmark_enable_random_interleaving=true --benchmark_repetitions=10 to compare the two.
void BM_CpuDriverEmptyKernelLaunchAndSynchronize(benchmark::State& state) {
  const Driver& d = Driver::Get();
  if (!d.ok) {
    state.SkipWithError("CPU driver not available");
    return;
  }
  ze_kernel_handle_t kernel = d.Kernel("Empty");
  const auto groups = static_cast<uint32_t>(state.range(0));
  ze_command_list_handle_t list = d.ClosedList(kernel, {groups, 1, 1});
  for (auto _ : state) {
    if (!d.Run(list)) state.SkipWithError("launch failed");
  }
  d.ze->CommandList.pfnDestroy(list);
  d.ze->Kernel.pfnDestroy(kernel);
}
BENCHMARK(BM_CpuDriverEmptyKernelLaunchAndSynchronize)->Arg(1)->Arg(2)->Arg(240)->UseRealTime();

// A chain of ten launches in one list, each a 512 KiB copy in 2048 groups, as a frame's small
// kernels run one after another; on one thread (range(0) = 1) and on every hardware thread
// (0). Target: every thread within 1.5x the one-thread time.
void BM_CpuDriverTenKernelChain(benchmark::State& state) {
  const Driver& d = Driver::Get();
  if (!d.ok) {
    state.SkipWithError("CPU driver not available");
    return;
  }
  const ScopedLaunchThreads threads(d, static_cast<int>(state.range(0)));
  constexpr uint32_t kBytes = 256 * 2048;
  std::vector<uint8_t> src(kBytes, 3);
  std::vector<uint8_t> dst(kBytes, 0);
  ze_kernel_handle_t kernel = d.Kernel("BufferCopy");
  const uint8_t* from = src.data();
  uint8_t* to = dst.data();
  d.ze->Kernel.pfnSetArgumentValue(kernel, 0, sizeof from, &from);
  d.ze->Kernel.pfnSetArgumentValue(kernel, 1, sizeof to, &to);
  d.ze->Kernel.pfnSetArgumentValue(kernel, 2, sizeof kBytes, &kBytes);
  ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
  ze_command_list_handle_t list = nullptr;
  d.ze->CommandList.pfnCreate(d.context, d.device, &desc, &list);
  const ze_group_count_t groups = {kBytes / 256, 1, 1};
  for (int i = 0; i < 10; ++i)
    d.ze->CommandList.pfnAppendLaunchKernel(list, kernel, &groups, nullptr, 0, nullptr);
  d.ze->CommandList.pfnClose(list);
  for (auto _ : state) {
    if (!d.Run(list)) state.SkipWithError("launch failed");
  }
  d.ze->CommandList.pfnDestroy(list);
  d.ze->Kernel.pfnDestroy(kernel);
}
BENCHMARK(BM_CpuDriverTenKernelChain)->Arg(1)->Arg(4)->Arg(8)->Arg(0)->UseRealTime();

// Target: at least half of memcpy's bandwidth, and not slower than OpenCV.
void BM_CpuDriverInvertRgba1080p(benchmark::State& state) {
  const Driver& d = Driver::Get();
  if (!d.ok) {
    state.SkipWithError("CPU driver not available");
    return;
  }
  ze_image_handle_t src = d.RgbaImage();
  ze_image_handle_t dst = d.RgbaImage();
  ze_kernel_handle_t kernel = d.Kernel("InvertRgba");
  d.ze->Kernel.pfnSetArgumentValue(kernel, 0, sizeof src, &src);
  d.ze->Kernel.pfnSetArgumentValue(kernel, 1, sizeof dst, &dst);
  ze_command_list_handle_t list = d.ClosedList(kernel, {(kWidth + 255) / 256, kHeight, 1});
  for (auto _ : state) {
    if (!d.Run(list)) state.SkipWithError("launch failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
  d.ze->CommandList.pfnDestroy(list);
  d.ze->Kernel.pfnDestroy(kernel);
  d.ze->Image.pfnDestroy(src);
  d.ze->Image.pfnDestroy(dst);
}
BENCHMARK(BM_CpuDriverInvertRgba1080p)->UseRealTime();

void BM_MemcpyRgba1080p(benchmark::State& state) {
  std::vector<uint8_t> src(kFrameBytes, 1);
  std::vector<uint8_t> dst(kFrameBytes, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyRgba1080p)->UseRealTime();

// Threads that stay for the whole benchmark, like the driver's workers, so that a round costs
// the copy and two barrier crossings rather than starting threads. The calling thread copies
// its share as well.
class ParallelCopy {
 public:
  explicit ParallelCopy(unsigned threads) : threads_(threads), start_(threads), end_(threads) {
    for (unsigned i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { Work(i); });
  }
  ~ParallelCopy() {
    stop_ = true;
    start_.arrive_and_wait();
    for (std::thread& worker : workers_) worker.join();
  }
  void Run(uint8_t* dst, const uint8_t* src, size_t bytes) {
    dst_ = dst;
    src_ = src;
    bytes_ = bytes;
    start_.arrive_and_wait();
    Share(0);
    end_.arrive_and_wait();
  }

 private:
  void Work(unsigned index) {
    for (;;) {
      start_.arrive_and_wait();
      if (stop_) return;
      Share(index);
      end_.arrive_and_wait();
    }
  }
  void Share(unsigned index) {
    const size_t chunk = (bytes_ / threads_ + 63) / 64 * 64;
    const size_t begin = std::min(bytes_, chunk * index);
    const size_t end = std::min(bytes_, begin + chunk);
    std::memcpy(dst_ + begin, src_ + begin, end - begin);
  }

  const unsigned threads_;
  std::barrier<> start_;
  std::barrier<> end_;
  // Written before the start barrier, read after it.
  uint8_t* dst_ = nullptr;
  const uint8_t* src_ = nullptr;
  size_t bytes_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

// The bound of a per-pixel kernel on all workers: memory bandwidth with every thread copying.
// The driver's launches use every hardware thread unless a test configuration says otherwise.
void BM_MemcpyRgba1080pAllDriverThreads(benchmark::State& state) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<uint8_t> src(kFrameBytes, 1);
  std::vector<uint8_t> dst(kFrameBytes, 0);
  ParallelCopy copy(threads);
  for (auto _ : state) {
    copy.Run(dst.data(), src.data(), kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = threads;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyRgba1080pAllDriverThreads)->UseRealTime();

void BM_OpenCvBitwiseNotRgba1080p(benchmark::State& state) {
  cv::Mat src(kHeight, kWidth, CV_8UC4, cv::Scalar(1, 2, 3, 4));
  cv::Mat dst(kHeight, kWidth, CV_8UC4);
  for (auto _ : state) {
    cv::bitwise_not(src, dst);
    benchmark::DoNotOptimize(dst.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_OpenCvBitwiseNotRgba1080p)->UseRealTime();

}  // namespace
