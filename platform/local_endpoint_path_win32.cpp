#include "platform/local_endpoint_path.h"

namespace orvane::platform {

std::string LocalEndpointPath(const char *name, bool, unsigned long &error) {
    error = 0;
    return std::string("\\\\.\\pipe\\") + name;
}

std::string LocalEndpointLocation(const char *name) {
    return std::string("\\\\.\\pipe\\") + name;
}

std::vector<std::string> LocalEndpointCandidates(const char *name, unsigned long &error) {
    return {LocalEndpointPath(name, false, error)};
}

} // namespace orvane::platform
