// GetMemoryShapeCalculator: the description of the memory on "data" as values, for the
// geometry calculators.
//
// Ports: input "data" (memory, any description); outputs "shape" (list), "layout" and
// "format" (names), "width" and "height" (numbers, kept from the last two-dimensional
// shape). Example node:
//   {"tag": "size", "type": "varkon::GetMemoryShapeCalculator"}
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"

namespace varkon {

class GetMemoryShapeCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"data": {}},
          "outputs": {"shape": [], "layout": "unknown", "format": "unknown",
                      "width": 0, "height": 0}})";

  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "get_memory_shape_calculator.inf");
  }

  Status Process(Interface* /*interface*/) override {
    const std::shared_ptr<MemoryObject> object = data_ ? data_->GetObject() : nullptr;
    if (!object) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    if (shape_ && shape_->list_value) {
      shape_->list_value->assign(object->shape.begin(), object->shape.end());
    }
    if (object->shape.size() == 2) {
      // The ports carry 16-bit extents; larger dimensions wrap.
      if (width_ && width_->number_value) {
        *width_->number_value = static_cast<uint16_t>(object->shape[1]);
      }
      if (height_ && height_->number_value) {
        *height_->number_value = static_cast<uint16_t>(object->shape[0]);
      }
    }
    if (format_ && format_->string_value) {
      *format_->string_value = fmt::format("{}", object->format);
    }
    if (layout_ && layout_->string_value) {
      switch (object->layout) {
        case MemoryLayout::kHw:
        case MemoryLayout::kNchw:
        case MemoryLayout::kChcw:
          *layout_->string_value = fmt::format("{}", object->layout);
          break;
        default:
          *layout_->string_value = "unknown";
      }
    }
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> data_, enable_, format_, layout_, shape_, width_, height_;
  PortBinder binder_{"data , enable , format , layout , shape , width , height",
                     &data_,
                     &enable_,
                     &format_,
                     &layout_,
                     &shape_,
                     &width_,
                     &height_};
};

VARKON_REGISTER_CALCULATOR(GetMemoryShapeCalculator);

}  // namespace varkon
