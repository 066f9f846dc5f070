// The two noise-reduction stages driven node by node on the CPU Level Zero driver: sizes and
// group counts, the first frame, the fed-back reference, the recursive-similarity pair, and
// the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "calculators/core/test_frames.h"
#include "contrib/wexol/ze_tnr_bcblend_calculator.h"
#include "contrib/wexol/ze_tnr_dsims_calculator.h"
#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/task.h"

namespace varkon {
namespace {

using ::testing::IsEmpty;
using ::testing::Not;

// A calculator on an interface of its contract, outside any graph.
template <class T>
struct Stage {
  Interface interface;
  T calculator;

  // The ports have to exist before the calculator opens on them, so the contract is parsed first
  // and the context set next. A failing step ends the sequence, and the calculator is not opened
  // on a half-prepared interface.
  Status Open(Context* context) {
    VARKON_RETURN_IF_ERROR(interface.ParseConfig(T::kContract));
    VARKON_RETURN_IF_ERROR(interface.SetContext(context));
    return calculator.Open(&interface);
  }
  // Process, then the bound task run and waited for, as the scheduler does.
  Status Run() {
    VARKON_RETURN_IF_ERROR(calculator.Process(&interface));
    const std::shared_ptr<Task> task = interface.GetTask();
    // A Process that succeeds without binding a task counts as a failure here; otherwise a test
    // could go on to read outputs that no task had written.
    if (!task) return MakeStatus<StatusCode::kInvalidCall>("no task bound");
    VARKON_RETURN_IF_ERROR(task->Execute());
    return task->Wait(5000);
  }
  // The tag must be a port of the contract, and the contract must already be parsed, because the
  // packet is used without a check.
  std::shared_ptr<MemoryObject> Object(const char* tag) { return interface.Get(tag)->GetObject(); }
  void SetObject(const char* tag, std::shared_ptr<MemoryObject> object) {
    interface.Get(tag)->object_value = std::move(object);
  }
  void SetNumber(const char* tag, double value) {
    interface.Get(tag)->number_value = std::make_shared<double>(value);
  }
};

// NV12 bytes as one single-channel matrix: the luma rows, then half as many rows of interleaved
// chroma, so 64 x 48 takes 72 rows. The height must be even. Fixing the generator's state makes a
// seed give the same frame on each run, and the upper bound of randu is exclusive, so bytes reach
// 255.
cv::Mat RandomNv12(int width, int height, int seed) {
  cv::Mat bytes(height * 3 / 2, width, CV_8U);
  cv::theRNG().state = static_cast<uint64_t>(seed);
  cv::randu(bytes, 0, 256);
  return bytes;
}

// The memory's shape counts luma rows only, so the row count of RandomNv12 is undone: 72 * 2 / 3 =
// 48.
std::shared_ptr<MemoryObject> Nv12Frame(const cv::Mat& bytes) {
  return testing::FrameOf(bytes, {uint64_t(bytes.rows * 2 / 3), uint64_t(bytes.cols)},
                          MemoryFormat::kNv12);
}

cv::Mat ReadNv12(const std::shared_ptr<MemoryObject>& frame) {
  return testing::Read(frame, MemoryFormat::kNv12, frame->shape);
}

// Size and type are compared first because cv::norm throws on matrices that differ in either. A
// largest difference of 0 then means that no element differs.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

class TnrStagesTest : public testing::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    SetLogLevel(kLogWarn);
  }
  // Both stages are closed while the graphics environment is still up. This also runs for tests
  // that opened just one of them, so Close has to cope with a stage that was never opened.
  void TearDown() override {
    (void)dsims_.calculator.Close(&dsims_.interface);
    (void)bcblend_.calculator.Close(&bcblend_.interface);
    GraphicsTest::TearDown();
  }
  void OpenBoth() {
    ASSERT_TRUE(dsims_.Open(&context_).ok());
    ASSERT_TRUE(bcblend_.Open(&context_).ok());
    // Both stages share this one memory, so the blend stage reads what the similarity stage wrote
    // without a copy. It is bound once, after dsims_ has opened, and stays bound for later frames,
    // including those of another size.
    bcblend_.SetObject("ims", dsims_.Object("ims"));
  }
  // One frame through both stages, the reference fed back as the graph does.
  Status RunFrame(const std::shared_ptr<MemoryObject>& frame, int first) {
    // The order matters: the similarity stage must read the reference left by the previous frame
    // before the blend stage replaces it, and the blend stage needs the finished similarity map.
    // Run waits for its task, so the second stage starts on complete data.
    dsims_.SetObject("frame_in", frame);
    dsims_.SetObject("frame_ref", bcblend_.Object("frame_ref_out"));
    dsims_.SetNumber("is_first_frame", first);
    VARKON_RETURN_IF_ERROR(dsims_.Run());
    bcblend_.SetObject("frame_in", frame);
    bcblend_.SetNumber("is_first_frame", first);
    return bcblend_.Run();
  }

  // The cast picks the constructor that takes a Direct3D 11 device. Members are destroyed in
  // reverse order, so declaring the context first keeps it alive until both stages are gone.
  Context context_{static_cast<ID3D11Device*>(nullptr)};
  Stage<ZeTnrDsimsCalculator> dsims_;
  Stage<ZeTnrBcblendCalculator> bcblend_;
};

TEST_F(TnrStagesTest, FullHdSizesAndGroupCounts) {
  OpenBoth();
  const cv::Mat input = RandomNv12(1920, 1080, 1);
  ASSERT_TRUE(RunFrame(Nv12Frame(input), 1).ok());
  // A quarter of 1080 x 1920 is 270 x 480, and the chroma planes are half of that each way, 135 x
  // 240.
  EXPECT_EQ(dsims_.Object("ds_y")->shape, (Shape{270, 480}));
  EXPECT_EQ(dsims_.Object("ds_u")->shape, (Shape{135, 240}));
  EXPECT_EQ(dsims_.Object("ims")->shape, (Shape{270, 480}));
  // The heights do not divide evenly, which exercises the rounding up. Over 480 x 270, tiles of 16
  // x 16 give 30 by 16.875, so 17 rows of groups, and tiles of 16 x 8 give 30 by 33.75, so 34.
  const struct {
    ZeTnrDsimsCalculator::Kernel kernel;
    ze_group_count_t groups;
  } cases[] = {
      {ZeTnrDsimsCalculator::kDownscaleY, {120, 68, 1}},
      {ZeTnrDsimsCalculator::kDownscaleUV, {60, 34, 1}},
      {ZeTnrDsimsCalculator::kImageDiff, {30, 17, 1}},
      {ZeTnrDsimsCalculator::kBoxFilter, {60, 34, 1}},
      {ZeTnrDsimsCalculator::kLikelihood, {30, 34, 1}},
  };
  for (const auto& c : cases) {
    const ze_group_count_t got = dsims_.calculator.kernel_info(c.kernel).group_count;
    EXPECT_EQ(got.groupCountX, c.groups.groupCountX) << c.kernel;
    EXPECT_EQ(got.groupCountY, c.groups.groupCountY) << c.kernel;
    EXPECT_EQ(got.groupCountZ, 1u) << c.kernel;
  }
  const ze_group_count_t blend =
      bcblend_.calculator.kernel_info(ZeTnrBcblendCalculator::kUpscale).group_count;
  // In tiles of 16 x 16, 960 / 16 = 60 and 540 / 16 = 33.75, rounded up to 34.
  EXPECT_EQ(blend.groupCountX, 60u);  // W11 is [540, 960]
  EXPECT_EQ(blend.groupCountY, 34u);
  // The first output is the input, and so is the next frame's reference.
  EXPECT_TRUE(Same(ReadNv12(bcblend_.Object("frame_out")), input));
  EXPECT_TRUE(Same(ReadNv12(bcblend_.Object("frame_ref_out")), input));
}

TEST_F(TnrStagesTest, TheSimilarityMapMustBeAQuarterOfTheFrame) {
  ASSERT_TRUE(bcblend_.Open(&context_).ok());
  const cv::Mat input = RandomNv12(1920, 1080, 2);
  bcblend_.SetObject("frame_in", Nv12Frame(input));
  // One row too many: 271 * 4 = 1084, not 1080. The map is made by hand, so the similarity stage
  // is not needed here.
  bcblend_.SetObject("ims", testing::MakeFrame({271, 480}, MemoryFormat::kUint16));
  const Status refused = bcblend_.calculator.Process(&bcblend_.interface);
  EXPECT_EQ(refused.code(), -9);
  EXPECT_THAT(log_.Matching("full_w/h must 4x of ds_w/h"), Not(IsEmpty()));
  bcblend_.SetObject("ims", testing::MakeFrame({270, 480}, MemoryFormat::kUint16));
  // The same calculator accepts a map of the right size without being reopened, so the refusal
  // left it usable.
  EXPECT_TRUE(bcblend_.Run().ok());
}

TEST_F(TnrStagesTest, TheRecursiveSimilarityMemoriesAlternate) {
  OpenBoth();
  const std::shared_ptr<MemoryObject> rs0 = bcblend_.Object("output_recsim");
  const std::shared_ptr<MemoryObject> rs1 = bcblend_.Object("input_ref_recsim");
  // If both ports held one memory, the alternation below would hold trivially.
  ASSERT_NE(rs0, rs1);
  const std::shared_ptr<MemoryObject> frame = Nv12Frame(RandomNv12(64, 48, 3));
  // Frame 0 writes rs0, frame 1 rs1 and frame 2 rs0 again, so a frame does not overwrite what the
  // frame before it wrote.
  const std::shared_ptr<MemoryObject> expected[] = {rs0, rs1, rs0};
  for (int f = 0; f < 3; ++f) {
    ASSERT_TRUE(RunFrame(frame, f == 0 ? 1 : 0).ok()) << f;
    EXPECT_EQ(bcblend_.calculator.written_recsim(), expected[f]) << f;
  }
}

TEST_F(TnrStagesTest, AFrameOutThatCannotBeNv12FailsTheFrame) {
  ASSERT_TRUE(dsims_.Open(&context_).ok());
  // The steps of Stage::Open are spelled out because frame_out has to be replaced after the
  // contract has created the port and before the context is set.
  bcblend_.interface.ParseConfig(ZeTnrBcblendCalculator::kContract);
  // A frame_out whose format is fixed to another.
  bcblend_.SetObject("frame_out", testing::MakeFrame({48, 64}, MemoryFormat::kL, kMutableShape));
  ASSERT_TRUE(bcblend_.interface.SetContext(&context_).ok());
  // Open still succeeds with the unusable output and only logs it; the error status comes from
  // Process.
  ASSERT_TRUE(bcblend_.calculator.Open(&bcblend_.interface).ok());
  EXPECT_THAT(log_.Matching("Not able to reformat tag frame_out, format nv12"), Not(IsEmpty()));
  bcblend_.SetObject("ims", dsims_.Object("ims"));
  const std::shared_ptr<MemoryObject> frame = Nv12Frame(RandomNv12(64, 48, 4));
  dsims_.SetObject("frame_in", frame);
  ASSERT_TRUE(dsims_.Run().ok());
  bcblend_.SetObject("frame_in", frame);
  const Status failed = bcblend_.calculator.Process(&bcblend_.interface);
  EXPECT_EQ(failed.code(), -3);
  EXPECT_THAT(log_.Matching("frame_out object format error"), Not(IsEmpty()));
  // A failed frame must leave no task behind that a scheduler could run.
  EXPECT_EQ(bcblend_.interface.GetTask(), nullptr);
}

TEST_F(TnrStagesTest, AFirstFrameIsItsOwnReferenceAndLaterFramesUseTheFedBackOne) {
  OpenBoth();
  const cv::Mat first = RandomNv12(64, 48, 5);
  ASSERT_TRUE(RunFrame(Nv12Frame(first), 1).ok());
  const cv::Mat ds_y = testing::Read(dsims_.Object("ds_y"));
  EXPECT_TRUE(Same(testing::Read(dsims_.Object("ds_y_ref")), ds_y));
  const struct {
    const char* name;
    int first;
    bool reference_is_frame;
  } cases[] = {{"StillFirst", 1, true}, {"Adapting", 0, false}};
  int seed = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat other = RandomNv12(64, 48, seed++);
    // The seed has already moved on, so the first case puts 7 in the port and the second 8. The
    // values differ on purpose: a model that starts with 8 in the second case would have been
    // reloaded instead of adapted from the 7 it held.
    dsims_.interface.Get("d_ml")->list_value = std::make_shared<std::vector<double>>(16, seed);
    ASSERT_TRUE(RunFrame(Nv12Frame(other), c.first).ok());
    // A first frame reloads the model from the ports; a later one adapts its own.
    EXPECT_EQ(dsims_.calculator.noise_model().d_ml[0] == seed, c.reference_is_frame);
    const bool same =
        Same(testing::Read(dsims_.Object("ds_y_ref")), testing::Read(dsims_.Object("ds_y")));
    // The random frames differ, so equal planes mean that the frame served as its own reference.
    EXPECT_EQ(same, c.reference_is_frame);
  }
}

TEST_F(TnrStagesTest, AStageThatHasNotRunStartsAsOnAFirstFrame) {
  OpenBoth();
  dsims_.interface.Get("d_ml")->list_value = std::make_shared<std::vector<double>>(16, 40.0);
  const cv::Mat input = RandomNv12(64, 48, 7);
  // is_first_frame 0 before any frame: the model comes from the ports and no reference is
  // needed yet.
  ASSERT_TRUE(RunFrame(Nv12Frame(input), 0).ok());
  // The last of the 16 entries is checked, so the list has to arrive in full.
  EXPECT_EQ(dsims_.calculator.noise_model().d_ml[15], 40);
  EXPECT_TRUE(Same(ReadNv12(bcblend_.Object("frame_out")), input));
}

TEST_F(TnrStagesTest, ASizeChangeRestartsBothStages) {
  OpenBoth();
  ASSERT_TRUE(RunFrame(Nv12Frame(RandomNv12(64, 48, 8)), 1).ok());
  ASSERT_TRUE(RunFrame(Nv12Frame(RandomNv12(64, 48, 9)), 0).ok());
  const cv::Mat bigger = RandomNv12(96, 64, 10);
  // The similarity stage alone first: it leaves the blend stage's fed-back reference as it is.
  dsims_.SetObject("frame_in", Nv12Frame(bigger));
  dsims_.SetObject("frame_ref", bcblend_.Object("frame_ref_out"));
  dsims_.SetNumber("is_first_frame", 0);
  ASSERT_TRUE(dsims_.Run().ok());
  EXPECT_EQ(bcblend_.Object("frame_ref_out")->shape, (Shape{48, 64}));
  // Again: a reference of the old size is no reference, and the stage starts over.
  ASSERT_TRUE(dsims_.Run().ok());
  EXPECT_THAT(log_.Matching("not an nv12 frame of [64,96]; starting over"), Not(IsEmpty()));
  // Now the blend stage meets the new size too. The flag is still 0, so an output equal to the
  // input shows that it restarted by itself.
  ASSERT_TRUE(RunFrame(Nv12Frame(bigger), 0).ok());
  EXPECT_EQ(dsims_.Object("ds_y")->shape, (Shape{16, 24}));
  EXPECT_EQ(bcblend_.Object("frame_ref_out")->shape, (Shape{64, 96}));
  EXPECT_TRUE(Same(ReadNv12(bcblend_.Object("frame_out")), bigger));
  // The fed-back reference has the new size by now, so one more frame runs as a later one.
  EXPECT_TRUE(RunFrame(Nv12Frame(bigger), 0).ok());
}

TEST_F(TnrStagesTest, RefusalsOfTheSimilarityStage) {
  ASSERT_TRUE(dsims_.Open(&context_).ok());
  ASSERT_TRUE(dsims_.Run().code() == -9);  // no frame at all
  struct Case {
    const char* name;
    std::shared_ptr<MemoryObject> frame;
    int code;
    const char* message;
  };
  // One stage takes these in turn without being reopened. Several share code -9, so the message
  // tells which check refused the frame: the empty one is also below 8 rows but must be reported
  // as having zero resolution. In the last, 6 rows are too few although 64 columns are enough.
  const Case cases[] = {
      {"NotNv12", testing::MakeFrame({48, 64}, MemoryFormat::kL), -6,
       "Only support NV12 input format!"},
      {"NotTwoDimensional", testing::MakeFrame({1, 48, 64}, MemoryFormat::kNv12), -9,
       "Memory shape error!"},
      {"Empty", testing::MakeFrame({0, 64}, MemoryFormat::kNv12), -9,
       "DSIMS: input frame shape has zero resolution"},
      {"Tiny", testing::MakeFrame({6, 64}, MemoryFormat::kNv12), -9, "smaller than 8x8"},
  };
  for (const Case& c : cases) {
    dsims_.SetObject("frame_in", c.frame);
    const Status status = dsims_.calculator.Process(&dsims_.interface);
    EXPECT_EQ(status.code(), c.code) << c.name;
    EXPECT_THAT(log_.Matching(c.message), Not(IsEmpty())) << c.name;
  }
  // A later frame without its fed-back reference.
  dsims_.SetObject("frame_in", Nv12Frame(RandomNv12(64, 48, 11)));
  dsims_.SetNumber("is_first_frame", 1);
  // A completed first frame is needed here: a stage that has not run treats flag 0 as a first
  // frame and would not ask for the reference.
  ASSERT_TRUE(dsims_.Run().ok());
  dsims_.SetNumber("is_first_frame", 0);
  dsims_.SetObject("frame_ref", nullptr);
  const Status missing = dsims_.calculator.Process(&dsims_.interface);
  EXPECT_EQ(missing.code(), -9);
  EXPECT_THAT(log_.Matching("Can't get feedback ref memory!"), Not(IsEmpty()));
}

}  // namespace
}  // namespace varkon
