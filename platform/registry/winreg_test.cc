/*
 * Exercises the registry calls against an in-process store that the tests fill through the store's
 * own setters. The usual path is to seed a value, open its key, query it and close the handle,
 * with the status checked at the steps under test. The store is cleared around each test and
 * teardown expects no open keys, so a test has to close every handle it opened.
 */
#include "platform/registry/winreg.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/registry_store.h"

namespace {

using varkon::platform::ClearRegistry;
using varkon::platform::OpenRegistryKeyCount;
using varkon::platform::SetRegistryString;
using varkon::platform::SetRegistryValue;

class WinRegTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearRegistry(); }
  void TearDown() override {
    // Counted before the clear, so that clearing cannot influence the result.
    EXPECT_EQ(OpenRegistryKeyCount(), 0u) << "a test leaked a key";
    ClearRegistry();
  }
};

TEST_F(WinRegTest, StringValueIsQueriedBySizeThenRead) {
  SetRegistryString(HKEY_LOCAL_MACHINE, "Software\\Vendor\\App", "Path", "C:\\dir");
  HKEY key = nullptr;
  // Differs from the seeded path in case and by a trailing backslash, and must still find the key.
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\VENDOR\\app\\", &key), ERROR_SUCCESS);
  DWORD type = 0;
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(key, "path", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 7u);  // text and its NUL
  // The filler makes a missing terminator visible: without a written NUL the text would end in an
  // x.
  std::string text(size, 'x');
  ASSERT_EQ(RegQueryValueExA(key, "Path", nullptr, nullptr, reinterpret_cast<LPBYTE>(text.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(text.c_str()), "C:\\dir");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(WinRegTest, ShortBufferReportsTheSize) {
  SetRegistryValue(HKEY_LOCAL_MACHINE, "K", "V", REG_BINARY, {1, 2, 3, 4});
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "K", &key), ERROR_SUCCESS);
  BYTE buffer[2] = {};
  DWORD size = sizeof(buffer);
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u);
  RegCloseKey(key);
}

TEST_F(WinRegTest, MissingKeysValuesAndHandlesFail) {
  // Starts non-null to show that a failed open resets the handle.
  HKEY key = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "No\\Such\\Key", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  varkon::platform::CreateRegistryKey(HKEY_LOCAL_MACHINE, "Empty");
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "Empty", &key), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "Nothing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(key, "Nothing", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(WinRegTest, SubKeyOpensRelativeToAnOpenKeyAndDeleteRemovesChildren) {
  // Seeding the deepest key also creates A and A\B, which the opens below rely on.
  SetRegistryString(HKEY_LOCAL_MACHINE, "A\\B\\C", "V", "x");
  HKEY a = nullptr;
  HKEY c = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "A", &a), ERROR_SUCCESS);
  ASSERT_EQ(RegOpenKeyA(a, "B\\C", &c), ERROR_SUCCESS);
  RegCloseKey(c);
  varkon::platform::DeleteRegistryKey(HKEY_LOCAL_MACHINE, "A\\B");
  EXPECT_EQ(RegOpenKeyA(a, "B\\C", &c), ERROR_FILE_NOT_FOUND);
  RegCloseKey(a);
}

}  // namespace
