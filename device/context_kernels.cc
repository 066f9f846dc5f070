// The context's kernel layer: the pool's creation and release, and kernels, tiles and flags
// by name.
#include <string>

#include "device/context.h"
#include "device/context_impl.h"
#include "framework/kernel_registry.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "program/kernel_flags.h"
#include "program/kernel_pool.h"

namespace varkon {

void Context::ContextImpl::InitKernelPool(Context* owner) {
  kernel_pool = std::make_shared<KernelPool>(owner);
  // The registry's lock is held only while the names are copied, so a wrapper never meets it.
  const std::set<std::string> names = KernelRegistry::GetInstance().GetRegisteredNames();
  for (const std::string& name : names) {
    // The wrapper registers its program in its constructor and is not kept.
    KernelRegistry::GetInstance().Create(name, kernel_pool);
  }
}

void Context::ContextImpl::DropKernelPool() {
  if (!kernel_pool) return;
  if (kernel_pool.use_count() >= 2) {
    VARKON_LOG(kLogWarn, "KernelPool has un-released ownership outside this context!");
  }
  // Whoever still holds the pool keeps an empty one: its kernels and modules go now, while the
  // Level Zero context they belong to lives.
  kernel_pool->ReleaseDeviceObjects();
  kernel_pool.reset();
}

std::shared_ptr<KernelPool> Context::GetKernelPool() const { return impl_->kernel_pool; }

StatusOr<ze_kernel_handle_t> Context::GetL0Kernel(std::string_view name, bool fresh) {
  KernelPool& pool = *impl_->kernel_pool;
  StatusOr<Kernel> kernel =
      fresh ? pool.CreateKernel(name, DeviceType::kL0) : pool.QueryKernel(name, DeviceType::kL0);
  if (!kernel.ok()) return kernel.status();
  VARKON_LOG(kLogDebug, "Found L0 Kernel {}", name);
  if (kernel->type() != DeviceType::kL0) {
    return MakeStatus<StatusCode::kObjectNotFound>("Can't get level-zero kernel");
  }
  return static_cast<ze_kernel_handle_t>(kernel->handle());
}

int32_t Context::GetKernelFlag(std::string_view name, std::string_view key) {
  // No device type: only kernels already built are found; nothing is built here.
  const StatusOr<Kernel> kernel =
      impl_->kernel_pool->QueryKernel(name, DeviceType::kNumberOfViewDefined);
  if (!kernel.ok()) return 0;
  return GetIntFlag(kernel->flags(), key);
}

std::array<uint32_t, 3> Context::GetKernelTileSize(std::string_view name) {
  return {static_cast<uint32_t>(GetKernelFlag(name, "GB_TILE_X")),
          static_cast<uint32_t>(GetKernelFlag(name, "GB_TILE_Y")),
          static_cast<uint32_t>(GetKernelFlag(name, "GB_TILE_Z"))};
}

void Context::SetKernelBuildThreads(uint32_t count) {
  impl_->kernel_pool->SetMaxBuildThreads(count);
}

void Context::CancelKernelBuild() { impl_->kernel_pool->CancelBuild(); }

}  // namespace varkon
