// The example graph features/examples/gpu_image_chain.json run by varkon_graph_run on three
// 1280 x 720 NV12 frames (a photograph, then synthetic pictures): every dumped frame equals
// the chain of the scalar references (quarter turn, resize, conversion, blur, blend under the
// scaled mask).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <json/json.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/zero/testing/image_references.h"
#include "contrib/utils/rotation_transforms.h"
#include "contrib/utils/ze_blur_weights.h"
#include "testing/fetched_data.h"
#include "utils/base64.h"

namespace varkon::testing {
namespace {

namespace fs = std::filesystem;

// Writes three NV12 frames to a temporary directory, runs the graph tool there as a child process
// and compares the RGBA frames it dumps, byte for byte, with the same steps computed in this
// process. The mask and the blur width are read from the graph itself, so both sides share them.
// The sizes, the quarter turn and the 9 blur taps are fixed here and have to agree with the graph.
constexpr int kW = 1280, kH = 720, kOutW = 640, kOutH = 360, kFrames = 3;

// NV12 planes of a photograph scaled to the frame size (chroma of each 2 x 2 block's
// top-left pixel, as the I420 conversion gives it, interleaved).
cv::Mat PhotoFrame(const std::string& path) {
  const cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  // An unreadable picture gives an empty matrix, which the test asserts on before writing the
  // frame.
  if (bgr.empty()) return cv::Mat();
  cv::Mat scaled, i420;
  cv::resize(bgr, scaled, {kW, kH}, 0, 0, cv::INTER_AREA);
  cv::cvtColor(scaled, i420, cv::COLOR_BGR2YUV_I420);
  cv::Mat planes(kH * 3 / 2, kW, CV_8U);
  i420.rowRange(0, kH).copyTo(planes.rowRange(0, kH));
  const uint8_t* u = i420.ptr<uint8_t>(kH);
  // I420 keeps U and V as separate planes after the luma. U holds 640 x 360 = 230400 bytes, so V
  // starts that far behind it.
  const uint8_t* v = u + kW * kH / 4;
  for (int i = 0; i < kW * kH / 4; ++i) {
    // Pairs start after the 921600 luma bytes: i = 0 fills bytes 921600 (U) and 921601 (V).
    planes.data[kW * kH + 2 * i] = u[i];
    planes.data[kW * kH + 2 * i + 1] = v[i];
  }
  return planes;
}

// Smooth shapes and fine noise, another picture per frame.
cv::Mat InputFrame(int index) {
  cv::Mat planes(kH * 3 / 2, kW, CV_8U);
  // A fixed seed per index makes the noise the same on each run.
  cv::RNG rng(1000 + index);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // For index 1, x = 64, y = 0 this is 12 + 0 + 60 = 72, which the noise of -8 to 8 then moves
      // to between 64 and 80. The saturating cast clamps sums outside 0 to 255.
      const int v = (x * 255 / kW + y * (index + 1) / 4 + ((x / 64 + y / 48) % 2) * 60) % 256;
      planes.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v + rng.uniform(-8, 9));
    }
  }
  for (int y = kH; y < planes.rows; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Even columns are U and odd ones V. Up to index 2, U peaks at 90 + 79 + 40 = 209 and V
      // falls to 160 - 119 = 41, so the cast loses nothing.
      planes.at<uint8_t>(y, x) = static_cast<uint8_t>(x % 2 == 0 ? 90 + (x / 10) % 80 + index * 20
                                                                 : 160 - (y - kH) / 3);
    }
  }
  return planes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The graph's 8 x 4 mask, from its Base64 text.
cv::Mat GraphMask(const Json::Value& graph) {
  const std::string text = graph["inputs"]["mask:url"].asString();
  const std::vector<uint8_t> bytes = Base64Decode(text.data(), text.size());
  EXPECT_EQ(bytes.size(), 4u * 8u * sizeof(float));
  cv::Mat mask(4, 8, CV_32F);
  // The size check above does not stop the test, so the copy is bounded by both the decoded text
  // and the matrix.
  std::memcpy(mask.data, bytes.data(), std::min(bytes.size(), mask.total() * sizeof(float)));
  return mask;
}

// The frame turned, scaled and converted: frame A of the blend.
cv::Mat Sharp(const cv::Mat& frame) {
  const RotationLayout layout = BuildRotationLayout(kW, kH);
  const int from = static_cast<int>(layout.margin);
  const cv::Mat turned =
      TurnNv12(frame, layout.transforms.at(1).data(), from, from + int(layout.quarter_width), kH);
  // Scaling works on the NV12 planes and conversion comes last; each step rounds, so another order
  // could give other bytes.
  const cv::Mat scaled = ResizeNv12(turned, {0, 0, kW, kH}, kOutW, kOutH);
  return Nv12ToRgba(scaled, 1, 0, 0, kOutW, kOutH);
}

cv::Mat ReferenceChain(const cv::Mat& frame, const cv::Mat& mask, float blur_width) {
  const cv::Mat rgba = Sharp(frame);
  const std::vector<float> taps = BlurWeightTable(9, blur_width);
  const cv::Mat blurred = BlurBytes(rgba, taps.data(), 4);
  // The rectangle covers the whole mask, so each of its 8 x 4 cells spans 80 x 90 output pixels.
  const cv::Mat weights = ResizeChannels(mask, {0, 0, 8, 4}, kOutW, kOutH, true, false);
  cv::Mat out(kOutH, kOutW, CV_8UC4, cv::Scalar::all(0));
  BlendRgba(rgba, blurred, weights, {0, 0, 0, 0, 0, 0}, out);
  return out;
}

TEST(GpuImageChainExampleTest, DumpedFramesEqualTheChainOfReferences) {
  const char* root = std::getenv("VARKON_TEST_SOURCE_DIR");
  const fs::path graph_path = fs::path(root ? root : ".") / "features/examples/gpu_image_chain.json";
  Json::Value graph;
  {
    std::ifstream in(graph_path);
    Json::CharReaderBuilder builder;
    builder["allowComments"] = true;
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &graph, &errors)) << errors;
  }
  // mkdtemp replaces the X's in place, so this has to be a writable array.
  char pattern[] = "/tmp/varkon_chain_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  std::vector<cv::Mat> frames;
  {
    // The enclosing block closes the stream, so all frames are on disk before the tool starts.
    std::ofstream out(dir / "example_720p.nv12", std::ios::binary);
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(i == 0 ? PhotoFrame(FetchedDataPath("media/astronaut.png")) : InputFrame(i));
      ASSERT_FALSE(frames.back().empty());
      // With one byte per element, total() is the byte count: 1080 rows of 1280, or 1382400 per
      // frame.
      out.write(reinterpret_cast<const char*>(frames.back().data),
                static_cast<std::streamsize>(frames.back().total()));
    }
  }
  // popen captures standard output only; redirecting the error stream into it puts the tool's
  // messages into the failure text.
  const std::string command = "cd '" + dir.string() + "' && '" VARKON_GRAPH_RUN "' '" +
                              graph_path.string() + "' --frames " + std::to_string(kFrames) +
                              " 2>&1";
  std::string printed;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> chunk;
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr) printed += chunk.data();
    EXPECT_EQ(pclose(pipe), 0) << printed;
  }
  // The printed count starts at 1, while the dumped file names start at 0.
  EXPECT_THAT(printed, ::testing::HasSubstr("frame 3:"));

  const cv::Mat mask = GraphMask(graph);
  const float blur_width = graph["inputs"]["blur:blur_width"].asFloat();
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    // The name's second dimension is the row pitch.
    const std::regex name("example_out_frame_" + std::to_string(i) + "_360x[0-9]+_rgba\\.bin");
    std::string found;
    // The row pitch is not known beforehand, so the file is found by pattern.
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (std::regex_match(entry.path().filename().string(), name)) found = entry.path();
    }
    ASSERT_FALSE(found.empty()) << printed;
    const std::string bytes = ReadFile(found);
    // Exactly 921600 bytes means rows without padding, which lets the matrix below wrap the string
    // without a step.
    ASSERT_EQ(bytes.size(), size_t(kOutW) * kOutH * 4);
    // The matrix borrows the string's bytes, so the string must outlive it; the cast is only for
    // the constructor, as the pixels are just read.
    const cv::Mat got(kOutH, kOutW, CV_8UC4, const_cast<char*>(bytes.data()));
    const cv::Mat want = ReferenceChain(frames[i], mask, blur_width);
    // Counting first gives one failure per frame instead of one per differing byte.
    int mismatches = 0;
    for (int y = 0; y < kOutH; ++y) {
      for (int x = 0; x < kOutW; ++x) {
        for (int c = 0; c < 4; ++c) {
          if (got.at<cv::Vec4b>(y, x)[c] != want.at<cv::Vec4b>(y, x)[c]) ++mismatches;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace varkon::testing
