// The model reader and the converter on files they must refuse: broken and truncated files,
// operators the kernels do not cover, shapes that do not chain; and the tool's exit codes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/model_converter/converter.h"
#include "tools/model_converter/converter_tool.h"
#include "tools/model_converter/model_reader.h"
#include "tools/model_converter/operator_names.h"
#include "tools/model_converter/testing/model_builder.h"
#include "tools/model_converter/testing/network_harness.h"

namespace varkon::model_converter::testing {
namespace {

using ::testing::HasSubstr;

// Padding 0 is "same": the output side is the input side over the stride, rounded up, so 4x4 stays
// 4x4 at stride 1 and becomes 2x2 at stride 2.
flatbuffers::Offset<void> Conv(ModelBuilder& b, int stride) {
  return model::CreateConv2DOptions(b.fbb(), 0, stride, stride).Union();
}

// input [1,4,4,3] -> conv 1x1 to 2 channels (declared [1,4,4,2] unless given) -> output.
std::vector<uint8_t> ConvModel(std::vector<int32_t> declared = {1, 4, 4, 2}, int stride = 1) {
  // The first filter picks channel 0 and the second channel 1; the -1 leaves out the bias.
  // `declared` changes the stated output shape and not the weights, so {1, 4, 4, 5} contradicts
  // the two filters.
  ModelBuilder b;
  const int in = b.Tensor({1, 4, 4, 3});
  const int w = b.Floats({2, 1, 1, 3}, {1, 0, 0, 0, 1, 0});
  const int out = b.Tensor(declared);
  b.Op(kConv2D, {in, w, -1}, {out}, Conv(b, stride));
  return b.Finish({in}, {out});
}

// Runs a file through both stages and returns the first reason given, whether the reader or the
// converter gave it. "" means that the file converted.
std::string ConvertError(const std::vector<uint8_t>& file, const ConverterOptions& options = {}) {
  Model model;
  std::string error;
  if (!ReadModel(file, &model, &error)) return error;
  ConvertedGraph graph;
  if (ConvertModel(model, options, &graph, &error)) return "";
  return error;
}

// `build` is a function so that a file is made inside its own test and not while the tests are
// being registered. `name` ends the test's name, so it must be unique and hold letters and digits;
// `message` need only be a part of the reported text.
struct RefusalCase {
  std::string name;
  std::function<std::vector<uint8_t>()> build;
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusalCase> Refusals() {
  return {
      {"Garbage", [] { return std::vector<uint8_t>(64, 0xAB); }, "not a model file"},
      {"Empty", [] { return std::vector<uint8_t>(); }, "not a model file"},
      {"Truncated", [] {
         std::vector<uint8_t> f = ConvModel();
         f.resize(f.size() / 2);
         return f;
       }, "not a model file"},
      {"UnsupportedOperator", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         const int mid = b.Tensor({1, 4, 4, 3});
         // The supported RELU in front moves the failing operator to index 1, so a message that
         // always said 0 would not pass.
         b.Op(kRelu, {in}, {mid});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(25, {mid}, {out});
         return b.Finish({in}, {out});
       }, "operator 1 (SOFTMAX): unsupported operator"},
      {"UnsupportedCustomOperator", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(kCustom, {in}, {out}, 0, "MaxPoolingWithArgmax2D");
         return b.Finish({in}, {out});
       }, "operator 0 (MaxPoolingWithArgmax2D): unsupported operator"},
      {"CodeOnlyInTheOldField", [] {
         ModelBuilder b;
         b.UseOldCodeField();
         const int in = b.Tensor({1, 4, 4, 3});
         const int out = b.Tensor({1, 4, 4, 3});
         // The reader takes the larger of a code's two fields, so 25 in the byte field alone still
         // gives SOFTMAX.
         b.Op(25, {in}, {out});
         return b.Finish({in}, {out});
       }, "operator 0 (SOFTMAX): unsupported operator"},
      {"CodeBeyondTheOldField", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(126, {in}, {out});
         return b.Finish({in}, {out});
       }, "operator 0 (BATCH_MATMUL): unsupported operator"},
      {"OutputShapeDoesNotFollow", [] { return ConvModel({1, 4, 4, 5}); },
       "operator 0 (CONV_2D): output shape [1,4,4,5] does not follow from its inputs (expected [1,4,4,2])"},
      {"StrideShapeDoesNotFollow", [] { return ConvModel({1, 4, 4, 2}, 2); },
       "operator 0 (CONV_2D): output shape [1,4,4,2] does not follow from its inputs (expected [1,2,2,2])"},
      {"ComputedWeights", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         // Tensor() gives a shape without data, which is how a computed tensor looks. The reader
         // therefore accepts the file, and the refusal comes from the converter, which needs the
         // weight values while it converts.
         const int w = b.Tensor({2, 1, 1, 3});
         const int out = b.Tensor({1, 4, 4, 2});
         b.Op(kConv2D, {in, w, -1}, {out}, Conv(b, 1));
         return b.Finish({in}, {out});
       }, "operator 0 (CONV_2D): weights [2,1,1,3] are not constant"},
      {"WeightsOfOtherChannels", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         // Eight values fill 2 * 1 * 1 * 4, so the reader's size check passes; the converter then
         // finds 4 channels against the input's 3.
         const int w = b.Floats({2, 1, 1, 4}, std::vector<float>(8, 1.0f));
         const int out = b.Tensor({1, 4, 4, 2});
         b.Op(kConv2D, {in, w, -1}, {out}, Conv(b, 1));
         return b.Finish({in}, {out});
       }, "operator 0 (CONV_2D): weights [2,1,1,4] are not constant [O,KH,KW,3]"},
      {"ConstantOfWrongSize", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         // Three floats are 12 bytes where 2 * 1 * 1 * 3 = 6 floats need 24. The reader refuses
         // this before it looks at the operators.
         const int w = b.Floats({2, 1, 1, 3}, {1, 2, 3});
         const int out = b.Tensor({1, 4, 4, 2});
         b.Op(kConv2D, {in, w, -1}, {out}, Conv(b, 1));
         return b.Finish({in}, {out});
       }, "constant tensor 1 (t1) holds 12 bytes"},
      {"TensorIndexOutOfRange", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(kRelu, {in + 7}, {out});
         return b.Finish({in}, {out});
       }, "operator 0 (RELU) names tensor 7 of 2"},
      {"NegativeShape", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, -4, 4, 3});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(kRelu, {in}, {out});
         return b.Finish({in}, {out});
       }, "tensor 0 (t0) has a negative or oversized shape"},
      {"UnsupportedBroadcast", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         // Aligned at the last axes, [4,1] would be one factor per column, a broadcast with a
         // clear meaning; it is refused because it is not among the supported ones.
         const int k = b.Floats({4, 1}, {1, 2, 3, 4});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(kMul, {in, k}, {out});
         return b.Finish({in}, {out});
       }, "operator 0 (MUL): broadcast of [1,4,4,3] with [4,1] is not supported"},
      {"BrokenSparseSegments", [] {
         ModelBuilder b;
         auto& f = b.fbb();
         // Rows are dense and columns are compressed segments. Row 0 would take entries 0 to 9
         // where two indices exist, and row 1 would run backwards from 9 to 2. The last segment
         // value, 2, does equal the number of indices, so checking that end alone would not
         // notice.
         std::vector<flatbuffers::Offset<model::DimensionMetadata>> meta = {
             model::CreateDimensionMetadata(f, 0, 2),
             model::CreateDimensionMetadata(
                 f, 1, 0, model::SparseIndexVector::Uint8Vector,
                 model::CreateUint8Vector(f, f.CreateVector(std::vector<uint8_t>{0, 9, 2})).Union(),
                 model::SparseIndexVector::Uint8Vector,
                 model::CreateUint8Vector(f, f.CreateVector(std::vector<uint8_t>{0, 1})).Union())};
         auto sparsity = model::CreateSparsityParameters(f, f.CreateVector(std::vector<int32_t>{0, 1}), 0,
                                                         f.CreateVector(meta));
         const int in = b.Tensor({1, 4, 4, 3});
         // Two stored values for six elements pass the reader, which leaves sparse sizes to the
         // step that makes them dense. The refusal is expected at DENSIFY although nothing reads
         // its result.
         const int ws = b.Sparse({2, 3}, {1, 2}, sparsity);
         const int w = b.Tensor({2, 3});
         b.Op(kDensify, {ws}, {w});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(kRelu, {in}, {out});
         return b.Finish({in}, {out});
       }, "operator 0 (DENSIFY): sparse tensor: segments, indices or values out of range"},
      {"TwoInputs", [] {
         ModelBuilder b;
         const int in = b.Tensor({1, 4, 4, 3});
         const int in2 = b.Tensor({1, 4, 4, 3});
         const int out = b.Tensor({1, 4, 4, 3});
         b.Op(kAdd, {in, in2}, {out});
         return b.Finish({in, in2}, {out});
       }, "the model has 2 inputs"},
  };
}

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// A file that converts gives "", which contains none of the messages, so the test fails for it as
// well.
TEST_P(RefusalTest, NamesWhatIsWrong) {
  EXPECT_THAT(ConvertError(GetParam().build()), HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusalTest, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(ConverterTest, DetectorAnchorsMustMatchTheRows) {
  ModelBuilder b;
  const int in = b.Tensor({1, 16, 16, 3});
  // With "valid" padding (1) the 16x16 kernel fits the input once: one cell of 4 values, reshaped
  // to a single row that holds a box and no keypoints. A 1x1 convolution then makes its one score.
  // The weights are zero because the checks below depend on shapes alone.
  const int w = b.Floats({4, 16, 16, 3}, std::vector<float>(4 * 16 * 16 * 3, 0.0f));
  const int f = b.Tensor({1, 1, 1, 4});
  b.Op(kConv2D, {in, w, -1}, {f}, model::CreateConv2DOptions(b.fbb(), 1, 16, 16).Union());
  const int rows = b.Tensor({1, 1, 4});
  b.Op(kReshape, {f}, {rows});
  const int s = b.Tensor({1, 1, 1});
  const int ws = b.Floats({1, 1, 1, 4}, {1, 1, 1, 1});
  const int sf = b.Tensor({1, 1, 1, 1});
  b.Op(kConv2D, {f, ws, -1}, {sf}, model::CreateConv2DOptions(b.fbb(), 0, 1, 1).Union());
  b.Op(kReshape, {sf}, {s});
  const std::vector<uint8_t> file = b.Finish({in}, {rows, s});
  ConverterOptions options;
  // Stride 8 gives 16 / 8 = 2 cells a side and 2 * 2 * 2 = 8 anchors; stride 16 gives 1 * 1 * 2 =
  // 2. Neither matches the one row.
  options.anchor_strides = {8};
  EXPECT_EQ(ConvertError(file, options), "the anchor strides give 8 anchors, the model has 1");
  options.anchor_strides = {16};
  EXPECT_EQ(ConvertError(file, options), "the anchor strides give 2 anchors, the model has 1");
  // Rows of a box alone hold no keypoints to make a box of.
  options.box_from_keypoints = 0;
  // A box takes 4 coordinates and keypoints 0 and 1 take 2 each, which makes 8. The stride is
  // still 16, whose anchor count does not match either, so this also expects the coordinate check
  // to come first.
  EXPECT_EQ(ConvertError(file, options), "the box from keypoints 0 and 1 needs 8 coordinates, the model has 4");
}

// Every prefix of a real model is refused or converted, without a crash.
TEST(ConverterTest, TruncatedRealModelsAreRefused) {
  const std::string path = varkon::testing::FetchedDataPath("models/face_detection_short_range.tflite");
  if (path.empty()) return;
  const std::vector<uint8_t> file = ReadBytes(path);
  // The step is odd, so the cuts fall on changing alignments within the file. `size` stays below
  // the full length: the whole model is not tried, and each prefix has to be refused.
  for (size_t size = 0; size < file.size(); size += 997) {
    const std::vector<uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ConvertError(prefix).empty()) << size;
  }
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = std::filesystem::temp_directory_path() /
           ("varkon_converter_tool_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before Run opens the file.
    std::ofstream(Path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  int Run(const std::vector<std::string>& args) {
    // Emptied before each run, so that a check cannot be met by text left from an earlier run in
    // the same test.
    out_.str("");
    err_.str("");
    return ConverterMain(args, out_, err_);
  }
  std::filesystem::path dir_;
  std::ostringstream out_, err_;
};

TEST_F(ToolTest, WritesTheGraphAndTheBlob) {
  Write("m.model", ConvModel());
  ASSERT_EQ(Run({Path("m.model"), "--graph", Path("g.json"), "--blob", Path("g.bin"), "--bin",
                 "ssr://networks/g.bin"}),
            kExitSuccess)
      << err_.str();
  // One launch maps the input range and one is the convolution. 4 * 4 positions * 2 filters * 3
  // channels = 96; the mapping is not counted.
  EXPECT_THAT(out_.str(), HasSubstr("2 launches, 96 multiply-adds"));
  const std::vector<uint8_t> text = ReadBytes(Path("g.json"));
  EXPECT_THAT(std::string(text.begin(), text.end()), HasSubstr("\"bin\":\"ssr://networks/g.bin\""));
  EXPECT_FALSE(ReadBytes(Path("g.bin")).empty());
}

TEST_F(ToolTest, ExitsWithOneNamingTheProblem) {
  Write("bad.model", ConvModel({1, 4, 4, 5}));
  EXPECT_EQ(Run({Path("bad.model"), "--graph", Path("g.json"), "--blob", Path("g.bin")}), kExitFailure);
  EXPECT_THAT(err_.str(), HasSubstr("bad.model: operator 0 (CONV_2D): output shape"));
  EXPECT_FALSE(std::filesystem::exists(Path("g.json")));
  EXPECT_EQ(Run({Path("missing.model"), "--graph", Path("g.json"), "--blob", Path("g.bin")}), kExitFailure);
  EXPECT_THAT(err_.str(), HasSubstr("missing.model: cannot read"));
  // Usage is checked before the model is read, so the broken shape in bad.model is not reached and
  // the code is 2, not 1.
  EXPECT_EQ(Run({Path("bad.model")}), kExitUsage);
  EXPECT_EQ(Run({Path("bad.model"), "--graph", Path("g.json"), "--blob", Path("g.bin"),
                 "--input-range", "1"}),
            kExitUsage);
}

TEST_F(ToolTest, ListsTheOperators) {
  Write("m.model", ConvModel());
  // Listing needs no output paths and skips the conversion, so it also works on a model whose
  // operators the converter would refuse.
  ASSERT_EQ(Run({Path("m.model"), "--list"}), kExitSuccess);
  EXPECT_THAT(out_.str(), HasSubstr("CONV_2D"));
}

}  // namespace
}  // namespace varkon::model_converter::testing
