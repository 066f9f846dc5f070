// PortTagHash: the hash of port tags: FNV-1a for short tags, CityHash64 for long ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varkon {

uint64_t Fnv1a64(std::string_view text);
// CityHash64 version 1.1, without seed.
uint64_t CityHash64(std::string_view text);

struct PortTagHash {
  size_t operator()(std::string_view tag) const {
    return static_cast<size_t>(tag.size() < 16 ? Fnv1a64(tag) : CityHash64(tag));
  }
};

}  // namespace varkon
