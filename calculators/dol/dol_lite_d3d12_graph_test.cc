// The dol_lite_d3d12 feature end to end: a short and a long exposure of a 12-bit Bayer sensor,
// made from a photograph with the long one four times the short one and clipped in the
// highlights, enter as Direct3D 12 heaps of the stand-in device; the merged frame lands in
// the host's output heap. The exposure ratio converges to the line a host fit finds in the
// same pairs, the stage reports a steady state by its rule, the output is the final blend of
// the stages' own surfaces, and the merge keeps the highlights of the short exposure and the
// shadows of the long one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/dol/testing/dol_stage_harness.h"
#include "calculators/dol/testing/final_blend_reference.h"
#include "contrib/zero/testing/d3d12_heap_frames.h"
#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "framework/calculator_node.h"
#include "framework/compute_graph.h"
#include "framework/testing/session_harness.h"
#include "platform/dxgi/adapters.h"
#include "testing/fetched_data.h"

namespace varkon {
namespace {

using Microsoft::WRL::ComPtr;

constexpr int kW = 488, kH = 304;          // ends inside a 32-column tile
constexpr uint64_t kPitch = 1024;           // bytes: rows wider than the frame
constexpr int kPedestal = 2048;
const int32_t kGains[4] = {4096, 3500, 3500, 5000};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The photograph as scene light of 14 bits, per Bayer channel of an RGGB mosaic.
cv::Mat SceneFromPhoto(int width = kW, int height = kH) {
  const std::string path = testing::FetchedDataPath("media/astronaut.png");
  if (path.empty()) return {};
  cv::Mat bgr = cv::imread(path, cv::IMREAD_COLOR);
  EXPECT_FALSE(bgr.empty()) << path << " is not a picture";
  if (bgr.empty()) return {};
  cv::Mat wide;
  bgr.convertTo(wide, CV_32FC3);
  cv::resize(wide, wide, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  // The lens: no 4 x 4 block of a channel spans much more than its own mean, so blocks below
  // the fit's upper level hold no clipped pixel.
  cv::GaussianBlur(wide, wide, cv::Size(0, 0), 2.5);
  cv::Mat scene(height, width, CV_32F);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Vec3f p = wide.at<cv::Vec3f>(y, x);
      const int c = ((y & 1) << 1) | (x & 1);
      const float v = c == 0 ? p[2] : (c == 3 ? p[0] : p[1]);  // R, G, G, B
      scene.at<float>(y, x) = v * 30.0f;  // up to 7650: the brightest third clips the long one
    }
  }
  return scene;
}

struct Pair {
  std::vector<uint16_t> short_raw, long_raw;
};
// The long exposure is the scene, clipped at 12 bits; the short one, exposed a quarter as
// long, keeps two bits less of it.
Pair Exposures(const cv::Mat& scene) {
  Pair p;
  const int w = scene.cols, h = scene.rows;
  p.short_raw.resize(w * h);
  p.long_raw.resize(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float light = scene.at<float>(y, x);
      p.short_raw[y * w + x] = static_cast<uint16_t>(light / 4.0f);
      p.long_raw[y * w + x] = static_cast<uint16_t>(std::min(std::lround(light), 4095L));
    }
  }
  return p;
}

int Channel(int y, int x) { return ((y & 1) << 1) | (x & 1); }

// The least-squares line out = p1 x in + p2 of the first frame's fit samples, in double
// precision: the half-size long image against the half-size white-balanced short image over
// the pedestal, inside the fit's level range. Slopes with 10 fractional bits.
std::array<double, 4> ReferenceSlopes(const Pair& p) {
  auto wb = [&](int x, int y) {
    const int c = Channel(y, x);
    return std::clamp((((p.short_raw[y * kW + x] * kGains[c] + 64) >> 7) + kPedestal * 8 + 4) >> 3,
                      0, 32767);
  };
  std::array<double, 4> n{}, sx{}, sy{}, sxx{}, sxy{};
  for (int r = 0; r < kH / 2; ++r) {
    for (int c = 0; c < kW / 2; ++c) {
      const int y = 2 * r - (r & 1), x = 2 * c - (c & 1);
      const int l = (p.long_raw[y * kW + x] + p.long_raw[y * kW + x + 2] +
                     p.long_raw[(y + 2) * kW + x] + p.long_raw[(y + 2) * kW + x + 2] + 2) >> 2;
      const int s = (wb(x, y) + wb(x + 2, y) + wb(x, y + 2) + wb(x + 2, y + 2) + 2) >> 2;
      const int b = s - kPedestal;
      if (l >= 3072 || l <= 256 || b <= 0) continue;
      const int ch = Channel(r, c);
      n[ch] += 1;
      sx[ch] += l;
      sy[ch] += b;
      sxx[ch] += double(l) * l;
      sxy[ch] += double(l) * b;
    }
  }
  std::array<double, 4> slopes{};
  for (int ch = 0; ch < 4; ++ch) {
    const double p1 = (n[ch] * sxy[ch] - sx[ch] * sy[ch]) / (n[ch] * sxx[ch] - sx[ch] * sx[ch]);
    slopes[ch] = p1 * 1024.0;
  }
  return slopes;
}

class DolLiteD3D12Test : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    testing::GraphicsTest::SetUp();
    SetLogLevel(kLogError);
    platform::AdapterConfig adapter = platform::DefaultAdapters()[0];
    adapter.uma = true;
    platform::SetAdapters({adapter});
    context_ = std::make_unique<Context>(static_cast<ID3D11Device*>(nullptr));
  }
  void TearDown() override {
    EXPECT_TRUE(harness_.Close().ok());
    frames_.clear();
    heaps_.clear();
    context_.reset();
    testing::GraphicsTest::TearDown();
  }

  // A host frame over a heap of its own: the object the host binds and the heap's bytes.
  std::shared_ptr<MemoryObject> HostFrame(uint8_t** bytes, int width = kW, int height = kH) {
    heaps_.push_back(testing::SharedHeap(context_.get(), kPitch * height));
    frames_.push_back(std::make_shared<MemoryObject>(MemoryDesc{}));
    EXPECT_TRUE(testing::BindHeapFrame(context_.get(), frames_.back(), heaps_.back().Get(),
                                       height, width, kPitch, MemoryFormat::kUint16)
                    .ok());
    *bytes = testing::HeapBytes(heaps_.back().Get());
    return frames_.back();
  }
  static void WriteRows(uint8_t* heap, const std::vector<uint16_t>& values, int width = kW,
                        int height = kH) {
    for (int y = 0; y < height; ++y) {
      std::memcpy(heap + y * kPitch, &values[y * width], width * 2);
    }
  }
  static std::vector<uint16_t> ReadRows(const uint8_t* heap, int width = kW, int height = kH) {
    std::vector<uint16_t> values(width * height);
    for (int y = 0; y < height; ++y) {
      std::memcpy(&values[y * width], heap + y * kPitch, width * 2);
    }
    return values;
  }
  void Start() {
    const char* root = std::getenv("VARKON_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "VARKON_TEST_SOURCE_DIR names the source tree (ctest sets it)";
    const std::filesystem::path graph =
        std::filesystem::path(root) / "features/dol_lite_d3d12.json";
    ASSERT_TRUE(harness_.session.Load(ReadFile(graph)).ok());
    *harness_.session.GetInput("qel:wb_gains")->list_value = {4096, 3500, 3500, 5000};
    *harness_.session.GetInput("qel:wb_gains_prev")->list_value = {4096, 3500, 3500, 5000};
    *harness_.session.GetInput("qel:black_level")->list_value = {16384, 16384, 16384, 16384};
    Status opened;
    std::thread([&] { opened = harness_.session.Initialize(context_.get()); }).join();
    ASSERT_TRUE(opened.ok());
  }
  // The final blend of the stages' own surfaces of the last frame.
  std::vector<uint16_t> BlendOfTheSurfaces(int width, int height) {
    const std::vector<uint16_t> short_wb = Surface<uint16_t>("dn", "img_short_wb");
    const std::vector<uint16_t> normed_long = Surface<uint16_t>("dn", "normed_long");
    const std::vector<uint8_t> short_weight = Surface<uint8_t>("bl", "short_weight");
    const std::vector<uint8_t> long_weight = Surface<uint8_t>("bl", "long_weight");
    testing::FinalBlendInputs inputs;
    inputs.width = width;
    inputs.height = height;
    inputs.short_wb = &short_wb;
    inputs.normed_long = &normed_long;
    inputs.short_weight = &short_weight;
    inputs.long_weight = &long_weight;
    return testing::FinalBlendReference(inputs);
  }
  std::shared_ptr<DataPacket> Port(const char* node, const char* tag) {
    return harness_.session.graph().GetNode(node)->GetInterface()->Get(tag);
  }
  template <typename T>
  std::vector<T> Surface(const char* node, const char* tag) {
    return testing::ReadValues<T>(Port(node, tag)->GetObject());
  }

  std::unique_ptr<Context> context_;
  testing::SessionHarness harness_;
  std::vector<std::shared_ptr<MemoryObject>> frames_;
  std::vector<ComPtr<ID3D12Heap>> heaps_;
};

TEST_F(DolLiteD3D12Test, MergesAPairOfExposuresOfAPhotograph) {
  const cv::Mat scene = SceneFromPhoto();
  ASSERT_FALSE(scene.empty());
  const Pair pair = Exposures(scene);
  Start();

  uint8_t *short_heap = nullptr, *long_heap = nullptr, *out_heap = nullptr;
  harness_.session.GetInput("s_in:source")->object_value = HostFrame(&short_heap);
  harness_.session.GetInput("l_in:source")->object_value = HostFrame(&long_heap);
  harness_.session.GetInput("o_in:source")->object_value = HostFrame(&out_heap);
  WriteRows(short_heap, pair.short_raw);
  WriteRows(long_heap, pair.long_raw);

  const std::array<double, 4> reference = ReferenceSlopes(pair);
  std::vector<int> steady;
  std::vector<std::vector<double>> slopes;
  for (int frame = 0; frame < 6; ++frame) {
    ASSERT_TRUE(harness_.Run().ok()) << frame;
    steady.push_back(harness_.session.GetOutput("dn:is_steady_state")->AsInt());
    slopes.push_back(*Port("dn", "etr_slope_updated")->list_value);
  }
  // The slope in use follows the fit of the frame before: 640 at first, the fit's from frame 2.
  EXPECT_THAT(slopes[0], ::testing::ElementsAre(640, 640, 640, 640));
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(slopes.back()[c], reference[c], 2.0) << "channel " << c;
    EXPECT_NEAR(reference[c], kGains[c] / 4.0, 3.0) << "channel " << c;
  }
  // Frame 2 moves far (not steady); from frame 3 the change stays below 3/16.
  EXPECT_THAT(steady, ::testing::ElementsAre(0, 0, 1, 1, 1, 1));

  // The output heap holds the final blend of the stages' surfaces.
  const std::vector<uint16_t> output = ReadRows(out_heap);
  const std::vector<uint16_t> short_wb = Surface<uint16_t>("dn", "img_short_wb");
  const std::vector<uint16_t> normed_long = Surface<uint16_t>("dn", "normed_long");
  const std::vector<uint8_t> short_weight = Surface<uint8_t>("bl", "short_weight");
  const std::vector<uint8_t> long_weight = Surface<uint8_t>("bl", "long_weight");
  testing::FinalBlendInputs inputs;
  inputs.width = kW;
  inputs.height = kH;
  inputs.short_wb = &short_wb;
  inputs.normed_long = &normed_long;
  inputs.short_weight = &short_weight;
  inputs.long_weight = &long_weight;
  const std::vector<uint16_t> want = testing::FinalBlendReference(inputs);
  for (int i = 0; i < kW * kH; ++i) {
    ASSERT_LE(std::abs(int{output[i]} - int{want[i]}), 1) << i % kW << "," << i / kW;
  }

  // Detail: the error against the scene in the white-balanced scale of the short exposure,
  // less its mean, so that an offset of the fitted ratio does not count.
  struct Error {
    double sum = 0, squares = 0;
    int n = 0;
    void Add(double e) {
      sum += e;
      squares += e * e;
      ++n;
    }
    double Spread() const { return std::sqrt(squares / n - (sum / n) * (sum / n)); }
  } highlight, clipped, shadow, smoothed_shadow;
  // What the blend would give from the smoothed short image alone (both weights 0).
  const std::vector<uint8_t> none(short_weight.size(), 0);
  inputs.short_weight = &none;
  inputs.long_weight = &none;
  const std::vector<uint16_t> smoothed = testing::FinalBlendReference(inputs);
  for (int y = 8; y < kH - 8; ++y) {
    for (int x = 8; x < kW - 8; ++x) {
      const int i = y * kW + x, c = Channel(y, x);
      const double gain = kGains[c] / 4096.0;
      const double truth = scene.at<float>(y, x) * gain;
      const double merged = double(output[i]) - kPedestal;
      if (pair.long_raw[i] >= 4095 && scene.at<float>(y, x) > 5000) {
        // Clipped in the long exposure: the short one carries the detail.
        highlight.Add(merged - truth);
        clipped.Add(4095 * gain - truth);
      } else if (pair.long_raw[i] < 600) {
        shadow.Add(merged - truth);
        smoothed_shadow.Add(double(smoothed[i]) - kPedestal - truth);
      }
    }
  }
  ASSERT_GT(highlight.n, 500);
  ASSERT_GT(shadow.n, 500);
  EXPECT_LT(highlight.Spread(), clipped.Spread() / 4)
      << "highlights " << highlight.Spread() << " clipped " << clipped.Spread();
  // In the shadows the long exposure carries the detail that smoothing the short one loses.
  EXPECT_LT(shadow.Spread(), smoothed_shadow.Spread() / 3)
      << "shadows " << shadow.Spread() << " smoothed short " << smoothed_shadow.Spread();
}

TEST_F(DolLiteD3D12Test, ANewFrameSizeReachesEveryStage) {
  Start();
  // Two sizes, the second with a weight map of an odd number of rows.
  for (const auto& [width, height] : {std::pair{488, 304}, std::pair{360, 204}}) {
    SCOPED_TRACE(width);
    const cv::Mat scene = SceneFromPhoto(width, height);
    ASSERT_FALSE(scene.empty());
    const Pair pair = Exposures(scene);
    uint8_t *short_heap = nullptr, *long_heap = nullptr, *out_heap = nullptr;
    harness_.session.GetInput("s_in:source")->object_value = HostFrame(&short_heap, width, height);
    harness_.session.GetInput("l_in:source")->object_value = HostFrame(&long_heap, width, height);
    harness_.session.GetInput("o_in:source")->object_value = HostFrame(&out_heap, width, height);
    WriteRows(short_heap, pair.short_raw, width, height);
    WriteRows(long_heap, pair.long_raw, width, height);
    for (int frame = 0; frame < 2; ++frame) ASSERT_TRUE(harness_.Run().ok()) << frame;
    EXPECT_EQ(Port("bl", "deghost")->GetObject()->shape,
              (Shape{uint64_t(height / 4), uint64_t(width / 4)}));
    const std::vector<uint16_t> output = ReadRows(out_heap, width, height);
    const std::vector<uint16_t> want = BlendOfTheSurfaces(width, height);
    for (int i = 0; i < width * height; ++i) {
      ASSERT_LE(std::abs(int{output[i]} - int{want[i]}), 1) << i % width << "," << i / width;
    }
  }
}

}  // namespace
}  // namespace varkon
