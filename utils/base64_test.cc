/*
 * Checks Base64Decode against fixed pairs, against all 256 byte values encoded by the test itself,
 * and with a null pointer.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/base64.h"

namespace varkon {
namespace {

std::vector<uint8_t> Decode(const std::string& text) {
  return Base64Decode(text.data(), text.size());
}
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Base64DecodeTest, GroupsAndPadding) {
  // A lone "T" carries six bits, too few for a byte, and so gives nothing. "+/+/" uses the two
  // highest values, 62 and 63.
  const std::pair<std::string, std::string> cases[] = {
      {"TWFu", "Man"},
      {"TWE", "Ma"},
      {"TWE=", "Ma"},
      {"TQ", "M"},
      {"TQ==", "M"},
      {"T", ""},
      {"TQ=TWFu", "M"},  // nothing after "=" is decoded
      {"TWFuTWFu", "ManMan"},
      {"TWFu\nTWFu", "ManMan"},
      {"TQ\nTQ", "MM"},  // a line break splits into two short groups
      {"", ""},
      {"\n\r \t", ""},
      {"-_", ""},  // URL-safe characters are not in the alphabet
      {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(Decode(text), Bytes(bytes)) << text;
}

TEST(Base64DecodeTest, EveryByteValueRoundTrips) {
  // "AAECAw..." of 0..255 produced by a known encoder.
  std::string encoded;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>(i);
  // Takes 85 whole triples, bytes 0 to 254, and leaves byte 255 for the padded tail.
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    for (int k = 3; k >= 0; --k) encoded.push_back(alphabet[(v >> (6 * k)) & 63]);
  }
  // The tail byte 0xFF sits at the top of a 24-bit group, giving the values 63 and 48, that is
  // "/w" before the padding.
  const uint32_t tail = bytes[255] << 16;
  encoded.push_back(alphabet[(tail >> 18) & 63]);
  encoded.push_back(alphabet[(tail >> 12) & 63]);
  encoded += "==";
  EXPECT_EQ(Decode(encoded), bytes);
}

// The length is deliberately not zero, so the result depends on the null check.
TEST(Base64DecodeTest, NullText) { EXPECT_TRUE(Base64Decode(nullptr, 5).empty()); }

}  // namespace
}  // namespace varkon
