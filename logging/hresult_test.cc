/*
 * Checks that an HResult argument renders as its full text whatever string options it is given,
 * and that non-string presentation types throw. The last case follows such an argument through the
 * logging macro to a captured line.
 */
#include "logging/hresult.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "testing/log_capture.h"

namespace varkon {
namespace {

TEST(HResultFormatTest, PrintsTheTextUnchangedWhateverTheSpecification) {
  const HResult known{E_FAIL};
  const HResult unknown{42};
  // If the options were honoured, {:.3} would cut the text to three characters and {:>60} would
  // pad it; the expected strings show neither.
  for (const char* spec : {"{}", "{:s}", "{:>60}", "{:.3}", "{:*^70s}", "{:<5.2s}"}) {
    EXPECT_EQ(fmt::format(fmt::runtime(spec), known), "E_FAIL (0x80004005): Unspecified failure")
        << spec;
    EXPECT_EQ(fmt::format(fmt::runtime(spec), unknown), "WINERROR 000000002A") << spec;
  }
  // Raw values keep their own placeholders.
  EXPECT_EQ(fmt::format("0x{:08X} {:#010X}", static_cast<uint32_t>(E_FAIL),
                        static_cast<uint32_t>(E_FAIL)),
            "0x80004005 0X80004005");
}

TEST(HResultFormatTest, RejectsNonStringPresentationTypes) {
  for (const char* spec : {"{:d}", "{:x}", "{:X}", "{:f}", "{:c}"}) {
    try {
      (void)fmt::format(fmt::runtime(spec), HResult{S_OK});
      // Reached only when formatting did not throw, so an accepted type fails the test instead of
      // passing unnoticed.
      ADD_FAILURE() << spec << " accepted";
    } catch (const fmt::format_error& e) {
      EXPECT_STREQ(e.what(), "invalid type specifier") << spec;
    }
  }
}

TEST(HResultFormatTest, LogLineCarriesTheText) {
  testing::LogCapture capture;
  SetLogLevel(kLogInfo);
  VARKON_LOG(kLogError, "Failed CreateDXGIFactory2: {}", HResult{static_cast<HRESULT>(0x887A0001)});
  EXPECT_THAT(
      capture.lines(),
      ::testing::ElementsAre(::testing::StartsWith(
          "[varkon][error] Failed CreateDXGIFactory2: DXGI_ERROR_INVALID_CALL (0x887A0001): ")));
}

}  // namespace
}  // namespace varkon
