// background_concealment through libkvmp.so as a host reaches it (dlopen, the qorm_ functions,
// the shipped database with the segmentation network) on the fetched photograph and video:
// where the matte holds the person the output is the input, where it holds none the output is
// the blurred input; the network runs on the first frames and after a cut and is skipped in
// between; pitched frames give the same output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "testing/fetched_data.h"
#include "tools/qorm_run/nv12_image.h"
#include "tools/qorm_run/qorm_library.h"

namespace varkon::testing {
namespace {

using host::Nv12Image;
using host::QormLibrary;

constexpr const char* kFeature = "background_concealment";

class BackgroundConcealmentHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = new QormLibrary;
    ASSERT_TRUE(library_->Load(VARKON_LIBRARY)) << library_->error();
    library_->set_loglevel(4);
  }
  static void TearDownTestSuite() { library_->shutdown(); }
  // The database is built without the networks when their models were not fetched.
  void SetUp() override {
    std::ifstream file(std::filesystem::path(VARKON_LIBRARY).parent_path() / "mordasc_data.bin",
                       std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    if (bytes.find("networks/selfie_segmentation_landscape.bin") == std::string::npos) {
      GTEST_SKIP() << "mordasc_data.bin holds no segmentation network: fetch the models with "
                      "scripts/fetch-data.sh and build again";
    }
  }

  class Session {
   public:
    explicit Session(uint32_t uid) : uid_(uid) {
      QormSessionDesc desc{};
      desc.wait_for_init = 1;
      library_->create_session(uid_, kFeature, &desc);
    }
    ~Session() { library_->close_session(uid_, kFeature); }
    // The output frame, packed, in a fresh block.
    Nv12Image Run(const Nv12Image& in) {
      Nv12Image out;
      out.width = in.width;
      out.height = in.height;
      out.pitch = in.width;
      out.bytes.assign(out.width * out.height * 3 / 2, 0);
      RunInto(in, &out);
      return out;
    }
    // The output frame into the host's block as it is.
    void RunInto(const Nv12Image& in, Nv12Image* out_block) {
      Nv12Image& out = *out_block;
      QormData input{};
      input.data = const_cast<uint8_t*>(in.bytes.data());
      input.size = in.bytes.size();
      input.width = in.width;
      input.height = in.height;
      input.pitch = in.pitch;
      input.format = QORM_FORMAT_NV12;
      QormData output = input;
      output.data = out.bytes.data();
      output.size = out.bytes.size();
      output.pitch = out.pitch;
      EXPECT_TRUE(library_->execute(uid_, &input, &output))
          << "state " << library_->get_status(uid_, kFeature);
    }
    cv::Mat Matte(const Nv12Image& frame) {
      cv::Mat m(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_32F,
                cv::Scalar(-1));
      QormData read{};
      read.port = "person_matte:drain";
      read.feature = kFeature;
      read.data = m.data;
      read.size = m.total() * sizeof(float);
      read.width = frame.width;
      read.height = frame.height;
      read.pitch = frame.width * sizeof(float);
      library_->get_data(uid_, &read);
      return m;
    }
    // Whether the network ran on the last frame.
    bool NetworkRan() {
      uint8_t closed = 2;
      QormData read{};
      read.port = "g_seg:disallow";
      read.feature = kFeature;
      read.data = &closed;
      read.size = 1;
      library_->get_data(uid_, &read);
      EXPECT_NE(closed, 2);
      return closed == 0;
    }

   private:
    uint32_t uid_;
  };

  static QormLibrary* library_;
};

QormLibrary* BackgroundConcealmentHostTest::library_ = nullptr;

Nv12Image Picture(const std::string& name, cv::Size size = {}) {
  cv::Mat bgr = cv::imread(FetchedDataPath("media/" + name), cv::IMREAD_COLOR);
  EXPECT_FALSE(bgr.empty()) << name;
  if (!bgr.empty() && size.width > 0) cv::resize(bgr, bgr, size, 0, 0, cv::INTER_AREA);
  return host::FromBgr(bgr);
}

cv::Mat Luma(const Nv12Image& frame) {
  const std::vector<uint8_t> packed = frame.Packed();
  return cv::Mat(static_cast<int>(frame.height), static_cast<int>(frame.width), CV_8U,
                 const_cast<uint8_t*>(packed.data()))
      .clone();
}

// The blur of the graph in OpenCV: the luma at a quarter of the frame (90 x 160 times the
// height / 360, at least 1), a Gaussian of sigma 2 and back to the frame's size.
cv::Mat BlurredLuma(const cv::Mat& luma) {
  const int scale = std::max(luma.rows / 360, 1);
  cv::Mat small, blurred, back;
  cv::resize(luma, small, {160 * scale, 90 * scale}, 0, 0, cv::INTER_LINEAR);
  cv::GaussianBlur(small, blurred, {9, 9}, 2.0, 2.0, cv::BORDER_REPLICATE);
  cv::resize(blurred, back, luma.size(), 0, 0, cv::INTER_LINEAR);
  return back;
}

TEST_F(BackgroundConcealmentHostTest, ThePersonStaysTheBackgroundIsBlurred) {
  const Nv12Image in = Picture("astronaut.png");
  ASSERT_GT(in.width, 0u);
  Session session(3201);
  Nv12Image out;
  for (int f = 0; f < 3; ++f) out = session.Run(in);
  const cv::Mat matte = session.Matte(in);
  // The network finds her: her face is the person, the wall behind her top corners is not.
  EXPECT_GT(matte.at<float>(130, 240), 0.5f);
  EXPECT_LT(matte.at<float>(10, 10), 0.5f);
  EXPECT_LT(matte.at<float>(10, 500), 0.5f);
  const cv::Mat luma_in = Luma(in), luma_out = Luma(out), blurred = BlurredLuma(luma_in);
  cv::Mat diff;
  cv::absdiff(luma_out, luma_in, diff);
  double most = 0;
  const cv::Mat person = matte > 0.7f;
  ASSERT_GT(cv::countNonZero(person), 10000);
  cv::minMaxLoc(diff, nullptr, &most, nullptr, nullptr, person);
  EXPECT_LE(most, 1) << "the person is not the input";
  const cv::Mat background = matte < 0.02f;
  ASSERT_GT(cv::countNonZero(background), 10000);
  cv::Mat to_blur, unblurred;
  cv::absdiff(luma_out, blurred, to_blur);
  cv::absdiff(luma_in, blurred, unblurred);
  EXPECT_LT(cv::mean(to_blur, background)[0], 3.0) << "the background is not the blurred input";
  EXPECT_GT(cv::mean(unblurred, background)[0], 3 * cv::mean(to_blur, background)[0]);
}

TEST_F(BackgroundConcealmentHostTest, NetworkRunsOnTheFirstFramesAndAfterACut) {
  cv::VideoCapture video(FetchedDataPath("media/vtest.avi"));
  cv::Mat first;
  ASSERT_TRUE(video.read(first));
  const Nv12Image still = host::FromBgr(first);
  const Nv12Image other = Picture("astronaut.png", first.size());
  const struct {
    int still, other;
    std::vector<int> runs;
  } cases[] = {{30, 10, {1, 2, 12, 22, 32, 33}}, {27, 6, {1, 2, 12, 22, 29, 30}}};
  uint32_t uid = 3210;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.still);
    Session session(uid++);
    std::vector<int> runs;
    for (int f = 1; f <= c.still + c.other; ++f) {
      session.Run(f <= c.still ? still : other);
      if (session.NetworkRan()) runs.push_back(f);
    }
    EXPECT_THAT(runs, ::testing::ElementsAreArray(c.runs));
  }
}

TEST_F(BackgroundConcealmentHostTest, PitchedFramesGiveTheSameOutput) {
  const Nv12Image in = Picture("astronaut.png", {640, 360});
  Session packed(3220), pitched(3221);
  Nv12Image a, b;
  for (int f = 0; f < 2; ++f) {
    a = packed.Run(in);
    b = pitched.Run(in.WithPitch(704));
  }
  EXPECT_TRUE(a.bytes == b.bytes);
}

// The blend is written on the device and reaches the host's block after the frame, whatever
// the block held: a host may reuse one block, scribbling over it between frames, or swap
// blocks, and each frame gives what a fresh block receives in a second session.
TEST_F(BackgroundConcealmentHostTest, AReusedOrSwappedOutputBlockReceivesEachFrame) {
  const Nv12Image still = Picture("astronaut.png", {640, 360});
  cv::Mat mirrored = cv::imread(FetchedDataPath("media/astronaut.png"), cv::IMREAD_COLOR);
  ASSERT_FALSE(mirrored.empty());
  cv::flip(mirrored, mirrored, 1);
  cv::resize(mirrored, mirrored, {640, 360}, 0, 0, cv::INTER_AREA);
  const Nv12Image other = host::FromBgr(mirrored);
  const struct {
    const char* name;
    int blocks;  // used in turn
  } cases[] = {{"one block", 1}, {"two blocks in turn", 2}};
  uint32_t uid = 3230;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session reference(uid++), under_test(uid++);
    Nv12Image shape = reference.Run(still);
    std::vector<Nv12Image> blocks(c.blocks, shape);
    for (int frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(frame);
      // The first frame of each session is the same still; a cut on the third.
      const Nv12Image& in = frame == 2 ? other : still;
      const Nv12Image fresh = frame == 0 ? shape : reference.Run(in);
      Nv12Image& block = blocks[frame % c.blocks];
      std::fill(block.bytes.begin(), block.bytes.end(), 0xAA);
      under_test.RunInto(in, &block);
      EXPECT_TRUE(block.bytes == fresh.bytes);
    }
  }
}

}  // namespace
}  // namespace varkon::testing
