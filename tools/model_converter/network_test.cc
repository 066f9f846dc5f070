// The fetched networks, converted and run on the CPU driver, against the reference interpreter
// of the model file, on a fixed pattern and on photographs; and what they find on the
// astronaut photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "calculators/testing/calculator_harness.h"
#include "database/feature_database.h"
#include "device/testing/graphics_test_env.h"
#include "tools/model_converter/converter.h"
#include "tools/model_converter/model_reader.h"
#include "tools/model_converter/testing/network_harness.h"
#include "tools/model_converter/testing/reference_interpreter.h"

namespace varkon::model_converter::testing {
namespace {

struct Network {
  std::string file;
  float low;
  std::vector<int> strides;  // anchor strides of a detector
  int box_keypoint = -1;     // the keypoint whose circle gives the box
};

const Network kFace = {"face_detection_short_range", -1.0f, {8, 16, 16, 16}};
const Network kLandscape = {"selfie_segmentation_landscape", 0.0f, {}};
const Network kSquare = {"selfie_segmentation", 0.0f, {}};
const Network kPose = {"pose_detection", -1.0f, {8, 16, 32, 32, 32}, 0};

// Anchor centres by the definition: per run of equal strides, 2 anchors per layer in every
// cell of a ceil(size / stride) grid, cells row-major.
std::vector<std::pair<float, float>> AnchorCentres(const std::vector<int>& strides, int h, int w) {
  std::vector<std::pair<float, float>> centres;
  size_t i = 0;
  while (i < strides.size()) {
    size_t layers = 0;
    while (i + layers < strides.size() && strides[i + layers] == strides[i]) ++layers;
    const int rows = (h + strides[i] - 1) / strides[i];
    const int cols = (w + strides[i] - 1) / strides[i];
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x)
        for (size_t a = 0; a < 2 * layers; ++a) centres.push_back({(x + 0.5f) / cols, (y + 0.5f) / rows});
    i += layers;
  }
  return centres;
}

// The picture as planar R, G, B in [0, 1] at the network's size; an empty name gives a fixed
// random pattern.
std::vector<float> Planar(const std::string& photo, int h, int w) {
  std::vector<float> planar(static_cast<size_t>(3 * h * w));
  if (photo.empty()) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (float& v : planar) v = dist(rng);
    return planar;
  }
  const std::string path = varkon::testing::FetchedDataPath("media/" + photo);
  if (path.empty()) return {};
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  cv::cvtColor(image, image, cv::COLOR_BGR2RGB);
  cv::resize(image, image, cv::Size(w, h), 0, 0, cv::INTER_AREA);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        planar[(static_cast<size_t>(c) * h + y) * w + x] = image.at<cv::Vec3b>(y, x)[c] / 255.0f;
  return planar;
}

class NetworkTest : public varkon::testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    SetLogLevel(kLogWarn);
  }

  // Converts the network; false (with a failure) when its file is missing or refused.
  bool Load(const Network& net) {
    const std::string path = varkon::testing::FetchedDataPath("models/" + net.file + ".tflite");
    if (path.empty()) return false;
    file_ = ReadBytes(path);
    std::string error;
    EXPECT_TRUE(ReadModel(file_, &model_, &error)) << error;
    ConverterOptions options;
    options.input_low = net.low;
    options.anchor_strides = net.strides;
    options.box_from_keypoints = net.box_keypoint;
    EXPECT_TRUE(ConvertModel(model_, options, &graph_, &error)) << error;
    const std::vector<int64_t>& shape = model_.tensors[model_.inputs[0]].shape;
    h_ = static_cast<int>(shape[1]);
    w_ = static_cast<int>(shape[2]);
    net_ = net;
    return error.empty();
  }

  // The reference's outputs for the planar picture, decoded as the graph decodes a detector's.
  std::vector<std::vector<float>> Reference(const std::vector<float>& planar) {
    std::vector<float> nhwc(planar.size());
    const size_t pixels = static_cast<size_t>(h_) * w_;
    for (size_t p = 0; p < pixels; ++p)
      for (size_t c = 0; c < 3; ++c) nhwc[p * 3 + c] = planar[c * pixels + p] * (1.0f - net_.low) + net_.low;
    std::vector<RefTensor> outputs;
    std::string error;
    EXPECT_TRUE(RunReference(file_, nhwc, &outputs, &error)) << error;
    std::vector<std::vector<float>> result;
    if (net_.strides.empty()) {
      for (RefTensor& t : outputs) result.push_back(std::move(t.values));
      return result;
    }
    const auto anchors = AnchorCentres(net_.strides, h_, w_);
    for (const RefTensor& t : outputs) {
      const int64_t k = t.shape[2];
      std::vector<float> v = t.values;
      for (size_t i = 0; i < anchors.size() && static_cast<int64_t>(i) * k < static_cast<int64_t>(v.size()); ++i) {
        float* r = &v[i * k];
        if (k == 1) {
          r[0] = 1.0f / (1.0f + std::exp(-r[0]));
          continue;
        }
        if (net_.box_keypoint >= 0) {
          const float* c = r + 4 + 2 * net_.box_keypoint;
          const float side = 2 * (std::abs(c[2] - c[0]) + std::abs(c[3] - c[1]));
          r[0] = c[0];
          r[1] = c[1];
          r[2] = r[3] = side;
        }
        r[0] = r[0] / w_ + anchors[i].first;
        r[1] = r[1] / h_ + anchors[i].second;
        r[2] /= w_;
        r[3] /= h_;
        for (int64_t j = 4; j + 1 < k; j += 2) {
          r[j] = r[j] / w_ + anchors[i].first;
          r[j + 1] = r[j + 1] / h_ + anchors[i].second;
        }
      }
      result.push_back(std::move(v));
    }
    return result;
  }

  Context context_{static_cast<ID3D11Device*>(nullptr)};
  std::vector<uint8_t> file_;
  Model model_;
  ConvertedGraph graph_;
  Network net_;
  int h_ = 0, w_ = 0;
};

struct EqualityCase {
  Network net;
  std::string photo;  // empty: the fixed pattern
};

void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.net.file << " on " << (c.photo.empty() ? "the pattern" : c.photo); }

class NetworkEqualityTest : public NetworkTest, public ::testing::WithParamInterface<EqualityCase> {};

TEST_P(NetworkEqualityTest, GraphEqualsTheReferenceInterpreter) {
  if (!Load(GetParam().net)) return;
  const std::vector<float> planar = Planar(GetParam().photo, h_, w_);
  ASSERT_FALSE(planar.empty());
  const auto expected = Reference(planar);
  const auto actual = RunGraph(&context_, graph_, planar);
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_LE(MaxAbsDifference(actual[i], expected[i]), 1e-3f) << "output " << i;
  }
}

std::vector<EqualityCase> EqualityCases() {
  std::vector<EqualityCase> cases;
  for (const Network& net : {kFace, kLandscape, kSquare, kPose}) {
    for (const char* photo : {"", "astronaut.png", "camera.png", "messi5.jpg"}) cases.push_back({net, photo});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Networks, NetworkEqualityTest, ::testing::ValuesIn(EqualityCases()),
                         [](const ::testing::TestParamInfo<EqualityCase>& info) {
                           std::string name = info.param.net.file + "_" +
                                              (info.param.photo.empty() ? "pattern" : info.param.photo);
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

float Overlap(const float* a, const float* b) {
  const float ax0 = a[0] - a[2] / 2, ax1 = a[0] + a[2] / 2, ay0 = a[1] - a[3] / 2, ay1 = a[1] + a[3] / 2;
  const float bx0 = b[0] - b[2] / 2, bx1 = b[0] + b[2] / 2, by0 = b[1] - b[3] / 2, by1 = b[1] + b[3] / 2;
  const float iw = std::max(0.0f, std::min(ax1, bx1) - std::max(ax0, bx0));
  const float ih = std::max(0.0f, std::min(ay1, by1) - std::max(ay0, by0));
  const float inter = iw * ih;
  return inter / (a[2] * a[3] + b[2] * b[3] - inter);
}

TEST_F(NetworkTest, FaceDetectorFindsTheAstronautsFace) {
  if (!Load(kFace)) return;
  const std::vector<float> planar = Planar("astronaut.png", h_, w_);
  ASSERT_FALSE(planar.empty());
  const auto out = RunGraph(&context_, graph_, planar);
  ASSERT_EQ(out.size(), 2u);
  const std::vector<float>& boxes = out[0];
  const std::vector<float>& scores = out[1];
  ASSERT_EQ(boxes.size(), 896u * 16);
  ASSERT_EQ(scores.size(), 896u);
  // Faces: anchors above 0.9 after suppressing those overlapping a better one.
  std::vector<int> order;
  for (int i = 0; i < 896; ++i) {
    if (scores[i] > 0.9f) order.push_back(i);
  }
  std::sort(order.begin(), order.end(), [&](int a, int b) { return scores[a] > scores[b]; });
  std::vector<int> faces;
  for (int i : order) {
    bool suppressed = false;
    for (int f : faces) suppressed = suppressed || Overlap(&boxes[i * 16], &boxes[f * 16]) > 0.3f;
    if (!suppressed) faces.push_back(i);
  }
  ASSERT_EQ(faces.size(), 1u);
  const float* r = &boxes[faces[0] * 16];
  // The face of the photograph lies near (225, 120) of 512 x 512.
  EXPECT_NEAR(r[0], 225.0f / 512, 0.06f);
  EXPECT_NEAR(r[1], 120.0f / 512, 0.06f);
  for (int eye = 0; eye < 2; ++eye) {
    const float x = r[4 + 2 * eye], y = r[5 + 2 * eye];
    EXPECT_GT(x, r[0] - r[2] / 2) << eye;
    EXPECT_LT(x, r[0] + r[2] / 2) << eye;
    EXPECT_GT(y, r[1] - r[3] / 2) << eye;
    EXPECT_LT(y, r[1] + r[3] / 2) << eye;
  }
}

// The person detector regresses a box of one fixed size (0.2 x 0.2 of the input) near the head;
// the person is told by keypoint 0 (the hips) and keypoint 1 (on the circle round the body),
// so the decoded box is the square round that circle and holds the whole person.
TEST_F(NetworkTest, PersonDetectorBoxHoldsThePerson) {
  if (!Load(kPose)) return;
  const struct {
    const char* photo;
    float x0, y0, x1, y1;  // the person, fractions of the photograph
  } cases[] = {{"messi5.jpg", 0.33f, 0.25f, 0.55f, 0.95f}, {"astronaut.png", 0.05f, 0.10f, 0.75f, 0.95f}};
  std::vector<float> sides;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.photo);
    const auto out = RunGraph(&context_, graph_, Planar(c.photo, h_, w_));
    ASSERT_EQ(out.size(), 2u);
    const std::vector<float>& boxes = out[0];
    const std::vector<float>& scores = out[1];
    const int best = static_cast<int>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    ASSERT_GT(scores[best], 0.5f);
    const float* r = &boxes[best * 12];
    EXPECT_NEAR(r[2], r[3], 1e-5f);
    sides.push_back(r[2]);
    EXPECT_LT(r[0] - r[2] / 2, c.x0);
    EXPECT_GT(r[0] + r[2] / 2, c.x1);
    EXPECT_LT(r[1] - r[3] / 2, c.y0);
    EXPECT_GT(r[1] + r[3] / 2, c.y1);
    // Not the whole input either: at most the square round the person's circle.
    EXPECT_LT(r[2], 2.0f * 1.5f);
  }
  EXPECT_GT(std::abs(sides[0] - sides[1]), 0.2f) << "the box size follows the person";
}

TEST_F(NetworkTest, LandscapeMatteMarksTheAstronaut) {
  if (!Load(kLandscape)) return;
  const std::vector<float> planar = Planar("astronaut.png", h_, w_);
  ASSERT_FALSE(planar.empty());
  const auto out = RunGraph(&context_, graph_, planar);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), static_cast<size_t>(h_ * w_));
  // Mean of the matte over a square of the 512 x 512 photograph.
  auto mean = [&](int x0, int y0, int size) {
    double sum = 0;
    int n = 0;
    for (int y = y0 * h_ / 512; y < (y0 + size) * h_ / 512; ++y)
      for (int x = x0 * w_ / 512; x < (x0 + size) * w_ / 512; ++x, ++n) sum += out[0][y * w_ + x];
    return sum / n;
  };
  EXPECT_GT(mean(195, 90, 60), 0.5) << "face";
  EXPECT_GT(mean(60, 330, 60), 0.5) << "left arm";
  EXPECT_GT(mean(180, 420, 60), 0.5) << "chest";
  // The top corners are background (the flag, the wall); the bottom ones hold the suit and the
  // helmet in her arm, which belong to the person.
  EXPECT_LT(mean(0, 0, 40), 0.5) << "top left";
  EXPECT_LT(mean(472, 0, 40), 0.5) << "top right";
  EXPECT_LT(mean(330, 20, 40), 0.5) << "wall right of the head";
}

// The shipped database holds the kernel module and the converted graphs: registered under a
// domain of its own by RegisterKernelsCalculator, the stored face graph (its blob an "ssr://"
// link) gives what the converter's graph gives.
TEST_F(NetworkTest, StoredGraphRunsWithKernelsRegisteredFromTheDatabase) {
  if (!Load(kFace)) return;
  varkon::testing::CalculatorHarness harness;
  ASSERT_TRUE(harness.Create("varkon::RegisterKernelsCalculator").ok());
  ASSERT_TRUE(harness.interface.SetContext(&context_).ok());
  harness.Port("kernels_cache").string_value =
      std::make_shared<std::string>(R"({"network": "ssr://kernels/network"})");
  harness.Port("domain").string_value = std::make_shared<std::string>("facenet");
  ASSERT_TRUE(harness.calculator->Open(&harness.interface).ok());

  uint64_t size = 0;
  const uint8_t* text = ResolveResourceUrl("ssr://networks/face_detection_short_range.json", &size);
  ASSERT_NE(text, nullptr) << "the database holds no face graph";
  Json::Value stored;
  ASSERT_TRUE(Json::Reader().parse(reinterpret_cast<const char*>(text),
                                   reinterpret_cast<const char*>(text) + size, stored));
  EXPECT_EQ(stored["bin"].asString(), "ssr://networks/face_detection_short_range.bin");
  const std::vector<float> planar = Planar("astronaut.png", h_, w_);
  const auto from_database = RunDescription(&context_, stored, "facenet", planar);
  const auto converted = RunGraph(&context_, graph_, planar);
  ASSERT_EQ(from_database.size(), 2u);
  EXPECT_EQ(from_database, converted);
}

}  // namespace
}  // namespace varkon::model_converter::testing
