// orvanectl doctor: why the driver "does nothing". Every check prints one line with its verdict
// and, when not ok, what to do. It reads and asks, and changes nothing.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/orvanectl/tool_environment.h"

namespace orvane::ctl {

enum class Verdict { ok, warn, fail };

struct Check {
    Verdict verdict;
    std::string name;
    std::string detail;
    std::string advice; // what to do, when not ok
};

// The checks, in order. `folder` empty means the installed driver folder.
std::vector<Check> DoctorChecks(const ToolEnvironment &environment, const std::string &folder);

// Prints the checks and a summary; returns 1 when one of them failed, else 0.
int RunDoctor(const ToolEnvironment &environment, const std::string &folder, FILE *out);

} // namespace orvane::ctl
