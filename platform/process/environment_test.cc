/*
 * Sets variables in the test process's own environment and reads them back through both calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/process/environment.h"

namespace {

TEST(GetEnvironmentVariableATest, UnsetEmptyAndShortBuffer) {
  setenv("VARKON_T_SET", "value", 1);
  setenv("VARKON_T_EMPTY", "", 1);
  // Removed in case the process inherited it.
  unsetenv("VARKON_T_UNSET");
  char buffer[16] = "junk";
  EXPECT_EQ(GetEnvironmentVariableA("VARKON_T_SET", buffer, sizeof(buffer)), 5u);
  EXPECT_STREQ(buffer, "value");
  EXPECT_EQ(GetEnvironmentVariableA("VARKON_T_EMPTY", buffer, sizeof(buffer)), 0u);
  EXPECT_EQ(GetEnvironmentVariableA("VARKON_T_UNSET", buffer, sizeof(buffer)), 0u);
  char tiny[3];
  // Three bytes cannot hold five characters and a NUL, so the needed size comes back, as it does
  // for the null buffer.
  EXPECT_EQ(GetEnvironmentVariableA("VARKON_T_SET", tiny, sizeof(tiny)), 6u);
  EXPECT_EQ(GetEnvironmentVariableA("VARKON_T_SET", nullptr, 0), 6u);
}

TEST(GetEnvironmentStringsWTest, BlockHoldsEveryVariable) {
  // The value itself contains '=', which shows that the entry is copied whole.
  setenv("VARKON_T_BLOCK", "a=b", 1);
  LPWCH block = GetEnvironmentStringsW();
  bool found = false;
  // Steps over an entry and its NUL each time; the empty entry at the end stops the walk.
  for (const wchar_t* p = block; *p != L'\0'; p += std::wstring(p).size() + 1) {
    if (std::wstring(p) == L"VARKON_T_BLOCK=a=b") found = true;
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(FreeEnvironmentStringsW(block));
}

}  // namespace
