// The kernel registry: generated GPU-kernel wrappers by program name, made with a
// kernel pool.
#pragma once

#include <memory>
#include <string>

#include "framework/function_registry.h"

namespace varkon {

class KernelPool;

// Base of the generated wrappers; a wrapper does its work in its constructor.
class KernelBase {
 public:
  virtual ~KernelBase() = default;
};

using KernelRegistry = FunctionRegistry<std::unique_ptr<KernelBase>, std::shared_ptr<KernelPool>>;
using KernelMaker = KernelRegistry::Function;

// The entry of the load-time initialisers; the path is empty for every wrapper.
RegistrationToken RegisterKernelFactory(const std::string& name, KernelMaker maker,
                                        const std::string& path);

}  // namespace varkon
