/*
 * Drives the framing node frame by frame and checks the crop it publishes. Framing wraps one node
 * in a harness: a test first sets the ports that Open reads, then calls Open, then sends frames. A
 * frame with boxes marks "bbox" as ready, which makes the node take in detections, while a frame
 * without them mostly just moves the crop another step. The tests cover the resulting geometry,
 * rejected input, log lines, which frames count as detection frames, and which settings change the
 * crop.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pointwise;

constexpr const char* kFraming = "varkon::UserFramingCalculator";

// One framing node at 1280 x 720; a fresh "bbox" is a ready packet, a stale one pending.
struct Framing {
  // Creates the node without opening it, because Open reads the settings once and a test must be
  // able to change them before that.
  explicit Framing(const char* strategy = "last") {
    EXPECT_TRUE(node.Create(kFraming).ok());
    *node.Port("frame_shape").list_value = {720, 1280};
    *node.Port("missing_strategy").string_value = strategy;
  }
  Status Open() { return node.calculator->SetupInterfaceAndOpen(&node.interface); }
  // Without boxes the port turns pending but keeps its old list, and a null score keeps the old
  // scores too. The face-led mode reads those leftovers again on its later detection frames.
  Status Frame(const std::vector<double>* bbox = nullptr,
               const std::vector<double>* score = nullptr) {
    DataPacket& b = node.Port("bbox");
    b.state = bbox ? PacketState::kReady : PacketState::kPending;
    if (bbox) *b.list_value = *bbox;
    if (score) *node.Port("score").list_value = *score;
    return node.Process();
  }
  Status Idle(int frames) {
    for (int i = 0; i < frames; ++i) VARKON_RETURN_IF_ERROR(Frame());
    return Status();
  }
  std::vector<double> Rect() { return *node.Port("crop_rect").list_value; }
  std::vector<double> Ratio() { return *node.Port("crop_rect_ratio").list_value; }

  testing::CalculatorHarness node;
};

// Detector box (0.25, 0.25, 0.75, 0.75) is the pixel box (320, 180, 960, 540); the first
// crop is the whole frame, and in 60 frames the crop zooms in on the person with preset 1's
// margins, the boundary factor 0.8 and the frame's aspect.
TEST(UserFramingCalculatorTest, PersonBoxBecomesTheCropInPixelsAndRatios) {
  Framing f;
  ASSERT_TRUE(f.Open().ok());
  const std::vector<double> bbox{0.25, 0.25, 0.75, 0.75}, score{0.9};
  ASSERT_TRUE(f.Frame(&bbox, &score).ok());
  EXPECT_THAT(f.Ratio(), Pointwise(DoubleNear(0.01), {0, 0, 1, 1}));
  ASSERT_TRUE(f.Idle(59).ok());
  // The crop is about 864 by 486 pixels, 16:9 like the frame, and its middle stays at x = 640, the
  // person's own centre.
  const std::vector<double> expected{208.0256, 110.016, 1071.9744, 595.9872};
  EXPECT_THAT(f.Rect(), Pointwise(DoubleNear(0.01), expected));
  EXPECT_THAT(f.Ratio(), Pointwise(DoubleNear(1e-5), {expected[0] / 1280, expected[1] / 720,
                                                      expected[2] / 1280, expected[3] / 720}));
}

// The 4K graph crops a frame three times the detection frame: "crop_rect" follows the same
// ratios in its pixels.
TEST(UserFramingCalculatorTest, HighFrameShapeScalesTheCrop) {
  Framing hd, uhd;
  *uhd.node.Port("high_frame_shape").list_value = {2160, 3840};
  ASSERT_TRUE(hd.Open().ok());
  ASSERT_TRUE(uhd.Open().ok());
  const std::vector<double> left{0.05, 0.3, 0.25, 0.9}, right{0.6, 0.2, 0.8, 0.7}, score{1};
  for (int frame = 0; frame < 90; ++frame) {
    // The second person arrives half way, so the comparison covers a move across the frame as well
    // as the first approach.
    const std::vector<double>* bbox = frame == 0 ? &left : frame == 45 ? &right : nullptr;
    ASSERT_TRUE(hd.Frame(bbox, &score).ok());
    ASSERT_TRUE(uhd.Frame(bbox, &score).ok());
    const std::vector<double> r = hd.Rect();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_THAT(uhd.Rect(), Pointwise(DoubleNear(1e-3), {3 * r[0], 3 * r[1], 3 * r[2], 3 * r[3]}))
        << frame;
    // Equal without tolerance, because the high-resolution size is applied after the ratios are
    // computed.
    EXPECT_EQ(uhd.Ratio(), hd.Ratio()) << frame;
  }
}

struct BadInputCase {
  const char* what;
  std::vector<double> frame_shape, bbox, score;
  int32_t code;
};

TEST(UserFramingCalculatorTest, BadInputsFailTheFrameWithEmptyOutputs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BadInputCase cases[] = {
      {"one value", {720}, {}, {}, -9},
      {"three values", {720, 1280, 3}, {}, {}, -9},
      {"no shape", {}, {}, {}, -9},
      {"zero height", {0, 1280}, {}, {}, -9},
      {"zero width", {720, 0}, {}, {}, -9},
      {"negative", {-720, 1280}, {}, {}, -9},
      {"NaN", {nan, 1280}, {}, {}, -9},
      {"bbox without score", {720, 1280}, {0.1, 0.1, 0.5, 0.5}, {}, -9},
      {"score without bbox", {720, 1280}, {}, {0.5}, -9},
      {"no detection is fine", {720, 1280}, {}, {}, 0},
  };
  for (const BadInputCase& c : cases) {
    Framing f;
    ASSERT_TRUE(f.Open().ok());
    *f.node.Port("frame_shape").list_value = c.frame_shape;
    *f.node.Port("crop_rect").list_value = {1, 2, 3, 4};
    *f.node.Port("crop_rect_ratio").list_value = {1, 2, 3, 4};
    for (int frame = 0; frame < 2; ++frame) {
      EXPECT_EQ(f.Frame(&c.bbox, &c.score).code(), c.code) << c.what;
      if (c.code < 0) {
        // The lists held 1, 2, 3, 4 beforehand, so empty ones show that Process clears them before
        // these checks.
        EXPECT_THAT(f.Rect(), IsEmpty()) << c.what;
        EXPECT_THAT(f.Ratio(), IsEmpty()) << c.what;
      } else {
        EXPECT_EQ(f.Rect().size(), 4u) << c.what;
      }
    }
  }
}

TEST(UserFramingCalculatorTest, FailureMessages) {
  testing::LogCapture capture;
  Framing f;
  ASSERT_TRUE(f.Open().ok());
  *f.node.Port("frame_shape").list_value = {720};
  EXPECT_FALSE(f.Frame().ok());
  *f.node.Port("frame_shape").list_value = {720, 1280};
  // Two scores call for 4 * 2 = 8 numbers, and five are given.
  const std::vector<double> bbox{0.1, 0.1, 0.5, 0.5, 0.2}, score{0.5, 0.6};
  EXPECT_FALSE(f.Frame(&bbox, &score).ok());
  EXPECT_THAT(capture.Matching("CALCULATOR_ABORTED"),
              ElementsAre("[varkon][warning] CALCULATOR_ABORTED: Invalid frame shape: [720]",
                          "[varkon][warning] CALCULATOR_ABORTED: bbox size (5) mismatches score "
                          "size (2)"));
}

TEST(UserFramingCalculatorTest, DebugLines) {
  SetLogLevel(kLogDebug);
  testing::LogCapture capture;
  Framing f;
  *f.node.Port("crop_preset").number_value = 3;
  *f.node.Port("aux_fd_enabled").bool_value = true;
  *f.node.Port("face_bbox").list_value = {600, 100, 680, 180, 1};
  ASSERT_TRUE(f.Open().ok());
  const std::vector<double> none;
  // Five face values form one box and a leftover that is dropped, though the logged size is 5. The
  // empty person lists agree in size, so the frame succeeds.
  ASSERT_TRUE(f.Frame(&none, &none).ok());
  SetLogLevel(kLogInfo);
  // The whole list must match in order, so an additional debug line would fail this too.
  EXPECT_THAT(
      capture.Matching("[debug]"),
      ElementsAre("[varkon][debug] crop_preset: 3, aux_fd_enabled: true",
                  "[varkon][debug] input size: [720.0000,1280.0000]",
                  "[varkon][debug] face_bbox.size(): 5",
                  ::testing::MatchesRegex("\\[varkon\\]\\[debug\\] user framing crop: "
                                          "\\[[0-9]+\\.[0-9]{4}(,[0-9]+\\.[0-9]{4}){3}\\]")));
}

TEST(UserFramingCalculatorTest, MissBelowOneIsRefusedAtOpen) {
  // The port is read as a whole number: 0.5 has to come out below 1 and be refused, while 1.9
  // further down still counts as at least 1.
  for (const double miss : {0.0, -3.0, 0.5}) {
    Framing f;
    *f.node.Port("miss").number_value = miss;
    EXPECT_EQ(f.Open().code(), -8) << miss;
  }
  Framing f;
  *f.node.Port("miss").number_value = 1.9;
  EXPECT_TRUE(f.Open().ok());
}

struct DetectionFrameCase {
  const char* what;
  double preset;
  bool aux_fd_enabled;
  int first_detection;  // frame number after the fresh one, 0 for none within 20
};

// Only a detection frame checks "bbox" against "score", so a stale mismatched pair shows
// which frames are detection frames.
TEST(UserFramingCalculatorTest, FaceLedModeFramesEverySixthFrame) {
  // The node compares the preset with 3 as a plain number, so 3.5 does not select the mode. In the
  // other modes the counter is 0 only on the fresh frame, hence no later detection frame.
  const DetectionFrameCase cases[] = {
      {"preset 3 with faces", 3, true, 6},
      {"preset 3.5 is not the face-led mode", 3.5, true, 0},
      {"preset 3 without faces", 3, false, 0},
      {"preset 1 with faces", 1, true, 0},
  };
  for (const DetectionFrameCase& c : cases) {
    Framing f;
    *f.node.Port("crop_preset").number_value = c.preset;
    *f.node.Port("aux_fd_enabled").bool_value = c.aux_fd_enabled;
    ASSERT_TRUE(f.Open().ok());
    const std::vector<double> bbox{0.1, 0.1, 0.5, 0.5}, score{0.5};
    ASSERT_TRUE(f.Frame(&bbox, &score).ok()) << c.what;
    *f.node.Port("score").list_value = {};
    int first = 0;
    // The fresh frame leaves the counter at 1, so frame n runs with the counter at n. In the
    // face-led mode 6 % 6 == 0 makes frame 6 a detection frame, where four box numbers against no
    // scores fail.
    for (int frame = 1; frame <= 20 && first == 0; ++frame) {
      if (!f.Frame().ok()) first = frame;
    }
    EXPECT_EQ(first, c.first_detection) << c.what;
    // A fresh packet is a detection frame in every mode.
    const std::vector<double> none;
    EXPECT_FALSE(f.Frame(&bbox, &none).ok()) << c.what;
  }
}

// Faces lead in the face-led mode: a person holding the face adds nothing, so the crop
// frames the face with its wide margins rather than the whole person.
TEST(UserFramingCalculatorTest, FaceLedModeFramesTheFace) {
  Framing person, face_led;
  *face_led.node.Port("crop_preset").number_value = 3;
  *face_led.node.Port("aux_fd_enabled").bool_value = true;
  *face_led.node.Port("face_bbox").list_value = {600, 100, 680, 180};
  ASSERT_TRUE(person.Open().ok());
  ASSERT_TRUE(face_led.Open().ok());
  // In pixels the person is (512, 72, 768, 684), which encloses the face at (600, 100, 680, 180).
  const std::vector<double> bbox{0.4, 0.1, 0.6, 0.95}, score{0.9};
  for (Framing* f : {&person, &face_led}) {
    ASSERT_TRUE(f->Frame(&bbox, &score).ok());
    ASSERT_TRUE(f->Idle(80).ok());
  }
  // The person reaches down to 0.95 of the frame; the face-led crop stops well above.
  EXPECT_GT(person.Ratio()[3], 0.95);
  EXPECT_LT(face_led.Ratio()[3], 0.6);
  // The face's top edge is at pixel 100 of 720, and the crop has to start above it.
  EXPECT_LT(face_led.Ratio()[1], 100.0 / 720);
}

struct StrategyCase {
  const char* strategy;
  bool recentres;
};

TEST(UserFramingCalculatorTest, MissingStrategyCenterRecentresOnlyWhenSpelledExactly) {
  const StrategyCase cases[] = {{"center", true}, {"Center", false}, {"last", false}};
  for (const StrategyCase& c : cases) {
    Framing f(c.strategy);
    ASSERT_TRUE(f.Open().ok());
    // The person stands on the left, centred at 0.15 * 1280 = 192, far from the frame's middle at
    // 640, so the two outcomes can be told apart.
    const std::vector<double> bbox{0.05, 0.3, 0.25, 0.9}, score{0.9}, none;
    ASSERT_TRUE(f.Frame(&bbox, &score).ok());
    ASSERT_TRUE(f.Idle(60).ok());
    // Two fresh but empty frames, as many as the default "miss" of 2, tell the engine twice that
    // nobody is there; idle frames pass it no detections at all.
    ASSERT_TRUE(f.Frame(&none, &none).ok());
    ASSERT_TRUE(f.Frame(&none, &none).ok());
    ASSERT_TRUE(f.Idle(70).ok());
    const double centre_x = (f.Rect()[0] + f.Rect()[2]) / 2;
    EXPECT_EQ(std::fabs(centre_x - 640) < 1, c.recentres) << c.strategy << " " << centre_x;
  }
}

struct SettingCase {
  const char* port;
  double value;
  double preset;
  bool aux_fd_enabled;
  bool has_effect;
};

// Presets run every frame and the frame size sets the motion threshold, so several
// settings never reach the engine; they do where no preset overwrites them.
TEST(UserFramingCalculatorTest, SettingsThatPresetsAndFrameSizeOverwrite) {
  // Some pairs show the same setting overwritten by one preset and effective with another.
  // "num_det_hits" and "aux_det_thresh" do nothing because Open puts neither into the engine's
  // configuration.
  const SettingCase cases[] = {
      {"margin_top", 0.4, 1, false, false},
      {"margin_top", 0.4, 0, false, true},
      {"margin_sides", 0.4, 2, false, false},
      {"margin_sides", 0.4, 4, false, true},
      {"square", 1, 1, false, false},
      {"square", 1, 0, false, true},
      {"boundary_factor", 0.1, 1, false, false},
      {"boundary_factor", 0.1, 0, false, false},
      {"small_motion_th", 1000, 1, false, false},
      {"aux_margin_top", 0.5, 3, true, false},
      {"aux_square", 0, 3, true, false},
      {"aux_det_thresh", 0.99, 1, false, false},
      {"num_det_hits", 9, 1, false, false},
      {"speed", 20, 1, false, true},
      {"min_size", 0.9, 1, false, true},
  };
  // Runs the same 70 frames with or without the changed setting and returns every crop, so an
  // effect in the middle of the move counts as well as one at the end.
  auto crops = [](const SettingCase& c, bool changed) {
    Framing f;
    *f.node.Port("crop_preset").number_value = c.preset;
    *f.node.Port("aux_fd_enabled").bool_value = c.aux_fd_enabled;
    *f.node.Port("face_bbox").list_value = {300, 250, 340, 290};
    DataPacket& port = f.node.Port(c.port);
    // The case's value goes to whichever kind the port holds, a number or a flag: 1 turns "square"
    // on, 0 turns "aux_square" off. This has to happen before Open, which reads the settings.
    if (changed && port.number_value) *port.number_value = c.value;
    if (changed && port.bool_value) *port.bool_value = c.value != 0;
    EXPECT_TRUE(f.Open().ok());
    const std::vector<double> bbox{0.2, 0.3, 0.35, 0.9}, score{0.9};
    std::vector<std::vector<double>> out;
    for (int frame = 0; frame < 70; ++frame) {
      EXPECT_TRUE(f.Frame(frame == 0 ? &bbox : nullptr, &score).ok());
      out.push_back(f.Rect());
    }
    return out;
  };
  for (const SettingCase& c : cases) {
    EXPECT_EQ(crops(c, true) != crops(c, false), c.has_effect)
        << c.port << " with preset " << c.preset;
  }
}

TEST(UserFramingCalculatorTest, OpenAgainStartsOver) {
  Framing f;
  ASSERT_TRUE(f.Open().ok());
  const std::vector<double> bbox{0.05, 0.3, 0.25, 0.9}, score{0.9};
  ASSERT_TRUE(f.Frame(&bbox, &score).ok());
  ASSERT_TRUE(f.Idle(70).ok());
  // The crop's right edge has moved well away from 1280 by now, so the whole frame seen after the
  // second Open cannot be a leftover.
  EXPECT_LT(f.Rect()[2], 1000);
  ASSERT_TRUE(f.node.calculator->Open(&f.node.interface).ok());
  ASSERT_TRUE(f.Frame(&bbox, &score).ok());
  // A new engine starts from the whole frame again.
  EXPECT_THAT(f.Ratio(), Pointwise(DoubleNear(0.01), {0, 0, 1, 1}));
}

}  // namespace
}  // namespace varkon
