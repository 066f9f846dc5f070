/*
 * Rewrites a feature's JSON graph so that its network node becomes a calculator that replays
 * preset tensors, and lets a test observe that calculator. The graph text is built once per call;
 * afterwards test and calculator meet only through process-wide state: the tensors to publish, a
 * run counter and the last input, all guarded by one mutex. A test sets the outputs before running
 * the session, then takes the run count or reads the input. That state outlives a session, so
 * counts left by an earlier test must be taken first.
 */
#include "features/testing/feature_graph.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <json/json.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"

namespace varkon {
namespace {

std::mutex& OutputsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<testing::SynthTensor>& Outputs() {
  static std::vector<testing::SynthTensor> outputs;
  return outputs;
}
int& Runs() {
  static int runs = 0;
  return runs;
}
testing::SynthTensor& LastInput() {
  static testing::SynthTensor input;
  return input;
}

// Set on each graph build and read through IsFront, which decides both which nodes go and which
// edges and inputs go with them.
bool keep_front_nodes = false;
// The prefix test matches "net_kernels" but not "network", whose fourth character is "w".
bool IsFront(const std::string& tag) {
  return keep_front_nodes ? tag == "net_kernels" : tag.rfind("net_", 0) == 0;
}

}  // namespace

// Takes input_0 as the network would and publishes the test's tensors.
class StandInNetworkCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"input_0": {}},
    "outputs": {
      "output_0": {"format": "float", "layout": "nchw"},
      "output_1": {"format": "float", "layout": "nchw"}
    }
  })";

  // The lock covers the whole run, so RecordInput must not take it again. With one tensor set,
  // output_1 is left unwritten; tensors past the second are ignored.
  Status Process(Interface* interface) override {
    const std::lock_guard<std::mutex> lock(OutputsMutex());
    ++Runs();
    RecordInput(interface);
    const char* tags[] = {"output_0", "output_1"};
    for (size_t i = 0; i < Outputs().size() && i < 2; ++i) {
      const std::shared_ptr<DataPacket> packet = interface->Get(tags[i]);
      if (!packet || !testing::WriteTensor(packet->GetObject(), Outputs()[i])) {
        return MakeStatus<StatusCode::kInternalError>("stand-in network: {} refused", tags[i]);
      }
    }
    return OkStatus();
  }

 private:
  static void RecordInput(Interface* interface) {
    testing::SynthTensor& input = LastInput();
    // Cleared first, so an input that cannot be read leaves an empty tensor instead of the
    // previous run's.
    input = {};
    const std::shared_ptr<DataPacket> packet = interface->Get("input_0");
    const std::shared_ptr<MemoryObject> object = packet ? packet->GetObject() : nullptr;
    if (!object) return;
    const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(interface->GetContext(), object);
    if (!view) return;
    StatusOr<Memory> memory = view->LockND(false);
    if (!memory.ok()) return;
    const Memory& m = memory.value();
    input.shape = object->shape;
    const auto* floats = static_cast<const float*>(m.data);
    // The raw bytes are taken as floats, which is meaningful only when the front is kept;
    // otherwise input_0 is the camera frame.
    input.values.assign(floats, floats + m.size / sizeof(float));
    (void)view->Unlock(m);
  }
};

VARKON_REGISTER_CALCULATOR(StandInNetworkCalculator);

namespace testing {

std::string FeatureGraphWithStandInNetwork(const std::string& name, bool keep_front) {
  keep_front_nodes = keep_front;
  const char* source = std::getenv("VARKON_TEST_SOURCE_DIR");
  std::ifstream in(std::string(source ? source : ".") + "/features/" + name + ".json");
  Json::Value graph;
  Json::CharReaderBuilder reader;
  std::string errors;
  if (!in || !Json::parseFromStream(reader, in, &graph, &errors)) return "";
  Json::Value calculators(Json::arrayValue), flow(Json::arrayValue);
  for (Json::Value node : graph["calculators"]) {
    if (IsFront(node["tag"].asString())) continue;
    // Only the type changes: the tag stays, so edges naming "network" still resolve.
    if (node["tag"].asString() == "network") node["type"] = "varkon::StandInNetworkCalculator";
    calculators.append(node);
  }
  for (Json::Value edge : graph["flow"]) {
    // Edges into removed nodes go first, so what reaches the next test leaves the front for a node
    // that stays.
    if (IsFront(edge["to"].asString())) continue;
    if (IsFront(edge["from"].asString())) {
      if (edge["to"].asString() != "network" || edge["dst"][0].asString() != "input_0") continue;
      // The stand-in takes the camera frame, so it still runs after what the frame feeds
      // first, the tracker that switches it on.
      edge["from"] = "in";
      edge["src"] = Json::Value(Json::arrayValue);
      edge["src"].append("source");
    }
    flow.append(edge);
  }
  graph["calculators"] = calculators;
  graph["flow"] = flow;
  Json::Value inputs(Json::objectValue);
  for (const std::string& key : graph["inputs"].getMemberNames()) {
    // A key without a colon is taken whole as the tag, since find then returns npos.
    const std::string tag = key.substr(0, key.find(':'));
    if (!IsFront(tag) && tag != "network") inputs[key] = graph["inputs"][key];
  }
  graph["inputs"] = inputs;
  return Json::writeString(Json::StreamWriterBuilder(), graph);
}

SynthTensor StandInNetworkInput() {
  const std::lock_guard<std::mutex> lock(OutputsMutex());
  return LastInput();
}

void SetStandInNetworkOutputs(std::vector<SynthTensor> outputs) {
  const std::lock_guard<std::mutex> lock(OutputsMutex());
  Outputs() = std::move(outputs);
}

// Reading and zeroing under one lock keeps a concurrent run from being lost between them.
int TakeStandInNetworkRuns() {
  const std::lock_guard<std::mutex> lock(OutputsMutex());
  const int runs = Runs();
  Runs() = 0;
  return runs;
}

}  // namespace testing
}  // namespace varkon
