/*
 * Formats a GUID as narrow text first, then widens it character by character, terminator included.
 */
#include "platform/ole/combaseapi.h"

#include <cstdio>

int StringFromGUID2(REFGUID guid, LPOLESTR text, int max_chars) {
  // 32 hex digits, 4 hyphens, 2 braces and the NUL.
  constexpr int kLength = 39;
  if (text == nullptr || max_chars < kLength) return 0;
  char narrow[kLength + 1];
  std::snprintf(narrow, sizeof(narrow), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  // A plain cast is enough because the text is ASCII.
  for (int i = 0; i < kLength; ++i) text[i] = static_cast<OLECHAR>(narrow[i]);
  return kLength;
}
