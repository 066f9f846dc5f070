// MemoryCopyCalculator: copies the newest contents of "source" into the view of
// "destination" on the device "target_view" names; the destination takes over the
// source's shape, format and layout.
//
// Ports: inputs "source" (memory), "destination" (memory, also the output, one packet),
// "target_view" ("cpu"; "d3d11" and "l0" need a source view of that device). Example:
//   {"tag": "copy", "type": "varkon::MemoryCopyCalculator"}
// with the graph input {"copy:target_view": "cpu"}
#include <memory>
#include <string>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "device/context.h"
#include "framework/make_status.h"
#include "framework/port_binder.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_l0.h"
#include "platform/d3d11/d3d11.h"
#include "platform/wrl/client.h"

namespace varkon {

// Each frame, Process looks up both memory objects afresh, gives the destination the source's
// description, and passes the newest source view to one of three static helpers. The helpers work
// only on their arguments, so the bound packets and the binder are the only members.
class MemoryCopyCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract =
      R"({"inputs": {"source": {}, "destination": {}, "target_view": "cpu"},
          "outputs": {"destination": {}}})";

  // Process reads the slots that this binding fills and asks the interface for no port by name, so
  // binding has to come before the first frame.
  Status SetupInterface(Interface* interface) override {
    return binder_.Bind(interface, "memory_copy_calculator.inf");
  }

  Status Process(Interface* interface) override {
    // A slot without a packet is read as null, so an unbound port and a packet without an object
    // end in the same check. The local shared pointers keep both objects alive for the whole copy.
    const std::shared_ptr<MemoryObject> source = source_ ? source_->GetObject() : nullptr;
    const std::shared_ptr<MemoryObject> destination =
        destination_ ? destination_->GetObject() : nullptr;
    if (!source || !destination) {
      return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory");
    }
    // The description is set before a helper asks for a destination view, so the view is requested
    // for the new shape, format and layout. The first refusal ends the frame before any contents
    // are copied, but settings already accepted stay in place.
    VARKON_RETURN_IF_ERROR(destination->SetShape(source->shape));
    VARKON_RETURN_IF_ERROR(destination->SetFormat(source->format));
    VARKON_RETURN_IF_ERROR(destination->SetLayout(source->layout));
    const std::shared_ptr<MemoryViewBase> newest = source->GetNewestView();
    if (!newest) return MakeStatus<StatusCode::kBadAlloc>("Source memory view is empty");

    // The kind is tested before string_value is dereferenced, so a packet of another kind never
    // reaches the dereference.
    const std::string target =
        target_view_ && target_view_->IsString() ? *target_view_->string_value : "";
    // The host copy goes through the base class's Download and so takes a source view of any
    // device. The two branches below use a native handle or the Level Zero class and therefore
    // test the device first: "d3d11" with a newest view on Level Zero falls through to
    // kUnsupported.
    if (target == "cpu") return CopyToHost(interface->GetContext(), *newest, destination);
    if (target == "d3d11" && newest->GetDeviceType() == DeviceType::kD3d11) {
      return CopyOnD3D11(interface->GetContext(), *newest, destination);
    }
    if (target == "l0" && newest->GetDeviceType() == DeviceType::kL0) {
      // static_pointer_cast does no check at run time; the device type comparison above is what
      // justifies it.
      return CopyOnL0(interface->GetContext(), std::static_pointer_cast<MemoryViewL0>(newest),
                      destination);
    }
    return MakeStatus<StatusCode::kUnsupported>("Unimplemented target view: {}", target);
  }

 private:
  static Status CopyToHost(Context* context, MemoryViewBase& source,
                           const std::shared_ptr<MemoryObject>& destination) {
    const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(context, destination);
    if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get cpu view");
    StatusOr<Memory> locked = view->LockND(true);
    VARKON_RETURN_IF_ERROR(locked);
    const Status copied = source.Download(*locked);
    // Unlock runs before the download's status is looked at, so a failed download does not leave
    // the view locked. If both fail, the download's status is the one returned.
    const Status unlocked = view->Unlock(*locked);
    VARKON_RETURN_IF_ERROR(copied);
    return unlocked;
  }

  // A device-side copy between the two resources on the context's device.
  static Status CopyOnD3D11(Context* context, MemoryViewBase& source,
                            const std::shared_ptr<MemoryObject>& destination) {
    if (context == nullptr) return MakeStatus<StatusCode::kNullPointer>("No context for d3d11");
    StatusOr<DeviceHandle> handle = context->GetDeviceHandle(DeviceType::kD3d11);
    VARKON_RETURN_IF_ERROR(handle);
    // A handle can be obtained and still carry no device, so the pointer is tested before
    // GetImmediateContext is called on it.
    if (handle->d3d11_device == nullptr) {
      return MakeStatus<StatusCode::kNullPointer>("The context has no Direct3D 11 device");
    }
    const std::shared_ptr<MemoryViewD3D11> view = getView<MemoryViewD3D11>(context, destination);
    if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get d3d11 view");
    // ID3D11Resource is the common base of buffers and textures, and CopyResource takes that base,
    // so one path serves both.
    auto* to = static_cast<ID3D11Resource*>(view->GetNativeHandle());
    auto* from = static_cast<ID3D11Resource*>(source.GetNativeHandle());
    if (to == nullptr || from == nullptr) {
      return MakeStatus<StatusCode::kBadAlloc>("A Direct3D 11 resource of the copy is missing");
    }
    // GetImmediateContext adds a reference to the context it hands out; the ComPtr releases it on
    // return.
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> immediate;
    handle->d3d11_device->GetImmediateContext(immediate.GetAddressOf());
    // CopyResource takes the destination first and returns nothing, so the status of this helper
    // comes from MarkAsNew. The write goes straight to the native resource, which is why the view
    // is told about it afterwards.
    immediate->CopyResource(to, from);
    return view->MarkAsNew();
  }

  // A device-side copy into the destination's Level Zero memory, appended by the source view.
  static Status CopyOnL0(Context* context, const std::shared_ptr<MemoryViewL0>& source,
                         const std::shared_ptr<MemoryObject>& destination) {
    const std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context, destination);
    if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get l0 view");
    const Status copied = source->CopyTo(view);
    if (!copied.ok()) {
      // The failure is logged here and also returned; the log text gives Process as the place, not
      // this helper.
      VARKON_LOG(kLogError, "{}\n @ {}", copied, "varkon::MemoryCopyCalculator::Process");
    }
    return copied;
  }

  std::shared_ptr<DataPacket> destination_, source_, target_view_, enable_;
  // Names and addresses pair up by position, so a new port has to be added at the same place in
  // both lists.
  PortBinder binder_{"destination , source , target_view , enable", &destination_, &source_,
                     &target_view_, &enable_};
};

VARKON_REGISTER_CALCULATOR(MemoryCopyCalculator);

}  // namespace varkon
