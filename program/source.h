// Source: the code of one GPU program, its kind and its build options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace varkon {

enum class SourceKind : int32_t {
  kSpirV = 0,
  kNative = 1,
  kSource = 2,
  kHlslVs = 3,
  kHlslPs = 4,
  kHlslCs = 5,
};

// "spir_v", "native", "source", "hlsl_vs", "hlsl_ps", "hlsl_cs"; "unknown" for other values.
std::string_view SourceKindName(SourceKind kind);

// The bytes are not copied. Embedded programs leave `keep` empty, since their bytes live as
// long as the library; bytes made at run time are shared through `keep`, so that every copy of
// the source (the pool's programs above all) holds them alive however long the registrant lives.
struct Source {
  SourceKind kind = SourceKind::kNative;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  std::string options;
  std::shared_ptr<const void> keep;
};

}  // namespace varkon
