// The SteamVR driver folder OrvaneProximity: its manifest, its library, and where an installed
// orvanectl finds it.
#pragma once

#include <string>
#include <vector>

namespace orvane::ctl {

inline constexpr const char *kDriverName = "OrvaneProximity";
inline constexpr const char *kManifestFileName = "driver.vrdrivermanifest";

std::string JoinPath(const std::string &folder, const std::string &name);

enum class ManifestState {
    missing, // no driver.vrdrivermanifest
    broken,  // unreadable, not JSON, or without a "name"
    ours,    // names OrvaneProximity
    other,   // another driver's
};

// `detail` holds the reason for broken and the name found for other.
ManifestState ReadManifest(const std::string &folder, std::string &detail);

// The folders an installed orvanectl looks at, in order, given the folder it lies in:
//   1. its own folder (the Windows installer puts orvanectl.exe into the driver folder);
//   2. the one and two levels up (orvanectl under the driver folder, e.g. bin/ or bin/win64/);
//   3. ../OrvaneProximity (cmake --install and the release archives: <prefix>/bin/orvanectl);
//   4. ../lib/orvane-proximity/OrvaneProximity (the Debian package: /usr/bin/orvanectl).
std::vector<std::string> DriverFolderCandidates(const std::string &executableFolder);

// The first candidate whose manifest is ours; empty when none is.
std::string FindInstalledDriverFolder(const std::string &executableFolder);

} // namespace orvane::ctl
