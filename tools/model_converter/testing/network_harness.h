// Test support: runs a converted graph through ZeSubgraph on the CPU driver.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <json/writer.h>
#include <opencv2/core.hpp>

#include "calculators/core/test_frames.h"
#include "calculators/zero/ze_subgraph.h"
#include "command/task_l0.h"
#include "device/context.h"
#include "testing/fetched_data.h"
#include "tools/model_converter/converter.h"

namespace varkon::model_converter::testing {

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The description run once on the planar input [1,3,H,W] with the kernels of `domain`; the
// outputs as float values, in the order in which their ids first appear in "outputs".
inline std::vector<std::vector<float>> RunDescription(Context* context, const Json::Value& description,
                                                      const std::string& domain,
                                                      const std::vector<float>& planar) {
  const std::string text = Json::writeString(Json::StreamWriterBuilder(), description);
  std::vector<std::vector<float>> results;
  ZeSubgraph runner(context, false);
  const Status loaded = runner.LoadGraph(text, domain);
  EXPECT_TRUE(loaded.ok()) << loaded.code();
  if (!loaded.ok()) return results;

  const Json::Value& in = description["inputs"][0]["shape"];
  Shape shape;
  for (const Json::Value& d : in) shape.push_back(d.asUInt64());
  // Tensors are flat buffers, memories of layout "nchw", filled and read as matrices (at most
  // 65535 wide) with rows of the last dimension.
  const uint64_t w = shape[shape.size() - 1];
  const cv::Mat content(static_cast<int>(planar.size() / w), static_cast<int>(w), CV_32F,
                        const_cast<float*>(planar.data()));
  std::shared_ptr<MemoryObject> input = varkon::testing::MakeFrame(
      shape, MemoryFormat::kFloat32, varkon::testing::kAllMutable, MemoryLayout::kNchw);
  varkon::testing::Fill(input, content, {planar.size() / w, w});
  std::vector<std::shared_ptr<MemoryObject>> outputs;
  std::vector<uint64_t> ids;
  for (const Json::Value& o : description["outputs"]) {
    const uint64_t id = o["id"].asUInt64();
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    ids.push_back(id);
    outputs.push_back(varkon::testing::MakeFrame({}, MemoryFormat::kUnknown, varkon::testing::kAllMutable,
                                                 MemoryLayout::kNchw));
  }
  EXPECT_TRUE(runner.BuildCommandList({input}, outputs).ok());
  const DeviceHandle handle = context->GetDeviceHandle(DeviceType::kL0).value();
  auto task = std::make_shared<TaskL0>(handle.ze_queue, runner.GetCommandList());
  EXPECT_TRUE(task->Launch().ok());
  EXPECT_TRUE(task->Finish(std::chrono::milliseconds(60000)).ok());
  for (const std::shared_ptr<MemoryObject>& o : outputs) {
    const uint64_t last = o->shape[o->shape.size() - 1];
    const cv::Mat mat = varkon::testing::Read(o, MemoryFormat::kFloat32, {o->shape.numel() / last, last});
    results.emplace_back(mat.begin<float>(), mat.end<float>());
  }
  return results;
}

// The converted graph (its blob in a file for the run) through RunDescription with the
// embedded "network" program.
inline std::vector<std::vector<float>> RunGraph(Context* context, const ConvertedGraph& graph,
                                                const std::vector<float>& planar) {
  static std::atomic<int> counter{0};
  const std::filesystem::path blob =
      std::filesystem::temp_directory_path() /
      ("varkon_network_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".bin");
  {
    std::ofstream out(blob, std::ios::binary);
    out.write(reinterpret_cast<const char*>(graph.blob.data()),
              static_cast<std::streamsize>(graph.blob.size()));
  }
  Json::Value description = graph.description;
  description["bin"] = blob.string();
  // The runner reads the blob while it loads.
  std::vector<std::vector<float>> results = RunDescription(context, description, "network", planar);
  std::filesystem::remove(blob);
  return results;
}

// Largest absolute difference; infinity for different sizes.
inline float MaxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return INFINITY;
  float m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

}  // namespace varkon::model_converter::testing
