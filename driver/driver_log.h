// The driver's one log operation: printf-style lines handed to the host's driver log.
#pragma once

namespace vr {
class IVRDriverLog;
}

namespace orvane {

constexpr int kLogBufferSize = 1024;

void AttachLog(vr::IVRDriverLog *log);
void DetachLog();

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void LogMessage(const char *format, ...);

} // namespace orvane
