// The process environment as an ordered map, read once.
#pragma once

#include <map>
#include <string>

namespace varkon {

// Built on first call from the wide environment block: each unit narrowed to its low
// 8 bits, every "=" dropped and switching to the value, entries with an empty name
// skipped, a later entry replacing an earlier one of the same name.
const std::map<std::string, std::string>& GetEnvironmentMap();

namespace internal {
// The map that one block gives; GetEnvironmentMap applies it to the process block.
std::map<std::string, std::string> ParseEnvironmentBlock(const wchar_t* block);
}  // namespace internal

}  // namespace varkon
