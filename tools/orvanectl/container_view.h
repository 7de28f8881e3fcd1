// How SteamVR's container sees the host's folders. On Linux SteamVR runs its server inside the
// Steam Linux Runtime (pressure-vessel): the user's home and /tmp are shared as they are, the
// host's /usr and /etc are seen only under /run/host, and every other top-level folder (/opt,
// /srv, ...) is not there at all. Windows has no such container.
#pragma once

#include <string>
#include <vector>

namespace orvane::ctl {

inline constexpr const char *kContainerHostPrefix = "/run/host";
// Steam's Flatpak app: its own path registry, and the one part of the home it always sees.
inline constexpr const char *kFlatpakAppFolder = ".var/app/com.valvesoftware.Steam";

enum class ContainerView {
    same,     // the container sees the folder at the same path
    run_host, // the container sees it only under /run/host
    hidden,   // the container does not see it
};

// How the container sees the absolute `folder`, for a user whose home is `home`; `inside` is
// the path it has there (empty when hidden).
ContainerView ViewFromContainer(const std::string &folder, const std::string &home, std::string &inside);

// Every path `register` lists for `folder` so that SteamVR finds it on both sides of the
// container: the folder, and for one under the host's /usr or /etc also its /run/host form. A
// SteamVR skips the one it cannot see.
std::vector<std::string> RegisteredForms(const std::string &folder, const std::string &home);

} // namespace orvane::ctl
