// background_concealment on 1920x1080 NV12 frames through qorm_execute, on a frame that runs
// the segmentation network (goal: under 16 ms) and on one that reuses the matte (goal: under
// 6 ms), beside a plain OpenCV composition of the same frame: cv::GaussianBlur of a quarter-size
// copy, cv::resize back and an alpha blend under a matte. The frame is the fetched astronaut
// photograph scaled to 1080p.
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "include/kvmp.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr const char* kFeature = "background_concealment";

std::string MediaPath(const std::string& name) {
  const char* dir = std::getenv("VARKON_DATA_DIR");
  return (dir != nullptr ? std::string(dir) : std::string(VARKON_DEFAULT_DATA_DIR)) + "/media/" +
         name;
}

const cv::Mat& Photo() {
  static const cv::Mat photo = [] {
    cv::Mat bgr = cv::imread(MediaPath("astronaut.png"), cv::IMREAD_COLOR);
    if (!bgr.empty()) cv::resize(bgr, bgr, {kWidth, kHeight}, 0, 0, cv::INTER_LINEAR);
    return bgr;
  }();
  return photo;
}

std::vector<uint8_t> Nv12(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  std::vector<uint8_t> planes(i420.datastart, i420.dataend);
  const size_t luma = static_cast<size_t>(kWidth) * kHeight;
  for (size_t i = 0; i < luma / 4; ++i) {
    planes[luma + 2 * i] = i420.data[luma + i];
    planes[luma + 2 * i + 1] = i420.data[luma + luma / 4 + i];
  }
  return planes;
}

// interval 1: the network runs on every frame; a large one with a still frame: never after
// the first two.
void BM_BackgroundConcealment_1080p(benchmark::State& state, double interval) {
  if (Photo().empty()) {
    state.SkipWithError("astronaut.png is missing: run scripts/fetch-data.sh");
    return;
  }
  std::vector<uint8_t> input = Nv12(Photo()), output(input.size());
  QormData in{};
  in.data = input.data();
  in.size = input.size();
  in.width = kWidth;
  in.height = kHeight;
  in.pitch = kWidth;
  QormData out = in;
  out.data = output.data();
  QormSessionDesc desc{};
  desc.wait_for_init = 1;
  const uint32_t uid = interval == 1 ? 9101 : 9102;
  qorm_set_loglevel(4);
  qorm_create_session(uid, kFeature, &desc);
  if (!qorm_execute(uid, &in, &out)) {
    state.SkipWithError("background_concealment does not run (no network in the database?)");
    qorm_close_session(uid, kFeature);
    return;
  }
  QormData value{};
  value.port = "skip:bbexpInterval";
  value.feature = kFeature;
  value.data = &interval;
  value.size = sizeof(interval);
  qorm_set_data(uid, &value);
  for (int i = 0; i < 3; ++i) (void)qorm_execute(uid, &in, &out);
  for (auto _ : state) {
    if (!qorm_execute(uid, &in, &out)) {
      state.SkipWithError("a frame failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  qorm_close_session(uid, kFeature);
}
BENCHMARK_CAPTURE(BM_BackgroundConcealment_1080p, network, 1.0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BackgroundConcealment_1080p, skip, 1e9)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same composition in OpenCV on BGR: blur a quarter-size copy, scale it back and mix it
// with the frame under a matte (an ellipse standing in for the person).
void BM_OpenCvBlurResizeBlend_1080p(benchmark::State& state) {
  if (Photo().empty()) {
    state.SkipWithError("astronaut.png is missing: run scripts/fetch-data.sh");
    return;
  }
  const cv::Mat& frame = Photo();
  cv::Mat matte = cv::Mat::zeros(kHeight, kWidth, CV_32F);
  cv::ellipse(matte, {kWidth / 2, kHeight / 2}, {kWidth / 5, kHeight * 2 / 5}, 0, 0, 360,
              cv::Scalar(1.0), cv::FILLED);
  cv::GaussianBlur(matte, matte, {0, 0}, 8);
  const cv::Mat inverse = 1.0 - matte;
  cv::Mat small, blurred, back, mixed;
  for (auto _ : state) {
    cv::resize(frame, small, {kWidth / 4, kHeight / 4}, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, blurred, {0, 0}, 2.0);
    cv::resize(blurred, back, frame.size(), 0, 0, cv::INTER_LINEAR);
    cv::blendLinear(frame, back, matte, inverse, mixed);
    benchmark::DoNotOptimize(mixed.data);
  }
}
BENCHMARK(BM_OpenCvBlurResizeBlend_1080p)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
