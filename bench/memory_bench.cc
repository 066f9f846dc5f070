// Memory views: a strided copy of a 1080p NV12 frame between two row pitches beside one
// memcpy of the same bytes, and a CPU view's lock and unlock when nothing needs syncing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "memory/get_view.h"
#include "memory/memory_copy.h"
#include "memory/memory_object.h"
#include "memory/memory_view_cpu.h"

namespace {

constexpr uint64_t kWidth = 1920;
constexpr uint64_t kRows = 1080 * 3 / 2;  // luma and chroma rows of NV12
constexpr uint64_t kFrameBytes = kWidth * kRows;

varkon::Memory Block(std::vector<uint8_t>& bytes, uint64_t pitch) {
  bytes.assign(pitch * kRows, 1);
  varkon::Memory memory;
  memory.data = bytes.data();
  memory.size = bytes.size();
  memory.strides = {pitch, pitch * kRows};
  return memory;
}

// Target: at least 80 % of the memcpy bandwidth below.
void BM_CopyMemoryNv12Pitch1920To2048(benchmark::State& state) {
  std::vector<uint8_t> src_bytes, dst_bytes;
  const varkon::Memory src = Block(src_bytes, kWidth);
  const varkon::Memory dst = Block(dst_bytes, 2048);
  for (auto _ : state) {
    varkon::CopyMemory(src, dst);
    benchmark::DoNotOptimize(dst_bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_CopyMemoryNv12Pitch1920To2048)->UseRealTime();

void BM_MemcpyNv12Frame1080p(benchmark::State& state) {
  std::vector<uint8_t> src(kFrameBytes, 1);
  std::vector<uint8_t> dst(kFrameBytes, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyNv12Frame1080p)->UseRealTime();

// Target: under 100 ns for a read lock and its unlock.
void BM_CpuViewLockUnlockNothingToSync(benchmark::State& state) {
  varkon::MemoryDesc desc;
  desc.shape = {1080, 1920};
  desc.format = varkon::MemoryFormat::kNv12;
  desc.layout = varkon::MemoryLayout::kHw;
  desc.mutable_mask = 0;
  const auto object = std::make_shared<varkon::MemoryObject>(desc);
  const auto view = varkon::getView<varkon::MemoryViewCPU>(nullptr, object);
  if (!view) {
    state.SkipWithError("no CPU view");
    return;
  }
  for (auto _ : state) {
    varkon::StatusOr<varkon::Memory> locked = view->Lock(false);
    benchmark::DoNotOptimize(locked->data);
    if (!view->Unlock(*locked).ok()) state.SkipWithError("unlock failed");
  }
}
BENCHMARK(BM_CpuViewLockUnlockNothingToSync);

}  // namespace
