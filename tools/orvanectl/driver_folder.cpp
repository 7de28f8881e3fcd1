/*
 * Builds paths, identifies a driver folder by the name in its manifest, and searches the places
 * around the executable for this driver's folder. The search takes the first candidate that
 * ReadManifest calls ours, so the order of the candidates is their priority.
 */
#include "tools/orvanectl/driver_folder.h"

#include <algorithm>

#include "tools/orvanectl/json_text.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/vrpath_registry.h"

namespace orvane::ctl {

// Adds a separator only when the folder does not end in one. An empty folder gives a path that
// starts with the separator, so callers rule that out first.
std::string JoinPath(const std::string &folder, const std::string &name) {
    if (!folder.empty() && (folder.back() == kSeparator || folder.back() == '/')) {
        return folder + name;
    }
    return folder + kSeparator + name;
}

ManifestState ReadManifest(const std::string &folder, std::string &detail) {
    std::string text;
    std::string error;
    ReadOutcome read = ReadWholeFile(JoinPath(folder, kManifestFileName), kMaxJsonFileBytes, text, error);
    // Leaves detail untouched, unlike the other outcomes.
    if (read == ReadOutcome::missing) {
        return ManifestState::missing;
    }
    if (read != ReadOutcome::ok) {
        detail = error;
        return ManifestState::broken;
    }
    Json manifest;
    if (!ParseJsonText(text, manifest, detail)) {
        detail = "not JSON: " + detail;
        return ManifestState::broken;
    }
    auto name = manifest.is_object() ? manifest.find("name") : manifest.end();
    if (!manifest.is_object() || name == manifest.end() || !name->is_string()) {
        detail = "no \"name\" in it";
        return ManifestState::broken;
    }
    detail = name->get<std::string>();
    return detail == kDriverName ? ManifestState::ours : ManifestState::other;
}

std::vector<std::string> DriverFolderCandidates(const std::string &executableFolder) {
    const std::string up = "..";
    const std::string relative[] = {
        "",
        up,
        JoinPath(up, up),
        JoinPath(up, kDriverName),
        JoinPath(JoinPath(JoinPath(up, "lib"), "orvane-proximity"), kDriverName),
    };
    std::vector<std::string> candidates;
    for (const std::string &path : relative) {
        std::string folder = AbsolutePath(path.empty() ? executableFolder : JoinPath(executableFolder, path));
        // Keeps the first of equal folders. For an executable in /bin, both one and two levels up
        // give /, which is listed once.
        if (std::none_of(candidates.begin(), candidates.end(),
                         [&](const std::string &seen) { return SamePath(seen, folder); })) {
            candidates.push_back(folder);
        }
    }
    return candidates;
}

std::string FindInstalledDriverFolder(const std::string &executableFolder) {
    for (const std::string &folder : DriverFolderCandidates(executableFolder)) {
        std::string detail;
        if (ReadManifest(folder, detail) == ManifestState::ours) {
            return folder;
        }
    }
    return {};
}

} // namespace orvane::ctl
