// Where orvanectl's register, unregister and doctor commands look: the user's folders, the
// running executable's folder and, for doctor on Linux, the system's device and udev folders.
// Tests point them at fixture trees.
#pragma once

#include <string>
#include <vector>

namespace orvane::ctl {

struct ToolEnvironment {
    std::string registryBase; // holds openvr/openvrpaths.vrpath; empty when unknown
    // Linux only: the same for Steam's Flatpak app, used when its registry exists; and the home,
    // which SteamVR's container shares.
    std::string flatpakRegistryBase;
    std::string home;
    std::string executableFolder; // where the installed driver folder is looked for
    std::string endpointName;     // the driver's control pipe
    int replyTimeoutMs = 2000;
    // Linux only: the library's dependencies, udev rules and device nodes.
    bool resolveSharedObjects = false;
    bool deviceChecks = false;
    std::string sysfsRoot;
    std::string devRoot;
    std::vector<std::string> udevRuleFolders; // in udev's order of precedence
};

ToolEnvironment DefaultToolEnvironment(const char *endpointName);

} // namespace orvane::ctl
