#include "ipd/lighthouse_config.h"

#include <cstring>

#include "host/log.h"
#include "host/host_context.h"
#include "ipd/lighthouse_text.h"
#include "ipd/text_file.h"
#include "platform/locale_free_text.h"
#include "platform/user_paths.h"
#include "proximity/proximity_sensor.h"

namespace orvane::ipd {

using host::LogMessage;

namespace {

// The serial the runtime reports for the HMD, judged as a string property read; empty with the
// error when there is none usable.
std::string SerialFromRuntime(host::HostContext &host, int &error) {
    char buffer[64] = {};
    vr::ETrackedPropertyError result =
        host.ReadHmdProperty(vr::Prop_SerialNumber_String, buffer, sizeof(buffer), vr::k_unStringPropertyTag);
    error = static_cast<int>(result);
    if (result != vr::TrackedProp_Success) {
        return {};
    }
    // Forces a terminator, so the string below ends inside the buffer even if the property filled
    // all 64 bytes; at most 63 characters are kept.
    buffer[sizeof(buffer) - 1] = '\0';
    std::string serial(buffer);
    // A serial refused here comes back empty while error still says success, so the caller's log
    // line then shows err=0.
    return IsSafeSerial(serial) ? serial : std::string();
}

// Puts a separator before each part and none at the end: "base" with "a" and "b" gives base/a/b
// where the separator is a slash. A base that already ends in one would get it twice.
std::string Joined(std::string base, std::initializer_list<const char *> parts) {
    for (const char *part : parts) {
        base += platform::kPathSeparator;
        base += part;
    }
    return base;
}

} // namespace

bool EnsureLighthouseConfig(IpdState &state, host::HostContext &host, const ProximitySensor *sensor) {
    int error = 0;
    std::string serial = SerialFromRuntime(host, error);
    if (!serial.empty()) {
        LogMessage("IPD: Got serial from SteamVR property: %s\n", serial.c_str());
    } else {
        LogMessage("IPD: Prop_SerialNumber_String not available (err=%d)\n", error);
        if (sensor != nullptr) {
            serial = sensor->GetTrackingSerial();
            if (!IsSafeSerial(serial)) {
                serial.clear();
            }
        }
        if (serial.empty()) {
            LogMessage("IPD: No tracking serial available from any source\n");
            return false;
        }
        LogMessage("IPD: Got serial from HID flash: %s\n", serial.c_str());
    }
    state.trackingSerial = serial;

    std::string registryPath;
    if (!platform::PathRegistryFile(registryPath)) {
        LogMessage("IPD: Failed to get LOCALAPPDATA\n");
        return false;
    }
    std::string registry;
    if (ReadTextFile(registryPath, kMaxPathRegistryBytes, false, registry) != ReadResult::ok) {
        LogMessage("IPD: Failed to open %s\n", registryPath.c_str());
        return false;
    }
    std::string configDirectory = FirstArrayString(registry, "config", platform::kPathSeparator);
    if (configDirectory.empty()) {
        LogMessage("IPD: No 'config' key in openvrpaths.vrpath\n");
        return false;
    }
    std::string lowered = serial;
    for (char &c : lowered) {
        // Only A to Z: a host's locale may lower 'I' to a letter outside ASCII.
        c = platform::AsciiLower(c);
    }
    std::string path = Joined(configDirectory, {"lighthouse", lowered.c_str(), "config.json"});
    LogMessage("IPD: Attempting config load from: %s\n", path.c_str());
    if (LoadLighthouseConfig(state, path)) {
        LogMessage("IPD: Lighthouse config loaded successfully from %s\n", path.c_str());
        return true;
    }
    LogMessage("IPD: Failed to load lighthouse config from %s\n", path.c_str());
    return false;
}

bool LoadLighthouseConfig(IpdState &state, const std::string &path) {
    std::string text;
    // A file over the cap is refused as unreadable, without being read whole.
    if (ReadTextFile(path, kMaxLighthouseConfigBytes, false, text) != ReadResult::ok) {
        LogMessage("IPD: Failed to open config file: %s\n", path.c_str());
        return false;
    }
    LogMessage("IPD: Read config file (%zu bytes): %s\n", text.size(), path.c_str());
    EyeRotations eyes;
    // The scan fills a local, so each failure below returns with the cached rotations and
    // lhConfigLoaded untouched.
    switch (ScanEyeRotations(text, eyes)) {
    case EyeScanResult::noTrackingToEye:
        LogMessage("IPD: No tracking_to_eye_transform in config file\n");
        return false;
    case EyeScanResult::noFirstEye:
        LogMessage("IPD: No eye_to_head[0] in config file\n");
        return false;
    case EyeScanResult::badFirstEye:
        LogMessage("IPD: Failed to parse eye_to_head[0] matrix\n");
        return false;
    case EyeScanResult::noSecondEye:
        LogMessage("IPD: No eye_to_head[1] in config file\n");
        return false;
    case EyeScanResult::badSecondEye:
        LogMessage("IPD: Failed to parse eye_to_head[1] matrix\n");
        return false;
    case EyeScanResult::ok:
        break;
    }
    // Only logged here: the copies below take left and right just as ScanEyeRotations delivered
    // them.
    if (eyes.swapped) {
        LogMessage("IPD: WARNING eye order swapped in config, correcting\n");
    }
    // Both eyes are copied after the whole scan succeeded, so the cache never mixes a new left eye
    // with an old right one. The flag follows once both are in place.
    std::memcpy(state.leftEyeRotation, eyes.left, sizeof(eyes.left));
    std::memcpy(state.rightEyeRotation, eyes.right, sizeof(eyes.right));
    state.lhConfigLoaded = true;
    // The angles serve the log line only; the transforms are built from the matrices.
    EyeAngles l = RotationAngles(state.leftEyeRotation);
    EyeAngles r = RotationAngles(state.rightEyeRotation);
    LogMessage("IPD: Cached rotations L pitch=%.2f yaw=%.2f roll=%.2f  R pitch=%.2f yaw=%.2f roll=%.2f\n",
               static_cast<double>(l.pitch), static_cast<double>(l.yaw), static_cast<double>(l.roll),
               static_cast<double>(r.pitch), static_cast<double>(r.yaw), static_cast<double>(r.roll));
    return true;
}

// The cached rotations are row by row, so m[1][2] comes from element 1 * 3 + 2 = 5. Column 3 holds
// the translation, of which only x is used; y and z stay 0.
void ComposeEyeToHead(const IpdState &state, float ipdMeters, vr::HmdMatrix34_t &left, vr::HmdMatrix34_t &right) {
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            left.m[row][column] = state.leftEyeRotation[row * 3 + column];
            right.m[row][column] = state.rightEyeRotation[row * 3 + column];
        }
        left.m[row][3] = 0.0f;
        right.m[row][3] = 0.0f;
    }
    // Each eye moves half the IPD from the head's centre, in metres: 0.064 gives -0.032 for the
    // left eye and 0.032 for the right. Swapping the signs would swap the eyes.
    left.m[0][3] = -ipdMeters * 0.5f;
    right.m[0][3] = ipdMeters * 0.5f;
}

} // namespace orvane::ipd
