// background_concealment on 1920x1080 NV12 frames through qorm_execute, on a frame that runs
// the segmentation network (goal: under 16 ms) and on one that reuses the matte (goal: under
// 6 ms), beside a plain OpenCV composition of the same frame: cv::GaussianBlur of a quarter-size
// copy, cv::resize back and an alpha blend under a matte. The frame is the fetched astronaut
// photograph scaled to 1080p.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/no_pre_sleep.h"
#include "calculators/core/cpu_frame.h"
#include "device/context.h"
#include "framework/testing/session_harness.h"
#include "bench/qorm_frames.h"
#include "include/kvmp.h"
#include "logging/log.h"
#include "profiling/profiler.h"
#include "testing/log_capture.h"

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
// the first two. The "_no_pre_sleep" runs leave out the learned pre-sleep of the frame's wait.
void BM_BackgroundConcealment_1080p(benchmark::State& state, double interval, bool pre_sleep) {
  const varkon::bench::ScopedNoPreSleep no_pre_sleep(!pre_sleep);
  if (Photo().empty()) {
    state.SkipWithError("astronaut.png is missing: run scripts/fetch-data.sh");
    return;
  }
  std::vector<uint8_t> input = Nv12(Photo());
  const uint32_t uid = (interval == 1 ? 9101 : 9102) + (pre_sleep ? 0 : 2);
  varkon::bench::RunQormFrames(
      state, uid, kFeature, input, kWidth, kHeight, [&](QormData& in, QormData& out) {
        QormData value{};
        value.port = "skip:bbexpInterval";
        value.feature = kFeature;
        value.data = &interval;
        value.size = sizeof(interval);
        qorm_set_data(uid, &value);
        for (int i = 0; i < 3; ++i) (void)qorm_execute(uid, &in, &out);
      });
}
BENCHMARK_CAPTURE(BM_BackgroundConcealment_1080p, network, 1.0, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BackgroundConcealment_1080p, skip, 1e9, true)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BackgroundConcealment_1080p, network_no_pre_sleep, 1.0, false)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BackgroundConcealment_1080p, skip_no_pre_sleep, 1e9, false)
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

namespace {

// The network's share of a frame by kernel: the feature graph of the source tree in a session
// whose network runs in debug mode on every frame, so that each launch is timed by the device
// clock and reported as a "[GPU/C] <kernel>" sample of the process profiler. Counters: each
// kernel's milliseconds per frame ("ms_<kernel>") and its share of the network ("share_<kernel>").
void BM_BackgroundConcealmentNetworkKernels_1080p(benchmark::State& state) {
  if (Photo().empty()) {
    state.SkipWithError("astronaut.png is missing: run scripts/fetch-data.sh");
    return;
  }
  std::ifstream file(std::string(VARKON_SOURCE_DIR) + "/features/background_concealment.json");
  std::stringstream text;
  text << file.rdbuf();
  varkon::Context context{static_cast<ID3D11Device*>(nullptr)};
  varkon::testing::SessionHarness harness;
  if (!harness.session.Load(text.str()).ok()) {
    state.SkipWithError("the feature graph does not load");
    return;
  }
  *harness.session.GetInput("net:debug")->bool_value = true;
  *harness.session.GetInput("skip:bbexpInterval")->number_value = 1;
  if (!harness.Open(&context).ok()) {
    state.SkipWithError("background_concealment does not open (no network in the database?)");
    return;
  }
  const std::shared_ptr<varkon::MemoryObject> frame =
      harness.session.GetInput("in:source")->GetObject();
  (void)frame->SetFormat(varkon::MemoryFormat::kNv12);
  (void)frame->SetShape({kHeight, kWidth});
  {
    const std::vector<uint8_t> planes = Nv12(Photo());
    varkon::CpuFrameLock lock;
    if (!lock.Lock(nullptr, frame, true).ok() || lock.memory().size < planes.size()) {
      state.SkipWithError("the input frame cannot be written");
      return;
    }
    std::memcpy(lock.memory().data, planes.data(), planes.size());
  }
  int64_t frames = 0;
  for (auto _ : state) {
    if (!harness.Run().ok()) {
      state.SkipWithError("a frame failed");
      return;
    }
    ++frames;
  }
  const int32_t level = varkon::GetLogLevel();
  varkon::SetLogLevel(varkon::kLogInfo);
  varkon::testing::LogCapture log;
  varkon::Profiler::GetInstance().Report();
  varkon::SetLogLevel(level);
  std::map<std::string, double> ms;
  double total = 0;
  for (const std::string& line : log.Matching("[GPU/C] ")) {
    const size_t name_at = line.find("[GPU/C] ") + 8, colon = line.find(": AVG=", name_at);
    if (colon == std::string::npos) continue;
    const double avg = std::atof(line.c_str() + colon + 6);
    const size_t call_at = line.find("CALL=", colon);
    const double calls = call_at == std::string::npos ? 0 : std::atof(line.c_str() + call_at + 5);
    const double per_frame = frames > 0 ? avg * calls / static_cast<double>(frames) : 0;
    ms[line.substr(name_at, colon - name_at)] += per_frame;
    total += per_frame;
  }
  for (const auto& [name, value] : ms) {
    state.counters["ms_" + name] = value;
    state.counters["share_" + name] = total > 0 ? value / total : 0;
  }
  state.counters["ms_network"] = total;
}
BENCHMARK(BM_BackgroundConcealmentNetworkKernels_1080p)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
