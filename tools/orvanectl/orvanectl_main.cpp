// orvanectl: command-line client of the driver's control pipe.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/control_pipe.h"
#include "tools/orvanectl/orvanectl.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("orvanectl %s\n", ORVANE_VERSION);
        return 0;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvane::ctl::Run(args, orvane::kControlPipeName, orvane::ctl::Timing{}, stdout, stderr);
}
