// What the control page may do, each through orvanectl's own code: the driver's commands as
// orvanectl sends them, doctor's checks, register and unregister, and the companion daemon's
// configuration file.
#pragma once

#include <string>
#include <vector>

#include "tools/halolight_ctl/daemon_config.h"

namespace orvane::ctl {

// The page's commands, as orvanectl's words: presence, IPD and the LED commands. Anything else
// (a path to load, a component to poke) stays with the command line.
bool PageMaySend(const std::vector<std::string> &words);

// The companion daemon's configuration file as the page shows and edits it.
struct DaemonConfigFile {
    std::string path; // empty when no driver folder was found
    bool exists = false;
    bool readable = false;              // parsed without a problem
    halolight_ctl::DaemonConfig config; // the defaults when not readable
    std::string problem;
};

// The file the daemon reads, so that an edit is the one it reloads: the user's own under
// `userConfigDirectory` when there is one (it outranks the one beside the daemon, which an update
// replaces), otherwise the one in the driver folder `folder` (empty: the installed one beside
// `executableFolder`).
std::string DaemonConfigPath(const std::string &folder, const std::string &executableFolder,
                             const std::string &userConfigDirectory);
DaemonConfigFile ReadDaemonConfigFile(const std::string &path);

// The file's text with the four values put in: its comments and other lines kept, a key it
// lacks added at the end, a template when there is no file yet.
std::string DaemonConfigText(const std::string &current, bool exists, const halolight_ctl::DaemonConfig &config);

// Writes them, replacing the file whole; the daemon picks the change up by itself.
bool WriteDaemonConfigFile(const std::string &path, const halolight_ctl::DaemonConfig &config, std::string &problem);

} // namespace orvane::ctl
