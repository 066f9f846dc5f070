// ClassifierMultiToOneCalculator: keeps one class's score from each group of per-class
// scores of a classifier's output tensor.
//
// Ports: inputs "multiclass_scores" (float32 tensor [d0, d1, ...], groups of num_classes
// scores with the class fastest), "num_classes", "label_index" (negative counts from the
// end); output "scores" (float32 tensor [d0, (d1 · d2 · ...) / num_classes, 1]).
// Example node:
//   {"tag": "face_score", "type": "varkon::ClassifierMultiToOneCalculator",
//    "inputs": {"num_classes": 2, "label_index": 1}}
#include <cstdint>
#include <memory>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"

namespace varkon {

class ClassifierMultiToOneCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"multiclass_scores": {"format": "float", "layout": "nchw"},
               "num_classes": 1, "label_index": 0},
    "outputs": {"scores": {"format": "float", "layout": "nchw"}}})";

  Status Process(Interface* interface) override {
    const std::shared_ptr<DataPacket> classes_port = interface->Get("num_classes");
    const std::shared_ptr<DataPacket> label_port = interface->Get("label_index");
    const int64_t num_classes = classes_port ? classes_port->AsInt() : 1;
    int64_t label_index = label_port ? label_port->AsInt() : 0;
    // Divides the tensor below: 0 would end the host process.
    if (num_classes < 1) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "The number of classes ({}) must be at least 1.", num_classes);
    }
    if (label_index < 0) label_index += num_classes;
    if (label_index >= num_classes) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Select label index ({}) exceeds the number of classes ({}).", label_index, num_classes);
    }
    if (label_index < 0) {
      return MakeStatus<StatusCode::kCalculatorAborted>(
          "Select label index ({}) is below minus the number of classes ({}).",
          label_index - num_classes, num_classes);
    }

    const std::shared_ptr<MemoryObject> input = GetInputObject(interface, "multiclass_scores");
    const std::shared_ptr<MemoryObject> output = GetInputObject(interface, "scores");
    if (!input || !output) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    // The scores are read as floats.
    if (input->format != MemoryFormat::kFloat32) {
      return MakeStatus<StatusCode::kInvalidMemoryFormat>(
          "multiclass_scores must be float32, not {}", input->format);
    }
    const Shape& shape = input->shape;
    if (shape.empty()) {
      return MakeStatus<StatusCode::kCalculatorAborted>("multiclass_scores has no shape");
    }
    // The product of no dimensions is 0 here: a one-dimensional input has no groups.
    uint64_t group_values = shape.size() > 1 ? 1 : 0;
    for (size_t i = 1; i < shape.size(); ++i) group_values *= shape[i];
    const uint64_t per_item = group_values / static_cast<uint64_t>(num_classes);
    VARKON_RETURN_IF_ERROR(output->SetShape(Shape{shape[0], per_item, 1}));
    const uint64_t count = shape[0] * per_item;
    // An empty tensor has no memory to lock.
    if (count == 0) return Status();

    Context* context = interface->GetContext();
    const std::shared_ptr<MemoryViewCPU> in_view = getView<MemoryViewCPU>(context, input);
    const std::shared_ptr<MemoryViewCPU> out_view = getView<MemoryViewCPU>(context, output);
    if (!in_view || !out_view)
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    const StatusOr<Memory> in = in_view->LockND(false);
    VARKON_RETURN_IF_ERROR(in);
    const StatusOr<Memory> out = out_view->LockND(true);
    if (!out.ok()) {
      in_view->Unlock(*in);
      VARKON_RETURN_IF_ERROR(out);
    }
    const uint64_t stride = static_cast<uint64_t>(num_classes);
    const uint64_t label = static_cast<uint64_t>(label_index);
    const uint64_t last_read = label + (count - 1) * stride;
    Status status;
    if (in->size / sizeof(float) <= last_read || out->size / sizeof(float) < count) {
      status = MakeStatus<StatusCode::kCalculatorAborted>(
          "Tensors of {} and {} bytes can't hold {} groups of {} scores", in->size, out->size,
          count, num_classes);
    } else {
      const float* scores = static_cast<const float*>(in->data);
      float* selected = static_cast<float*>(out->data);
      for (uint64_t i = 0; i < count; ++i) selected[i] = scores[label + i * stride];
    }
    out_view->Unlock(*out);
    in_view->Unlock(*in);
    return status;
  }
};

VARKON_REGISTER_CALCULATOR(ClassifierMultiToOneCalculator);

}  // namespace varkon
