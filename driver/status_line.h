// The one-line report of the driver's state answered to "status".
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane {

namespace ipd {
struct IpdState;
} // namespace ipd
struct ProximityState;

// The settings Init read, as the line reports them.
struct StatusSettings {
    uint32_t reportRateMs;
    bool verbose;
    int32_t movingAvgLength;
};

// Formats the line into `reply` (cut to size - 1 characters, always terminated).
void FormatStatusLine(const ProximityState &proximity, const ipd::IpdState &ipd, const StatusSettings &settings,
                      char *reply, size_t size);

} // namespace orvane
