// Per-frame cost of a chain of 10 GPU calculators on 64x64 float frames, beside the same ten
// kernels recorded and submitted directly through Level Zero (one list each, one submission,
// one synchronise). The chain runs once with the learned pre-sleep as built and once with the
// pre-sleep skipped, since that sleep is by design; the goal is under 2x of the direct path
// without it.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <opencv2/core.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/cpu_frame.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"
#include "bench/no_pre_sleep.h"
#include "contrib/utils/testing/ze_test_calculator.h"
#include "device/context.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"

namespace varkon {
using testing::ZeTestScaleAddCalculator;
VARKON_REGISTER_CALCULATOR(ZeTestScaleAddCalculator);
}  // namespace varkon

namespace {

constexpr int kNodes = 10;
// Must stay a multiple of 8 and of 4, because the direct path divides it by the tile size to get
// its group counts.
constexpr int kSide = 64;

// Wires in -> g0 -> ... -> g9 -> out. Only g0 reads the "source" port of "in"; g1 and later read
// "frame_out" of the node before, so i = 1 yields a flow from g0 to g1.
std::string ChainConfig() {
  std::string calculators = R"({"tag": "in", "type": "varkon::MediaSourceCalculator"})";
  std::string flows;
  std::string inputs;
  for (int i = 0; i < kNodes; ++i) {
    calculators +=
        fmt::format(R"(,{{"tag": "g{}", "type": "varkon::ZeTestScaleAddCalculator"}})", i);
    flows += fmt::format(R"({}{{"from": "{}", "to": "g{}", "src": ["{}"], "dst": ["frame_in"]}})",
                         i == 0 ? "" : ",", i == 0 ? "in" : fmt::format("g{}", i - 1), i,
                         i == 0 ? "source" : "frame_out");
    // Scale and add repeat the constants of BM_DirectLevelZeroChain; change them together or the
    // two paths no longer do the same work. The name differs per node, bench0 to bench9.
    inputs += fmt::format(R"({}"g{}:scale": 1.01, "g{}:add": 0.5, "g{}:name": "bench{}")",
                          i == 0 ? "" : ",", i, i, i, i);
  }
  calculators += R"(,{"tag": "out", "type": "varkon::MediaDrainCalculator"})";
  flows += fmt::format(R"(,{{"from": "g{}", "to": "out", "src": ["frame_out"], "dst": ["drain"]}})",
                       kNodes - 1);
  // In the format string, the three braces around the last placeholder are an escaped literal
  // brace plus the placeholder's own, so the inputs land inside a JSON object.
  return fmt::format(
      R"({{"tag": "gpu_bench", "version": 2, "calculators": [{}], "flow": [{}], "inputs": {{{}}}}})",
      calculators, flows, inputs);
}

void ChainFrames(benchmark::State& state, bool pre_sleep) {
  varkon::SetLogLevel(varkon::kLogError);
  {
    // The guard takes the opposite sense of `pre_sleep`. Declared first in the block, it is
    // destroyed last and so covers loading, every frame and the close.
    const varkon::bench::ScopedNoPreSleep no_pre_sleep(!pre_sleep);
    varkon::Context context(static_cast<ID3D11Device*>(nullptr));
    varkon::testing::SessionHarness harness;
    varkon::Status initialised = harness.session.Load(ChainConfig());
    if (initialised.ok()) {
      // The immediate join keeps the by-reference captures valid and makes the status written by
      // the thread visible to the check below, which also catches a failed Load.
      std::thread([&] { initialised = harness.session.Initialize(&context); }).join();
    }
    if (!initialised.ok()) {
      state.SkipWithError("chain did not start");
    } else {
      varkon::MemoryDesc desc;
      desc.shape = {kSide, kSide};
      desc.format = varkon::MemoryFormat::kFloat32;
      auto source = std::make_shared<varkon::MemoryObject>(desc);
      {
        // This inner block ends the lifetime of the lock and of the Mat before the frame is handed
        // to the graph.
        varkon::CpuFrameLock lock;
        cv::Mat mat;
        if (lock.Lock(nullptr, source, true).ok() &&
            lock.Wrap(&mat, source->format, source->shape).ok()) {
          mat.setTo(1);
        }
      }
      // Set once, outside the timed loop, so preparing the input is not part of the frame cost.
      harness.session.GetInput("in:source")->object_value = source;
      for (auto _ : state) benchmark::DoNotOptimize(harness.Run());
    }
    // Reached after a failed start too, and while the context and the pre-sleep guard are still
    // alive.
    harness.Close();
  }
  varkon::SetLogLevel(varkon::kLogInfo);
}

void BM_GpuCalculatorChain(benchmark::State& state) { ChainFrames(state, true); }
void BM_GpuCalculatorChainWithoutPreSleep(benchmark::State& state) { ChainFrames(state, false); }

// The same launches without the graph: per frame every list is reset, its kernel's arguments
// set and the launch recorded, then all go in one submission and one synchronise.
void BM_DirectLevelZeroChain(benchmark::State& state) {
  varkon::Context context(static_cast<ID3D11Device*>(nullptr));
  // The name here is the prefix of "bench_direct::ScaleAdd" below, and the 8 by 4 tile must agree
  // with tile_x, tile_y and the group counts.
  varkon::testing::RegisterTestKernels(&context, "bench_direct", "GB_TILE_X=8;GB_TILE_Y=4");
  const varkon::DeviceHandle device = context.GetDeviceHandle(varkon::DeviceType::kL0).value();
  std::vector<ze_kernel_handle_t> kernels;
  std::vector<ze_command_list_handle_t> lists;
  std::vector<ze_image_handle_t> images;
  ze_image_desc_t desc = {};
  desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
  desc.flags = ZE_IMAGE_FLAG_KERNEL_WRITE;
  desc.type = ZE_IMAGE_TYPE_2D;
  desc.format = {ZE_IMAGE_FORMAT_LAYOUT_32, ZE_IMAGE_FORMAT_TYPE_FLOAT, ZE_IMAGE_FORMAT_SWIZZLE_R,
                 ZE_IMAGE_FORMAT_SWIZZLE_0, ZE_IMAGE_FORMAT_SWIZZLE_0,  ZE_IMAGE_FORMAT_SWIZZLE_1};
  desc.width = kSide;
  desc.height = kSide;
  desc.depth = 1;
  // One image more than there are kernels: launch i binds images[i] and images[i + 1], so ten
  // launches need eleven.
  for (int i = 0; i <= kNodes; ++i) {
    ze_image_handle_t image = nullptr;
    zeImageCreate(device.ze_context, device.ze_device, &desc, &image);
    images.push_back(image);
  }
  for (int i = 0; i < kNodes; ++i) {
    const varkon::StatusOr<ze_kernel_handle_t> kernel =
        context.GetL0Kernel("bench_direct::ScaleAdd", true);
    if (!kernel.ok()) {
      state.SkipWithError("no kernel");
      return;
    }
    kernels.push_back(*kernel);
    // One work item per group, so the group counts below are also the work item counts.
    zeKernelSetGroupSize(*kernel, 1, 1, 1);
    ze_command_list_desc_t list_desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
    ze_command_list_handle_t list = nullptr;
    zeCommandListCreate(device.ze_context, device.ze_device, &list_desc, &list);
    lists.push_back(list);
  }
  // 64 / 8 = 8 by 64 / 4 = 16 groups, 128 in all; at 32 pixels a tile they cover the 4096 pixels
  // of the frame.
  const ze_group_count_t groups = {kSide / 8, kSide / 4, 1};
  const uint32_t side = kSide;
  const uint32_t tile_x = 8;
  const uint32_t tile_y = 4;
  const float scale = 1.01f;
  const float add = 0.5f;
  for (auto _ : state) {
    for (int i = 0; i < kNodes; ++i) {
      // A closed list takes no more commands until it is reset. That is allowed here because the
      // synchronise of the previous iteration has already waited for the device to finish with it.
      zeCommandListReset(lists[i]);
      zeKernelSetArgumentValue(kernels[i], 0, sizeof(ze_image_handle_t), &images[i]);
      zeKernelSetArgumentValue(kernels[i], 1, sizeof(ze_image_handle_t), &images[i + 1]);
      zeKernelSetArgumentValue(kernels[i], 2, sizeof(side), &side);
      zeKernelSetArgumentValue(kernels[i], 3, sizeof(side), &side);
      zeKernelSetArgumentValue(kernels[i], 4, sizeof(tile_x), &tile_x);
      zeKernelSetArgumentValue(kernels[i], 5, sizeof(tile_y), &tile_y);
      zeKernelSetArgumentValue(kernels[i], 6, sizeof(scale), &scale);
      zeKernelSetArgumentValue(kernels[i], 7, sizeof(add), &add);
      // The launch captures the argument values at this call, so all eight must be set before it.
      zeCommandListAppendLaunchKernel(lists[i], kernels[i], &groups, nullptr, 0, nullptr);
      zeCommandListClose(lists[i]);
    }
    zeCommandQueueExecuteCommandLists(device.ze_queue, kNodes, lists.data(), nullptr);
    // Waits with no time limit, which makes the iteration cover execution as well as submission.
    zeCommandQueueSynchronize(device.ze_queue, UINT64_MAX);
  }
  // Nothing is in flight after the last synchronise, so the handles can go. The context, declared
  // first, outlives them.
  for (ze_command_list_handle_t list : lists) zeCommandListDestroy(list);
  for (ze_kernel_handle_t kernel : kernels) zeKernelDestroy(kernel);
  for (ze_image_handle_t image : images) zeImageDestroy(image);
}

}  // namespace

BENCHMARK(BM_DirectLevelZeroChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GpuCalculatorChainWithoutPreSleep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GpuCalculatorChain)->Unit(benchmark::kMicrosecond);
