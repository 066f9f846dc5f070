// A frame of each GPU image calculator on the CPU Level Zero driver at 1920 x 1080 (NV12
// unless named), submission and wait included, beside the nearest OpenCV call on all threads:
// blend / cv::blendLinear, blur / cv::GaussianBlur 9 x 9, colour conversion / cv::cvtColor,
// resize to 1280 x 720 / cv::resize bilinear, quarter turn / cv::warpPerspective, minimum
// filter / cv::erode on float, joint bilateral pass / cv::bilateralFilter d = 9. Goal: each
// calculator at or below its OpenCV call. A graph waits once per frame whatever its number of
// calculators, so the learned pre-sleep of that wait is left out here (the feature benchmarks
// time it).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/no_pre_sleep.h"
#include "calculators/core/cpu_frame.h"
#include "calculators/testing/calculator_harness.h"
#include "device/context.h"
#include "framework/task.h"
#include "logging/log.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"

namespace {

// Pairs each GPU calculator with an OpenCV call on input of the same size. Frame turns a matrix
// into a MemoryObject, GpuNode puts such objects and the parameters on a calculator's ports, and
// Run opens the node, does one untimed frame and then times the rest. Ports must be filled before
// Run, because it opens the calculator. The context and the NV12 noise are built once and shared
// by the benchmarks. The OpenCV halves call the library directly and split NV12 into luma and
// chroma where the operation needs it.
constexpr int kW = 1920, kH = 1080;
constexpr uint32_t kAllMutable = varkon::kMutableShape | varkon::kMutableFormat | varkon::kMutableLayout;

varkon::Context& BenchContext() {
  static varkon::Context context(static_cast<ID3D11Device*>(nullptr));
  return context;
}

// Without content the frame is returned with just its description. A failed lock or wrap is not
// reported: the frame then comes back without the content.
std::shared_ptr<varkon::MemoryObject> Frame(varkon::Shape shape, varkon::MemoryFormat format,
                                            const cv::Mat& content = cv::Mat()) {
  varkon::MemoryDesc desc;
  desc.shape = std::move(shape);
  desc.format = format;
  desc.mutable_mask = kAllMutable;
  auto frame = std::make_shared<varkon::MemoryObject>(desc);
  if (!content.empty()) {
    varkon::CpuFrameLock lock;
    cv::Mat mat;
    // The wrapped size is that of the content, not of the shape: an NV12 frame of {1080, 1920} is
    // wrapped as 1620 rows.
    if (lock.Lock(nullptr, frame, true).ok() &&
        lock.Wrap(&mat, format, {uint64_t(content.rows), uint64_t(content.cols)}).ok()) {
      // Writes into the frame only because mat already has the content's size and type; otherwise
      // copyTo would allocate new memory and leave the frame untouched.
      content.copyTo(mat);
    }
  }
  return frame;
}
// An output whose shape and format are both left open.
std::shared_ptr<varkon::MemoryObject> Open() { return Frame({}, varkon::MemoryFormat::kUnknown); }

cv::Mat Noise(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  // The upper bound is exclusive: floats fall in [0, 1) and bytes in 0 to 255.
  cv::randu(m, 0, type == CV_32F ? 1 : 256);
  return m;
}

// One calculator on its own ports; Frame processes and waits for the bound work.
class GpuNode {
 public:
  explicit GpuNode(const char* name) {
    // A failure is remembered instead of reported, so the chained setters still work and Open
    // returns false.
    ok_ = harness_.Create(name).ok() && harness_.interface.SetContext(&BenchContext()).ok();
  }
  // Close is called only for a calculator that opened.
  ~GpuNode() {
    if (opened_) (void)harness_.calculator->Close(&harness_.interface);
  }
  // The setters return the node so that calls can be chained.
  GpuNode& Memory(const char* tag, std::shared_ptr<varkon::MemoryObject> m) {
    harness_.Port(tag).object_value = std::move(m);
    return *this;
  }
  GpuNode& Number(const char* tag, double v) {
    harness_.Port(tag).number_value = std::make_shared<double>(v);
    return *this;
  }
  GpuNode& List(const char* tag, std::vector<double> v) {
    harness_.Port(tag).list_value = std::make_shared<std::vector<double>>(std::move(v));
    return *this;
  }
  GpuNode& Text(const char* tag, std::string v) {
    harness_.Port(tag).string_value = std::make_shared<std::string>(std::move(v));
    return *this;
  }
  // Inside the class this name and Frame hide the free functions, which the benchmarks use to
  // build the port values.
  bool Open() {
    opened_ = ok_ && harness_.calculator->SetupInterfaceAndOpen(&harness_.interface).ok();
    return opened_;
  }
  // A frame fails if Process leaves no task, or if the work is not finished within 20 seconds.
  bool Frame() {
    if (!harness_.calculator->Process(&harness_.interface).ok()) return false;
    const std::shared_ptr<varkon::Task> task = harness_.interface.GetTask();
    return task && task->Launch().ok() && task->Finish(std::chrono::seconds(20)).ok();
  }

 private:
  varkon::testing::CalculatorHarness harness_;
  bool ok_ = false;
  bool opened_ = false;
};

void Run(benchmark::State& state, GpuNode& node) {
  varkon::SetLogLevel(varkon::kLogError);
  // Needs a name: an unnamed temporary would end at once, before the first frame.
  const varkon::bench::ScopedNoPreSleep no_pre_sleep;
  // This first frame keeps one-time setup out of the measurement.
  if (!node.Open() || !node.Frame()) {
    state.SkipWithError("the calculator did not run");
    return;
  }
  for (auto _ : state) {
    if (!node.Frame()) {
      state.SkipWithError("a frame failed");
      // Returning is enough here, since the node's destructor closes the calculator.
      return;
    }
  }
}

const cv::Mat& Nv12Planes() {
  // 1620 rows: 1080 of luma, then 540 of interleaved chroma.
  static const cv::Mat planes = Noise(kH * 3 / 2, kW, CV_8U);
  return planes;
}

// ---- Blend ----
void BM_Blend_ZeNv12(benchmark::State& state) {
  GpuNode node("varkon::ZeBlendCalculator");
  // Each Frame call copies the planes, so the two inputs hold equal content in separate memory.
  // The mask has one weight per luma pixel.
  node.Memory("frame_a", Frame({kH, kW}, varkon::MemoryFormat::kNv12, Nv12Planes()))
      .Memory("frame_b", Frame({kH, kW}, varkon::MemoryFormat::kNv12, Nv12Planes()))
      .Memory("mask", Frame({kH, kW}, varkon::MemoryFormat::kFloat32, Noise(kH, kW, CV_32F)))
      .Memory("frame_out", Open());
  Run(state, node);
}
void BM_Blend_OpencvBlendLinear(benchmark::State& state) {
  const cv::Mat a = Nv12Planes(), b = Noise(kH * 3 / 2, kW, CV_8U);
  // The weights span all 1620 rows, so one call blends luma and chroma together as a
  // single-channel image.
  const cv::Mat wa = Noise(kH * 3 / 2, kW, CV_32F);
  // The complement, so the two weights of a pixel add up to 1.
  const cv::Mat wb = 1.0 - wa;
  cv::Mat out;
  for (auto _ : state) cv::blendLinear(a, b, wa, wb, out);
}

// ---- Gaussian blur ----
void BM_Blur_ZeNv12(benchmark::State& state) {
  GpuNode node("varkon::ZeBlurCalculator");
  node.Memory("frame_in", Frame({kH, kW}, varkon::MemoryFormat::kNv12, Nv12Planes()))
      .Memory("frame_out", Open())
      .Number("blur_width", 6.0);
  Run(state, node);
}
void BM_Blur_OpencvGaussian9x9(benchmark::State& state) {
  const cv::Mat y = Nv12Planes().rowRange(0, kH);
  // Seen as two channels, the 1920 bytes of a chroma row become 960 UV pairs, so U and V are
  // filtered separately.
  const cv::Mat uv = Nv12Planes().rowRange(kH, kH * 3 / 2).clone().reshape(2, kH / 2);
  cv::Mat out_y, out_uv;
  for (auto _ : state) {
    cv::GaussianBlur(y, out_y, {9, 9}, 2.0, 2.0, cv::BORDER_REPLICATE);
    // Chroma has half the resolution, so kernel radius and sigma are halved: 2 chroma samples
    // reach as far as the 4 luma pixels above.
    cv::GaussianBlur(uv, out_uv, {5, 5}, 1.0, 1.0, cv::BORDER_REPLICATE);
  }
}

// ---- Colour conversion ----
void BM_ColorConvert_ZeNv12ToRgba(benchmark::State& state) {
  GpuNode node("varkon::ZeColorConvertCalculator");
  node.Memory("frame_in", Frame({kH, kW}, varkon::MemoryFormat::kNv12, Nv12Planes()))
      .Memory("frame_out", Open());
  Run(state, node);
}
void BM_ColorConvert_OpencvNv12ToRgba(benchmark::State& state) {
  cv::Mat out;
  // The input is the single-channel matrix of 1620 rows; the output has 1080 rows of four
  // channels.
  for (auto _ : state) cv::cvtColor(Nv12Planes(), out, cv::COLOR_YUV2RGBA_NV12);
}
void BM_ColorConvert_ZeRgbaToNv12(benchmark::State& state) {
  GpuNode node("varkon::ZeColorConvertCalculator");
  // The output fixes its format to NV12 but leaves its shape empty; in the opposite direction both
  // are open.
  node.Memory("frame_in", Frame({kH, kW}, varkon::MemoryFormat::kRgba, Noise(kH, kW, CV_8UC4)))
      .Memory("frame_out", Frame({}, varkon::MemoryFormat::kNv12));
  Run(state, node);
}
void BM_ColorConvert_OpencvRgbaToI420(benchmark::State& state) {
  const cv::Mat rgba = Noise(kH, kW, CV_8UC4);
  cv::Mat out;
  // I420 holds as many bytes as NV12, 3,110,400 for this frame, with U and V in separate planes
  // instead of interleaved.
  for (auto _ : state) cv::cvtColor(rgba, out, cv::COLOR_RGBA2YUV_I420);
}

// ---- Resize ----
void BM_Resize_ZeNv12To720p(benchmark::State& state) {
  GpuNode node("varkon::ZeResizeCalculator");
  // The target size is given as height, then width, while the OpenCV calls below take width first.
  node.Memory("frame_in", Frame({kH, kW}, varkon::MemoryFormat::kNv12, Nv12Planes()))
      .Memory("frame_out", Open())
      .List("target_size", {720, 1280});
  Run(state, node);
}
void BM_Resize_OpencvBilinearTo720p(benchmark::State& state) {
  const cv::Mat y = Nv12Planes().rowRange(0, kH);
  const cv::Mat uv = Nv12Planes().rowRange(kH, kH * 3 / 2).clone().reshape(2, kH / 2);
  cv::Mat out_y, out_uv;
  for (auto _ : state) {
    cv::resize(y, out_y, {1280, 720}, 0, 0, cv::INTER_LINEAR);
    // Half of 1280 x 720 in each direction, to match the subsampled chroma.
    cv::resize(uv, out_uv, {640, 360}, 0, 0, cv::INTER_LINEAR);
  }
}

// ---- Rotation ----
void BM_Rotation_ZeNv12QuarterTurn(benchmark::State& state) {
  GpuNode node("varkon::ZeRotationCalculator");
  node.Memory("frame_in", Frame({kH, kW}, varkon::MemoryFormat::kNv12, Nv12Planes()))
      .Memory("frame_out", Open())
      .Number("rotation", 90);
  Run(state, node);
}
void BM_Rotation_OpencvWarpPerspective(benchmark::State& state) {
  // The quarter turn's map: 592 columns from x 664, scaled to the frame's height.
  const cv::Matx33d turn(0, 1920.0 / 1080, 0, -1080.0 / 591, 0, 1080.0 * 1255 / 591, 0, 0, 1);
  const cv::Mat y = Nv12Planes().rowRange(0, kH);
  const cv::Mat uv = Nv12Planes().rowRange(kH, kH * 3 / 2).clone().reshape(2, kH / 2);
  const cv::Matx33d half(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1);
  // Read from right to left: a chroma position is doubled to luma, turned, and halved again. The
  // linear part stays the same and only the offset changes, from about 2293.4 to 1146.7.
  const cv::Matx33d turn_uv = half * turn * half.inv();
  cv::Mat out_y, out_uv;
  for (auto _ : state) {
    // WARP_INVERSE_MAP makes the matrix lead from output to source. Output column 1255 reads
    // source row 0 and column 664 reads row 1080, just past the last; columns outside that range
    // fall outside the source and get the default border, zero.
    cv::warpPerspective(y, out_y, turn, y.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    cv::warpPerspective(uv, out_uv, turn_uv, uv.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
  }
}

// ---- Minimum filter ----
void BM_MinFilter_Ze(benchmark::State& state) {
  GpuNode node("varkon::ZeMinConv2DCalculator");
  node.Memory("frame_in", Frame({kH, kW}, varkon::MemoryFormat::kFloat32, Noise(kH, kW, CV_32F)))
      .Memory("frame_out", Open())
      .Number("ksize", static_cast<double>(state.range(0)));
  Run(state, node);
}
void BM_MinFilter_OpencvErode(benchmark::State& state) {
  const cv::Mat in = Noise(kH, kW, CV_32F);
  const int k = static_cast<int>(state.range(0));
  // Eroding with a full k x k rectangle takes the minimum of that window. The anchor {-1, -1}
  // below centres it.
  const cv::Mat element = cv::getStructuringElement(cv::MORPH_RECT, {k, k});
  cv::Mat out;
  for (auto _ : state) cv::erode(in, out, element, {-1, -1}, 1, cv::BORDER_REPLICATE);
}

// ---- Joint bilateral blur ----
void BM_JointBilateral_ZeNv12OnePass(benchmark::State& state) {
  GpuNode node("varkon::ZeJBLBlurCalculator");
  // The guide is a separate float image with one value per luma pixel, whereas the OpenCV filter
  // weighs by its own input.
  node.Memory("frame_in", Frame({kH, kW}, varkon::MemoryFormat::kNv12, Nv12Planes()))
      .Memory("guide", Frame({kH, kW}, varkon::MemoryFormat::kFloat32, Noise(kH, kW, CV_32F)))
      .Memory("frame_out", Open())
      .Number("blur_width", 6.0);
  Run(state, node);
}
void BM_JointBilateral_OpencvBilateralD9(benchmark::State& state) {
  // Only the luma plane is filtered on the OpenCV side; its chroma is left out.
  const cv::Mat y = Nv12Planes().rowRange(0, kH).clone();
  cv::Mat out;
  for (auto _ : state) cv::bilateralFilter(y, out, 9, 40, 2);
}

}  // namespace

// Wall time is used throughout because work done on other threads does not show in the CPU time of
// the calling thread.
BENCHMARK(BM_Blend_ZeNv12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blend_OpencvBlendLinear)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur_ZeNv12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blur_OpencvGaussian9x9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorConvert_ZeNv12ToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorConvert_OpencvNv12ToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorConvert_ZeRgbaToNv12)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColorConvert_OpencvRgbaToI420)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_ZeNv12To720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize_OpencvBilinearTo720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotation_ZeNv12QuarterTurn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Rotation_OpencvWarpPerspective)->Unit(benchmark::kMillisecond)->UseRealTime();
// Both minimum filters are registered with the same sizes, 3 and 5, so their results can be
// compared in pairs.
BENCHMARK(BM_MinFilter_Ze)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinFilter_OpencvErode)->Arg(3)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JointBilateral_ZeNv12OnePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JointBilateral_OpencvBilateralD9)->Unit(benchmark::kMillisecond)->UseRealTime();
