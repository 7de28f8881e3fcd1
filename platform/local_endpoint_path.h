// Where a local endpoint of the driver lives, by its short name ("orvane_proximity_ctl").
// The driver and its clients use this one rule, so they always meet at the same place.
#pragma once

#include <string>
#include <vector>

namespace orvane::platform {

// The endpoint's full name: a pipe name on Windows, a socket path on Linux. On Linux the
// directory is "orvane-proximity" in the user's state folder ($XDG_STATE_HOME, else
// ~/.local/state), which both sides of SteamVR's container see; the server side creates it
// (createDirectory) and both sides check that it is a directory of the user's own, closed to
// everyone else and not a link. Empty with the system's error code when no safe place exists.
std::string LocalEndpointPath(const char *name, bool createDirectory, unsigned long &error);

// Where the endpoint would be, for messages; empty when the user's folders are unknown.
std::string LocalEndpointLocation(const char *name);

// Every place a client looks, in order: LocalEndpointPath's, then (Linux) where a driver in
// Steam's Flatpak app puts it, as that app's state folder is its own. Entries that are not safe
// are left out.
std::vector<std::string> LocalEndpointCandidates(const char *name, unsigned long &error);

} // namespace orvane::platform
