// orvanectl's local commands: register, unregister and doctor, run by orvanectl itself rather
// than sent to the driver.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/orvanectl/tool_environment.h"

namespace orvane::ctl {

extern const char kRegisterUsage[];
extern const char kUnregisterUsage[];
extern const char kDoctorUsage[];

// Whether the command line names one of them.
bool IsToolCommand(const std::vector<std::string> &args);

// Runs it and returns orvanectl's exit code: 0 done (or nothing to do), 1 refused or a check
// failed, 3 a wrong command line.
int RunToolCommand(const std::vector<std::string> &args, const ToolEnvironment &environment, FILE *out, FILE *err);

} // namespace orvane::ctl
