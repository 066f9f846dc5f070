// Test access to the CPU Level Zero driver without a loader: loads libze_cpu.so from beside the
// running program and fills a whole dispatch table through the driver's table getters.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "level_zero/ze_ddi.h"

namespace varkon::testing {

// Loads the library and fills the tables once, in the constructor. The first failure is kept as
// text in error_ and stops the filling, so tables after that point stay zeroed. Callers therefore
// check loaded() before calling through ddi().
class ZeCpuDriver {
 public:
  // The driver of this process, loaded on first use and kept until the process ends.
  static ZeCpuDriver& Get() {
    // Allocated and never deleted, so the tables stay usable while other static objects are
    // destroyed at exit.
    static ZeCpuDriver* driver = new ZeCpuDriver();
    return *driver;
  }

  bool loaded() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const ze_dditable_t& ddi() const { return ddi_; }
  void* library() const { return library_; }

  static std::string Path() {
    char exe[4096];
    // readlink writes no terminator, so the string is built from the returned length. If it fails,
    // the path is the bare library name, which dlopen looks up in its usual search path.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    return dir + "libze_cpu.so";
  }

 private:
  ZeCpuDriver() {
    // RTLD_NOW makes an unresolved symbol fail here and not at a later call.
    library_ = dlopen(Path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) {
      const char* e = dlerror();
      // The fallback text matters because an empty error_ means loaded.
      error_ = e != nullptr ? e : "dlopen failed";
      return;
    }
    Fill("zeGetGlobalProcAddrTable", &ddi_.Global);
    Fill("zeGetDriverProcAddrTable", &ddi_.Driver);
    Fill("zeGetDeviceProcAddrTable", &ddi_.Device);
    Fill("zeGetDeviceExpProcAddrTable", &ddi_.DeviceExp);
    Fill("zeGetContextProcAddrTable", &ddi_.Context);
    Fill("zeGetCommandQueueProcAddrTable", &ddi_.CommandQueue);
    Fill("zeGetCommandListProcAddrTable", &ddi_.CommandList);
    Fill("zeGetImageProcAddrTable", &ddi_.Image);
    Fill("zeGetImageExpProcAddrTable", &ddi_.ImageExp);
    Fill("zeGetFenceProcAddrTable", &ddi_.Fence);
    Fill("zeGetEventPoolProcAddrTable", &ddi_.EventPool);
    Fill("zeGetEventProcAddrTable", &ddi_.Event);
    Fill("zeGetEventExpProcAddrTable", &ddi_.EventExp);
    Fill("zeGetModuleProcAddrTable", &ddi_.Module);
    Fill("zeGetModuleBuildLogProcAddrTable", &ddi_.ModuleBuildLog);
    Fill("zeGetKernelProcAddrTable", &ddi_.Kernel);
    Fill("zeGetKernelExpProcAddrTable", &ddi_.KernelExp);
    Fill("zeGetSamplerProcAddrTable", &ddi_.Sampler);
    Fill("zeGetPhysicalMemProcAddrTable", &ddi_.PhysicalMem);
    Fill("zeGetMemProcAddrTable", &ddi_.Mem);
    Fill("zeGetVirtualMemProcAddrTable", &ddi_.VirtualMem);
    Fill("zeGetFabricVertexExpProcAddrTable", &ddi_.FabricVertexExp);
    Fill("zeGetFabricEdgeExpProcAddrTable", &ddi_.FabricEdgeExp);
  }

  // The table's type is deduced from the argument and gives the getter's signature, so name and
  // table must be paired correctly by hand.
  template <class Table>
  void Fill(const char* getter, Table* table) {
    // Keeps the first error instead of overwriting it with later ones.
    if (!error_.empty()) return;
    using Getter = ze_result_t (*)(ze_api_version_t, Table*);
    auto fn = reinterpret_cast<Getter>(dlsym(library_, getter));
    if (fn == nullptr) {
      error_ = std::string("missing export ") + getter;
    } else if (fn(ZE_API_VERSION_CURRENT, table) != ZE_RESULT_SUCCESS) {
      error_ = std::string("failing getter ") + getter;
    }
  }

  void* library_ = nullptr;
  std::string error_;
  ze_dditable_t ddi_ = {};
};

}  // namespace varkon::testing
