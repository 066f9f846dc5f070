// "cas_lite_l0" as a host runs it: photographs blurred by a known Gaussian come out closer to
// the originals without halos, a flat frame comes out unchanged, the noise table adapts from
// the second frame on, and a numbered tuning-file sequence sets values per frame.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "contrib/wexol/testing/tuning_files.h"
#include "features/testing/feature_host.h"

namespace varkon::host::testing {
namespace {

constexpr const char* kFeature = "cas_lite_l0";

// How far and how often the output leaves the range of the input's 5 x 5 neighbourhood.
struct Excursion {
  int over = 0;          // largest excess over the local maximum
  int under = 0;         // largest excess under the local minimum
  int overshooting = 0;  // pixels above the local maximum
};
Excursion Excursions(const cv::Mat& in, const cv::Mat& out) {
  cv::Mat hi, lo;
  const cv::Mat box = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5));
  cv::dilate(in, hi, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  cv::erode(in, lo, box, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  Excursion e;
  for (int y = 0; y < in.rows; ++y) {
    for (int x = 0; x < in.cols; ++x) {
      const int over = out.at<uint8_t>(y, x) - hi.at<uint8_t>(y, x);
      e.over = std::max(e.over, over);
      e.overshooting += over > 0;
      e.under = std::max(e.under, lo.at<uint8_t>(y, x) - out.at<uint8_t>(y, x));
    }
  }
  return e;
}

cv::Mat UnsharpMask(const cv::Mat& in, double amount) {
  cv::Mat smooth, sharpened;
  cv::GaussianBlur(in, smooth, cv::Size(0, 0), 1.0);
  cv::addWeighted(in, 1 + amount, smooth, -amount, 0, sharpened);
  return sharpened;
}

// The largest compressed overshoot, 124 + ((511 - 124) x 75 + 128) / 256, and the most of it
// a factor below 64 lets through.
constexpr int kLargestStep = 237;
constexpr int kLargestExcursion = (63 * kLargestStep + 32) >> 6;

TEST(CasLiteFeatureTest, AFlatFrameComesOutUnchanged) {
  FeatureSession session(301, kFeature);
  Nv12Image flat = Flat(96, 64, 128, 90);
  for (int frame = 0; frame < 3; ++frame) {
    const Nv12Image out = session.Run(flat);
    EXPECT_EQ(out.bytes, flat.bytes) << frame;
  }
}

TEST(CasLiteFeatureTest, BlurredPhotographsComeCloserToTheOriginalWithFewerHalos) {
  for (const char* name : {"camera.png", "astronaut.png"}) {
    SCOPED_TRACE(name);
    Nv12Image sharp = Photograph(name);
    Nv12Image blurred = Blurred(sharp, 1.0);
    FeatureSession session(302, kFeature);
    Nv12Image out;
    for (int frame = 0; frame < 4; ++frame) out = session.Run(blurred);
    const cv::Mat original = Luma(sharp), input = Luma(blurred), result = Luma(out);
    const double before = Psnr(original, input), after = Psnr(original, result);
    EXPECT_GT(after, before + 1.0) << "PSNR " << before << " -> " << after;
    // The chroma plane is copied unchanged.
    EXPECT_TRUE(std::equal(out.bytes.begin() + out.width * out.height, out.bytes.end(),
                           blurred.bytes.begin() + blurred.width * blurred.height));
    const Excursion e = Excursions(input, result);
    EXPECT_LE(e.over, kLargestExcursion);
    EXPECT_LE(e.under, kLargestExcursion);
    // An unsharp mask that gains less overshoots at more pixels.
    const cv::Mat unsharp = UnsharpMask(input, 1.0);
    EXPECT_LT(Psnr(original, unsharp), after);
    EXPECT_LT(e.overshooting, Excursions(input, unsharp).overshooting * 3 / 4);
  }
}

TEST(CasLiteFeatureTest, ACleanEdgeGetsNoOvershootHalo) {
  // A blurred step has no texture: its overshoot factor is the overshoot control (0), its
  // undershoot factor the undershoot control (13 of 64).
  Nv12Image edge = Flat(128, 64, 50, 128);
  cv::Mat luma = Luma(edge);
  luma.colRange(64, 128).setTo(200);
  Nv12Image blurred = Blurred(edge, 1.5);
  FeatureSession session(306, kFeature);
  Nv12Image out = session.Run(blurred);
  const cv::Mat input = Luma(blurred), result = Luma(out);
  EXPECT_GT(cv::norm(result, input, cv::NORM_L1), 0);
  const Excursion e = Excursions(input, result);
  EXPECT_EQ(e.over, 0);
  EXPECT_LE(e.under, (13 * kLargestStep + 32) >> 6);
}

// The sharpener's trace of its noise table after each adaptation.
std::vector<std::vector<int>> NoiseTables(const std::string& log) {
  std::vector<std::vector<int>> tables;
  // Not the source's "[cas_qel_parameter] nm_lut: ..." of the first frame.
  const std::regex line("\\[trace\\] nm_lut: ([0-9, ]+)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
       ++it) {
    std::vector<int> values;
    std::string text = (*it)[1];
    for (size_t at = 0; at < text.size();) {
      values.push_back(std::stoi(text.substr(at)));
      at = text.find(',', at);
      at = at == std::string::npos ? text.size() : at + 1;
    }
    tables.push_back(values);
  }
  return tables;
}

// The sharpener's trace of the histograms that each adaptation used: 16 entries of 16 bins.
std::vector<std::vector<int>> Histograms(const std::string& log) {
  std::vector<std::vector<int>> histograms;
  const std::regex lines("APU hist:\\n[^\\n]*\\[trace\\] ([0-9 ]+)\\n");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), lines); it != std::sregex_iterator();
       ++it) {
    std::vector<int> counts;
    std::istringstream text((*it)[1]);
    for (int v; text >> v;) counts.push_back(v);
    histograms.push_back(counts);
  }
  return histograms;
}

// Whether `after` lies between `before` and the value range of the fullest bin of the entry's
// window (placed as the sharpener's unit places it around `before`), within a bin either side.
bool MovesTowardThePeak(int before, int after, const int* bins) {
  const int l = before > 1 ? 31 - __builtin_clz(before) : 0;
  const int shift = std::max(0, std::min(l + 1, 11) - 4);
  const int offset = l >= 1 ? 1 << (l - 1) : 0;
  // The last bin, which also gathers everything beyond the window, counts only beside the
  // fullest or alone.
  int fullest = static_cast<int>(std::max_element(bins, bins + 15) - bins);
  if ((bins[fullest] == 0 || fullest == 14) && bins[15] > bins[fullest]) fullest = 15;
  const int lo = offset + (fullest - 1) * (1 << shift);
  const int hi = offset + (fullest + 2) * (1 << shift);
  if (before < lo) return after >= before && after <= hi;
  if (before > hi) return after <= before && after >= lo;
  return after >= lo && after <= hi;
}

TEST(CasLiteFeatureTest, TheNoiseTableAdaptsFromTheSecondFrame) {
  const std::vector<int> defaults = {2,   32, 105, 129, 135, 116, 106, 105,
                                     101, 91, 70,  63,  55,  52,  33,  2};
  Nv12Image input = Blurred(Photograph("camera.png"), 1.0);
  FeatureSession session(303, kFeature);
  Library().set_loglevel(0);
  ::testing::internal::CaptureStdout();
  std::vector<Nv12Image> outputs;
  for (int frame = 0; frame < 6; ++frame) outputs.push_back(session.Run(input));
  const std::string log = ::testing::internal::GetCapturedStdout();
  Library().set_loglevel(4);
  const std::vector<std::vector<int>> tables = NoiseTables(log);
  // The first frame loads the table; every later one adapts it.
  ASSERT_EQ(tables.size(), 5u);
  EXPECT_NE(tables[0], defaults);
  EXPECT_NE(outputs[1].bytes, outputs[0].bytes);
  // On a still frame the steps shrink as the entries settle at their peaks.
  auto distance = [](const std::vector<int>& a, const std::vector<int>& b) {
    int d = 0;
    for (size_t i = 0; i < a.size(); ++i) d += std::abs(a[i] - b[i]);
    return d;
  };
  EXPECT_LT(distance(tables[4], tables[3]), distance(tables[0], defaults));
  // Each step goes toward the peak of the votes it was taken from; an entry without votes stays.
  const std::vector<std::vector<int>> histograms = Histograms(log);
  ASSERT_EQ(histograms.size(), tables.size());
  int voted = 0;
  for (size_t n = 0; n < tables.size(); ++n) {
    ASSERT_EQ(histograms[n].size(), 256u);
    for (int i = 0; i < 16; ++i) {
      SCOPED_TRACE(::testing::Message() << "adaptation " << n << ", entry " << i);
      const int before = std::max(n == 0 ? defaults[i] : tables[n - 1][i], 2);
      const int* bins = &histograms[n][16 * i];
      if (std::all_of(bins, bins + 16, [](int c) { return c == 0; })) {
        EXPECT_EQ(tables[n][i], before);
        continue;
      }
      ++voted;
      EXPECT_TRUE(MovesTowardThePeak(before, tables[n][i], bins))
          << before << " -> " << tables[n][i] << " bins "
          << ::testing::PrintToString(std::vector<int>(bins, bins + 16));
    }
  }
  EXPECT_GT(voted, 20);
}

TEST(CasLiteFeatureTest, WithoutAdaptationEveryFrameIsTheSame) {
  // "is_first_frame" held at 1 reloads the settings on every frame.
  Nv12Image input = Blurred(Photograph("camera.png"), 1.0);
  FeatureSession session(304, kFeature);
  const Nv12Image first = session.Run(input);
  session.SetNumber("first:b", 1);
  for (int frame = 1; frame < 4; ++frame) EXPECT_EQ(session.Run(input).bytes, first.bytes) << frame;
}

TEST(CasLiteFeatureTest, ANumberedTuningSequenceSetsValuesPerFrame) {
  ::varkon::testing::TuningDirectory dir;
  for (int n = 1; n <= 3; ++n) {
    dir.Write(fmt::format("cas_{}.txt", n),
              fmt::format("[parameters@cas_lite_1_0]\n\tupscale150={}\n", 10 * n));
  }
  Nv12Image input = Blurred(Photograph("camera.png"), 1.0);
  FeatureSession session(305, kFeature);
  session.Run(input);
  EXPECT_EQ(session.GetNumber("qel:upscale150"), 1);  // the source's default
  // A host can name the file only once the session is open; it is read from the next frame.
  session.SetString("qel:zut_file", dir.Path("cas_{}.txt"));
  for (int n = 1; n <= 3; ++n) {
    session.Run(input);
    EXPECT_EQ(session.GetNumber("qel:upscale150"), 10 * n) << "file " << n;
  }
  // The fourth file is missing: the values of the third stay.
  session.Run(input);
  EXPECT_EQ(session.GetNumber("qel:upscale150"), 30);
}

TEST(CasLiteFeatureTest, TuningFileValuesReachTheSharpenerOnAFirstFrame) {
  // "is_first_frame" 1 from the file makes the sharpener reload its settings, and the source
  // read its file again, on every frame.
  ::varkon::testing::TuningDirectory dir;
  const std::string tune = dir.Write(
      "cas.txt", "[parameters@cas_lite_1_0]\n\tis_first_frame=1\n\tsharpening_power_edges=0\n");
  Nv12Image input = Blurred(Photograph("camera.png"), 1.0);
  FeatureSession session(307, kFeature);
  EXPECT_NE(session.Run(input).bytes, input.bytes);
  session.SetString("qel:zut_file", tune);
  for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(session.Run(input).bytes, input.bytes) << frame;
}

}  // namespace
}  // namespace varkon::host::testing
