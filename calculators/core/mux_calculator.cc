// Multiplexers: per frame, "select" decides whether "a" (true) or "b" (false) reaches "y".
//
// Ports: inputs "a", "b", "select" (bool, default true); output "y". The five classes
// differ only in the kind of value they carry. Example node, with its inputs preset among
// the graph's inputs:
//   "calculators": [{"tag": "pick", "type": "varkon::NumberMuxCalculator"}],
//   "inputs": {"pick:a": 3, "pick:b": 7, "pick:select": true}
#include <memory>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framework/non_task.h"
#include "framework/statusor.h"

namespace varkon {

// Keeps nothing between frames: every value lives in the node's port packets. A selected
// value of another kind or memory description fails the frame with Assign's status.
class Multiplexer : public CalculatorBase {
 public:
  Status Open(Interface* interface) override {
    for (const char* tag : {"a", "b", "select"}) {
      if (!interface->HasInput(tag)) {
        return MakeStatus<StatusCode::kInvalidConfiguration>("Interface error!");
      }
    }
    if (!interface->HasOutput("y")) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Interface error!");
    }
    return Status();
  }

  Status Process(Interface* interface) override {
    const std::shared_ptr<DataPacket> a = interface->Get("a");
    const std::shared_ptr<DataPacket> b = interface->Get("b");
    const std::shared_ptr<DataPacket> y = interface->Get("y");
    const bool select = interface->Get("select")->AsBool();
    return y->Assign(select ? *a : *b);
  }
};

class ListMuxCalculator : public Multiplexer {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": [], "b": [], "select": true}, "outputs": {"y": []}})";
};

class MemoryMuxCalculator : public Multiplexer {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": {}, "b": {}, "select": true}, "outputs": {"y": {}}})";
};

class NumberMuxCalculator : public Multiplexer {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": 0, "b": 0, "select": true}, "outputs": {"y": 0}})";
};

class StringMuxCalculator : public Multiplexer {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": "", "b": "", "select": true}, "outputs": {"y": ""}})";
};

// Asynchronous so that it can sit among Level Zero nodes; its work is done within Process,
// so it binds a task that is complete at once.
class ZeMemoryMuxCalculator : public Multiplexer {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": {}, "b": {}, "select": true}, "outputs": {"y": {}},
          "deferrable": true})";

  Status Process(Interface* interface) override {
    VARKON_RETURN_IF_ERROR(Multiplexer::Process(interface));
    return interface->BindTask(std::make_shared<NonTask>());
  }
};

VARKON_REGISTER_CALCULATOR(MemoryMuxCalculator);
VARKON_REGISTER_CALCULATOR(ZeMemoryMuxCalculator);
VARKON_REGISTER_CALCULATOR(NumberMuxCalculator);
VARKON_REGISTER_CALCULATOR(ListMuxCalculator);
VARKON_REGISTER_CALCULATOR(StringMuxCalculator);

}  // namespace varkon
