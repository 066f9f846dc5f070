// KernelPool: the GPU programs of one context by name, and the kernels built from them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <json/value.h>

#include "framework/statusor.h"
#include "level_zero/ze_api.h"
#include "memory/device_type.h"
#include "program/kernel.h"
#include "program/program.h"
#include "program/source.h"

namespace varkon {

class Context;

// Programs are registered by name (several may share one); kernels are asked for as
// "program::kernel". The first Level Zero query of a program builds every program of that name
// in parallel on a private thread pool of at most the build-thread cap; later queries copy the
// kernel from the built map. Any thread may call any operation: concurrent queries of one
// program build it once, the others wait for that build. CancelBuild stops the builds in
// flight; queries that start after it build again.
//
// Shared by the context and whoever registers programs. Kernels and modules must go while the
// context's Level Zero context lives, so the context calls ReleaseDeviceObjects before its own
// devices go; after that the pool answers every query with −4.
class KernelPool {
 public:
  explicit KernelPool(Context* owner);
  ~KernelPool();
  KernelPool(const KernelPool&) = delete;
  KernelPool& operator=(const KernelPool&) = delete;

  // Adds a program under the name, after those already there. Always succeeds.
  Status RegisterProgram(const std::string& name, Source source, Json::Value flags);
  StatusOr<Kernel> QueryKernel(std::string_view name, DeviceType type);
  // For l0 a new kernel object of the caller's own, which the caller destroys.
  StatusOr<Kernel> CreateKernel(std::string_view name, DeviceType type);
  // At most the hardware threads, at least 1.
  void SetMaxBuildThreads(uint32_t count);
  uint32_t max_build_threads() const { return max_build_threads_.load(); }
  void CancelBuild();

  // Registered program names, each once, in no particular order.
  std::vector<std::string> ProgramNames() const;
  // The flags of the first program registered under the name; null when there is none.
  Json::Value ProgramFlags(std::string_view program) const;
  // Whether every program of the name has been built for Level Zero.
  bool IsBuilt(std::string_view program) const;

  // Destroys every kernel and module the pool made and forgets all programs.
  void ReleaseDeviceObjects();

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  template <typename V>
  using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;
  using ProgramList = std::vector<std::shared_ptr<Program>>;

  struct ProgramEntry {
    ProgramList programs;
    // Programs of the list built for Level Zero; the build runs again when more are added.
    size_t built = 0;
    // Held by the query that builds the programs of this name.
    std::shared_ptr<std::mutex> build_mutex = std::make_shared<std::mutex>();
  };

  std::optional<Kernel> FindBuilt(std::string_view name) const;
  Status BuildLevelZero(const std::string& program, uint64_t generation);
  // Builds one program and merges its kernels; `built` says whether it built or was cancelled.
  Status BuildJob(const std::shared_ptr<Program>& program, uint64_t generation, bool* built);
  void BuildShaders(std::string_view name, const std::string& program, DeviceType type);

  Context* const owner_;
  std::atomic<uint32_t> max_build_threads_{1};
  // Raised by every CancelBuild; a build job whose query began under another value is cancelled.
  std::atomic<uint64_t> cancel_generation_{0};

  // Guards programs_, built_ and released_.
  mutable std::shared_mutex maps_mutex_;
  NameMap<ProgramEntry> programs_;
  NameMap<Kernel> built_;
  bool released_ = false;

  // Held shared by builds, exclusively by ReleaseDeviceObjects.
  std::shared_mutex lifetime_mutex_;

  std::mutex created_mutex_;
  std::vector<ze_kernel_handle_t> created_;
};

}  // namespace varkon
