// Decoding of standard Base64 text (RFC 4648 alphabet, padding optional).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace varkon {

// Never fails: a character outside the alphabet ends the current group early and is
// skipped; decoding stops at the first "=". A partial group of k values gives k - 1 bytes.
std::vector<uint8_t> Base64Decode(const char* text, size_t length);

}  // namespace varkon
