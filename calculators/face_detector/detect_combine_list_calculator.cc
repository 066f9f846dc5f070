// DetectCombineListCalculator: the detection lists of two sources, source 0's first; a
// source whose packets did not arrive ready in this frame adds nothing.
//
// Ports: inputs "bbox0", "score0", "id0", "lifetime0", "keypoints0", "pose0" and the same
// with "1"; outputs "bbox", "score", "id", "lifetime", "keypoints", "pose".
// Example node:
//   {"tag": "merge", "type": "varkon::DetectCombineListCalculator"}
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/port_binder.h"

namespace varkon {

// Counts are not compared: the lists are joined as they come.
class DetectCombineListCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "bbox0": [], "bbox1": [], "score0": [], "score1": [], "id0": [], "id1": [],
      "lifetime0": [], "lifetime1": [], "keypoints0": [], "keypoints1": [],
      "pose0": [], "pose1": [],
    },
    "outputs": {
      "bbox": [], "score": [], "id": [], "lifetime": [], "keypoints": [], "pose": [],
    }
  })";

  ~DetectCombineListCalculator() override = default;

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "detect_combine_list_calculator.inf");
  }

  Status Process(Interface* /*interface*/) override {
    const Attribute attributes[] = {{&bbox0_, &bbox1_, &bbox_},
                                    {&score0_, &score1_, &score_},
                                    {&id0_, &id1_, &id_},
                                    {&lifetime0_, &lifetime1_, &lifetime_},
                                    {&keypoints0_, &keypoints1_, &keypoints_},
                                    {&pose0_, &pose1_, &pose_}};
    for (const Attribute& attribute : attributes) {
      // Built apart, so that an input sharing its value with the output is read whole.
      std::vector<double> combined;
      for (const std::shared_ptr<DataPacket>* source : {attribute.source0, attribute.source1}) {
        const DataPacket& packet = **source;
        if (packet.state != PacketState::kReady || !packet.list_value) continue;
        combined.insert(combined.end(), packet.list_value->begin(), packet.list_value->end());
      }
      *(*attribute.output)->list_value = std::move(combined);
    }
    return Status();
  }

 private:
  struct Attribute {
    const std::shared_ptr<DataPacket>* source0;
    const std::shared_ptr<DataPacket>* source1;
    const std::shared_ptr<DataPacket>* output;
  };

  std::shared_ptr<DataPacket> bbox0_, bbox1_, id0_, id1_, keypoints0_, keypoints1_, lifetime0_,
      lifetime1_, pose0_, pose1_, score0_, score1_, enable_, bbox_, id_, keypoints_, lifetime_,
      pose_, score_;
  PortBinder binder_{
      "bbox0 , bbox1 , id0 , id1 , keypoints0 , keypoints1 , lifetime0 , lifetime1 , pose0 , "
      "pose1 , score0 , score1 , enable , bbox , id , keypoints , lifetime , pose , score",
      &bbox0_,
      &bbox1_,
      &id0_,
      &id1_,
      &keypoints0_,
      &keypoints1_,
      &lifetime0_,
      &lifetime1_,
      &pose0_,
      &pose1_,
      &score0_,
      &score1_,
      &enable_,
      &bbox_,
      &id_,
      &keypoints_,
      &lifetime_,
      &pose_,
      &score_};
};

VARKON_REGISTER_CALCULATOR(DetectCombineListCalculator);

}  // namespace varkon
