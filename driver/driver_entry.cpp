// The library's only export. The host asks for each interface version it wants by name.
#include <cstring>

#include "driver/device_provider.h"
#include "openvr/vr_interfaces.h"
#include "platform/library_export.h"

#include <cstdlib>
#include <memory>

namespace {
orvane::DeviceProvider g_deviceProvider;

#if defined(ORVANE_SIM_HARDWARE)
// The test build only: the simulated LED board's device directory and sysfs tree, from the
// environment of the test or devhost that made them.
struct SimHardwarePaths {
    SimHardwarePaths() {
        if (const char *directory = std::getenv("ORVANE_SIM_DEVICE_DIR")) {
            g_deviceProvider.halolight.State().hardware.deviceDirectory = directory;
        }
        if (const char *root = std::getenv("ORVANE_SIM_SYSFS_ROOT")) {
            g_deviceProvider.halolight.State().hardware.sysfsRoot = root;
        }
        const char *http = std::getenv("ORVANE_SIM_WLED_HTTP_PORT");
        const char *ddp = std::getenv("ORVANE_SIM_WLED_DDP_PORT");
        if (http != nullptr && ddp != nullptr) {
            auto httpPort = static_cast<uint16_t>(std::atoi(http));
            auto ddpPort = static_cast<uint16_t>(std::atoi(ddp));
            g_deviceProvider.halolight.State().hardware.makeDdp = [httpPort, ddpPort] {
                return std::make_unique<orvane::halolight::WledDdpTransport>(httpPort, ddpPort);
            };
        }
    }
} g_simHardwarePaths;
#endif
} // namespace

ORVANE_EXPORT void *HmdDriverFactory(const char *pInterfaceName, int *pReturnCode) {
    if (pInterfaceName != nullptr && std::strcmp(pInterfaceName, vr::IServerTrackedDeviceProvider_Version) == 0) {
        return static_cast<vr::IServerTrackedDeviceProvider *>(&g_deviceProvider);
    }
    if (pReturnCode != nullptr) {
        *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    }
    return nullptr;
}
