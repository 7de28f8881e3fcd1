// Error codes the LED transports store in LastError when the failure is their own rather than a
// system call's. Windows has named codes for these; Linux uses the nearest errno values, so a
// stored code always reads as the platform's own.
#pragma once

#include <cstdint>

namespace orvane::platform {

extern const uint32_t kErrorInvalidHandle; // a write while closed
extern const uint32_t kErrorInvalidData;   // the board's answer held no usable value
extern const uint32_t kErrorWriteFault;    // a write completed short
extern const uint32_t kErrorInvalidName;   // a malformed serial port name
extern const uint32_t kErrorAborted;       // a write did not complete in time and was cancelled
extern const uint32_t kErrorInvalidArg;    // bad address, closed transport or bad arguments
extern const uint32_t kErrorTimedOut;      // a network step timed out

} // namespace orvane::platform
