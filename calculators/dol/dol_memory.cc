/*
 * Connects a stage's ports to the raw Level Zero handles its kernels take. TakePort fills the
 * record, ShapeSurface sets layout and size on surfaces, and one of the two fetchers then resolves
 * the view into arg.handle. A fetch belongs after any reshaping, because it works on the view of
 * the memory as it then stands. Both fetchers leave the handle at 0 on every error.
 */
#include "calculators/dol/dol_memory.h"

#include "framework/make_status.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"

namespace varkon::dol {

void TakePort(Interface* interface, std::string_view tag, ZeMemoryArg& arg, MemoryFormat format) {
  const std::shared_ptr<DataPacket> packet = interface->Get(tag);
  // A port without a packet is not an error here: the null memory makes ShapeSurface or the
  // fetchers fail later.
  arg.memory = packet ? packet->GetObject() : nullptr;
  arg.handle = 0;
  if (arg.memory) (void)arg.memory->SetFormat(format);
}

Status ShapeSurface(const ZeMemoryArg& arg, uint64_t rows, uint64_t columns) {
  if (!arg.memory) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
  if (arg.memory->layout != MemoryLayout::kHw) {
    VARKON_RETURN_IF_ERROR(arg.memory->SetLayout(MemoryLayout::kHw));
  }
  return arg.memory->SetShape(Shape{rows, columns});
}

Status FetchImage(Context* context, ZeMemoryArg& arg, std::string_view tag) {
  arg.handle = 0;
  const std::shared_ptr<MemoryViewL0> view =
      arg.memory ? getView<MemoryViewL0>(context, arg.memory) : nullptr;
  if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get L0 view");
  arg.handle = reinterpret_cast<uint64_t>(view->GetNativeHandle());
  if (arg.handle == 0) return MakeStatus<StatusCode::kBadAlloc>("Unable to get L0 buffer handle");
  if (view->GetKind() == L0MemoryKind::kBuffer) {
    arg.handle = 0;
    return MakeStatus<StatusCode::kUnsupported>("{} must be a Level Zero image, not a buffer", tag);
  }
  return Status();
}

StatusOr<int32_t> FetchFrameBuffer(Context* context, ZeMemoryArg& arg, std::string_view tag,
                                   uint32_t width, uint32_t rows) {
  arg.handle = 0;
  const std::shared_ptr<MemoryViewL0> view =
      arg.memory ? getView<MemoryViewL0>(context, arg.memory) : nullptr;
  if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get L0 view");
  // Kept local until the frame has passed the checks below, so a rejected frame never exposes its
  // address.
  const auto handle = reinterpret_cast<uint64_t>(view->GetNativeHandle());
  if (handle == 0) return MakeStatus<StatusCode::kBadAlloc>("Unable to get L0 buffer handle");
  if (view->GetKind() != L0MemoryKind::kBuffer) {
    return MakeStatus<StatusCode::kUnsupported>("{} must be a Level Zero buffer, not an image",
                                                tag);
  }
  const uint64_t element = arg.memory->GetElementSize();
  const Shape strides = view->GetStrides();
  // The third stride is read as the memory's total bytes; with fewer strides the total is 0, and a
  // frame with any pixels is refused.
  const uint64_t total = strides.size() > 2 ? strides[2] : 0;
  uint64_t pitch = strides.empty() ? 0 : strides[0];
  if (pitch == 0 || pitch >= total) pitch = uint64_t{width} * element;
  // The last row needs no padding: 3 rows of 4 two-byte elements at a pitch of 16 need 16 * 2 + 8
  // = 40 bytes, not 48.
  const uint64_t needed = rows == 0 ? 0 : pitch * (rows - 1) + uint64_t{width} * element;
  // The zero test comes first because the modulo and the division use element as divisor. The
  // pitch must be whole elements since the result counts elements, and the last test keeps the
  // cast in range.
  if (element == 0 || pitch % element != 0 || pitch < uint64_t{width} * element ||
      needed > total || pitch / element > INT32_MAX) {
    return MakeStatus<StatusCode::kUnsupported>(
        "{} of {}x{} does not fit its memory of {} bytes at a row pitch of {}", tag, width, rows,
        total, pitch);
  }
  arg.handle = handle;
  return static_cast<int32_t>(pitch / element);
}

}  // namespace varkon::dol
