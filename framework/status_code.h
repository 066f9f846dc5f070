// StatusCode: the result codes of the system and their names.
#pragma once

#include <cstdint>
#include <string>

namespace varkon {

enum class StatusCode : int32_t {
  kSuccess = 0,
  kWarning = 1,
  kInvalidConfiguration = -2,
  kInvalidArguments = -3,
  kObjectNotFound = -4,
  kTypeError = -5,
  kUnsupported = -6,
  kBadAlloc = -7,
  kCalculatorInitFailed = -8,
  kCalculatorAborted = -9,
  kWaitTimeOut = -10,
  kInvalidCall = -11,
  kCalculatorSkip = -12,
  kNullPointer = -13,
  kNotImplemented = -14,
  kD3DInternalError = -15,
  kOclInternalError = -16,
  kZeInternalError = -17,
  kVpeInternalError = -18,
  kInvalidMemoryShape = -19,
  kInvalidMemoryLayout = -20,
  kInvalidMemoryFormat = -21,
  kContextChanged = -30,
  kInternalError = -99,
};

// The name of a code, "UNKNOWN" for values outside the table.
std::string StatusCodeName(int32_t code);

}  // namespace varkon
