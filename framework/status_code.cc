/*
 * Gives the printable name of a raw integer code, which both the stream operator and the fmt
 * formatter of Status print.
 */
#include "framework/status_code.h"

namespace varkon {

std::string StatusCodeName(int32_t code) {
  // The enum has a fixed underlying type, so casting an arbitrary integer is well defined: -1 or 2
  // just matches no case and leaves the switch. Without a default label, compilers that warn about
  // unhandled enumerators can point out a code that was added to the enum but not here.
  switch (static_cast<StatusCode>(code)) {
    case StatusCode::kSuccess:
      return "SUCCESS";
    case StatusCode::kWarning:
      return "WARNING";
    case StatusCode::kInvalidConfiguration:
      return "INVALID_CONFIGURATION";
    case StatusCode::kInvalidArguments:
      return "INVALID_ARGUMENTS";
    case StatusCode::kObjectNotFound:
      return "OBJECT_NOT_FOUND";
    case StatusCode::kTypeError:
      return "TYPE_ERROR";
    case StatusCode::kUnsupported:
      return "UNSUPPORTED";
    case StatusCode::kBadAlloc:
      return "BAD_ALLOC";
    case StatusCode::kCalculatorInitFailed:
      return "CALCULATOR_INIT_FAILED";
    case StatusCode::kCalculatorAborted:
      return "CALCULATOR_ABORTED";
    case StatusCode::kWaitTimeOut:
      return "WAIT_TIME_OUT";
    case StatusCode::kInvalidCall:
      return "INVALID_CALL";
    case StatusCode::kCalculatorSkip:
      return "CALCULATOR_SKIP";
    case StatusCode::kNullPointer:
      return "NULL_POINTER";
    case StatusCode::kNotImplemented:
      return "NOT_IMPLEMENTED";
    case StatusCode::kD3DInternalError:
      return "D3D_INTERNAL_ERROR";
    case StatusCode::kOclInternalError:
      return "OCL_INTERNAL_ERROR";
    case StatusCode::kZeInternalError:
      return "ZE_INTERNAL_ERROR";
    case StatusCode::kVpeInternalError:
      return "VPE_INTERNAL_ERROR";
    case StatusCode::kInvalidMemoryShape:
      return "INVALID_MEMORY_SHAPE";
    case StatusCode::kInvalidMemoryLayout:
      return "INVALID_MEMORY_LAYOUT";
    case StatusCode::kInvalidMemoryFormat:
      return "INVALID_MEMORY_FORMAT";
    case StatusCode::kContextChanged:
      return "CONTEXT_CHANGED";
    case StatusCode::kInternalError:
      return "INTERNAL_ERROR";
  }
  // Reached by gaps in the numbering, such as -22 to -29 between INVALID_MEMORY_FORMAT and
  // CONTEXT_CHANGED, and by codes above 1.
  return "UNKNOWN";
}

}  // namespace varkon
