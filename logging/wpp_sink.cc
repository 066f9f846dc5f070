/*
 * Sends formatted log lines to the tracing system as string messages. The sink's constructor fills
 * one file-wide control block and registers a callback for it. The callback records the session's
 * level, flags and handle, and sink_it_ reads the flags and handle to decide whether and where to
 * send. The destructor unregisters the provider and marks tracing as not set up.
 */
#include "logging/wpp_sink.h"

#include <atomic>
#include <cstring>
#include <string>

#include <spdlog/details/os.h>

namespace varkon {

namespace {

// The provider's control data. The tracing system writes level, flags and handle from
// its own thread; each is one relaxed atomic.
struct WppTraceControlBlock {
  WppTraceControlBlock* next;
  TRACEHANDLE registration_handle;
  std::atomic<TRACEHANDLE> logger_handle;
  UCHAR flags_length;
  std::atomic<UCHAR> level;
  USHORT options;
  std::atomic<ULONG> flags;
  LPCGUID control_guid;
};

WppTraceControlBlock g_control{};
// Points at itself while tracing is not set up.
std::atomic<void*> g_control_pointer{&g_control_pointer};

// The pointer's own address serves as the marker, so anything else means the control block is in
// place.
bool TracingSetUp() {
  return g_control_pointer.load(std::memory_order_relaxed) != &g_control_pointer;
}

}  // namespace

ULONG WppControlCallback(WMIDPREQUESTCODE request_code, PVOID context, ULONG* buffer_size,
                         PVOID buffer) {
  auto* block = static_cast<WppTraceControlBlock*>(context);
  // Runs before the request is examined, so a refused request also reports zero bytes.
  if (buffer_size != nullptr) *buffer_size = 0;
  TRACEHANDLE handle = 0;
  UCHAR level = 0;
  ULONG flags = 0;
  switch (request_code) {
    case WMI_ENABLE_EVENTS:
      handle = GetTraceLoggerHandle(buffer);
      level = GetTraceEnableLevel(handle);
      flags = GetTraceEnableFlags(handle);
      break;
    // The zeros set above are stored below, and zero flags stop the sending.
    case WMI_DISABLE_EVENTS:
      break;
    default:
      // Leaves before the stores, so an unknown request keeps the current session's state.
      return ERROR_INVALID_PARAMETER;
  }
  block->level.store(level, std::memory_order_relaxed);
  block->flags.store(flags, std::memory_order_relaxed);
  block->logger_handle.store(handle, std::memory_order_relaxed);
  return ERROR_SUCCESS;
}

void WppTraceString(TRACEHANDLE logger_handle, USHORT message_number, LPCGUID message_guid,
                    const char* text) {
  const char* data = text != nullptr ? text : "NULL";
  // Counts the terminating NUL, so "NULL" goes out as 5 bytes.
  const size_t length = std::strlen(data) + 1;
  // TraceMessage reads pairs of address and length until it meets a null address, so the nullptr
  // must stay last.
  TraceMessage(logger_handle,
               TRACE_MESSAGE_SEQUENCE | TRACE_MESSAGE_GUID | TRACE_MESSAGE_TIMESTAMP |
                   TRACE_MESSAGE_SYSTEMINFO,
               message_guid, message_number, static_cast<const void*>(data), length,
               static_cast<const void*>(nullptr));
}

// The block is filled before registration because a session that already wants the provider can
// invoke the callback at once; clearing the fields afterwards would lose what it stored.
wpp_sink::wpp_sink() {
  g_control.next = nullptr;
  g_control.registration_handle = 0;
  g_control.logger_handle = 0;
  g_control.flags_length = 1;
  g_control.level = 0;
  g_control.options = 0;
  g_control.flags = 0;
  g_control.control_guid = &kWppControlGuid;
  g_control_pointer.store(&g_control);

  TRACE_GUID_REGISTRATION registration{&kWppControlGuid, nullptr};
  RegisterTraceGuidsW(&WppControlCallback, &g_control, &kWppControlGuid, 1, &registration, nullptr,
                      nullptr, &g_control.registration_handle);
}

wpp_sink::~wpp_sink() {
  if (TracingSetUp()) {
    for (auto* block = &g_control; block != nullptr; block = block->next) {
      if (block->registration_handle != 0) {
        UnregisterTraceGuids(block->registration_handle);
        // A zero handle marks the block as unregistered.
        block->registration_handle = 0;
      }
    }
  }
  g_control_pointer.store(&g_control_pointer);
}

// The base sink calls this with its mutex held, so the formatter is used by one thread at a time.
void wpp_sink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  std::string line(formatted.data(), formatted.size());
  // Drop exactly the formatter's line end, whatever its length on this platform.
  const std::string_view eol = spdlog::details::os::default_eol;
  if (std::string_view(line).ends_with(eol)) line.resize(line.size() - eol.size());
  // Only the flag bit decides; the session's level is not consulted.
  if (TracingSetUp() && (g_control.flags.load(std::memory_order_relaxed) & kWppEnableFlag) != 0) {
    WppTraceString(g_control.logger_handle.load(std::memory_order_relaxed), kWppMessageNumber,
                   &kWppMessageGuid, line.c_str());
  }
}

}  // namespace varkon
