// Logical AND of boolean ports.
//
// AndCalculator: inputs "a", "b" (bool, default true); output "a_and_b". And3Calculator:
// inputs "a", "b", "c"; output "logic_and". FeedbackAndCalculator: input "a" and feedback
// "b"; output "a_and_b". Numbers count as true above 0. Example node:
//   {"tag": "both", "type": "varkon::AndCalculator"} with the graph input {"both:b": false}
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"

namespace varkon {

// Open collects every input packet and the output packet, once: the session opens a node
// once. Process never fails.
class AndCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": true, "b": true}, "outputs": {"a_and_b": true}})";

  Status Open(Interface* interface) override {
    for (const std::string& tag : interface->GetInputTags()) inputs_.push_back(interface->Get(tag));
    const std::set<std::string> outputs = interface->GetOutputTags();
    if (outputs.empty()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Logic and needs an output");
    }
    output_ = interface->Get(*outputs.begin());
    return Status();
  }

  Status Process(Interface* /*interface*/) override {
    bool all = true;
    for (const std::shared_ptr<DataPacket>& input : inputs_) {
      if (!input->AsBool()) {
        all = false;
        break;
      }
    }
    if (output_->bool_value) *output_->bool_value = all;
    return Status();
  }

 private:
  std::vector<std::shared_ptr<DataPacket>> inputs_;
  std::shared_ptr<DataPacket> output_;
};

class And3Calculator : public AndCalculator {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": true, "b": true, "c": true}, "outputs": {"logic_and": true}})";
};

// "b" is a feedback, so it may come from a node that runs later in the frame.
class FeedbackAndCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"a": true}, "feedbacks": {"b": true}, "outputs": {"a_and_b": true}})";

  Status Process(Interface* interface) override {
    const std::shared_ptr<DataPacket> a = interface->Get("a");
    const std::shared_ptr<DataPacket> b = interface->Get("b");
    const std::shared_ptr<DataPacket> out = interface->Get("a_and_b");
    if (out->bool_value) *out->bool_value = a->AsBool() && b->AsBool();
    return Status();
  }
};

VARKON_REGISTER_CALCULATOR(AndCalculator);
VARKON_REGISTER_CALCULATOR(And3Calculator);
VARKON_REGISTER_CALCULATOR(FeedbackAndCalculator);

}  // namespace varkon
