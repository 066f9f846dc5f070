/*
 * Loads modules of compiled kernels, x86-64 shared objects with a kernel table, and records the
 * arguments and group size each kernel is to run with. ModuleCreate leads through Build and
 * LoadNative: the ELF header is checked, the object loaded, its table checked, and then a build
 * for a newer instruction set may take its place. KernelCreate looks up a name in the table and
 * lays out an argument block that KernelSetArgumentValue fills. Kernels and returned names point
 * into the loaded object, so they must not be used after ModuleDestroy. The later code relies on
 * CheckTable and does not repeat its tests.
 */
#include "cpu_driver/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "cpu_driver/driver_state.h"
#include "cpu_driver/image.h"
#include "cpu_driver/isa.h"

namespace varkon::ze_cpu {

namespace {

constexpr uint32_t kSpirvMagic = 0x07230203;
// Together with kMaxValueBytes this bounds a kernel's argument block to 128 * 4096 = 524288 bytes,
// so the 32-bit offsets in KernelCreate cannot overflow.
constexpr uint32_t kMaxArgs = 128;
constexpr uint32_t kMaxValueBytes = 4096;
constexpr uint32_t kMaxGroupSize = 1024;
constexpr uint32_t kMaxVariants = 16;

// Adds a line to the log and hands the code back, so a check can report and return in one
// statement. log must not be null.
ze_result_t Fail(ze_result_t result, const std::string& message, std::string* log) {
  *log += "error: " + message + "\n";
  return result;
}

// Looks at the file header alone; whether the rest of the object is sound is left to dlopen. Each
// test has its own message because the build log is how a caller learns what was wrong.
ze_result_t CheckElf(const uint8_t* bytes, size_t size, std::string* log) {
  uint32_t magic = 0;
  // Copied, since the input bytes need not be aligned. Input shorter than four bytes leaves magic
  // at 0 and falls to the size test below.
  if (size >= sizeof magic) std::memcpy(&magic, bytes, sizeof magic);
  if (magic == kSpirvMagic) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                "the input is SPIR-V, not a native module; the CPU driver runs only kernels "
                "compiled into its "
                "native format (an x86-64 shared object with a kernel table)",
                log);
  }
  // The size test comes first, so the four-byte compare and the header copy stay within the input.
  if (size < sizeof(Elf64_Ehdr) || std::memcmp(bytes, ELFMAG, SELFMAG) != 0) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                "the input is not an ELF object (" + std::to_string(size) +
                    " bytes); the CPU driver's native "
                    "format is an x86-64 shared object with a kernel table",
                log);
  }
  Elf64_Ehdr header;
  std::memcpy(&header, bytes, sizeof header);
  // These are single bytes and read the same in every byte order; e_machine and e_type mean
  // something only once they have passed.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "the ELF object is not 64-bit little-endian",
                log);
  }
  if (header.e_machine != EM_X86_64) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                "the ELF object is for machine " + std::to_string(header.e_machine) +
                    ", not x86-64 (" + std::to_string(EM_X86_64) + ")",
                log);
  }
  // dlopen takes only this type; a relocatable object or a fixed-address executable stops here.
  if (header.e_type != ET_DYN) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "the ELF object is not a shared object",
                log);
  }
  return ZE_RESULT_SUCCESS;
}

// Checks what later code takes for granted: names are compared with strcmp, argument lists walked
// and sizes used for copying. The magic and version come first because the layout of the other
// fields depends on them.
ze_result_t CheckTable(const kernel_abi::ModuleInfo* info, std::string* log) {
  if (info == nullptr || info->magic != kernel_abi::kModuleMagic) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY, "the kernel table has no valid header", log);
  }
  if (info->abi_version != kernel_abi::kAbiVersion) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                "the kernel table has interface version " + std::to_string(info->abi_version) +
                    ", the driver " + std::to_string(kernel_abi::kAbiVersion),
                log);
  }
  if (info->num_kernels > kernel_abi::kMaxKernels ||
      (info->num_kernels != 0 && info->kernels == nullptr)) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                "the kernel table lists " + std::to_string(info->num_kernels) +
                    " kernels, at most " + std::to_string(kernel_abi::kMaxKernels) + " are allowed",
                log);
  }
  std::set<std::string> names;
  for (uint32_t k = 0; k < info->num_kernels; ++k) {
    const kernel_abi::KernelInfo& kernel = info->kernels[k];
    if (kernel.name == nullptr || kernel.name[0] == '\0' || kernel.entry == nullptr) {
      return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                  "kernel " + std::to_string(k) + " has no name or entry", log);
    }
    // KernelCreate takes the first match, so a second kernel of the same name could never be
    // reached.
    if (!names.insert(kernel.name).second) {
      return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                  std::string("kernel ") + kernel.name + " is listed twice", log);
    }
    if (kernel.num_args > kMaxArgs || (kernel.num_args != 0 && kernel.args == nullptr)) {
      return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                  std::string("kernel ") + kernel.name + " has a bad argument list", log);
    }
    for (uint32_t a = 0; a < kernel.num_args; ++a) {
      const kernel_abi::ArgInfo& arg = kernel.args[a];
      // Buffers, images and samplers reach the kernel as one pointer, and KernelSetArgumentValue
      // copies a whole pointer into the slot, so their declared size must be that of a pointer.
      // Plain values may take 1 to 4096 bytes, and any other kind is refused.
      const bool handle = arg.kind == kernel_abi::kArgBuffer || arg.kind == kernel_abi::kArgImage ||
                          arg.kind == kernel_abi::kArgSampler;
      const bool good =
          handle ? arg.size == sizeof(void*)
                 : arg.kind == kernel_abi::kArgValue && arg.size != 0 && arg.size <= kMaxValueBytes;
      if (!good) {
        return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                    std::string("kernel ") + kernel.name + " argument " + std::to_string(a) +
                        " has kind " + std::to_string(arg.kind) + " and size " +
                        std::to_string(arg.size),
                    log);
      }
    }
  }
  return ZE_RESULT_SUCCESS;
}

// Loads the shared object from an anonymous memory file, which the module keeps open (*fd) so
// that no other live module can be loaded under the same path.
ze_result_t LoadFromMemory(const uint8_t* bytes, size_t size, void** library, int* fd_out,
                           std::string* log) {
  const int fd = memfd_create("varkon-ze-module", MFD_CLOEXEC);
  if (fd < 0) return Fail(ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY, "no memory file for the module", log);
  size_t written = 0;
  // write may take fewer bytes than asked for, so the loop carries on from where it stopped.
  while (written < size) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n <= 0) {
      close(fd);
      return Fail(ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY,
                  "could not fill the memory file of the module", log);
    }
    written += static_cast<size_t>(n);
  }
  // dlopen needs a path, and descriptor 7 can be opened as /proc/self/fd/7. RTLD_NOW makes a
  // missing symbol fail here, not in the middle of a running kernel; RTLD_LOCAL keeps the object's
  // symbols from being used for other modules, which export the same table symbol.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*library == nullptr) {
    // On failure the descriptor is closed here; on success it passes to the caller through fd_out.
    close(fd);
    const char* error = dlerror();
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                std::string("the shared object does not load: ") +
                    (error != nullptr ? error : "unknown error"),
                log);
  }
  *fd_out = fd;
  return ZE_RESULT_SUCCESS;
}

// Loads one native module from its bytes: the ELF checks, the load and the kernel table.
ze_result_t LoadNative(const uint8_t* bytes, size_t size, Module* module, std::string* log) {
  if (ze_result_t r = CheckElf(bytes, size, log); r != ZE_RESULT_SUCCESS) return r;
  // library and fd are stored in the module at once, so its destructor cleans up when a later step
  // fails.
  if (ze_result_t r = LoadFromMemory(bytes, size, &module->library, &module->fd, log);
      r != ZE_RESULT_SUCCESS) {
    return r;
  }
  auto function = reinterpret_cast<kernel_abi::ModuleInfoFunction>(
      dlsym(module->library, kernel_abi::kModuleInfoSymbol));
  if (function == nullptr) {
    return Fail(ZE_RESULT_ERROR_INVALID_NATIVE_BINARY,
                std::string("the shared object exports no kernel table (") +
                    kernel_abi::kModuleInfoSymbol + ")",
                log);
  }
  const kernel_abi::ModuleInfo* info = function();
  if (ze_result_t r = CheckTable(info, log); r != ZE_RESULT_SUCCESS) return r;
  // Set only after the table has passed, so a non-null info is a checked one.
  module->info = info;
  return ZE_RESULT_SUCCESS;
}

// The same kernels in the same order with the same arguments: a build of the same sources.
bool SameKernels(const kernel_abi::ModuleInfo& a, const kernel_abi::ModuleInfo& b) {
  // Both tables must have passed CheckTable, since names and argument lists are used without null
  // tests. Entry addresses are not compared: they differ between builds.
  if (a.num_kernels != b.num_kernels) return false;
  for (uint32_t k = 0; k < a.num_kernels; ++k) {
    const kernel_abi::KernelInfo& x = a.kernels[k];
    const kernel_abi::KernelInfo& y = b.kernels[k];
    if (std::strcmp(x.name, y.name) != 0 || x.num_args != y.num_args) return false;
    for (uint32_t i = 0; i < x.num_args; ++i) {
      if (x.args[i].size != y.args[i].size || x.args[i].kind != y.args[i].kind) return false;
    }
  }
  return true;
}

// The build the module carries for the newest instruction set the processor runs, if any.
const kernel_abi::ModuleVariant* BestVariant(const Module& module) {
  auto function = reinterpret_cast<kernel_abi::ModuleVariantsFunction>(
      dlsym(module.library, kernel_abi::kModuleVariantsSymbol));
  if (function == nullptr) return nullptr;
  const kernel_abi::ModuleVariants* variants = function();
  if (variants == nullptr || variants->variants == nullptr) return nullptr;
  const uint32_t processor = ProcessorIsaLevel();
  const kernel_abi::ModuleVariant* best = nullptr;
  for (uint32_t i = 0; i < variants->count && i < kMaxVariants; ++i) {
    const kernel_abi::ModuleVariant& v = variants->variants[i];
    if (v.bytes == nullptr || v.size == 0 || v.isa_level > processor) continue;
    // The highest level above the module's own wins, and of equals the first. With a module at
    // level 1 and a processor at 3, variants of levels 2, 4 and 3 go like this: 2 is taken, 4 is
    // skipped by the test above, and 3 replaces 2.
    if (v.isa_level > module.isa_level && (best == nullptr || v.isa_level > best->isa_level))
      best = &v;
  }
  return best;
}

// Checks the descriptor, loads the baseline build and then tries a better one. Only the baseline
// can fail the build: a variant that does not load or differs is noted in the log and dropped.
ze_result_t Build(const ze_module_desc_t* desc, Module* module, std::string* log) {
  if (desc->format == ZE_MODULE_FORMAT_IL_SPIRV) {
    return Fail(
        ZE_RESULT_ERROR_MODULE_BUILD_FAILURE,
        "SPIR-V is not supported by the CPU driver; compile the kernels into its native format",
        log);
  }
  if (desc->format != ZE_MODULE_FORMAT_NATIVE) {
    return Fail(ZE_RESULT_ERROR_INVALID_ENUMERATION,
                "unknown module format " + std::to_string(desc->format), log);
  }
  if (desc->pInputModule == nullptr)
    return Fail(ZE_RESULT_ERROR_INVALID_NULL_POINTER, "no module bytes", log);
  if (desc->inputSize == 0) return Fail(ZE_RESULT_ERROR_INVALID_SIZE, "the module is empty", log);
  if (ze_result_t r = LoadNative(desc->pInputModule, desc->inputSize, module, log);
      r != ZE_RESULT_SUCCESS) {
    return r;
  }
  const kernel_abi::ModuleVariant* variant =
      DriverState::Get().config().baseline_kernels ? nullptr : BestVariant(*module);
  if (variant != nullptr) {
    Module better;
    better.isa_level = variant->isa_level;
    std::string variant_log;
    const ze_result_t r = LoadNative(variant->bytes, variant->size, &better, &variant_log);
    // A variant whose kernels or arguments differ would make what callers can create and set
    // depend on the processor.
    if (r == ZE_RESULT_SUCCESS && SameKernels(*module->info, *better.info)) {
      // After the swaps better holds the baseline and closes it at the end of this block. variant
      // came from that library, so it must not be read after the block.
      std::swap(module->library, better.library);
      std::swap(module->fd, better.fd);
      std::swap(module->info, better.info);
      std::swap(module->isa_level, better.isa_level);
    } else {
      *log += "the module's build for " + std::string(IsaLevelName(variant->isa_level)) +
              " is unusable (" +
              (r == ZE_RESULT_SUCCESS ? std::string("its kernels differ") : variant_log) +
              "); the baseline build runs\n";
    }
  }
  // Read only now, since the table may have become the variant's.
  const kernel_abi::ModuleInfo* info = module->info;
  *log += "native module built for " + std::string(IsaLevelName(module->isa_level)) + " with " +
          std::to_string(info->num_kernels) + " kernels:";
  for (uint32_t k = 0; k < info->num_kernels; ++k) *log += std::string(" ") + info->kernels[k].name;
  *log += "\n";
  return ZE_RESULT_SUCCESS;
}

// The size protocol of the string queries: no buffer (or a size of 0) asks for the size with
// its terminator; otherwise at most size - 1 characters and a terminator are written.
ze_result_t CopyString(const std::string& text, size_t* pSize, char* out) {
  if (pSize == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  if (*pSize == 0 || out == nullptr) {
    *pSize = text.size() + 1;
    return ZE_RESULT_SUCCESS;
  }
  // For the text abc a size query gives 4. A buffer of 3 receives ab and the terminator, and
  // *pSize becomes 3; the cut is not reported as an error.
  const size_t n = std::min(*pSize - 1, text.size());
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  *pSize = n + 1;
  return ZE_RESULT_SUCCESS;
}

}  // namespace

Module::~Module() {
  // The library goes first: the descriptor reserves its number, and closing it earlier would let
  // another module load under the same path while this one is still loaded. The two tests let a
  // partly built module be destroyed as well.
  if (library != nullptr) dlclose(library);
  if (fd >= 0) close(fd);
}

ze_result_t ModuleCreate(ze_context_handle_t hContext, ze_device_handle_t hDevice,
                         const ze_module_desc_t* desc, ze_module_handle_t* phModule,
                         ze_module_build_log_handle_t* phBuildLog) {
  // Cleared before any check, so a caller that gets an early error does not find a stale log
  // handle.
  if (phBuildLog != nullptr) *phBuildLog = nullptr;
  if (ze_result_t r = CheckContextAndDevice(hContext, hDevice); r != ZE_RESULT_SUCCESS) return r;
  if (desc == nullptr || phModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *phModule = nullptr;
  std::string log = "varkon CPU driver\nbuild flags: ";
  log +=
      desc->pBuildFlags != nullptr && desc->pBuildFlags[0] != '\0' ? desc->pBuildFlags : "(none)";
  log += "\n";
  auto module = std::make_unique<Module>();
  const ze_result_t result = Build(desc, module.get(), &log);
  // The log is handed out for a failed build too, where it holds the reason. The caller owns it
  // and gives it back through ModuleBuildLogDestroy.
  if (phBuildLog != nullptr)
    *phBuildLog = ToHandle<ze_module_build_log_handle_t>(new BuildLog{log});
  // On failure the unique_ptr destroys the module with whatever was loaded.
  if (result == ZE_RESULT_SUCCESS) *phModule = ToHandle<ze_module_handle_t>(module.release());
  return result;
}

ze_result_t ModuleDestroy(ze_module_handle_t hModule) {
  if (hModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete FromHandle<Module>(hModule);
  return ZE_RESULT_SUCCESS;
}

ze_result_t ModuleGetKernelNames(ze_module_handle_t hModule, uint32_t* pCount,
                                 const char** pNames) {
  if (hModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pCount == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const kernel_abi::ModuleInfo* info = FromHandle<Module>(hModule)->info;
  if (*pCount == 0 || pNames == nullptr) {
    *pCount = info->num_kernels;
    return ZE_RESULT_SUCCESS;
  }
  const uint32_t n = std::min(*pCount, info->num_kernels);
  // The pointers stored are the table's own strings, not copies, so they live only as long as the
  // module.
  for (uint32_t i = 0; i < n; ++i) pNames[i] = info->kernels[i].name;
  *pCount = n;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ModuleGetProperties(ze_module_handle_t hModule,
                                ze_module_properties_t* pModuleProperties) {
  if (hModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pModuleProperties == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  pModuleProperties->flags = 0;
  return ZE_RESULT_SUCCESS;
}

ze_result_t ModuleBuildLogDestroy(ze_module_build_log_handle_t hModuleBuildLog) {
  if (hModuleBuildLog == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete FromHandle<BuildLog>(hModuleBuildLog);
  return ZE_RESULT_SUCCESS;
}

ze_result_t ModuleBuildLogGetString(ze_module_build_log_handle_t hModuleBuildLog, size_t* pSize,
                                    char* pBuildLog) {
  if (hModuleBuildLog == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return CopyString(FromHandle<BuildLog>(hModuleBuildLog)->text, pSize, pBuildLog);
}

ze_result_t KernelCreate(ze_module_handle_t hModule, const ze_kernel_desc_t* desc,
                         ze_kernel_handle_t* phKernel) {
  if (hModule == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (desc == nullptr || desc->pKernelName == nullptr || phKernel == nullptr) {
    return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  }
  const kernel_abi::ModuleInfo* info = FromHandle<Module>(hModule)->info;
  for (uint32_t k = 0; k < info->num_kernels; ++k) {
    const kernel_abi::KernelInfo& entry = info->kernels[k];
    if (std::strcmp(entry.name, desc->pKernelName) != 0) continue;
    auto kernel = std::make_unique<Kernel>();
    kernel->info = &entry;
    uint32_t offset = 0;
    for (uint32_t a = 0; a < entry.num_args; ++a) {
      kernel->arg_offsets.push_back(offset);
      // Each slot is rounded up to 8 bytes, so every offset is a multiple of 8. Arguments of 4, 12
      // and 8 bytes start at 0, 8 and 24, and the block takes 32 bytes.
      offset += (entry.args[a].size + 7) / 8 * 8;
    }
    kernel->arg_bytes.assign(offset, 0);
    // Zero bytes alone cannot tell an argument that was never set from one set to 0, hence a flag
    // for each.
    kernel->arg_set.assign(entry.num_args, false);
    *phKernel = ToHandle<ze_kernel_handle_t>(kernel.release());
    return ZE_RESULT_SUCCESS;
  }
  return ZE_RESULT_ERROR_INVALID_KERNEL_NAME;
}

ze_result_t KernelDestroy(ze_kernel_handle_t hKernel) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  delete FromHandle<Kernel>(hKernel);
  return ZE_RESULT_SUCCESS;
}

ze_result_t KernelSetCacheConfig(ze_kernel_handle_t hKernel, ze_cache_config_flags_t) {
  return hKernel == nullptr ? ZE_RESULT_ERROR_INVALID_NULL_HANDLE : ZE_RESULT_SUCCESS;
}

ze_result_t KernelSetGroupSize(ze_kernel_handle_t hKernel, uint32_t x, uint32_t y, uint32_t z) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (x == 0 || y == 0 || z == 0 || uint64_t{x} * y * z > kMaxGroupSize) {
    return ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION;
  }
  // Reached only for an accepted size; a refused call leaves the earlier one in place.
  Kernel* kernel = FromHandle<Kernel>(hKernel);
  kernel->group_size[0] = x;
  kernel->group_size[1] = y;
  kernel->group_size[2] = z;
  return ZE_RESULT_SUCCESS;
}

ze_result_t KernelSuggestGroupSize(ze_kernel_handle_t hKernel, uint32_t, uint32_t, uint32_t,
                                   uint32_t* groupSizeX, uint32_t* groupSizeY,
                                   uint32_t* groupSizeZ) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (groupSizeX == nullptr || groupSizeY == nullptr || groupSizeZ == nullptr) {
    return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  }
  // A work-group is one call of the kernel on one thread; single items divide every size.
  *groupSizeX = 1;
  *groupSizeY = 1;
  *groupSizeZ = 1;
  return ZE_RESULT_SUCCESS;
}

ze_result_t KernelSetArgumentValue(ze_kernel_handle_t hKernel, uint32_t argIndex, size_t argSize,
                                   const void* pArgValue) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  Kernel* kernel = FromHandle<Kernel>(hKernel);
  if (argIndex >= kernel->info->num_args) return ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX;
  const kernel_abi::ArgInfo& arg = kernel->info->args[argIndex];
  // An exact match is needed, so the copies below read and write the declared number of bytes.
  if (argSize != arg.size) return ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE;
  uint8_t* slot = kernel->arg_bytes.data() + kernel->arg_offsets[argIndex];
  switch (arg.kind) {
    case kernel_abi::kArgBuffer: {
      // No value is a null pointer.
      void* ptr = nullptr;
      if (pArgValue != nullptr) std::memcpy(&ptr, pArgValue, sizeof ptr);
      // An image or sampler handle here would let the kernel write over the driver's record.
      DriverState& state = DriverState::Get();
      if (ptr != nullptr && (state.images().Contains(static_cast<const Image*>(ptr)) ||
                             state.samplers().Contains(static_cast<const Sampler*>(ptr)))) {
        return ZE_RESULT_ERROR_INVALID_ARGUMENT;
      }
      std::memcpy(slot, &ptr, sizeof ptr);
      break;
    }
    case kernel_abi::kArgImage: {
      if (pArgValue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
      ze_image_handle_t handle;
      std::memcpy(&handle, pArgValue, sizeof handle);
      const Image* image = FromHandle<Image>(handle);
      if (image == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
      if (!DriverState::Get().images().Contains(image)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
      // The kernel gets the address of the view inside the image, not the handle, so the image
      // must live until the last run that uses it.
      const kernel_abi::ImageView* view = &image->view;
      std::memcpy(slot, &view, sizeof view);
      break;
    }
    case kernel_abi::kArgSampler: {
      if (pArgValue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
      ze_sampler_handle_t handle;
      std::memcpy(&handle, pArgValue, sizeof handle);
      const Sampler* sampler = FromHandle<Sampler>(handle);
      if (sampler == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
      if (!DriverState::Get().samplers().Contains(sampler)) return ZE_RESULT_ERROR_INVALID_ARGUMENT;
      // As with images, the slot points at the state inside the sampler, which must stay alive
      // just as long.
      const kernel_abi::SamplerState* state = &sampler->state;
      std::memcpy(slot, &state, sizeof state);
      break;
    }
    // Only plain values come here, since CheckTable refuses unknown kinds. If the value is shorter
    // than its slot, the padding stays 0.
    default:
      if (pArgValue == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
      std::memcpy(slot, pArgValue, argSize);
      break;
  }
  // Set last, so a refused call changes neither the stored value nor the flag.
  kernel->arg_set[argIndex] = true;
  return ZE_RESULT_SUCCESS;
}

// The flags are accepted but not stored, which is why KernelGetIndirectAccess always reports 0.
ze_result_t KernelSetIndirectAccess(ze_kernel_handle_t hKernel, ze_kernel_indirect_access_flags_t) {
  return hKernel == nullptr ? ZE_RESULT_ERROR_INVALID_NULL_HANDLE : ZE_RESULT_SUCCESS;
}

ze_result_t KernelGetIndirectAccess(ze_kernel_handle_t hKernel,
                                    ze_kernel_indirect_access_flags_t* pFlags) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (pFlags == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  *pFlags = 0;
  return ZE_RESULT_SUCCESS;
}

ze_result_t KernelGetProperties(ze_kernel_handle_t hKernel, ze_kernel_properties_t* p) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  if (p == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_POINTER;
  const Kernel* kernel = FromHandle<Kernel>(hKernel);
  p->numKernelArgs = kernel->info->num_args;
  p->requiredGroupSizeX = 0;
  p->requiredGroupSizeY = 0;
  p->requiredGroupSizeZ = 0;
  p->requiredNumSubGroups = 0;
  p->requiredSubgroupSize = 0;
  p->maxSubgroupSize = 1;
  // With one item to a subgroup, the largest group has as many subgroups as items.
  p->maxNumSubgroups = kMaxGroupSize;
  p->localMemSize = 0;
  p->privateMemSize = 0;
  p->spillMemSize = 0;
  std::memset(&p->uuid, 0, sizeof p->uuid);
  return ZE_RESULT_SUCCESS;
}

ze_result_t KernelGetName(ze_kernel_handle_t hKernel, size_t* pSize, char* pName) {
  if (hKernel == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
  return CopyString(FromHandle<Kernel>(hKernel)->info->name, pSize, pName);
}

}  // namespace varkon::ze_cpu
