// Per-face cost of the face-attribute library's modules on a 400 x 400 frame. The eye
// cascade is measured at both ends: every window rejected at once (the neutral model) and
// every window passing all 420 learners (an all-pass model).
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "face_attributes/kdr_blink_detection.h"
#include "face_attributes/kdr_eye_detection.h"
#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_model_pack.h"
#include "face_attributes/kdr_skin_tone.h"
#include "face_attributes/kdr_smile_detection.h"

namespace {

// Times the eye, blink, smile and skin-tone modules on the same synthetic image, face rectangle
// and eye points. Each benchmark creates its module, runs it repeatedly into one result and
// destroys it after the loop. Frame owns the pixels and frees them at the end of the benchmark, so
// they outlast the run calls. Only eye detection is given a model built here; the others are
// created with a null first argument.
struct Frame {
  Frame() {
    kdr_image_create(&image, 400, 400, 400, kdr_format_yuv420, 0);
    // Shift binds tighter than xor, so this is (i * 7) ^ (i >> 9) cut to its low byte: i = 512
    // gives 3584 ^ 1 = 3585, stored as 1. The pattern is the same on every run.
    for (int32_t i = 0; i < image.size; ++i) image.data[i] = static_cast<uint8_t>(i * 7 ^ i >> 9);
  }
  ~Frame() { kdr_image_free(&image); }
  kdr_image image{};
};

const kdr_rect kFace{100, 100, 260, 260};
// Both eyes are on row 153, 70 pixels apart, so the face has no tilt.
const kdr_point kLeft{145, 153}, kRight{215, 153};

void EyeDetection(benchmark::State& state) {
  // Declared before the detector and destroyed after it, so the model passed by pointer stays
  // valid throughout.
  auto model = std::make_unique<kdr_model>();
  kdr_model_set_neutral(model.get());
  // The neutral values are set first and only the scores are then overwritten, with the int8_t
  // maximum.
  if (state.range(0) == 1) {
    for (kdr_eye_learner& l : model->eye.learners) {
      for (int8_t& s : l.scores) s = 127;
    }
  }
  kdr_eye_detection_internal_t* eye = nullptr;
  kdr_eye_detection_create_with_model(nullptr, &model->eye, &eye);
  Frame frame;
  kdr_eye_detection_result result{};
  for (auto _ : state) {
    kdr_eye_detection_run(eye, &frame.image, &kFace, 0, &result);
    // Makes the compiler treat the result as used, so the run cannot be dropped.
    benchmark::DoNotOptimize(result);
  }
  kdr_eye_detection_destroy(eye);
}
BENCHMARK(EyeDetection)->Arg(0)->Arg(1)->ArgName("all_pass");

void BlinkDetection(benchmark::State& state) {
  kdr_blink_detection_internal_t* blink = nullptr;
  kdr_blink_detection_create(nullptr, &blink);
  Frame frame;
  kdr_blink_detection_result result{};
  for (auto _ : state) {
    kdr_blink_detection_run(blink, &frame.image, &kLeft, &kRight, &result);
    benchmark::DoNotOptimize(result);
  }
  kdr_blink_detection_destroy(blink);
}
BENCHMARK(BlinkDetection);

void SmileDetection(benchmark::State& state) {
  kdr_smile_detection_internal_t* smile = nullptr;
  kdr_smile_detection_create(nullptr, &smile);
  Frame frame;
  kdr_smile_detection_result result{};
  for (auto _ : state) {
    kdr_smile_detection_run_in_image(smile, &frame.image, &kLeft, &kRight, &result);
    benchmark::DoNotOptimize(result);
  }
  kdr_smile_detection_destroy(smile);
}
BENCHMARK(SmileDetection);

void SkinTone(benchmark::State& state) {
  kdr_skin_tone_classifier_internal_t* skin = nullptr;
  kdr_skin_tone_predict_create(nullptr, &skin);
  Frame frame;
  kdr_skin_tone_result result{};
  // The same track id goes to every run, so all iterations belong to one track.
  const uint32_t track = 1;
  for (auto _ : state) {
    kdr_skin_tone_predict_run(skin, &frame.image, &kLeft, &kRight, &track, &result);
    benchmark::DoNotOptimize(result);
  }
  kdr_skin_tone_predict_destroy(skin);
}
BENCHMARK(SkinTone);

}  // namespace
