/*
 * Hands a named kernel maker to the KernelRegistry instance and returns its registration token.
 */
#include "framework/kernel_registry.h"

namespace varkon {

RegistrationToken RegisterKernelFactory(const std::string& name, KernelMaker maker,
                                        const std::string& path) {
  return KernelRegistry::GetInstance().Register(name, std::move(maker), path);
}

}  // namespace varkon
