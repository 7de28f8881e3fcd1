// orvanectl: sends one command to the running driver's control pipe and prints its reply.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace orvane::ctl {

enum ExitCode {
    kExitOk = 0,          // the reply began with "OK" (or is not an error)
    kExitError = 1,       // the reply began with "ERR"
    kExitUnreachable = 2, // no driver, busy, or no reply
    kExitUsage = 3,       // the command line was wrong
};

struct Timing {
    int busyWaitMs = 2000; // how long a busy pipe is retried
    int replyTimeoutMs = 5000;
};

// The message for a command line (without the program name): the words joined by single
// blanks, or the text after --raw as it stands. False with a reason for a wrong command line;
// `help` is set for --help.
bool BuildMessage(const std::vector<std::string> &args, std::string &message, bool &help, std::string &error);

// Runs one exchange with the endpoint `name` and returns the exit code.
int Run(const std::vector<std::string> &args, const char *name, const Timing &timing, FILE *out, FILE *err);

} // namespace orvane::ctl
