// The parameter-source base through the tone-mapping and sharpening sources: when the tuning
// file is read, what it sets, and what a source traces.
#include "contrib/wexol/qel_interface_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "calculators/testing/calculator_harness.h"
#include "contrib/wexol/testing/tuning_files.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Drives a source frame by frame and inspects its ports and log. The directory is declared first
// and so destroyed last, which keeps the tuning files and their environment variable in place
// while the harness exists.
class QelBaseTest : public ::testing::Test {
 protected:
  // Process returns before tracing values unless trace level is on, and the tests count those
  // lines.
  void SetUp() override { SetLogLevel(kLogTrace); }
  void TearDown() override { SetLogLevel(kLogError); }

  // The source with its "zut_file" set before it opens.
  void Open(const char* name, const std::string& zut_file) {
    ASSERT_TRUE(harness_.Create(name).ok());
    *harness_.Port("zut_file").string_value = zut_file;
    ASSERT_TRUE(harness_.calculator->SetupInterfaceAndOpen(&harness_.interface).ok());
  }
  std::vector<double> List(const char* tag) { return *harness_.Port(tag).list_value; }
  double Number(const char* tag) { return *harness_.Port(tag).number_value; }

  testing::TuningDirectory dir_;
  testing::LogCapture log_;
  testing::CalculatorHarness harness_;
};

constexpr const char* kToneMapping = "varkon::ToneMappingQelCalculator";

TEST_F(QelBaseTest, AnEmptyNameReadsNoFile) {
  Open(kToneMapping, "");
  ASSERT_TRUE(harness_.Process().ok());
  ASSERT_TRUE(harness_.Process().ok());
  // Both the parse and the skip message of ParseTuningFile contain "ZUT", so no match on either
  // frame shows that it returned at the empty name.
  EXPECT_THAT(log_.Matching("ZUT"), IsEmpty());
}

TEST_F(QelBaseTest, APlainFileIsReadOnTheFirstFrameOnly) {
  // The section is spelled "TM_App" here and "tm_app" in the numbered files; both are found
  // because the section pattern ignores case.
  const std::string path = dir_.Write("tune.txt", "parameters@TM_App\n\tgtm4_a=5\n");
  Open(kToneMapping, path);
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_EQ(Number("gtm4_a"), 5);
  EXPECT_THAT(log_.Matching("QEL: Parse ZUT file:" + path), SizeIs(1));
  // The new content would turn the port to 6 if the file were read again, so the 5 below proves
  // the skip.
  dir_.Write("tune.txt", "parameters@TM_App\n\tgtm4_a=6\n");
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_EQ(Number("gtm4_a"), 5);
  EXPECT_THAT(log_.Matching("QEL: single mode, skip ZUT parse"), SizeIs(1));
}

TEST_F(QelBaseTest, ANumberedNameReadsOneFilePerFrameFromOne) {
  for (int n = 1; n <= 3; ++n) {
    // Each file holds different values, so a frame that kept the old ones or opened the wrong file
    // shows up: frame 2 must give 200 and the list 2, -2.
    dir_.Write(fmt::format("tune_{}.txt", n),
               fmt::format("parameters@tm_app\n\tgtm4_b={}\n\ttm_lut={} {}\n", 100 * n, n, -n));
  }
  // The braces stay in the name as the frame placeholder; this is what puts the source in sequence
  // mode.
  Open(kToneMapping, dir_.Path("tune_{}.txt"));
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(harness_.Process().ok());
    EXPECT_EQ(Number("gtm4_b"), 100 * n);
    EXPECT_THAT(List("tm_lut"), ElementsAre(n, -n));
    EXPECT_THAT(log_.Matching(fmt::format("tune_{}.txt", n)), SizeIs(1));
  }
  // The fourth file is missing: a warning, and the values of the third stay.
  log_.Clear();
  // The counter stands at 3 here, so this frame asks for tune_4.txt.
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_THAT(log_.Matching("QEL: Failed to open ZUT file: " + dir_.Path("tune_4.txt")), SizeIs(1));
  EXPECT_EQ(Number("gtm4_b"), 300);
}

TEST_F(QelBaseTest, ANameSetAfterOpenIsReadFromTheNextFrame) {
  Open(kToneMapping, "");
  // This frame moves the counter to 1. A plain file named afterwards would be skipped if the new
  // name did not restart the count.
  ASSERT_TRUE(harness_.Process().ok());
  *harness_.Port("zut_file").string_value =
      dir_.Write("late.txt", "parameters@TM_App\n\tgtm4_c=9\n");
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_EQ(Number("gtm4_c"), 9);
  // The content changes but the name does not, so the count goes on and the port keeps 9.
  dir_.Write("late.txt", "parameters@TM_App\n\tgtm4_c=10\n");
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_EQ(Number("gtm4_c"), 9);  // a plain file, read once
}

TEST_F(QelBaseTest, PortsTakeWhatTheirKindHolds) {
  const std::string path = dir_.Write("tune.txt",
                                      "parameters@TM_App\n"
                                      "\tgtm4_a=7 8 9\n"          // a number takes the first
                                      "\tgtm4_yuv2rgb=1 2\n"      // a list takes them all
                                      "\tno_such_port=1\n"        // ignored
                                      "\tzut_file=2\n"            // an input only: ignored
                                      "\tcompression_gamma=\n");  // empty: unchanged
  Open(kToneMapping, path);
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_EQ(Number("gtm4_a"), 7);
  EXPECT_THAT(List("gtm4_yuv2rgb"), ElementsAre(1, 2));
  // 1000 is the value the port has without any tuning file, as the trace test below also expects.
  EXPECT_EQ(Number("compression_gamma"), 1000);
  // "zut_file" is not an output, so SetPort drops the assignment and the path survives.
  EXPECT_EQ(harness_.Port("zut_file").ToString(), path);
}

TEST_F(QelBaseTest, ABadLineDoesNotStopTheFrameCount) {
  // Read once, the bad line skipped with a warning; the next frame does not read it again.
  const std::string path =
      dir_.Write("tune.txt", "parameters@TM_App\n\tgtm4_a=x\n\tgtm4_b=  300  \n");
  Open(kToneMapping, path);
  ASSERT_TRUE(harness_.Process().ok());
  // The port keeps its earlier value 2, while the line after the bad one still takes effect, with
  // the blanks around 300 ignored.
  EXPECT_EQ(Number("gtm4_a"), 2);
  EXPECT_EQ(Number("gtm4_b"), 300);
  EXPECT_THAT(log_.Matching("not a number"), SizeIs(1));
  ASSERT_TRUE(harness_.Process().ok());
  // The log is not cleared between the frames, so a count that stays at 1 means the second frame
  // did not parse the file.
  EXPECT_THAT(log_.Matching("not a number"), SizeIs(1));
  EXPECT_THAT(log_.Matching("QEL: single mode, skip ZUT parse"), SizeIs(1));
}

TEST_F(QelBaseTest, AFileOutsideTheTuningDirectoryIsRefused) {
  Open(kToneMapping, "/etc/hostname");
  // A refused file does not fail the frame: ParseTuningFile returns early and Process still
  // reports success.
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_THAT(log_.Matching("QEL: refused ZUT file /etc/hostname"), SizeIs(1));
}

TEST_F(QelBaseTest, TracesTheFrameAndTheValues) {
  Open(kToneMapping, "");
  for (int frame = 0; frame < 2; ++frame) {
    // Cleared on each pass, so that the counts of one below belong to this frame alone.
    log_.Clear();
    ASSERT_TRUE(harness_.Process().ok());
    EXPECT_THAT(log_.Matching(fmt::format("frame_id [tone_mapping_qel_parameter]: {}", frame)),
                SizeIs(1));
    // No parameter names: every value on every frame, lists as integers.
    EXPECT_THAT(log_.Matching("[tone_mapping_qel_parameter] gtm4_offset_rgb2yuv: 0, 256, 256"),
                SizeIs(1));
    EXPECT_THAT(
        log_.Matching("[tone_mapping_qel_parameter] gtm4_rgb2yuv: 0, 0, 0, 0, 0, 0, 0, 0, 0"),
        SizeIs(1));
    EXPECT_THAT(log_.Matching("[tone_mapping_qel_parameter] compression_gamma: 1000"), SizeIs(1));
  }
}

TEST_F(QelBaseTest, ParameterValuesAreTracedOnTheFirstFrameOnly) {
  // Opened by hand rather than through Open, because "is_first_frame" has to be 0 beforehand. A
  // non-zero value asks RestartOnFirstFrame for a new count, and with the count restarted the
  // second frame would trace nm_lut again.
  ASSERT_TRUE(harness_.Create("varkon::CasQelCalculator").ok());
  *harness_.Port("is_first_frame").number_value = 0;
  ASSERT_TRUE(harness_.calculator->SetupInterfaceAndOpen(&harness_.interface).ok());
  ASSERT_TRUE(harness_.Process().ok());
  EXPECT_THAT(log_.Matching("[cas_qel_parameter] nm_lut: 2, 32, 105"), SizeIs(1));
  log_.Clear();
  ASSERT_TRUE(harness_.Process().ok());
  // The counter is 2 by the time the second frame is traced, so a port listed among the parameter
  // names is passed over.
  EXPECT_THAT(log_.Matching("[cas_qel_parameter] nm_lut"), IsEmpty());
  // alfa_us is not among the parameter names and is therefore traced on the second frame too.
  EXPECT_THAT(log_.Matching("[cas_qel_parameter] alfa_us: 13"), SizeIs(1));
}

}  // namespace
}  // namespace varkon
