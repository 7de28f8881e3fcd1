/*
 * Starts and stops everything the frame loop relies on. Init binds the host context, then brings
 * up the log, settings, sensor, network, LEDs and pipes, and last looks for an initial IPD. Only a
 * failed host context makes Init fail; a missing sensor or network is logged and the driver runs
 * on with less. Cleanup saves the IPD first and then takes the parts down so that each stops
 * before the library or log it uses.
 */
#include "driver/device_provider.h"

#include <hidapi.h>

#include <system_error>

#include "host/log.h"
#include "host/settings.h"
#include "ipd/ipd_persist.h"
#include "ipd/lighthouse_config.h"
#include "platform/module_pin.h"
#include "platform/net_startup.h"
#include "proximity/sensor_usb_ids.h"

namespace orvane {

using host::LogMessage;

namespace {

// The host gets no count with this list, so the closing null is what ends it. Static storage keeps
// the pointer valid after GetInterfaceVersions returns.
const char *const kInterfaceVersions[] = {
    "IVRSettings_003",
    "ITrackedDeviceServerDriver_005",
    "IVRDisplayComponent_003",
    "IVRDriverDirectModeComponent_009",
    "IVRCameraComponent_003",
    "IServerTrackedDeviceProvider_004",
    "IVRWatchdogProvider_001",
    "IVRVirtualDisplay_002",
    "IVRDriverManager_001",
    "IVRResources_001",
    "IVRCompositorPluginProvider_001",
    "IVRIPCResourceManagerClient_001",
    nullptr,
};

} // namespace

DeviceProvider::DeviceProvider() = default;

// Owned members stop their own threads when destroyed, so an unload without Cleanup
// still joins every worker instead of leaving one running into unloaded code.
DeviceProvider::~DeviceProvider() = default;

vr::EVRInitError DeviceProvider::Init(vr::IVRDriverContext *pDriverContext) {
    // This must come first, because the log and the settings below are both obtained through the
    // host context.
    vr::EVRInitError contextError = host.Setup(pDriverContext);
    if (contextError != vr::VRInitError_None) {
        return contextError;
    }

    platform::PinDriverModule();
    host::AttachLog(host.DriverLog());
    LogMessage("Orvane Proximity driver initializing\n");

    vr::IVRSettings *settings = host.Settings();
    // The arguments are the default of 200, then the limits 50 and 5000. The upper limit also
    // keeps the later cast to uint16_t from losing bits.
    reportRateMs = static_cast<uint32_t>(host::ReadClampedInt32(settings, host::kKeyReportRateMs, 200, 50, 5000));
    int32_t logVerbosity = host::ReadClampedInt32(settings, host::kKeyLogVerbosity, 0, 0, 1);
    verbose = logVerbosity > 0;
    movingAvgLength = host::ReadClampedInt32(settings, host::kKeyMovingAvgLength, 8, 1, 64);
    LogMessage("Config: report_rate_ms=%d, log_verbosity=%d, moving_avg_length=%d\n", static_cast<int>(reportRateMs),
               logVerbosity, static_cast<int>(movingAvgLength));

    if (hid_init() == 0) {
        // No exception may reach the host; without a sensor the driver runs on without presence sensing.
        try {
            auto fresh = std::make_unique<ProximitySensor>(movingAvgLength, verbose);
            // The member owns the sensor before Start is called, and the catch block empties it
            // again. The frame loop tests this pointer, so a sensor whose start threw must not
            // stay in it.
            proximity.sensor = std::move(fresh);
            LogMessage("HID: Starting reader thread (rate=%ums)\n", static_cast<unsigned>(reportRateMs));
            proximity.sensor->Start(kSensorVendorId, kSensorProductId, static_cast<uint16_t>(reportRateMs));
        } catch (const std::exception &error) {
            LogMessage("HID: Failed to start reader thread (%s)\n", error.what());
            proximity.sensor.reset();
        }
    } else {
        LogMessage("HID: hid_init() failed\n");
    }

    int netError = 0;
    // The result is remembered so that Cleanup calls NetCleanup only after a successful start.
    wsaStarted = platform::NetStartup(netError);
    if (!wsaStarted) {
        LogMessage("Halolight: WSAStartup failed (err=%d) -- DDP transport unavailable\n", netError);
    }

    halolight.Start(host.Settings());

    controlPipe.Create();
    halolight.OpenDaemonPipe();

    ReadInitialIpd();
    // False is no failure here: the reader has only just been started and may not have read the
    // serial yet.
    if (proximity.sensor && !ipd::EnsureLighthouseConfig(ipd, host, proximity.sensor.get())) {
        LogMessage("IPD: Eager config load deferred -- serial not yet available from HID\n");
    }

    LogMessage("Orvane Proximity driver initialized successfully\n");
    return vr::VRInitError_None;
}

void DeviceProvider::ReadInitialIpd() {
    float value = 0.0f;
    vr::ETrackedPropertyError error =
        host.ReadHmdProperty(vr::Prop_UserIpdMeters_Float, &value, sizeof(value), vr::k_unFloatPropertyTag);
    // A successful read of zero is treated as no value, so both fields keep what they had. A value
    // of 0.0635 is stored in metres and logged as 63.5mm.
    if (error == vr::TrackedProp_Success && value > 0.0f) {
        ipd.ipdMeters = value;
        ipd.initialIpdMeters = value;
        LogMessage("IPD: Initial IPD from HMD container: %.4fm (%.1fmm)\n", static_cast<double>(value),
                   static_cast<double>(value * 1000.0f));
        return;
    }
    // With no read error the value was simply not positive: reported as 0.
    LogMessage("IPD: No initial IPD available from HMD container (err=%d)\n", static_cast<int>(error));
}

void DeviceProvider::Cleanup() {
    ipd::PersistIpd(ipd);

    // The pipe closes before the LEDs stop because its "halolight" commands act on them.
    controlPipe.Destroy();
    halolight.Stop();

    // The network goes after halolight, whose DDP transport uses it. Clearing the flag keeps a
    // second Cleanup from releasing it twice.
    if (wsaStarted) {
        platform::NetCleanup();
        wsaStarted = false;
    }

    if (proximity.sensor) {
        // The reader must have stopped before hid_exit releases the HID library underneath it.
        proximity.sensor->Stop();
        proximity.sensor.reset();
    }

    hid_exit();
    // Detached last, so that the steps above can still log.
    host::DetachLog();
}

const char *const *DeviceProvider::GetInterfaceVersions() {
    return kInterfaceVersions;
}

bool DeviceProvider::ShouldBlockStandbyMode() {
    return false;
}

// Standby pauses nothing: the sensor reader started by Init is left running.
void DeviceProvider::EnterStandby() {}

void DeviceProvider::LeaveStandby() {}

} // namespace orvane
