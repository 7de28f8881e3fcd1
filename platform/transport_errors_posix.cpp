/*
 * Maps the transports' own failures to errno values; EINVAL and ETIMEDOUT each serve two
 * constants, so those codes alone do not tell which.
 */
#include "platform/transport_errors.h"

#include <cerrno>

namespace orvane::platform {

const uint32_t kErrorInvalidHandle = EBADF;
const uint32_t kErrorInvalidData = EBADMSG;
const uint32_t kErrorWriteFault = EIO;
const uint32_t kErrorInvalidName = EINVAL;
const uint32_t kErrorAborted = ETIMEDOUT;
const uint32_t kErrorInvalidArg = EINVAL;
const uint32_t kErrorTimedOut = ETIMEDOUT;

} // namespace orvane::platform
