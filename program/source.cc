/*
 * Gives each source kind a fixed name.
 */
#include "program/source.h"

namespace varkon {

std::string_view SourceKindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kSpirV:
      return "spir_v";
    case SourceKind::kNative:
      return "native";
    case SourceKind::kSource:
      return "source";
    case SourceKind::kHlslVs:
      return "hlsl_vs";
    case SourceKind::kHlslPs:
      return "hlsl_ps";
    case SourceKind::kHlslCs:
      return "hlsl_cs";
  }
  // The switch has no default, so compilers can warn about an unnamed new kind.
  return "unknown";
}

}  // namespace varkon
