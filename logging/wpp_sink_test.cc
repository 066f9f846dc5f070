/*
 * Drives the tracing sink with ordinary log statements and a trace session that passes each event
 * to a callback. A test enables the provider with chosen flags, logs, and inspects the collected
 * events as soon as the statement returns. The sink belongs to the process-wide logger and
 * outlives each fixture, so the fixture disables the provider when it is destroyed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logging/log.h"
#include "logging/wpp_sink.h"

namespace varkon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class WppSinkTest : public ::testing::Test {
 protected:
  WppSinkTest()
      : session_([this](const platform::TraceEvent& event) { events_.push_back(event); }) {
    // Makes sure the logger exists, and with it the sink that registers the provider, before a
    // test enables it.
    GetLogger();
  }
  ~WppSinkTest() override { session_.DisableProvider(kWppControlGuid); }

  // Checks that each event has one argument ending in the NUL the sender counts, then strips it so
  // tests can compare plain text.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
      EXPECT_EQ(e.arguments.size(), 1u);
      std::string s = e.arguments.at(0);
      EXPECT_EQ(s.back(), '\0') << "length includes the NUL";
      s.pop_back();
      out.push_back(s);
    }
    return out;
  }

  // Declared before the session, whose callback appends here, so it is built first and destroyed
  // last.
  std::vector<platform::TraceEvent> events_;
  platform::TraceSession session_;
};

TEST_F(WppSinkTest, SendsMessageTenOfTheMessageGuid) {
  ASSERT_EQ(session_.EnableProvider(kWppControlGuid, 5, 4), 0u);
  VARKON_LOG(kLogInfo, "hello {}", 1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_TRUE(events_[0].message_guid == kWppMessageGuid);
  EXPECT_EQ(events_[0].message_number, 10);
  // 43 is 1 + 2 + 8 + 32: the sequence, GUID, timestamp and system-information flags.
  EXPECT_EQ(events_[0].message_flags, 43u);
  EXPECT_THAT(Texts(), ElementsAre("[varkon][info] hello 1"));
}

// The flags are masked with 4, so 5 (4 + 1) sends while 1 and 8 do not. The level stays 0
// throughout, which shows that it holds nothing back.
TEST_F(WppSinkTest, OnlyWhileFlagFourIsEnabledWhateverTheLevel) {
  const std::pair<ULONG, bool> cases[] = {{1, false}, {4, true}, {5, true}, {0, false}, {8, false}};
  for (const auto& [flags, sent] : cases) {
    events_.clear();
    session_.EnableProvider(kWppControlGuid, 0, flags);
    VARKON_LOG(kLogError, "flags {}", flags);
    EXPECT_EQ(events_.size(), sent ? 1u : 0u) << flags;
  }
}

// Disabling zeroes the flags but keeps the registration, so a second enable is enough to resume.
TEST_F(WppSinkTest, DisableStopsAndEnableRestarts) {
  session_.EnableProvider(kWppControlGuid, 0, 4);
  VARKON_LOG(kLogInfo, "one");
  session_.DisableProvider(kWppControlGuid);
  VARKON_LOG(kLogInfo, "two");
  session_.EnableProvider(kWppControlGuid, 0, 4);
  VARKON_LOG(kLogInfo, "three");
  EXPECT_THAT(Texts(), ElementsAre("[varkon][info] one", "[varkon][info] three"));
}

TEST_F(WppSinkTest, UnknownRequestIsRefusedAndChangesNothing) {
  session_.EnableProvider(kWppControlGuid, 0, 4);
  // 87 is ERROR_INVALID_PARAMETER, returned before the callback stores anything.
  EXPECT_EQ(session_.SendRequest(kWppControlGuid, WMI_GET_ALL_DATA), 87u);
  EXPECT_EQ(session_.SendRequest(kWppControlGuid, WMI_EXECUTE_METHOD), 87u);
  VARKON_LOG(kLogInfo, "still on");
  EXPECT_THAT(Texts(), ElementsAre("[varkon][info] still on"));
}

// Only the line end added by the formatter is removed; an inner newline and a trailing carriage
// return belong to the message and stay.
TEST_F(WppSinkTest, MultiLineAndLongMessagesTravelWhole) {
  session_.EnableProvider(kWppControlGuid, 0, 4);
  const std::string long_text(1000, 'x');
  VARKON_LOG(kLogError, "first\n second");
  VARKON_LOG(kLogInfo, "{}", long_text);
  VARKON_LOG(kLogInfo, "ends with cr\r");
  EXPECT_THAT(Texts(), ElementsAre("[varkon][error] first\n second", "[varkon][info] " + long_text,
                                   "[varkon][info] ends with cr\r"));
}

TEST_F(WppSinkTest, NullTextIsSentAsNULL) {
  // Calls the sender directly, past the sink's flag test, so the provider need not be enabled.
  WppTraceString(session_.handle(), 10, &kWppMessageGuid, nullptr);
  EXPECT_THAT(Texts(), ElementsAre("NULL"));
  EXPECT_EQ(events_[0].arguments[0].size(), 5u);
}

// The logger's own sink accounts for the first registration and the scoped one adds a second, then
// removes it. Both share one control state, so destroying the scoped sink also stops the logger's
// sending: the statement yields no event although the provider was enabled.
TEST(WppSinkLifetimeTest, DestroyedSinkUnregistersAndStopsSending) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GetLogger();
        const int before = platform::CountTraceProviders(kWppControlGuid);
        int during = 0;
        {
          wpp_sink sink;
          during = platform::CountTraceProviders(kWppControlGuid);
        }
        const int after = platform::CountTraceProviders(kWppControlGuid);
        int events = 0;
        platform::TraceSession session([&](const platform::TraceEvent&) { ++events; });
        session.EnableProvider(kWppControlGuid, 0, 4);
        VARKON_LOG(kLogError, "after unload");
        fprintf(stderr, "before=%d during=%d after=%d events=%d\n", before, during, after, events);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "before=1 during=2 after=1 events=0\n");
}

}  // namespace
}  // namespace varkon
