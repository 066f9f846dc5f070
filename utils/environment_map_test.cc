/*
 * Feeds hand-built blocks to the parser to check its rules for names, values, duplicates and
 * narrowing, then compares the process map with getenv.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "utils/environment_map.h"

namespace varkon {
namespace {

// Each entry gets its own NUL and the block one more, so a single L"K=1" becomes K=1 followed by
// two NULs, as the parser needs to find the end.
std::wstring Block(std::initializer_list<const wchar_t*> entries) {
  std::wstring block;
  for (const wchar_t* e : entries) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

TEST(EnvironmentMapTest, ParsesEntries) {
  const std::wstring block =
      Block({L"=C:=C:\\dir", L"P=a=b", L"BARE", L"K=1", L"K=2", L"Case=x", L"E="});
  const auto map = internal::ParseEnvironmentBlock(block.c_str());
  const std::map<std::string, std::string> expected{
      {"P", "ab"}, {"BARE", ""}, {"K", "2"}, {"Case", "x"}, {"E", ""}};
  EXPECT_EQ(map, expected);
}

TEST(EnvironmentMapTest, UnitsAreNarrowedToTheirLowByte) {
  const std::wstring block = Block({L"N=\u0141x"});  // U+0141 has low byte 0x41 'A'
  EXPECT_EQ(internal::ParseEnvironmentBlock(block.c_str()).at("N"), "Ax");
}

TEST(EnvironmentMapTest, EmptyBlock) {
  EXPECT_TRUE(internal::ParseEnvironmentBlock(L"\0").empty());
  EXPECT_TRUE(internal::ParseEnvironmentBlock(nullptr).empty());
}

TEST(EnvironmentMapTest, ProcessMapHoldsTheEnvironment) {
  const auto& map = GetEnvironmentMap();
  ASSERT_NE(std::getenv("PATH"), nullptr);
  EXPECT_EQ(map.at("PATH"), std::getenv("PATH"));
  // The same address from a second call shows that the map is kept, not rebuilt.
  EXPECT_EQ(&map, &GetEnvironmentMap());
}

}  // namespace
}  // namespace varkon
