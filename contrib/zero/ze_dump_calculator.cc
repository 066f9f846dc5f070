// ZeDumpCalculator: writes the raw bytes of a frame, as its Level Zero view holds them (rows
// with their padding, no header), to binary files: one per frame,
// "<dumppath>_frame_<id>_<shape>_<format>.bin", or all frames appended to
// "<dumppath>_frame_<shape>_<format>.bin". The shape's second dimension shows the row pitch.
//
// Ports: "frame_in", "dumppath" (prefix: a directory and the start of the names; no ".."),
// "singlefile", "dump_enable" (off by default; "VARKON_FRAME_DUMP" above 0 switches every
// dump node on), "dump_succeed" (declared, not written).
//   {"tag": "dump", "type": "varkon::ZeDumpCalculator",
//    "inputs": {"dumppath": "/tmp/dumps/camera", "dump_enable": true}}
//
// Files are created inside the named directory and never through a link; a file that cannot
// be opened or written fails the frame, and the id counts only frames written. Writes run
// synchronously on the caller's thread.
#include "contrib/zero/ze_dump_calculator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "calculators/calculator_registry.h"
#include "framework/interface.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_l0.h"
#include "utils/environment_map.h"

namespace varkon {

bool FrameDumpEnabledByEnvironment(const std::map<std::string, std::string>& environment) {
  const auto found = environment.find("VARKON_FRAME_DUMP");
  if (found == environment.end() || found->second.empty()) return false;
  return std::strtoll(found->second.c_str(), nullptr, 10) > 0;
}

StatusOr<DumpPrefix> ParseDumpPrefix(std::string_view prefix) {
  const size_t slash = prefix.rfind('/');
  DumpPrefix parsed;
  if (slash == std::string_view::npos) {
    parsed.directory = ".";
    parsed.stem = std::string(prefix);
  } else {
    parsed.directory = slash == 0 ? "/" : std::string(prefix.substr(0, slash));
    parsed.stem = std::string(prefix.substr(slash + 1));
  }
  bool dot_dot = false;
  size_t begin = 0;
  while (begin <= prefix.size()) {
    size_t end = prefix.find('/', begin);
    if (end == std::string_view::npos) end = prefix.size();
    if (prefix.substr(begin, end - begin) == "..") dot_dot = true;
    begin = end + 1;
  }
  if (parsed.stem.empty() || dot_dot) {
    return MakeStatus<StatusCode::kInvalidArguments>(
        "Dump path \"{}\" must name a directory and a file prefix without \"..\"", prefix);
  }
  return parsed;
}

namespace {

// An open file descriptor, closed with its owner.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { Reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The file in the directory, created or (per frame) truncated, never through a link.
StatusOr<FileHandle> OpenDumpFile(const DumpPrefix& prefix, const std::string& name, bool append) {
  FileHandle directory(::open(prefix.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) {
    return MakeStatus<StatusCode::kInvalidArguments>("Can't open dump directory {}: {}",
                                                     prefix.directory, std::strerror(errno));
  }
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  FileHandle file(::openat(directory.get(), name.c_str(), flags, 0644));
  if (!file.valid()) {
    return MakeStatus<StatusCode::kInternalError>("Can't open dump file {}/{}: {}",
                                                  prefix.directory, name, std::strerror(errno));
  }
  struct stat info = {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return MakeStatus<StatusCode::kInvalidArguments>("Dump file {}/{} is not a regular file",
                                                     prefix.directory, name);
  }
  return file;
}

Status WriteAll(int fd, const uint8_t* data, size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return MakeStatus<StatusCode::kInternalError>("Can't write dump file {}: {}", name,
                                                    std::strerror(errno));
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return Status();
}

class ZeDumpCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"frame_in": {}, "dumppath": "data", "singlefile": false, "dump_enable": false},
    "outputs": {"dump_succeed": true},
    "async_ports": []
  })";

  Status Open(Interface* /*interface*/) override {
    enabled_by_environment_ = FrameDumpEnabledByEnvironment(GetEnvironmentMap());
    VARKON_LOG(kLogTrace, "Ze dump enablement from env: {}", enabled_by_environment_);
    return Status();
  }

  Status Close(Interface* /*interface*/) override {
    single_file_.Reset();
    return Status();
  }

  Status Process(Interface* interface) override {
    if (!interface->Get("dump_enable")->AsBool() && !enabled_by_environment_) return Status();
    const std::shared_ptr<MemoryObject> frame = GetInputObject(interface, "frame_in");
    if (!frame) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    if (frame->shape.size() == 0) {
      VARKON_LOG(kLogWarn, "Frame is empty");
      return Status();
    }
    const std::shared_ptr<MemoryViewL0> view = getView<MemoryViewL0>(interface->GetContext(), frame);
    if (!view) return MakeStatus<StatusCode::kBadAlloc>("Can't get L0 view");
    const std::string shape = NameShape(*frame, view->GetPitch().first);
    const std::string prefix = interface->Get("dumppath")->ToString();
    StatusOr<DumpPrefix> parsed = ParseDumpPrefix(prefix);
    VARKON_RETURN_IF_ERROR(parsed);
    const bool single = interface->Get("singlefile")->AsBool();
    const std::string format(MemoryFormatName(frame->format));

    StatusOr<Memory> locked = view->LockND(false);
    VARKON_RETURN_IF_ERROR(locked);
    const Status written = Write(prefix, *parsed, single, shape, format, *locked);
    (void)view->Unlock(*locked);
    VARKON_RETURN_IF_ERROR(written);
    ++dump_id_;
    return Status();
  }

 private:
  static std::string NameShape(const MemoryObject& frame, uint64_t row_pitch) {
    std::string name;
    for (size_t i = 0; i < frame.shape.size(); ++i) {
      uint64_t dim = frame.shape[i];
      // Padded rows show in the name.
      if (i == 1 && row_pitch != 0 && frame.GetElementSize() != 0) {
        dim = row_pitch / frame.GetElementSize();
      }
      if (i > 0) name += "x";
      name += std::to_string(dim);
    }
    return name;
  }

  Status Write(const std::string& path, const DumpPrefix& prefix, bool single, const std::string& shape,
               const std::string& format, const Memory& locked) {
    FileHandle per_frame;
    const FileHandle* file = &single_file_;
    std::string name;
    if (single) {
      // Fixed by the first frame written.
      name = fmt::format("{}_frame_{}_{}.bin", prefix.stem, shape, format);
      if (!single_file_.valid()) {
        StatusOr<FileHandle> opened = OpenDumpFile(prefix, name, true);
        VARKON_RETURN_IF_ERROR(opened);
        single_file_ = std::move(opened).value();
      }
    } else {
      name = fmt::format("{}_frame_{}_{}_{}.bin", prefix.stem, dump_id_, shape, format);
      StatusOr<FileHandle> opened = OpenDumpFile(prefix, name, false);
      VARKON_RETURN_IF_ERROR(opened);
      per_frame = std::move(opened).value();
      file = &per_frame;
    }
    VARKON_RETURN_IF_ERROR(
        WriteAll(file->get(), static_cast<const uint8_t*>(locked.data), locked.size, name));
    const off_t position = ::lseek(file->get(), 0, SEEK_CUR);
    VARKON_LOG(kLogTrace, "File {} write id:{} succeed with {} bytes", path, dump_id_,
               static_cast<int64_t>(position));
    return Status();
  }

  uint32_t dump_id_ = 0;
  FileHandle single_file_;
  bool enabled_by_environment_ = false;
};

VARKON_REGISTER_CALCULATOR(ZeDumpCalculator);

}  // namespace
}  // namespace varkon
