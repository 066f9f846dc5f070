/*
 * Runs the tracking calculator frame by frame on a synthetic texture shifted by known whole
 * pixels, so the expected boxes follow from plain arithmetic. The Tracker fixture pairs it with
 * the registration calculator, which cuts the patches into a memory object both share. A test
 * calls Detected to stage the previous frame's detections and then Frame, which delivers them once
 * and runs the search; a Frame without a preceding Detected sees a pending patch and empty lists.
 * The cases cover the detector signal, the tracked lists, refused input and the closing log line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using F = MemoryFormat;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pointwise;

// Frame size in pixels; box coordinates are divided by it, so a 48-pixel side is 0.15 of the width
// and 0.2 of the height.
constexpr int kW = 320, kH = 240;

// The fixed seed gives the same picture on each call. The texture is 64 pixels larger than a frame
// both ways, which leaves a margin of 32 on each side for shifting.
cv::Mat Texture(uint64_t seed) {
  cv::Mat noise(kH + 64, kW + 64, CV_32F);
  cv::RNG(seed).fill(noise, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.5);
  cv::Mat texture;
  cv::normalize(noise, texture, 0, 255, cv::NORM_MINMAX, CV_8U);
  return texture;
}

// A textured scene that moves by whole pixels; 48-pixel boxes make one region pixel three
// image pixels, so shifts of 3 are found exactly.
struct Scene {
  cv::Mat texture = Texture(21);
  // The window moves against the shift, so the content moves with it: At(3, -3) cuts from (29,
  // 35), and content seen at (68, 68) in At(0, 0) appears at (71, 65). Shifts beyond 32 pixels
  // would leave the texture. The clone lets a test paint on the frame without altering the scene.
  cv::Mat At(int dx, int dy) const { return texture(cv::Rect(32 - dx, 32 - dy, kW, kH)).clone(); }
};

// Corners as fractions of the frame: Box(60, 60) is {0.1875, 0.25, 0.3375, 0.45}.
std::vector<double> Box(int x, int y, int side = 48) {
  return {double(x) / kW, double(y) / kH, double(x + side) / kW, double(y + side) / kH};
}

// The tracker with a registration node that cuts the patches from the same frames, as the
// graph's loop does one frame late.
class Tracker {
 public:
  // The ports are filled before SetupInterfaceAndOpen because Open reads the window and the counts
  // just once. Each object gets two keypoint values, one x and one y, and one pose value.
  explicit Tracker(std::vector<double> n_by_m, bool clean_register = true,
                   const char* feature = "bm_mlbp_feature") {
    EXPECT_TRUE(reg_.Create("varkon::BlockMatchNewRegisterCalculator").ok());
    reg_.Port("patch").object_value =
        testing::MakeFrame({1, 1, 1}, F::kL, testing::kAllMutable, MemoryLayout::kNchw);
    EXPECT_TRUE(reg_.calculator->SetupInterfaceAndOpen(&reg_.interface).ok());
    EXPECT_TRUE(node.Create("varkon::BlockMatchSearchCalculator").ok());
    *node.Port("detect_n_by_m").list_value = std::move(n_by_m);
    *node.Port("clean_register").bool_value = clean_register;
    *node.Port("bm_feature_type").string_value = feature;
    *node.Port("num_keypoints").number_value = 2;
    *node.Port("num_poses").number_value = 1;
    // Both calculators hold the same memory object, so patches cut by reg_ are what node reads.
    node.Port("patch").object_value = reg_.Port("patch").object_value;
    EXPECT_TRUE(node.calculator->SetupInterfaceAndOpen(&node.interface).ok());
  }

  // Both sides need the same crop, since boxes are fractions of it when patches are cut and when
  // they are searched. It is read per frame, so setting it after Open works.
  void SetCrop(std::vector<double> crop) {
    *reg_.Port("input_crop_xywh").list_value = crop;
    *node.Port("input_crop_xywh").list_value = std::move(crop);
  }

  // Detections of the previous frame, cut from that frame.
  void Detected(const cv::Mat& frame, std::vector<double> ids, std::vector<double> boxes,
                std::vector<double> scores) {
    // The patches come from the frame the boxes belong to, while the search later runs on the next
    // one.
    reg_.Port("frame").object_value = testing::FrameOf(frame, {kH, kW}, F::kL);
    *reg_.Port("bbox").list_value = boxes;
    ASSERT_TRUE(reg_.Process().ok());
    std::vector<double> keypoints, poses;
    for (size_t i = 0; i < ids.size(); ++i) {
      // The keypoint is the box's top-left corner, so its expected track can be read off the box.
      // Poses are 0.5, 1.5 and so on, which tells the objects apart in the output.
      keypoints.insert(keypoints.end(), {boxes[4 * i], boxes[4 * i + 1]});
      poses.push_back(0.5 + i);
    }
    *node.Port("id").list_value = ids;
    *node.Port("bbox").list_value = boxes;
    *node.Port("score").list_value = scores;
    *node.Port("keypoints").list_value = keypoints;
    *node.Port("pose").list_value = poses;
    // Consumed by the next Frame, so one call delivers one detection.
    patch_arrives_ = true;
  }

  // One frame: last is the previous frame's detector_enable, as the loop returns it; a
  // pitch above the width puts the frame in caller memory with padded rows.
  Status Frame(const cv::Mat& frame, bool last, uint64_t pitch = 0) {
    node.Port("frame").object_value = testing::FrameOf(frame, {kH, kW}, F::kL, pitch);
    *node.Port("last_detector_enable").bool_value = last;
    // A ready patch alone does not register anything: last must be true, or an earlier request
    // must still be pending.
    node.Port("patch").state = patch_arrives_ ? PacketState::kReady : PacketState::kPending;
    if (!patch_arrives_) {
      // Empties the previous detections so that a frame without new ones offers no boxes.
      for (const char* tag : {"id", "bbox", "score", "keypoints", "pose"}) {
        node.Port(tag).list_value->clear();
      }
    }
    patch_arrives_ = false;
    return node.Process();
  }

  bool enable() { return *node.Port("detector_enable").bool_value; }
  std::vector<double> List(const char* tag) { return node.Port(tag).AsList(); }

  testing::CalculatorHarness node;

 private:
  testing::CalculatorHarness reg_;
  bool patch_arrives_ = false;
};

// With m = 0 Process returns before registering, leaving pending_ alone to decide the signal: on
// at frame 1, off while frames 2 and 3 wait for the patch, on again once it arrives.
TEST(BlockMatchSearchCalculatorTest, WithoutAWindowOnlyThePendingPatchGatesTheDetector) {
  Scene scene;
  Tracker tracker({0, 0});
  // The first counted frame never raises pending, whatever it is told.
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  EXPECT_TRUE(tracker.enable());
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  EXPECT_FALSE(tracker.enable()) << "switched on, no patch yet";
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  EXPECT_FALSE(tracker.enable()) << "still waiting";
  tracker.Detected(scene.At(0, 0), {1}, Box(100, 80), {0.9});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  EXPECT_TRUE(tracker.enable());
  EXPECT_THAT(tracker.List("tracked_id"), IsEmpty()) << "m = 0 tracks nothing";
}

// With m = 5 the detection reaches frame 2 as count 1, frames 3 to 6 are counts 2 to 5, and frame
// 7 is count 6, which is past the window. It runs for two feature types.
TEST(BlockMatchSearchCalculatorTest, TracksForMFramesThenSwitchesTheDetectorOn) {
  for (const char* feature : {"bm_mlbp_feature", "bm_gray_feature"}) {
    SCOPED_TRACE(feature);
    Scene scene;
    Tracker tracker({2, 5}, true, feature);
    ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
    EXPECT_TRUE(tracker.enable()) << "first frame with nothing tracked";
    // The detector ran on frame 1 and found two faces there.
    tracker.Detected(scene.At(0, 0), {7, 9},
                     [] {
                       std::vector<double> boxes = Box(60, 60);
                       const std::vector<double> second = Box(200, 120);
                       boxes.insert(boxes.end(), second.begin(), second.end());
                       return boxes;
                     }(),
                     {0.9, 0.8});
    // Frames 2 to 6: the scene moves right and up by 3 pixels a frame, then back; the
    // search reaches 9 pixels from the registered place.
    const int steps[] = {0, 1, 2, 3, 2};
    for (int k : steps) {
      // last is true at step 0 only, the frame that receives the detection.
      ASSERT_TRUE(tracker.Frame(scene.At(3 * k, -3 * k), k == 0).ok());
      SCOPED_TRACE(k);
      EXPECT_FALSE(tracker.enable());
      // New objects enter at the front.
      EXPECT_THAT(tracker.List("tracked_id"), ElementsAre(9, 7));
      std::vector<double> expected = Box(200 + 3 * k, 120 - 3 * k);
      const std::vector<double> first = Box(60 + 3 * k, 60 - 3 * k);
      expected.insert(expected.end(), first.begin(), first.end());
      EXPECT_THAT(tracker.List("tracked_roi"), Pointwise(DoubleNear(1e-9), expected));
      EXPECT_THAT(tracker.List("tracked_score"), ElementsAre(0.8, 0.9));
      // Keypoints move with the object, poses stay.
      EXPECT_THAT(
          tracker.List("tracked_keypoints"),
          Pointwise(DoubleNear(1e-9), {expected[0], expected[1], expected[4], expected[5]}));
      EXPECT_THAT(tracker.List("tracked_pose"), ElementsAre(1.5, 0.5));
    }
    // Frame 7: six frames since the detection.
    ASSERT_TRUE(tracker.Frame(scene.At(3, -3), false).ok());
    EXPECT_TRUE(tracker.enable());
    EXPECT_THAT(tracker.List("tracked_roi"), IsEmpty());
  }
}

// Object 2 is made unrecognisable while object 1 keeps its surroundings, so one loss can be told
// from a general failure.
TEST(BlockMatchSearchCalculatorTest, LostObjectIsDroppedAndSwitchesTheDetectorOn) {
  Scene scene;
  Tracker tracker({2, 5}, true, "bm_gray_feature");
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  std::vector<double> boxes = Box(60, 60);
  const std::vector<double> second = Box(200, 120);
  boxes.insert(boxes.end(), second.begin(), second.end());
  tracker.Detected(scene.At(0, 0), {1, 2}, boxes, {0.9, 0.9});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  EXPECT_THAT(tracker.List("tracked_id"), ElementsAre(2, 1));
  // Object 2's place turns into the negative of the scene.
  cv::Mat covered = scene.At(0, 0);
  // The 48-pixel box at (200, 120) with 24 more pixels on each side. That covers the searched
  // area, which reaches 12 pixels beyond the box, and stays clear of object 1's search area, which
  // ends at 120.
  cv::Mat place = covered(cv::Rect(176, 96, 96, 96));
  // Assigning the expression writes into the pixels that place shares with covered, so covered
  // itself changes.
  place = 255 - place;
  // The loss message is logged at debug level; the level goes back to info right after the frame.
  // Its distance is 2 because the detection frame counted as 1.
  SetLogLevel(kLogDebug);
  testing::LogCapture capture;
  ASSERT_TRUE(tracker.Frame(covered, false).ok());
  SetLogLevel(kLogInfo);
  EXPECT_THAT(capture.Matching("Tracker lost on"),
              ElementsAre("[varkon][debug] [block_match_search_calculator] Tracker lost on 2, "
                          "distance 2"));
  EXPECT_THAT(tracker.List("tracked_id"), ElementsAre(1));
  EXPECT_TRUE(tracker.enable()) << "a lost object asks for the detector";
  // The lost object is gone: the next frame tracks only object 1 and asks no more.
  ASSERT_TRUE(tracker.Frame(covered, false).ok());
  EXPECT_THAT(tracker.List("tracked_id"), ElementsAre(1));
  EXPECT_FALSE(tracker.enable());
}

// The same detections run with and without clearing. Clearing leaves the new id 8 alone; without
// it the new box refreshes object 5, and object 6 is still tracked.
TEST(BlockMatchSearchCalculatorTest, CleanRegisterDecidesWhetherOldObjectsSurviveNewDetections) {
  struct Case {
    bool clean_register;
    std::vector<double> ids_after;
  };
  // Object 5 is detected again by IoU under id 8 and keeps id 5; object 6 is not detected.
  for (const Case& c : {Case{true, {8}}, Case{false, {5, 6}}}) {
    SCOPED_TRACE(c.clean_register);
    Scene scene;
    Tracker tracker({2, 5}, c.clean_register);
    ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
    std::vector<double> boxes = Box(60, 60);
    const std::vector<double> second = Box(200, 120);
    boxes.insert(boxes.end(), second.begin(), second.end());
    // Object 5 is registered last and therefore stands at the front, which is why {5, 6} is
    // expected below.
    tracker.Detected(scene.At(0, 0), {6, 5}, boxes, {0.9, 0.9});
    ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
    ASSERT_TRUE(tracker.Frame(scene.At(3, 0), false).ok());
    // Six pixels from the registered x = 200, the boxes share 42 x 48 = 2016 pixels of a union of
    // 2592, an IoU of about 0.78 against the threshold of 0.3.
    tracker.Detected(scene.At(3, 0), {8}, Box(206, 120), {0.7});
    ASSERT_TRUE(tracker.Frame(scene.At(3, 0), true).ok());
    EXPECT_EQ(tracker.List("tracked_id"), c.ids_after);
    const std::vector<double> rois = tracker.List("tracked_roi");
    ASSERT_GE(rois.size(), 4u);
    // The new patch was cut from the very frame that is searched, so the motion is 0 and the
    // result is the new box. A search from the old registration would give 203.
    EXPECT_NEAR(rois[0] * kW, 206, 1e-9) << "the refreshed object tracks from its new box";
  }
}

// First an empty detection with nothing tracked, which must turn the signal off, then one whose
// score equals the threshold and is refused because the comparison is strict.
TEST(BlockMatchSearchCalculatorTest, NothingFoundResetsTheWindowAndScoresMustPassTheThreshold) {
  Scene scene;
  Tracker tracker({2, 5});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  tracker.Detected(scene.At(0, 0), {}, {}, {});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  EXPECT_FALSE(tracker.enable()) << "the detector found nothing";
  // A score of 0 is not above the default register_threshold 0.
  tracker.Detected(scene.At(0, 0), {3}, Box(60, 60), {0});
  SetLogLevel(kLogDebug);
  testing::LogCapture capture;
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  SetLogLevel(kLogInfo);
  EXPECT_THAT(capture.Matching("Reject"),
              ElementsAre("[varkon][debug] [block_match_search_calculator] Reject to register "
                          "object 3(score 0.00)"));
  EXPECT_THAT(tracker.List("tracked_id"), IsEmpty());
}

// Ten skipped frames are twice the window. Had they counted, the frame after them would be count
// 12 instead of 2, with empty lists and the detector on.
TEST(BlockMatchSearchCalculatorTest, SkipKeepsTheOutputsAndCountsNoFrame) {
  Scene scene;
  Tracker tracker({2, 5});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  tracker.Detected(scene.At(0, 0), {4}, Box(60, 60), {0.9});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  const std::vector<double> rois = tracker.List("tracked_roi");
  ASSERT_EQ(rois.size(), 4u);
  *tracker.node.Port("skip").bool_value = true;
  *tracker.node.Port("detector_enable").bool_value = true;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  EXPECT_FALSE(tracker.enable());
  EXPECT_EQ(tracker.List("tracked_roi"), rois);
  *tracker.node.Port("skip").bool_value = false;
  // Skipped frames do not count toward the window of 5.
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  EXPECT_EQ(tracker.List("tracked_roi"), rois);
  EXPECT_FALSE(tracker.enable());
}

// Starts from a valid detection, spoils one aspect of it and expects the code returned by
// Register. A fresh Tracker per case keeps the changed ports from leaking into the next.
TEST(BlockMatchSearchCalculatorTest, RefusesDetectionsItCannotRegister) {
  Scene scene;
  struct Case {
    const char* name;
    std::function<void(Tracker&)> spoil;
    // -2 goes with kInvalidConfiguration and -3 with kInvalidArguments.
    int32_t code;
  };
  const Case cases[] = {
      {"unknown feature name",
       [](Tracker& t) { *t.node.Port("bm_feature_type").string_value = "bm_hog_feature"; }, -2},
      {"more boxes than patches",
       [](Tracker& t) {
         // One patch for two boxes. The other lists are filled for two objects, so they pass the
         // count check and the patch memory check has to refuse.
         t.node.Port("patch").object_value =
             testing::MakeFrame({1, 16, 16}, F::kL, testing::kAllMutable, MemoryLayout::kNchw);
         std::vector<double> boxes = Box(10, 10);
         boxes.insert(boxes.end(), boxes.begin(), boxes.end());
         *t.node.Port("bbox").list_value = boxes;
         *t.node.Port("id").list_value = {1, 2};
         *t.node.Port("score").list_value = {1, 1};
         *t.node.Port("keypoints").list_value = {0, 0, 0, 0};
         *t.node.Port("pose").list_value = {0, 0};
       },
       -3},
      {"patches of 8 x 8",
       [](Tracker& t) {
         // 32 patches of 8 x 8 hold 2048 bytes, more than the 256 needed for one object, so the
         // block size itself has to be checked and not the amount of memory.
         t.node.Port("patch").object_value =
             testing::MakeFrame({32, 8, 8}, F::kL, testing::kAllMutable, MemoryLayout::kNchw);
       },
       -3},
      {"a partial keypoint group",
       [](Tracker& t) { t.node.Port("keypoints").list_value->push_back(0.5); }, -3},
      {"two ids for one box", [](Tracker& t) { t.node.Port("id").list_value->push_back(2); }, -3},
      {"crop of two values",
       [](Tracker& t) {
         *t.node.Port("input_crop_xywh").list_value = {0, 0};
       },
       -3},
  };
  for (const Case& c : cases) {
    Tracker tracker({2, 5});
    ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
    tracker.Detected(scene.At(0, 0), {1}, Box(60, 60), {0.9});
    c.spoil(tracker);
    // The ports are set by hand here, with last true and the patch ready, so that the spoiled
    // detection counts as fresh and reaches Register.
    tracker.node.Port("frame").object_value = testing::FrameOf(scene.At(0, 0), {kH, kW}, F::kL);
    *tracker.node.Port("last_detector_enable").bool_value = true;
    tracker.node.Port("patch").state = PacketState::kReady;
    EXPECT_EQ(tracker.node.Process().code(), c.code) << c.name;
  }
}

// The frame conversion fails before the search loop, so the object keeps its state and the next
// usable frame finds it again.
TEST(BlockMatchSearchCalculatorTest, UnsupportedFrameFormatIsAnErrorNotALoss) {
  Scene scene;
  Tracker tracker({2, 5});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  tracker.Detected(scene.At(0, 0), {1}, Box(60, 60), {0.9});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  // The failing frames still count toward the window: they are 2 and 3, and the grey frame after
  // them is 4 of 5. The patch port is still ready, but without last or a pending request nothing
  // is registered again.
  for (const F format : {F::kFloat32, F::kUint16}) {
    tracker.node.Port("frame").object_value = testing::MakeFrame({kH, kW}, format);
    *tracker.node.Port("last_detector_enable").bool_value = false;
    EXPECT_EQ(tracker.node.Process().code(), -6) << fmt::format("{}", format);
  }
  // The object was not lost: the next grey frame still tracks it.
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  EXPECT_THAT(tracker.List("tracked_id"), ElementsAre(1));
}

// Rows are 384 bytes apart for 320 pixels. Read at a stride of 320 they would slide by 64 pixels
// per row, so a correct box shows that the rows were packed first.
TEST(BlockMatchSearchCalculatorTest, FramesWithPaddedRowsAreSearchedAsPackedOnes) {
  Scene scene;
  Tracker tracker({2, 5});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  tracker.Detected(scene.At(0, 0), {1}, Box(60, 60), {0.9});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true, kW + 64).ok());
  ASSERT_TRUE(tracker.Frame(scene.At(6, 3), false, kW + 64).ok());
  EXPECT_THAT(tracker.List("tracked_roi"), Pointwise(DoubleNear(1e-9), Box(66, 63)));
}

// A 48-pixel box in the 256-pixel crop again gives three image pixels per patch pixel, so the
// shift of -6 and 3 is found exactly: 64 becomes 58 and 60 becomes 63, still divided by the crop's
// size.
TEST(BlockMatchSearchCalculatorTest, WithACropBoxesAndSearchAreRelativeToIt) {
  Scene scene;
  Tracker tracker({2, 5});
  tracker.SetCrop({32, 16, 256, 192});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), false).ok());
  // The box at (96, 76) of the frame is at (64, 60) of the crop.
  const std::vector<double> in_crop = {64.0 / 256, 60.0 / 192, 112.0 / 256, 108.0 / 192};
  tracker.Detected(scene.At(0, 0), {1}, in_crop, {0.9});
  ASSERT_TRUE(tracker.Frame(scene.At(0, 0), true).ok());
  ASSERT_TRUE(tracker.Frame(scene.At(-6, 3), false).ok());
  EXPECT_THAT(tracker.List("tracked_roi"),
              Pointwise(DoubleNear(1e-9),
                        std::vector<double>{58.0 / 256, 63.0 / 192, 106.0 / 256, 111.0 / 192}));
}

// The other count keeps its default of 0, so the refusal comes from the port under test.
TEST(BlockMatchSearchCalculatorTest, NegativeKeypointOrPoseCountsAreRefusedAtOpen) {
  for (const char* port : {"num_keypoints", "num_poses"}) {
    testing::CalculatorHarness node;
    ASSERT_TRUE(node.Create("varkon::BlockMatchSearchCalculator").ok());
    *node.Port(port).number_value = -2;
    EXPECT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface).code(), -2) << port;
  }
}

// Four frames are counted, three of them with last set, so the rate is 100 * (4 - 3) / 4 = 25. The
// frames are counted even though m = 0 ends them early.
TEST(BlockMatchSearchCalculatorTest, CloseReportsTheSkipRate) {
  Scene scene;
  Tracker tracker({0, 0});
  for (bool last : {false, true, true, true}) {
    ASSERT_TRUE(tracker.Frame(scene.At(0, 0), last).ok());
  }
  SetLogLevel(kLogInfo);
  testing::LogCapture capture;
  ASSERT_TRUE(tracker.node.calculator->Close(&tracker.node.interface).ok());
  EXPECT_THAT(capture.lines(), ElementsAre("[varkon][info] [BM] Skip rate: 25.00%"));
}

}  // namespace
}  // namespace varkon
