/*
 * Prefixes the name with the local pipe namespace and ignores createDirectory.
 */
#include "platform/local_endpoint_path.h"

namespace orvane::platform {

std::string LocalEndpointPath(const char *name, bool, unsigned long &error) {
    error = 0;
    return std::string("\\\\.\\pipe\\") + name;
}

} // namespace orvane::platform
