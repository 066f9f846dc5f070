// RegisterKernelsCalculator: registers a graph's own GPU programs in the context's kernel pool
// when the node opens, under one program name (the "domain"), from the kernel files of a
// directory tree or from a JSON object of "ssr://" links or Base64 binaries. Nothing is built
// here; the pool builds a program when one of its kernels is first asked for.
//
// Ports: inputs "kernels_cache" (a directory, else JSON text), "domain" ("ze"), "option"
// (build options), "recursive" (false); output "domain", the input passed through. Example:
//   {"tag": "kernels", "type": "varkon::RegisterKernelsCalculator",
//    "inputs": {"kernels_cache": "/opt/kernels", "domain": "net", "recursive": true}}
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <json/value.h>

#include "calculators/calculator_registry.h"
#include "database/feature_database.h"
#include "device/context.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "logging/log.h"
#include "program/kernel_pool.h"
#include "program/source.h"
#include "utils/base64.h"
#include "utils/bounded_file.h"
#include "utils/json_text.h"

namespace varkon {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxRecursiveDirectories = 500;

struct KernelFileKind {
  std::string_view extension;
  SourceKind kind;
  std::string_view option_suffix;
};

constexpr KernelFileKind kKernelFileKinds[] = {
    {".cl_cache", SourceKind::kNative, ""},
    {".spv", SourceKind::kSpirV, ""},
    {".vyc_spv", SourceKind::kSpirV, " -vc-codegen -vc-use-plain-2d-images"},
    {".cl", SourceKind::kSource, ""},
    {".vy", SourceKind::kSource, " -vyc"},
};

const KernelFileKind* FindKind(const fs::path& path) {
  const std::string extension = path.extension().string();
  for (const KernelFileKind& kind : kKernelFileKinds) {
    if (extension == kind.extension) return &kind;
  }
  return nullptr;
}

using Buffer = std::vector<uint8_t>;

// The largest kernel file that is read.
constexpr uint64_t kMaxKernelFileBytes = uint64_t{256} << 20;

class RegisterKernelsCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"kernels_cache": "", "domain": "ze", "option": "", "recursive": false},
    "outputs": {"domain": "ze"}
  })";

  Status Open(Interface* interface) override {
    const std::string cache = Text(interface, "kernels_cache");
    domain_ = Text(interface, "domain");
    option_ = Text(interface, "option");
    const std::shared_ptr<DataPacket> recursive = interface->Get("recursive");
    recursive_ = recursive && recursive->IsBool() && recursive->AsBool();
    Context* context = interface->GetContext();
    if (context == nullptr) return MakeStatus<StatusCode::kNullPointer>("No context for the node");
    pool_ = context->GetKernelPool();
    std::error_code error;
    if (!cache.empty() && fs::is_directory(cache, error)) return LoadTree(cache);
    return LoadJson(cache);
  }

  Status Process(Interface* /*interface*/) override { return Status(); }

 private:
  static std::string Text(Interface* interface, std::string_view tag) {
    const std::shared_ptr<DataPacket> packet = interface->Get(tag);
    return packet && packet->IsString() ? packet->ToString() : std::string();
  }

  Status Register(SourceKind kind, const std::shared_ptr<const Buffer>& bytes, const uint8_t* data,
                  uint64_t size, std::string options) {
    Source source;
    source.kind = kind;
    source.data = data;
    source.size = size;
    source.options = std::move(options);
    source.keep = bytes;
    return pool_->RegisterProgram(domain_, std::move(source), Json::Value());
  }

  Status LoadTree(const std::string& top) {
    VARKON_LOG(kLogTrace, "Load kernels from {}", top);
    try {
      if (!fs::exists(top)) {
        return MakeStatus<StatusCode::kCalculatorInitFailed>("{} doesn't exist!", top);
      }
      std::deque<fs::path> waiting;
      VARKON_RETURN_IF_ERROR(LoadDirectory(top, waiting));
      if (!recursive_) return Status();
      int loaded = 0;
      while (!waiting.empty()) {
        const fs::path next = waiting.front();
        waiting.pop_front();
        VARKON_RETURN_IF_ERROR(LoadDirectory(next, waiting));
        if (++loaded >= kMaxRecursiveDirectories) {
          VARKON_LOG(kLogWarn, "Exceed max recursive depth {}", kMaxRecursiveDirectories);
          break;
        }
      }
      return Status();
    } catch (const fs::filesystem_error& e) {
      // A tree that changes or cannot be read while it is walked fails the node, not the
      // thread that opens it.
      return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't read kernels from {}: {}", top,
                                                           e.what());
    }
  }

  Status LoadDirectory(const fs::path& directory, std::deque<fs::path>& waiting) {
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      if (!entry.is_regular_file()) {
        if (recursive_ && entry.is_directory()) waiting.push_back(entry.path());
        continue;
      }
      const KernelFileKind* kind = FindKind(entry.path());
      if (kind == nullptr) continue;
      if (kind->extension == ".vy") {
        VARKON_LOG(kLogWarn, "Current GFX driver can't support compile VY source.");
      }
      // Read whole, and only up to the cap: a sparse file would report any size.
      StatusOr<std::string> text = ReadBoundedFile(entry.path().string(), kMaxKernelFileBytes);
      if (!text.ok()) {
        return MakeStatus<StatusCode::kCalculatorInitFailed>("Can't read {}: {}",
                                                             entry.path().string(), text.status());
      }
      auto bytes = std::make_shared<Buffer>(text->begin(), text->end());
      const std::string key = recursive_ ? entry.path().string() : entry.path().filename().string();
      buffers_[key] = bytes;
      VARKON_RETURN_IF_ERROR(Register(kind->kind, bytes, bytes->data(), bytes->size(),
                                      option_ + std::string(kind->option_suffix)));
    }
    return Status();
  }

  Status LoadJson(const std::string& text) {
    VARKON_LOG(kLogTrace, "Load kernels from JSON");
    StatusOr<Json::Value> parsed = ParseJson(text);
    VARKON_RETURN_IF_ERROR(parsed);
    if (!parsed->isObject()) return Status();
    // Json::Value keeps object members in ascending byte order of their names.
    for (const std::string& name : parsed->getMemberNames()) {
      const Json::Value& value = (*parsed)[name];
      const std::string member = value.isString() ? value.asString() : std::string();
      if (IsResourceUrl(member)) {
        uint64_t size = 0;
        const uint8_t* data = ResolveResourceUrl(member, &size);
        if (data == nullptr || size == 0) {
          return MakeStatus<StatusCode::kBadAlloc>("Can't get buffer {}", member);
        }
        VARKON_RETURN_IF_ERROR(Register(SourceKind::kNative, nullptr, data, size, option_));
        continue;
      }
      auto bytes = std::make_shared<Buffer>(Base64Decode(member.data(), member.size()));
      buffers_[name] = bytes;
      VARKON_RETURN_IF_ERROR(
          Register(SourceKind::kNative, bytes, bytes->data(), bytes->size(), option_));
    }
    return Status();
  }

  std::string domain_;
  std::string option_;
  bool recursive_ = false;
  std::shared_ptr<KernelPool> pool_;
  // What a registered program's source points into, for the calculator's life (the pool's
  // copies share it).
  std::map<std::string, std::shared_ptr<const Buffer>> buffers_;
};

VARKON_REGISTER_CALCULATOR(RegisterKernelsCalculator);

}  // namespace
}  // namespace varkon
