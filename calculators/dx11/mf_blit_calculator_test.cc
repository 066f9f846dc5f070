// The video-processor blit: the output's shape and format, the rectangles each crop form
// gives, the pixels against OpenCV's conversion and resize of the same crop, the processor
// and input views kept across frames, output textures that alternate, and what it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "calculators/zero/testing/ze_calculator_test.h"
#include "memory/get_view.h"
#include "memory/memory_view_d3d11.h"
#include "platform/com/entry_points.h"
#include "platform/com/live_objects.h"
#include "platform/d3d11/d3d11on12.h"
#include "platform/d3d12/d3d12.h"
#include "platform/wrl/client.h"

namespace varkon::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// A smooth 8-bit picture of that size and type.
cv::Mat Smooth(int rows, int cols, int type, uint64_t seed) {
  // The random picture is about a thirtieth of the asked size, 56 x 66 for 1620 x 1920, and is
  // stretched linearly. Neighbouring pixels then differ little, so small differences in sampling
  // position stay within the tests' tolerance of 2.
  cv::Mat small = RandomMat(rows / 30 + 2, cols / 30 + 2, type, seed), big;
  cv::resize(small, big, {cols, rows}, 0, 0, cv::INTER_LINEAR);
  return big;
}

// An NV12 frame whose Direct3D 11 view holds the newest data.
std::shared_ptr<MemoryObject> D3D11Nv12(Context* context, const cv::Mat& planes) {
  auto frame = Nv12Frame(planes);
  const auto view = getView<MemoryViewD3D11>(context, frame);
  // These are EXPECT checks because gtest's ASSERT macros return without a value and can't be used
  // in a function that returns one.
  EXPECT_NE(view->GetNativeHandle(), nullptr);
  EXPECT_TRUE(view->MarkAsNew().ok());
  return frame;
}

// Cuts a rectangle out of both planes of an NV12 picture. The values of r must be even, because
// the chroma plane is addressed in UV pairs at half the size: {100, 50, 640, 360} takes luma as
// given and chroma from pair (50, 25), 320 pairs wide and 180 rows high.
cv::Mat CropNv12(const cv::Mat& planes, cv::Rect r) {
  const int rows = planes.rows * 2 / 3;
  cv::Mat out(r.height * 3 / 2, r.width, CV_8UC1);
  planes(r).copyTo(out.rowRange(0, r.height));
  // Two channels make one element a UV pair. The header shares memory with out, and copyTo fills
  // it in place only because size and type match the source; otherwise it would allocate a new
  // matrix and leave out's chroma unset.
  cv::Mat out_pairs = out.rowRange(r.height, out.rows).reshape(2);
  planes.rowRange(rows, planes.rows)
      .reshape(2)(cv::Rect(r.x / 2, r.y / 2, r.width / 2, r.height / 2))
      .copyTo(out_pairs);
  return out;
}

// Largest difference in any channel. Pictures of different size or type give 256, one more than
// 8-bit values can differ by, so a mismatch fails whatever the tolerance. The reshape to one
// channel is needed because minMaxLoc asks for positions only in single-channel data.
int MaxDifference(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return 256;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  double m = 0;
  cv::minMaxLoc(difference.reshape(1), nullptr, &m);
  return static_cast<int>(m);
}

class MFBlitTest : public ZeCalculatorTest {
 protected:
  // Starts from a new node each time. The crop types are set before Open because an unknown one is
  // refused there, not at the first frame.
  void OpenBlit(const char* input_crop_type = "xywh", const char* output_crop_type = "xywh") {
    Reset();
    Create("varkon::MFBlitCalculator");
    SetString("input_crop_type", input_crop_type);
    SetString("output_crop_type", output_crop_type);
    ASSERT_TRUE(Open().ok());
  }
  // Counts views alive now, not views ever made, so a test takes a count first and looks at the
  // change from it.
  int64_t InputViews() const { return platform::LiveObjects("ID3D11VideoProcessorInputView"); }
};

TEST_F(MFBlitTest, Nv12IntoAnOpenOutputTakesTheTargetSizeAndFormatAndMatchesOpencv) {
  // 1620 rows are 1080 of luma and 540 of chroma, a 1920 x 1080 frame.
  const cv::Mat planes = Smooth(1620, 1920, CV_8UC1, 7);
  OpenBlit();
  const auto in = D3D11Nv12(&context_, planes);
  const auto out = OpenFrame();
  SetMemory("frame_in", in);
  SetMemory("frame_out", out);
  // Sizes are height first here, while the crop is x, y, width, height. The 640 x 360 crop is
  // therefore doubled in both directions.
  SetList("target_size", {720, 1280});
  SetString("target_format", "bgra");
  SetList("input_crop", {100, 50, 640, 360});
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(out->shape, Shape({720, 1280}));
  EXPECT_EQ(out->format, MemoryFormat::kBgra);
  EXPECT_THAT(log_.Matching("Blit target size [720,1280]"), SizeIs(1));
  EXPECT_EQ(out->GetNewestView()->GetDeviceType(), DeviceType::kD3d11);
  cv::Mat converted, expected;
  // The crop comes before the resize, so the reference can't blend in pixels from outside the
  // rectangle. Converting before resizing is part of the reference too; a tolerance of 2 levels
  // covers rounding.
  cv::cvtColor(CropNv12(planes, {100, 50, 640, 360}), converted, cv::COLOR_YUV2BGRA_NV12);
  cv::resize(converted, expected, {1280, 720}, 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(MaxDifference(Read(out), expected), 2);

  // Again: the processor and the input view are reused.
  const int64_t processors = platform::CreatedObjects("ID3D11VideoProcessor");
  // Totals of objects created are compared, since a live count would also stay equal if one object
  // were released and another made.
  const int64_t views = platform::CreatedObjects("ID3D11VideoProcessorInputView");
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(platform::CreatedObjects("ID3D11VideoProcessor"), processors);
  EXPECT_EQ(platform::CreatedObjects("ID3D11VideoProcessorInputView"), views);
}

TEST_F(MFBlitTest, CropFormsGiveTheirRectangles) {
  // The log prints corners: xywh turns 640 and 360 into 100 + 640 = 740 and 50 + 360 = 410, while
  // xyxy passes them through. With keep_ratio the 100-wide crop grows to the target's 640:360, 540
  // * 640 / 360 = 960. Three values are no rectangle, and the run still succeeds without a crop
  // line.
  const struct {
    const char* type;
    std::vector<double> crop;
    bool keep_ratio;
    const char* source;  // null: the whole frame
  } cases[] = {
      {"xywh", {100, 50, 640, 360}, false, "Blit input crop [100,50,740,410]"},
      {"xyxy", {100, 50, 640, 360}, false, "Blit input crop [100,50,640,360]"},
      {"xyxy", {0, 0, 100, 540}, true, "Blit input crop [0,0,960,540]"},
      {"xywh", {100, 50, 640}, false, nullptr},
  };
  const cv::Mat planes = Smooth(1620, 1920, CV_8UC1, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source ? c.source : "three values");
    OpenBlit(c.type);
    // Cleared for each case so that the count of one covers this run only.
    log_.Clear();
    SetMemory("frame_in", D3D11Nv12(&context_, planes));
    SetMemory("frame_out", OpenFrame());
    SetList("target_size", {360, 640});
    SetList("input_crop", c.crop);
    SetBool("keep_ratio", c.keep_ratio);
    ASSERT_TRUE(Run().ok());
    if (c.source != nullptr) {
      EXPECT_THAT(log_.Matching(c.source), SizeIs(1));
    } else {
      EXPECT_THAT(log_.Matching("Blit input crop"), IsEmpty());
    }
  }
  // The output crop is read the same way.
  OpenBlit("xywh", "xyxy");
  log_.Clear();
  SetMemory("frame_in", D3D11Nv12(&context_, planes));
  SetMemory("frame_out", OpenFrame());
  // The two crop types differ on purpose: read as xywh, these values would end at [120,240].
  SetList("output_crop", {10, 20, 110, 220});
  ASSERT_TRUE(Run().ok());
  EXPECT_THAT(log_.Matching("Blit output crop [10,20,110,220]"), SizeIs(1));
}

TEST_F(MFBlitTest, TheInputViewCacheIsEmptiedOnceItHoldsMoreThanTen) {
  OpenBlit();
  const int64_t before = InputViews();
  std::vector<int64_t> counts;
  // Keeping the textures alive gives each its own address, so every run needs a new view.
  std::vector<std::shared_ptr<MemoryObject>> inputs;  // every texture stays alive
  const auto out = OpenFrame();
  for (int i = 0; i < 12; ++i) {
    inputs.push_back(D3D11Nv12(&context_, RandomMat(96, 64, CV_8UC1, i)));
    SetMemory("frame_in", inputs.back());
    SetMemory("frame_out", out);
    ASSERT_TRUE(Run().ok());
    counts.push_back(InputViews() - before);
  }
  // The size is checked before the new view is added: the eleventh run finds ten and makes eleven,
  // the twelfth finds eleven, empties the cache and is left with its own view.
  EXPECT_EQ(counts[9], 10);
  EXPECT_EQ(counts[10], 11);
  EXPECT_EQ(counts[11], 1);
  CloseNode();
  // Closing the node must release the remaining view as well.
  EXPECT_EQ(InputViews(), before);
}

TEST_F(MFBlitTest, EachOutputTextureAndEachNewInputTextureGetsItsOwnView) {
  OpenBlit();
  const cv::Mat a = RandomMat(96, 64, CV_8UC1, 1), b = RandomMat(96, 64, CV_8UC1, 2);
  const auto out1 = MakeFrame({64, 64}, MemoryFormat::kNv12);
  const auto out2 = MakeFrame({64, 64}, MemoryFormat::kNv12);
  SetMemory("frame_in", D3D11Nv12(&context_, a));
  SetMemory("frame_out", out1);
  ASSERT_TRUE(Run().ok());
  // The first input is gone; a new texture, perhaps at its address, is another frame.
  SetMemory("frame_in", D3D11Nv12(&context_, b));
  SetMemory("frame_out", out2);
  ASSERT_TRUE(Run().ok());
  // Both outputs are read after the second blit, so a stale output view would show as b in out1,
  // and a stale input view as a in out2. Equality is exact because size and format don't change.
  EXPECT_TRUE(SameMat(Read(out1), a));
  EXPECT_TRUE(SameMat(Read(out2), b));
}

TEST_F(MFBlitTest, RefusalsNameTheirCause) {
  Reset();
  Create("varkon::MFBlitCalculator");
  SetString("input_crop_type", "cxywh");
  // The box type is refused at Open, before there is a frame.
  EXPECT_EQ(Open().code(), -3);
  EXPECT_THAT(log_.Matching("Invalid box type: cxywh"), Not(IsEmpty()));

  OpenBlit();
  SetMemory("frame_in", nullptr);
  SetMemory("frame_out", OpenFrame());
  const Status missing = Run();
  EXPECT_EQ(missing.code(), -9) << "a frame without memory fails the frame, not the set-up";
  EXPECT_THAT(log_.Matching("Can't get memory!"), Not(IsEmpty()));

  // Two pictures in one frame are refused by shape, with a code of their own.
  SetMemory("frame_in", MakeFrame({2, 48, 64}, MemoryFormat::kBgra));
  const Status shape = Run();
  EXPECT_EQ(shape.code(), -3);
  EXPECT_THAT(log_.Matching("Wrong frame shape: [2,48,64]"), Not(IsEmpty()));

  SetMemory("frame_in", D3D11Nv12(&context_, RandomMat(96, 64, CV_8UC1, 3)));
  // The same node goes on after each refusal; here the failing call is the blit itself, which
  // reports -9.
  platform::SetEntryPointFailure("ID3D11VideoContext::VideoProcessorBlt", E_INVALIDARG, 1);
  const Status blit = Run();
  EXPECT_EQ(blit.code(), -9);
  EXPECT_THAT(log_.Matching("Failed VideoProcessorBlt E_INVALIDARG"), Not(IsEmpty()));
  platform::SetEntryPointFailure("ID3D11VideoDevice::CreateVideoProcessorEnumerator", E_FAIL, 1);
  SetMemory("frame_out", OpenFrame());
  // The new target size forces the processor to be set up again. With unchanged sizes the kept one
  // would be used and the failing enumerator call never reached.
  SetList("target_size", {32, 32});
  const Status enumerator = Run();
  EXPECT_EQ(enumerator.code(), -8);
  EXPECT_THAT(log_.Matching("Failed CreateVideoProcessorEnumerator"), Not(IsEmpty()));
  platform::ResetEntryPoints();
  EXPECT_TRUE(Run().ok()) << "a failed set-up is made again on the next frame";
}

// A device layered on Direct3D 12 offers no video processing: the blit does not open.
TEST(MFBlitOpenTest, ADeviceWithoutVideoProcessingFailsOpen) {
  using Microsoft::WRL::ComPtr;
  ComPtr<ID3D12Device> device12;
  ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&device12)), S_OK);
  const D3D12_COMMAND_QUEUE_DESC queue_desc = {D3D12_COMMAND_LIST_TYPE_DIRECT, 0,
                                               D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ComPtr<ID3D12CommandQueue> queue;
  ASSERT_EQ(device12->CreateCommandQueue(&queue_desc, IID_PPV_ARGS(&queue)), S_OK);
  // The layered device takes its queues as an array of IUnknown pointers and submits its work
  // through them.
  IUnknown* queues[] = {queue.Get()};
  ComPtr<ID3D11Device> layered;
  ASSERT_EQ(D3D11On12CreateDevice(device12.Get(), 0, nullptr, 0, queues, 1, 0,
                                  layered.GetAddressOf(), nullptr, nullptr),
            S_OK);
  {
    // Declared in an inner block so that node, log and context are destroyed, in that order,
    // before the devices and queue they rest on.
    Context context(layered.Get());
    LogCapture log;
    CalculatorHarness node;
    ASSERT_TRUE(node.Create("varkon::MFBlitCalculator").ok());
    ASSERT_TRUE(node.interface.SetContext(&context).ok());
    // The video interface is queried while opening, so the failure shows without any frame being
    // set.
    EXPECT_EQ(node.calculator->SetupInterfaceAndOpen(&node.interface).code(), -8);
    EXPECT_THAT(log.Matching("Can't query video device! E_NOINTERFACE"), Not(IsEmpty()));
    (void)node.calculator->Close(&node.interface);
  }
}

TEST_F(MFBlitTest, TheSmartResizeBlitsFramesLastWrittenOnDirect3D11) {
  Reset();
  Create("varkon::SmartResizeCalculator");
  SetList("target_size", {360, 640});
  SetString("target_format", "rgba");
  ASSERT_TRUE(Open().ok());
  const cv::Mat planes = Smooth(1080, 1280, CV_8UC1, 9);
  // The call count proves which path ran: the pixels alone could also come from another resize.
  // The input's newest data must be on Direct3D 11, which D3D11Nv12 sees to.
  const int64_t blits = platform::EntryPointCalls("ID3D11VideoContext::VideoProcessorBlt");
  const auto out = OpenFrame();
  SetMemory("frame_in", D3D11Nv12(&context_, planes));
  SetMemory("frame_out", out);
  ASSERT_TRUE(Run().ok());
  EXPECT_EQ(platform::EntryPointCalls("ID3D11VideoContext::VideoProcessorBlt"), blits + 1);
  EXPECT_EQ(out->GetNewestView()->GetDeviceType(), DeviceType::kD3d11);
  cv::Mat converted, expected;
  cv::cvtColor(planes, converted, cv::COLOR_YUV2RGBA_NV12);
  // No crop is set, so the whole 1280 x 720 picture is halved.
  cv::resize(converted, expected, {640, 360}, 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(MaxDifference(Read(out), expected), 2);
}

}  // namespace
}  // namespace varkon::testing
