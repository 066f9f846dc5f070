/* Compiled as strict C: the public header must stay valid C. */
#include "include/kvmp.h"

int kvmp_header_check(void) {
  QormData data = {0};
  QormSessionDesc desc = {0};
  QormPortLink link = {0};
  bool (*execute)(uint32_t, const QormData*, const QormData*) = qorm_execute;
  return (int)(data.size + desc.device_kind) + (link.next == 0) + (execute != 0);
}
