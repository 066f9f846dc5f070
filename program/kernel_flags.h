// The kernel flag string ("KNAME=blend;GB_TILE_X=8;..."), its parser and its integer reader.
#pragma once

#include <cstdint>
#include <string_view>

#include <json/value.h>

namespace varkon {

// Items separated by ";", each "key=value" or a bare key (true); blanks anywhere are dropped.
// A value reads as a number when atof gives other than 0 or the text is exactly "0", else it
// stays text. Items with no piece or more than two pieces at "=" are logged and skipped; a key
// given twice keeps its last value. Always returns an object (empty for an empty string).
Json::Value ParseKernelFlags(std::string_view flags);

// A numeric or boolean member as an integer (doubles truncated toward zero); 0 when absent or
// of another kind.
int32_t GetIntFlag(const Json::Value& flags, std::string_view key);

}  // namespace varkon
