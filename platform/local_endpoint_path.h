// Where a local endpoint of the driver lives, by its short name ("orvane_proximity_ctl").
// The driver and its clients use this one rule, so they always meet at the same place.
#pragma once

#include <string>

namespace orvane::platform {

// The endpoint's full name: a pipe name on Windows, a socket path on Linux. On Linux the
// directory is $XDG_RUNTIME_DIR, else a private directory of the user's own under /tmp, which
// the server side creates (createDirectory) and both sides check. Empty with the system's error
// code when no safe place exists.
std::string LocalEndpointPath(const char *name, bool createDirectory, unsigned long &error);

} // namespace orvane::platform
