// Compiled as C++ with every warning: the public header must stay clean there too.
#include "include/kvmp.h"

int kvmp_header_check_cxx() {
  QormData data{};
  QormSessionDesc desc{};
  QormPortLink link{};
  bool (*execute)(uint32_t, const QormData*, const QormData*) = qorm_execute;
  return static_cast<int>(data.size + desc.device_kind) + (link.next == nullptr) +
         (execute != nullptr);
}
