// One 1928 x 1088 exposure pair through the dol_lite_d3d12 feature graph (frames in and out
// as Direct3D 12 heaps of the stand-in device), beside OpenCV's exposure fusion of the same
// pair demosaiced, the nearest merge a user would reach for. Goal: faster than the fusion and
// under 16 ms a pair.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "device/context.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/d3d12_objects.h"
#include "platform/dxgi/adapters.h"
#include "platform/wrl/client.h"
#include "shared/dllpack/d3d_binding.h"

namespace {

// Measures the merge of a synthetic short and long exposure, once as a feature graph on Direct3D
// 12 heaps and once as OpenCV's Mertens fusion. MakePair builds the same pair for both. For the
// graph, HeapFrame copies each exposure into a shared heap and binds it to a MemoryObject, which
// goes to an input port of the session; a third, unfilled heap takes the output. The adapter list
// is process-wide state, replaced before the context exists and restored after the context is
// gone. Demosaicing for the fusion happens before its timed loop.
constexpr int kW = 1928, kH = 1088;
// Bytes per row: 1928 samples of 2 bytes take 3856, which leaves 240 bytes of padding.
constexpr uint64_t kPitch = 4096;

std::string GraphText() {
  const std::filesystem::path path =
      std::filesystem::path(VARKON_SOURCE_DIR) / "features/dol_lite_d3d12.json";
  // A file that cannot be opened gives an empty string; nothing here reports it, so it goes on to
  // Load as it is.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A smooth scene with fine texture: the long exposure clips in its brightest part.
struct Pair {
  // Row by row without padding, kW samples to a row.
  std::vector<uint16_t> short_raw, long_raw;
};
Pair MakePair() {
  Pair p;
  p.short_raw.resize(size_t{kW} * kH);
  p.long_raw.resize(size_t{kW} * kH);
  // The fixed seed gives both benchmarks the same pair.
  std::mt19937 rng(5);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Stays between 100 and about 6912, so it is never negative and a quarter of it fits in 12
      // bits.
      const float light = 6000.0f * x / kW + 400.0f * std::sin(y * 0.05f) + 500.0f +
                          static_cast<float>(rng() % 16);
      // The short exposure gets a quarter of the light: 2000 is stored as 500 here and 2000 in the
      // long one, while 6000 gives 1500 here and clips to 4095 there.
      p.short_raw[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(light / 4);
      p.long_raw[static_cast<size_t>(y) * kW + x] = static_cast<uint16_t>(std::min(light, 4095.0f));
    }
  }
  return p;
}

// Owns a heap and the object bound to it. object() is null when either the heap or the binding
// failed, so callers must check it.
class HeapFrame {
 public:
  HeapFrame(varkon::Context* context, const std::vector<uint16_t>* values) {
    Microsoft::WRL::ComPtr<ID3D12Device> device =
        context->GetDeviceHandle(varkon::DeviceType::kD3d12).value().d3d12_device;
    // 4096 * 1088 is 4,456,448 bytes, exactly 68 blocks of 64 KiB, the default heap alignment that
    // the zero selects.
    const D3D12_HEAP_DESC desc = {kPitch * kH,
                                  {D3D12_HEAP_TYPE_DEFAULT, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                   D3D12_MEMORY_POOL_UNKNOWN, 0, 0},
                                  0,
                                  D3D12_HEAP_FLAG_SHARED};
    if (FAILED(device->CreateHeap(&desc, IID_PPV_ARGS(&heap_)))) return;
    object_ = std::make_shared<varkon::MemoryObject>(varkon::MemoryDesc{});
    // The shape counts samples, while the second Shape is in bytes, starting with the row pitch.
    if (!varkon::BindD3D12Heap(context, object_, heap_.Get(), varkon::Shape{kH, kW},
                               varkon::Shape{kPitch, kPitch * kH, kPitch * kH},
                               varkon::MemoryFormat::kUint16)
             .ok()) {
      object_.reset();
      return;
    }
    // The cast to a reference throws std::bad_cast if the heap is of another class; this one
    // exposes its memory to the CPU.
    uint8_t* bytes = dynamic_cast<varkon::platform::D3D12Heap&>(*heap_.Get()).memory()->data();
    // Copied row by row because the source is packed and the heap rows are padded. A null values
    // pointer skips the loop, as for the output frame.
    for (int y = 0; values != nullptr && y < kH; ++y) {
      std::memcpy(bytes + y * kPitch, values->data() + static_cast<size_t>(y) * kW, kW * 2);
    }
  }
  std::shared_ptr<varkon::MemoryObject> object() const { return object_; }

 private:
  // Declared before object_, so it is released after it.
  Microsoft::WRL::ComPtr<ID3D12Heap> heap_;
  std::shared_ptr<varkon::MemoryObject> object_;
};

void BM_DolLiteD3D12Pair(benchmark::State& state) {
  varkon::SetLogLevel(varkon::kLogError);
  varkon::platform::AdapterConfig adapter = varkon::platform::DefaultAdapters()[0];
  adapter.uma = true;
  varkon::platform::SetAdapters({adapter});
  const Pair pair = MakePair();
  {
    varkon::Context context(static_cast<ID3D11Device*>(nullptr));
    varkon::testing::SessionHarness harness;
    varkon::Status started = harness.session.Load(GraphText());
    if (started.ok()) {
      // The join comes at once, so the write to started is finished before it is read below.
      std::thread([&] { started = harness.session.Initialize(&context); }).join();
    }
    // Declared after the context and the harness, so the frames are destroyed before both; Close
    // has already run by then.
    HeapFrame short_frame(&context, &pair.short_raw), long_frame(&context, &pair.long_raw),
        output(&context, nullptr);
    if (!started.ok() || !short_frame.object() || !long_frame.object() || !output.object()) {
      state.SkipWithError("the feature did not start");
    } else {
      *harness.session.GetInput("qel:black_level")->list_value = {16384, 16384, 16384, 16384};
      harness.session.GetInput("s_in:source")->object_value = short_frame.object();
      harness.session.GetInput("l_in:source")->object_value = long_frame.object();
      harness.session.GetInput("o_in:source")->object_value = output.object();
      // The first frames share the heaps and settle the exposure ratio.
      for (int i = 0; i < 3; ++i) (void)harness.Run();
      for (auto _ : state) {
        if (!harness.Run().ok()) {
          state.SkipWithError("a frame failed");
          break;
        }
      }
    }
    (void)harness.Close();
  }
  // Also reached when the start failed, since that path skips the loop instead of returning.
  varkon::platform::ResetAdapters();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DolLiteD3D12Pair)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MergeMertensOfTheDemosaicedPair(benchmark::State& state) {
  const Pair pair = MakePair();
  std::vector<cv::Mat> images;
  // Iterating over pointers lets the scaling below recognise the short exposure and multiply it by
  // 4: a short 500 and a long 2000 both become 125.
  for (const std::vector<uint16_t>* raw : {&pair.short_raw, &pair.long_raw}) {
    // Only a header over the samples; the const_cast is needed by the constructor, and cvtColor
    // just reads them.
    const cv::Mat bayer(kH, kW, CV_16U, const_cast<uint16_t*>(raw->data()));
    cv::Mat bgr16, bgr8;
    cv::cvtColor(bayer, bgr16, cv::COLOR_BayerRG2BGR);
    // The 12-bit values scaled to the 8 bits the fusion takes.
    bgr16.convertTo(bgr8, CV_8U, 255.0 / 4095.0 * (raw == &pair.short_raw ? 4.0 : 1.0));
    // Copies the header, not the pixels. bgr8 is new on each pass, so the two images do not share
    // a buffer.
    images.push_back(bgr8);
  }
  cv::Ptr<cv::MergeMertens> merge = cv::createMergeMertens();
  cv::Mat fused;
  for (auto _ : state) {
    merge->process(images, fused);
    benchmark::DoNotOptimize(fused.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MergeMertensOfTheDemosaicedPair)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
