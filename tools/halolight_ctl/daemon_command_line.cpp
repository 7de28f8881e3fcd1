/*
 * Turns the argument list into an action with an optional configuration path, and supplies the
 * help text. Arguments are scanned from left to right, and the first help, version or mistake ends
 * the scan, so nothing after it is examined. When the scan reaches the end, the action is still
 * its default, run.
 */
#include "tools/halolight_ctl/daemon_command_line.h"

#include "tools/halolight_ctl/daemon_config.h"

namespace orvane::halolight_ctl {

DaemonCommandLine ParseDaemonCommandLine(const std::vector<std::string> &args) {
    DaemonCommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            line.action = DaemonCommandLine::Action::help;
            return line;
        }
        if (arg == "--version") {
            line.action = DaemonCommandLine::Action::version;
            return line;
        }
        if (arg == "--config") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                line.action = DaemonCommandLine::Action::wrong;
                line.problem = "--config needs a PATH";
                return line;
            }
            // Takes the next argument whatever it looks like, so "--config --help" names a file
            // called --help. The increment keeps the loop from reading the path as an argument of
            // its own, and a repeated option overrides the earlier path.
            line.configPath = args[++i];
            continue;
        }
        // The prefix is 9 characters long, so "--config=a.conf" yields "a.conf". With nothing
        // after the equals sign, the argument falls through and is reported as unknown.
        if (arg.rfind("--config=", 0) == 0 && arg.size() > 9) {
            line.configPath = arg.substr(9);
            continue;
        }
        line.action = DaemonCommandLine::Action::wrong;
        line.problem = "unknown argument '" + arg + "'";
        return line;
    }
    return line;
}

std::string DaemonUsage() {
    // Starting from a std::string makes each + below a concatenation, which lets the file name
    // constant be spliced in between the literals.
    return std::string("usage: orvane_halolight_ctl [--config PATH]\n"
                       "       orvane_halolight_ctl --help | --version\n"
                       "The Halolight companion daemon. The driver starts it next to itself once the LEDs are\n"
                       "online; it greets with a sweep, then shows on the strip whether the headset is worn.\n"
                       "It exits when its standard input closes (Ctrl-D when run by hand).\n"
                       "  --config PATH  read the colours and brightness from PATH instead of the user's\n"
                       "                 orvane-proximity/") +
           kConfigFileName + " (in ~/.config or %LOCALAPPDATA%), or else the one\n" +
           "                 next to the program\n"
           "  --help         this text\n"
           "  --version      the version\n"
           "The file is looked at about once a second; a change applies at once, and a file that\n"
           "cannot be read keeps the last good configuration, with one line naming the file and line.\n"
           "Exit status: 0 normal end, 2 wrong command line.\n";
}

} // namespace orvane::halolight_ctl
