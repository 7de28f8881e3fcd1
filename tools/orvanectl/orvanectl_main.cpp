// orvanectl: command-line client of the driver's control pipe.
#include <string>
#include <vector>

#include "control/control_pipe.h"
#include "tools/orvanectl/orvanectl.h"

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvane::ctl::Run(args, orvane::kControlPipeName, orvane::ctl::Timing{}, stdout, stderr);
}
