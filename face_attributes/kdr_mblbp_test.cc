// Blink and smile with designed classifiers: constant tables for the score mapping and
// one-hot tables for the code bit order, the cell geometry and the right eye's mirror.
#include <gtest/gtest.h>

#include "face_attributes/kdr_blink_detection.h"
#include "face_attributes/kdr_smile_detection.h"
#include "face_attributes/kdr_test_images.h"

namespace {

// Level eyes 80 pixels apart: each blink patch spans 40 source pixels.
constexpr kdr_point kLeft{60, 100}, kRight{140, 100};

int Ramp(int x, int) { return x; }
int Falling(int, int y) { return y; }

// Codes of a 3 x 3 cell grid over a ramp rising to the right (cells of column 2 are larger
// than the centre: bits 2, 3, 4), falling to the right (bits 0, 6, 7) and rising downward
// (bits 4, 5, 6).
constexpr int kRisingRight = 0x1C;
constexpr int kRisingLeft = 0xC1;
constexpr int kRisingDown = 0x70;

// Keeps the return code beside the result, so a test can check what a failed run left in it.
struct BlinkOut {
  int32_t code;
  kdr_blink_detection_result result;
};

// Runs the blink module with `model` (a model's blink section) read from a pack.
BlinkOut RunBlink(const kdr_model& model, const kdr_image& image, kdr_point l = kLeft,
                  kdr_point r = kRight) {
  // Declared before the module and so alive until after its destruction, as the module is created
  // from a section of it.
  const std::unique_ptr<kdr_model> packed = Packed(model);
  kdr_blink_detection_internal_t* blink = nullptr;
  // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
  EXPECT_EQ(kdr_blink_detection_create_with_model(nullptr, &packed->blink, &blink), 0);
  // -7 is neither a score in 0..100 nor a flag of 0 or 1, so a field the run did not write is
  // recognisable.
  BlinkOut out{0, {-7, -7, -7, -7}};
  out.code = kdr_blink_detection_run(blink, &image, &l, &r, &out.result);
  kdr_blink_detection_destroy(blink);
  return out;
}

TEST(KdrBlink, NeutralModelScoresZeroAndOpen) {
  auto model = NeutralModel();
  kdr_image image = MakeImage(200, 200, kdr_format_gray, Ramp);
  const BlinkOut out = RunBlink(*model, image);
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(out.result.left_score, 0);
  EXPECT_EQ(out.result.left_closed, 0);
  EXPECT_EQ(out.result.right_score, 0);
  EXPECT_EQ(out.result.right_closed, 0);
  kdr_image_free(&image);
}

// With all 256 scores of every learner equal, the codes and the image no longer matter. The total
// is 5 x 1004 x score, and dividing by 5 leaves 1004 x score for the mapping.
TEST(KdrBlink, ConstantTablesMapThroughNormaliserAndOffset) {
  struct Case {
    int16_t score;
    int32_t normaliser, offset;
    int32_t expected;
    int32_t closed;
  };
  // Worked through for score 103: 1004 x 103 x 1000 / 202456 truncates to 510, and 510 - 460 = 50,
  // still open. Score 104 gives 515 and 55, closed. The -5 case checks the clamp at 0, and the
  // last one that a negative offset raises the score from 90 to 95.
  const Case cases[] = {
      // raw = 1004 · c · 1000 / normaliser
      {37, 1004000, 0, 37, 0},
      {103, 202456, 460, 50, 0},    // raw 510: 50 is not above the threshold 50
      {104, 202456, 460, 55, 1},    // raw 515
      {1000, 202456, 460, 100, 1},  // raw 4959, clamped
      {-5, 1004000, 0, 0, 0},
      {90, 1004000, -5, 95, 1},
  };
  auto model = NeutralModel();
  kdr_image image = MakeImage(200, 200, kdr_format_gray, Ramp);
  for (const Case& c : cases) {
    for (kdr_mblbp_learner& l : model->blink.learners) {
      // Cells of one pixel at the patch corner form the smallest grid; its position has no effect
      // here.
      l = {0, 0, 1, 1, {}};
      for (int16_t& s : l.scores) s = c.score;
    }
    model->blink.normaliser = c.normaliser;
    model->blink.offset = c.offset;
    // Makes sure the altered tables still count as a valid model before they are packed.
    ASSERT_EQ(kdr_model_validate(model.get(), nullptr, 0), 0);
    const BlinkOut out = RunBlink(*model, image);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.result.left_score, c.expected) << c.score;
    EXPECT_EQ(out.result.right_score, c.expected) << c.score;
    EXPECT_EQ(out.result.left_closed, c.closed) << c.score;
    EXPECT_EQ(out.result.right_closed, c.closed) << c.score;
  }
  kdr_image_free(&image);
}

// One learner scores 1 for a single code, so the result tells whether exactly that code was seen.
// A score of 100 needs a hit in all five jitters: four hits would give 4 / 5 = 0 in integer
// division.
TEST(KdrBlink, OneHotLearnerPinsBitOrderCellGeometryAndTheRightEyesMirror) {
  struct Case {
    const char* name;
    int (*image)(int, int);
    kdr_mblbp_learner cells;
    int code;
    int32_t left, right;  // scores
  };
  // The horizontal ramp looks reversed in the mirrored right patch, so one code can match just one
  // eye. The vertical ramp is unchanged by mirroring and matches both. Grids of 8-pixel cells from
  // 0 and 7-pixel cells from 3 both end at 24.
  const Case cases[] = {
      {"rising right, left eye", Ramp, {0, 0, 8, 8, {}}, kRisingRight, 100, 0},
      {"rising right, mirrored right eye", Ramp, {0, 0, 8, 8, {}}, kRisingLeft, 0, 100},
      {"offset cells", Ramp, {3, 3, 7, 7, {}}, kRisingRight, 100, 0},
      {"rising down, both eyes", Falling, {0, 0, 8, 8, {}}, kRisingDown, 100, 100},
      {"rising down, another code", Falling, {0, 0, 8, 8, {}}, kRisingRight, 0, 0},
  };
  auto model = NeutralModel();
  model->blink.normaliser = 10;  // one hit per jitter: raw = (5 / 5) · 1000 / 10 = 100
  model->blink.offset = 0;
  for (const Case& c : cases) {
    // Copying the cells also clears all 256 scores, so the code set by the previous case does not
    // linger.
    model->blink.learners[500] = c.cells;
    model->blink.learners[500].scores[c.code] = 1;
    kdr_image image = MakeImage(200, 200, kdr_format_gray, c.image);
    const BlinkOut out = RunBlink(*model, image);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.result.left_score, c.left) << c.name;
    EXPECT_EQ(out.result.right_score, c.right) << c.name;
    kdr_image_free(&image);
  }
}

// Eyes 3 pixels apart must give a flat patch. On this ramp a patch of ordinary extent would have
// brighter cells on one side and a code other than 0, so 100 for both eyes shows that a single
// pixel was repeated.
TEST(KdrBlink, EyesCloserThanFourPixelsReadTheTopLeftPixel) {
  auto model = NeutralModel();
  model->blink.learners[0] = {0, 0, 8, 8, {}};
  model->blink.learners[0].scores[0] = 1;  // a flat patch has code 0
  model->blink.normaliser = 10;
  model->blink.offset = 0;
  kdr_image image = MakeImage(200, 200, kdr_format_gray, Ramp);
  const BlinkOut out = RunBlink(*model, image, {50, 50}, {53, 50});
  ASSERT_EQ(out.code, 0);
  EXPECT_EQ(out.result.left_score, 100);
  EXPECT_EQ(out.result.right_score, 100);
  kdr_image_free(&image);
}

TEST(KdrBlink, OtherFormatsAreConvertedToGrayAndFailuresLeaveTheResult) {
  auto model = NeutralModel();
  // Constant tables again: 1004 x 37 x 1000 / 1004000 = 37, whatever the pixels hold, which is why
  // the image below is not filled.
  for (kdr_mblbp_learner& l : model->blink.learners) {
    l = {0, 0, 1, 1, {}};
    for (int16_t& s : l.scores) s = 37;
  }
  model->blink.normaliser = 1004000;
  model->blink.offset = 0;
  kdr_image rgbx{};
  ASSERT_EQ(kdr_image_create(&rgbx, 200, 200, 0, kdr_format_rgbx, 0), 0);
  BlinkOut out = RunBlink(*model, rgbx);
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.result.left_score, 37);
  // Only the label changes; the buffer keeps its size, so the refusal is due to the format.
  rgbx.format = kdr_format_rgb;  // no gray conversion
  ::testing::internal::CaptureStdout();
  // No exception callback is installed through the null config, so the line goes to standard
  // output, where the capture picks it up.
  out = RunBlink(*model, rgbx);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.code, kdr_err_not_supported);
  EXPECT_EQ(out.result.left_score, -7);
  // The expected text contains the line number and the call text that the blink module reports, so
  // changing either there means changing it here.
  EXPECT_NE(printed.find("[kdr_blink_detection_run:212] KDR_EXCEPTION(kdr_err_not_supported) "
                         "from kdr_image_sample_gray(&gray_image_buffer, image, 1)"),
            std::string::npos);
  kdr_image_free(&rgbx);
}

struct SmileOut {
  int32_t code;
  kdr_smile_detection_result result;
};

// The counterpart of RunBlink for the smile section, with the same lifetime order and the same -7
// markers.
SmileOut RunSmile(const kdr_model& model, const kdr_image& image, kdr_point l = kLeft,
                  kdr_point r = kRight) {
  const std::unique_ptr<kdr_model> packed = Packed(model);
  kdr_smile_detection_internal_t* smile = nullptr;
  EXPECT_EQ(kdr_smile_detection_create_with_model(nullptr, &packed->smile, &smile), 0);
  SmileOut out{0, {-7, -7}};
  out.code = kdr_smile_detection_run_in_image(smile, &image, &l, &r, &out.result);
  kdr_smile_detection_destroy(smile);
  return out;
}

TEST(KdrSmile, ConstantTablesMapThroughTheScoreLine) {
  struct Case {
    int16_t score;
    int32_t normaliser, offset, span;
    int32_t expected, smiling;
  };
  // For score 497, raw is 497 and (497 - 440) x 100 / 120 truncates 47.5 to 47, just below the
  // threshold of 48. Score 560 reaches 100 exactly. In the last case 673 x 180 x 1000 / 241593
  // gives 501, then 6100 / 120 gives 50.
  const Case cases[] = {
      // raw = 673 · c · 1000 / normaliser; score = (raw - offset) · 100 / span
      {48, 673000, 0, 100, 48, 1},  // the smile threshold is "at least"
      {47, 673000, 0, 100, 47, 0},    {500, 673000, 440, 120, 50, 1},
      {497, 673000, 440, 120, 47, 0}, {560, 673000, 440, 120, 100, 1},
      {439, 673000, 440, 120, 0, 0},   // -100 / 120 truncates to 0
      {180, 241593, 440, 120, 50, 1},  // raw 501
  };
  auto model = NeutralModel();
  kdr_image image = MakeImage(300, 300, kdr_format_yuv420, Ramp);
  for (const Case& c : cases) {
    for (kdr_mblbp_learner& l : model->smile.learners) {
      l = {0, 0, 1, 1, {}};
      for (int16_t& s : l.scores) s = c.score;
    }
    model->smile.normaliser = c.normaliser;
    model->smile.offset = c.offset;
    model->smile.span = c.span;
    ASSERT_EQ(kdr_model_validate(model.get(), nullptr, 0), 0);
    const SmileOut out = RunSmile(*model, image);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.result.score, c.expected) << c.score;
    EXPECT_EQ(out.result.smiling, c.smiling) << c.score;
  }
  kdr_image_free(&image);
}

// A single hit gives 1 x 1000 / 10 = 100, which offset 0 and span 100 pass through unchanged, so
// the score is 100 for a matching code and 0 otherwise.
TEST(KdrSmile, OneHotLearnerOverTheMouthPatch) {
  auto model = NeutralModel();
  model->smile.normaliser = 10;
  model->smile.offset = 0;
  model->smile.span = 100;
  kdr_image image = MakeImage(300, 300, kdr_format_gray, Ramp);
  // The second grid starts at column 2, since y comes before x in the initialiser. The third
  // expects no hit for the reversed code, which shows that the mouth patch is not mirrored.
  for (const auto& [cells, code, expected] :
       {std::tuple{kdr_mblbp_learner{0, 0, 6, 6, {}}, kRisingRight, 100},
        std::tuple{kdr_mblbp_learner{0, 2, 6, 6, {}}, kRisingRight, 100},
        std::tuple{kdr_mblbp_learner{0, 0, 6, 6, {}}, kRisingLeft, 0}}) {
    model->smile.learners[0] = cells;
    model->smile.learners[0].scores[code] = 1;
    const SmileOut out = RunSmile(*model, image);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.result.score, expected) << code;
  }
  // Both eyes at one point: every patch pixel is that image pixel, a flat patch (code 0).
  model->smile.learners[0].scores[0] = 1;
  // The learner still has the cells and the 0xC1 score of the last case, but a flat patch reads
  // entry 0 alone, so the earlier score adds nothing.
  const SmileOut flat = RunSmile(*model, image, {90, 90}, {90, 90});
  ASSERT_EQ(flat.code, 0);
  EXPECT_EQ(flat.result.score, 100);
  kdr_image_free(&image);
}

}  // namespace
