// The face-tracking and user-framing features on 1920x1080 NV12 frames through qorm_execute:
// blazeface_tracking on the astronaut photograph panning across the frame (goals: under 5 ms
// a frame on which the detector runs, under 2 ms a tracked frame) and user_framing on
// vtest.avi scaled to 1080p (goals: under 20 ms with the detector, under 2 ms without). Each
// frame is timed alone and counted by what the feature reports on "detector_out:result"; the
// counters give the mean of each kind and the share of the frame time that the detector
// frames add (detector_share: 1 - tracked / detector).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "contrib/wexol/testing/tnr_frames.h"
#include "include/kvmp.h"

namespace {

using varkon::testing::Nv12Frame;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 60;

std::string DataPath(const std::string& name) {
  const char* dir = std::getenv("VARKON_DATA_DIR");
  return (dir != nullptr ? std::string(dir) : std::string(VARKON_DEFAULT_DATA_DIR)) + "/" + name;
}

// The photograph, a third of the frame high, moving left to right across a grey frame.
std::vector<Nv12Frame> PanningFace() {
  std::vector<Nv12Frame> frames;
  const cv::Mat photo = cv::imread(DataPath("media/astronaut.png"), cv::IMREAD_COLOR);
  if (photo.empty()) return frames;
  cv::Mat small;
  cv::resize(photo, small, cv::Size(kHeight / 2, kHeight / 2), 0, 0, cv::INTER_AREA);
  for (int i = 0; i < kFrames; ++i) {
    cv::Mat frame(kHeight, kWidth, CV_8UC3, cv::Scalar(90, 90, 90));
    const int x = 200 + i * (kWidth - small.cols - 400) / kFrames;
    small.copyTo(frame(cv::Rect(x, kHeight / 4, small.cols, small.rows)));
    frames.push_back(varkon::testing::Nv12FromBgr(frame));
  }
  return frames;
}

std::vector<Nv12Frame> Video() {
  std::vector<Nv12Frame> frames;
  cv::VideoCapture video(DataPath("media/vtest.avi"));
  cv::Mat bgr, scaled;
  while (static_cast<int>(frames.size()) < kFrames && video.read(bgr)) {
    cv::resize(bgr, scaled, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
    frames.push_back(varkon::testing::Nv12FromBgr(scaled));
  }
  return frames;
}

bool DetectorRan(uint32_t uid, const char* feature) {
  QormData query{};
  query.port = "detector_out:result";
  query.feature = feature;
  qorm_get_data(uid, &query);
  uint8_t value = 0;  // a bool port: one byte
  if (query.size != 1) return false;
  QormData read = query;
  read.data = &value;
  qorm_get_data(uid, &read);
  return value != 0;
}

void RunFeature(benchmark::State& state, const char* feature, const std::vector<Nv12Frame>& frames,
                uint32_t uid) {
  if (static_cast<int>(frames.size()) < kFrames) {
    state.SkipWithError("test media missing: run scripts/fetch-data.sh");
    return;
  }
  std::vector<uint8_t> output(frames[0].bytes.size());
  QormData in{};
  in.size = output.size();
  in.width = kWidth;
  in.height = kHeight;
  in.pitch = kWidth;
  QormData out = in;
  out.data = output.data();
  QormSessionDesc desc{};
  desc.wait_for_init = 1;
  qorm_set_loglevel(4);
  qorm_create_session(uid, feature, &desc);
  double detector_ms = 0, tracked_ms = 0;
  int64_t detector_frames = 0, tracked_frames = 0, i = 0;
  // The first frames build the kernels and the network's command list: steady state only.
  for (; i < 10; ++i) {
    in.data = const_cast<uint8_t*>(frames[i % kFrames].bytes.data());
    if (!qorm_execute(uid, &in, &out)) {
      state.SkipWithError("the feature does not run (networks missing from the database?)");
      qorm_close_session(uid, feature);
      return;
    }
  }
  for (auto _ : state) {
    in.data = const_cast<uint8_t*>(frames[i % kFrames].bytes.data());
    const auto begin = std::chrono::steady_clock::now();
    const bool ok = qorm_execute(uid, &in, &out);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    if (!ok) {
      state.SkipWithError("the feature does not run (networks missing from the database?)");
      break;
    }
    if (DetectorRan(uid, feature)) {
      detector_ms += ms;
      ++detector_frames;
    } else {
      tracked_ms += ms;
      ++tracked_frames;
    }
    ++i;
  }
  qorm_close_session(uid, feature);
  const double detector = detector_frames ? detector_ms / detector_frames : 0;
  const double tracked = tracked_frames ? tracked_ms / tracked_frames : 0;
  state.counters["detector_ms"] = detector;
  state.counters["tracked_ms"] = tracked;
  state.counters["detector_frames"] = static_cast<double>(detector_frames);
  state.counters["detector_share"] = detector > 0 ? 1 - tracked / detector : 0;
}

void BM_BlazefaceTracking_1080p(benchmark::State& state) {
  static const std::vector<Nv12Frame> frames = PanningFace();
  RunFeature(state, "blazeface_tracking", frames, 9330);
}
BENCHMARK(BM_BlazefaceTracking_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

void BM_UserFraming_1080p(benchmark::State& state) {
  static const std::vector<Nv12Frame> frames = Video();
  RunFeature(state, "user_framing", frames, 9331);
}
BENCHMARK(BM_UserFraming_1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(120);

}  // namespace
