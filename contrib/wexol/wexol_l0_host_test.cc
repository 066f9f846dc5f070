// wexol_l0 through libkvmp.so as a host reaches it (dlopen, the qorm_ functions, the shipped
// database) on noisy sequences made here from a photograph and a video: the first frame is the
// input, the noise of a still scene falls and settles, the blend coefficients settle, a video
// gains PSNR and a moving object leaves no trail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "contrib/wexol/testing/tnr_frames.h"
#include "testing/fetched_data.h"
#include "tools/qorm_run/qorm_library.h"

namespace varkon::testing {
namespace {

using host::QormLibrary;

// The suites derived from this fixture share its static pointer. SetUpTestSuite runs once for each
// suite and assigns a newly loaded library each time.
class WexolHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new QormLibrary;
    ASSERT_TRUE(library_->Load(VARKON_LIBRARY)) << library_->error();
    library_->set_loglevel(4);
  }
  // The library stays mapped: its process-wide registries live in its own statics.
  static void TearDownTestSuite() { library_->shutdown(); }

  static std::string Media(const std::string& name) { return FetchedDataPath("media/" + name); }

  // One session of wexol_l0 for the life of the object.
  class Session {
   public:
    explicit Session(uint32_t uid) : uid_(uid) {
      QormSessionDesc desc{};
      desc.wait_for_init = 1;
      library_->create_session(uid_, "wexol_l0", &desc);
    }
    // Closing in the destructor ends the session even when a failed ASSERT leaves the test early.
    ~Session() { library_->close_session(uid_, "wexol_l0"); }
    // Passes one frame through the session. The output buffer gets its size before its address is
    // taken, and it is zeroed so that old contents of a reused frame cannot pass for a result.
    bool Run(const Nv12Frame& in, Nv12Frame* out) {
      out->width = in.width;
      out->height = in.height;
      out->bytes.assign(in.bytes.size(), 0);
      QormData input{};
      input.data = const_cast<uint8_t*>(in.bytes.data());
      input.size = in.bytes.size();
      input.width = static_cast<uint64_t>(in.width);
      input.height = static_cast<uint64_t>(in.height);
      // A pitch equal to the width means rows are packed without padding.
      input.pitch = static_cast<uint64_t>(in.width);
      input.format = QORM_FORMAT_NV12;
      // The output descriptor repeats the size, format and pitch of the input; only the data
      // pointer differs.
      QormData output = input;
      output.data = out->bytes.data();
      return library_->execute(uid_, &input, &output);
    }

   private:
    uint32_t uid_;
  };

  static QormLibrary* library_;
};

QormLibrary* WexolHostTest::library_ = nullptr;

// A function that returns a value cannot use ASSERT, so a failed read gives an empty frame and
// callers check its width before going on.
Nv12Frame Photograph(const std::string& path) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  EXPECT_FALSE(bgr.empty()) << "cannot read " << path;
  return bgr.empty() ? Nv12Frame{} : Nv12FromBgr(bgr);
}

// The three coefficients of every "BCBlend: agr = c; ... m_coeffs=v" line, in order.
std::map<int, std::vector<int>> CoefficientTrace(const std::string& log) {
  // Group 1 is the one-digit agr and group 2 the number after m_coeffs; the LUT value is matched
  // but not kept.
  static const std::regex line(R"(BCBlend: agr = (\d); LUT new_coeff = -?\d+, m_coeffs=(-?\d+))");
  std::map<int, std::vector<int>> trace;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    trace[std::stoi((*it)[1])].push_back(std::stoi((*it)[2]));
  }
  return trace;
}

class StillSceneTest : public WexolHostTest, public ::testing::WithParamInterface<double> {};

TEST_P(StillSceneTest, NoiseFallsAndSettlesBelowHalfSigma) {
  const double sigma = GetParam();
  const Nv12Frame clean = Photograph(Media("astronaut.png"));
  ASSERT_GT(clean.width, 0);
  // The seed depends only on sigma, so each run feeds the same random sequence.
  std::mt19937 rng(static_cast<uint32_t>(sigma));
  // Session ids stay apart across the tests: 604 and 608 here, 624 and 628 for the video, 640 for
  // the square.
  Session session(600 + static_cast<uint32_t>(sigma));
  constexpr int kFrames = 40;
  std::vector<double> deviation;
  // The coefficient lines are read from standard output, so the log level is lowered for this loop
  // and put back to 4 afterwards.
  library_->set_loglevel(0);
  ::testing::internal::CaptureStdout();
  for (int f = 0; f < kFrames; ++f) {
    const Nv12Frame noisy = WithNoise(clean, sigma, rng);
    Nv12Frame out;
    // A failure breaks out of the loop instead of returning, so that the capture of standard
    // output is still ended and the log level restored.
    if (!session.Run(noisy, &out)) {
      ADD_FAILURE() << "frame " << f << " failed";
      break;
    }
    if (f == 0) {
      EXPECT_TRUE(out.bytes == noisy.bytes) << "the first frame is not its input";
    }
    deviation.push_back(LumaErrorStd(out, clean));
  }
  const std::string log = ::testing::internal::GetCapturedStdout();
  library_->set_loglevel(4);
  ASSERT_EQ(deviation.size(), static_cast<size_t>(kFrames));
  std::ostringstream curve;
  for (double d : deviation) curve << d << " ";
  SCOPED_TRACE("noise per frame: " + curve.str());
  // Confirms that the noise was there to begin with; on a nearly clean input the limits below
  // would prove nothing.
  EXPECT_GT(deviation[0], 0.8 * sigma);
  EXPECT_LT(deviation[5], deviation[0]);
  // Frames 30 to 39. For sigma 8 each must stay below 4, and they may differ by less than 0.8.
  const auto last = deviation.end() - 10;
  const auto [low, high] = std::minmax_element(last, deviation.end());
  EXPECT_LT(*high, 0.5 * sigma) << "the last ten frames are not all below half the noise";
  EXPECT_LT(*high - *low, 0.1 * sigma) << "the noise has not settled";

  const std::map<int, std::vector<int>> trace = CoefficientTrace(log);
  ASSERT_EQ(trace.size(), 3u);
  for (const auto& [agr, values] : trace) {
    SCOPED_TRACE(agr);
    ASSERT_EQ(values.size(), static_cast<size_t>(kFrames - 1));  // every frame after the first
    const auto [cmin, cmax] = std::minmax_element(values.end() - 10, values.end());
    // The allowed spread is a twentieth of the largest value but at least 8: a maximum of 400
    // allows 20, and up to 179 the floor applies.
    EXPECT_LE(*cmax - *cmin, std::max(8, *cmax / 20)) << "coefficient " << agr << " still moves";
  }
}

// Test names may hold only letters, digits and underscores, so 4.0 becomes "Sigma4". Two sigmas
// with the same whole part would clash.
INSTANTIATE_TEST_SUITE_P(Sigma, StillSceneTest, ::testing::Values(4.0, 8.0), [](const auto& info) {
  return "Sigma" + std::to_string(static_cast<int>(info.param));
});

class VideoTest : public WexolHostTest, public ::testing::WithParamInterface<double> {};

TEST_P(VideoTest, PsnrRisesByThreeDecibelsAfterTenFrames) {
  const double sigma = GetParam();
  cv::VideoCapture video(Media("vtest.avi"));
  ASSERT_TRUE(video.isOpened()) << "cannot read vtest.avi";
  std::mt19937 rng(static_cast<uint32_t>(100 + sigma));
  Session session(620 + static_cast<uint32_t>(sigma));
  double gain = 0;
  int measured = 0;
  for (int f = 0; f < 30; ++f) {
    cv::Mat bgr;
    ASSERT_TRUE(video.read(bgr)) << f;
    const Nv12Frame clean = Nv12FromBgr(bgr);
    const Nv12Frame noisy = WithNoise(clean, sigma, rng);
    Nv12Frame out;
    ASSERT_TRUE(session.Run(noisy, &out)) << f;
    // The first ten frames are left out while the filter builds up, which leaves 20 to average.
    // The gain is relative to the noisy input of the same frame.
    if (f >= 10) {
      gain += LumaPsnr(out, clean) - LumaPsnr(noisy, clean);
      ++measured;
    }
  }
  EXPECT_GE(gain / measured, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Sigma, VideoTest, ::testing::Values(4.0, 8.0), [](const auto& info) {
  return "Sigma" + std::to_string(static_cast<int>(info.param));
});

TEST_F(WexolHostTest, AMovingSquareLeavesNoTrail) {
  constexpr double kSigma = 8;
  constexpr int kSide = 64, kStep = 16;
  const Nv12Frame background = Photograph(Media("astronaut.png"));
  ASSERT_GT(background.width, 0);
  std::mt19937 rng(7);
  Session session(640);
  // The left edge stays at 32 up to frame 20, is 48 at frame 21 and 336 at frame 39, so the
  // picture must be at least 400 wide and 264 high.
  auto square = [&](int f) {
    return cv::Rect(32 + kStep * std::max(f - 20, 0), 200, kSide, kSide);
  };
  // Twenty still frames let the reference settle, then the square moves right.
  for (int f = 0; f < 40; ++f) {
    Nv12Frame clean = background;
    Luma(clean)(square(f)).setTo(250);
    const Nv12Frame noisy = WithNoise(clean, kSigma, rng);
    Nv12Frame out;
    ASSERT_TRUE(session.Run(noisy, &out)) << f;
    // Frame 21 holds the first move, so checking begins one frame later.
    if (f <= 21) continue;
    // Where the square was the frame before but is no longer, the output is background.
    cv::Rect left = square(f - 1);
    // Only the strip just uncovered is kept: at frame 22 the square goes from 48 to 64, which
    // frees columns 48 to 63.
    left.width = kStep;
    // The subtraction is done in doubles because 8-bit matrices would cut negative differences off
    // at zero.
    const double error = cv::mean(
        cv::abs(cv::Mat_<double>(Luma(out)(left)) - cv::Mat_<double>(Luma(clean)(left))))[0];
    EXPECT_LT(error, 2 * kSigma) << "a trail at frame " << f;
  }
}

}  // namespace
}  // namespace varkon::testing
