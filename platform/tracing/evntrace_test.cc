/*
 * Walks one provider through its whole life: register, be enabled by a session, send a message,
 * unregister. The callback stores what it can learn from the request buffer, and the test then
 * uses the stored logger handle to send, as a real provider would.
 */
#include <gtest/gtest.h>

#include "platform/tracing/evntrace.h"

namespace {

constexpr GUID kGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Provider {
  WMIDPREQUESTCODE last_code = WMI_GET_ALL_DATA;
  TRACEHANDLE logger = 0;
  UCHAR level = 0;
  ULONG flags = 0;
};

// Runs inside EnableProvider, on the same thread. The level and flags getters lock the tracing
// state, so this also shows that the callback is invoked without that lock held.
ULONG Callback(WMIDPREQUESTCODE code, PVOID context, ULONG*, PVOID buffer) {
  auto* p = static_cast<Provider*>(context);
  p->last_code = code;
  p->logger = GetTraceLoggerHandle(buffer);
  p->level = GetTraceEnableLevel(p->logger);
  p->flags = GetTraceEnableFlags(p->logger);
  return 0;
}

TEST(TracingTest, SessionEnablesProviderAndReceivesMessages) {
  Provider provider;
  TRACEHANDLE registration = 0;
  TRACE_GUID_REGISTRATION reg{&kGuid, nullptr};
  ASSERT_EQ(
      RegisterTraceGuidsW(&Callback, &provider, &kGuid, 1, &reg, nullptr, nullptr, &registration),
      0u);
  EXPECT_EQ(varkon::platform::CountTraceProviders(kGuid), 1);

  std::vector<varkon::platform::TraceEvent> events;
  varkon::platform::TraceSession session(
      [&](const varkon::platform::TraceEvent& e) { events.push_back(e); });
  EXPECT_EQ(session.EnableProvider(kGuid, 3, 6), 0u);
  EXPECT_EQ(provider.last_code, WMI_ENABLE_EVENTS);
  EXPECT_EQ(provider.logger, session.handle());
  EXPECT_EQ(provider.level, 3);
  EXPECT_EQ(provider.flags, 6u);

  const char text[] = "abc";
  // sizeof(text) is 4 because it counts the terminating zero, hence the four-byte string expected
  // below. The casts to size_t and to a pointer matter: variadic arguments are not converted to
  // the type the reader extracts.
  TraceMessage(provider.logger, 43, &kGuid, 7, text, sizeof(text), "x", size_t{1},
               static_cast<const void*>(nullptr));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message_number, 7);
  ASSERT_EQ(events[0].arguments.size(), 2u);
  EXPECT_EQ(events[0].arguments[0], std::string("abc", 4));
  EXPECT_EQ(events[0].arguments[1], "x");

  EXPECT_EQ(TraceMessage(9999, 0, &kGuid, 1, static_cast<const void*>(nullptr)), 87u);
  EXPECT_EQ(UnregisterTraceGuids(registration), 0u);
  EXPECT_EQ(varkon::platform::CountTraceProviders(kGuid), 0);
  // The session still exists, but with the provider gone there is no callback to reach.
  EXPECT_EQ(session.EnableProvider(kGuid, 0, 4), 87u);
}

}  // namespace
