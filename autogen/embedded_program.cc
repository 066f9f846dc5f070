#include "autogen/embedded_program.h"

#include <utility>

#include "program/kernel_flags.h"
#include "program/kernel_pool.h"

namespace varkon::autogen {

void RegisterEmbeddedProgram(std::shared_ptr<KernelPool> pool, const char* name,
                             const unsigned char* data, size_t size, const char* flags) {
  Source source;
  source.kind = SourceKind::kNative;
  source.data = data;
  source.size = size;
  source.options = kEmbeddedBuildOptions;
  // Registration always succeeds; a refused binary shows when the program is first built.
  pool->RegisterProgram(name, std::move(source), ParseKernelFlags(flags));
}

}  // namespace varkon::autogen
