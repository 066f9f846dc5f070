// wpp_sink: an spdlog sink that sends every line as one string message to the
// software-tracing provider, while a tracing session has enabled it with flag value 4.
#pragma once

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "platform/tracing/evntrace.h"

namespace varkon {

// The provider's control GUID and the GUID and number of its one message.
inline constexpr GUID kWppControlGuid = {
    0xCBCCA12E, 0x9472, 0x409D, {0xA1, 0xB1, 0x75, 0x3C, 0x98, 0xBF, 0x03, 0xC0}};
inline constexpr GUID kWppMessageGuid = {
    0x48154491, 0x9223, 0x30B8, {0x71, 0x48, 0xA7, 0xCF, 0x04, 0xAF, 0x14, 0x87}};
inline constexpr USHORT kWppMessageNumber = 10;
inline constexpr ULONG kWppEnableFlag = 4;

class wpp_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Registers the tracing provider.
  wpp_sink();
  // Unregisters it.
  ~wpp_sink() override;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}
};

// The provider's control callback.
ULONG WppControlCallback(WMIDPREQUESTCODE request_code, PVOID context, ULONG* buffer_size,
                         PVOID buffer);

// Sends one message; a null text goes out as "NULL".
void WppTraceString(TRACEHANDLE logger_handle, USHORT message_number, LPCGUID message_guid,
                    const char* text);

}  // namespace varkon
