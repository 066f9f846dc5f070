// DetectResultAdapterCalculator: tells the box tensor of an anchor detector from its
// confidence tensor by their shapes and publishes them as "bbox_raw" and "confident_raw".
//
// Ports: inputs "input_0", "input_1" (float tensors in either order), "num_classes";
// outputs "bbox_raw" ([1, anchors, numbers per row]), "confident_raw" ([1, anchors,
// classes]), sharing the inputs' storage.
// Example node:
//   {"tag": "adapt", "type": "varkon::DetectResultAdapterCalculator"}
#include <cstdint>
#include <memory>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "logging/log.h"

namespace varkon {

// Matches at Open or at the first frame in which both tensors have shapes. Later frames
// cost a shape comparison: new tensors or new shapes are matched again, so tensors that
// trade places are never published under each other's names.
class DetectResultAdapterCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "input_0": {"format": "float", "layout": "nchw"},
      "input_1": {"format": "float", "layout": "nchw"},
      "num_classes": 1
    },
    "outputs": {
      "bbox_raw": {"format": "float", "layout": "nchw"},
      "confident_raw": {"format": "float", "layout": "nchw"}
    }
  })";

  Status Open(Interface* interface) override { return Match(interface); }

  Status Process(Interface* interface) override {
    if (matched_ && StillMatched(interface)) return Status();
    matched_ = false;
    return Match(interface);
  }

 private:
  bool StillMatched(const Interface* interface) const {
    const std::shared_ptr<MemoryObject> object_0 = GetInputObject(interface, "input_0");
    const std::shared_ptr<MemoryObject> object_1 = GetInputObject(interface, "input_1");
    return object_0 && object_1 && object_0 == matched_0_.lock() && object_1 == matched_1_.lock() &&
           object_0->shape == shape_0_ && object_1->shape == shape_1_;
  }

  Status Match(Interface* interface) {
    const std::shared_ptr<MemoryObject> object_0 = GetInputObject(interface, "input_0");
    const std::shared_ptr<MemoryObject> object_1 = GetInputObject(interface, "input_1");
    const int64_t classes = interface->Get("num_classes")->AsInt64();
    if (!object_0 || !object_1)
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    if (object_0->shape.empty() || object_1->shape.empty()) return Status();
    // The feature count check divides by it.
    if (classes < 1) {
      return MakeStatus<StatusCode::kInvalidArguments>("Invalid number of classes {}", classes);
    }
    Shape s0 = FirstThree(object_0->shape);
    Shape s1 = FirstThree(object_1->shape);
    if (s0.size() < 3 && s1.size() < 3)
      return MakeStatus<StatusCode::kInvalidArguments>("Invalid tensor!");

    bool box_is_0;
    if (s0.size() == s1.size()) {
      box_is_0 = s1[2] == static_cast<uint64_t>(classes);
    } else {
      box_is_0 = s1.size() == 2;
      (box_is_0 ? s1 : s0).push_back(1);
    }
    const Shape& box = box_is_0 ? s0 : s1;
    const Shape& confident = box_is_0 ? s1 : s0;
    if (box.size() != 3 || confident.size() != 3)
      return MakeStatus<StatusCode::kInvalidArguments>("Invalid shape dim {}", box.size());
    const auto c = static_cast<uint64_t>(classes);
    if (c * confident[1] != box[1]) {
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Confident and bbox have different features: {}!={}", confident[1], box[1] / c);
    }
    if (confident[2] != c)
      return MakeStatus<StatusCode::kInvalidArguments>("Confident has more than {} classes", c);
    VARKON_LOG_TAGGED(kLogDebug, "score shape: [{}]", confident);
    VARKON_LOG_TAGGED(kLogDebug, "bbox shape: [{}]", box);

    interface->Get("bbox_raw")->ShareFrom(*interface->Get(box_is_0 ? "input_0" : "input_1"));
    interface->Get("confident_raw")->ShareFrom(*interface->Get(box_is_0 ? "input_1" : "input_0"));
    matched_0_ = object_0;
    matched_1_ = object_1;
    shape_0_ = object_0->shape;
    shape_1_ = object_1->shape;
    matched_ = true;
    return Status();
  }

  static Shape FirstThree(const Shape& shape) {
    if (shape.size() != 4) return shape;
    return Shape(shape.begin(), shape.begin() + 3);
  }

  bool matched_ = false;
  std::weak_ptr<MemoryObject> matched_0_, matched_1_;
  Shape shape_0_, shape_1_;
};

VARKON_REGISTER_CALCULATOR(DetectResultAdapterCalculator);

}  // namespace varkon
