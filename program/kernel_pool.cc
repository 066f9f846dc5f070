/*
 * Keeps programs by name and builds their kernels on demand into one map keyed by the full kernel
 * name. A query looks in that map, builds if the name is missing, then looks again; the build
 * steps store their results there instead of returning them. Level Zero builds run one job per
 * program and are serialized per program name, while shaders and bytecode are fetched on the
 * calling thread. Device work runs under a shared lifetime lock, which ReleaseDeviceObjects takes
 * exclusively, so that teardown waits for work in progress. Where both are held, the lifetime lock
 * is taken before the maps lock.
 */
#include "program/kernel_pool.h"

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

#include "device/ze_result.h"
#include "framework/fatal_exception.h"
#include "framework/make_status.h"
#include "framework/source_location.h"
#include "logging/log.h"
#include "threading/thread_pool.h"
#include "utils/split_string.h"

namespace varkon {

namespace {

constexpr std::string_view kScope = "::";

Status NotFound(std::string_view name) {
  return MakeStatus<StatusCode::kObjectNotFound>("Can't find the kernel {}", name);
}

// The program part of "program::kernel"; the whole name when it has no "::".
std::string_view ProgramOf(std::string_view name) {
  // Searches from the front, so "a::b::c" gives "a".
  const size_t scope = name.find(kScope);
  return scope == std::string_view::npos ? name : name.substr(0, scope);
}

// The kernel part: what follows the last "::".
std::string_view KernelOf(std::string_view name) {
  // Searches from the back, so "a::b::c" gives "c".
  const size_t scope = name.rfind(kScope);
  return scope == std::string_view::npos ? name : name.substr(scope + kScope.size());
}

// The default argument is evaluated where Fatal is called, so the exception carries the caller's
// location.
[[noreturn]] void Fatal(Status status, std::string_view what,
                        std::source_location where = std::source_location::current()) {
  throw VarkonFatalException(SourceLocation::Current(where), fmt::format("{}: {}", what, status),
                             CaptureStackTrace());
}

}  // namespace

KernelPool::KernelPool(Context* owner) : owner_(owner) {}

// Harmless after an explicit release: the maps and the handle list are then already empty.
KernelPool::~KernelPool() { ReleaseDeviceObjects(); }

Status KernelPool::RegisterProgram(const std::string& name, Source source, Json::Value flags) {
  std::unique_lock lock(maps_mutex_);
  // The program is dropped with a warning, yet the caller still gets OK.
  if (released_) {
    VARKON_LOG(kLogWarn, "Program {} registered after its context released its devices", name);
    return OkStatus();
  }
  // A longer list no longer matches the entry's built count, so IsBuilt turns false and the next
  // Level Zero query that misses the built map runs the build again.
  programs_[name].programs.push_back(
      std::make_shared<Program>(owner_, name, std::move(source), std::move(flags)));
  return OkStatus();
}

// Returns a copy made under the lock. For d3d11 the copy holds its own reference, so it outlives
// later changes to the map.
std::optional<Kernel> KernelPool::FindBuilt(std::string_view name) const {
  std::shared_lock lock(maps_mutex_);
  const auto it = built_.find(name);
  if (it == built_.end()) return std::nullopt;
  return it->second;
}

StatusOr<Kernel> KernelPool::QueryKernel(std::string_view name, DeviceType type) {
  // The device type plays no part in this lookup: a name already built for one type answers a
  // query for another.
  if (std::optional<Kernel> kernel = FindBuilt(name)) return *std::move(kernel);
  const std::string program(ProgramOf(name));
  switch (type) {
    case DeviceType::kOcl:
      return MakeStatus<StatusCode::kUnsupported>("OpenCL is not supported");
    case DeviceType::kD3d11:
    case DeviceType::kD3d12:
      // Reports nothing back: a failed shader throws, and an unknown program shows up as a miss in
      // the lookup below.
      BuildShaders(name, program, type);
      break;
    case DeviceType::kL0: {
      // Taken before waiting for another query's build, so a cancel while waiting counts.
      const uint64_t generation = cancel_generation_.load();
      Status status = BuildLevelZero(program, generation);
      if (!status.ok()) return status;
      break;
    }
    default:
      break;
  }
  // A cancelled build and an unregistered program both return OK above, so they end here as not
  // found.
  if (std::optional<Kernel> kernel = FindBuilt(name)) return *std::move(kernel);
  return NotFound(name);
}

// Adds only the queried name, not every kernel of the program. With several programs under one
// name, the last one's result stays, unlike Level Zero, where the first does.
void KernelPool::BuildShaders(std::string_view name, const std::string& program, DeviceType type) {
  ProgramList programs;
  {
    std::shared_lock lock(maps_mutex_);
    const auto it = programs_.find(program);
    if (it == programs_.end()) return;
    // Copying the list keeps the programs alive and lets the maps lock go before the lifetime lock
    // is taken. Nesting them the other way round could deadlock with ReleaseDeviceObjects.
    programs = it->second.programs;
  }
  std::shared_lock lifetime(lifetime_mutex_);
  for (const std::shared_ptr<Program>& p : programs) {
    Kernel kernel;
    if (type == DeviceType::kD3d11) {
      StatusOr<IUnknown*> shader = p->GetShader();
      if (!shader.ok()) Fatal(shader.status(), "Program::GetShader");
      kernel = Kernel(*shader, type, p->flags());
      VARKON_LOG(kLogDebug, "Built hlsl {}", name);
    } else {
      StatusOr<const Source*> bytecode = p->GetBytecode();
      if (!bytecode.ok()) Fatal(bytecode.status(), "Program::GetBytecode");
      // The handle is the address of the Source itself, not of its bytes; users cast it back to
      // const Source*.
      kernel = Kernel(const_cast<Source*>(*bytecode), type, p->flags());
      VARKON_LOG(kLogDebug, "Got bytecode {}", name);
    }
    std::unique_lock lock(maps_mutex_);
    // A release may have run between copying the list and taking the lifetime lock. Storing the
    // kernel now would put an entry into a pool already emptied.
    if (released_) return;
    built_.insert_or_assign(std::string(name), std::move(kernel));
  }
}

Status KernelPool::BuildLevelZero(const std::string& program, uint64_t generation) {
  std::shared_ptr<std::mutex> build_mutex;
  {
    std::shared_lock lock(maps_mutex_);
    const auto it = programs_.find(program);
    if (it == programs_.end()) return OkStatus();
    // Shared ownership keeps the mutex alive for waiting threads even if a release removes the
    // entry meanwhile.
    build_mutex = it->second.build_mutex;
  }
  // One query builds a name at a time; the others wait here and then find its kernels.
  std::lock_guard build_lock(*build_mutex);
  std::shared_lock lifetime(lifetime_mutex_);
  ProgramList programs;
  {
    std::shared_lock lock(maps_mutex_);
    // Looked up afresh, because while this thread waited another query may have built the list, a
    // program may have been added, or the pool may have been released.
    const auto it = programs_.find(program);
    if (it == programs_.end()) return OkStatus();
    // Also ends queries for a kernel the modules lack, which would otherwise rebuild everything
    // each time.
    if (it->second.built == it->second.programs.size()) return OkStatus();
    programs = it->second.programs;
  }

  ThreadPool::Ptr threads;
  ThreadPool::Create(threads, max_build_threads_.load());
  if (!threads) {
    return MakeStatus<StatusCode::kBadAlloc>("No build threads for {}", program);
  }
  std::vector<std::shared_future<Status>> results;
  // One flag per job; vector<bool> would share bytes between jobs.
  std::unique_ptr<bool[]> built(new bool[programs.size()]());
  results.reserve(programs.size());
  for (size_t i = 0; i < programs.size(); ++i) {
    // The jobs hold references to the locals programs and built, so this function must not return
    // while a job can still run.
    results.push_back(threads->Submit([this, &programs, &built, i, generation] {
      return BuildJob(programs[i], generation, &built[i]);
    }));
  }
  for (const std::shared_future<Status>& result : results) {
    if (!result.get().ok()) {
      // Waits for running jobs before the locals they use go away. The job's own error is replaced
      // by one that names the program.
      threads->CancelPendingAndWait();
      return MakeStatus<StatusCode::kZeInternalError>("{} built failed", program);
    }
  }
  threads.reset();
  // A cancelled job also returns OK, so the statuses alone can't show that everything was built;
  // the flags can. If one of two jobs was cancelled, the count is left alone and the next query
  // that misses runs both again.
  if (std::all_of(built.get(), built.get() + programs.size(), [](bool b) { return b; })) {
    std::unique_lock lock(maps_mutex_);
    const auto it = programs_.find(program);
    // Counts the programs this build saw, not those in the entry now. If a third was registered
    // while two were building, built becomes 2 of 3 and a later query builds again.
    if (it != programs_.end()) it->second.built = programs.size();
  }
  return OkStatus();
}

Status KernelPool::BuildJob(const std::shared_ptr<Program>& program, uint64_t generation,
                            bool* built) {
  // Checked only at the start: a job past this point runs to its end and its kernels are kept.
  if (cancel_generation_.load() != generation) {
    VARKON_LOG(kLogDebug, "Cancel kernel build");
    return OkStatus();
  }
  const StatusOr<ze_module_handle_t> module = program->GetModule();
  if (!module.ok()) return module.status();
  uint32_t count = 0;
  // A null array asks for the count alone; the second call fills the names.
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeModuleGetKernelNames(*module, &count, nullptr)));
  std::vector<const char*> names(count);
  VARKON_RETURN_IF_ERROR(CheckZeResult(zeModuleGetKernelNames(*module, &count, names.data())));
  names.resize(count);
  // Collected locally and merged at the end, so a failure partway leaves no kernels of this
  // program in the built map.
  NameMap<Kernel> kernels;
  for (const char* kernel_name : names) {
    const ze_kernel_desc_t desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, kernel_name};
    ze_kernel_handle_t handle = nullptr;
    VARKON_RETURN_IF_ERROR(CheckZeResult(zeKernelCreate(*module, &desc, &handle)));
    {
      // Recorded as soon as it exists, so that the handle is still destroyed with the pool if a
      // later kernel fails. Jobs run in parallel, hence the lock.
      std::lock_guard lock(created_mutex_);
      created_.push_back(handle);
    }
    std::string key = program->name() + "::" + kernel_name;
    VARKON_LOG(kLogDebug, "Built ze {}", key);
    kernels.emplace(std::move(key), Kernel(handle, DeviceType::kL0, program->flags()));
  }
  {
    std::unique_lock lock(maps_mutex_);
    // A key already present keeps its kernel; the duplicate handle goes with the pool.
    for (auto& [key, kernel] : kernels) built_.try_emplace(key, std::move(kernel));
  }
  *built = true;
  return OkStatus();
}

StatusOr<Kernel> KernelPool::CreateKernel(std::string_view name, DeviceType type) {
  // Makes sure the program is built and the name exists, and supplies the flags for the new
  // kernel.
  StatusOr<Kernel> queried = QueryKernel(name, type);
  if (!queried.ok()) return queried.status();
  switch (type) {
    case DeviceType::kD3d11:
      // The copy already holds its own COM reference, so no new shader is made.
      return queried;
    case DeviceType::kOcl:
      return MakeStatus<StatusCode::kUnsupported>("OpenCL is not supported");
    case DeviceType::kL0:
      break;
    default:
      return MakeStatus<StatusCode::kUnsupported>("Not supported type {}", type);
  }
  ProgramList programs;
  {
    std::shared_lock lock(maps_mutex_);
    const auto it = programs_.find(ProgramOf(name));
    if (it != programs_.end()) programs = it->second.programs;
  }
  std::shared_lock lifetime(lifetime_mutex_);
  const std::string kernel_name(KernelOf(name));
  for (const std::shared_ptr<Program>& program : programs) {
    const StatusOr<ze_module_handle_t> module = program->GetModule();
    if (!module.ok()) Fatal(module.status(), "Program::GetModule");
    const ze_kernel_desc_t desc = {ZE_STRUCTURE_TYPE_KERNEL_DESC, nullptr, 0, kernel_name.c_str()};
    ze_kernel_handle_t handle = nullptr;
    // A program without this kernel is not an error; the next one of the same name is tried. The
    // new handle is not put in created_, so the pool never destroys it.
    if (zeKernelCreate(*module, &desc, &handle) == ZE_RESULT_SUCCESS) {
      return Kernel(handle, DeviceType::kL0, queried->shared_flags());
    }
  }
  return NotFound(name);
}

void KernelPool::SetMaxBuildThreads(uint32_t count) {
  // hardware_concurrency may return 0, and clamp needs its upper bound to be at least the lower
  // one. With 8 hardware threads, 0 becomes 1 and 64 becomes 8.
  const uint32_t hardware = std::max(1u, std::thread::hardware_concurrency());
  max_build_threads_.store(std::clamp(count, 1u, hardware));
}

// A counter needs no resetting: later queries read the new value and are not affected.
void KernelPool::CancelBuild() { cancel_generation_.fetch_add(1); }

std::vector<std::string> KernelPool::ProgramNames() const {
  std::shared_lock lock(maps_mutex_);
  std::vector<std::string> names;
  names.reserve(programs_.size());
  for (const auto& entry : programs_) names.push_back(entry.first);
  return names;
}

Json::Value KernelPool::ProgramFlags(std::string_view program) const {
  std::shared_lock lock(maps_mutex_);
  const auto it = programs_.find(program);
  // An unknown name gives a null value, not an empty object.
  if (it == programs_.end() || it->second.programs.empty()) return Json::Value();
  return *it->second.programs.front()->flags();
}

bool KernelPool::IsBuilt(std::string_view program) const {
  std::shared_lock lock(maps_mutex_);
  const auto it = programs_.find(program);
  return it != programs_.end() && it->second.built == it->second.programs.size();
}

void KernelPool::ReleaseDeviceObjects() {
  // Waits for builds in progress and holds off new ones until everything is destroyed.
  std::unique_lock lifetime(lifetime_mutex_);
  NameMap<ProgramEntry> programs;
  {
    std::unique_lock lock(maps_mutex_);
    released_ = true;
    built_.clear();
    // Moves the programs out so that their destructors run without the maps lock held.
    programs.swap(programs_);
  }
  {
    std::lock_guard lock(created_mutex_);
    // Kernels go before the programs below, because Level Zero requires a module's kernels to be
    // destroyed before the module.
    for (ze_kernel_handle_t kernel : created_) zeKernelDestroy(kernel);
    created_.clear();
  }
  // Each program destroys its module as it goes.
  programs.clear();
}

}  // namespace varkon
