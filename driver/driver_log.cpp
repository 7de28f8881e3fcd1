#include "driver/driver_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "openvr/vr_interfaces.h"

namespace orvane {

namespace {
// Written only while no other driver thread runs; atomic so readers on those threads see a whole pointer.
std::atomic<vr::IVRDriverLog *> g_logTarget{nullptr};
} // namespace

void AttachLog(vr::IVRDriverLog *log) {
    g_logTarget.store(log, std::memory_order_release);
}

void DetachLog() {
    g_logTarget.store(nullptr, std::memory_order_release);
}

void LogMessage(const char *format, ...) {
    char buffer[kLogBufferSize];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts an over-long line and always terminates it.
    int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0) {
        return;
    }
    vr::IVRDriverLog *target = g_logTarget.load(std::memory_order_acquire);
    if (target != nullptr) {
        target->Log(buffer);
    }
}

} // namespace orvane
