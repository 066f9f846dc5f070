// The sharpening and tone-mapping features on a 1080p NV12 frame through qorm_execute, each
// beside its OpenCV reference in the same run: cas_lite_l0 beside an unsharp mask of the luma
// plane (cv::GaussianBlur + cv::addWeighted; goal: at or below it), tone_mapping_l0 beside
// cv::LUT on the three channels of the converted frame (goal: within twice it). Each feature
// runs as built (pre_sleep:1) and without the learned pre-sleep of its frame's wait.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/no_pre_sleep.h"
#include "bench/qorm_frames.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr uint64_t kBytes = uint64_t{kWidth} * kHeight * 3 / 2;

// Ramps, edges and noise, so that every branch of the sharpener has pixels.
std::vector<uint8_t> Frame() {
  std::vector<uint8_t> frame(kBytes);
  std::mt19937 rng(5);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int v = ((x / 64 + y / 64) % 2 == 0 ? 60 : 180) + (x + y) / 40 + static_cast<int>(rng() % 9);
      frame[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(std::min(v, 255));
    }
  }
  for (size_t i = static_cast<size_t>(kWidth) * kHeight; i < kBytes; ++i) {
    frame[i] = static_cast<uint8_t>(100 + i % 56);
  }
  return frame;
}

void RunFeature(benchmark::State& state, const char* feature, uint32_t uid) {
  const bool pre_sleep = state.range(0) != 0;
  const varkon::bench::ScopedNoPreSleep no_pre_sleep(!pre_sleep);
  std::vector<uint8_t> source = Frame();
  varkon::bench::RunQormFrames(state, uid + (pre_sleep ? 0 : 10), feature, source, kWidth,
                               kHeight);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_UnsharpMaskLuma1080p(benchmark::State& state) {
  std::vector<uint8_t> frame = Frame();
  const cv::Mat luma(kHeight, kWidth, CV_8UC1, frame.data());
  cv::Mat smooth, sharpened;
  for (auto _ : state) {
    cv::GaussianBlur(luma, smooth, cv::Size(0, 0), 1.0);
    cv::addWeighted(luma, 2.0, smooth, -1.0, 0, sharpened);
    benchmark::DoNotOptimize(sharpened.data);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnsharpMaskLuma1080p)->UseRealTime();

void BM_CasLiteL0Execute1080p(benchmark::State& state) { RunFeature(state, "cas_lite_l0", 9301); }
BENCHMARK(BM_CasLiteL0Execute1080p)->ArgName("pre_sleep")->Arg(1)->Arg(0)->UseRealTime();

void BM_LutThreeChannels1080p(benchmark::State& state) {
  std::vector<uint8_t> frame = Frame();
  const cv::Mat nv12(kHeight * 3 / 2, kWidth, CV_8UC1, frame.data());
  cv::Mat bgr, mapped;
  cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
  cv::Mat table(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) {
    table.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255.0 * std::pow(i / 255.0, 0.45));
  }
  for (auto _ : state) {
    cv::LUT(bgr, table, mapped);
    benchmark::DoNotOptimize(mapped.data);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LutThreeChannels1080p)->UseRealTime();

void BM_ToneMappingL0Execute1080p(benchmark::State& state) {
  RunFeature(state, "tone_mapping_l0", 9302);
}
BENCHMARK(BM_ToneMappingL0Execute1080p)->ArgName("pre_sleep")->Arg(1)->Arg(0)->UseRealTime();

}  // namespace
