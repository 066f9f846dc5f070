#include "platform/dl/libloaderapi.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dl/module_path.h"

namespace {

const std::string kProbeDir = DL_PROBE_DIR;

class LibLoaderTest : public ::testing::Test {
 protected:
  void TearDown() override { varkon::platform::SetSystemDirectory(""); }
};

TEST_F(LibLoaderTest, BareNameIsLookedForInTheSystemDirectory) {
  varkon::platform::SetSystemDirectory(kProbeDir);
  HMODULE module = LoadLibraryExA("dl_probe.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(module, nullptr);
  auto probe = reinterpret_cast<int (*)()>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "varkon_probe_value")));
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe(), 42);
  EXPECT_EQ(GetProcAddress(module, "no_such_export"), nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST_F(LibLoaderTest, BareNameOutsideTheSystemDirectoryDoesNotLoad) {
  varkon::platform::SetSystemDirectory("/nonexistent-system-directory");
  EXPECT_EQ(LoadLibraryExA("dl_probe.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
}

TEST_F(LibLoaderTest, PathWithBackslashesLoadsFromThatDirectory) {
  varkon::platform::SetSystemDirectory("/nonexistent-system-directory");
  const std::string path = kProbeDir + "\\dl_probe.dll";
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
}

TEST_F(LibLoaderTest, BadArgumentsFailCleanly) {
  EXPECT_EQ(LoadLibraryExA(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(LoadLibraryExA("", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST_F(LibLoaderTest, DefaultSystemDirectoryIsTheModuleDirectory) {
  const std::string own = varkon::platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&LoadLibraryExA));
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(varkon::platform::SystemDirectory(), own);
  varkon::platform::SetSystemDirectory("/somewhere");
  EXPECT_EQ(varkon::platform::SystemDirectory(), "/somewhere");
}

TEST(ModulePathTest, NamesTheFileThatHoldsTheAddress) {
  static int marker = 0;
  const std::string path = varkon::platform::ModulePathOf(&marker);
  EXPECT_NE(path.find("libloaderapi_test"), std::string::npos) << path;
  EXPECT_EQ(varkon::platform::ModulePathOf(nullptr), "");
}

}  // namespace
