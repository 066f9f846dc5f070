// The shipped face-tracking and user-framing features through libkvmp.so as a host reaches
// them (dlopen, the qorm_ functions, the shipped database with its networks), on the fetched
// photograph and video and on sequences made here from them by known camera paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <unistd.h>

#include "contrib/wexol/testing/tnr_frames.h"
#include "testing/fetched_data.h"
#include "tools/qorm_run/qorm_library.h"

namespace varkon::testing {
namespace {

using host::QormLibrary;

class TrackingHostTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    library_ = new QormLibrary;
    ASSERT_TRUE(library_->Load(VARKON_LIBRARY)) << library_->error();
    library_->set_loglevel(4);
  }
  static void TearDownTestSuite() { library_->shutdown(); }

  // One session of a feature for the life of the object.
  class Session {
   public:
    Session(uint32_t uid, const char* feature) : uid_(uid), feature_(feature) {
      QormSessionDesc desc{};
      desc.wait_for_init = 1;
      library_->create_session(uid_, feature_, &desc);
    }
    ~Session() { library_->close_session(uid_, feature_); }
    bool Run(const Nv12Frame& in) {
      output_.assign(in.bytes.size(), 0);
      QormData input{};
      input.data = const_cast<uint8_t*>(in.bytes.data());
      input.size = in.bytes.size();
      input.width = static_cast<uint64_t>(in.width);
      input.height = static_cast<uint64_t>(in.height);
      input.pitch = static_cast<uint64_t>(in.width);
      input.format = QORM_FORMAT_NV12;
      QormData output = input;
      output.data = output_.data();
      return library_->execute(uid_, &input, &output);
    }
    // A bool port: one byte.
    bool Flag(const char* port) {
      QormData query{};
      query.port = port;
      query.feature = feature_;
      library_->get_data(uid_, &query);
      uint8_t value = 0;
      if (query.size != 1) return false;
      QormData read = query;
      read.data = &value;
      library_->get_data(uid_, &read);
      return value != 0;
    }
    std::vector<double> List(const char* port) {
      QormData query{};
      query.port = port;
      query.feature = feature_;
      library_->get_data(uid_, &query);
      std::vector<double> values(query.size / sizeof(double));
      if (values.empty()) return values;
      QormData read = query;
      read.data = values.data();
      read.size = values.size() * sizeof(double);
      library_->get_data(uid_, &read);
      return values;
    }

   private:
    uint32_t uid_;
    const char* feature_;
    std::vector<uint8_t> output_;
  };

  static QormLibrary* library_;
};

QormLibrary* TrackingHostTest::library_ = nullptr;

cv::Mat Astronaut() { return cv::imread(FetchedDataPath("media/astronaut.png"), cv::IMREAD_COLOR); }

TEST_F(TrackingHostTest, TheAstronautIsOneFaceWithId1) {
  const cv::Mat photo = Astronaut();
  ASSERT_FALSE(photo.empty());
  const Nv12Frame frame = Nv12FromBgr(photo);
  Session session(3301, "blazeface_tracking");
  for (int f = 0; f < 5; ++f) {
    ASSERT_TRUE(session.Run(frame)) << f;
    EXPECT_EQ(session.List("id_out:result"), std::vector<double>{1}) << f;
    const std::vector<double> box = session.List("bbox_out:result");
    ASSERT_EQ(box.size(), 4u) << f;
    // The face is in the upper middle of the picture.
    const double cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
    EXPECT_GT(cx, 0.3);
    EXPECT_LT(cx, 0.7);
    EXPECT_LT(cy, 0.5);
  }
}

// A 640 x 480 camera over the photograph: it pans right and down and zooms in by a known
// path; the face's centre in each frame follows from its place in the photograph.
TEST_F(TrackingHostTest, TheFaceKeepsItsIdAlongAPanAndZoom) {
  const cv::Mat photo = Astronaut();
  ASSERT_FALSE(photo.empty());
  constexpr int kW = 640, kH = 480, kFrames = 60;
  const auto camera = [&](int f) {
    const double t = f / double(kFrames - 1);
    const double scale = 1.6 + 0.5 * t;  // frame pixels per photo pixel
    const double tx = 60 - 90 * t, ty = 20 - 60 * t;
    return cv::Matx23d(scale, 0, tx, 0, scale, ty);
  };
  Session session(3302, "blazeface_tracking");
  std::array<double, 2> face_in_photo{};  // from the first frame
  int detector_frames = 0;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    const cv::Matx23d m = camera(f);
    cv::Mat bgr;
    cv::warpAffine(photo, bgr, m, cv::Size(kW, kH), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    ASSERT_TRUE(session.Run(Nv12FromBgr(bgr)));
    if (session.Flag("detector_out:result")) ++detector_frames;
    ASSERT_EQ(session.List("id_out:result"), std::vector<double>{1});
    const std::vector<double> box = session.List("bbox_out:result");
    ASSERT_EQ(box.size(), 4u);
    const double cx = (box[0] + box[2]) / 2 * kW, cy = (box[1] + box[3]) / 2 * kH;
    if (f == 0) {
      face_in_photo = {(cx - m(0, 2)) / m(0, 0), (cy - m(1, 2)) / m(1, 1)};
      continue;
    }
    const double size = (box[2] - box[0]) * kW;
    EXPECT_NEAR(cx, m(0, 0) * face_in_photo[0] + m(0, 2), 0.05 * size);
    EXPECT_NEAR(cy, m(1, 1) * face_in_photo[1] + m(1, 2), 0.05 * size);
  }
  EXPECT_LT(detector_frames, kFrames / 2);
}

std::vector<Nv12Frame> VideoFrames(int count, cv::Size size) {
  std::vector<Nv12Frame> frames;
  cv::VideoCapture video(FetchedDataPath("media/vtest.avi"));
  cv::Mat bgr, scaled;
  while (static_cast<int>(frames.size()) < count && video.read(bgr)) {
    if (size.width > 0) {
      cv::resize(bgr, scaled, size, 0, 0, cv::INTER_LINEAR);
      frames.push_back(Nv12FromBgr(scaled));
    } else {
      frames.push_back(Nv12FromBgr(bgr));
    }
  }
  return frames;
}

struct Framing {
  std::vector<std::vector<double>> ratios, people;
};

Framing RunFraming(const std::vector<Nv12Frame>& frames, TrackingHostTest::Session* session) {
  Framing out;
  for (const Nv12Frame& frame : frames) {
    EXPECT_TRUE(session->Run(frame));
    out.ratios.push_back(session->List("framing_ratio_out:result"));
    out.people.push_back(session->Flag("detector_out:result") ? session->List("bbox_out:result")
                                                              : std::vector<double>{-1});
  }
  return out;
}

TEST_F(TrackingHostTest, UserFramingHoldsThePeopleOfVtest) {
  constexpr int kFrames = 120, kSettle = 30;
  const std::vector<Nv12Frame> frames = VideoFrames(kFrames, {});
  ASSERT_EQ(static_cast<int>(frames.size()), kFrames);
  Session session(3303, "user_framing");
  const Framing framing = RunFraming(frames, &session);
  int detected = 0;
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE(::testing::Message() << "frame " << f);
    const std::vector<double>& r = framing.ratios[f];
    ASSERT_EQ(r.size(), 4u);
    EXPECT_GE(r[0], 0);
    EXPECT_GE(r[1], 0);
    EXPECT_LE(r[2], 1);
    EXPECT_LE(r[3], 1);
    // The crop glides: a planned move is spread over many frames, so no edge jumps.
    if (f > 0 && framing.ratios[f - 1].size() == 4) {
      for (int k = 0; k < 4; ++k) EXPECT_LT(std::abs(r[k] - framing.ratios[f - 1][k]), 0.05);
    }
    if (framing.people[f] == std::vector<double>{-1}) continue;
    for (size_t i = 0; i + 3 < framing.people[f].size(); i += 4) {
      ++detected;
      const double* p = &framing.people[f][i];
      const double cx = (p[0] + p[2]) / 2, cy = (p[1] + p[3]) / 2;
      // The centre of every person the detector found lies inside the crop, or the crop moves
      // to hold it within a second: the engine starts a move when its target leaves the crop
      // and spreads it over its 60 steps, most of the way in the middle ones. (The person
      // boxes are the whole people, so one walking in at the frame's edge needs the whole
      // move, not the start of it.)
      bool held = false;
      for (int g = f; g < std::min(f + kSettle, kFrames) && !held; ++g) {
        const std::vector<double>& c = framing.ratios[g];
        held = c.size() == 4 && cx >= c[0] && cx <= c[2] && cy >= c[1] && cy <= c[3];
      }
      EXPECT_TRUE(held) << "person at " << cx << ", " << cy;
    }
  }
  EXPECT_GT(detected, 0);
}

TEST_F(TrackingHostTest, UserFraming4kGivesTheSameCropsOnTheUpscaledVideo) {
  constexpr int kFrames = 60;
  const std::vector<Nv12Frame> plain_frames = VideoFrames(kFrames, {1280, 720});
  const std::vector<Nv12Frame> big_frames = VideoFrames(kFrames, {3840, 2160});
  ASSERT_EQ(static_cast<int>(big_frames.size()), kFrames);
  Session plain_session(3304, "user_framing");
  const Framing plain = RunFraming(plain_frames, &plain_session);
  Session big_session(3305, "user_framing_4k");
  const Framing big = RunFraming(big_frames, &big_session);
  for (int f = 0; f < kFrames; ++f) {
    ASSERT_EQ(big.ratios[f].size(), 4u) << f;
    ASSERT_EQ(plain.ratios[f].size(), 4u) << f;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(big.ratios[f][k], plain.ratios[f][k], 0.02) << f;
  }
}

// The library, loaded with dlopen, logs to the standard output of the process: the lines written
// there while it lives.
class OutputCapture {
 public:
  OutputCapture() {
    std::fflush(stdout);
    saved_ = dup(1);
    std::FILE* f = std::tmpfile();
    file_ = f;
    dup2(fileno(f), 1);
  }
  ~OutputCapture() { Stop(); }
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stdout);
      dup2(saved_, 1);
      close(saved_);
      saved_ = -1;
      std::rewind(file_);
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text_.append(buffer, n);
      std::fclose(file_);
    }
    return text_;
  }

 private:
  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

std::vector<std::string> LinesWith(const std::string& text, const std::vector<std::string>& needles) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    for (const std::string& n : needles) {
      if (line.find(n) != std::string::npos) {
        found.push_back(line);
        break;
      }
    }
  }
  return found;
}

// Closing a feature that ran a network frees its kernels and device memory before the kernel
// pool and the context that own them: no error of the device layer, no warning, at close.
TEST_F(TrackingHostTest, ClosingANetworkFeatureLogsNoErrors) {
  cv::Mat photo;
  cv::resize(Astronaut(), photo, cv::Size(640, 480));
  const Nv12Frame frame = Nv12FromBgr(photo);
  const struct {
    const char* name;
    std::vector<const char*> features;  // of one uid, closed in this order
  } cases[] = {{"face tracking", {"blazeface_tracking"}},
               {"user framing", {"user_framing"}},
               {"both, the face first", {"blazeface_tracking", "user_framing"}},
               {"both, the framing first", {"user_framing", "blazeface_tracking"}}};
  uint32_t uid = 3310;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++uid;
    library_->set_loglevel(1);
    std::string running, closing;
    {
      OutputCapture capture;
      std::vector<std::unique_ptr<Session>> sessions;
      for (const char* feature : c.features) sessions.push_back(std::make_unique<Session>(uid, feature));
      for (int f = 0; f < 6; ++f) {
        for (auto& s : sessions) EXPECT_TRUE(s->Run(frame)) << f;
      }
      running = capture.Stop();
      OutputCapture at_close;
      for (auto& s : sessions) s.reset();
      closing = at_close.Stop();
    }
    library_->set_loglevel(4);
    EXPECT_EQ(LinesWith(closing, {"release the context"}).size(), 1u) << closing;
    const std::vector<std::string> faults = {"ZE_", "un-released", "[error]"};
    for (const std::string& line : LinesWith(running + closing, faults)) ADD_FAILURE() << line;
    for (const std::string& line : LinesWith(closing, {"[warning]"})) ADD_FAILURE() << line;
  }
}

}  // namespace
}  // namespace varkon::testing
