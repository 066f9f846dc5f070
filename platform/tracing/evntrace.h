// Software-tracing provider calls (the WPP user-mode subset) and an in-process trace
// controller: a tracing session that enables providers and receives their messages.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/windows_types.h"

using TRACEHANDLE = ULONG64;
using PTRACEHANDLE = TRACEHANDLE*;

enum WMIDPREQUESTCODE : int32_t {
  WMI_GET_ALL_DATA = 0,
  WMI_GET_SINGLE_INSTANCE = 1,
  WMI_SET_SINGLE_INSTANCE = 2,
  WMI_SET_SINGLE_ITEM = 3,
  WMI_ENABLE_EVENTS = 4,
  WMI_DISABLE_EVENTS = 5,
  WMI_ENABLE_COLLECTION = 6,
  WMI_DISABLE_COLLECTION = 7,
  WMI_REGINFO = 8,
  WMI_EXECUTE_METHOD = 9,
};

using WMIDPREQUEST = ULONG (*)(WMIDPREQUESTCODE request_code, PVOID request_context,
                               ULONG* buffer_size, PVOID buffer);

struct TRACE_GUID_REGISTRATION {
  LPCGUID Guid;
  HANDLE RegHandle;
};
using PTRACE_GUID_REGISTRATION = TRACE_GUID_REGISTRATION*;

// TraceMessage flags.
inline constexpr ULONG TRACE_MESSAGE_SEQUENCE = 1;
inline constexpr ULONG TRACE_MESSAGE_GUID = 2;
inline constexpr ULONG TRACE_MESSAGE_COMPONENTID = 4;
inline constexpr ULONG TRACE_MESSAGE_TIMESTAMP = 8;
inline constexpr ULONG TRACE_MESSAGE_SYSTEMINFO = 32;

ULONG RegisterTraceGuidsW(WMIDPREQUEST request_address, PVOID request_context, LPCGUID control_guid,
                          ULONG guid_count, PTRACE_GUID_REGISTRATION trace_guid_reg,
                          LPCWSTR mof_image_path, LPCWSTR mof_resource_name,
                          PTRACEHANDLE registration_handle);
ULONG UnregisterTraceGuids(TRACEHANDLE registration_handle);
// The variable arguments are pairs of (PVOID data, size_t length), closed by a null pointer.
ULONG TraceMessage(TRACEHANDLE logger_handle, ULONG message_flags, LPCGUID message_guid,
                   USHORT message_number, ...);
TRACEHANDLE GetTraceLoggerHandle(PVOID buffer);
UCHAR GetTraceEnableLevel(TRACEHANDLE logger_handle);
ULONG GetTraceEnableFlags(TRACEHANDLE logger_handle);

namespace varkon::platform {

// One message as a tracing session receives it.
struct TraceEvent {
  GUID message_guid;
  USHORT message_number;
  ULONG message_flags;
  std::vector<std::string> arguments;  // each argument's bytes as sent
};

// A tracing session of the in-process controller. It enables providers by their control
// GUID and receives, on the sending thread, every message sent to its logger handle.
class TraceSession {
 public:
  explicit TraceSession(std::function<void(const TraceEvent&)> consumer);
  ~TraceSession();
  TraceSession(const TraceSession&) = delete;
  TraceSession& operator=(const TraceSession&) = delete;

  TRACEHANDLE handle() const { return handle_; }

  // Sends the enable request to the provider's control callback; returns its result, or
  // ERROR_INVALID_PARAMETER (87) when no provider of that GUID is registered.
  ULONG EnableProvider(const GUID& control_guid, UCHAR level, ULONG flags);
  ULONG DisableProvider(const GUID& control_guid);
  // Sends an arbitrary request code with this session's buffer.
  ULONG SendRequest(const GUID& control_guid, WMIDPREQUESTCODE code);

 private:
  TRACEHANDLE handle_;
};

// How many providers of this control GUID are registered now.
int CountTraceProviders(const GUID& control_guid);

}  // namespace varkon::platform
