// The parts of orvanectl's command line that it answers itself, before anything is sent.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orvane::ctl {

// help, --version, watch, and a known command word without its argument (its usage, exit 3).
// True when the command line was handled here; `code` is then the exit code.
bool RunOwnCommand(const std::vector<std::string> &args, const char *name, FILE *out, FILE *err, int &code);

} // namespace orvane::ctl
