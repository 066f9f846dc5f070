/*
 * Connects trace providers and sessions inside one process through two maps guarded by a single
 * mutex. A provider registers a callback under a control GUID; a session finds it by that GUID and
 * calls it with a buffer holding the session's handle. The provider reads the handle, level and
 * flags back through the getters and passes the handle to TraceMessage, which hands the event to
 * the session's consumer. Callbacks and consumers run after the mutex is released, because they
 * may call these functions again.
 */
#include "platform/tracing/evntrace.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

struct Provider {
  GUID control_guid;
  WMIDPREQUEST callback;
  PVOID context;
};

struct Session {
  std::function<void(const varkon::platform::TraceEvent&)> consumer;
  UCHAR level = 0;
  ULONG flags = 0;
};

// What the callback receives as its buffer; GetTraceLoggerHandle reads it.
struct EnableBuffer {
  TRACEHANDLE logger_handle;
};

struct TracingState {
  std::mutex mutex;
  // Registrations and sessions draw from this one counter, so their handles never coincide. It
  // starts at 1, which leaves 0 for GetTraceLoggerHandle to return on a null buffer.
  TRACEHANDLE next_handle = 1;
  std::map<TRACEHANDLE, Provider> providers;
  // Shared ownership lets TraceMessage keep a session alive after its entry has been erased.
  std::map<TRACEHANDLE, std::shared_ptr<Session>> sessions;
};

// Never destroyed: providers unregister from static destructors.
TracingState& State() {
  static TracingState* state = new TracingState;
  return *state;
}

bool FindProvider(const GUID& guid, Provider* out) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  // The map is ordered by handle, so when several registrations share a GUID the earliest one
  // still registered is found.
  for (const auto& [handle, provider] : state.providers) {
    if (provider.control_guid == guid) {
      *out = provider;
      return true;
    }
  }
  return false;
}

}  // namespace

ULONG RegisterTraceGuidsW(WMIDPREQUEST request_address, PVOID request_context, LPCGUID control_guid,
                          ULONG /*guid_count*/, PTRACE_GUID_REGISTRATION /*trace_guid_reg*/,
                          LPCWSTR /*mof_image_path*/, LPCWSTR /*mof_resource_name*/,
                          PTRACEHANDLE registration_handle) {
  if (request_address == nullptr || control_guid == nullptr || registration_handle == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  auto& state = State();
  std::lock_guard lock(state.mutex);
  const TRACEHANDLE handle = state.next_handle++;
  // The GUID is copied, so the caller's pointer need not outlive this call. Registering the same
  // GUID again adds a second entry with its own handle.
  state.providers[handle] = Provider{*control_guid, request_address, request_context};
  *registration_handle = handle;
  return ERROR_SUCCESS;
}

ULONG UnregisterTraceGuids(TRACEHANDLE registration_handle) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.providers.erase(registration_handle) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

ULONG TraceMessage(TRACEHANDLE logger_handle, ULONG message_flags, LPCGUID message_guid,
                   USHORT message_number, ...) {
  // Taken under the lock and used after it: the consumer can then send messages or query levels
  // without deadlocking on the non-recursive mutex.
  std::shared_ptr<Session> session;
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto it = state.sessions.find(logger_handle);
    if (it == state.sessions.end()) return ERROR_INVALID_PARAMETER;
    session = it->second;
  }
  varkon::platform::TraceEvent event{};
  if (message_guid != nullptr) event.message_guid = *message_guid;
  event.message_number = message_number;
  event.message_flags = message_flags;
  va_list args;
  va_start(args, message_number);
  // The null pointer is read alone, with no length after it, so a null data pointer ends the list
  // wherever it stands. Lengths are explicit, and zero bytes inside an argument are kept.
  while (const void* data = va_arg(args, const void*)) {
    const size_t length = va_arg(args, size_t);
    event.arguments.emplace_back(static_cast<const char*>(data), length);
  }
  va_end(args);
  session->consumer(event);
  return ERROR_SUCCESS;
}

TRACEHANDLE GetTraceLoggerHandle(PVOID buffer) {
  return buffer == nullptr ? 0 : static_cast<EnableBuffer*>(buffer)->logger_handle;
}

UCHAR GetTraceEnableLevel(TRACEHANDLE logger_handle) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(logger_handle);
  return it == state.sessions.end() ? 0 : it->second->level;
}

ULONG GetTraceEnableFlags(TRACEHANDLE logger_handle) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.sessions.find(logger_handle);
  return it == state.sessions.end() ? 0 : it->second->flags;
}

namespace varkon::platform {

TraceSession::TraceSession(std::function<void(const TraceEvent&)> consumer) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  handle_ = state.next_handle++;
  auto session = std::make_shared<Session>();
  session->consumer = std::move(consumer);
  state.sessions[handle_] = std::move(session);
}

TraceSession::~TraceSession() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  state.sessions.erase(handle_);
}

ULONG TraceSession::SendRequest(const GUID& control_guid, WMIDPREQUESTCODE code) {
  Provider provider{};
  // The provider is copied out so that its callback runs unlocked; a callback that asks for the
  // level or flags takes the same mutex.
  if (!FindProvider(control_guid, &provider)) return ERROR_INVALID_PARAMETER;
  EnableBuffer buffer{handle_};
  ULONG size = sizeof(buffer);
  return provider.callback(code, provider.context, &size, &buffer);
}

ULONG TraceSession::EnableProvider(const GUID& control_guid, UCHAR level, ULONG flags) {
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    // Level and flags belong to the session, not to one provider, so enabling a second provider
    // replaces them for both. They are stored before the request goes out because the callback
    // reads them while handling it, and they stay stored if no provider is found.
    auto& session = state.sessions[handle_];
    session->level = level;
    session->flags = flags;
  }
  return SendRequest(control_guid, WMI_ENABLE_EVENTS);
}

ULONG TraceSession::DisableProvider(const GUID& control_guid) {
  return SendRequest(control_guid, WMI_DISABLE_EVENTS);
}

int CountTraceProviders(const GUID& control_guid) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  int count = 0;
  for (const auto& [handle, provider] : state.providers)
    count += provider.control_guid == control_guid;
  return count;
}

}  // namespace varkon::platform
