/*
 * Runs a graph of GPU kernels, described in JSON, through Level Zero. LoadGraph checks the
 * description, uploads constants, allocates working memory, makes the kernels and sets the
 * arguments known by then. BuildCommandList must follow a successful load: it binds the caller's
 * inputs and outputs and records the launches into the one command list that the upload also used.
 * Nothing here submits those launches; DumpDebugInfo reads their results once they have run.
 * Memory ids from the description link the steps, through maps from id to handle, kind and size.
 */
#include "calculators/zero/ze_subgraph.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <cctype>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "database/feature_database.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"
#include "profiling/profiler.h"
#include "utils/base64.h"
#include "utils/bounded_file.h"
#include "utils/json_text.h"

namespace varkon {

namespace {

namespace fs = std::filesystem;

// One wait covers the upload of all constants of a graph, since they go to the queue as a single
// submission.
constexpr uint64_t kUploadTimeoutNs = 5'000'000'000ull;
// How long teardown waits for submitted work; past it the device memory is left allocated
// rather than freed under work that may still use it.
constexpr uint64_t kTeardownTimeoutNs = 10'000'000'000ull;
// A graph file, and a blob file, are read whole: no more than this.
constexpr uint64_t kGraphFileLimit = uint64_t{256} << 20;
constexpr uint64_t kBlobFileLimit = uint64_t{1} << 30;
// One work-group per pixel of an 8K frame fits; more is a description gone wrong.
constexpr uint64_t kMaxGroupsPerLaunch = uint64_t{1} << 26;

// Logs "status\n @ step" and passes the status on.
Status Step(Status status, const char* step) {
  // A failure is logged again at each level it passes through, so an error in allocateData appears
  // with that step and then with LoadGraph, which reads like a short call trace, innermost first.
  if (!status.ok()) VARKON_LOG(kLogError, "{}\n @ {}", status, step);
  return status;
}
// Evaluates the expression once and, on failure, returns from the enclosing function, so it fits
// only functions that return Status. The do/while wrapper makes it a single statement that takes a
// semicolon, also under an if without braces.
#define VARKON_STEP(expr, step)                              \
  do {                                                       \
    const ::varkon::Status step_status_ = (expr);            \
    if (!step_status_.ok()) return Step(step_status_, step); \
  } while (false)

// Drops dimensions of 1 so that shapes can be compared by layout alone: [1,3,224,224] and
// [3,224,224] both give [3,224,224]. A shape with nothing left, such as [1,1] or an empty one,
// becomes [1], so all one-element shapes compare equal.
Shape Squeezed(const Shape& shape) {
  Shape out;
  for (uint64_t d : shape) {
    if (d != 1) out.push_back(d);
  }
  if (out.empty()) out.push_back(1);
  return out;
}

// A null value has no elements and gives an empty shape, which Squeezed then treats like [1].
Shape ShapeOf(const Json::Value& value) {
  Shape shape;
  for (const Json::Value& d : value) shape.push_back(d.asUInt64());
  return shape;
}

std::string Joined(const Shape& shape) { return fmt::format("{}", fmt::join(shape, ",")); }

// The scalar's value as bytes of its dtype; false for an unknown dtype.
bool ScalarBytes(const std::string& dtype, const Json::Value& data, uint8_t (&bytes)[8]) {
  // Clearing all eight bytes first leaves the tail defined when the dtype is narrower than the
  // buffer. A uint16 fills bytes 0 and 1, and bytes 2 to 7 stay zero.
  std::memset(bytes, 0, sizeof(bytes));
  // Copies as many bytes as the type of its argument has, so the cast at each call below decides
  // the width. Without the cast to uint8_t, for example, four bytes would be written instead of
  // one.
  auto put = [&](auto value) { std::memcpy(bytes, &value, sizeof(value)); };
  if (dtype == "uint8")
    put(static_cast<uint8_t>(data.asUInt()));
  else if (dtype == "uint16")
    put(static_cast<uint16_t>(data.asUInt()));
  else if (dtype == "uint32")
    put(data.asUInt());
  else if (dtype == "uint64")
    put(data.asUInt64());
  else if (dtype == "int8")
    put(static_cast<int8_t>(data.asInt()));
  else if (dtype == "int16")
    put(static_cast<int16_t>(data.asInt()));
  else if (dtype == "int32")
    put(data.asInt());
  else if (dtype == "int64")
    put(data.asInt64());
  else if (dtype == "float")
    put(data.asFloat());
  else if (dtype == "double")
    put(data.asDouble());
  else
    return false;
  return true;
}

// The fall-through value of 4 serves uint32, int32 and float. An unknown dtype would also get 4,
// but setArguments calls ScalarBytes first, and that refuses such a name. A new dtype of another
// width must be added both here and there.
uint32_t DtypeSize(const std::string& dtype) {
  if (dtype == "uint8" || dtype == "int8") return 1;
  if (dtype == "uint16" || dtype == "int16") return 2;
  if (dtype == "uint64" || dtype == "int64" || dtype == "double") return 8;
  return 4;
}

// The blob of "bin": a database link, an existing regular file, else Base64 text.
std::shared_ptr<std::vector<uint8_t>> ReadBlob(const std::string& bin) {
  auto blob = std::make_shared<std::vector<uint8_t>>();
  if (IsResourceUrl(bin)) {
    uint64_t size = 0;
    // A link that resolves to no data leaves the blob empty, the same sign of failure as a refused
    // file. It is not tried as a path or as Base64 afterwards.
    const uint8_t* data = ResolveResourceUrl(bin, &size);
    if (data != nullptr) blob->assign(data, data + size);
    return blob;
  }
  std::error_code error;
  // The overload with an error code does not throw. That matters because the text may be a long
  // Base64 string, which the file system can reject as a path; the result is then false and the
  // text goes on to the decoder.
  if (!bin.empty() && fs::is_regular_file(bin, error)) {
    // Refused (too large, unreadable): no bytes, which the caller reports.
    const StatusOr<std::string> text = ReadBoundedFile(bin, kBlobFileLimit);
    if (text.ok()) blob->assign(text->begin(), text->end());
    return blob;
  }
  *blob = Base64Decode(bin.data(), bin.size());
  return blob;
}

// The memory kind an argument's "type" asks for: images by a type that names one.
bool IsImageArgument(const Json::Value& argument) {
  std::string type = argument["type"].isString() ? argument["type"].asString() : "";
  // Upper-casing makes the search ignore case, so "image2d_t" becomes "IMAGE2D_T" and matches. The
  // parameter is unsigned char because toupper is undefined for negative values other than EOF.
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return type.find("IMAGE") != std::string::npos;
}

bool IsUnsigned(const Json::Value& value) {
  return value.isUInt64() || (value.isIntegral() && value.asLargestInt() >= 0);
}

// Three unsigned 32-bit numbers.
bool IsTriple(const Json::Value& value) {
  if (!value.isArray() || value.size() != 3) return false;
  for (const Json::Value& d : value) {
    // Because each element is known to fit 32 unsigned bits, the asUInt calls made later on these
    // arrays, here and in BuildCommandList, cannot throw.
    if (!d.isUInt()) return false;
  }
  return true;
}

// What LoadGraph refuses before it allocates anything: ids used twice (a constant and a
// mutant of one id would share one table entry, and be freed as the wrong kind), kernels
// named twice, and launches that are not three counts or have more groups than the cap.
Status CheckDescription(const Json::Value& description) {
  // One set spans both lists, so id 7 in "constants" and again in "mutants" is refused just like a
  // repeat within one list.
  std::set<uint64_t> ids;
  for (const char* list : {"constants", "mutants"}) {
    const Json::Value& entries = description[list];
    // A list that is absent reads as null and is accepted: the loop over it then runs zero times.
    // Only a value of another type is an error.
    if (!entries.isNull() && !entries.isArray()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("\"{}\" is not an array", list);
    }
    for (const Json::Value& entry : entries) {
      // The object test has to come first, as looking up a member by name in a number or a string
      // makes JsonCpp throw.
      if (!entry.isObject() || !IsUnsigned(entry["id"])) {
        return MakeStatus<StatusCode::kInvalidConfiguration>("An entry of \"{}\" has no id", list);
      }
      if (!ids.insert(entry["id"].asUInt64()).second) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "Memory id {} is used by more than one constant or mutant", entry["id"].asUInt64());
      }
    }
  }
  const Json::Value& kernels = description["kernels"];
  if (!kernels.isNull() && !kernels.isArray()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("\"kernels\" is not an array");
  }
  std::set<std::string> names;
  for (const Json::Value& kernel : kernels) {
    if (!kernel.isObject() || !kernel["unique_id"].isString() || !kernel["entry"].isString()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "A kernel lacks its \"unique_id\" or \"entry\" text");
    }
    const std::string id = kernel["unique_id"].asString();
    // Unique names let createKernels emplace each kernel without a clash. With a duplicate,
    // emplace would keep the first entry and the second handle would belong to nobody.
    if (!names.insert(id).second) {
      return MakeStatus<StatusCode::kInvalidConfiguration>("Kernel {} is named twice", id);
    }
    if (!IsTriple(kernel["local_size"]) || !IsTriple(kernel["group_size"])) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Kernel {}: \"local_size\" and \"group_size\" must be three unsigned 32-bit numbers", id);
    }
    const Json::Value& group = kernel["group_size"];
    // Three 32-bit factors need up to 96 bits, so the product is formed in 128 bits and cannot
    // wrap to a small number that passes the limit. The limit itself is allowed: 4096x4096x4 is
    // 67,108,864 groups and is accepted, while 4096x4096x5 is refused.
    const unsigned __int128 groups =
        static_cast<unsigned __int128>(group[0].asUInt()) * group[1].asUInt() * group[2].asUInt();
    if (groups > kMaxGroupsPerLaunch) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Kernel {} launches {}x{}x{} groups, more than {}", id, group[0].asUInt(),
          group[1].asUInt(), group[2].asUInt(), kMaxGroupsPerLaunch);
    }
    if (!kernel["arguments"].isNull() && !kernel["arguments"].isArray()) {
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Kernel {}: \"arguments\" is not an array", id);
    }
  }
  return Status();
}

// A kernel made for the runner, destroyed unless it is handed over.
struct KernelDestroyer {
  // zeKernelDestroy returns a result, which is dropped here because a deleter has no way to report
  // it.
  void operator()(_ze_kernel_handle_t* kernel) const { zeKernelDestroy(kernel); }
};
using OwnedKernel = std::unique_ptr<_ze_kernel_handle_t, KernelDestroyer>;

}  // namespace

// The device, context and queue handles are borrowed: the destructor uses the queue and the
// context but destroys none of the three. The context pointer stays in use after construction, for
// making kernels and for taking views of memories.
ZeSubgraph::ZeSubgraph(Context* context, bool debug) : debug_(debug), context_(context) {
  const DeviceHandle handle = context->GetDeviceHandle(DeviceType::kL0).value();
  device_ = handle.ze_device;
  ze_context_ = handle.ze_context;
  queue_ = handle.ze_queue;
}

// Waits for the queue before releasing anything, because submitted launches refer to the kernels
// and memory by raw handle. The wait is skipped when no command list was made, as this object then
// has nothing submitted. It also tidies up after a LoadGraph that failed halfway, since whatever
// was made by then is already held in the members.
ZeSubgraph::~ZeSubgraph() {
  if (queue_ != nullptr && command_list_ != nullptr &&
      zeCommandQueueSynchronize(queue_, kTeardownTimeoutNs) != ZE_RESULT_SUCCESS) {
    // Work that never ended may still use every object of the graph: they are left behind.
    VARKON_LOG(kLogError,
               "Submitted kernel-graph work did not finish within {} ms; its kernels and "
               "memory are not released",
               kTeardownTimeoutNs / 1'000'000);
    return;
  }
  (void)Step(profiler_.Destroy(), "varkon::ZeProfiler<256>::Destroy");
  for (const auto& [id, kernel] : kernels_) zeKernelDestroy(kernel);
  kernels_.clear();
  (void)freeData();
  if (command_list_ != nullptr) zeCommandListDestroy(command_list_);
}

// Accepts either the JSON text itself, recognised by a first character of '{', or a path to a file
// holding it. The order of the steps matters: the upload in allocateData records into the command
// list, setArguments looks up both kernels and memories, and checkArgumentsSet can judge only once
// both exist. A failure returns at once and leaves the objects made so far to the destructor.
Status ZeSubgraph::LoadGraph(const std::string& graph, const std::string& domain) {
  constexpr const char* kStep = "varkon::ZeSubgraph::LoadGraph";
  if (graph.empty()) return MakeStatus<StatusCode::kObjectNotFound>("graph url is empty!");
  if (graph.front() == '{') {
    StatusOr<Json::Value> parsed = ParseJson(graph);
    VARKON_STEP(parsed.status(), kStep);
    description_ = *std::move(parsed);
  } else {
    std::error_code error;
    if (!fs::exists(graph, error)) {
      return MakeStatus<StatusCode::kObjectNotFound>("graph {} not existed!", graph);
    }
    StatusOr<std::string> text = ReadBoundedFile(graph, kGraphFileLimit);
    VARKON_STEP(text.status(), kStep);
    StatusOr<Json::Value> parsed = ParseJson(*text);
    VARKON_STEP(parsed.status(), kStep);
    description_ = *std::move(parsed);
  }
  if (!description_.isObject()) {
    return MakeStatus<StatusCode::kInvalidConfiguration>("graph {} is not a JSON object", graph);
  }
  // The later steps index into the description without repeating these checks, so this has to pass
  // before the first of them runs.
  VARKON_STEP(CheckDescription(description_), kStep);
  // A regular list in both modes: debug mode records, closes, submits and resets it, which an
  // immediate list does not allow.
  ze_command_list_desc_t desc = {ZE_STRUCTURE_TYPE_COMMAND_LIST_DESC, nullptr, 0, 0};
  VARKON_STEP(CheckZeResult(zeCommandListCreate(ze_context_, device_, &desc, &command_list_)),
              kStep);
  VARKON_STEP(allocateData(), kStep);
  VARKON_STEP(createKernels(domain), kStep);
  VARKON_STEP(setArguments(), kStep);
  VARKON_STEP(checkArgumentsSet(), kStep);
  VARKON_STEP(profiler_.Create(ze_context_, device_), "varkon::ZeProfiler<256>::Create");
  return Status();
}

// Constants are uploaded from one blob, each from its own byte offset, in a single submission that
// is waited for. Mutants only get memory, whose contents are undefined until a kernel writes them.
// A graph without constants needs no blob and submits nothing.
Status ZeSubgraph::allocateData() {
  constexpr const char* kStep = "varkon::ZeSubgraph::allocateData";
  const Json::Value& constants = description_["constants"];
  ze_device_mem_alloc_desc_t device_desc = {ZE_STRUCTURE_TYPE_DEVICE_MEM_ALLOC_DESC, nullptr, 0, 0};
  ze_host_mem_alloc_desc_t host_desc = {ZE_STRUCTURE_TYPE_HOST_MEM_ALLOC_DESC, nullptr, 0};
  // Debug mode takes shared memory, which the host can read directly, because DumpDebugInfo writes
  // the mutants to files through their plain pointers. Otherwise the memory is device-only. Image
  // constants do not come through here.
  auto allocate = [&](uint64_t size, void** out) {
    return debug_ ? zeMemAllocShared(ze_context_, &device_desc, &host_desc, size, 0, device_, out)
                  : zeMemAllocDevice(ze_context_, &device_desc, size, 0, device_, out);
  };
  if (constants.isArray() && !constants.empty()) {
    const std::shared_ptr<std::vector<uint8_t>> blob =
        ReadBlob(description_["bin"].isString() ? description_["bin"].asString() : "");
    if (blob->empty()) return MakeStatus<StatusCode::kBadAlloc>("Can't get bin blob data!");
    // Leaves the list empty and open, the state that the copies appended below require.
    VARKON_STEP(CheckZeResult(zeCommandListReset(command_list_)), kStep);
    for (const Json::Value& constant : constants) {
      const uint64_t id = constant["id"].asUInt64();
      const uint64_t offset = constant["offset"].asUInt64();
      const std::string type = constant["type"].isString() ? constant["type"].asString() : "";
      void* handle = nullptr;
      if (type == "gpu_image2d") {
        const std::string format = constant["image_format"].asString();
        // The text before the first colon names the channel order, so "CL_RGBA:half" gives
        // "CL_RGBA". A string without a colon is taken whole, because substr clamps its length.
        const std::string order = format.substr(0, format.find(':'));
        const bool half = format.size() >= 4 && format.rfind(":half") == format.size() - 5;
        ze_image_format_layout_t layout;
        uint64_t channel_bytes = half ? 2 : 4;
        uint64_t channels = 1;
        if (order == "CL_R") {
          layout = half ? ZE_IMAGE_FORMAT_LAYOUT_16 : ZE_IMAGE_FORMAT_LAYOUT_32;
        } else if (order == "CL_RGBA") {
          layout = half ? ZE_IMAGE_FORMAT_LAYOUT_16_16_16_16 : ZE_IMAGE_FORMAT_LAYOUT_32_32_32_32;
          channels = 4;
        } else {
          return MakeStatus<StatusCode::kUnsupported>("gpu_image2d order {} is not supported!",
                                                      order);
        }
        const uint32_t width = constant["width"].asUInt();
        const uint32_t height = constant["height"].asUInt();
        // The size of the pixels as packed in the blob, without row padding. A 64x32 image of
        // "CL_RGBA:half" takes 64 * 32 * 4 * 2 = 16,384 bytes. Widening the first factor makes the
        // whole product 64-bit.
        const uint64_t bytes = uint64_t{width} * height * channels * channel_bytes;
        if (offset > blob->size() || bytes > blob->size() - offset) {
          return MakeStatus<StatusCode::kInvalidConfiguration>(
              "constant {} reaches past the end of the bin blob", id);
        }
        VARKON_LOG(kLogDebug, "allocate a constant as gpu image2d_t {}x{}({})", width, height,
                   format);
        ze_image_desc_t desc = {};
        desc.stype = ZE_STRUCTURE_TYPE_IMAGE_DESC;
        desc.type = ZE_IMAGE_TYPE_2D;
        desc.format = {layout,
                       ZE_IMAGE_FORMAT_TYPE_FLOAT,
                       ZE_IMAGE_FORMAT_SWIZZLE_R,
                       ZE_IMAGE_FORMAT_SWIZZLE_R,
                       ZE_IMAGE_FORMAT_SWIZZLE_R,
                       ZE_IMAGE_FORMAT_SWIZZLE_R};
        desc.width = width;
        desc.height = height;
        ze_image_handle_t image = nullptr;
        VARKON_STEP(CheckZeResult(zeImageCreate(ze_context_, device_, &desc, &image)), kStep);
        // Stored before the copy is appended, so that if the append fails the image is already
        // known to freeData. The kind goes in beside it because images need a different release
        // call from memory.
        data_[id] = image;
        data_kinds_[id] = type;
        ze_image_region_t region = {0, 0, 0, width, height, 1};
        VARKON_STEP(CheckZeResult(zeCommandListAppendImageCopyFromMemory(
                        command_list_, image, blob->data() + offset, &region, nullptr, 0, nullptr)),
                    kStep);
        continue;
      }
      const uint64_t size = constant["size"].asUInt64();
      // Comparing with the space left avoids adding offset and size, a sum that could wrap. With a
      // blob of 100 bytes and an offset of 90, 10 bytes pass and 11 are refused. The first test
      // keeps the subtraction from going below zero.
      if (offset > blob->size() || size > blob->size() - offset) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "constant {} reaches past the end of the bin blob", id);
      }
      VARKON_STEP(CheckZeResult(allocate(size, &handle)), kStep);
      data_[id] = handle;
      data_kinds_[id] = type;
      VARKON_STEP(CheckZeResult(zeCommandListAppendMemoryCopy(
                      command_list_, handle, blob->data() + offset, size, nullptr, 0, nullptr)),
                  kStep);
    }
    // A list must be closed before a queue may execute it. It stays closed after the upload, and
    // BuildCommandList resets it before recording launches.
    VARKON_STEP(CheckZeResult(zeCommandListClose(command_list_)), kStep);
    VARKON_STEP(
        CheckZeResult(zeCommandQueueExecuteCommandLists(queue_, 1, &command_list_, nullptr)),
        kStep);
    // The appended copies read the blob when the queue runs them, not when they were recorded, so
    // the wait has to come before the blob goes out of scope at the end of this block.
    VARKON_STEP(CheckZeResult(zeCommandQueueSynchronize(queue_, kUploadTimeoutNs)), kStep);
  }
  for (const Json::Value& mutant : description_["mutants"]) {
    void* handle = nullptr;
    const uint64_t size = mutant["size"].asUInt64();
    VARKON_STEP(CheckZeResult(allocate(size, &handle)), kStep);
    // No entry is made in data_kinds_, which is how setArguments and freeData tell that a mutant
    // is plain memory and not an image.
    data_[mutant["id"].asUInt64()] = handle;
    mutant_sizes_[mutant["id"].asUInt64()] = size;
  }
  return Status();
}

// Looks up each kernel as domain, "::" and entry, so domain "vision" with entry "blur" asks for
// "vision::blur". The map is keyed by unique_id instead, which lets several steps of a graph use
// the same entry with their own arguments.
Status ZeSubgraph::createKernels(const std::string& domain) {
  for (const Json::Value& kernel : description_["kernels"]) {
    // Everything that can throw comes before the kernel is made or after it is held.
    const std::string id = kernel["unique_id"].asString();
    const std::string name = domain + "::" + kernel["entry"].asString();
    StatusOr<ze_kernel_handle_t> made = context_->GetL0Kernel(name, true);
    if (!made.ok()) return made.status();
    OwnedKernel owned(*made);
    // The handle is still owned during emplace, which may throw when memory runs out. Ownership is
    // released only after the map holds the handle, and from then on the destructor destroys it.
    kernels_.emplace(id, owned.get());  // ids are unique (CheckDescription)
    (void)owned.release();
  }
  return Status();
}

// Sets what is fixed for the life of the graph: scalars, constants and mutants. The position in
// "arguments" is the kernel's argument index, so the order of that array must match the kernel's
// parameters.
Status ZeSubgraph::setArguments() {
  constexpr const char* kStep = "varkon::ZeSubgraph::setArguments";
  for (const Json::Value& kernel : description_["kernels"]) {
    const std::string id = kernel["unique_id"].asString();
    const ze_kernel_handle_t handle = kernels_.at(id);
    const Json::Value& arguments = kernel["arguments"];
    for (Json::ArrayIndex i = 0; i < arguments.size(); ++i) {
      const Json::Value& argument = arguments[i];
      VARKON_LOG(kLogTrace, "Set mem {} to kernel {}:{}/{}", argument["mem_id"].asUInt64(), id, i,
                 arguments.size());
      if (argument["type"].asString() == "SCALAR") {
        const std::string dtype = argument["dtype"].asString();
        uint8_t bytes[8];
        if (!ScalarBytes(dtype, argument["data"], bytes)) {
          return MakeStatus<StatusCode::kUnsupported>("Unknown scalar type: {}", dtype);
        }
        const uint32_t size = argument["type_size"].asUInt();
        // "type_size" may be smaller than the dtype but not larger. A uint32 passed with size 2
        // hands over the first two of its four bytes, while size 8 is refused because it would
        // pass bytes that do not belong to the value.
        if (size == 0 || size > DtypeSize(dtype)) {
          return MakeStatus<StatusCode::kInvalidConfiguration>(
              "Argument {} of kernel {} passes {} bytes of a {}", i, id, size, dtype);
        }
        VARKON_STEP(CheckZeResult(zeKernelSetArgumentValue(handle, i, size, bytes)), kStep);
        continue;
      }
      const auto found = data_.find(argument["mem_id"].asUInt64());
      // A memory id with no allocation is not an error yet, as it may be an input or output that
      // setMutableArguments binds later. checkArgumentsSet decides that after this loop.
      if (found == data_.end()) continue;
      const auto kind = data_kinds_.find(found->first);
      const bool image = kind != data_kinds_.end() && kind->second == "gpu_image2d";
      // Image handles and buffer pointers have the same size, so the size passed below could not
      // reveal a mix-up. The kind of the memory is therefore compared with what the argument's
      // type asks for.
      if (image != IsImageArgument(argument)) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "Argument {} of kernel {} takes {}, but memory {} is {}", i, id,
            IsImageArgument(argument) ? "an image" : "a buffer", found->first,
            image ? "an image" : "a buffer");
      }
      // Passes the address of the map's stored handle, because the call expects a pointer to the
      // argument's value; here that value is itself a pointer or an image handle.
      VARKON_STEP(CheckZeResult(zeKernelSetArgumentValue(handle, i, sizeof(void*), &found->second)),
                  kStep);
    }
  }
  return Status();
}

// Makes sure no argument is left unset at launch: each one must be a scalar, which setArguments
// has handled, or have an allocation or a binding. It also confirms that the kernel named by each
// binding exists, which the lookup with at() in setMutableArguments relies on.
Status ZeSubgraph::checkArgumentsSet() const {
  std::set<std::pair<std::string, uint32_t>> bound;
  for (const char* list : {"inputs", "outputs"}) {
    for (const Json::Value& binding : description_[list]) {
      const std::string kernel = binding["kernel"].asString();
      if (!kernels_.contains(kernel)) {
        return MakeStatus<StatusCode::kInvalidConfiguration>(
            "A binding of memory {} names the kernel {}, which the graph does not have",
            binding["id"].asUInt64(), kernel);
      }
      // Bindings are remembered as pairs of kernel and argument index, so one for argument 2 of
      // one kernel does not excuse argument 2 of another.
      bound.insert({kernel, binding["arg_index"].asUInt()});
    }
  }
  for (const Json::Value& kernel : description_["kernels"]) {
    const std::string id = kernel["unique_id"].asString();
    const Json::Value& arguments = kernel["arguments"];
    for (Json::ArrayIndex i = 0; i < arguments.size(); ++i) {
      const Json::Value& argument = arguments[i];
      if (argument["type"].asString() == "SCALAR") continue;
      if (data_.contains(argument["mem_id"].asUInt64()) || bound.contains({id, i})) continue;
      return MakeStatus<StatusCode::kInvalidConfiguration>(
          "Argument {} of kernel {} has no constant, mutant or binding", i, id);
    }
  }
  return Status();
}

// Pairs the caller's memories with binding ids in order of first appearance, so a repeated id
// takes no further memory. With input ids 5, 5, 7 and output ids 7, 9, two inputs are needed, for
// 5 and 7, but one output, for 9, as 7 is written in place. Surplus memories are ignored.
Status ZeSubgraph::setMutableArguments(const std::vector<std::shared_ptr<MemoryObject>>& inputs,
                                       const std::vector<std::shared_ptr<MemoryObject>>& outputs) {
  constexpr const char* kStep = "varkon::ZeSubgraph::setMutableArguments";
  const Json::Value& input_bindings = description_["inputs"];
  const Json::Value& output_bindings = description_["outputs"];
  // Bindings that share an id share one memory: the memories are counted by distinct id.
  auto distinct = [](const Json::Value& bindings) {
    std::set<uint64_t> ids;
    for (const Json::Value& binding : bindings) ids.insert(binding["id"].asUInt64());
    return ids.size();
  };
  if (inputs.size() < distinct(input_bindings)) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Not enough input size, the graph has {} inputs", distinct(input_bindings));
  }
  std::set<uint64_t> output_ids;
  for (const Json::Value& binding : output_bindings) {
    const uint64_t id = binding["id"].asUInt64();
    bool is_input = false;
    for (const Json::Value& in : input_bindings) is_input |= in["id"].asUInt64() == id;
    // An output that shares its id with an input reuses that input's memory, so it must not count
    // towards the outputs the caller has to supply.
    if (!is_input) output_ids.insert(id);
  }
  if (outputs.size() < output_ids.size()) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Not enough output size, the graph has {} outputs", output_ids.size());
  }
  std::map<uint64_t, void*> handles;
  std::map<uint64_t, std::shared_ptr<MemoryViewL0>> input_views;
  auto bind = [&](const Json::Value& binding, void* handle) {
    const ze_kernel_handle_t kernel = kernels_.at(binding["kernel"].asString());
    // The view's handle is what the memory is: a device pointer for a buffer, the image
    // handle for an image; both travel as one 8-byte handle.
    return CheckZeResult(
        zeKernelSetArgumentValue(kernel, binding["arg_index"].asUInt(), sizeof(void*), &handle));
  };
  size_t next = 0;
  for (const Json::Value& binding : input_bindings) {
    const uint64_t id = binding["id"].asUInt64();
    if (!handles.contains(id)) {
      const std::shared_ptr<MemoryObject>& memory = inputs[next];
      if (!memory) return MakeStatus<StatusCode::kNullPointer>("Input {} is null", next);
      const Shape wanted = ShapeOf(binding["shape"]);
      // The comparison ignores dimensions of 1, so a caller may pass [3,224,224] where the graph
      // says [1,3,224,224]. It is made when an id first appears; later bindings of that id reuse
      // the handle without looking at their own shape.
      if (Squeezed(memory->shape) != Squeezed(wanted)) {
        return MakeStatus<StatusCode::kCalculatorInitFailed>(
            "Requested input shape to be [{}], but got an input buffer of shape [{}].",
            Joined(wanted), Joined(memory->shape));
      }
      const std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, memory);
      if (!view) return MakeStatus<StatusCode::kBadAlloc>("No Level Zero view of input {}", next);
      handles[id] = view->GetNativeHandle();
      input_views[id] = view;
      VARKON_LOG(kLogDebug, "Set input_{}([{}]({})) to {}", next, Joined(memory->shape),
                 memory->format, id);
      ++next;
    }
    VARKON_STEP(bind(binding, handles[id]), kStep);
  }
  next = 0;
  for (const Json::Value& binding : output_bindings) {
    const uint64_t id = binding["id"].asUInt64();
    if (const auto in_place = input_views.find(id); in_place != input_views.end()) {
      // The kernels write into that input: its device copy becomes the newest.
      VARKON_RETURN_IF_ERROR(in_place->second->MarkAsNew());
      // Erasing the entry means the input is marked once, even when several output bindings write
      // to the same id.
      input_views.erase(in_place);
    }
    if (!handles.contains(id)) {
      const std::shared_ptr<MemoryObject>& memory = outputs[next];
      if (!memory) return MakeStatus<StatusCode::kNullPointer>("Output {} is null", next);
      // Unlike an input, an output is not checked against the description but changed to fit it.
      // Shape and format are set before the view is taken, so the view is requested for the memory
      // as the graph will fill it.
      VARKON_RETURN_IF_ERROR(memory->SetShape(ShapeOf(binding["shape"])));
      VARKON_RETURN_IF_ERROR(memory->SetFormat(MemoryFormat::kFloat32));
      const std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(context_, memory);
      if (!view) return MakeStatus<StatusCode::kBadAlloc>("No Level Zero view of output {}", next);
      handles[id] = view->GetNativeHandle();
      VARKON_RETURN_IF_ERROR(view->MarkAsNew());
      VARKON_LOG(kLogDebug, "Set output_{}([{}]({})) to {}", next, Joined(memory->shape),
                 memory->format, id);
      ++next;
    }
    VARKON_STEP(bind(binding, handles[id]), kStep);
  }
  return Status();
}

// Records the whole graph anew and leaves the list closed, ready to execute. The recording holds
// raw handles and this object keeps no reference to the memories, so the caller must keep them
// alive until the work has ended. Other inputs or outputs need another call, and the list must not
// be in use by the device at that time, because it is reset.
Status ZeSubgraph::BuildCommandList(std::vector<std::shared_ptr<MemoryObject>> inputs,
                                    std::vector<std::shared_ptr<MemoryObject>> outputs) {
  constexpr const char* kStep = "varkon::ZeSubgraph::BuildCommandList";
  if (command_list_ == nullptr) return MakeStatus<StatusCode::kInvalidCall>("graph not loaded");
  // Arguments come before the launches because appending a launch captures the kernel's arguments
  // as they stand at that moment; setting them afterwards would not change what was recorded.
  VARKON_STEP(setMutableArguments(inputs, outputs), kStep);
  VARKON_STEP(CheckZeResult(zeCommandListReset(command_list_)), kStep);
  const Json::Value& kernels = description_["kernels"];
  VARKON_LOG(kLogTrace, "Appending {} kernels...", kernels.size());
  for (Json::ArrayIndex i = 0; i < kernels.size(); ++i) {
    const Json::Value& kernel = kernels[i];
    const std::string id = kernel["unique_id"].asString();
    const ze_kernel_handle_t handle = kernels_.at(id);
    // Without a barrier the device may run a launch alongside the ones before it. A kernel that
    // reads what an earlier one wrote therefore needs this flag in the description; when it is
    // absent it reads as false.
    if (kernel["barrier"].asBool()) {
      VARKON_STEP(CheckZeResult(zeCommandListAppendBarrier(command_list_, nullptr, 0, nullptr)),
                  kStep);
    }
    const Json::Value& local = kernel["local_size"];
    const Json::Value& group = kernel["group_size"];
    VARKON_STEP(CheckZeResult(zeKernelSetGroupSize(handle, local[0].asUInt(), local[1].asUInt(),
                                                   local[2].asUInt())),
                kStep);
    // These count work-groups, not work-items. A local size of 16x16x1 with 120x68x1 groups covers
    // 1920x1088x1 items.
    const ze_group_count_t count = {group[0].asUInt(), group[1].asUInt(), group[2].asUInt()};
    // The kernel's position in the description selects the event, and DumpDebugInfo asks for
    // durations by the same position, so both loops must walk the kernels in the same order.
    const ze_event_handle_t signal = debug_ ? profiler_.Event(i) : nullptr;
    VARKON_STEP(CheckZeResult(zeCommandListAppendLaunchKernel(command_list_, handle, &count, signal,
                                                              0, nullptr)),
                kStep);
    VARKON_LOG(kLogTrace, "Appended {} whose local size [{}], group size [{}]", id,
               fmt::format("{},{},{}", local[0].asUInt(), local[1].asUInt(), local[2].asUInt()),
               fmt::format("{},{},{}", count.groupCountX, count.groupCountY, count.groupCountZ));
    if (debug_ && i < kProfiledKernels) {
      // The first call reports the length including the closing zero, and the second fills the
      // buffer. For "blur" the size is 5, and the resize cuts the name to 4 characters. A size of
      // 0 gives an empty name.
      size_t size = 0;
      zeKernelGetName(handle, &size, nullptr);
      std::string name(size, '\0');
      zeKernelGetName(handle, &size, name.data());
      name.resize(size > 0 ? size - 1 : 0);
      kernel_names_[i] = name;
    }
  }
  VARKON_STEP(CheckZeResult(zeCommandListClose(command_list_)), kStep);
  return Status();
}

// Meant for debug mode after the recorded launches have finished: it reads mutants through host
// pointers, which needs the shared allocations, and it reads timings from events that only debug
// recordings signal.
Status ZeSubgraph::DumpDebugInfo() {
  const fs::path directory = fs::temp_directory_path() / "tevro_debug" / "online";
  fs::create_directories(directory);
  // The sizes the allocations were made with, never more.
  for (const auto& [id, size] : mutant_sizes_) {
    const auto found = data_.find(id);
    if (found == data_.end()) continue;
    // Each mutant goes to a file named after its id, in raw bytes without shape or type.
    // Truncating means a later dump replaces the earlier one.
    std::ofstream file(directory / std::to_string(id), std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(found->second), static_cast<std::streamsize>(size));
  }
  const Json::Value& kernels = description_["kernels"];
  for (Json::ArrayIndex i = 0; i < kernels.size(); ++i) {
    std::array<uint64_t, 2> durations = {0, 0};
    if (i < kProfiledKernels) {
      StatusOr<std::array<uint64_t, 2>> measured = profiler_.Durations(i);
      VARKON_RETURN_IF_ERROR(measured);
      durations = *measured;
      VARKON_LOG(kLogTrace, "{} context {} ns, global {} ns", kernel_names_[i], durations[0],
                 durations[1]);
    }
    const std::string& name = kernel_names_[i];
    // The two samples keep the measurements apart: [GPU/C] is the context duration and [GPU/G] the
    // global one, both in nanoseconds.
    Profiler::GetInstance().AddSample(fmt::format("[GPU/C] {}", name), durations[0]);
    Profiler::GetInstance().AddSample(fmt::format("[GPU/G] {}", name), durations[1]);
  }
  return Status();
}

// Requires that no submitted work still uses the memory, which the destructor ensures by waiting
// on the queue first. The maps are cleared together, so no id keeps a kind or size without its
// handle.
Status ZeSubgraph::freeData() {
  for (const auto& [id, handle] : data_) {
    const auto kind = data_kinds_.find(id);
    // An id without a recorded kind is a mutant and counts as plain memory. The distinction
    // matters because an image handle is not a pointer that zeMemFree can take.
    const bool image = kind != data_kinds_.end() && kind->second == "gpu_image2d";
    const ze_result_t result = image ? zeImageDestroy(static_cast<ze_image_handle_t>(handle))
                                     : zeMemFree(ze_context_, handle);
    if (result != ZE_RESULT_SUCCESS)
      return Step(CheckZeResult(result), "varkon::ZeSubgraph::freeData");
  }
  data_.clear();
  data_kinds_.clear();
  mutant_sizes_.clear();
  return Status();
}

}  // namespace varkon
