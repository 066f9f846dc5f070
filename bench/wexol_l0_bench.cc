// wexol_l0 on 1920x1080 NV12 frames through qorm_execute (goal: under 16 ms a frame) beside
// OpenCV's cv::fastNlMeansDenoisingMulti over a five-frame window of the same luma, on vtest.avi
// scaled to 1080p with Gaussian noise of sigma 8; each reports the luma PSNR it reaches against
// the clean frame (psnr) and that of the noisy input (psnr_noisy).
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/videoio.hpp>

#include "contrib/wexol/testing/tnr_frames.h"
#include "include/kvmp.h"

namespace {

using varkon::testing::Nv12Frame;

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 12;
constexpr double kSigma = 8;

struct Sequence {
  std::vector<Nv12Frame> clean, noisy;
};

// A fetched media file, under $VARKON_DATA_DIR when set.
std::string MediaPath(const std::string& name) {
  const char* dir = std::getenv("VARKON_DATA_DIR");
  return (dir != nullptr ? std::string(dir) : std::string(VARKON_DEFAULT_DATA_DIR)) + "/media/" +
         name;
}

// Loaded once: the first frames of the video, scaled, with their noisy copies.
const Sequence& Frames() {
  static const Sequence sequence = [] {
    Sequence s;
    cv::VideoCapture video(MediaPath("vtest.avi"));
    std::mt19937 rng(8);
    cv::Mat bgr, scaled;
    while (static_cast<int>(s.clean.size()) < kFrames && video.read(bgr)) {
      cv::resize(bgr, scaled, cv::Size(kWidth, kHeight), 0, 0, cv::INTER_LINEAR);
      s.clean.push_back(varkon::testing::Nv12FromBgr(scaled));
      s.noisy.push_back(varkon::testing::WithNoise(s.clean.back(), kSigma, rng));
    }
    return s;
  }();
  return sequence;
}

// Back and forth through the sequence, so that no frame jumps.
int PingPong(int64_t i) {
  const int period = 2 * (kFrames - 1);
  const int k = static_cast<int>(i % period);
  return k < kFrames ? k : period - k;
}

void BM_WexolL0_1080p(benchmark::State& state) {
  const Sequence& frames = Frames();
  if (static_cast<int>(frames.clean.size()) < kFrames) {
    state.SkipWithError("vtest.avi is missing: run scripts/fetch-data.sh");
    return;
  }
  std::vector<uint8_t> output(frames.clean[0].bytes.size());
  QormData in{};
  in.size = output.size();
  in.width = kWidth;
  in.height = kHeight;
  in.pitch = kWidth;
  QormData out = in;
  out.data = output.data();
  QormSessionDesc desc{};
  desc.wait_for_init = 1;
  constexpr uint32_t kUid = 9060;
  qorm_set_loglevel(4);
  qorm_create_session(kUid, "wexol_l0", &desc);
  int64_t i = 0;
  auto run = [&]() {
    in.data = const_cast<uint8_t*>(frames.noisy[PingPong(i)].bytes.data());
    return qorm_execute(kUid, &in, &out);
  };
  // The reference and the noise model settle first.
  for (; i < kFrames; ++i) {
    if (!run()) {
      state.SkipWithError("wexol_l0 does not run (no database next to the program?)");
      qorm_close_session(kUid, "wexol_l0");
      return;
    }
  }
  for (auto _ : state) {
    if (!run()) {
      state.SkipWithError("a frame failed");
      break;
    }
    ++i;
    benchmark::ClobberMemory();
  }
  const int last = PingPong(i - 1);
  const Nv12Frame result{kWidth, kHeight, output};
  state.counters["psnr"] = varkon::testing::LumaPsnr(result, frames.clean[last]);
  state.counters["psnr_noisy"] = varkon::testing::LumaPsnr(frames.noisy[last], frames.clean[last]);
  qorm_close_session(kUid, "wexol_l0");
}
// Real time is the goal; the CPU column is the whole process (the driver runs the kernels on
// its worker threads), which a loaded machine does not inflate.
BENCHMARK(BM_WexolL0_1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_FastNlMeansDenoisingMulti5_1080p(benchmark::State& state) {
  const Sequence& frames = Frames();
  if (static_cast<int>(frames.clean.size()) < kFrames) {
    state.SkipWithError("vtest.avi is missing: run scripts/fetch-data.sh");
    return;
  }
  constexpr int kMiddle = kFrames / 2;
  std::vector<cv::Mat> window;
  for (int k = kMiddle - 2; k <= kMiddle + 2; ++k) {
    window.push_back(varkon::testing::Luma(frames.noisy[k]));
  }
  cv::Mat denoised;
  for (auto _ : state) {
    cv::fastNlMeansDenoisingMulti(window, denoised, 2, 5, static_cast<float>(kSigma * 1.25), 7, 21);
    benchmark::DoNotOptimize(denoised.data);
  }
  Nv12Frame result = frames.clean[kMiddle];
  std::copy(denoised.datastart, denoised.dataend, result.bytes.begin());
  state.counters["psnr"] = varkon::testing::LumaPsnr(result, frames.clean[kMiddle]);
  state.counters["psnr_noisy"] =
      varkon::testing::LumaPsnr(frames.noisy[kMiddle], frames.clean[kMiddle]);
}
BENCHMARK(BM_FastNlMeansDenoisingMulti5_1080p)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
