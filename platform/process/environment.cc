/*
 * Reads the C environment and hands it out in Windows form, either as one allocated block or as a
 * single value copied into the caller's buffer.
 */
#include "platform/process/environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

LPWCH GetEnvironmentStringsW() {
  std::wstring block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    for (const char* c = *entry; *c != '\0'; ++c) {
      // Goes through unsigned char so that byte 0xE9 becomes 0x00E9 and is not sign-extended.
      block.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    }
    block.push_back(L'\0');
  }
  // With no variables at all, the block is just this NUL.
  block.push_back(L'\0');
  // Array new, to match the delete[] in FreeEnvironmentStringsW.
  auto* out = new wchar_t[block.size()];
  std::memcpy(out, block.data(), block.size() * sizeof(wchar_t));
  return out;
}

BOOL FreeEnvironmentStringsW(LPWCH block) {
  delete[] block;
  return TRUE;
}

DWORD GetEnvironmentVariableA(LPCSTR name, LPSTR buffer, DWORD size) {
  const char* value = name == nullptr ? nullptr : std::getenv(name);
  if (value == nullptr || *value == '\0') {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  const size_t length = std::strlen(value);
  // For "value", of length 5, a size of 5 returns 6 and writes nothing, while a size of 6 copies
  // it and returns 5.
  if (buffer == nullptr || size <= length) return static_cast<DWORD>(length + 1);
  std::memcpy(buffer, value, length + 1);
  return static_cast<DWORD>(length);
}
