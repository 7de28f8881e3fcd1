/*
 * Works out at which path, if at all, a folder of the host appears inside SteamVR's container, and
 * from that which paths to register. The decision compares path text alone; no file is looked at.
 */
#include "tools/orvanectl/container_view.h"

#include "tools/orvanectl/local_files.h"

namespace orvane::ctl {

namespace {

// Whether `path` is `folder` or lies inside it.
bool IsWithin(const std::string &path, const std::string &folder) {
    std::string base = folder;
    // Trailing slashes go first, so "/usr/" and "/usr" are one folder; a base of "/" or nothing
    // contains no path here.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base.empty() || base == "/") {
        return false;
    }
    // The slash after the prefix is required: "/usr/lib" is inside "/usr", "/usrlocal" is not.
    return path == base ||
           (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

} // namespace

ContainerView ViewFromContainer(const std::string &folder, const std::string &home, std::string &inside) {
    inside.clear();
    if (kWindowsPaths || IsWithin(folder, kContainerHostPrefix) || IsWithin(folder, "/tmp") ||
        (!home.empty() && IsWithin(folder, home))) {
        inside = folder;
        return ContainerView::same;
    }
    if (IsWithin(folder, "/usr") || IsWithin(folder, "/etc")) {
        inside = kContainerHostPrefix + folder;
        return ContainerView::run_host;
    }
    return ContainerView::hidden;
}

std::vector<std::string> RegisteredForms(const std::string &folder, const std::string &home) {
    std::vector<std::string> forms = {folder};
    std::string inside;
    if (ViewFromContainer(folder, home, inside) == ContainerView::run_host) {
        forms.push_back(inside);
    }
    return forms;
}

} // namespace orvane::ctl
