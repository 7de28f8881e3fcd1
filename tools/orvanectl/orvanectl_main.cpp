// orvanectl: command-line client of the driver's control pipe.
#include <string>
#include <vector>

#include "control/control_pipe.h"
#include "platform/terminal.h"
#include "tools/orvanectl/orvanectl.h"

int main(int argc, char **argv) {
    orvane::platform::UseUtf8Console();
    std::vector<std::string> args = orvane::platform::CommandLineArguments(argc, argv);
    // Timing{} keeps the defaults, 2000 ms for a busy pipe and 5000 ms for a reply; Run's result
    // becomes the process's exit code.
    return orvane::ctl::Run(args, orvane::kControlPipeName, orvane::ctl::Timing{}, stdout, stderr);
}
