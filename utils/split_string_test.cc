/*
 * Runs one table through both split functions, then checks that the views refer to the original
 * text.
 */
#include <gtest/gtest.h>

#include "utils/split_string.h"

namespace varkon {
namespace {

TEST(SplitStringTest, Table) {
  struct Case {
    const char* text;
    const char* delimiter;
    std::vector<std::string> pieces;
  };
  // "," gives one empty piece and ",a" two, because only a delimiter at the end adds nothing after
  // it.
  const Case cases[] = {
      {"", ",", {}},
      {"a,b,", ",", {"a", "b"}},
      {",a", ",", {"", "a"}},
      {",", ",", {""}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a,b", "", {"a,b"}},
      {"a , b", " , ", {"a", "b"}},
      {"a", " , ", {"a"}},
      {"ab", "abc", {"ab"}},
      {"node:port", ":", {"node", "port"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitString(c.text, c.delimiter), c.pieces) << '"' << c.text << '"';
    const auto views = SplitStringView(c.text, c.delimiter);
    EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), c.pieces);
  }
}

TEST(SplitStringTest, ViewsPointIntoTheText) {
  const std::string text = "x;y";
  const auto views = SplitStringView(text, ";");
  ASSERT_EQ(views.size(), 2u);
  // "y" is at offset 2 of "x;y", so a copied piece would fail here.
  EXPECT_EQ(views[1].data(), text.data() + 2);
}

}  // namespace
}  // namespace varkon
