// Start and stop of the platform's socket layer (Winsock on Windows; nothing to do on Linux).
#pragma once

namespace orvane::platform {

// Returns true when the socket layer is ready; on failure stores the system's error code.
bool NetStartup(int &errorCode);
void NetCleanup();

} // namespace orvane::platform
