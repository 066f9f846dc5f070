#include <string>

#include <gtest/gtest.h>

#include "framework/port_tag_hash.h"

namespace varkon {
namespace {

std::string Pattern(size_t n) {
  const std::string base = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text;
  for (size_t i = 0; i < n; ++i) text += base[i % base.size()];
  return text;
}

// The hash only places tags in buckets; what matters is that every length branch is
// stable and that long tags that differ in one byte land apart.
TEST(PortTagHashTest, CityHash64Branches) {
  EXPECT_EQ(CityHash64(""), 0x9ae16a3b2f90404full);
  for (size_t length : {3, 5, 11, 16, 20, 40, 64, 65, 100, 130, 200}) {
    std::string text = Pattern(length);
    const uint64_t hash = CityHash64(text);
    EXPECT_EQ(CityHash64(text), hash) << length;
    text[length / 2] ^= 1;
    EXPECT_NE(CityHash64(text), hash) << length;
  }
}

TEST(PortTagHashTest, ShortTagsUseFnv1a) {
  EXPECT_EQ(Fnv1a64(""), 14695981039346656037ull);
  EXPECT_EQ(Fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  const PortTagHash hash;
  EXPECT_EQ(hash(Pattern(15)), Fnv1a64(Pattern(15)));
  EXPECT_EQ(hash(Pattern(16)), CityHash64(Pattern(16)));
}

}  // namespace
}  // namespace varkon
