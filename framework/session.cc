#include "framework/session.h"

#include <exception>
#include <future>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "framework/compute_graph.h"
#include "framework/make_status.h"
#include "framework/scheduler.h"
#include "framework/statusor.h"
#include "framework/task_cpu.h"
#include "framework/track.h"
#include "logging/log.h"
#include "profiling/profiler.h"
#include "utils/split_string.h"

namespace varkon {

namespace {
constexpr uint64_t kBridgeCapacity = 2;

using BridgeMap = std::unordered_map<Session::SessionImpl*, std::vector<std::string>>;

// The node and port tag of "key:tag"; no node for a name without a known key.
std::pair<CalculatorNode*, std::string> FindPort(const ComputeGraph& graph, std::string_view name) {
  const std::vector<std::string> pieces = SplitString(name, ":");
  if (pieces.size() < 2) return {nullptr, {}};
  CalculatorNode* node = graph.GetNode(pieces[0]);
  if (node == nullptr || node->GetInterface() == nullptr) return {nullptr, {}};
  return {node, pieces[1]};
}

Status PortNotFound(std::string_view name) {
  return MakeStatus<StatusCode::kObjectNotFound>("{} names no node port", name);
}

std::unordered_map<std::string, std::weak_ptr<DataPacket>> Unbridged(
    std::unordered_map<std::string, std::weak_ptr<DataPacket>> ports, const BridgeMap& bridged) {
  for (const auto& [partner, names] : bridged) {
    for (const std::string& name : names) ports.erase(name);
  }
  return ports;
}
}  // namespace

class Session::SessionImpl {
 public:
  ~SessionImpl();

  Status Load(std::string_view config);
  Status Initialize(Context* context);
  Status Run(const RunOptions& options);
  Status Shutdown();
  Status Unload();
  Status Bridge(SessionImpl& other, std::string_view output, std::string_view input);
  Status Unbridge(SessionImpl& other);
  Status Clear();

  std::unordered_map<std::string, std::weak_ptr<DataPacket>> GetInputs() const {
    return Unbridged(graph.GetInputs(), bridged_inputs);
  }
  std::unordered_map<std::string, std::weak_ptr<DataPacket>> GetOutputs() const {
    return Unbridged(graph.GetOutputs(), bridged_outputs);
  }

  // Declared first so that the scheduler goes first: its tasks are waited for while the
  // nodes they work for still exist.
  ComputeGraph graph{false};
  Scheduler scheduler{kDefaultSchedulerConfig};

 private:
  // Removes the bridges with the other session on both sides. The map entries go even
  // when a port cannot be disconnected, so neither side keeps a pointer to the other;
  // the first failure is returned.
  Status unbridgeInternal(SessionImpl& other);
  Status Disconnect(const std::vector<std::string>& names, bool outputs);

  bool loaded_ = false;
  uint64_t frame_counter_ = 0;
  BridgeMap bridged_outputs;
  BridgeMap bridged_inputs;
};

Session::SessionImpl::~SessionImpl() {
  Unload();
  // Unload can stop early; the partners must still forget this session.
  BridgeMap partners = bridged_outputs;
  partners.insert(bridged_inputs.begin(), bridged_inputs.end());
  for (auto& [partner, names] : partners) unbridgeInternal(*partner);
}

Status Session::SessionImpl::Load(std::string_view config) {
  if (!loaded_) {
    // A failed load leaves its nodes behind, which would clash with the new ones.
    if (!graph.vertices().empty()) {
      scheduler.Stop();
      graph.Close();
    }
    // Unloading stopped the scheduler; a reloaded session runs like a new one.
    scheduler.Start();
  }
  VARKON_RETURN_IF_ERROR(graph.OpenFromConfig(config));
  loaded_ = true;
  return Status();
}

// Each failure is logged once, where it is returned: by the failed-check convention with
// the site of Initialize, an opening failure by its own line.
Status Session::SessionImpl::Initialize(Context* context) {
  // A graph that failed to load has no nodes to walk: that is no success.
  if (!loaded_) return MakeStatus<StatusCode::kInvalidCall>("Session has no loaded graph");
  for (CalculatorNode* node : graph.GetOrder()) {
    // A calculator that throws anywhere in its start-up fails the session, not the process.
    try {
      VARKON_LOG(kLogDebug, "Initializing node {}...", node->GetName());
      Interface* interface = node->GetInterface();
      if (interface == nullptr) {
        VARKON_RETURN_IF_ERROR(
            MakeStatus<StatusCode::kInvalidCall>("Node {} has no calculator", node->GetName()));
      }
      VARKON_RETURN_IF_ERROR(interface->SetContext(context));
      if (!interface->Recv().ok()) {
        VARKON_LOG(kLogWarn, "Recv error during node initializing can be ignored.");
      }
      if (const Status opened = node->OpenNode(); !opened.ok()) {
        VARKON_LOG(kLogError, "{} failed to open: {}", node->GetName(), opened);
        return opened;
      }
      if (node->IsGate()) VARKON_RETURN_IF_ERROR(node->SetupGate(graph));
      if (interface->IsAsync()) {
        // Never launched: it only lets the first send carry a producing task.
        auto placeholder = std::make_shared<TaskCPU>(std::packaged_task<void()>([] {}));
        VARKON_RETURN_IF_ERROR(interface->BindTask(std::move(placeholder)));
      }
      VARKON_RETURN_IF_ERROR(interface->Send());
      // The packets just sent refer to a task that no longer exists, which counts as done.
      interface->BindTask(nullptr);
      VARKON_LOG(kLogDebug, "Node {} initialized done.", node->GetName());
    } catch (const std::exception& e) {
      VARKON_LOG(kLogError, "Exception on initializing {}", node->GetName());
      return MakeStatus<StatusCode::kCalculatorInitFailed>("{}", e.what());
    } catch (...) {
      VARKON_LOG(kLogError, "Exception on initializing {}", node->GetName());
      return MakeStatus<StatusCode::kCalculatorInitFailed>("unknown exception");
    }
  }
  // Picks up what came over feedback connections from nodes later in the order.
  for (CalculatorNode* node : graph.GetOrder()) {
    if (Interface* interface = node->GetInterface()) interface->Recv();
  }
  VARKON_RETURN_IF_ERROR(scheduler.StaticOptimize(graph));
  frame_counter_ = 0;
  return Status();
}

Status Session::SessionImpl::Run(const RunOptions& options) {
  if (!loaded_) return MakeStatus<StatusCode::kInvalidCall>("Session has no loaded graph");
  scheduler.SetConfig(options.scheduler_config);
  if (ShouldLog(kLogDebug)) {
    VARKON_LOG(kLogDebug, "Begin frame {} {}", graph.GetTag(), frame_counter_);
    ++frame_counter_;
  }
  scheduler.Begin(options);
  VARKON_LOG(kLogTrace, "Scheduling {}", graph.GetTag());
  VARKON_RETURN_IF_ERROR(scheduler.schedule(graph));
  VARKON_LOG(kLogTrace, "End frame {}", graph.GetTag());
  return scheduler.End();
}

Status Session::SessionImpl::Shutdown() {
  for (CalculatorNode* node : graph.GetOrder()) VARKON_RETURN_IF_ERROR(node->CloseNode());
  Profiler::GetInstance().Report();
  return Status();
}

Status Session::SessionImpl::Unload() {
  if (!loaded_) return Status();
  try {
    VARKON_LOG(kLogInfo, "Session Unloading");
    for (const BridgeMap* map : {&bridged_outputs, &bridged_inputs}) {
      const BridgeMap copy = *map;
      for (const auto& [partner, names] : copy) {
        try {
          VARKON_RETURN_IF_ERROR(unbridgeInternal(*partner));
        } catch (const std::exception& e) {
          VARKON_LOG(kLogError, "Unbridge {} error: {}", fmt::join(names, ","), e.what());
        }
      }
    }
  } catch (const std::exception& e) {
    VARKON_LOG(kLogError, "Unload error: {}", e.what());
  }
  loaded_ = false;
  scheduler.Stop();
  return graph.Close();
}

Status Session::SessionImpl::Bridge(SessionImpl& other, std::string_view output,
                                    std::string_view input) {
  VARKON_LOG(kLogDebug, "bridging {}/{} -> {}/{}", graph.GetTag(), output, other.graph.GetTag(),
             input);
  if (GetOutputs().count(std::string(output)) == 0) {
    return MakeStatus<StatusCode::kInvalidArguments>("Must bridge between an input and an output!");
  }
  if (other.GetInputs().count(std::string(input)) == 0) {
    return MakeStatus<StatusCode::kInvalidArguments>("{} is not an input port of bridged session",
                                                     input);
  }
  const auto [from, from_tag] = FindPort(graph, output);
  const auto [to, to_tag] = FindPort(other.graph, input);
  if (from == nullptr) return PortNotFound(output);
  if (to == nullptr) return PortNotFound(input);
  auto track = std::make_shared<Track>(kBridgeCapacity);
  VARKON_RETURN_IF_ERROR(from->GetInterface()->SetOutputTrack(from_tag, track));
  if (const Status attached = to->GetInterface()->SetInputTrack(to_tag, track); !attached.ok()) {
    // An unbridged graph output feeds no other track, so this removes only the new one.
    from->GetInterface()->SetOutputTrack(from_tag, nullptr);
    VARKON_RETURN_IF_ERROR(attached);
  }
  bridged_outputs[&other].emplace_back(output);
  other.bridged_inputs[this].emplace_back(input);
  return Status();
}

Status Session::SessionImpl::Unbridge(SessionImpl& other) {
  if (!bridged_outputs.contains(&other) && !bridged_inputs.contains(&other)) {
    return MakeStatus<StatusCode::kObjectNotFound>("This session is not bridged!");
  }
  return unbridgeInternal(other);
}

Status Session::SessionImpl::Disconnect(const std::vector<std::string>& names, bool outputs) {
  Status result;
  const auto ports = outputs ? GetOutputs() : GetInputs();
  for (const std::string& name : names) {
    if (!ports.contains(name)) continue;
    const auto [node, tag] = FindPort(graph, name);
    Status status = node == nullptr ? PortNotFound(name)
                    : outputs       ? node->GetInterface()->SetOutputTrack(tag, nullptr)
                                    : node->GetInterface()->SetInputTrack(tag, nullptr);
    if (!status.ok()) {
      internal::LogCheckFailure(status);
      if (result.ok()) result = status;
    }
  }
  return result;
}

Status Session::SessionImpl::unbridgeInternal(SessionImpl& other) {
  for (BridgeMap* map : {&bridged_outputs, &bridged_inputs}) {
    const auto it = map->find(&other);
    if (it == map->end()) continue;
    const std::vector<std::string> names = std::move(it->second);
    map->erase(it);
    const Status disconnected = Disconnect(names, map == &bridged_outputs);
    const Status mirrored = other.unbridgeInternal(*this);
    VARKON_RETURN_IF_ERROR(disconnected);
    return mirrored;
  }
  return Status();
}

Status Session::SessionImpl::Clear() {
  const std::deque<CalculatorNode*> order = graph.GetOrder();
  Status result;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    CalculatorBase* calculator = (*it)->GetCalculator();
    if (calculator == nullptr) continue;
    if (const Status status = calculator->Clear((*it)->GetInterface()); !status.ok()) {
      result = status;
    }
  }
  return result;
}

Session::Session() : impl_(std::make_unique<SessionImpl>()) {}
Session::~Session() = default;

Status Session::Load(std::string_view config) { return impl_->Load(config); }
Status Session::Initialize(Context* context) { return impl_->Initialize(context); }
Status Session::Run(RunOptions options) { return impl_->Run(options); }
Status Session::Shutdown() { return impl_->Shutdown(); }
Status Session::Unload() { return impl_->Unload(); }
Status Session::Bridge(Session& other, std::string_view output, std::string_view input) {
  return impl_->Bridge(*other.impl_, output, input);
}
Status Session::Unbridge(Session& other) { return impl_->Unbridge(*other.impl_); }
Status Session::Clear() { return impl_->Clear(); }

std::shared_ptr<DataPacket> Session::GetInput(std::string_view name) const {
  return impl_->graph.GetInput(name);
}
std::shared_ptr<DataPacket> Session::GetOutput(std::string_view name) const {
  return impl_->graph.GetOutput(name);
}
std::unordered_map<std::string, std::weak_ptr<DataPacket>> Session::GetInputs() const {
  return impl_->GetInputs();
}
std::unordered_map<std::string, std::weak_ptr<DataPacket>> Session::GetOutputs() const {
  return impl_->GetOutputs();
}

const ComputeGraph& Session::graph() const { return impl_->graph; }
const Scheduler& Session::scheduler() const { return impl_->scheduler; }

}  // namespace varkon
