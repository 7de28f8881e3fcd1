/*
 * Maps the transports' own failures to system codes, Win32 ones for handles, data and writes,
 * Winsock ones for arguments and network timeouts.
 */
#include "platform/transport_errors.h"

#include <winsock2.h>
#include <windows.h>

namespace orvane::platform {

const uint32_t kErrorInvalidHandle = ERROR_INVALID_HANDLE;
const uint32_t kErrorInvalidData = ERROR_INVALID_DATA;
const uint32_t kErrorWriteFault = ERROR_WRITE_FAULT;
const uint32_t kErrorInvalidName = ERROR_INVALID_NAME;
// Also what SerialPort::Write reports after cancelling a late write.
const uint32_t kErrorAborted = ERROR_OPERATION_ABORTED;
const uint32_t kErrorInvalidArg = WSAEINVAL;
const uint32_t kErrorTimedOut = WSAETIMEDOUT;

} // namespace orvane::platform
