/*
 * Parses a wide environment block into a map of narrow strings and keeps the process's own map for
 * the life of the program. Changes made to the environment after the first call are not seen.
 */
#include "utils/environment_map.h"

#include "platform/process/environment.h"

namespace varkon {

namespace internal {

std::map<std::string, std::string> ParseEnvironmentBlock(const wchar_t* block) {
  std::map<std::string, std::string> map;
  if (block == nullptr) return map;
  const wchar_t* p = block;
  while (*p != L'\0') {
    std::string name;
    std::string value;
    bool in_value = false;
    for (; *p != L'\0'; ++p) {
      const char c = static_cast<char>(static_cast<uint32_t>(*p) & 0xFF);
      if (c == '=') {
        in_value = true;
      } else {
        (in_value ? value : name).push_back(c);
      }
    }
    ++p;  // the entry's NUL
    // "=C:=x" switches to the value at its first character, so its name stays empty and it is
    // dropped.
    if (!name.empty()) map[name] = std::move(value);
  }
  return map;
}

}  // namespace internal

const std::map<std::string, std::string>& GetEnvironmentMap() {
  static const std::map<std::string, std::string> map = [] {
    LPWCH block = GetEnvironmentStringsW();
    auto parsed = internal::ParseEnvironmentBlock(block);
    // The map owns copies of the text, so the block can be released.
    FreeEnvironmentStringsW(block);
    return parsed;
  }();
  return map;
}

}  // namespace varkon
