// ZeSubgraph: a precompiled graph of GPU kernels described by JSON, loaded once (constants
// uploaded, kernels made, fixed arguments set) and recorded per frame into one command list
// over the frame's input and output memories.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "framework/status.h"
#include "level_zero/ze_api.h"
#include "memory/memory_object.h"
#include "support/ze_profiler.h"

namespace varkon {

class Context;

// One per node; LoadGraph during initialisation, BuildCommandList per frame on the caller's
// thread. In debug mode buffers are shared allocations and every launch signals a timestamp
// event, so that DumpDebugInfo can read the scratch buffers and the kernel durations once the
// submitted list has completed. The context must outlive the runner. Destruction waits at most
// 10 s for submitted work; past that it releases nothing.
class ZeSubgraph {
 public:
  static constexpr uint32_t kProfiledKernels = 256;

  // Throws the fatal exception when the context has no Level Zero device.
  ZeSubgraph(Context* context, bool debug);
  ~ZeSubgraph();
  ZeSubgraph(const ZeSubgraph&) = delete;
  ZeSubgraph& operator=(const ZeSubgraph&) = delete;

  // graph: inline JSON beginning with "{" or the path of a regular JSON file of at most
  // 256 MiB; domain: the program name the kernels are registered under. Every memory argument
  // must be a constant, a mutant or a binding: a launch with an argument unset is refused
  // here, as are ids shared by constants and mutants, kernels named twice, launches of more
  // than 2^26 groups, and a constant of another kind than its argument's "type" (one naming
  // "IMAGE" takes an image, any other a buffer).
  Status LoadGraph(const std::string& graph, const std::string& domain);
  Status BuildCommandList(std::vector<std::shared_ptr<MemoryObject>> inputs,
                          std::vector<std::shared_ptr<MemoryObject>> outputs);
  ze_command_list_handle_t GetCommandList() const { return command_list_; }
  // Writes the mutants under <temp>/tevro_debug/online and the kernel durations as "[GPU/C]"
  // and "[GPU/G]" samples of the process profiler.
  Status DumpDebugInfo();

 private:
  Status allocateData();
  Status createKernels(const std::string& domain);
  Status setArguments();
  Status checkArgumentsSet() const;
  Status setMutableArguments(const std::vector<std::shared_ptr<MemoryObject>>& inputs,
                             const std::vector<std::shared_ptr<MemoryObject>>& outputs);
  Status freeData();

  bool debug_;
  Context* context_;
  ze_device_handle_t device_ = nullptr;
  ze_context_handle_t ze_context_ = nullptr;
  ze_command_queue_handle_t queue_ = nullptr;
  Json::Value description_;
  ze_command_list_handle_t command_list_ = nullptr;
  std::map<std::string, ze_kernel_handle_t> kernels_;
  std::map<uint64_t, void*> data_;
  std::map<uint64_t, std::string> data_kinds_;
  std::map<uint64_t, uint64_t> mutant_sizes_;
  ZeProfiler<kProfiledKernels> profiler_;
  std::map<uint32_t, std::string> kernel_names_;
};

}  // namespace varkon
