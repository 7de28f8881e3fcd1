#include "platform/local_endpoint_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane::platform {

namespace {

// The /tmp fallback is shared with every user: it counts only when it is a real directory
// (not a link), ours, and closed to everyone else.
bool IsPrivateDirectory(const std::string &dir, unsigned long &error) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
        error = EACCES;
        return false;
    }
    return true;
}

} // namespace

std::string LocalEndpointPath(const char *name, bool createDirectory, unsigned long &error) {
    error = 0;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string dir = runtime;
        if (dir.back() != '/') {
            dir += '/';
        }
        return dir + name;
    }
    std::string dir = "/tmp/orvane-" + std::to_string(static_cast<unsigned long>(geteuid()));
    if (createDirectory && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = static_cast<unsigned long>(errno);
        return {};
    }
    if (!IsPrivateDirectory(dir, error)) {
        return {};
    }
    return dir + "/" + name;
}

} // namespace orvane::platform
