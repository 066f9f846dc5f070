/*
 * Prepares a frame's memory object from port settings, then fills it from a byte stream one frame
 * at a time. Describing has to come first, because it yields the byte size that the caller keeps
 * and passes to the read. A read measures what is left, gathers the bytes in a scratch buffer and
 * only then locks the CPU view. The stream's own position decides which frame comes next.
 */
#include "calculators/streaming/raw_frame.h"

#include <memory>
#include <vector>

#include "framework/make_status.h"
#include "framework/statusor.h"
#include "memory/get_view.h"
#include "memory/memory_copy.h"
#include "memory/memory_view_cpu.h"

namespace varkon {

Status DescribeRawFrame(const DataPacket& shape, const DataPacket& pix_fmt,
                        const DataPacket& layout, const DataPacket& frame, uint64_t* frame_size) {
  const std::vector<size_t> dimensions = shape.AsVector<size_t>();
  if (dimensions.empty()) {
    return MakeStatus<StatusCode::kInvalidArguments>("Can't read file with no shape info");
  }
  const std::shared_ptr<MemoryObject> object = frame.GetObject();
  if (object == nullptr) {
    return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't create and get memory");
  }
  // The byte size is taken from the object, so it is asked for after all three parts are set. A
  // refusal here returns before *frame_size is written.
  VARKON_RETURN_IF_ERROR(object->SetShape(Shape(dimensions.begin(), dimensions.end())));
  VARKON_RETURN_IF_ERROR(object->SetFormatByName(pix_fmt.ToString()));
  VARKON_RETURN_IF_ERROR(object->SetLayoutByName(layout.ToString()));
  *frame_size = object->GetByteSize();
  // A frame of no bytes would "read" for ever without reaching the end of its source.
  if (*frame_size == 0) {
    return MakeStatus<StatusCode::kInvalidArguments>("A frame of shape [{}] holds no bytes",
                                                     fmt::join(dimensions, ","));
  }
  return Status();
}

uint64_t BytesLeft(std::istream& stream) {
  const std::istream::pos_type start = stream.tellg();
  // tellg gives -1 on a failed stream. If seeking to the end fails, end is -1 too, which is below
  // start and gives 0.
  if (start < 0) return 0;
  stream.seekg(0, std::ios::end);
  const std::istream::pos_type end = stream.tellg();
  // Measuring must not consume: at byte 12 of 36 the answer is 24, and the next read still begins
  // at 12.
  stream.seekg(start);
  return end >= start ? static_cast<uint64_t>(end - start) : 0;
}

Status ReadRawFrame(Interface* interface, const DataPacket& frame, std::istream& stream,
                    uint64_t frame_size, std::string_view source) {
  const std::shared_ptr<MemoryObject> object = frame.GetObject();
  const std::shared_ptr<MemoryViewCPU> view =
      object ? getView<MemoryViewCPU>(interface->GetContext(), object) : nullptr;
  if (view == nullptr) {
    return MakeStatus<StatusCode::kBadAlloc>("No host memory for a frame of {}", source);
  }
  const uint64_t left = BytesLeft(stream);
  if (left < frame_size) {
    return MakeStatus<StatusCode::kCalculatorAborted>(
        "The frame of {} is short: {} of its {} bytes are left", source, left, frame_size);
  }
  // Read aside first: a source that shrinks under the reader leaves the frame as it was.
  std::vector<uint8_t> scratch(frame_size);
  stream.read(reinterpret_cast<char*>(scratch.data()), static_cast<std::streamsize>(frame_size));
  const auto read = static_cast<uint64_t>(stream.gcount());
  // After a short read fail() is true on the stream, so it must be cleared before it is used
  // again.
  if (read != frame_size) {
    return MakeStatus<StatusCode::kCalculatorAborted>(
        "The frame of {} is short: {} of its {} bytes could be read", source, read, frame_size);
  }
  // The lock of any layout: a frame of three or more dimensions is no 2-D image.
  StatusOr<Memory> locked = view->LockND(/*write=*/true);
  VARKON_RETURN_IF_ERROR(locked);
  if (frame_size > locked->size) {
    // The view must not stay locked on the way out; if unlocking fails, that status replaces the
    // size error.
    VARKON_RETURN_IF_ERROR(view->Unlock(*locked));
    return MakeStatus<StatusCode::kInternalError>("The frame's memory holds {} of its {} bytes",
                                                  locked->size, frame_size);
  }
  Memory bytes;
  bytes.data = scratch.data();
  bytes.size = scratch.size();
  CopyMemory(bytes, *locked);
  return view->Unlock(*locked);
}

}  // namespace varkon
