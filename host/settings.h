// The driver's settings section and the typed reads Init makes from it.
#pragma once

#include <cstdint>

namespace vr {
class IVRSettings;
}

namespace orvane::host {

inline constexpr const char *kSettingsSection = "driver_OrvaneProximity";

inline constexpr const char *kKeyReportRateMs = "report_rate_ms";
inline constexpr const char *kKeyLogVerbosity = "log_verbosity";
inline constexpr const char *kKeyMovingAvgLength = "moving_avg_length";
inline constexpr const char *kKeyIpdMm = "ipd_mm";
inline constexpr const char *kKeyHalolightCeiling = "halolight_brightness_ceiling";
inline constexpr const char *kKeyHalolightComPort = "halolight_com_port";
inline constexpr const char *kKeyHalolightTransport = "halolight_transport";
inline constexpr const char *kKeyHalolightDdpHost = "halolight_ddp_host";

// Reads an integer key; a settings error gives the default, any other value is clamped to [low, high].
int32_t ReadClampedInt32(vr::IVRSettings *settings, const char *key, int32_t defaultValue, int32_t low, int32_t high);

} // namespace orvane::host
