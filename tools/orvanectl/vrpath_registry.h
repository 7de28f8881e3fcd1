// SteamVR's per-user path registry, openvrpaths.vrpath: reading it, and adding or removing a
// driver folder in its "external_drivers" list without losing anything else in it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace orvane::ctl {

inline constexpr const char *kRegistryFileName = "openvrpaths.vrpath";
// SteamVR's JSON files are small; anything bigger is not one of them.
inline constexpr size_t kMaxJsonFileBytes = 1 << 20;

// The registry file under the user's folder for it (LOCALAPPDATA, or the XDG configuration home).
std::string RegistryFilePath(const std::string &base);

struct RegistryContents {
    std::vector<std::string> externalDrivers; // the list's strings, in order
    std::string configFolder;                 // the first "config" entry: SteamVR's settings folder
    std::string logFolder;                    // the first "log" entry: where vrserver.txt is
};

// False with the reason when the text is not JSON, not an object, or its list is not a list.
bool ParseRegistry(const std::string &text, RegistryContents &contents, std::string &problem);

enum class EditAction { add, remove };
enum class EditOutcome { changed, unchanged, refused };

// Which listed strings name the folder being edited, and which another copy of this driver.
struct EntryTests {
    std::function<bool(const std::string &)> same;
    std::function<bool(const std::string &)> otherCopy; // consulted by add only
};

// add: puts `folder` into "external_drivers" (creating the list when it is missing or null), in
// place of the first other copy of the driver, and takes out every other copy (into `replaced`)
// and every further entry of the same folder; an entry of the folder already listed stays as it
// is. remove: takes out every entry of the folder. Every other key and value is kept, in its
// order, and the text keeps its byte order mark and line endings. `edited` is set only for
// `changed`; `problem` says why for `refused`.
EditOutcome EditExternalDrivers(const std::string &text, const std::string &folder, EditAction action,
                                const EntryTests &tests, std::string &edited, std::string &problem,
                                std::vector<std::string> &replaced);

} // namespace orvane::ctl
