// Direct3D 11 frames without copies, on the stand-in device and the CPU Level Zero driver:
// the Level Zero share of a texture already in the import cache, as a host that binds a
// frame's texture again causes it, at 720p, 1080p and 4K (goal: the same at every size, under
// 20 µs); and the video-processor blit of a 1080p NV12 frame to 720p BGRA beside
// cv::cvtColor to BGRA and cv::resize bilinear of the same frame.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/testing/calculator_harness.h"
#include "device/context.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"
#include "memory/memory_view_d3d11.h"
#include "platform/d3d11/d3d11.h"
#include "platform/wrl/client.h"

namespace {

using Microsoft::WRL::ComPtr;

// Every texture frame starts as random NV12 planes, which SharedNv12Texture uploads and Bind
// injects into the Direct3D 11 view of a MemoryObject; a calculator then reads that object through
// its harness ports. One context, built on the first call and kept for the whole process, supplies
// the device, the view and the calculators, so they all meet on the same device. Binding comes
// before SetupInterfaceAndOpen, Process follows, and Close comes after the loop. The OpenCV
// benchmark uses none of this and works on plain matrices.
varkon::Context& InteropContext() {
  static varkon::Context context(static_cast<ID3D11Device*>(nullptr));
  return context;
}

std::shared_ptr<varkon::MemoryObject> Nv12(int width, int height) {
  varkon::MemoryDesc desc;
  // The shape is rows first and counts luma rows only: a 1080p frame is {1080, 1920}, although its
  // planes take 1620 rows.
  desc.shape = {uint64_t(height), uint64_t(width)};
  desc.format = varkon::MemoryFormat::kNv12;
  desc.mutable_mask = varkon::kMutableShape | varkon::kMutableFormat | varkon::kMutableLayout;
  return std::make_shared<varkon::MemoryObject>(desc);
}

// The planes must hold height * 3 / 2 rows, luma first. The result of CreateTexture2D is not
// returned: on failure the pointer stays null, which callers test before they bind.
ComPtr<ID3D11Texture2D> SharedNv12Texture(int width, int height, const cv::Mat& planes) {
  ID3D11Device* device =
      InteropContext().GetDeviceHandle(varkon::DeviceType::kD3d11).value().d3d11_device;
  const D3D11_TEXTURE2D_DESC desc = {
      UINT(width), UINT(height), 1, 1, DXGI_FORMAT_NV12, {1, 0}, D3D11_USAGE_DEFAULT,
      D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0,
      D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE};
  // One pitch serves both planes, with chroma read from pitch * height: byte 2,073,600 for 1920 x
  // 1080.
  const D3D11_SUBRESOURCE_DATA data = {planes.data, UINT(planes.step[0]), 0};
  ComPtr<ID3D11Texture2D> texture;
  device->CreateTexture2D(&desc, &data, texture.GetAddressOf());
  return texture;
}

// Binds the texture to the frame's Direct3D 11 view the way a host's binding does.
bool Bind(const std::shared_ptr<varkon::MemoryObject>& frame, ID3D11Texture2D* texture) {
  // Set ahead of getView so that the lookup already sees it; the texture itself arrives through
  // Inject below.
  frame->skip_allocate[static_cast<size_t>(varkon::DeviceType::kD3d11)] = true;
  const auto view = varkon::getView<varkon::MemoryViewD3D11>(&InteropContext(), frame);
  if (!view) return false;
  varkon::InjectInfo info;
  // The type id must match the pointer stored in memory.data, so the texture is first converted to
  // its ID3D11Resource base.
  info.type = typeid(ID3D11Resource*);
  varkon::Memory memory;
  memory.data = static_cast<ID3D11Resource*>(texture);
  // This points at a local, so it is valid only until Bind returns.
  memory.inject = &info;
  // MarkAsNew runs only after a successful Inject.
  return view->Inject(memory, varkon::DeviceType::kD3d11).ok() && view->MarkAsNew().ok();
}

void BM_ShareCachedTexture(benchmark::State& state) {
  varkon::SetLogLevel(varkon::kLogError);
  const int height = static_cast<int>(state.range(0));
  // Exact for the registered heights: 720 gives 1280, 1080 gives 1920 and 2160 gives 3840.
  const int width = height * 16 / 9;
  cv::Mat planes(height * 3 / 2, width, CV_8UC1);
  cv::randu(planes, 0, 256);
  const ComPtr<ID3D11Texture2D> texture = SharedNv12Texture(width, height, planes);
  const auto frame = Nv12(width, height);
  varkon::testing::CalculatorHarness node;
  // The null test comes first, so a texture that was not created never reaches Bind.
  if (!texture || !Bind(frame, texture.Get()) ||
      !node.Create("varkon::ZeBufferShareD3D11Calculator").ok() ||
      !node.interface.SetContext(&InteropContext()).ok()) {
    state.SkipWithError("no shareable frame");
    return;
  }
  node.Port("frame").object_value = frame;
  // The id stays 5 for the whole run, so the new binding is all that changes between iterations.
  node.Port("frame_id").number_value = std::make_shared<double>(5);
  // The first Process is outside the timed loop, so the cost of the first import is not counted.
  if (!node.calculator->SetupInterfaceAndOpen(&node.interface).ok() || !node.Process().ok()) {
    state.SkipWithError("the first share failed");
    return;
  }
  for (auto _ : state) {
    // The binding (not timed) drops the share; the share finds the import in the cache.
    state.PauseTiming();
    // The result is tested only after ResumeTiming, which keeps pause and resume paired when a
    // binding fails.
    const bool bound = Bind(frame, texture.Get());
    state.ResumeTiming();
    if (!bound || !node.Process().ok()) {
      state.SkipWithError("a share failed");
      break;
    }
  }
  (void)node.calculator->Close(&node.interface);
}
BENCHMARK(BM_ShareCachedTexture)->Arg(720)->Arg(1080)->Arg(2160)->Unit(benchmark::kMicrosecond);

void BM_Blit_Nv12_1080pToBgra720p(benchmark::State& state) {
  varkon::SetLogLevel(varkon::kLogError);
  cv::Mat planes(1620, 1920, CV_8UC1);
  cv::randu(planes, 0, 256);
  const ComPtr<ID3D11Texture2D> texture = SharedNv12Texture(1920, 1080, planes);
  const auto in = Nv12(1920, 1080);
  varkon::MemoryDesc open;
  // The output starts with no shape and an unknown format, all of it mutable; the target ports
  // below ask for the size and format.
  open.format = varkon::MemoryFormat::kUnknown;
  open.mutable_mask = varkon::kMutableShape | varkon::kMutableFormat | varkon::kMutableLayout;
  const auto out = std::make_shared<varkon::MemoryObject>(open);
  varkon::testing::CalculatorHarness node;
  if (!texture || !Bind(in, texture.Get()) || !node.Create("varkon::MFBlitCalculator").ok() ||
      !node.interface.SetContext(&InteropContext()).ok()) {
    state.SkipWithError("no frame to blit");
    return;
  }
  node.Port("frame_in").object_value = in;
  node.Port("frame_out").object_value = out;
  // Height comes first here: 720 rows by 1280 columns.
  node.Port("target_size").list_value = std::make_shared<std::vector<double>>(
      std::vector<double>{720, 1280});
  node.Port("target_format").string_value = std::make_shared<std::string>("bgra");
  if (!node.calculator->SetupInterfaceAndOpen(&node.interface).ok()) {
    state.SkipWithError("the blit did not open");
    return;
  }
  for (auto _ : state) {
    if (!node.Process().ok()) {
      state.SkipWithError("a blit failed");
      break;
    }
  }
  (void)node.calculator->Close(&node.interface);
}
BENCHMARK(BM_Blit_Nv12_1080pToBgra720p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Blit_OpencvCvtColorAndResize(benchmark::State& state) {
  cv::Mat planes(1620, 1920, CV_8UC1);
  cv::randu(planes, 0, 256);
  // Both matrices live outside the loop, so after the first iteration OpenCV reuses their memory.
  cv::Mat bgra, scaled;
  for (auto _ : state) {
    cv::cvtColor(planes, bgra, cv::COLOR_YUV2BGRA_NV12);
    // cv::Size is width first, the reverse of the order on the target_size port. The zero scale
    // factors make OpenCV derive them from the size.
    cv::resize(bgra, scaled, {1280, 720}, 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(scaled.data);
  }
}
BENCHMARK(BM_Blit_OpencvCvtColorAndResize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
