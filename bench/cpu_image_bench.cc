// CPU image calculators on 1080p frames, each beside the one direct OpenCV call it makes
// (goal: the calculator within 10 % of it), and the vectorised RGBA-to-planar reorder's
// AVX2 and SSE paths beside its plain one and beside OpenCV's split and convertTo (goal:
// the vector paths at least 4x the plain one and not slower than OpenCV). OpenCV runs on
// one thread, so that the pairs compare the same work.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/core/reorder_rgba_to_nchw_simd_calculator.h"
#include "calculators/testing/calculator_harness.h"
#include "memory/get_view.h"
#include "memory/memory_object.h"
#include "memory/memory_view_cpu.h"

namespace {

using varkon::MemoryFormat;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The generator is seeded with 5 on every call, so two calls with the same size and type give
// identical bytes. That lets a calculator and its OpenCV counterpart work on the same picture.
cv::Mat Pattern(int rows, int cols, int type) {
  cv::Mat mat(rows, cols, type);
  // The upper bound is exclusive, so 8-bit elements take values from 0 to 255.
  cv::RNG(5).fill(mat, cv::RNG::UNIFORM, 0, 256);
  return mat;
}

// A memory object holding the pattern in its CPU view.
std::shared_ptr<varkon::MemoryObject> Frame(MemoryFormat format, int channels_type, int rows) {
  varkon::MemoryDesc desc;
  // The shape is the picture size whatever the format. The rows argument counts stored rows
  // instead, and the two differ for NV12: 1080 picture rows but 1620 stored ones.
  desc.shape = {kHeight, kWidth};
  desc.format = format;
  auto object = std::make_shared<varkon::MemoryObject>(desc);
  auto view = varkon::getView<varkon::MemoryViewCPU>(nullptr, object);
  varkon::StatusOr<varkon::Memory> locked = view->LockND(true);
  const cv::Mat pattern = Pattern(rows, kWidth, channels_type);
  cv::Mat(rows, kWidth, channels_type, locked->data).setTo(0);
  // The temporary Mat is only a header over the locked memory, with tightly packed rows. copyTo
  // writes through it because size and type already match; on a mismatch it would allocate a new
  // buffer and the object would not receive the pattern.
  pattern.copyTo(cv::Mat(rows, kWidth, channels_type, locked->data));
  (void)view->Unlock(*locked);
  return object;
}

// One calculator frame per iteration, after a first frame that sizes the output.
void RunCalculator(benchmark::State& state, const char* name,
                   const std::function<void(varkon::testing::CalculatorHarness&)>& ports) {
  // This setting is process-wide and outlives the benchmark. The OpenCV counterparts set it again
  // themselves, so a filtered run that starts with one of them measures the same thing.
  cv::setNumThreads(1);
  varkon::testing::CalculatorHarness calc;
  if (!calc.Create(name).ok()) {
    state.SkipWithError("calculator not registered");
    return;
  }
  // The ports are filled once, before the calculator opens, so building the input frame stays
  // outside the timing and every iteration reads the same object.
  ports(calc);
  // The short circuit keeps Process from running on a calculator that did not open.
  if (!calc.calculator->SetupInterfaceAndOpen(&calc.interface).ok() || !calc.Process().ok()) {
    state.SkipWithError("calculator failed");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(calc.Process());
  }
}

void BM_ColorConvertRgbaToRgbCalculator(benchmark::State& state) {
  RunCalculator(state, "varkon::OpencvColorConvertCalculator", [](auto& calc) {
    *calc.Port("target_format").string_value = "rgb";
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kRgba, CV_8UC4, kHeight);
  });
}
// Wall-clock time decides the iteration count and the reported rate, so work done on threads other
// than the benchmark's own would be counted too.
BENCHMARK(BM_ColorConvertRgbaToRgbCalculator)->UseRealTime();

void BM_ColorConvertRgbaToRgbOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat in = Pattern(kHeight, kWidth, CV_8UC4);
  // The output already has the size and type cvtColor produces, so the call reuses this buffer and
  // the loop times no allocation.
  cv::Mat out(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_RGBA2RGB);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ColorConvertRgbaToRgbOpenCv)->UseRealTime();

void BM_ColorConvertNv12ToRgbCalculator(benchmark::State& state) {
  RunCalculator(state, "varkon::OpencvColorConvertCalculator", [](auto& calc) {
    *calc.Port("target_format").string_value = "rgb";
    // NV12 is stored as 1080 rows of luma followed by 540 rows of interleaved chroma, which makes
    // 1620 single-channel rows of 1920 bytes.
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kNv12, CV_8UC1, kHeight * 3 / 2);
  });
}
BENCHMARK(BM_ColorConvertNv12ToRgbCalculator)->UseRealTime();

void BM_ColorConvertNv12ToRgbOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  // The input is 1620 rows high, and cvtColor takes two thirds of that as the picture height,
  // which gives the 1080 rows of the output.
  const cv::Mat in = Pattern(kHeight * 3 / 2, kWidth, CV_8UC1);
  cv::Mat out(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_YUV2RGB_NV12);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ColorConvertNv12ToRgbOpenCv)->UseRealTime();

// The target size lists height before width, 540 then 960, whereas cv::Size in the OpenCV
// counterpart is width first.
void BM_ResizeRgbHalfCalculator(benchmark::State& state) {
  RunCalculator(state, "varkon::OpencvResizeCalculator", [](auto& calc) {
    *calc.Port("target_size").list_value = {kHeight / 2, kWidth / 2};
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kRgb, CV_8UC3, kHeight);
  });
}
BENCHMARK(BM_ResizeRgbHalfCalculator)->UseRealTime();

// The frame and target match those of BM_ResizeRgbHalfCalculator, so BM_ResizeRgbHalfOpenCv is the
// baseline for both.
void BM_SmartResizeRgbHalfCalculator(benchmark::State& state) {
  RunCalculator(state, "varkon::SmartResizeCalculator", [](auto& calc) {
    *calc.Port("target_size").list_value = {kHeight / 2, kWidth / 2};
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kRgb, CV_8UC3, kHeight);
  });
}
BENCHMARK(BM_SmartResizeRgbHalfCalculator)->UseRealTime();

void BM_ResizeRgbHalfOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat in = Pattern(kHeight, kWidth, CV_8UC3);
  cv::Mat out(kHeight / 2, kWidth / 2, CV_8UC3);
  for (auto _ : state) {
    // The zero scale factors make OpenCV derive the ratio from the two sizes, here 2 in each
    // direction.
    cv::resize(in, out, out.size(), 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ResizeRgbHalfOpenCv)->UseRealTime();

void BM_GammaRgbCalculator(benchmark::State& state) {
  RunCalculator(state, "varkon::OpencvGammaCalculator", [](auto& calc) {
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kRgb, CV_8UC3, kHeight);
  });
}
BENCHMARK(BM_GammaRgbCalculator)->UseRealTime();

void BM_GammaRgbOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat in = Pattern(kHeight, kWidth, CV_8UC3);
  // An 8-bit lookup needs exactly 256 entries. With a single-channel table, cv::LUT applies the
  // same entries to all three channels. Random entries do here, since only the lookup is timed,
  // not the look of the result.
  const cv::Mat table = Pattern(1, 256, CV_8UC1);
  cv::Mat out(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::LUT(in, table, out);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_GammaRgbOpenCv)->UseRealTime();

void BM_RotateHalfTurnRgbCalculator(benchmark::State& state) {
  RunCalculator(state, "varkon::OpencvRotateCalculator", [](auto& calc) {
    *calc.Port("rotation").number_value = 180;
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kRgb, CV_8UC3, kHeight);
  });
}
BENCHMARK(BM_RotateHalfTurnRgbCalculator)->UseRealTime();

void BM_RotateHalfTurnRgbOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat in = Pattern(kHeight, kWidth, CV_8UC3);
  // A half turn keeps height and width, so the output has the input's shape; a quarter turn would
  // need them swapped.
  cv::Mat out(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::rotate(in, out, cv::ROTATE_180);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_RotateHalfTurnRgbOpenCv)->UseRealTime();

void BM_ReorderLayoutRgbToNchwCalculator(benchmark::State& state) {
  RunCalculator(state, "varkon::ReorderLayoutCalculator", [](auto& calc) {
    *calc.Port("value_scale").list_value = {1.0 / 255, 0};
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kRgb, CV_8UC3, kHeight);
  });
}
BENCHMARK(BM_ReorderLayoutRgbToNchwCalculator)->UseRealTime();

// split and one convertTo per plane into its rows of the tensor: the calls the layout
// reorder makes.
void BM_ReorderLayoutRgbToNchwOpenCv(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat in = Pattern(kHeight, kWidth, CV_8UC3);
  // The three planes are stacked in one matrix of 3240 rows: plane 0 takes rows 0 to 1079, plane 1
  // rows 1080 to 2159 and plane 2 the rest.
  cv::Mat out(kHeight * 3, kWidth, CV_32FC1);
  std::vector<cv::Mat> planes(3);
  for (auto _ : state) {
    cv::split(in, planes);
    for (int c = 0; c < 3; ++c) {
      // rowRange returns a header that shares the matrix's memory. Its size and type fit the
      // result, so convertTo writes straight into the tensor instead of reallocating.
      cv::Mat rows = out.rowRange(c * kHeight, (c + 1) * kHeight);
      planes[c].convertTo(rows, CV_32F, 1.0 / 255, 0);
    }
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_ReorderLayoutRgbToNchwOpenCv)->UseRealTime();

void ReorderKernel(benchmark::State& state, varkon::ReorderPath path) {
  const varkon::CpuFeatures features = varkon::HostCpuFeatures();
  // A vector path is refused before it runs, as executing instructions the processor lacks would
  // end the program. The plain path needs no check.
  if ((path == varkon::ReorderPath::kAvx2 && !features.avx2) ||
      (path == varkon::ReorderPath::kSse && !features.sse2)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  const cv::Mat in = Pattern(kHeight, kWidth, CV_8UC4);
  // Aligned like the CPU view's own buffers.
  cv::Mat planes(4 * kHeight, kWidth, CV_32FC1);
  float* out = planes.ptr<float>();
  varkon::RgbaReorder job;
  job.src = in.data;
  job.dst = out;
  job.n = 1;
  job.c = 4;
  job.h = 1;
  // The whole picture is passed as a single row of 1080 * 1920 = 2073600 pixels, so no time goes
  // into row changes. This relies on the matrix being continuous, which a freshly allocated
  // cv::Mat is.
  job.w = uint64_t(kHeight) * kWidth;
  job.src_pitch = job.w * 4;
  // Both pitches come to 8294400 bytes: a source pixel is four one-byte channels, and a
  // destination element is one four-byte float.
  job.dst_pitch = job.w * sizeof(float);
  job.scale = {1.0f / 255, 1.0f / 255, 1.0f / 255, 1.0f / 255};
  job.offset = {0, 0, 0, 0};
  for (auto _ : state) {
    varkon::RunReorder(path, job);
    benchmark::DoNotOptimize(out);
    // DoNotOptimize above covers only the pointer value; the clobber makes the compiler treat the
    // floats written through it as observed.
    benchmark::ClobberMemory();
  }
  // An item is one pixel, not one channel value. BM_ReorderRgbaOpenCvSplitConvert counts the same
  // way, so their items per second compare directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * kHeight * kWidth);
}

void BM_ReorderRgbaPlain(benchmark::State& state) {
  ReorderKernel(state, varkon::ReorderPath::kPlain);
}
BENCHMARK(BM_ReorderRgbaPlain)->UseRealTime();
void BM_ReorderRgbaSse(benchmark::State& state) { ReorderKernel(state, varkon::ReorderPath::kSse); }
BENCHMARK(BM_ReorderRgbaSse)->UseRealTime();
void BM_ReorderRgbaAvx2(benchmark::State& state) {
  ReorderKernel(state, varkon::ReorderPath::kAvx2);
}
BENCHMARK(BM_ReorderRgbaAvx2)->UseRealTime();

// The pixel count and scale are those of BM_ReorderRgbaAvx2, but the work goes through the
// calculator's ports and Process, so the two results can be set side by side.
void BM_ReorderRgbaAvx2Calculator(benchmark::State& state) {
  RunCalculator(state, "varkon::ReorderRgbaToNchwSimdCalculator", [](auto& calc) {
    *calc.Port("intrinsic").string_value = "avx2";
    *calc.Port("value_scale").list_value = {1.0 / 255, 0};
    calc.Port("frame_in").object_value = Frame(MemoryFormat::kRgba, CV_8UC4, kHeight);
  });
}
BENCHMARK(BM_ReorderRgbaAvx2Calculator)->UseRealTime();

// OpenCV's split and one convertTo per plane into the planes of the tensor.
void BM_ReorderRgbaOpenCvSplitConvert(benchmark::State& state) {
  cv::setNumThreads(1);
  const cv::Mat in = Pattern(kHeight, kWidth, CV_8UC4);
  std::vector<float> out(4ull * kHeight * kWidth);
  // split allocates these planes in the first iteration and reuses them afterwards.
  std::vector<cv::Mat> planes(4);
  std::vector<cv::Mat> targets;
  for (int c = 0; c < 4; ++c) {
    // Each target is a header over the vector and owns nothing, so the vector must not be resized
    // while they are in use. Plane c starts at c * 2073600 floats, for example 6220800 for plane
    // 3.
    targets.emplace_back(kHeight, kWidth, CV_32FC1, out.data() + size_t(c) * kHeight * kWidth);
  }
  for (auto _ : state) {
    cv::split(in, planes);
    for (int c = 0; c < 4; ++c) planes[c].convertTo(targets[c], CV_32F, 1.0 / 255, 0);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kHeight * kWidth);
}
BENCHMARK(BM_ReorderRgbaOpenCvSplitConvert)->UseRealTime();

}  // namespace
