/*
 * Finds the module holding this very function by its address, reads the module's file name and
 * cuts it after the last separator.
 */
#include "database/module_directory.h"

#include "platform/dl/libloaderapi.h"

namespace varkon {

namespace {
constexpr DWORD kFirstNameSize = 256;
constexpr DWORD kLargestNameSize = 32768;
}  // namespace

std::string GetModuleDirectory() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&GetModuleDirectory), &module)) {
    return "GetModuleHandleEx_failed";
  }
  // A name that fills the buffer may have been cut, which would name another directory.
  std::string name;
  // The size doubles from 256 up to 32768, and a name that still fills the largest buffer is given
  // up.
  for (DWORD size = kFirstNameSize;; size *= 2) {
    name.assign(size, '\0');
    const DWORD length = GetModuleFileNameA(module, name.data(), size);
    if (length == 0) return "GetModuleFileNameA_failed";
    if (length < size) {
      name.resize(length);
      break;
    }
    if (size >= kLargestNameSize) return "GetModuleFileNameA_failed";
  }
  // Either separator counts: "/opt/a/lib.so" gives "/opt/a/".
  const size_t separator = name.find_last_of("\\/");
  if (separator == std::string::npos) return {};
  return name.substr(0, separator + 1);
}

}  // namespace varkon
