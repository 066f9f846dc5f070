#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "calculators/calculator_registry.h"
#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/memory_copy.h"

namespace varkon {
namespace {

using F = MemoryFormat;
using testing::FrameOf;
using testing::MakeFrame;
using testing::RandomMat;
using testing::Read;
using testing::SameMat;

// What the stand-ins of the device paths did.
std::vector<std::string>& Calls() {
  static std::vector<std::string> calls;
  return calls;
}

// Stand-ins for the Direct3D 11 blit and the Level Zero resize, with the ports their
// contracts share with the smart resize node. They only record what ran.
template <const char* kName>
class StandIn : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "target_size": [], "target_format": "",
               "input_crop": [], "input_crop_type": "xywh",
               "output_crop": [], "output_crop_type": "xywh",
               "keep_ratio": false, "mirror": false},
    "outputs": {"frame_out": {}}
  })";
  // Each instantiation has its own flag, so the two device paths can fail separately. Set it
  // before the node's Open, which is when the inner calculators are made.
  static inline bool open_fails = false;

  Status Open(Interface*) override {
    if (open_fails) return MakeStatus<StatusCode::kCalculatorInitFailed>("{} has no device", kName);
    return OkStatus();
  }
  Status Process(Interface*) override {
    Calls().push_back(std::string(kName) + " process");
    return OkStatus();
  }
  Status Close(Interface*) override {
    Calls().push_back(std::string(kName) + " close");
    // The node's Close must drop this error; CloseClosesEveryInnerCalculator still expects an OK
    // status.
    return MakeStatus<StatusCode::kInternalError>("ignored");
  }
};

constexpr char kBlitName[] = "varkon::MFBlitCalculator";
constexpr char kZeName[] = "varkon::ZeResizeCalculator";
using BlitStandIn = StandIn<kBlitName>;
using ZeStandIn = StandIn<kZeName>;

// A device view that holds a host copy of its contents, so that a CPU read syncs from it.
template <DeviceType kType>
class DeviceStandInView : public MemoryViewBase {
 public:
  static constexpr DeviceType kDeviceType = kType;
  explicit DeviceStandInView(std::weak_ptr<MemoryObject> memory)
      : MemoryViewBase(std::move(memory)) {}

  DeviceType GetDeviceType() const override { return kType; }
  Status Allocate() override {
    // The view refers to its object weakly, so the object must be alive here.
    bytes.resize(memory.lock()->GetByteSize());
    return OkStatus();
  }
  Status Release() override { return OkStatus(); }
  Status sync(std::weak_ptr<MemoryViewBase>) override { return OkStatus(); }
  StatusOr<Memory> Readlock() override { return Record(); }
  StatusOr<Memory> Writelock() override { return Record(); }
  Status unlock(void*) override { return OkStatus(); }
  Status Update(const Memory& host) override {
    CopyMemory(host, Record());
    return OkStatus();
  }
  Status download(const Memory& host) override {
    // The arguments are in the opposite order to Update: here the view's bytes are the source.
    CopyMemory(Record(), host);
    return OkStatus();
  }
  void* NativeHandle() override { return bytes.data(); }
  Status Attach(const Memory&) override { return OkStatus(); }

  std::vector<uint8_t> bytes;

 private:
  Memory Record() {
    // The record borrows the vector's storage, so resizing the vector in Allocate invalidates
    // records handed out earlier.
    Memory record;
    record.data = bytes.data();
    record.size = bytes.size();
    return record;
  }
};

// A gray frame whose newest contents a device of that type wrote.
template <DeviceType kType>
std::shared_ptr<MemoryObject> WrittenBy(const cv::Mat& content) {
  auto frame = MakeFrame({uint64_t(content.rows), uint64_t(content.cols)}, F::kL);
  auto view = getView<DeviceStandInView<kType>>(nullptr, frame);
  EXPECT_NE(view, nullptr);
  // total() counts elements, which equals bytes only for one-byte gray, and the single copy needs
  // a matrix without row padding: 8 x 12 gives 96 bytes.
  std::memcpy(view->bytes.data(), content.data, content.total());
  // Makes this the view that GetNewestView returns, which is what the node switches on.
  EXPECT_TRUE(view->MarkAsNew().ok());
  return frame;
}

class SmartResizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLogLevel(kLogError);
    // The tree's blit and Level Zero resize step aside for the stand-ins in this program.
    if (!StandInsRegistered()) {
      CalculatorRegistry::GetInstance().Unregister(kBlitName);
      CalculatorRegistry::GetInstance().Unregister(kZeName);
    }
    // Registered anew for each test, since TearDown gives both names up again.
    blit_token_ = RegisterCalculatorFactory(
        kBlitName, &internal::MakeCalculatorFactory<BlitStandIn>, __FILE__);
    ze_token_ =
        RegisterCalculatorFactory(kZeName, &internal::MakeCalculatorFactory<ZeStandIn>, __FILE__);
    Calls().clear();
    BlitStandIn::open_fails = false;
    ZeStandIn::open_fails = false;
    // Checked again after registering: if another class still answers to either name, the call log
    // proves nothing, so the test is skipped and not failed.
    if (!StandInsRegistered()) GTEST_SKIP() << "the tree registers the device paths itself";
  }
  void TearDown() override {
    blit_token_.Unregister();
    ze_token_.Unregister();
    SetLogLevel(kLogInfo);
  }

  // The stand-ins are in the registry, not calculators of the same names from the tree.
  static bool StandInsRegistered() {
    for (const char* name : {kBlitName, kZeName}) {
      auto factory = CalculatorRegistry::GetInstance().Create(name);
      if (!factory) return false;
      auto made = factory->Create();
      // A factory that makes nothing also ends here, because dynamic_cast of a null pointer yields
      // null.
      if (!dynamic_cast<BlitStandIn*>(made.get()) && !dynamic_cast<ZeStandIn*>(made.get())) {
        return false;
      }
    }
    return true;
  }

  // Set the failure flags before calling this. The target is 4 rows by 6 columns. Passing "ltrb"
  // as the crop type keeps the OpenCV path from opening, which two tests rely on.
  Status Open(const char* input_crop_type = "xywh") {
    EXPECT_TRUE(calc_.Create("varkon::SmartResizeCalculator").ok());
    *calc_.Port("target_size").list_value = {4, 6};
    *calc_.Port("input_crop_type").string_value = input_crop_type;
    return calc_.calculator->SetupInterfaceAndOpen(&calc_.interface);
  }

  // Runs one frame and tells whether the OpenCV path wrote the resized frame.
  bool ResizedOnCpu(const std::shared_ptr<MemoryObject>& frame, const cv::Mat& content) {
    calc_.Port("frame_in").object_value = frame;
    // A fresh output of unknown shape keeps an earlier frame's pixels from passing the comparison.
    calc_.Port("frame_out").object_value = MakeFrame({}, F::kUnknown);
    EXPECT_TRUE(calc_.Process().ok());
    cv::Mat expected;
    // OpenCV sizes are width first, so {6, 4} matches the target_size of {4, 6}.
    cv::resize(content, expected, {6, 4});
    return SameMat(Read(calc_.Port("frame_out").GetObject()), expected);
  }

  testing::CalculatorHarness calc_;
  RegistrationToken blit_token_;
  RegistrationToken ze_token_;
};

// One opened node takes frames from four kinds of writer in turn, which shows that the path is
// chosen in each Process. A d3d12 writer has no path of its own and falls to OpenCV.
TEST_F(SmartResizeTest, EachFrameGoesToThePathOfItsLastWriter) {
  ASSERT_TRUE(Open().ok());
  const cv::Mat content = RandomMat(8, 12, CV_8UC1, 41);
  EXPECT_TRUE(ResizedOnCpu(FrameOf(content, {8, 12}, F::kL), content));
  EXPECT_TRUE(Calls().empty());

  const struct {
    std::shared_ptr<MemoryObject> frame;
    std::vector<std::string> calls;
  } cases[] = {
      {WrittenBy<DeviceType::kL0>(content), {"varkon::ZeResizeCalculator process"}},
      {WrittenBy<DeviceType::kD3d11>(content), {"varkon::MFBlitCalculator process"}},
      {WrittenBy<DeviceType::kD3d12>(content), {}},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the log holds only this frame's call.
    Calls().clear();
    calc_.Port("frame_in").object_value = c.frame;
    ASSERT_TRUE(calc_.Process().ok());
    EXPECT_EQ(Calls(), c.calls);
  }
  // The d3d12 frame was resized on the CPU after a sync from its writer.
  EXPECT_TRUE(ResizedOnCpu(WrittenBy<DeviceType::kD3d12>(content), content));
  EXPECT_TRUE(Calls().empty());
}

// The slots of the two failed paths stay null, so device-written frames fall back to OpenCV, which
// reads them through a sync from the device view.
TEST_F(SmartResizeTest, WithoutDevicePathsEveryFrameIsResizedOnTheCpu) {
  BlitStandIn::open_fails = true;
  ZeStandIn::open_fails = true;
  ASSERT_TRUE(Open().ok());
  const cv::Mat content = RandomMat(8, 12, CV_8UC1, 42);
  EXPECT_TRUE(ResizedOnCpu(WrittenBy<DeviceType::kL0>(content), content));
  EXPECT_TRUE(ResizedOnCpu(WrittenBy<DeviceType::kD3d11>(content), content));
  EXPECT_TRUE(Calls().empty());
}

TEST_F(SmartResizeTest, NoPathOpenedFailsOpen) {
  BlitStandIn::open_fails = true;
  ZeStandIn::open_fails = true;
  EXPECT_EQ(Open("ltrb"), StatusCode::kCalculatorInitFailed);
}

TEST_F(SmartResizeTest, OnlyADevicePathLeavesCpuFramesUnresized) {
  ASSERT_EQ(Open("ltrb"), Status());
  calc_.Port("frame_in").object_value = FrameOf(RandomMat(8, 12, CV_8UC1, 43), {8, 12}, F::kL);
  EXPECT_EQ(calc_.Process().code(), -1);
  calc_.Port("frame_in").object_value = WrittenBy<DeviceType::kL0>(RandomMat(8, 12, CV_8UC1, 44));
  EXPECT_TRUE(calc_.Process().ok());
}

// With no frame there is no newest view, so the OpenCV path is taken and its status is what the
// node returns.
TEST_F(SmartResizeTest, FrameWithoutMemoryIsRefusedNotDereferenced) {
  ASSERT_TRUE(Open().ok());
  calc_.Port("frame_in").object_value.reset();
  EXPECT_EQ(calc_.Process(), StatusCode::kCalculatorInitFailed);
}

TEST_F(SmartResizeTest, CloseClosesEveryInnerCalculator) {
  ASSERT_TRUE(Open().ok());
  EXPECT_TRUE(calc_.calculator->Close(&calc_.interface).ok());
  // The order follows kInnerNames. The OpenCV calculator is closed too but records nothing.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"varkon::MFBlitCalculator close",
                                               "varkon::ZeResizeCalculator close"}));
}

}  // namespace
}  // namespace varkon
