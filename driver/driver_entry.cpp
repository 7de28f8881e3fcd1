// The library's only export. The host asks for each interface version it wants by name.
#include <cstring>

#include "driver/device_provider.h"
#include "openvr/vr_interfaces.h"
#include "platform/library_export.h"

namespace {
orvane::DeviceProvider g_deviceProvider;
}

ORVANE_EXPORT void *HmdDriverFactory(const char *pInterfaceName, int *pReturnCode) {
    if (pInterfaceName != nullptr && std::strcmp(pInterfaceName, vr::IServerTrackedDeviceProvider_Version) == 0) {
        return static_cast<vr::IServerTrackedDeviceProvider *>(&g_deviceProvider);
    }
    if (pReturnCode != nullptr) {
        *pReturnCode = vr::VRInitError_Init_InterfaceNotFound;
    }
    return nullptr;
}
