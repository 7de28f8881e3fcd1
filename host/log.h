// The driver's one log operation: printf-style lines handed to the host's driver log.
#pragma once

#include "platform/compiler.h"

namespace vr {
class IVRDriverLog;
}

namespace orvane::host {

constexpr int kLogBufferSize = 1024;

void AttachLog(vr::IVRDriverLog *log);
void DetachLog();

ORVANE_PRINTF_FORMAT(1, 2) void LogMessage(const char *format, ...);

} // namespace orvane::host
