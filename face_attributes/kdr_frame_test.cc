// Result names, config checks, diagnostic lines and image records.
#include <cstdio>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "face_attributes/kdr_blink_detection.h"
#include "face_attributes/kdr_config.h"
#include "face_attributes/kdr_error.h"
#include "face_attributes/kdr_eye_detection.h"
#include "face_attributes/kdr_image.h"
#include "face_attributes/kdr_log.h"
#include "face_attributes/kdr_smile_detection.h"

namespace {

// A callback receives a format and arguments but no context pointer, so the destination is handed
// over here. It must point to a live vector whenever Capture is installed, because Capture
// dereferences it unchecked.
std::vector<std::string>* g_lines = nullptr;

// Serves as both the message and the exception callback. vsnprintf cuts a line longer than 2047
// characters and still terminates it.
void Capture(const char* format, va_list args) {
  char buffer[2048];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  g_lines->push_back(buffer);
}

// Installs capturing callbacks for the test's duration.
class KdrLines : public ::testing::Test {
 protected:
  // The vector is put in place before the callbacks, so a line logged during installation would
  // already have somewhere to go.
  void SetUp() override {
    g_lines = &lines_;
    kdr_config c{};
    c.message_callback = Capture;
    c.exception_callback = Capture;
    kdr_log_set_externals_from_config(&c);
  }
  // Reverse order of SetUp: Capture is uninstalled first, since a line arriving after g_lines is
  // cleared would go through a null pointer.
  void TearDown() override {
    kdr_log_reset_externals();
    g_lines = nullptr;
  }
  // googletest builds a new fixture object for each test, so indexes into this vector start from
  // zero every time.
  std::vector<std::string> lines_;
};

// Codes 0 to -8 have names of their own. The last two rows step outside that range on either side,
// and both must give kdr_err_unknown.
TEST(KdrErrorName, NamesEveryCodeAndUnknownOnes) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "kdr_success"},
      {-1, "kdr_err_general"},
      {-2, "kdr_err_not_supported"},
      {-3, "kdr_err_invalid_argument"},
      {-4, "kdr_err_out_of_bound"},
      {-5, "kdr_err_interrupted"},
      {-6, "kdr_err_invalid_status"},
      {-7, "kdr_err_nomem"},
      {-8, "kdr_err_database_full"},
      {-9, "kdr_err_unknown"},
      {1, "kdr_err_unknown"},
  };
  for (const auto& [code, name] : cases) EXPECT_STREQ(kdr_error_name(code), name) << code;
}

TEST(KdrConfig, FaceDefault) {
  kdr_config c{};
  ASSERT_EQ(kdr_face_detection_get_default_config(&c), 0);
  EXPECT_EQ(c.version.major, 1);
  EXPECT_EQ(c.version.minor, 6);
  EXPECT_EQ(c.version.patch, 0);
  EXPECT_STREQ(c.description, "KDR-1.6.0-none-d-0-FD-2.12");
  EXPECT_EQ(c.message_callback, nullptr);
}

// The bracket holds the logging function and the line number it reports, so the number is part of
// the expected text. ElementsAre also requires that exactly one line was logged.
TEST_F(KdrLines, NullConfigRecordIsRefusedWithItsLine) {
  EXPECT_EQ(kdr_face_detection_get_default_config(nullptr), kdr_err_invalid_argument);
  EXPECT_THAT(lines_, ::testing::ElementsAre("[kdr_face_detection_get_default_config:64] "
                                             "KDR_EXCEPTION(kdr_err_invalid_argument) "
                                             "config != nullptr"));
}

// The version and option words that replace the defaults, and the result that all three create
// functions must return.
struct ConfigCase {
  kdr_version version;
  uint32_t options[4];
  int32_t expected;
};

// The rows accept option words that are all 0 or all 1 and refuse the two mixtures. The version
// has to match down to the patch number: 1.6.1 is refused just like 1.5.0.
TEST_F(KdrLines, ModulesRefuseOtherVersionsAndOptionWords) {
  const ConfigCase cases[] = {
      {{1, 6, 0}, {0, 0, 0, 0}, 0},  {{1, 6, 0}, {1, 1, 1, 1}, 0},  {{1, 5, 0}, {0, 0, 0, 0}, -2},
      {{1, 6, 1}, {0, 0, 0, 0}, -2}, {{1, 6, 0}, {0, 0, 1, 0}, -2}, {{1, 6, 0}, {1, 0, 0, 1}, -2},
  };
  for (const ConfigCase& c : cases) {
    kdr_config config{};
    ASSERT_EQ(kdr_face_detection_get_default_config(&config), 0);
    config.version = c.version;
    for (int i = 0; i < 4; ++i) config.options[i] = c.options[i];
    // The handles start out non-null so that the checks below can tell a create function that
    // stores null on refusal from one that leaves its output untouched.
    kdr_blink_detection_internal_t* blink = reinterpret_cast<kdr_blink_detection_internal_t*>(1);
    kdr_eye_detection_internal_t* eye = reinterpret_cast<kdr_eye_detection_internal_t*>(1);
    kdr_smile_detection_internal_t* smile = reinterpret_cast<kdr_smile_detection_internal_t*>(1);
    EXPECT_EQ(kdr_blink_detection_create(&config, &blink), c.expected);
    EXPECT_EQ(kdr_eye_detection_create(&config, &eye), c.expected);
    EXPECT_EQ(kdr_smile_detection_create(&config, &smile), c.expected);
    // Checks both directions: a refused create leaves null, and a successful one leaves a handle.
    EXPECT_EQ(blink == nullptr, c.expected != 0);
    EXPECT_EQ(eye == nullptr, c.expected != 0);
    EXPECT_EQ(smile == nullptr, c.expected != 0);
    // Runs for the refused rows too, so each destroy function is also called with null.
    kdr_blink_detection_destroy(blink);
    kdr_eye_detection_destroy(eye);
    kdr_smile_detection_destroy(smile);
  }
}

TEST_F(KdrLines, RefusedVersionNamesTheInnerStepThenTheCreateFunction) {
  kdr_config config{};
  kdr_face_detection_get_default_config(&config);
  config.version.patch = 1;
  kdr_eye_detection_internal_t* eye = nullptr;
  // Drops whatever was logged during setup, so the list below holds only the lines of the create
  // call.
  lines_.clear();
  EXPECT_EQ(kdr_eye_detection_create(&config, &eye), -2);
  // The inner step logs first, then its caller adds a line quoting the call that failed. The first
  // line ends in a space because its detail text is empty.
  EXPECT_THAT(lines_,
              ::testing::ElementsAre(
                  "[create_face_feature_detector:98] KDR_EXCEPTION(kdr_err_not_supported) ",
                  "[kdr_eye_detection_create:134] KDR_EXCEPTION(kdr_err_not_supported) from "
                  "create_face_feature_detector(self_config, &self->ffd)"));
}

TEST(KdrLog, WithoutCallbackExceptionLinesGoToStandardOutput) {
  // Removes any callback still installed, since this test is about the default destination.
  kdr_log_reset_externals();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(kdr_blink_detection_run(nullptr, nullptr, nullptr, nullptr, nullptr),
            kdr_err_invalid_argument);
  // The newline belongs to the standard output path; lines delivered to a callback, as in the
  // tests above, carry none.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[kdr_blink_detection_run:200] KDR_EXCEPTION(kdr_err_invalid_argument) \n");
  // Message lines have no default destination.
  ::testing::internal::CaptureStdout();
  kdr_log_message("dropped %d", 1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// The single line expected at the end proves two things: neither the empty config nor the null one
// displaced Capture, and refusing the null config logged nothing itself.
TEST(KdrLog, NullCallbacksKeepTheInstalledOnes) {
  std::vector<std::string> lines;
  g_lines = &lines;
  kdr_config with{};
  with.exception_callback = Capture;
  kdr_log_set_externals_from_config(&with);
  kdr_config without{};
  EXPECT_EQ(kdr_log_set_externals_from_config(&without), 0);
  EXPECT_EQ(kdr_log_set_externals_from_config(nullptr), kdr_err_invalid_argument);
  kdr_log_exception("f", 1, -7, "from x");
  EXPECT_THAT(lines, ::testing::ElementsAre("[f:1] KDR_EXCEPTION(kdr_err_nomem) from x"));
  // The callback has to go before the local vector does, or a later log line would reach a
  // destroyed object.
  kdr_log_reset_externals();
  g_lines = nullptr;
}

// The first row is what the caller asks for, the second what the image must hold afterwards, with
// size in bytes.
struct ImageCase {
  int32_t width, height, stride, format;
  int32_t stored_width, stored_height, stored_stride, size;
};

// In the first row, width 641 is stored as 640, but the stride is padded from 641 up to 656 and
// the size uses all 481 rows, giving 473304 bytes.
TEST(KdrImageCreate, StoresGeometryAndSizesTheBuffer) {
  const ImageCase cases[] = {
      {641, 481, 0, 0, 640, 480, 656, 656 * 481 * 3 / 2},
      {641, 481, 0, 1, 641, 481, 656, 656 * 481 * 3 / 2},
      {641, 481, 0, 5, 640, 480, 656, 656 * 481 * 3 / 2},
      {10, 4, 0, 3, 10, 4, 48, 48 * 4},
      {20, 3, 20, 2, 20, 3, 20, 60},
      {20, 3, 24, 2, 20, 3, 24, 72},
      {20, 3, 8, 2, 20, 3, 20, 60},  // a stride not above the width is the row size
      {10, 2, 0, 4, 10, 2, 32, 64},
      {10, 2, 0, 6, 10, 2, 32, 64},
      // A kept stride below one row of the format would leave the buffer too small.
      {10, 2, 20, 3, 10, 2, 40, 80},
      {10, 2, 15, 6, 10, 2, 30, 60},
      {10, 2, 44, 3, 10, 2, 44, 88},
  };
  for (const ImageCase& c : cases) {
    // Zeroed because kdr_image_create refuses an image whose data pointer is already set.
    kdr_image image{};
    ASSERT_EQ(kdr_image_create(&image, c.width, c.height, c.stride, c.format, 90), 0);
    EXPECT_EQ(image.width, c.stored_width) << c.format << " " << c.width;
    EXPECT_EQ(image.height, c.stored_height);
    EXPECT_EQ(image.stride, c.stored_stride) << c.format << " stride " << c.stride;
    EXPECT_EQ(image.size, c.size);
    EXPECT_EQ(image.rotation, 90);
    EXPECT_EQ(image.format, c.format);
    image.data[image.size - 1] = 1;  // the whole buffer is ours (ASan)
    kdr_image_free(&image);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.size, 0);
  }
}

TEST_F(KdrLines, ImageCreateRefusals) {
  kdr_image image{};
  EXPECT_EQ(kdr_image_create(nullptr, 4, 4, 0, 2, 0), -3);
  EXPECT_EQ(kdr_image_create(&image, 4, 4, 0, 9, 0), -3);
  EXPECT_EQ(kdr_image_create(&image, 0, 4, 0, 2, 0), -3);
  EXPECT_EQ(kdr_image_create(&image, 4, -1, 0, 2, 0), -3);
  // A row takes 4 * 65536 = 262144 bytes, so the total is 2^34. The refusal comes before
  // allocation, which is why data is still null below.
  EXPECT_EQ(kdr_image_create(&image, 65536, 65536, 0, 3, 0), -3);  // over 2^31 bytes
  EXPECT_EQ(image.data, nullptr);
  ASSERT_EQ(kdr_image_create(&image, 4, 4, 0, 2, 0), 0);
  // Kept for comparison: creating over a filled image must be refused without replacing its buffer
  // or geometry.
  const kdr_image before = image;
  EXPECT_EQ(kdr_image_create(&image, 8, 8, 0, 3, 0), -3);
  EXPECT_EQ(image.data, before.data);
  EXPECT_EQ(image.width, 4);
  EXPECT_EQ(image.format, 2);
  kdr_image_free(&image);
  kdr_image_free(nullptr);
  // Stops the test here if lines are missing, as the indexing below would otherwise run past the
  // end.
  ASSERT_GE(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "[kdr_image_create:111] KDR_EXCEPTION(kdr_err_invalid_argument) ");
  EXPECT_EQ(lines_[1], "[kdr_image_create:134] KDR_EXCEPTION(kdr_err_invalid_argument) ");
  EXPECT_EQ(lines_.back(), "[kdr_image_create:114] KDR_EXCEPTION(kdr_err_invalid_argument) ");
}

// The format value is the index into the table. Format 8 lies past the last known one and must
// give kdr_err_not_supported.
TEST(KdrImage, BitsPerPixel) {
  const int32_t expected[] = {12, 12, 8, 32, 16, 12, 24, 24, -2};
  for (int32_t format = 0; format < 9; ++format) {
    kdr_image image{};
    image.format = format;
    EXPECT_EQ(kdr_image_bits_per_pixel(&image), expected[format]) << format;
  }
}

}  // namespace
