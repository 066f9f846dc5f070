// Skin tone: face normalisation, the network with designed weights, and the per-track
// history.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "face_attributes/kdr_skin_tone.h"
#include "face_attributes/kdr_test_images.h"

namespace {

int Ramp(int x, int) { return x; }

class KdrSkinTone : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = NeutralModel();
    ASSERT_EQ(kdr_skin_tone_predict_create_with_model(&model_->skin, &skin_), 0);
    image_ = MakeImage(200, 200, kdr_format_yuv420, Ramp);
  }
  void TearDown() override {
    kdr_skin_tone_predict_destroy(skin_);
    kdr_image_free(&image_);
  }
  // Zero weights with unit dequantisation; the output layer's bias bytes give z0 and z1,
  // and the output scale stretches them.
  void Biases(uint8_t z0, uint8_t z1, float output_scale) {
    for (int l = 0; l < 3; ++l) {
      model_->skin.scale[l] = 1.0f;
      model_->skin.offset[l] = 0.0f;
    }
    model_->skin.scale[2] = output_scale;
    uint8_t* out = model_->skin.weights + 200 * 785 + 200 * 201;
    std::fill(model_->skin.weights, model_->skin.weights + kdr_skin_weight_bytes, 0);
    out[200] = z0;
    out[201 + 200] = z1;
  }
  kdr_skin_tone_result Run(const uint32_t* track, kdr_point l = {60, 100},
                           kdr_point r = {106, 100}) {
    kdr_skin_tone_result result{-1, -1, -1};
    EXPECT_EQ(kdr_skin_tone_predict_run(skin_, &image_, &l, &r, track, &result), 0);
    return result;
  }
  std::unique_ptr<kdr_model> model_;
  kdr_skin_tone_classifier_internal_t* skin_ = nullptr;
  kdr_image image_{};
};

TEST_F(KdrSkinTone, NeutralModelGivesEvenOdds) {
  for (auto shade : {Ramp, +[](int x, int y) { return (x * 7 + y * 13) % 251; }}) {
    kdr_image_free(&image_);
    image_ = MakeImage(200, 200, kdr_format_yuv420, shade);
    const kdr_skin_tone_result r = Run(nullptr);
    EXPECT_EQ(r.skin_class, 0);
    EXPECT_EQ(r.probability0, 0.5f);
    EXPECT_EQ(r.probability1, 0.5f);
  }
}

TEST_F(KdrSkinTone, OutputBiasesAloneDecide) {
  Biases(0, 2, 1.0f);
  const kdr_skin_tone_result r = Run(nullptr);
  EXPECT_EQ(r.skin_class, 1);
  EXPECT_NEAR(r.probability1, std::exp(2.0) / (1 + std::exp(2.0)), 1e-6);
  EXPECT_NEAR(r.probability0, 1 / (1 + std::exp(2.0)), 1e-6);
  // Outputs far apart saturate instead of giving NaN.
  Biases(0, 255, 100.0f);
  const kdr_skin_tone_result far = Run(nullptr);
  EXPECT_EQ(far.probability1, 1.0f);
  EXPECT_EQ(far.probability0, 0.0f);
  EXPECT_EQ(far.skin_class, 1);
}

TEST_F(KdrSkinTone, NormalisationSamplesAlongTheEyeLine) {
  // Level eyes 46 apart: the filtered path with g = 1; the symmetric filter keeps a ramp.
  Run(nullptr, {100, 100}, {146, 100});
  const uint8_t* face = kdr_skin_tone_normalised_face(skin_);
  EXPECT_EQ(face[12 * 48 + 24], 123);
  EXPECT_EQ(face[12 * 48 + 0], 75);
  EXPECT_EQ(face[12 * 48 + 47], 123 + 23 * 2);
  // Eyes 22 apart: bilinear; output (0, 12) is source 46575 / 529 = 88 with fx = 23.
  Run(nullptr, {100, 100}, {122, 100});
  EXPECT_EQ(face[12 * 48 + 24], 111);
  EXPECT_EQ(face[12 * 48 + 0], 88);
  // Outside the image: 0.
  Run(nullptr, {2, 2}, {25, 2});
  EXPECT_EQ(face[0], 0);
  // A flat face has no gradients inside; at the border the clipped box sums make some.
  kdr_image_free(&image_);
  image_ = MakeImage(200, 200, kdr_format_yuv420, [](int, int) { return 80; });
  Run(nullptr);
  const int8_t* descriptor = kdr_skin_tone_descriptor(skin_);
  const int8_t* centre = descriptor + 24 * 16;  // the cell at (24, 24)
  EXPECT_TRUE(std::all_of(centre, centre + 16, [](int8_t v) { return v == 0; }));
  EXPECT_FALSE(std::all_of(descriptor, descriptor + 16, [](int8_t v) { return v == 0; }));
}

TEST_F(KdrSkinTone, DescriptorOfARampHasOnlyHorizontalGradients) {
  // Rising by 1 a column: every 4 x 4 window has dx = 4 · (2 + 3 - 0 - 1) = 16 and dy = 0.
  std::vector<int32_t> face(48 * 48);
  for (int r = 0; r < 48; ++r) {
    for (int c = 0; c < 48; ++c) face[r * 48 + c] = c + 10;
  }
  auto describe = [](const std::vector<int32_t>& pixels) {
    std::vector<int32_t> ii(48 * 48);
    for (int r = 0; r < 48; ++r) {
      int32_t row = 0;
      for (int c = 0; c < 48; ++c) {
        row += pixels[r * 48 + c];
        ii[r * 48 + c] = (r > 0 ? ii[(r - 1) * 48 + c] : 0) + row;
      }
    }
    std::vector<int8_t> d(784);
    kdr_skin_tone_describe(ii.data(), d.data());
    return d;
  };
  const std::vector<int8_t> rising = describe(face);
  for (int r = 0; r < 48; ++r) {
    for (int c = 0; c < 48; ++c) face[r * 48 + c] = 100 - c;
  }
  const std::vector<int8_t> falling = describe(face);
  const int8_t* cell = rising.data() + 24 * 16;  // centre (24, 24): no window is clipped
  const int8_t* mirrored = falling.data() + 24 * 16;
  for (int q = 0; q < 4; ++q) {
    EXPECT_GT(cell[4 * q], 0) << q;                 // sum of w·dx
    EXPECT_EQ(cell[4 * q + 1], 0) << q;             // sum of w·dy
    EXPECT_EQ(cell[4 * q + 2], cell[4 * q]) << q;   // sum of w·|dx|
    EXPECT_EQ(cell[4 * q + 3], 0) << q;             // sum of w·|dy|
    EXPECT_EQ(mirrored[4 * q], -cell[4 * q]) << q;  // the sign follows the slope
    EXPECT_EQ(mirrored[4 * q + 2], cell[4 * q + 2]) << q;
  }
  // The quadrant nearest the weight table's peak weighs most: Q4 (T[0][0]) above Q1.
  EXPECT_GT(cell[12], cell[0]);
}

TEST_F(KdrSkinTone, HiddenLayersLeakNegativeSums) {
  // Layer 1: weight = byte - 1, every byte 1 but unit 0's bias byte 0: s = -1, out -0.1.
  // Layer 2: weight = byte, unit 0 reads 10 from unit 0: s = -1, out -0.1.
  // Output: z0 = 20 · -0.1 = -2, z1 = 0.
  model_->skin.scale[0] = model_->skin.scale[1] = model_->skin.scale[2] = 1.0f;
  model_->skin.offset[0] = -1.0f;
  model_->skin.offset[1] = model_->skin.offset[2] = 0.0f;
  uint8_t* w = model_->skin.weights;
  std::fill(w, w + 200 * 785, 1);
  std::fill(w + 200 * 785, w + kdr_skin_weight_bytes, 0);
  w[784] = 0;
  w[200 * 785] = 10;
  w[200 * 785 + 200 * 201] = 20;
  const kdr_skin_tone_result r = Run(nullptr);
  EXPECT_NEAR(r.probability0, std::exp(-2.0) / (std::exp(-2.0) + 1), 1e-6);
  EXPECT_EQ(r.skin_class, 1);
}

TEST_F(KdrSkinTone, HistorySmoothsPerTrack) {
  const uint32_t track = 7;
  // Class-0 probabilities by the output scale (z1 - z0 = ln(p1 / p0)): one, the mean of
  // two, the median of three, the middle two of four, then the middle three of five.
  const float p0s[] = {0.9f, 0.2f, 0.8f, 0.3f, 0.6f, 0.2f};
  const float expected[] = {0.9f,
                            0.55f,
                            0.8f,
                            (0.3f + 0.8f) / 2,
                            (0.3f + 0.6f + 0.8f) / 3,
                            (0.2f + 0.3f + 0.6f) / 3};  // the sixth dropped 0.9
  for (int i = 0; i < 6; ++i) {
    Biases(0, 1, std::log((1 - p0s[i]) / p0s[i]));
    const kdr_skin_tone_result r = Run(&track);
    EXPECT_NEAR(r.probability0, expected[i], 1e-5) << i;
    EXPECT_NEAR(r.probability1, 1 - expected[i], 1e-5) << i;
    EXPECT_EQ(r.skin_class, expected[i] < 0.5f ? 1 : 0) << i;
  }
  // No track id: the network's own result, and the history is untouched.
  Biases(0, 1, std::log(0.01f / 0.99f));
  EXPECT_NEAR(Run(nullptr).probability0, 0.99f, 1e-5);
  Biases(0, 1, std::log(0.9f / 0.1f));
  // Track 7 holds 0.2 0.6 0.3 0.8 0.2 (newest first); 0.1 drops the oldest 0.2:
  // sorted 0.1 0.2 0.3 0.6 0.8, middle three 0.2 0.3 0.6.
  EXPECT_NEAR(Run(&track).probability0, (0.2f + 0.3f + 0.6f) / 3, 1e-5);
}

TEST_F(KdrSkinTone, TheThirtyThirdTrackTakesOverTheOldestEntry) {
  Biases(0, 1, std::log(0.4f / 0.6f));  // p0 = 0.6
  for (uint32_t t = 100; t < 132; ++t) Run(&t);
  const uint32_t first = 100;
  Run(&first);                          // 100 is now the newest; 101 the oldest
  Biases(0, 1, std::log(0.8f / 0.2f));  // p0 = 0.2
  const uint32_t newcomer = 500;
  EXPECT_NEAR(Run(&newcomer).probability0, 0.2f, 1e-5);  // a fresh entry: no smoothing
  const uint32_t evicted = 101;
  EXPECT_NEAR(Run(&evicted).probability0, 0.2f, 1e-5);  // its entry was taken: fresh again
  EXPECT_NEAR(Run(&first).probability0, 0.6f, 1e-5);    // kept its history: median of 0.6 0.6 0.2
}

TEST_F(KdrSkinTone, FailuresChangeNothing) {
  kdr_skin_tone_result r{-1, -1, -1};
  const kdr_point l{60, 100}, right{106, 100};
  image_.format = kdr_format_yuyv;
  EXPECT_EQ(kdr_skin_tone_predict_run(skin_, &image_, &l, &right, nullptr, &r), -2);
  image_.format = kdr_format_yuv420;
  EXPECT_EQ(kdr_skin_tone_predict_run(nullptr, &image_, &l, &right, nullptr, &r), -6);
  EXPECT_EQ(kdr_skin_tone_predict_run(skin_, &image_, nullptr, &right, nullptr, &r), -3);
  EXPECT_EQ(kdr_skin_tone_predict_run(skin_, nullptr, &l, &right, nullptr, &r), -3);
  EXPECT_EQ(r.skin_class, -1);
  EXPECT_EQ(kdr_skin_tone_predict_create(nullptr, nullptr), -3);
}

}  // namespace
