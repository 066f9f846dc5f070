// ZeSubgraphOnlineCalculator: one precompiled GPU kernel graph (ZeSubgraph) as a node. Up to
// four input and four output memories go to the graph in port order; the command list is
// recorded on every frame, or on the first "rebuild_commandlist" frames only and re-submitted
// unchanged afterwards. ZeSubgraphAsyncCalculator is the same node under the asynchronous
// contract.
//
// Ports: inputs "graph" (inline JSON, a "ssr://" link of the feature database, or a file
// under the library's directory, where the database lives), "domain" (program name of the
// kernels, "ze"), "debug" (false), "rebuild_commandlist" (0: every frame), "input_0" to
// "input_3"; outputs "output_0" to "output_3". Example:
//   {"tag": "net", "type": "varkon::ZeSubgraphOnlineCalculator",
//    "inputs": {"graph": "ssr://segnet_graph", "domain": "segnet", "rebuild_commandlist": 1}}
//
// A re-submitted list still names the memories of its last recording: when the memory behind
// any port has changed since (another object, or the host rebound the object's memory), the
// list is recorded again first. In debug mode every frame runs at once, is waited for and
// dumped, and the task bound is one with nothing left to run.
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "calculators/zero/ze_subgraph.h"
#include "command/task_l0.h"
#include "database/feature_database.h"
#include "database/module_directory.h"
#include "device/context.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "framework/non_task.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon {
namespace {

namespace fs = std::filesystem;

constexpr int kPorts = 4;
constexpr auto kDebugWait = std::chrono::milliseconds(2000);

// What the description is, for ZeSubgraph::LoadGraph: inline JSON as it is, a link's blob
// as text, a file path only inside `root`. Anything else would let a configuration read
// files of its choosing.
StatusOr<std::string> ResolveGraph(const std::string& graph, const fs::path& root) {
  if (graph.empty() || graph.front() == '{') return graph;
  if (IsResourceUrl(graph)) {
    uint64_t size = 0;
    const uint8_t* data = ResolveResourceUrl(graph, &size);
    if (data == nullptr || size == 0 || data[0] != '{') {
      return MakeStatus<StatusCode::kObjectNotFound>("graph {} is no kernel-graph resource",
                                                     graph);
    }
    return std::string(reinterpret_cast<const char*>(data), size);
  }
  std::error_code error;
  const fs::path base = fs::weakly_canonical(root, error);
  const fs::path path = fs::weakly_canonical(base / graph, error);
  const auto [end, unused] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  if (error || base.empty() || end != base.end()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>(
        "graph {} is outside the configuration's directory {}", graph, base.string());
  }
  return path.string();
}

class ZeSubgraphOnlineCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "inputs": {
      "graph": "", "domain": "ze", "debug": false, "rebuild_commandlist": 0,
      "input_0": {"layout": "nchw"}, "input_1": {"layout": "nchw"},
      "input_2": {"layout": "nchw"}, "input_3": {"layout": "nchw"}
    },
    "outputs": {
      "output_0": {"layout": "nchw"}, "output_1": {"layout": "nchw"},
      "output_2": {"layout": "nchw"}, "output_3": {"layout": "nchw"}
    }
  })";

  ~ZeSubgraphOnlineCalculator() override = default;

  Status Open(Interface* interface) override {
    device_ = context_of(interface)->GetDeviceHandle(DeviceType::kL0).value();
    const std::string graph = interface->Get("graph")->ToString();
    const std::string domain = interface->Get("domain")->ToString();
    const bool debug = interface->Get("debug")->AsBool();
    subgraph_ = std::make_unique<ZeSubgraph>(context_of(interface), debug);
    countdown_ = interface->Get("rebuild_commandlist")->AsInt();
    if (countdown_ == 0) countdown_ = -1;
    recorded_.clear();
    StatusOr<std::string> resolved = ResolveGraph(graph, GetModuleDirectory());
    if (!resolved.ok()) return resolved.status();
    return subgraph_->LoadGraph(*resolved, domain);
  }

  Status Process(Interface* interface) override {
    if (!subgraph_) return MakeStatus<StatusCode::kInvalidCall>("kernel graph not loaded");
    const bool debug = interface->Get("debug")->AsBool();
    std::vector<std::shared_ptr<MemoryObject>> inputs, outputs;
    for (int i = 0; i < kPorts; ++i) {
      inputs.push_back(GetInputObject(interface, fmt::format("input_{}", i)));
      outputs.push_back(GetInputObject(interface, fmt::format("output_{}", i)));
    }
    std::vector<Binding> bindings = bindingsOf(interface, inputs, outputs);
    const bool rebound = countdown_ == 0 && bindings != recorded_;
    if (countdown_ != 0 || rebound) {
      if (rebound) VARKON_LOG(kLogDebug, "kernel graph memory changed, recording again");
      const Status built = subgraph_->BuildCommandList(inputs, outputs);
      if (!built.ok()) {
        VARKON_LOG(kLogError, "{}\n @ {}", built, "varkon::ZeSubgraphOnlineCalculator::Process");
        return built;
      }
      // An output's first recording may give it its shape and so its memory.
      recorded_ = bindingsOf(interface, inputs, outputs);
      if (!debug && countdown_ > 0) --countdown_;
    }
    auto task = std::make_shared<TaskL0>(device_.ze_queue, subgraph_->GetCommandList());
    if (debug) {
      (void)task->Launch();
      if (task->state() != TaskState::kRunning) {
        (void)MakeStatus<StatusCode::kInvalidCall>("Task is not running! Current: {}",
                                                   task->state());
      } else {
        (void)task->Finish(kDebugWait);
      }
      (void)subgraph_->DumpDebugInfo();
      // The work is done: the scheduler gets a task with nothing left to run.
      return interface->BindTask(std::make_shared<NonTask>());
    }
    return interface->BindTask(std::move(task));
  }

  Status Close(Interface* /*interface*/) override {
    subgraph_.reset();
    recorded_.clear();
    return Status();
  }

 private:
  // The object and the device memory behind one port; objects without a shape have none yet.
  struct Binding {
    const MemoryObject* object = nullptr;
    uint64_t handle = 0;
    bool operator==(const Binding&) const = default;
  };

  static Context* context_of(Interface* interface) { return interface->GetContext(); }

  static std::vector<Binding> bindingsOf(Interface* interface,
                                         const std::vector<std::shared_ptr<MemoryObject>>& inputs,
                                         const std::vector<std::shared_ptr<MemoryObject>>& outputs) {
    std::vector<Binding> out;
    for (const auto* list : {&inputs, &outputs}) {
      for (const std::shared_ptr<MemoryObject>& memory : *list) {
        Binding binding{memory.get(), 0};
        if (memory && !memory->shape.empty()) {
          if (const auto view = getView<MemoryViewL0>(context_of(interface), memory)) {
            binding.handle = reinterpret_cast<uint64_t>(view->GetNativeHandle());
          }
        }
        out.push_back(binding);
      }
    }
    return out;
  }

  DeviceHandle device_;
  int32_t countdown_ = -1;
  std::unique_ptr<ZeSubgraph> subgraph_;
  std::vector<Binding> recorded_;
};

class ZeSubgraphAsyncCalculator : public ZeSubgraphOnlineCalculator {
 public:
  static constexpr const char* kContract = R"({
    "deferrable": true,
    "async": true,
    "inputs": {
      "graph": "", "domain": "ze", "debug": false, "rebuild_commandlist": 0,
      "input_0": {"layout": "nchw"}, "input_1": {"layout": "nchw"},
      "input_2": {"layout": "nchw"}, "input_3": {"layout": "nchw"}
    },
    "outputs": {
      "output_0": {"layout": "nchw"}, "output_1": {"layout": "nchw"},
      "output_2": {"layout": "nchw"}, "output_3": {"layout": "nchw"}
    }
  })";
};

VARKON_REGISTER_CALCULATOR(ZeSubgraphOnlineCalculator);
VARKON_REGISTER_CALCULATOR(ZeSubgraphAsyncCalculator);

}  // namespace
}  // namespace varkon
