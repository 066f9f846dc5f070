// The shipped background_concealment graph in a session on the CPU Level Zero driver, with a
// stand-in network whose matte is the red plane of its input (the test kernels registered
// through the graph's own kernel node): the person stays sharp and the background is the
// blurred frame; the network runs on the first frames and after a cut and is skipped in
// between; frames of any pitch and size; a turned camera gives the matte of the turned
// picture, turned back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "calculators/core/test_frames.h"
#include "device/context.h"
#include "framework/calculator_node.h"
#include "framework/compute_graph.h"
#include "framework/testing/session_harness.h"
#include "logging/log.h"
#include "testing/fetched_data.h"
#include "testing/log_capture.h"
#include "varkon_gpuexec_test_kernels_module.h"

namespace varkon::testing {
namespace {

namespace fs = std::filesystem;

std::string Base64(const uint8_t* bytes, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t n = (bytes[i] << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < size ? bytes[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// output_0 [1, 1, 144, 256] = plane 0 (R / 255) of input_0 [1, 3, 144, 256].
constexpr const char* kStandInNetwork = R"({
  "kernels": [
    {"unique_id": "red", "entry": "Scale1D", "local_size": [256, 1, 1],
     "group_size": [144, 1, 1],
     "arguments": [{"type": "BUFFER", "mem_id": 1}, {"type": "BUFFER", "mem_id": 2},
                   {"type": "SCALAR", "type_size": 4, "dtype": "float", "data": 1.0}]}
  ],
  "inputs": [{"id": 1, "shape": [1, 3, 144, 256], "arg_index": 0, "kernel": "red"}],
  "outputs": [{"id": 2, "shape": [1, 1, 144, 256], "arg_index": 1, "kernel": "red"}]
})";

std::string FeatureText() {
  const char* source = std::getenv("VARKON_TEST_SOURCE_DIR");
  std::ifstream in(fs::path(source ? source : ".") / "features/background_concealment.json");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// NV12 planes of a BGR picture, chroma of each 2 x 2 block's top-left pixel.
cv::Mat Nv12Of(const cv::Mat& bgr) {
  cv::Mat i420;
  cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
  const int w = bgr.cols, h = bgr.rows;
  cv::Mat planes(h * 3 / 2, w, CV_8U);
  i420.rowRange(0, h).copyTo(planes.rowRange(0, h));
  const uint8_t* u = i420.ptr<uint8_t>(h);
  const uint8_t* v = u + w * h / 4;
  for (int i = 0; i < w * h / 4; ++i) {
    planes.data[w * h + 2 * i] = u[i];
    planes.data[w * h + 2 * i + 1] = v[i];
  }
  return planes;
}

// A red person (an upright ellipse) before a background of green and blue stripes without
// red; `shift` moves the person and changes the stripes.
cv::Mat Scene(int w, int h, int shift = 0) {
  cv::Mat bgr(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int stripe = ((x + 3 * shift) / std::max(2, w / 64) + y / std::max(2, h / 36)) % 2;
      bgr.at<cv::Vec3b>(y, x) = stripe ? cv::Vec3b(200, 60, 0) : cv::Vec3b(40, 190, 0);
    }
  }
  cv::ellipse(bgr, {w / 2 + shift * w / 8, h / 2}, {w / 6, h * 2 / 5}, 0, 0, 360,
              cv::Scalar(60, 60, 230), cv::FILLED);
  return bgr;
}

cv::Mat PersonMask(int w, int h, int shift, int grow) {
  cv::Mat m = cv::Mat::zeros(h, w, CV_8U);
  cv::ellipse(m, {w / 2 + shift * w / 8, h / 2}, {std::max(1, w / 6 + grow), std::max(1, h * 2 / 5 + grow)},
              0, 0, 360, cv::Scalar(255), cv::FILLED);
  return m;
}

class BackgroundConcealmentTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogLevel(kLogError); }
  void TearDown() override { (void)harness_.Close(); }

  void Start(double rotation = 0) {
    ASSERT_TRUE(harness_.session.Load(FeatureText()).ok());
    const std::string kernels =
        R"({"test": ")" +
        Base64(varkon_gpuexec_test_kernels_module, varkon_gpuexec_test_kernels_module_size) +
        R"("})";
    *harness_.session.GetInput("reg:kernels_cache")->string_value = kernels;
    *harness_.session.GetInput("net:graph")->string_value = kStandInNetwork;
    *harness_.session.GetInput("ctl:rotation")->number_value = rotation;
    ASSERT_TRUE(harness_.Open(&context_).ok());
  }
  std::shared_ptr<DataPacket> Port(const char* node, const char* tag) {
    return harness_.session.graph().GetNode(node)->GetInterface()->Get(tag);
  }
  // One frame through the graph; the output frame's NV12 planes.
  cv::Mat RunFrame(const cv::Mat& planes, uint64_t pitch = 0) {
    const uint64_t h = planes.rows * 2 / 3, w = planes.cols;
    // Into the graph's own input object, as the host binds its frames.
    const std::shared_ptr<MemoryObject> frame = harness_.session.GetInput("in:source")->GetObject();
    EXPECT_TRUE(frame->SetFormat(MemoryFormat::kNv12).ok());
    EXPECT_TRUE(frame->SetShape({h, w}).ok());
    if (pitch > 0) InjectPitched(frame, static_cast<uint64_t>(planes.rows), pitch);
    Fill(frame, planes);
    const Status ran = harness_.Run();
    EXPECT_TRUE(ran.ok()) << ran;
    ran_.push_back(Port("g_seg", "allow")->AsBool());
    return Read(Port("out", "drain")->GetObject(), MemoryFormat::kNv12, {h, w});
  }
  cv::Mat Matte() {
    const std::shared_ptr<MemoryObject> m = harness_.session.GetOutput("person_matte:drain")->GetObject();
    return Read(m);
  }

  Context context_{static_cast<ID3D11Device*>(nullptr)};
  SessionHarness harness_;
  std::vector<bool> ran_;
};

// The largest luma difference of two NV12 frames inside the mask.
double LumaDiff(const cv::Mat& a, const cv::Mat& b, const cv::Mat& where) {
  const int h = a.rows * 2 / 3;
  cv::Mat diff;
  cv::absdiff(a.rowRange(0, h), b.rowRange(0, h), diff);
  double most = 0;
  cv::minMaxLoc(diff, nullptr, &most, nullptr, nullptr, where);
  return most;
}

TEST_F(BackgroundConcealmentTest, PersonSharpBackgroundBlurred) {
  Start();
  const int w = 640, h = 360;
  const cv::Mat in = Nv12Of(Scene(w, h));
  cv::Mat out;
  for (int f = 0; f < 3; ++f) out = RunFrame(in);
  const cv::Mat blurred = Read(Port("bg_up", "frame_out")->GetObject());
  ASSERT_EQ(blurred.size(), in.size());
  const cv::Mat inner = PersonMask(w, h, 0, -24);
  cv::Mat outer;
  cv::bitwise_not(PersonMask(w, h, 0, 24), outer);
  EXPECT_LE(LumaDiff(out, in, inner), 2) << "the person is not the input";
  EXPECT_LE(LumaDiff(out, blurred, outer), 2) << "the background is not the blurred frame";
  EXPECT_GT(LumaDiff(blurred, in, outer), 20) << "the blur changed nothing";
  const cv::Mat matte = Matte();
  ASSERT_EQ(matte.size(), cv::Size(w, h));
  EXPECT_GT(cv::mean(matte, inner)[0], 0.8);
  EXPECT_LT(cv::mean(matte, outer)[0], 0.05);
}

// Every wait for the device sleeps at least a millisecond before it looks, so the frame's
// device work must go out as one submission: the skip decision, read on the host, waits for
// the blend instead of splitting the device work in two.
TEST_F(BackgroundConcealmentTest, TheFrameWaitsForTheDeviceOnce) {
  Start();
  const ComputeGraph& graph = harness_.session.graph();
  std::vector<std::string> waits;
  for (CalculatorNode* node : graph.vertices()) {
    if (graph.VertexProperty(node).flush_point) waits.push_back(node->GetName());
  }
  EXPECT_THAT(waits, ::testing::ElementsAre("blend"));
}

TEST_F(BackgroundConcealmentTest, NetworkRunsOnTheFirstFramesAndAfterACut) {
  // Frame 1 has no previous matte to agree with, so frame 2 runs too; then every tenth frame
  // while the picture holds. A cut is seen by the pixel difference on its own frame, so the
  // next frame runs; its matte disagrees with the last one, so the frame after runs as well.
  const struct {
    int still, other;
    std::vector<int> runs;
  } cases[] = {
      {30, 13, {1, 2, 12, 22, 32, 33, 43}},
      {27, 16, {1, 2, 12, 22, 29, 30, 40}},
      {14, 6, {1, 2, 12, 16, 17}},
  };
  const cv::Mat still = Nv12Of(Scene(640, 360));
  const cv::Mat other = Nv12Of(Scene(640, 360, 1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.still);
    (void)harness_.Close();
    ran_.clear();
    Start();
    for (int f = 0; f < c.still; ++f) RunFrame(still);
    for (int f = 0; f < c.other; ++f) RunFrame(other);
    std::vector<int> runs;
    for (size_t f = 0; f < ran_.size(); ++f) {
      if (ran_[f]) runs.push_back(static_cast<int>(f + 1));
    }
    EXPECT_THAT(runs, ::testing::ElementsAreArray(c.runs));
  }
}

TEST_F(BackgroundConcealmentTest, FramesOfAnySizeAndPitch) {
  const struct {
    int w, h;
    uint64_t pitch;
  } cases[] = {{1280, 720, 0}, {1920, 1080, 2048}, {3840, 2160, 0}, {640, 360, 704},
               {768, 576, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " pitch " << c.pitch);
    (void)harness_.Close();
    Start();
    const cv::Mat in = Nv12Of(Scene(c.w, c.h));
    cv::Mat out;
    for (int f = 0; f < 2; ++f) out = RunFrame(in, c.pitch);
    ASSERT_EQ(out.size(), in.size());
    const cv::Mat blurred = Read(Port("bg_up", "frame_out")->GetObject());
    const int margin = c.h / 15;
    const cv::Mat inner = PersonMask(c.w, c.h, 0, -margin);
    cv::Mat outer;
    cv::bitwise_not(PersonMask(c.w, c.h, 0, margin), outer);
    EXPECT_LE(LumaDiff(out, in, inner), 2);
    EXPECT_LE(LumaDiff(out, blurred, outer), 2);
    EXPECT_GT(LumaDiff(blurred, in, outer), 20);
  }
}

TEST_F(BackgroundConcealmentTest, TurnedCamerasGiveTheMatteOfTheFrame) {
  const int w = 640, h = 360;
  const cv::Mat in = Nv12Of(Scene(w, h));
  const cv::Mat inner = PersonMask(w, h, 0, -40);
  cv::Mat outer;
  cv::bitwise_not(PersonMask(w, h, 0, 40), outer);
  for (double rotation : {0.0, 90.0, 180.0, 270.0}) {
    SCOPED_TRACE(rotation);
    (void)harness_.Close();
    Start(rotation);
    for (int f = 0; f < 2; ++f) RunFrame(in);
    EXPECT_EQ(Port("ctl", "needs_rotated")->AsBool(), rotation != 0.0);
    const cv::Mat matte = Matte();
    ASSERT_EQ(matte.size(), cv::Size(w, h));
    EXPECT_GT(cv::mean(matte, inner)[0], 0.8);
    EXPECT_LT(cv::mean(matte, outer)[0], 0.05);
  }
}

// The mean luma differences the skip decision reads on skipped frames, from its debug lines.
std::vector<std::pair<double, double>> SkipMeans(const LogCapture& log) {
  std::vector<std::pair<double, double>> means;
  for (const std::string& line : log.Matching("Skip segnet, so calculating foreground")) {
    double fg = 0, bg = 0;
    const size_t at = line.find("foreground ");
    if (std::sscanf(line.c_str() + at, "foreground %lf, background %lf", &fg, &bg) == 2) {
      means.emplace_back(fg, bg);
    }
  }
  return means;
}

TEST_F(BackgroundConcealmentTest, RealVideoDifferencesMeanWhatTheThresholdsSay) {
  cv::VideoCapture video(FetchedDataPath("media/vtest.avi"));
  ASSERT_TRUE(video.isOpened());
  std::vector<cv::Mat> frames;
  cv::Mat bgr;
  while (frames.size() < 24 && video.read(bgr)) frames.push_back(Nv12Of(bgr));
  ASSERT_EQ(frames.size(), 24u);
  const cv::Mat astronaut = cv::imread(FetchedDataPath("media/astronaut.png"));
  ASSERT_FALSE(astronaut.empty());
  cv::Mat cut;
  cv::resize(astronaut, cut, bgr.size());
  cut = Nv12Of(cut);
  SetLogLevel(kLogDebug);
  LogCapture log;
  Start();
  // The camera's own noise on a still scene stays below the thresholds: no early run.
  for (int f = 0; f < 12; ++f) RunFrame(frames[0]);
  const auto still = SkipMeans(log);
  ASSERT_FALSE(still.empty());
  for (const auto& [fg, bg] : still) {
    EXPECT_LE(fg, 4.0);
    EXPECT_LE(bg, 4.0);
  }
  EXPECT_THAT(ran_, ::testing::ElementsAre(true, true, false, false, false, false, false, false,
                                           false, false, false, true));
  // Another picture is a difference of tens of luma levels: the next frame runs.
  log.Clear();
  RunFrame(cut);
  RunFrame(cut);
  const auto changed = SkipMeans(log);
  ASSERT_FALSE(changed.empty());
  EXPECT_GT(std::max(changed[0].first, changed[0].second), 4.0);
  EXPECT_TRUE(ran_.back());
  // The walking people of the video, frame after frame: recorded for the reader.
  log.Clear();
  for (size_t f = 1; f < frames.size(); ++f) RunFrame(frames[f]);
  double most_fg = 0, most_bg = 0;
  for (const auto& [fg, bg] : SkipMeans(log)) {
    most_fg = std::max(most_fg, fg);
    most_bg = std::max(most_bg, bg);
  }
  SetLogLevel(kLogError);
  std::fprintf(stderr,
               "still scene means %.3f / %.3f, cut %.3f / %.3f, walking at most %.3f / %.3f\n",
               still[0].first, still[0].second, changed[0].first, changed[0].second, most_fg,
               most_bg);
}

}  // namespace
}  // namespace varkon::testing
