// The companion daemon's command line. The driver starts it without arguments; a person running
// it by hand may name another configuration file.
#pragma once

#include <string>
#include <vector>

namespace orvane::halolight_ctl {

struct DaemonCommandLine {
    enum class Action { run, help, version, wrong };
    Action action = Action::run;
    std::string configPath; // empty: the file next to the program
    std::string problem;    // for `wrong`
};

DaemonCommandLine ParseDaemonCommandLine(const std::vector<std::string> &args);

// The --help text.
std::string DaemonUsage();

} // namespace orvane::halolight_ctl
