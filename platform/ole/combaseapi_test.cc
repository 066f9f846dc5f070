/*
 * Checks the exact text for one GUID, and that a refused call leaves the buffer alone.
 */
#include "platform/ole/combaseapi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr GUID kDisplayClass = {0x4D36E968, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

TEST(StringFromGUID2Test, WritesBracedUpperCaseText) {
  // Exactly the size needed, so a stricter minimum would fail here.
  wchar_t text[39];
  ASSERT_EQ(StringFromGUID2(kDisplayClass, text, 39), 39);
  EXPECT_EQ(std::wstring(text), L"{4D36E968-E325-11CE-BFC1-08002BE10318}");
}

TEST(StringFromGUID2Test, ShortBufferWritesNothing) {
  // One short of the minimum; the marker in text[0] would reveal even a partial write.
  wchar_t text[38] = {L'z'};
  EXPECT_EQ(StringFromGUID2(kDisplayClass, text, 38), 0);
  EXPECT_EQ(text[0], L'z');
  EXPECT_EQ(StringFromGUID2(kDisplayClass, nullptr, 39), 0);
}

}  // namespace
