// qorm_execute of driver_dummy_pipe on a 1080p NV12 frame, beside one memcpy of the frame:
// the pipe copies the frame once, so the rest is the cost of the call, the bindings and the
// scheduler (goal: within twice the memcpy plus 20 microseconds).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "include/kvmp.h"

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
  std::vector<uint8_t> source(kBytes, 7), destination(kBytes);
  QormData in{};
  in.data = source.data();
  in.size = kBytes;
  in.width = kWidth;
  in.height = kHeight;
  QormData out = in;
  out.data = destination.data();
  QormSessionDesc desc{};
  desc.wait_for_init = 1;
  constexpr uint32_t kUid = 9000;
  qorm_set_loglevel(4);
  qorm_create_session(kUid, "driver_dummy_pipe", &desc);
  if (!qorm_execute(kUid, &in, &out)) {
    state.SkipWithError("driver_dummy_pipe does not run (no database next to the program?)");
    return;
  }
  for (auto _ : state) {
    if (!qorm_execute(kUid, &in, &out)) {
      state.SkipWithError("a frame failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
  qorm_close_session(kUid, "driver_dummy_pipe");
}
BENCHMARK(BM_QormExecuteDummyPipe1080p);

}  // namespace
