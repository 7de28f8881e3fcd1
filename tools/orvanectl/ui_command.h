// orvanectl ui: the control page in the browser, served until Ctrl-C or until no page has been
// open for a while.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orvane::ctl {

extern const char kUiUsage[];

// `args` starts with "ui". Returns orvanectl's exit code.
int RunUi(const std::vector<std::string> &args, const char *name, FILE *out, FILE *err);

} // namespace orvane::ctl
