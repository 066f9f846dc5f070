#include "device/hresult_to_string.h"

#include <set>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace varkon {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;

TEST(HResultToStringTest, KnownAndUnknownCodes) {
  const std::pair<HRESULT, const char*> cases[] = {
      {S_OK, "S_OK (0x00000000): Operation successful"},
      {E_NOTIMPL, "E_NOTIMPL (0x80004001): Not implemented"},
      {E_NOINTERFACE, "E_NOINTERFACE (0x80004002): No such interface supported"},
      {E_POINTER, "E_POINTER (0x80004003): Pointer that is not valid"},
      {E_ABORT, "E_ABORT (0x80004004): Operation aborted"},
      {E_FAIL, "E_FAIL (0x80004005): Unspecified failure"},
      {E_UNEXPECTED, "E_UNEXPECTED (0x8000FFFF): Unexpected failure"},
      {E_ACCESSDENIED, "E_ACCESSDENIED (0x80070005): General access denied error"},
      {E_HANDLE, "E_HANDLE (0x80070006): Handle that is not valid"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY (0x8007000E): Failed to allocate necessary memory"},
      {E_INVALIDARG, "E_INVALIDARG (0x80070057): One or more arguments are not valid"},
      {static_cast<HRESULT>(0x887A0004),
       "DXGI_ERROR_UNSUPPORTED (0x887A0004): The requested functionality is not supported by the "
       "device or the driver."},
      {static_cast<HRESULT>(0x8899000A),
       "D2DERR_INVALID_CALL (0x8899000A) A call to this method is invalid. "},
      {static_cast<HRESULT>(0x887A0024), "DXGI_ERROR_REMOTE_OUTOFMEMORY (0x887A0024): Reserved"},
      {static_cast<HRESULT>(0x887A0023),
       "DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED (0x887A0023): Reserved"},
      {42, "WINERROR 000000002A"},
      {-1, "WINERROR 00FFFFFFFF"},
      {1, "WINERROR 0000000001"},
      // Neighbours of known codes are not known.
      {static_cast<HRESULT>(0x887A0008), "WINERROR 00887A0008"},
      {static_cast<HRESULT>(0x8899002F), "WINERROR 008899002F"},
  };
  for (const auto& [hr, text] : cases) EXPECT_EQ(HResultToString(hr), text);
}

TEST(HResultToStringTest, EveryRowFollowsItsFamilyLayout) {
  const auto rows = internal::KnownHResults();
  EXPECT_EQ(rows.size(), 88u);
  std::set<uint32_t> values;
  std::set<std::string_view> names;
  for (const auto& row : rows) {
    EXPECT_TRUE(values.insert(row.value).second) << row.name << " repeats a value";
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " repeats";
    const std::string text = HResultToString(static_cast<HRESULT>(row.value));
    const std::string head = fmt::format("{} (0x{:08X})", row.name, row.value);
    if (row.name.starts_with("D2DERR_")) {
      EXPECT_THAT(text, StartsWith(head + " ")) << text;
      EXPECT_THAT(text, EndsWith(". ")) << text;
    } else {
      EXPECT_THAT(text, StartsWith(head + ": ")) << text;
      EXPECT_THAT(text, ::testing::Not(EndsWith(" "))) << text;
    }
    // Each family's codes carry its facility.
    const std::pair<std::string_view, uint32_t> families[] = {{"DXGI_ERROR_", 0x887A},
                                                              {"D3D11_ERROR_", 0x887C},
                                                              {"D3D12_ERROR_", 0x887E},
                                                              {"D2DERR_", 0x8899}};
    for (const auto& [prefix, facility] : families) {
      if (row.name.starts_with(prefix)) {
        EXPECT_EQ(row.value >> 16, facility) << row.name;
      }
    }
  }
}

}  // namespace
}  // namespace varkon
