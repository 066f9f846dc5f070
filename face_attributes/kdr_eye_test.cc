// The eye cascade on hand-set code planes (scan skips, threshold decay, attempts, clusters)
// and the eye module with the neutral and all-pass models.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "face_attributes/kdr_eye_cascade.h"
#include "face_attributes/kdr_eye_detection.h"
#include "face_attributes/kdr_log.h"
#include "face_attributes/kdr_test_images.h"

namespace {

constexpr int32_t W = kdr_eye_canvas_width;

// Code planes, all 0 unless set.
struct Planes {
  // One buffer holds the four planes in a row; the pointers from plane() and all() are valid only
  // while this object lives.
  std::vector<uint8_t> data = std::vector<uint8_t>(4 * kdr_eye_canvas_pixels, 0);
  uint8_t* plane(int c) { return data.data() + c * kdr_eye_canvas_pixels; }
  std::array<const uint8_t*, 4> all() { return {plane(0), plane(1), plane(2), plane(3)}; }
};

// A model whose last stage alone decides: its learner 120 reads channel 0 at window (0, 0)
// and scores `hit` for code 1 and `miss` for every other code; the earlier stages pass.
std::unique_ptr<kdr_model> GateModel(int8_t hit, int8_t miss, int32_t threshold) {
  auto model = NeutralModel();
  // Learner 120 is the first of the last stage, whose weights add up to 300, so a score of 10
  // becomes 10 * 1024 / 300 = 34.
  for (int8_t& s : model->eye.learners[120].scores) s = miss;
  model->eye.learners[120].scores[1] = hit;
  // Far below the neutral score of 0, and still so after two decay steps, so the first two stages
  // pass in each attempt.
  model->eye.thresholds[0] = -100000;
  model->eye.thresholds[1] = -100000;
  model->eye.thresholds[2] = threshold;
  return model;
}

struct Located {
  std::vector<kdr_eye_candidate> candidates;
  kdr_eye_location location;
};

// Runs the complete search for one eye on prepared code planes, without a canvas or an image.
Located Locate(const kdr_model& model, Planes& planes, bool right = false) {
  auto cascade = std::make_unique<kdr_eye_cascade>();
  // The packed model need only last for this statement, because the cascade takes its own copy of
  // scores, weights and thresholds.
  kdr_eye_cascade_init(cascade.get(), &Packed(model)->eye, right);
  std::vector<kdr_eye_candidate> buffer(kdr_eye_canvas_pixels);
  std::vector<int32_t> labels(kdr_eye_canvas_pixels);
  Located out{};
  const auto codes = planes.all();
  kdr_eye_locate(cascade.get(), codes.data(), buffer.data(), labels.data(), &out.location);
  return out;
}

// Lists the origin columns of the windows accepted in one origin row, which shows exactly where
// the scan stepped and where it skipped.
std::vector<int32_t> ScanXs(const kdr_model& model, Planes& planes, int32_t row) {
  auto cascade = std::make_unique<kdr_eye_cascade>();
  kdr_eye_cascade_init(cascade.get(), &Packed(model)->eye, false);
  std::vector<kdr_eye_candidate> buffer(kdr_eye_canvas_pixels);
  int32_t thresholds[3];
  // Attempt 0 applies no decay, so the model's thresholds are used as set.
  kdr_eye_attempt_thresholds(cascade.get(), 0, thresholds);
  const auto codes = planes.all();
  const int32_t n = kdr_eye_scan(cascade.get(), codes.data(), thresholds, buffer.data());
  std::vector<int32_t> xs;
  for (int32_t i = 0; i < n; ++i) {
    // Candidates hold anchor positions; taking off the left eye's anchor (12, 18) gives the window
    // origin back.
    if (buffer[i].y == row + 18) xs.push_back(buffer[i].x - 12);
  }
  return xs;
}

TEST(KdrEyeCascade, ARejectedWindowSkipsOnePositionPerStageItDidNotReach) {
  // Every window passes except where its failing stage is forced.
  auto model = NeutralModel();
  // With every score at 1 each stage reaches 1024. Scores of 0 would not do, since a score equal
  // to the threshold of 0 is rejected.
  for (int i = 0; i < kdr_eye_learners; ++i) {
    for (int8_t& s : model->eye.learners[i].scores) s = 1;
  }
  // Zero thresholds make the sign of a stage's sum decide.
  model->eye.thresholds[0] = model->eye.thresholds[1] = model->eye.thresholds[2] = 0;
  // Stage 0 fails where channel 0 holds code 7 (learner 0 scores -128 there).
  model->eye.learners[0].scores[7] = -128;
  // Stage 2 fails where channel 1 holds code 9 (the only learner of stage 2 that scores).
  for (int i = 120; i < 420; ++i) {
    // Silences the last stage so that learner 120 alone decides it: 1 gives 1024 / 300 = 3 and
    // passes, -1 gives -3 and fails.
    for (int8_t& s : model->eye.learners[i].scores) s = 0;
  }
  // Reading another channel keeps the two forced failures independent of each other.
  model->eye.learners[120].channel = 1;
  for (int8_t& s : model->eye.learners[120].scores) s = 1;
  model->eye.learners[120].scores[9] = -1;
  Planes planes;
  planes.plane(0)[3 * W + 2] = 7;  // origin (2, 3)
  planes.plane(1)[5 * W + 6] = 9;  // origin (6, 5)
  // Stage 0 at x = 2: x 3, 4, 5 skipped.
  EXPECT_THAT(ScanXs(*model, planes, 3),
              ::testing::ElementsAre(0, 1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19));
  // Stage 2 at x = 6: x 7 skipped.
  EXPECT_THAT(ScanXs(*model, planes, 5), ::testing::ElementsAre(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12,
                                                                13, 14, 15, 16, 17, 18, 19));
}

// Follows the search through its three possible ends: success at the first threshold, success
// after decay, and failure, either with a small cluster or with none.
TEST(KdrEyeCascade, AttemptsDecayThresholdsUntilAClusterOfMoreThanTen) {
  struct Case {
    const char* name;
    int8_t hit, miss;
    int32_t threshold;
    // The scan covers origin columns 0 to 19 and rows 0 to 21, so 12 windows from column 4 fit,
    // ending at column 15.
    int windows;  // windows of row 10 from origin x = 4 with code 1
    int32_t attempt, cluster, score, confidence;
  };
  // The expected confidence is the decayed score plus cluster size less 10. In the first case this
  // is 34 - 8 + 2 = 28.
  const Case cases[] = {
      // Score 10 · 1024 / 300 = 34: rejected at 40, accepted at (40 · 819) >> 10 = 31.
      {"succeeds in attempt 1", 10, 0, 40, 12, 1, 12, 34, 34 - (34 >> 2) + 2},
      {"succeeds at once", 10, 0, 30, 12, 0, 12, 34, 34 + 2},
      // Never more than 10: the last attempt's cluster, its score decayed three times
      // (433, 325, 244, 183).
      {"never succeeds", 127, 0, 100, 5, 2, 5, 433, 183 - 5},
      // -34 passes -40 but not -32 (attempt 1) nor -26: the last attempt finds none.
      {"passes only at the first attempt", -10, -128, -40, 5, 2, 1, 0, 1 - 10},
  };
  for (const Case& c : cases) {
    auto model = GateModel(c.hit, c.miss, c.threshold);
    Planes planes;
    // Rejections at x = 0 and 2 skip one position each, so the scan reaches x = 4.
    for (int x = 4; x < 4 + c.windows; ++x) planes.plane(0)[10 * W + x] = 1;
    const Located out = Locate(*model, planes);
    EXPECT_EQ(out.location.attempt, c.attempt) << c.name;
    EXPECT_EQ(out.location.cluster_size, c.cluster) << c.name;
    EXPECT_EQ(out.location.score, c.score) << c.name;
    EXPECT_EQ(out.location.confidence, c.confidence) << c.name;
    if (c.cluster > 1) {
      // The mean is cut to a whole number: anchors 16 to 27 average 21.5 and give 21, which 12 + 4
      // + 11 / 2 yields as well.
      EXPECT_EQ(out.location.x, 12 + 4 + (c.windows - 1) / 2) << c.name;  // mean origin + anchor
      EXPECT_EQ(out.location.y, 18 + 10) << c.name;
    } else {
      // Holds for the case that ends without candidates, where the centre of the ranges is
      // reported with score 0 and size 1.
      EXPECT_EQ(out.location.x, 9 + 12) << c.name;  // centre of the ranges
      EXPECT_EQ(out.location.y, 10 + 18) << c.name;
    }
  }
}

// Checks that clusters connect through intermediate members, and that the winner is moved to the
// front in its original order.
TEST(KdrEyeCascade, ClustersMergeThroughABridgeAndTiesGoToTheLowestLabel) {
  std::vector<kdr_eye_candidate> c = {
      {10, 10, 1}, {20, 10, 2}, {12, 10, 3},  // three labels
      {11, 11, 4},                            // joins 0, merges 2 into it
      {21, 11, 5}, {30, 30, 6}, {31, 31, 7}, {22, 12, 8},
  };
  std::vector<int32_t> labels(c.size());
  kdr_eye_candidate mean{};
  // {10,12,11} and {20,21,22} tie at three: label 0 wins.
  EXPECT_EQ(kdr_eye_cluster(c.data(), static_cast<int32_t>(c.size()), labels.data(), &mean), 3);
  EXPECT_EQ(mean.x, 11);
  EXPECT_EQ(mean.y, 10);     // (10 + 10 + 11) / 3
  EXPECT_EQ(mean.score, 2);  // (1 + 3 + 4) / 3
  // Scores serve as names here: members 1, 3 and 4 stood at indexes 0, 2 and 3 and now lead the
  // array.
  EXPECT_EQ(c[0].score, 1);
  EXPECT_EQ(c[1].score, 3);
  EXPECT_EQ(c[2].score, 4);
}

// Covers the three things that mirroring changes: the neighbourhood bits, the window column with
// its score table, and the range of origins.
TEST(KdrEyeCascade, RightEyeIsTheMirrorImage) {
  for (const auto& [code, mirrored] : {std::pair{0x01, 0x04},
                                       {0x02, 0x02},
                                       {0x08, 0x80},
                                       {0x10, 0x40},
                                       {0x20, 0x20},
                                       {0xFF, 0xFF}}) {
    EXPECT_EQ(kdr_eye_mirror_code(static_cast<uint8_t>(code)), mirrored) << code;
  }
  auto model = NeutralModel();
  model->eye.learners[3].window_position = 2 * 24 + 5;
  // Only code 0x01 scores, so the mirrored table must hold the 9 at 0x04 and nothing at 0x01.
  model->eye.learners[3].scores[0x01] = 9;
  auto right = std::make_unique<kdr_eye_cascade>();
  kdr_eye_cascade_init(right.get(), &model->eye, true);
  // Column 5 of a window 24 wide becomes 24 - 1 - 5 = 18, while the row stays.
  EXPECT_EQ(right->learners[3].window_position, 2 * 24 + 18);
  EXPECT_EQ(right->canvas_position[3], 2 * W + 18);
  EXPECT_EQ(right->learners[3].scores[0x04], 9);
  EXPECT_EQ(right->learners[3].scores[0x01], 0);
  // 85 - 11 - 44 = 30 and 104 - 11 - 44 = 49, with the mirrored anchor 24 - 12 - 1 = 11.
  EXPECT_EQ(right->origin_x_min, 30);
  EXPECT_EQ(right->origin_x_max, 49);
  EXPECT_EQ(right->geometry.anchor_x, 11);
}

// Rows are identical, so the neighbours above and below tie with the centre, and a tie must leave
// its bit clear.
TEST(KdrEyeCascade, CodesCompareBoxSumsAtThreeScales) {
  // A canvas rising to the right: at every scale the right-hand neighbours are larger.
  std::vector<uint8_t> canvas(kdr_eye_canvas_pixels);
  for (int r = 0; r < kdr_eye_canvas_height; ++r) {
    // The largest value is 3 * 72 = 216, which fits a byte; a steeper ramp would wrap and break
    // the rise.
    for (int x = 0; x < W; ++x) canvas[r * W + x] = static_cast<uint8_t>(3 * x);
  }
  std::vector<int32_t> integral(kdr_eye_canvas_pixels), box(3 * kdr_eye_canvas_pixels);
  // Starts at zero, which the border checks below depend on, since kdr_eye_codes does not write
  // there.
  Planes planes;
  uint8_t* const codes[4] = {planes.plane(0), planes.plane(1), planes.plane(2), planes.plane(3)};
  kdr_eye_codes(canvas.data(), integral.data(), box.data(), codes);
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_EQ(codes[ch][20 * W + 30], 0x1C) << ch;  // up-right, right, down-right
    // (7, 7) is the first coded pixel: a box reaching 2 pixels, centred 5 away, ends exactly at
    // index 0.
    EXPECT_EQ(codes[ch][7 * W + 7], 0x1C) << ch;
    // Row 6 and column W - 8 = 65 lie just outside the coded area, which runs over rows 7 to 44
    // and columns 7 to 64.
    EXPECT_EQ(codes[ch][6 * W + 30], 0) << ch;  // border
    EXPECT_EQ(codes[ch][20 * W + W - 8], 0) << ch;
  }
}

// Collects the library's log messages, so that a test can tell whether a plausibility test fired
// and which one.
class KdrEyeModule : public ::testing::Test {
 protected:
  void SetUp() override {
    kdr_config c{};
    // The callback captures nothing and so cannot reach the fixture object; this is why messages()
    // is static.
    c.message_callback = [](const char* format, va_list args) {
      char line[512];
      std::vsnprintf(line, sizeof line, format, args);
      messages().push_back(line);
    };
    kdr_log_set_externals_from_config(&c);
    // The list outlives each test, so lines left by the previous one are dropped here.
    messages().clear();
  }
  // Removes the callback again, so that other tests do not write into this list.
  void TearDown() override { kdr_log_reset_externals(); }
  static std::vector<std::string>& messages() {
    static std::vector<std::string> lines;
    return lines;
  }
};

// No window beats the neutral model's thresholds, so all three attempts end in the fallback
// position, and the expected numbers test only the geometry.
TEST_F(KdrEyeModule, NeutralModelPlacesEachEyeAtItsRangeCentre) {
  auto model = NeutralModel();
  kdr_eye_detection_internal_t* eye = nullptr;
  ASSERT_EQ(kdr_eye_detection_create_with_model(nullptr, &model->eye, &eye), 0);
  kdr_image image = MakeImage(400, 400, kdr_format_yuv420, [](int x, int y) { return x ^ y; });
  // Face (100, 100)-(260, 260): shifted down by 13, widened to (83, 96)-(277, 290); the
  // canvas maps back with d = 800, centres (181, 194) and (36, 45), dot 1920: the left
  // eye's (21, 28) is (145, 153), the right eye's (50, 28) is (215, 153).
  const kdr_rect face{100, 100, 260, 260};
  kdr_eye_detection_result result{};
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &face, 0, &result), 0);
  EXPECT_EQ(result.left.x, 145);
  EXPECT_EQ(result.left.y, 153);
  EXPECT_EQ(result.right.x, 215);
  EXPECT_EQ(result.right.y, 153);
  EXPECT_EQ(result.confidence, -9);  // 0 + 1 - 10
  // No veto: the eyes are level and 70 apart, giving a ratio of 160 / 70 = 2.29, below 3.5.
  EXPECT_TRUE(messages().empty());
  kdr_image_free(&image);
  kdr_eye_detection_destroy(eye);
}

// The opposite extreme of the neutral model: every window is accepted, and all of them form one
// connected cluster.
TEST_F(KdrEyeModule, AllPassModelSucceedsAtOnce) {
  auto designed = NeutralModel();
  for (kdr_eye_learner& l : designed->eye.learners) {
    for (int8_t& s : l.scores) s = 127;
  }
  const auto model = Packed(*designed);
  kdr_eye_detection_internal_t* eye = nullptr;
  ASSERT_EQ(kdr_eye_detection_create_with_model(nullptr, &model->eye, &eye), 0);
  kdr_image image = MakeImage(400, 400, kdr_format_gray, [](int x, int) { return x / 2; });
  const kdr_rect face{100, 100, 260, 260};
  kdr_eye_detection_result result{};
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &face, 0, &result), 0);
  // Every one of the 20 x 22 windows: mean (21, 28) and (50, 28) as above.
  EXPECT_EQ(result.left.x, 145);
  EXPECT_EQ(result.right.x, 215);
  // The score stays undecayed because attempt 0 succeeds: 130048 + 430 = 130478.
  EXPECT_EQ(result.confidence, 127 * 1024 + 440 - 10);
  kdr_image_free(&image);
  kdr_eye_detection_destroy(eye);
}

// Without a face the measured angle is 0, so the outcome depends only on whether the requested
// angle lies within 27.5 degrees of it.
TEST_F(KdrEyeModule, ZeroRectangleAndTheInPlaneTolerance) {
  kdr_eye_detection_internal_t* eye = nullptr;
  ASSERT_EQ(kdr_eye_detection_create(nullptr, &eye), 0);
  kdr_image image = MakeImage(64, 64, kdr_format_gray, [](int, int) { return 9; });
  const kdr_rect zero{0, 0, 0, 0};
  // Starts at 5 throughout, so the zeros below prove that the result was written.
  kdr_eye_detection_result result{{5, 5}, {5, 5}, 5};
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &zero, 0, &result), 0);
  EXPECT_EQ(result.left.x, 0);
  EXPECT_EQ(result.right.y, 0);
  EXPECT_EQ(result.confidence, 0);
  EXPECT_TRUE(messages().empty());
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &zero, 30, &result), 0);
  EXPECT_EQ(result.confidence, -1);
  EXPECT_THAT(messages(), ::testing::ElementsAre(
                              "[kdr_eye_detection_run:313] Accuracy Drop:RIP_TOLERANCE(0.0000):"
                              "rip(30) l(0,0)r(0,0)"));
  // The band for -27 runs from -54.5 to 0.5 and still contains 0.
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &zero, -27, &result), 0);
  EXPECT_EQ(result.confidence, 0);
  kdr_image_free(&image);
  kdr_eye_detection_destroy(eye);
}

// The two angles add up when the face is turned, but only the image's rotation is subtracted from
// the measured eye angle.
TEST_F(KdrEyeModule, ImageRotationTurnsTheFaceAndIsTakenOffTheEyeAngle) {
  kdr_eye_detection_internal_t* eye = nullptr;
  ASSERT_EQ(kdr_eye_detection_create(nullptr, &eye), 0);
  kdr_image image = MakeImage(400, 400, kdr_format_gray, [](int x, int y) { return x + y; });
  const kdr_rect face{100, 100, 260, 260};
  kdr_eye_detection_result by_angle{}, by_rotation{};
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &face, 30, &by_angle), 0);
  image.rotation = 30;
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &face, 0, &by_rotation), 0);
  // The same turned canvas; the eye line lies at 30 degrees, which is the in-plane angle
  // in the first run and the image's own rotation in the second: neither is vetoed.
  EXPECT_EQ(by_angle.left.x, by_rotation.left.x);
  EXPECT_EQ(by_angle.right.y, by_rotation.right.y);
  // Guards against a run that ignored the angle: level eyes would satisfy the equalities above as
  // well.
  EXPECT_NE(by_angle.left.y, by_angle.right.y);
  EXPECT_EQ(by_angle.confidence, -9);
  EXPECT_EQ(by_rotation.confidence, -9);
  EXPECT_TRUE(messages().empty());
  // Rotation 30 with an in-plane angle of 30 turns by 60: measured 60 - 30 = 30 passes.
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &face, 30, &by_rotation), 0);
  EXPECT_EQ(by_rotation.confidence, -9);
  kdr_image_free(&image);
  kdr_eye_detection_destroy(eye);
}

// The ratio uses the width of the rectangle as passed, not of the clamped region, so an oversized
// rectangle is caught by it.
TEST_F(KdrEyeModule, EyesCloseForTheRectangleWidthAreVetoed) {
  kdr_eye_detection_internal_t* eye = nullptr;
  ASSERT_EQ(kdr_eye_detection_create(nullptr, &eye), 0);
  kdr_image image = MakeImage(400, 400, kdr_format_gray, [](int x, int y) { return x + y; });
  // The corners are clamped to the image: the eyes come out far closer than 1600 / 3.5.
  const kdr_rect face{-600, 100, 1000, 260};
  kdr_eye_detection_result result{};
  ASSERT_EQ(kdr_eye_detection_run(eye, &image, &face, 0, &result), 0);
  EXPECT_EQ(result.confidence, -1);
  // One message only, because the angle is not tested once the width ratio has vetoed.
  ASSERT_EQ(messages().size(), 1u);
  // Compares the beginning alone, leaving the ratio and the eye positions open.
  EXPECT_EQ(messages()[0].rfind("[kdr_eye_detection_run:307] Accuracy Drop:FACE_WIDTH_RATIO(", 0),
            0u)
      << messages()[0];
  kdr_image_free(&image);
  kdr_eye_detection_destroy(eye);
}

// Each failing call must return its code, print its exception line and leave the result as it was.
TEST_F(KdrEyeModule, ArgumentChecksLeaveTheResult) {
  kdr_eye_detection_internal_t* eye = nullptr;
  ASSERT_EQ(kdr_eye_detection_create(nullptr, &eye), 0);
  kdr_image image = MakeImage(8, 8, kdr_format_rgb, [](int, int) { return 0; });
  const kdr_rect face{1, 1, 6, 6};
  kdr_eye_detection_result result{{5, 5}, {5, 5}, 5};
  ::testing::internal::CaptureStdout();
  // The sampling step refuses this format, and its code is passed on unchanged.
  EXPECT_EQ(kdr_eye_detection_run(eye, &image, &face, 0, &result), kdr_err_not_supported);
  EXPECT_EQ(kdr_eye_detection_run(eye, nullptr, &face, 0, &result), kdr_err_invalid_argument);
  EXPECT_EQ(kdr_eye_detection_run(eye, &image, nullptr, 0, &result), kdr_err_invalid_argument);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Still the starting value after three failed calls.
  EXPECT_EQ(result.confidence, 5);
  EXPECT_NE(printed.find("[kdr_eye_detection_run:275] KDR_EXCEPTION(kdr_err_not_supported) from "
                         "kdr_image_sample_gray(&gray_image_buffer, image, 1)"),
            std::string::npos);
  EXPECT_NE(printed.find("[kdr_eye_detection_run:264] KDR_EXCEPTION(kdr_err_invalid_argument) "),
            std::string::npos);
  kdr_image_free(&image);
  kdr_eye_detection_destroy(eye);
  // Destroying a null handle does nothing.
  kdr_eye_detection_destroy(nullptr);
}

// Exercises the clamping with rectangles larger than the image, tiny ones and ones far outside it.
// Only success is required, as the positions have no meaning here.
TEST_F(KdrEyeModule, FacesAtTheImageBorderAndBeyondStayInside) {
  kdr_eye_detection_internal_t* eye = nullptr;
  ASSERT_EQ(kdr_eye_detection_create(nullptr, &eye), 0);
  kdr_image image = MakeImage(50, 40, kdr_format_gray, [](int x, int y) { return x + y; });
  // In the last rectangle left + right exceeds the int32_t range, which the centre computation in
  // the run must cope with.
  for (const kdr_rect face : {kdr_rect{-100, -100, 500, 500}, kdr_rect{45, 35, 49, 39},
                              kdr_rect{0, 0, 1, 1}, kdr_rect{2147483000, 0, 2147483600, 10}}) {
    // The centre is computed only for a nonzero angle, so 45 and -170 reach code that 0 does not.
    for (int32_t angle : {0, 45, -170}) {
      kdr_eye_detection_result result{};
      EXPECT_EQ(kdr_eye_detection_run(eye, &image, &face, angle, &result), 0);
    }
  }
  kdr_image_free(&image);
  kdr_eye_detection_destroy(eye);
}

}  // namespace
