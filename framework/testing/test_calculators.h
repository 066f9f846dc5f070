// Calculators for tests and the graph runner: an asynchronous CPU calculator and one that
// binds the Level Zero task double. They are registered on request, never at load, so
// the library's registered names stay those of the system.
#pragma once

#include <vector>

#include "framework/function_registry.h"

namespace varkon::testing {

// "varkon::AsyncCpuTestCalculator": inputs "x" (number), "threaded" (bool, false);
// outputs "y" = x + 1, "count" (frames processed since Open). The task writes both. With
// "threaded" false it does its work while it is launched, so a frame's outcome never
// depends on thread timing; true runs it on a thread of its own (a real TaskCPU).
//   {"tag": "cpu", "type": "varkon::AsyncCpuTestCalculator"}
//
// "varkon::ZeTestCalculator": inputs "x" (number), "queue" (number: the command queue
// identity); output "y" = 2 x, written while recording. Binds a FakeTaskL0 on that queue
// with one numbered command list per frame. It lists no asynchronous ports, so a flow
// between two of them is a direct link, as between the GPU calculators of a device group.
//   "calculators": [{"tag": "blur", "type": "varkon::ZeTestCalculator"}],
//   "inputs": {"blur:queue": 1}

// Registers both; every token undoes one registration.
std::vector<RegistrationToken> RegisterTestCalculators();

// Registered for the life of the object.
class ScopedTestCalculators {
 public:
  ScopedTestCalculators() : tokens_(RegisterTestCalculators()) {}
  ~ScopedTestCalculators() {
    for (RegistrationToken& token : tokens_) token.Unregister();
  }
  ScopedTestCalculators(const ScopedTestCalculators&) = delete;
  ScopedTestCalculators& operator=(const ScopedTestCalculators&) = delete;

 private:
  std::vector<RegistrationToken> tokens_;
};

}  // namespace varkon::testing
