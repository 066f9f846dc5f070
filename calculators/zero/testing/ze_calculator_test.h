// ZeCalculatorTest: one GPU calculator by its registered name on an interface of its own
// contract and a context over the CPU Level Zero driver; Run processes a frame and, like the
// scheduler, submits and waits for the task the frame bound.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/testing/calculator_harness.h"
#include "device/context.h"
#include "framework/task.h"
#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon::testing {

class ZeCalculatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    level_ = GetLogLevel();
    SetLogLevel(kLogTrace);
  }
  void TearDown() override {
    CloseNode();
    SetLogLevel(level_);
  }

  CalculatorHarness& node() { return *node_; }
  // Closes the open calculator and starts over with a new node.
  void Reset() {
    CloseNode();
    node_ = std::make_unique<CalculatorHarness>();
  }
  void CloseNode() {
    if (node_->calculator && opened_) (void)node_->calculator->Close(&node_->interface);
    opened_ = false;
  }

  // Creates the calculator; ports may be set before Open.
  void Create(std::string_view name) {
    ASSERT_TRUE(node().Create(name).ok()) << name;
    ASSERT_TRUE(node().interface.SetContext(&context_).ok());
  }
  // A failed Open is closed too: what it made before failing must not leak.
  Status Open() {
    opened_ = true;
    return node().calculator->SetupInterfaceAndOpen(&node().interface);
  }
  // Process, then the bound task's submission and wait. A failed frame submits nothing.
  Status Run() {
    (void)node().interface.BindTask(nullptr);
    VARKON_RETURN_IF_ERROR(node().calculator->Process(&node().interface));
    const std::shared_ptr<Task> task = node().interface.GetTask();
    if (!task || task->IsNonTask()) return Status();
    VARKON_RETURN_IF_ERROR(task->Launch());
    VARKON_RETURN_IF_ERROR(task->Finish(std::chrono::milliseconds(20000)));
    return Status();
  }

  DataPacket& Port(std::string_view tag) { return node().Port(tag); }
  void SetMemory(std::string_view tag, std::shared_ptr<MemoryObject> memory) {
    Port(tag).object_value = std::move(memory);
  }
  void SetNumber(std::string_view tag, double value) {
    Port(tag).number_value = std::make_shared<double>(value);
  }
  void SetBool(std::string_view tag, bool value) {
    Port(tag).bool_value = std::make_shared<bool>(value);
  }
  void SetString(std::string_view tag, std::string value) {
    Port(tag).string_value = std::make_shared<std::string>(std::move(value));
  }
  void SetList(std::string_view tag, std::vector<double> values) {
    Port(tag).list_value = std::make_shared<std::vector<double>>(std::move(values));
  }

  Context context_{static_cast<ID3D11Device*>(nullptr)};
  std::unique_ptr<CalculatorHarness> node_ = std::make_unique<CalculatorHarness>();
  LogCapture log_;

 private:
  int level_ = kLogInfo;
  bool opened_ = false;
};

// Frames of the tests: NV12 as a (h * 3 / 2) x w byte matrix, RGBA as 8UC4, masks as 32F.
inline std::shared_ptr<MemoryObject> Nv12Frame(const cv::Mat& planes) {
  return FrameOf(planes, {uint64_t(planes.rows * 2 / 3), uint64_t(planes.cols)}, MemoryFormat::kNv12);
}
inline std::shared_ptr<MemoryObject> RgbaFrame(const cv::Mat& pixels) {
  return FrameOf(pixels, {uint64_t(pixels.rows), uint64_t(pixels.cols)}, MemoryFormat::kRgba);
}
inline std::shared_ptr<MemoryObject> FloatFrame(const cv::Mat& values) {
  return FrameOf(values, {uint64_t(values.rows), uint64_t(values.cols)}, MemoryFormat::kFloat32);
}
// An output whose format and shape the calculator chooses.
inline std::shared_ptr<MemoryObject> OpenFrame() {
  return MakeFrame({}, MemoryFormat::kUnknown);
}
inline cv::Mat RandomFloats(int rows, int cols, float lo, float hi, uint64_t seed) {
  cv::Mat mat(rows, cols, CV_32F);
  cv::RNG rng(seed);
  rng.fill(mat, cv::RNG::UNIFORM, lo, hi);
  return mat;
}

}  // namespace varkon::testing
