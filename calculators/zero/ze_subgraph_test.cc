// The kernel-graph runner on the CPU driver, over the Scale1D and Sum kernels of the test
// module: constants uploaded from the blob, scratch buffers, scalar arguments of every width,
// bindings by distinct id, in-place outputs, refusals at load, and the debug dumps and kernel
// durations.
#include "calculators/zero/ze_subgraph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/core/test_frames.h"
#include "command/task_l0.h"
#include "contrib/utils/testing/ze_test_calculator.h"
#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "profiling/profiler.h"

namespace varkon {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// As floats these are 64 bytes, the "size" given to the mutant and the constants in Graph().
constexpr int kN = 16;

// Encodes three bytes into four characters and pads a short last group with "=". The single byte
// 0xFF becomes n = 0xFF0000, whose top two sextets are 63 and 48, hence "/w==".
std::string Base64(const void* data, size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    // Bytes past the end count as zero, so the input is never read beyond size.
    const uint32_t n = (bytes[i] << 16) | (i + 1 < size ? bytes[i + 1] << 8 : 0) |
                       (i + 2 < size ? bytes[i + 2] : 0);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Constants 20 (floats 0.5 i) and 21 (floats 100) in the blob, after 8 bytes of padding.
std::string Blob() {
  // Two floats of -1 fill the 8 bytes of padding, so a constant read from offset 0 would show
  // wrong sums. Constant 20 then takes bytes 8 to 71 and constant 21 bytes 72 to 135, 136 bytes in
  // total.
  std::vector<float> values(8 / sizeof(float), -1);
  for (int i = 0; i < kN; ++i) values.push_back(0.5f * i);
  for (int i = 0; i < kN; ++i) values.push_back(100);
  return Base64(values.data(), values.size() * sizeof(float));
}

// out = input * 2 + constant 20 through mutant 10; "extra" kernels go after.
std::string Graph(const std::string& extra_kernels = "", const std::string& bindings = "") {
  // Both parameters are pasted behind an existing array element, so a non-empty one must begin
  // with a comma. k2 needs its barrier because it reads mutant 10, which k1 writes. No kernel here
  // uses constant 21, which lets tests swap its entry without changing the result. Several tests
  // edit this text by searching for exact pieces, line breaks included, so a change of spacing
  // here can break them.
  return R"({
    "kernels": [
      {"unique_id": "k1", "entry": "Scale1D", "local_size": [4, 1, 1], "group_size": [4, 1, 1],
       "arguments": [{"type": "BUFFER", "mem_id": 1}, {"type": "BUFFER", "mem_id": 10},
                     {"type": "SCALAR", "type_size": 4, "dtype": "float", "data": 2.0}]},
      {"unique_id": "k2", "entry": "Sum", "local_size": [1, 1, 1], "group_size": [4, 1, 1],
       "barrier": true,
       "arguments": [{"type": "BUFFER", "mem_id": 10}, {"type": "BUFFER", "mem_id": 20},
                     {"type": "BUFFER", "mem_id": 2},
                     {"type": "SCALAR", "type_size": 4, "dtype": "uint32", "data": 16},
                     {"type": "SCALAR", "type_size": 4, "dtype": "int32", "data": 1},
                     {"type": "SCALAR", "type_size": 4, "dtype": "uint32", "data": 4},
                     {"type": "SCALAR", "type_size": 4, "dtype": "uint32", "data": 1}]})" +
         extra_kernels + R"(
    ],
    "constants": [{"id": 20, "size": 64, "offset": 8}, {"id": 21, "size": 64, "offset": 72}],
    "mutants": [{"id": 10, "size": 64}],
    "bin": ")" +
         Blob() + R"(",
    "inputs": [{"id": 1, "shape": [16], "arg_index": 0, "kernel": "k1"})" +
         bindings + R"(],
    "outputs": [{"id": 2, "shape": [1, 16], "arg_index": 2, "kernel": "k2"}]
  })";
}

class ZeSubgraphTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    // "sg" is the domain the tests pass to LoadGraph; a kernel is looked up as domain::entry, such
    // as sg::Scale1D.
    testing::RegisterTestKernels(&context_, "sg", "");
  }

  std::shared_ptr<MemoryObject> Input(float first) {
    cv::Mat values(1, kN, CV_32F);
    for (int i = 0; i < kN; ++i) values.at<float>(i) = first + i;
    return testing::FrameOf(values, {1, kN}, MemoryFormat::kFloat32);
  }
  // Has no shape yet; recording the graph gives it the shape of the output binding, [1, 16].
  static std::shared_ptr<MemoryObject> Output() {
    return testing::MakeFrame({}, MemoryFormat::kUnknown);
  }
  // Submits the list of the latest BuildCommandList and waits up to 2 s, so the outputs can be
  // read once this returns OK. The memories that list was recorded with must still be alive.
  Status Run(ZeSubgraph& graph) {
    const DeviceHandle handle = context_.GetDeviceHandle(DeviceType::kL0).value();
    auto task = std::make_shared<TaskL0>(handle.ze_queue, graph.GetCommandList());
    VARKON_RETURN_IF_ERROR(task->Launch());
    return task->Finish(std::chrono::milliseconds(2000));
  }
  // An unreadable memory gives an empty vector, which then fails the comparison with the expected
  // values.
  static std::vector<float> Values(const std::shared_ptr<MemoryObject>& memory) {
    const cv::Mat mat = testing::Read(memory, MemoryFormat::kFloat32, {1, kN});
    return mat.empty() ? std::vector<float>()
                       : std::vector<float>(mat.begin<float>(), mat.end<float>());
  }

  // Lives in the fixture while each runner is local to a test body, so the context outlives the
  // runners, as ZeSubgraph requires.
  Context context_{static_cast<ID3D11Device*>(nullptr)};
};

// With no kernels and no bindings, empty memory vectors are enough, and the list must still be one
// that can be submitted and waited for.
TEST_F(ZeSubgraphTest, AnEmptyGraphLoadsAndRecordsAnEmptyList) {
  ZeSubgraph graph(&context_, false);
  ASSERT_TRUE(graph.LoadGraph("{}", "sg").ok());
  ASSERT_TRUE(graph.BuildCommandList({}, {}).ok());
  EXPECT_TRUE(Run(graph).ok());
}

TEST_F(ZeSubgraphTest, FramesRunThroughConstantsMutantsAndScalars) {
  ZeSubgraph graph(&context_, false);
  ASSERT_TRUE(graph.LoadGraph(Graph(), "sg").ok());
  const std::shared_ptr<MemoryObject> out = Output();
  // The second pass records the same runner again with a new input and with an output that already
  // has its shape.
  for (float first : {1.0f, -7.5f}) {
    // The frame's memories live until its work has run, as a node's ports keep them.
    const std::shared_ptr<MemoryObject> in = Input(first);
    ASSERT_TRUE(graph.BuildCommandList({in}, {out}).ok());
    ASSERT_TRUE(Run(graph).ok());
    EXPECT_EQ(out->shape, (Shape{1, kN}));
    std::vector<float> expected;
    // For first = 1 and i = 3 this is 4 * 2 + 1.5 = 9.5. All values are small multiples of 0.5,
    // which floats hold exactly, so comparing for equality is sound.
    for (int i = 0; i < kN; ++i) expected.push_back((first + i) * 2 + 0.5f * i);
    EXPECT_EQ(Values(out), expected);
  }
}

TEST_F(ZeSubgraphTest, SharedIdsShareOneMemory) {
  // k3 adds the input to itself into the output: the id 1 binds two more arguments and still
  // takes one memory; k2's output is overwritten in place by k3 (id 2 bound again).
  const std::string k3 = R"(,
      {"unique_id": "k3", "entry": "Sum", "local_size": [1, 1, 1], "group_size": [4, 1, 1],
       "barrier": true,
       "arguments": [{"type": "BUFFER", "mem_id": 1}, {"type": "BUFFER", "mem_id": 1},
                     {"type": "BUFFER", "mem_id": 2},
                     {"type": "SCALAR", "type_size": 4, "dtype": "uint32", "data": 16},
                     {"type": "SCALAR", "type_size": 4, "dtype": "int16", "data": 1},
                     {"type": "SCALAR", "type_size": 4, "dtype": "uint32", "data": 4},
                     {"type": "SCALAR", "type_size": 4, "dtype": "uint32", "data": 1}]})";
  // The shapes [1, 16] and [16] both stand for id 1; they differ only by a dimension of 1.
  const std::string bindings = R"(,
      {"id": 1, "shape": [1, 16], "arg_index": 0, "kernel": "k3"},
      {"id": 1, "shape": [16], "arg_index": 1, "kernel": "k3"})";
  ZeSubgraph graph(&context_, false);
  // int16 into 4 bytes is wider than its type: refused.
  EXPECT_EQ(graph.LoadGraph(Graph(k3, bindings), "sg").code(), -2);

  std::string fixed = k3;
  // The 32 characters replaced are exactly the searched text, which occurs once in k3. With int32
  // the value has the 4 bytes that "type_size" declares.
  fixed.replace(fixed.find(R"("type_size": 4, "dtype": "int16")"), 32,
                R"("type_size": 4, "dtype": "int32")");
  // The refused load is not repeated on the same object; the corrected graph gets a runner of its
  // own.
  ZeSubgraph shared(&context_, false);
  ASSERT_TRUE(shared
                  .LoadGraph(Graph(fixed, bindings + R"(,
      {"id": 2, "shape": [16], "arg_index": 2, "kernel": "k3"})"),
                             "sg")
                  .ok());
  // The distinct input ids are 1 and 2 in order of appearance, so in is bound to id 1 and target
  // to id 2.
  const std::shared_ptr<MemoryObject> in = Input(3);
  const std::shared_ptr<MemoryObject> target = Input(0);
  const std::shared_ptr<MemoryObject> out = Output();
  // The output id is also an input id: k2 and then k3 write into the second input, and the
  // output memory is not taken.
  ASSERT_TRUE(shared.BuildCommandList({in, target}, {out}).ok());
  ASSERT_TRUE(Run(shared).ok());
  std::vector<float> expected;
  // Only k3's result may remain. At i = 4 it is 7 + 7 = 14, while k2 alone would have left 14 + 2
  // = 16.
  for (int i = 0; i < kN; ++i) expected.push_back((3.0f + i) * 2);
  EXPECT_EQ(Values(target), expected);
  // The shape is still empty, so the output memory was neither bound nor given the shape of the
  // binding.
  EXPECT_THAT(out->shape, IsEmpty());
  // No output memory at all is enough, since every output id is an input id.
  EXPECT_TRUE(shared.BuildCommandList({in, target}, {}).ok());
}

TEST_F(ZeSubgraphTest, BindingsCheckCountsAndShapes) {
  ZeSubgraph graph(&context_, false);
  ASSERT_TRUE(graph.LoadGraph(Graph(), "sg").ok());
  // The counts are checked against the distinct ids of the graph: one input and one output here.
  EXPECT_EQ(graph.BuildCommandList({}, {Output()}).code(), -3);
  EXPECT_THAT(log_.Matching("Not enough input size, the graph has 1 inputs"), SizeIs(1));
  EXPECT_EQ(graph.BuildCommandList({Input(0)}, {}).code(), -3);
  EXPECT_THAT(log_.Matching("Not enough output size, the graph has 1 outputs"), SizeIs(1));
  // Dimensions of 1 do not count; others must match. (The kernel takes a buffer, so the frame
  // is one too: a [1,16,1] frame lives in an image, which the driver refuses as a buffer.)
  cv::Mat column(1, kN, CV_32F, cv::Scalar(1));
  // [1, 1, 16] and the requested [16] are equal once dimensions of 1 are dropped.
  EXPECT_TRUE(graph
                  .BuildCommandList({testing::FrameOf(column, {1, 1, kN}, MemoryFormat::kFloat32)},
                                    {Output()})
                  .ok());
  // [1, 17] reduces to [17], which differs from [16]. The message below still prints both shapes
  // in full.
  cv::Mat wide(1, 17, CV_32F, cv::Scalar(1));
  EXPECT_EQ(
      graph.BuildCommandList({testing::FrameOf(wide, {1, 17}, MemoryFormat::kFloat32)}, {Output()})
          .code(),
      -8);
  EXPECT_THAT(log_.Matching("Requested input shape to be [16], but got an input buffer of shape "
                            "[1,17]."),
              SizeIs(1));
}

// Each case breaks one thing in an otherwise valid graph, or names a source that cannot be read,
// and expects both the status code and the logged reason, since many cases share the code -2.
TEST_F(ZeSubgraphTest, GraphsThatCannotRunAreRefusedAtLoad) {
  const fs::path file = fs::temp_directory_path() / ("ze_subgraph_" + std::to_string(getpid()));
  std::ofstream(file) << "{not json";
  std::string no_bin = Graph();
  // Renaming the key keeps the JSON valid and its constants in place but leaves them without a
  // blob to come from.
  no_bin.replace(no_bin.find("\"bin\": \""), 8, "\"nib\": \"");
  std::string bad_order = Graph();
  bad_order.replace(
      bad_order.find(R"({"id": 21, "size": 64, "offset": 72})"), 36,
      R"({"id": 21, "type": "gpu_image2d", "image_format": "CL_RG:float", "width": 2, "height": 2})");
  std::string bad_dtype = Graph();
  bad_dtype.replace(bad_dtype.find("\"dtype\": \"float\""), 16, "\"dtype\": \"half\"");
  std::string unset = Graph();
  // The search text runs on to id 20 because "mem_id": 10 also appears in k1; only the first 13
  // characters, k2's argument 0, are replaced. No constant, mutant or binding has the id 99.
  unset.replace(unset.find("\"mem_id\": 10}, {\"type\": \"BUFFER\", \"mem_id\": 20}"), 13,
                "\"mem_id\": 99}");
  std::string past_end = Graph();
  // The blob has 136 bytes, and 80 + 64 = 144 reaches past them; the original 72 + 64 ends exactly
  // at 136.
  past_end.replace(past_end.find("\"offset\": 72"), 12, "\"offset\": 80");
  // Ids shared by constants and mutants, whatever their kinds.
  const auto replaced = [](std::string graph, const std::string& from, const std::string& to) {
    // Changes the first match only. The text must be present: otherwise find returns npos and
    // replace throws std::out_of_range.
    graph.replace(graph.find(from), from.size(), to);
    return graph;
  };
  const std::string constant_21 = R"({"id": 21, "size": 64, "offset": 72})";
  // Constant 21 takes the id of constant 20, with the same size and a valid offset, so only the id
  // is at fault.
  const std::string twin_constants =
      replaced(Graph(), constant_21, R"({"id": 20, "size": 64, "offset": 72})");
  // An image constant takes the id of the buffer mutant 10, which shows that ids are shared across
  // kinds as well.
  const std::string image_and_mutant = replaced(
      Graph(), constant_21,
      R"({"id": 10, "type": "gpu_image2d", "image_format": "CL_R:float", "width": 2, "height": 2})");
  const std::string twin_mutants =
      replaced(Graph(), R"("mutants": [{"id": 10, "size": 64}])",
               R"("mutants": [{"id": 10, "size": 64}, {"id": 10, "size": 4096}])");
  // An image constant where a buffer argument reads it, and a buffer where an image does.
  const std::string image_as_buffer = replaced(
      replaced(Graph(), constant_21,
               R"({"id": 21, "type": "gpu_image2d", "image_format": "CL_R:float", "width": 2, )"
               R"("height": 2})"),
      R"({"type": "BUFFER", "mem_id": 20})", R"({"type": "BUFFER", "mem_id": 21})");
  // The reverse case: constant 20 stays a buffer while the argument that reads it asks for an
  // image.
  const std::string buffer_as_image = replaced(Graph(), R"({"type": "BUFFER", "mem_id": 20})",
                                               R"({"type": "IMAGE", "mem_id": 20})");
  const std::string twin_kernels =
      replaced(Graph(), R"("unique_id": "k2")", R"("unique_id": "k1")");
  // The line break and "barrier" in the search text select k2, since k1 has the same "group_size".
  // The product of the three counts is near 2^96 and does not fit in 64 bits, so the limit of 2^26
  // has to hold without relying on a plain product.
  const std::string astronomical = replaced(Graph(), R"("group_size": [4, 1, 1],
       "barrier")",
                                            R"("group_size": [4294967295, 4294967295, 4294967295],
       "barrier")");
  // k1 has [4, 1, 1], so this text, and the same one below, is found in k2.
  const std::string two_counts =
      replaced(Graph(), R"("local_size": [1, 1, 1])", R"("local_size": [1, 1])");
  const std::string negative_count =
      replaced(Graph(), R"("local_size": [1, 1, 1])", R"("local_size": [1, -1, 1])");
  // An array is valid JSON but not text, so the parser accepts it and the check of the kernel's
  // fields must refuse it.
  const std::string entry_not_text = replaced(Graph(), R"("entry": "Sum")", R"("entry": ["Sum"])");
  const fs::path fifo =
      fs::temp_directory_path() / ("ze_subgraph_fifo_" + std::to_string(getpid()));
  // Opening a FIFO for reading waits for a writer, and none ever comes here, so the file type has
  // to be checked before the file is opened.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string graph;
    const char* domain;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"", "sg", -4, "graph url is empty!"},
      {"/no/such/graph.json", "sg", -4, "graph /no/such/graph.json not existed!"},
      {file.string(), "sg", -2, "Failed to parse JSON stream"},
      {"{\"kernels\": [", "sg", -2, "Failed to parse JSON stream"},
      {no_bin, "sg", -7, "Can't get bin blob data!"},
      {bad_order, "sg", -6, "gpu_image2d order CL_RG is not supported!"},
      {bad_dtype, "sg", -6, "Unknown scalar type: half"},
      {unset, "sg", -2, "Argument 0 of kernel k2 has no constant, mutant or binding"},
      {past_end, "sg", -2, "constant 21 reaches past the end of the bin blob"},
      {Graph(), "nothing", -4, "Can't find the kernel nothing::Scale1D"},
      {twin_constants, "sg", -2, "Memory id 20 is used by more than one constant or mutant"},
      {image_and_mutant, "sg", -2, "Memory id 10 is used by more than one constant or mutant"},
      {twin_mutants, "sg", -2, "Memory id 10 is used by more than one constant or mutant"},
      {image_as_buffer, "sg", -2,
       "Argument 1 of kernel k2 takes a buffer, but memory 21 is an image"},
      {buffer_as_image, "sg", -2,
       "Argument 1 of kernel k2 takes an image, but memory 20 is a buffer"},
      {twin_kernels, "sg", -2, "Kernel k1 is named twice"},
      {astronomical, "sg", -2, "Kernel k2 launches 4294967295x4294967295x4294967295 groups"},
      {two_counts, "sg", -2, "must be three unsigned 32-bit numbers"},
      {negative_count, "sg", -2, "must be three unsigned 32-bit numbers"},
      {entry_not_text, "sg", -2, "A kernel lacks its \"unique_id\" or \"entry\" text"},
      {fifo.string(), "sg", -4, "is not a regular file"},          // would block for ever
      {"/dev/zero", "sg", -4, "/dev/zero is not a regular file"},  // would never end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this a message logged by an earlier case could satisfy a later one, as several share
    // their text.
    log_.Clear();
    // Every case gets a fresh runner, so nothing left from a refused load reaches the next one.
    // Destroying it also exercises the cleanup after a load that stopped part of the way.
    ZeSubgraph graph(&context_, false);
    EXPECT_EQ(graph.LoadGraph(c.graph, c.domain).code(), c.code);
    EXPECT_THAT(log_.Matching(c.message), Not(IsEmpty()));
  }
  fs::remove(file);
  fs::remove(fifo);
}

TEST_F(ZeSubgraphTest, ImageConstantsAndAFileGraphLoad) {
  std::string images = Graph();
  // The image replaces constant 21, which no kernel reads, so the test covers its creation and
  // upload while the result stays that of Graph().
  images.replace(
      images.find(R"({"id": 21, "size": 64, "offset": 72})"), 36,
      R"({"id": 21, "type": "gpu_image2d", "image_format": "CL_RGBA:half", "width": 2, "height": 2})");
  const fs::path file =
      fs::temp_directory_path() / ("ze_subgraph_file_" + std::to_string(getpid()));
  // The temporary stream closes here, so LoadGraph finds the whole file.
  std::ofstream(file) << images;
  ZeSubgraph graph(&context_, false);
  ASSERT_TRUE(graph.LoadGraph(file.string(), "sg").ok());
  EXPECT_THAT(log_.Matching("allocate a constant as gpu image2d_t 2x2(CL_RGBA:half)"), SizeIs(1));
  const std::shared_ptr<MemoryObject> out = Output();
  const std::shared_ptr<MemoryObject> in = Input(0);
  ASSERT_TRUE(graph.BuildCommandList({in}, {out}).ok());
  ASSERT_TRUE(Run(graph).ok());
  // Element 3 is 3 * 2 + 0.5 * 3 = 7.5.
  EXPECT_EQ(Values(out)[3], 3 * 2 + 1.5f);
  fs::remove(file);
}

TEST_F(ZeSubgraphTest, DebugModeDumpsMutantsAndTimesKernelsByTheDeviceClock) {
  // Stays in force until the end of the test, so it covers the launches of both frames.
  const testing::ScopedZeConfig slow("launch_delay_us=20000");
  ZeSubgraph graph(&context_, true);
  ASSERT_TRUE(graph.LoadGraph(Graph(), "sg").ok());
  const std::shared_ptr<MemoryObject> out = Output();
  const std::shared_ptr<MemoryObject> in = Input(1);
  // Two frames show that the list and its timestamp events can be recorded and used again.
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(graph.BuildCommandList({in}, {out}).ok());
    ASSERT_TRUE(Run(graph).ok());
  }
  // Run has waited for the list, so the scratch buffers and the timestamps are complete when they
  // are read.
  ASSERT_TRUE(graph.DumpDebugInfo().ok());
  // The dump is named after the mutant's id, 10, and holds its raw bytes.
  std::ifstream dump(fs::temp_directory_path() / "tevro_debug" / "online" / "10", std::ios::binary);
  std::vector<float> mutant(kN);
  // The read fails if the file is missing or shorter than 64 bytes.
  ASSERT_TRUE(dump.read(reinterpret_cast<char*>(mutant.data()), kN * sizeof(float)));
  // The mutant holds k1's result before k2 adds the constant: (1 + 5) * 2 = 12.
  EXPECT_EQ(mutant[5], (1.0f + 5) * 2);

  log_.Clear();
  // The durations went to the process profiler; its report puts them in the log, where they are
  // matched.
  Profiler::GetInstance().Report();
  // Samples are named by the kernel's "entry", not by its "unique_id".
  for (const char* name : {"[GPU/C] Scale1D: AVG=", "[GPU/G] Sum: AVG="}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> lines = log_.Matching(name);
    ASSERT_THAT(lines, SizeIs(1));
    // Each launch sleeps 20 ms on the device: 20 ms and a little, never a scaled count.
    const double ms = std::atof(lines[0].substr(lines[0].find("AVG=") + 4).c_str());
    EXPECT_GE(ms, 20.0);
    // The wide upper bound leaves room for a slow machine but still catches a duration scaled up
    // by a large factor.
    EXPECT_LT(ms, 1000.0);
  }
}

struct CyclesCase {
  uint64_t start;
  uint64_t end;
  // How many low bits of the counter are valid; 0 is treated like 64, so nothing is cut off.
  uint32_t bits;
  // Nanoseconds per cycle: (30 - 10) cycles at 100 make 2000 ns.
  uint64_t resolution;
  uint64_t ns;
};

// The difference is masked to the valid bits before it is scaled. For the wrapped counter, 0x10 -
// 0xFFFFFFF0 keeps 0x20 in its low 32 bits, that is 32 cycles or 3200 ns; unmasked, the 64-bit
// difference would be enormous. Equal start and end give 0.
TEST(KernelCyclesToNsTest, MasksToTheValidBitsAndScalesByTheResolution) {
  const CyclesCase cases[] = {
      {10, 30, 32, 100, 2000},
      // A 32-bit counter that wrapped.
      {0xFFFFFFF0u, 0x10, 32, 100, 0x20 * 100},
      // Counts beyond 32 bits survive when the device says they are valid.
      {0, 0x100000000ull, 64, 1, 0x100000000ull},
      {0, 0x100000000ull, 0, 1, 0x100000000ull},
      {5, 5, 32, 83, 0},
  };
  for (const CyclesCase& c : cases) {
    EXPECT_EQ(KernelCyclesToNs(c.start, c.end, c.bits, c.resolution), c.ns) << c.start;
  }
}

}  // namespace
}  // namespace varkon
