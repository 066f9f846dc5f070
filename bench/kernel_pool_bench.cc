// The first QueryKernel of an embedded program (its module built on the CPU Level Zero driver)
// beside a later query answered from the pool's map.
#include <benchmark/benchmark.h>

#include <memory>

#include "device/context.h"
#include "framework/kernel_registry.h"
#include "logging/log.h"
#include "program/kernel_pool.h"

namespace varkon {
namespace {

constexpr const char* kKernel = "pixel_diff::PixelDiff";

// Never destroyed: the context would otherwise go at exit, after the driver it uses.
Context& BenchContext() {
  static Context* context = [] {
    SetLogLevel(kLogError);
    return new Context(static_cast<ID3D11Device*>(nullptr));
  }();
  return *context;
}

// A pool that knows only pixel_diff, as every context's pool does after construction.
std::shared_ptr<KernelPool> FreshPool() {
  auto pool = std::make_shared<KernelPool>(&BenchContext());
  KernelRegistry::GetInstance().Create("pixel_diff", pool);
  return pool;
}

void BM_QueryKernelFirst(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<KernelPool> pool = FreshPool();
    state.ResumeTiming();
    StatusOr<Kernel> kernel = pool->QueryKernel(kKernel, DeviceType::kL0);
    if (!kernel.ok()) state.SkipWithError("the build failed");
    benchmark::DoNotOptimize(kernel);
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QueryKernelFirst)->Unit(benchmark::kMicrosecond);

void BM_QueryKernelCached(benchmark::State& state) {
  std::shared_ptr<KernelPool> pool = FreshPool();
  if (!pool->QueryKernel(kKernel, DeviceType::kL0).ok()) state.SkipWithError("the build failed");
  for (auto _ : state) {
    StatusOr<Kernel> kernel = pool->QueryKernel(kKernel, DeviceType::kL0);
    benchmark::DoNotOptimize(kernel);
  }
}
BENCHMARK(BM_QueryKernelCached);

// What a calculator pays through the context for a shared kernel already built.
void BM_GetL0KernelCached(benchmark::State& state) {
  Context& context = BenchContext();
  if (!context.GetL0Kernel(kKernel, false).ok()) state.SkipWithError("the build failed");
  for (auto _ : state) {
    StatusOr<ze_kernel_handle_t> kernel = context.GetL0Kernel(kKernel, false);
    benchmark::DoNotOptimize(kernel);
  }
}
BENCHMARK(BM_GetL0KernelCached);

}  // namespace
}  // namespace varkon
