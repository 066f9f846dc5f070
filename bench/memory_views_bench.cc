// Device views: uploads and downloads of a 1080p NV12 frame through the Level Zero view
// beside memcpy of the same bytes (BM_MemcpyNv12Frame1080p, memory_bench.cc; goal: within
// 1.5x of memcpy; run with --benchmark_filter='Nv12'), and the import of a shared
// Direct3D 11 texture into Level Zero at 1080p and 4K (goal: the same cost at both sizes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "device/context.h"
#include "memory/get_view.h"
#include "memory/interop/memory_sharer.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

constexpr uint64_t kWidth = 1920;
constexpr uint64_t kHeight = 1080;
constexpr uint64_t kNv12Bytes = kWidth * kHeight * 3 / 2;

Context& SharedContext() {
  static Context* context = new Context(static_cast<ID3D11Device*>(nullptr));
  return *context;
}

std::shared_ptr<MemoryObject> Object(uint64_t height, uint64_t width, MemoryFormat format) {
  MemoryDesc desc;
  desc.shape = Shape{height, width};
  desc.format = format;
  desc.layout = MemoryLayout::kHw;
  return std::make_shared<MemoryObject>(desc);
}

Memory Host(std::vector<uint8_t>& bytes) {
  Memory host;
  host.data = bytes.data();
  host.size = bytes.size();
  host.strides = Shape{kWidth, bytes.size()};
  return host;
}

void BM_L0ViewUploadNv12_1080p(benchmark::State& state) {
  const auto object = Object(kHeight, kWidth, MemoryFormat::kNv12);
  const auto view = getView<MemoryViewL0>(&SharedContext(), object);
  std::vector<uint8_t> frame(kNv12Bytes, 3);
  const Memory host = Host(frame);
  for (auto _ : state) {
    if (!view->Update(host).ok()) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kNv12Bytes));
}
BENCHMARK(BM_L0ViewUploadNv12_1080p)->UseRealTime();

void BM_L0ViewDownloadNv12_1080p(benchmark::State& state) {
  const auto object = Object(kHeight, kWidth, MemoryFormat::kNv12);
  const auto view = getView<MemoryViewL0>(&SharedContext(), object);
  std::vector<uint8_t> frame(kNv12Bytes, 0);
  const Memory host = Host(frame);
  for (auto _ : state) {
    if (!view->download(host).ok()) state.SkipWithError("download failed");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kNv12Bytes));
}
BENCHMARK(BM_L0ViewDownloadNv12_1080p)->UseRealTime();

// One import a round, into a Level Zero view that takes the image over and frees it.
void BM_ImportSharedTextureToL0(benchmark::State& state) {
  const auto height = static_cast<uint64_t>(state.range(0));
  const auto width = static_cast<uint64_t>(state.range(1));
  const auto object = Object(height, width, MemoryFormat::kRgba);
  const auto d3d11 = getView<MemoryViewD3D11>(&SharedContext(), object);
  if (!d3d11) {
    state.SkipWithError("no texture");
    return;
  }
  for (auto _ : state) {
    const auto target = Object(height, width, MemoryFormat::kRgba);
    target->skip_allocate[static_cast<size_t>(DeviceType::kL0)] = true;
    const auto l0 = getView<MemoryViewL0>(&SharedContext(), target);
    if (!l0 || !ShareMemory(&SharedContext(), nullptr, d3d11, l0).ok()) {
      state.SkipWithError("import failed");
    }
  }
  state.counters["frame_bytes"] = static_cast<double>(width * height * 4);
}
BENCHMARK(BM_ImportSharedTextureToL0)->Args({1080, 1920})->Args({2160, 3840})->UseRealTime();

}  // namespace
}  // namespace varkon
