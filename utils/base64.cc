/*
 * Decodes Base64 by mapping each character to six bits through a table built at compile time and
 * collecting four of them into 24 bits. A single flush step emits full and short groups alike.
 */
#include "utils/base64.h"

#include <array>

namespace varkon {

namespace {

constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> MakeTable() {
  // Real values are 0 to 63, so kInvalid cannot be mistaken for one.
  std::array<uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}

constexpr std::array<uint8_t, 256> kTable = MakeTable();

}  // namespace

std::vector<uint8_t> Base64Decode(const char* text, size_t length) {
  std::vector<uint8_t> out;
  if (text == nullptr) return out;
  out.reserve(length / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  // A group of k values (missing ones taken as 0) yields its first k - 1 bytes.
  auto flush = [&] {
    if (count == 0) return;
    // Left-aligns a short group in 24 bits: "TWE" gives 19, 22, 4, is shifted by 6, and bits 16
    // and 8 upwards hold "M" and "a".
    bits <<= 6 * (4 - count);
    for (int i = 0; i < count - 1; ++i) out.push_back(static_cast<uint8_t>(bits >> (16 - 8 * i)));
    bits = 0;
    count = 0;
  };
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '=') break;
    const uint8_t value = kTable[static_cast<uint8_t>(c)];
    if (value == kInvalid) {
      flush();
      continue;
    }
    bits = (bits << 6) | value;
    if (++count == 4) flush();
  }
  flush();
  return out;
}

}  // namespace varkon
