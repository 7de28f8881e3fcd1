// Runs one of orvanectl's own commands for the control page and keeps what it printed, so that
// the page shows the same texts and exit code as the command line.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace orvane::ctl {

struct CapturedRun {
    int code = 0;
    std::string out;
    std::string err;
};

// `run` gets two files to print to and returns the exit code. A file that cannot be made gives
// code 1 and the reason in `err`.
CapturedRun RunCaptured(const std::function<int(FILE *out, FILE *err)> &run);

// A file for reading back what was written to it, removed when it is closed; null with the
// reason in `problem` when none can be made.
FILE *OpenScratchFile(std::string &problem);

} // namespace orvane::ctl
