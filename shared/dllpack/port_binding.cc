// The holder's bindings of caller memory and values to graph ports, and get and set data.
#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include <fmt/format.h>

#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_copy.h"
#include "memory/memory_view_cpu.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_d3d12.h"
#include "shared/dllpack/d3d_binding.h"
#include "shared/dllpack/varkon_pack_holder.h"

namespace varkon {

namespace {

// Rows come first: a 1920 by 1080 record gives {1080, 1920}. If either side is 0 the record gives
// no extent, which an empty shape stands for.
Shape ExtentOf(const QormData& data) {
  if (data.width == 0 || data.height == 0) return Shape();
  return Shape{data.height, data.width};
}

// A record without a pitch describes packed rows. Binding it without strides would make
// the host view take the whole block for one row, and a copy to or from a block with real
// rows would then be cut at the wrong places.
uint64_t PitchOf(const QormData& data) {
  if (data.pitch != 0 || data.width == 0 || data.height == 0) return data.pitch;
  // Two bytes a pixel for uint16, so 640 pixels make a 1280-byte row; otherwise one byte, as in an
  // NV12 row, where 1920 pixels make 1920 bytes.
  return data.width * (data.format == QORM_FORMAT_UINT16 ? 2 : 1);
}

// NV12 adds a half-height chroma plane with the same pitch, hence the 3/2: 1920 by 1080 packed is
// 2073600 bytes of luma and 3110400 in all. The product is formed in 128 bits so that large counts
// do not wrap at 64, and the result is capped at UINT64_MAX.
uint64_t ImageBytes(const QormData& data) {
  const unsigned __int128 bytes = static_cast<unsigned __int128>(PitchOf(data)) * data.height;
  const unsigned __int128 image = data.format == QORM_FORMAT_NV12 ? bytes * 3 / 2 : bytes;
  return image > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(image);
}

// The order is row, image, whole block: a packed 1920 by 1080 NV12 record gives {1920, 3110400,
// size}. GetData relies on the row coming first when it reports strides[0] as the pitch. Without a
// pitch and without an extent the shape is empty.
Shape StridesOf(const QormData& data) {
  const uint64_t pitch = PitchOf(data);
  if (pitch == 0) return Shape();
  return Shape{pitch, ImageBytes(data), data.size};
}

// A Direct3D resource knows its own pitches; the record's count only when it gives one.
Shape DeviceStridesOf(const QormData& data) {
  // This tests the record's own field and not PitchOf, which would fill in a packed pitch that a
  // texture with padded rows does not have.
  if (data.pitch == 0) return Shape();
  return StridesOf(data);
}

// Any format other than uint16 is called "nv12", so the host path runs CheckHostBlock first to
// refuse the rest. BindMem also passes the result to SetFormatByName, so these strings are lookup
// keys as well as message text.
const char* FormatName(uint32_t format) { return format == QORM_FORMAT_UINT16 ? "uint16" : "nv12"; }

// The caller's block must hold the image it describes, so that no frame reads or writes
// past its end.
Status CheckHostBlock(const QormData& data, std::string_view port) {
  if (data.format != QORM_FORMAT_NV12 && data.format != QORM_FORMAT_UINT16) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Port {}: format {} is not supported (0: nv12, 1: uint16)", port, data.format);
  }
  // Without an extent there is no image to measure, so the block passes whatever its size; the
  // format has been checked by then.
  if (data.width == 0 || data.height == 0) return Status();
  const uint64_t pixel_bytes = data.format == QORM_FORMAT_UINT16 ? 2 : 1;
  const unsigned __int128 row = static_cast<unsigned __int128>(data.width) * pixel_bytes;
  // A pitch of 0 stands for packed rows and is no error. Any other pitch has to cover a row: 1920
  // uint16 pixels need at least 3840 bytes.
  if (data.pitch != 0 && data.pitch < row) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Port {}: pitch {} is shorter than a row of {} pixels ({} bytes)", port, data.pitch,
        data.width, static_cast<uint64_t>(row));
  }
  const unsigned __int128 rows = data.format == QORM_FORMAT_NV12
                                     ? static_cast<unsigned __int128>(data.height) * 3 / 2
                                     : data.height;
  // The last row counts with its full pitch too. For 1920 by 1080 NV12 with pitch 2048 there are
  // 1620 rows, so the block must hold 3317760 bytes, padding included.
  const unsigned __int128 needed = (data.pitch != 0 ? data.pitch : row) * rows;
  if (needed > data.size) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Port {}: a {}x{} {} image with pitch {} needs {} bytes, but size is {}", port, data.width,
        data.height, FormatName(data.format), data.pitch,
        needed > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(needed), data.size);
  }
  return Status();
}

// The frame port a record without a name binds to: the first by name that carries memory,
// the same whatever order the session's map keeps.
std::string FirstFramePort(
    const std::unordered_map<std::string, std::weak_ptr<DataPacket>>& ports) {
  // Ports whose packet has expired or carries a plain value are passed over. Names compare as
  // text, so "in10" comes before "in2"; with no frame port the result is an empty string, which
  // PortOf turns into null.
  std::vector<std::string> names;
  for (const auto& [name, weak] : ports) {
    const std::shared_ptr<DataPacket> packet = weak.lock();
    if (packet && packet->IsObject()) names.push_back(name);
  }
  if (names.empty()) return std::string();
  return *std::min_element(names.begin(), names.end());
}

// The packet of the port the record names, or of the first frame port when it names none.
std::shared_ptr<DataPacket> PortOf(FeatureRecord& record, const QormData& data, bool input,
                                   std::string* port) {
  // The session must exist, which the callers check beforehand. *port is filled in even when no
  // packet is found, so that messages can name the port that was looked for.
  if (data.port == nullptr) {
    *port = FirstFramePort(input ? record.session->GetInputs() : record.session->GetOutputs());
    if (port->empty()) return nullptr;
  } else {
    *port = data.port;
    VARKON_LOG(kLogDebug, "{} port name of current node: {}", input ? "input" : "output", *port);
  }
  return input ? record.session->GetInput(*port) : record.session->GetOutput(*port);
}

// The range test needs the Direct3D kinds to stay adjacent in the enum, with the D3D11 resource
// first and the heap last. A kind outside it is taken as host memory, in line with the default
// case of BindMem.
bool IsDirect3D(const QormData& data) {
  return data.memory_kind >= QORM_MEMORY_D3D11_RESOURCE &&
         data.memory_kind <= QORM_MEMORY_D3D12_HEAP;
}

// Reading a view through a lock brings it up to date with the object's newest view.
template <typename View>
Status Refresh(Context* context, const std::shared_ptr<MemoryObject>& object) {
  const std::shared_ptr<View> view = getView<View>(context, object);
  if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get the view of a bound output");
  StatusOr<Memory> locked = view->LockND(false);
  VARKON_RETURN_IF_ERROR(locked);
  // The locked memory is not read here; locking is done for its effect on the view. The unlock
  // must follow, and its status is the result.
  return view->Unlock(*locked);
}

// A device view is brought up to date without a host lock: a texture that shares the newest
// memory is left alone, instead of being read through a staging copy.
template <>
Status Refresh<MemoryViewD3D11>(Context* context, const std::shared_ptr<MemoryObject>& object) {
  // This covers Direct3D 11 alone; a Direct3D 12 view still goes through the general lock and
  // unlock above. Asking for the native handle is the whole refresh, and a null handle is reported
  // as a failed one.
  const std::shared_ptr<MemoryViewD3D11> view = getView<MemoryViewD3D11>(context, object);
  if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get the view of a bound output");
  if (view->GetNativeHandle() == nullptr) {
    return MakeStatus<StatusCode::kInternalError>("The bound texture could not be brought up to date");
  }
  return OkStatus();
}

}  // namespace

// Goes over the output records with the same choice of feature and port as BindList, but passes
// over a record with null memory where BindList fails. The first failed refresh ends the walk, so
// the records behind it are not refreshed.
Status VarkonPackHolder::PublishOutputs(uint32_t uid, FeatureRecord& record, const QormData& out) {
  const std::shared_ptr<Context> context = FindContext(uid);
  if (!context || !record.session) return Status();
  for (const QormData* data = &out; data != nullptr; data = data->next) {
    if (data->data == nullptr) continue;
    if (data->feature != nullptr) {
      const std::optional<uint32_t> id = ResolveFeatureId(data->feature);
      if (!id || *id != record.fid) continue;
    }
    std::string port;
    const std::shared_ptr<DataPacket> packet = PortOf(record, *data, false, &port);
    if (!packet || !packet->IsObject() || !packet->GetObject()) continue;
    // Taken anew for each record and let go at the end of the pass, so other users of the holder's
    // lock can get in between two outputs.
    std::lock_guard<std::mutex> holder(mutex_);
    // A host block receives the frame wherever the graph wrote it last.
    if (!IsDirect3D(*data)) {
      VARKON_RETURN_IF_ERROR(Refresh<MemoryViewCPU>(context.get(), packet->GetObject()));
      continue;
    }
    VARKON_RETURN_IF_ERROR(data->memory_kind == QORM_MEMORY_D3D11_RESOURCE
                               ? Refresh<MemoryViewD3D11>(context.get(), packet->GetObject())
                               : Refresh<MemoryViewD3D12>(context.get(), packet->GetObject()));
  }
  return Status();
}

// Compares what the object describes now with what BindMem set from the record. Direct3D records
// are left out, as their shape may come from the resource and not from the record.
Status VarkonPackHolder::CheckHostOutputs(FeatureRecord& record, const QormData& out) {
  if (!record.session) return Status();
  for (const QormData* data = &out; data != nullptr; data = data->next) {
    if (IsDirect3D(*data) || data->data == nullptr) continue;
    if (data->feature != nullptr) {
      const std::optional<uint32_t> id = ResolveFeatureId(data->feature);
      if (!id || *id != record.fid) continue;
    }
    std::string port;
    const std::shared_ptr<DataPacket> packet = PortOf(record, *data, false, &port);
    if (!packet || !packet->IsObject() || !packet->GetObject()) continue;
    const std::shared_ptr<MemoryObject> object = packet->GetObject();
    const MemoryFormat format =
        data->format == QORM_FORMAT_UINT16 ? MemoryFormat::kUint16 : MemoryFormat::kNv12;
    const Shape extent = ExtentOf(*data);
    // A graph that re-described the port wrote into memory of its own: the host's block
    // never saw the frame.
    if (object->shape != extent || object->format != format) {
      // For example, a record of 1920 by 1080 gives [1080, 1920]; if the graph has since set the
      // object to [720, 1280], the call fails here instead of passing off an unchanged block as a
      // new frame.
      return MakeStatus<StatusCode::kInvalidArguments>(
          "Output {}: the frame is [{}] {}, but the record describes [{}] {}; nothing was written "
          "to the record's memory",
          port, object->shape, object->format, extent, format);
    }
  }
  return Status();
}

// Inputs are bound first, and outputs only if that worked. A failed binding puts the feature in
// the error state, after which get and set data refuse it; a missing context or session returns
// earlier and leaves the state alone. Bindings made before the failure are not undone.
Status VarkonPackHolder::BindInputOutput(uint32_t uid, FeatureRecord& record, const QormData& in,
                                         const QormData& out) {
  const std::shared_ptr<Context> context = FindContext(uid);
  if (!context) return MakeStatus<StatusCode::kInvalidCall>("context is null!");
  if (!record.session) return MakeStatus<StatusCode::kInvalidCall>("session is null!");
  VARKON_LOG(kLogDebug, "Bind input of {}", record.fid);
  Status status = BindList(record, context.get(), in, true);
  if (status.ok()) {
    VARKON_LOG(kLogDebug, "Bind output of {}", record.fid);
    status = BindList(record, context.get(), out, false);
  }
  if (!status.ok()) record.state = kFeatureError;
  return status;
}

// A record with a feature name is for that feature alone, and one without goes to whichever
// feature is being bound. Names that resolve to another feature or to none are passed over without
// an error, since one list can serve several features.
Status VarkonPackHolder::BindList(FeatureRecord& record, Context* context, const QormData& first,
                                  bool input) {
  const char* side = input ? "input" : "output";
  for (const QormData* data = &first; data != nullptr; data = data->next) {
    if (data->feature != nullptr) {
      const std::optional<uint32_t> id = ResolveFeatureId(data->feature);
      if (!id || *id != record.fid) continue;
      VARKON_LOG(kLogDebug, "Found fid:{} feature_name:{} in {} list!", *id, data->feature, side);
    }
    // This comes before the port lookup, so a null pointer in a record without a feature name
    // fails the binding even for a feature that has no such port.
    if (data->data == nullptr) {
      // Skipping it would leave the previous frame's memory bound to the port.
      return MakeStatus<StatusCode::kNullPointer>("Fid:{} {}->p is null!", record.fid, side);
    }
    std::string port;
    const std::shared_ptr<DataPacket> packet = PortOf(record, *data, input, &port);
    if (!packet || !packet->IsObject() || !packet->GetObject()) {
      // A record without a feature name goes to every feature, also to those that have no
      // frame ports: only a record meant for this one is worth a warning on every frame.
      VARKON_LOG(data->feature != nullptr ? kLogWarn : kLogDebug, "Fid:{} has no {} frame port {}",
                 record.fid, side, port);
      continue;
    }
    VARKON_RETURN_IF_ERROR(BindMem(context, *data, port, packet->GetObject()));
  }
  return Status();
}

Status VarkonPackHolder::BindMem(Context* context, const QormData& data, std::string_view port,
                                 const std::shared_ptr<MemoryObject>& object) {
  switch (data.memory_kind) {
    case QORM_MEMORY_D3D11_RESOURCE: {
      std::lock_guard<std::mutex> holder(mutex_);
      VARKON_LOG(kLogTrace, "bind d3d11 resource to {}", port);
      // The extent may be empty here, and the strides are empty unless the record gives a pitch;
      // the resource then supplies what is missing.
      return BindD3D11Resource(context, object, static_cast<ID3D11Resource*>(data.data),
                               ExtentOf(data), DeviceStridesOf(data));
    }
    case QORM_MEMORY_D3D12_RESOURCE: {
      std::lock_guard<std::mutex> holder(mutex_);
      VARKON_LOG(kLogTrace, "bind d3d12 resource to {}", port);
      return BindD3D12Resource(context, object, static_cast<ID3D12Resource*>(data.data),
                               ExtentOf(data), DeviceStridesOf(data));
    }
    case QORM_MEMORY_D3D12_HEAP: {
      std::lock_guard<std::mutex> holder(mutex_);
      VARKON_LOG(kLogTrace, "bind d3d12 heap to {}", port);
      // A heap has no pitches of its own: a record without one holds packed rows.
      return BindD3D12Heap(
          context, object, static_cast<ID3D12Heap*>(data.data), ExtentOf(data), StridesOf(data),
          data.format == QORM_FORMAT_UINT16 ? MemoryFormat::kUint16 : MemoryFormat::kNv12);
    }
    default:
      break;
  }
  // Reached for every kind without a case above, including values that are not known.
  VARKON_LOG(kLogTrace, "inject sys memory to {}", port);
  // The check comes before the object is touched, so a refused block leaves the object's shape and
  // format as they were.
  VARKON_RETURN_IF_ERROR(CheckHostBlock(data, port));
  // Shape and format are set before the view is fetched and the block injected, so that both work
  // with the image this record describes and not with that of the previous frame.
  VARKON_RETURN_IF_ERROR(object->SetShape(ExtentOf(data)));
  VARKON_RETURN_IF_ERROR(object->SetFormatByName(FormatName(data.format)));
  const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(context, object);
  if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get cpu view of {}", port);
  InjectInfo info;
  info.shared = false;
  info.type = typeid(void*);
  Memory memory;
  memory.data = data.data;
  memory.size = data.size;
  memory.strides = StridesOf(data);
  // This points to a local, as does the whole Memory record, so neither may be used once this
  // method has returned.
  memory.inject = &info;
  const Status injected = view->Inject(memory, DeviceType::kCpu);
  (void)view->MarkAsNew();
  return injected;
}

namespace {

// The checks that get and set data share, in their order.
Status CheckDataTarget(uint32_t uid, uint32_t fid, bool uid_known,
                       const std::shared_ptr<FeatureRecord>& record, const QormData& data) {
  // The order matters: the record is null for an unknown caller id or feature, so both are ruled
  // out before its state is read. The state is read without the record's mutex and may change
  // right after; the callers therefore look at the initialisation and the session again under the
  // lock. Unlike frame records, these must name a port.
  if (!uid_known) return MakeStatus<StatusCode::kInvalidCall>("Session {} not created.", uid);
  if (!record) return MakeStatus<StatusCode::kInvalidCall>("Feature {} not created.", fid);
  if (record->state.load() == kFeatureError) {
    return MakeStatus<StatusCode::kInternalError>(
        "Session encountered error, call CreateSession again. uid={}", uid);
  }
  if (record->state.load() == kFeatureShutDown) {
    return MakeStatus<StatusCode::kInvalidCall>(
        "Session has been shutdown, call CreateSession again. uid={}", uid);
  }
  if (data.port == nullptr) return MakeStatus<StatusCode::kInvalidCall>("Data name is null.");
  return Status();
}

}  // namespace

// With a null data pointer the caller gets the size in bytes, and for frames also the pitch; with
// a pointer the value is copied there. The shared pointer from FindRecord keeps the record alive
// even if it leaves the holder's tables during the call.
Status VarkonPackHolder::GetData(uint32_t uid, uint32_t fid, QormData& data) {
  bool uid_known = false;
  const std::shared_ptr<FeatureRecord> record = FindRecord(uid, fid, &uid_known);
  VARKON_RETURN_IF_ERROR(CheckDataTarget(uid, fid, uid_known, record, data));
  // Not while a frame or an initialisation of the feature runs.
  std::lock_guard<std::mutex> lock(record->mutex);
  // A running frame is waited for through the mutex, but an initialisation runs without that mutex
  // and has to be asked about separately. The call refuses instead of waiting for it.
  if (record->InitRunning()) {
    return MakeStatus<StatusCode::kInvalidCall>("Session {} is still initializing.", uid);
  }
  if (!record->session) return MakeStatus<StatusCode::kInvalidCall>("Session is null.");
  const std::shared_ptr<DataPacket> packet = record->session->GetOutput(data.port);
  if (!packet) return MakeStatus<StatusCode::kInvalidCall>("No matching data name {}.", data.port);
  // With limit set, at most data.size bytes are copied; without it the full count is, so the
  // caller must have checked the size first. When bytes are copied, data.size keeps the caller's
  // value.
  auto write = [&data](const void* bytes, uint64_t count, bool limit) {
    if (data.data == nullptr) {
      data.size = count;
    } else {
      std::memcpy(data.data, bytes, limit ? std::min<uint64_t>(count, data.size) : count);
    }
  };
  switch (packet->type()) {
    case DataType::kNumber: {
      const double value = packet->AsNumber();
      // The size matters only if there is a buffer to fill: a size query may come with any value
      // in data.size.
      if (data.data != nullptr && data.size < sizeof(value)) {
        return MakeStatus<StatusCode::kInvalidArguments>("Port {} needs 8 bytes, size is {}",
                                                         data.port, data.size);
      }
      write(&value, sizeof(value), false);
      break;
    }
    case DataType::kBool: {
      const uint8_t value = packet->AsBool() ? 1 : 0;
      if (data.data != nullptr && data.size < 1) {
        return MakeStatus<StatusCode::kInvalidArguments>("Port {} needs 1 byte, size is 0",
                                                         data.port);
      }
      write(&value, 1, false);
      break;
    }
    case DataType::kString: {
      const std::string text = packet->ToString();
      // Strings are cut to the buffer and get no terminating zero: "abc" into 2 bytes gives "ab".
      write(text.data(), text.size(), true);
      break;
    }
    case DataType::kList: {
      const std::vector<double> values = packet->AsList();
      // The size is in bytes, not values: three numbers need 24. A buffer of 20 would receive two
      // whole values and half of the third, so it should be a multiple of 8.
      write(values.data(), values.size() * sizeof(double), true);
      break;
    }
    case DataType::kObject: {
      const std::shared_ptr<MemoryObject> object = packet->GetObject();
      // A frame port that has no object yet is no error: the status is ok and the caller's record
      // stays as it was.
      if (!object) return Status();
      // Taken after the record's mutex, as SetData does on its way through BindMem. Code that took
      // the two in the opposite order could deadlock with these calls.
      std::lock_guard<std::mutex> holder(mutex_);
      const std::shared_ptr<Context> context = FindContext(uid);
      if (!context) return MakeStatus<StatusCode::kInvalidCall>("Context was released.");
      const std::shared_ptr<MemoryViewCPU> view = getView<MemoryViewCPU>(context.get(), object);
      if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get cpu view of {}", data.port);
      StatusOr<Memory> locked = view->LockND(false);
      VARKON_RETURN_IF_ERROR(locked);
      // Even a size query locks the view, because size and pitch are those of the locked memory
      // and need not match a packed image.
      if (data.data == nullptr) {
        data.size = locked->size;
        if (!locked->strides.empty()) data.pitch = locked->strides[0];
      } else {
        Memory destination;
        destination.data = data.data;
        destination.size = data.size;
        // The destination has a layout of its own, so a frame with 2048-byte rows can go into a
        // block with 1920-byte rows; a record without a pitch is taken as packed.
        destination.strides = StridesOf(data);
        CopyMemory(*locked, destination);
      }
      VARKON_RETURN_IF_ERROR(view->Unlock(*locked));
      break;
    }
  }
  return Status();
}

// Plain values are copied into the packet during the call, whereas a frame port is bound to the
// caller's memory, which therefore has to stay valid while the port uses it.
Status VarkonPackHolder::SetData(uint32_t uid, uint32_t fid, const QormData& data) {
  bool uid_known = false;
  const std::shared_ptr<FeatureRecord> record = FindRecord(uid, fid, &uid_known);
  VARKON_RETURN_IF_ERROR(CheckDataTarget(uid, fid, uid_known, record, data));
  if (data.data == nullptr)
    return MakeStatus<StatusCode::kInvalidArguments>("data pointer is null.");
  std::lock_guard<std::mutex> lock(record->mutex);
  if (record->InitRunning()) {
    return MakeStatus<StatusCode::kInvalidCall>("Session {} is still initializing.", uid);
  }
  if (!record->session) return MakeStatus<StatusCode::kInvalidCall>("Session is null.");
  const std::shared_ptr<DataPacket> packet = record->session->GetInput(data.port);
  if (!packet) return MakeStatus<StatusCode::kInvalidCall>("No matching data name {}.", data.port);
  const auto* bytes = static_cast<const uint8_t*>(data.data);
  // A number given with fewer than 8 bytes fits no branch and ends in the error at the bottom.
  // memcpy spares the caller from aligning the pointer, and writing through number_value keeps the
  // value object itself in place. For a bool the first byte decides, and anything but 0 is true.
  if (packet->IsNumber() && packet->number_value && data.size >= sizeof(double)) {
    std::memcpy(packet->number_value.get(), bytes, sizeof(double));
    VARKON_LOG(kLogDebug, "Set {} to {}", data.port, *packet->number_value);
  } else if (packet->IsBool() && packet->bool_value && data.size >= 1) {
    *packet->bool_value = bytes[0] != 0;
    VARKON_LOG(kLogDebug, "Set {} to {}", data.port, *packet->bool_value);
  } else if (packet->IsString() && packet->string_value) {
    // Takes exactly data.size bytes, zero bytes included, and needs no terminator; a size of 0
    // empties the string.
    packet->string_value->assign(reinterpret_cast<const char*>(bytes), data.size);
    VARKON_LOG(kLogDebug, "Set {} to {}", data.port, *packet->string_value);
  } else if (packet->IsList() && packet->list_value) {
    // The division drops an incomplete value at the end: 20 bytes give two numbers. Fewer than 8
    // bytes clear the list, and the copy is then skipped because an empty vector's data() may be
    // null.
    std::vector<double> values(data.size / sizeof(double));
    if (!values.empty()) std::memcpy(values.data(), bytes, values.size() * sizeof(double));
    // Logged before the move on the next line, after which `values` no longer holds the numbers.
    VARKON_LOG(kLogDebug, "Set {} to [{}]", data.port, fmt::join(values, ","));
    *packet->list_value = std::move(values);
  } else if (packet->IsObject()) {
    QormData single = data;
    single.next = nullptr;  // one record, whatever follows it
    // The record serves as both lists; the output pass skips it when the feature has no frame
    // output of that name. In contrast to the plain values above, a failure here puts the whole
    // feature in the error state.
    VARKON_RETURN_IF_ERROR(BindInputOutput(uid, *record, single, single));
  } else {
    return MakeStatus<StatusCode::kInvalidCall>("Failed to set data to data port {}", data.port);
  }
  return Status();
}

}  // namespace varkon
