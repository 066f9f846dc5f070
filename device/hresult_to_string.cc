#include "device/hresult_to_string.h"

#include <fmt/format.h>

namespace varkon {
namespace internal {
namespace {

constexpr KnownHResult kKnownHResults[] = {
    {0x00000000, "S_OK", "Operation successful"},
    {0x80004001, "E_NOTIMPL", "Not implemented"},
    {0x80004002, "E_NOINTERFACE", "No such interface supported"},
    {0x80004003, "E_POINTER", "Pointer that is not valid"},
    {0x80004004, "E_ABORT", "Operation aborted"},
    {0x80004005, "E_FAIL", "Unspecified failure"},
    {0x8000FFFF, "E_UNEXPECTED", "Unexpected failure"},
    {0x80070005, "E_ACCESSDENIED", "General access denied error"},
    {0x80070006, "E_HANDLE", "Handle that is not valid"},
    {0x8007000E, "E_OUTOFMEMORY", "Failed to allocate necessary memory"},
    {0x80070057, "E_INVALIDARG", "One or more arguments are not valid"},

    {0x887A0001, "DXGI_ERROR_INVALID_CALL",
     "The application made a call that is invalid, for example with a parameter that is not "
     "valid."},
    {0x887A0002, "DXGI_ERROR_NOT_FOUND", "The object was not found."},
    {0x887A0003, "DXGI_ERROR_MORE_DATA",
     "The buffer supplied by the application is not big enough to hold the requested data."},
    {0x887A0004, "DXGI_ERROR_UNSUPPORTED",
     "The requested functionality is not supported by the device or the driver."},
    {0x887A0005, "DXGI_ERROR_DEVICE_REMOVED",
     "The video card has been physically removed from the system, or a driver upgrade has "
     "occurred."},
    {0x887A0006, "DXGI_ERROR_DEVICE_HUNG",
     "The application's device failed due to badly formed commands sent by the application."},
    {0x887A0007, "DXGI_ERROR_DEVICE_RESET",
     "The device failed due to a badly formed command and has been reset."},
    {0x887A000A, "DXGI_ERROR_WAS_STILL_DRAWING",
     "The GPU was busy at the moment when the call was made, and the call was neither executed "
     "nor scheduled."},
    {0x887A000B, "DXGI_ERROR_FRAME_STATISTICS_DISJOINT",
     "An event invalidated the frame statistics, so they are no longer continuous."},
    {0x887A000C, "DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE",
     "The video output source is already in use by another application."},
    {0x887A0020, "DXGI_ERROR_DRIVER_INTERNAL_ERROR",
     "The driver encountered a problem and was put into the device removed state."},
    {0x887A0021, "DXGI_ERROR_NONEXCLUSIVE",
     "A global counter resource is in use, and this device cannot use it at the moment."},
    {0x887A0022, "DXGI_ERROR_NOT_CURRENTLY_AVAILABLE",
     "The resource or request is not currently available, but it might become available later."},
    {0x887A0023, "DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED", "Reserved"},
    {0x887A0024, "DXGI_ERROR_REMOTE_OUTOFMEMORY", "Reserved"},
    {0x887A0026, "DXGI_ERROR_ACCESS_LOST",
     "The desktop duplication interface is invalid, usually because the displayed desktop "
     "changed."},
    {0x887A0027, "DXGI_ERROR_WAIT_TIMEOUT",
     "The time-out interval elapsed before the next desktop frame was available."},
    {0x887A0028, "DXGI_ERROR_SESSION_DISCONNECTED", "The remote desktop session was disconnected."},
    {0x887A0029, "DXGI_ERROR_RESTRICT_TO_OUTPUT_STALE",
     "The output that the content was restricted to is no longer available."},
    {0x887A002A, "DXGI_ERROR_CANNOT_PROTECT_CONTENT",
     "The content cannot be protected on the output at this time."},
    {0x887A002B, "DXGI_ERROR_ACCESS_DENIED",
     "The application asked for access to a shared resource that it has no rights to."},
    {0x887A002C, "DXGI_ERROR_NAME_ALREADY_EXISTS",
     "A shared resource of the name given already exists."},
    {0x887A002D, "DXGI_ERROR_SDK_COMPONENT_MISSING",
     "The operation depends on a software development kit component that is missing or "
     "mismatched."},
    {0x887A0036, "DXGI_ERROR_ALREADY_EXISTS", "The element to be added already exists."},

    {0x887C0001, "D3D11_ERROR_TOO_MANY_UNIQUE_STATE_OBJECTS",
     "There are too many unique instances of a particular type of state object."},
    {0x887C0002, "D3D11_ERROR_FILE_NOT_FOUND", "The file was not found."},
    {0x887C0003, "D3D11_ERROR_TOO_MANY_UNIQUE_VIEW_OBJECTS",
     "There are too many unique instances of a particular type of view object."},
    {0x887C0004, "D3D11_ERROR_DEFERRED_CONTEXT_MAP_WITHOUT_INITIAL_DISCARD",
     "The first map of a resource on a deferred context did not discard its contents."},

    {0x887E0001, "D3D12_ERROR_ADAPTER_NOT_FOUND",
     "The cached pipeline state was created on a different adapter and cannot be reused."},
    {0x887E0002, "D3D12_ERROR_DRIVER_VERSION_MISMATCH",
     "The cached pipeline state was created with a different driver version and cannot be "
     "reused."},
    {0x887E0003, "D3D12_ERROR_INVALID_REDIST",
     "The Direct3D 12 runtime that was loaded is not a valid redistributable."},

    {0x88990001, "D2DERR_WRONG_STATE",
     "The object was not in the correct state to process the method."},
    {0x88990002, "D2DERR_NOT_INITIALIZED", "The object has not yet been initialized."},
    {0x88990003, "D2DERR_UNSUPPORTED_OPERATION", "The requested operation is not supported."},
    {0x88990004, "D2DERR_SCANNER_FAILED", "The geometry scanner failed to process the data."},
    {0x88990005, "D2DERR_SCREEN_ACCESS_DENIED", "Direct2D could not access the screen."},
    {0x88990006, "D2DERR_DISPLAY_STATE_INVALID", "A valid display state could not be determined."},
    {0x88990007, "D2DERR_ZERO_VECTOR", "The supplied vector is zero."},
    {0x88990008, "D2DERR_INTERNAL_ERROR", "An internal error occurred in Direct2D."},
    {0x88990009, "D2DERR_DISPLAY_FORMAT_NOT_SUPPORTED",
     "The display format to render is not supported by the hardware device."},
    {0x8899000A, "D2DERR_INVALID_CALL", "A call to this method is invalid."},
    {0x8899000B, "D2DERR_NO_HARDWARE_DEVICE",
     "No hardware rendering device is available for this operation."},
    {0x8899000C, "D2DERR_RECREATE_TARGET",
     "A presentation error occurred that may be recoverable by re-creating the render target and "
     "rendering the whole frame again."},
    {0x8899000D, "D2DERR_TOO_MANY_SHADER_ELEMENTS",
     "The shader could not be built because it was too complex."},
    {0x8899000E, "D2DERR_SHADER_COMPILE_FAILED", "The shader compilation failed."},
    {0x8899000F, "D2DERR_MAX_TEXTURE_SIZE_EXCEEDED",
     "The requested size is larger than the guaranteed supported texture size."},
    {0x88990010, "D2DERR_UNSUPPORTED_VERSION", "The requested Direct2D version is not supported."},
    {0x88990011, "D2DERR_BAD_NUMBER", "An invalid number was supplied."},
    {0x88990012, "D2DERR_WRONG_FACTORY",
     "Objects used together must be created from the same factory instance."},
    {0x88990013, "D2DERR_LAYER_ALREADY_IN_USE",
     "A layer resource can be in use only once at any point in time."},
    {0x88990014, "D2DERR_POP_CALL_DID_NOT_MATCH_PUSH",
     "The pop call did not match the corresponding push call."},
    {0x88990015, "D2DERR_WRONG_RESOURCE_DOMAIN",
     "The resource was realized on the wrong render target."},
    {0x88990016, "D2DERR_PUSH_POP_UNBALANCED", "The push and pop calls were unbalanced."},
    {0x88990017, "D2DERR_RENDER_TARGET_HAS_LAYER_OR_CLIPRECT",
     "The render target cannot be copied from while a layer or clip rectangle is applied."},
    {0x88990018, "D2DERR_INCOMPATIBLE_BRUSH_TYPES",
     "The brush types are incompatible for the call."},
    {0x88990019, "D2DERR_WIN32_ERROR", "An unknown Win32 failure occurred."},
    {0x8899001A, "D2DERR_TARGET_NOT_GDI_COMPATIBLE",
     "The render target is not compatible with GDI."},
    {0x8899001B, "D2DERR_TEXT_EFFECT_IS_WRONG_TYPE",
     "A text client drawing effect object is of the wrong type."},
    {0x8899001C, "D2DERR_TEXT_RENDERER_NOT_RELEASED",
     "The application still holds a reference to the text renderer after the text drawing call "
     "returned."},
    {0x8899001D, "D2DERR_EXCEEDS_MAX_BITMAP_SIZE",
     "The requested size is larger than the maximum bitmap size."},
    {0x8899001E, "D2DERR_INVALID_GRAPH_CONFIGURATION",
     "There was a configuration error in the effect graph."},
    {0x8899001F, "D2DERR_INVALID_INTERNAL_GRAPH_CONFIGURATION",
     "There was an internal configuration error in the effect graph."},
    {0x88990020, "D2DERR_CYCLIC_GRAPH", "There is a cycle in the effect graph."},
    {0x88990021, "D2DERR_BITMAP_CANNOT_DRAW", "The bitmap's options do not allow it to be drawn."},
    {0x88990022, "D2DERR_OUTSTANDING_BITMAP_REFERENCES",
     "The operation cannot complete while there are outstanding references to the target "
     "bitmap."},
    {0x88990023, "D2DERR_ORIGINAL_TARGET_NOT_BOUND",
     "The operation failed because the original target is not currently bound as a target."},
    {0x88990024, "D2DERR_INVALID_TARGET",
     "The render target could not be set because the bitmap cannot be a target."},
    {0x88990025, "D2DERR_BITMAP_BOUND_AS_TARGET",
     "The operation failed because the bitmap is currently bound as a target."},
    {0x88990026, "D2DERR_INSUFFICIENT_DEVICE_CAPABILITIES",
     "The device lacks the capabilities that the operation requires."},
    {0x88990027, "D2DERR_INTERMEDIATE_TOO_LARGE",
     "An intermediate texture needed for the rendering is too large."},
    {0x88990028, "D2DERR_EFFECT_IS_NOT_REGISTERED", "The effect is not registered."},
    {0x88990029, "D2DERR_INVALID_PROPERTY", "The specified property does not exist."},
    {0x8899002A, "D2DERR_NO_SUBPROPERTIES", "The specified sub-property does not exist."},
    {0x8899002B, "D2DERR_PRINT_JOB_CLOSED",
     "The page could not be added because the print job is already closed."},
    {0x8899002C, "D2DERR_PRINT_FORMAT_NOT_SUPPORTED",
     "The print format is not supported by the document target."},
    {0x8899002D, "D2DERR_TOO_MANY_TRANSFORM_INPUTS",
     "An effect transform was given more inputs than it accepts."},
    {0x8899002E, "D2DERR_INVALID_GLYPH_IMAGE",
     "An error occurred while the requested glyph image was decoded or parsed."},
};

}  // namespace

std::span<const KnownHResult> KnownHResults() { return kKnownHResults; }

}  // namespace internal

std::string HResultToString(const HRESULT& hr) {
  const auto value = static_cast<uint32_t>(hr);
  for (const internal::KnownHResult& row : internal::KnownHResults()) {
    if (row.value != value) continue;
    // Direct2D rows read differently: no colon, and a blank after the description.
    if (row.name.starts_with("D2DERR_")) {
      return fmt::format("{} (0x{:08X}) {} ", row.name, row.value, row.description);
    }
    return fmt::format("{} (0x{:08X}): {}", row.name, row.value, row.description);
  }
  return fmt::format("WINERROR {:010X}", value);
}

}  // namespace varkon
