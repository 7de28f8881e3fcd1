// Where orvanectl's register, unregister and doctor commands look: the user's folders, the
// running executable's folder and, for doctor on Linux, the system's device and udev folders.
// Tests point them at fixture trees.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvane::ctl {

struct ToolEnvironment {
    std::string registryBase;     // holds openvr/openvrpaths.vrpath; empty when unknown
    std::string registryOverride; // the registry file itself when VR_PATHREG_OVERRIDE names one
    std::string homeFolder;       // whose owner root edits for (Linux); see ReplaceFileContents
    // Linux only: the same as registryBase for Steam's Flatpak app, edited too when its registry
    // exists. SteamVR's container shares homeFolder.
    std::string flatpakRegistryBase;
    std::string executableFolder; // where the installed driver folder is looked for
    std::string endpointName;     // the driver's control pipe
    int replyTimeoutMs = 2000;
    int busyWaitMs = 2000; // how long doctor asks a busy driver again
    // The pause between two tries at a busy pipe (a sleep when empty): a test lets go of what
    // holds the pipe from it.
    std::function<void(int ms)> busyPause;
    // Linux only: the library's dependencies, udev rules and device nodes.
    bool resolveSharedObjects = false;
    bool deviceChecks = false;
    std::string sysfsRoot;
    std::string devRoot;
    std::vector<std::string> udevRuleFolders; // in udev's order of precedence
};

ToolEnvironment DefaultToolEnvironment(const char *endpointName);

// The path registry file as SteamVR finds it: the override, else the file under registryBase;
// empty when neither is known.
std::string RegistryFileOf(const ToolEnvironment &environment);

} // namespace orvane::ctl
