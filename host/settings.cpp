/*
 * Reads integers from the driver's settings section so that the caller gets a usable number even
 * without a settings interface; the default is handed back as given, not clamped to the range.
 */
#include "host/settings.h"

#include "openvr/vr_interfaces.h"

namespace orvane::host {

int32_t ReadClampedInt32(vr::IVRSettings *settings, const char *key, int32_t defaultValue, int32_t low, int32_t high) {
    if (settings == nullptr) {
        return defaultValue;
    }
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    int32_t value = settings->GetInt32(kSettingsSection, key, &error);
    if (error != vr::VRSettingsError_None) {
        return defaultValue;
    }
    if (value < low) {
        return low;
    }
    if (value > high) {
        return high;
    }
    return value;
}

} // namespace orvane::host
