// RegisterEmbeddedProgram: what every generated kernel wrapper does, registering its program's
// embedded bytes in a kernel pool.
#pragma once

#include <cstddef>
#include <memory>

namespace varkon {

class KernelPool;

namespace autogen {

// The build options of every embedded program.
inline constexpr const char* kEmbeddedBuildOptions = "-vc-codegen -vc-use-plain-2d-images";

// Registers the bytes in place (they live as long as the library) as a native program with the
// flags parsed from the flag string.
void RegisterEmbeddedProgram(std::shared_ptr<KernelPool> pool, const char* name,
                             const unsigned char* data, size_t size, const char* flags);

}  // namespace autogen
}  // namespace varkon
