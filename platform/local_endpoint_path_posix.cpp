#include "platform/local_endpoint_path.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvane::platform {

namespace {

constexpr const char *kEndpointFolder = "orvane-proximity";
// Steam's Flatpak app gets a state folder of its own under the home.
constexpr const char *kFlatpakStateFolder = "/.var/app/com.valvesoftware.Steam/.local/state";

bool IsAbsolute(const char *value) {
    return value != nullptr && value[0] == '/';
}

std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string HomeDirectory() {
    const char *home = std::getenv("HOME");
    if (IsAbsolute(home)) {
        return Trimmed(home);
    }
    passwd entry{};
    passwd *found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
        IsAbsolute(found->pw_dir)) {
        return Trimmed(found->pw_dir);
    }
    return {};
}

// The XDG state folder: the home and /tmp are what SteamVR's container shares with the host, and
// only the home is closed to other users, so nobody can take the name before the driver does.
std::string StateDirectory() {
    const char *state = std::getenv("XDG_STATE_HOME");
    if (IsAbsolute(state)) {
        return Trimmed(state);
    }
    std::string home = HomeDirectory();
    return home.empty() ? home : home + "/.local/state";
}

// Creates what is missing of `path`, 0700 as the base directory rules ask.
bool MakeDirectories(const std::string &path, unsigned long &error) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = static_cast<unsigned long>(errno);
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

// Counts only when it is a real directory (not a link), ours, and closed to everyone else. A
// client run by root may also use another user's, as the driver lets root in.
bool IsPrivateDirectory(const std::string &dir, bool server, unsigned long &error) {
    struct stat info {};
    if (lstat(dir.c_str(), &info) != 0) {
        error = static_cast<unsigned long>(errno);
        return false;
    }
    bool owner = info.st_uid == geteuid() || (!server && geteuid() == 0);
    if (!S_ISDIR(info.st_mode) || !owner || (info.st_mode & 077) != 0) {
        error = EACCES;
        return false;
    }
    return true;
}

std::string SafePath(const std::string &dir, const char *name, bool server, unsigned long &error) {
    return IsPrivateDirectory(dir, server, error) ? dir + "/" + name : std::string();
}

} // namespace

std::string LocalEndpointPath(const char *name, bool createDirectory, unsigned long &error) {
    error = 0;
    std::string state = StateDirectory();
    if (state.empty()) {
        error = ENOENT;
        return {};
    }
    std::string dir = state + "/" + kEndpointFolder;
    if (createDirectory && !MakeDirectories(dir, error)) {
        return {};
    }
    return SafePath(dir, name, createDirectory, error);
}

std::string LocalEndpointLocation(const char *name) {
    std::string state = StateDirectory();
    return state.empty() ? state : state + "/" + kEndpointFolder + "/" + name;
}

std::vector<std::string> LocalEndpointCandidates(const char *name, unsigned long &error) {
    std::vector<std::string> candidates;
    std::string own = LocalEndpointPath(name, false, error);
    if (!own.empty()) {
        candidates.push_back(own);
    }
    std::string home = HomeDirectory();
    if (!home.empty()) {
        unsigned long ignored = 0;
        std::string flatpak = SafePath(home + kFlatpakStateFolder + "/" + kEndpointFolder, name, false, ignored);
        if (!flatpak.empty() && flatpak != own) {
            candidates.push_back(flatpak);
        }
    }
    return candidates;
}

} // namespace orvane::platform
