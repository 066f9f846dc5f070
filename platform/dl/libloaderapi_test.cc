/*
 * Checks the loader calls against dl_probe.dll, a real module whose one export returns 42, and
 * against the test program itself. The system directory is process-wide state, so the fixture
 * clears it after each test; a test sets it before loading by bare name. Handles from
 * LoadLibraryExA are freed in the test that loaded them, and the address-based lookups start from
 * a function or variable whose module is known.
 */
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
  // The detour through void (*)() keeps compilers from warning about a cast between unlike
  // function types.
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
  // The directory does not exist, so a load that succeeds proves the path was used as given and
  // not joined to it.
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
  // LoadLibraryExA is defined beside SystemDirectory, so its address leads to the same module and
  // directory.
  const std::string own =
      varkon::platform::ModuleDirectoryOf(reinterpret_cast<const void*>(&LoadLibraryExA));
  EXPECT_FALSE(own.empty());
  EXPECT_EQ(varkon::platform::SystemDirectory(), own);
  varkon::platform::SetSystemDirectory("/somewhere");
  EXPECT_EQ(varkon::platform::SystemDirectory(), "/somewhere");
}

TEST(ModulePathTest, NamesTheFileThatHoldsTheAddress) {
  // Static storage lies inside the program's image, where dladdr can find it; a stack variable
  // would not do.
  static int marker = 0;
  const std::string path = varkon::platform::ModulePathOf(&marker);
  EXPECT_NE(path.find("libloaderapi_test"), std::string::npos) << path;
  EXPECT_EQ(varkon::platform::ModulePathOf(nullptr), "");
}

TEST_F(LibLoaderTest, ModuleOfAnAddressNamesItsFile) {
  HMODULE loaded = LoadLibraryExA((kProbeDir + "/dl_probe.dll").c_str(), nullptr, 0);
  ASSERT_NE(loaded, nullptr);
  FARPROC inside = GetProcAddress(loaded, "varkon_probe_value");
  ASSERT_NE(inside, nullptr);
  HMODULE module = nullptr;
  // UNCHANGED_REFCOUNT leaves the count alone, so the single FreeLibrary below balances the load.
  ASSERT_EQ(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                   GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(inside), &module),
            TRUE);
  char name[256];
  const DWORD length = GetModuleFileNameA(module, name, sizeof name);
  EXPECT_EQ(std::string(name, length), kProbeDir + "/dl_probe.dll");
  EXPECT_EQ(FreeLibrary(loaded), TRUE);
}

TEST_F(LibLoaderTest, ModuleFileNameTooLongForTheBufferIsCut) {
  HMODULE module = nullptr;
  ASSERT_EQ(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR>(&GetModuleFileNameA), &module),
            TRUE);
  char full[4096];
  const DWORD length = GetModuleFileNameA(module, full, sizeof full);
  // Longer than four characters, so the five-byte buffer below is bound to cut it.
  ASSERT_GT(length, 4u);
  // Five bytes hold four characters and the NUL; the x filler shows that the NUL is really
  // written.
  char cut[5] = {'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetModuleFileNameA(module, cut, sizeof cut), sizeof cut);
  EXPECT_EQ(std::string(cut), std::string(full, 4));
}

TEST_F(LibLoaderTest, ModuleLookupsFailCleanly) {
  static int marker = 0;
  // Starts non-null so the check below shows that a failed lookup clears the output.
  HMODULE module = reinterpret_cast<HMODULE>(&marker);
  int on_stack = 0;
  EXPECT_EQ(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR>(&on_stack), &module),
            FALSE);
  EXPECT_EQ(module, nullptr);
  // Only the from-address form is served.
  EXPECT_EQ(GetModuleHandleExW(0, L"libkvmp.so", &module), FALSE);
  char name[4096];
  // An address inside a module that is not its base is no handle.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&GetModuleFileNameA), name, sizeof name),
            0u);
  // No module's image covers the stack, so dladdr finds nothing.
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&on_stack), name, sizeof name), 0u);
  // The program itself.
  const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
  EXPECT_NE(std::string(name, length).find("libloaderapi_test"), std::string::npos);
}

}  // namespace
