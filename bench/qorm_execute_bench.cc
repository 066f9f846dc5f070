// qorm_execute of driver_dummy_pipe on a 1080p NV12 frame, beside one memcpy of the frame:
// the pipe copies the frame once, so the rest is the cost of the call, the bindings and the
// scheduler (goal: within twice the memcpy plus 20 microseconds).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/qorm_frames.h"

namespace {

constexpr uint64_t kWidth = 1920, kHeight = 1080, kBytes = kWidth * kHeight * 3 / 2;

void BM_Memcpy1080pNv12(benchmark::State& state) {
  std::vector<uint8_t> source(kBytes, 7), destination(kBytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), kBytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy1080pNv12);

void BM_QormExecuteDummyPipe1080p(benchmark::State& state) {
  std::vector<uint8_t> source(kBytes, 7);
  varkon::bench::RunQormFrames(state, 9000, "driver_dummy_pipe", source, kWidth, kHeight);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_QormExecuteDummyPipe1080p);

}  // namespace
