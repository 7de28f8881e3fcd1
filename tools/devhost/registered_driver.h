// The driver the user's path registry names, found as SteamVR finds an external driver: each
// folder of "external_drivers" in openvrpaths.vrpath that is a directory, its
// driver.vrdrivermanifest's "name", and the library bin/<platform>/driver_<name> in it.
#pragma once

#include <string>
#include <vector>

namespace orvane::devhost {

struct RegisteredDriver {
    std::string folder;
    std::string name;
    std::string driverFile;
    std::string defaults; // resources/settings/default.vrsettings
};

// The first usable driver of the registry at `registryFile`. Each folder that cannot be used
// gets a line in `log`, as SteamVR writes one to vrserver.txt. False with `error` when none can.
bool FindRegisteredDriver(const std::string &registryFile, RegisteredDriver &driver, std::vector<std::string> &log,
                          std::string &error);

} // namespace orvane::devhost
