// One attempt at one command on the driver's control pipe.
#pragma once

#include <string>

namespace orvane::ctl {

enum class Exchange {
    reply,       // `reply` holds the driver's answer
    not_running, // nothing listens
    busy,        // the driver serves another client and did not read this command
    lost,        // the driver let go before the command was sent
    no_reply,    // the command went out and no answer came: it may have run
    timeout,     // the command went out and no answer came within the time
    failed,      // the endpoint could not be reached; `code` is the system's error
};

// Connects once, sends `message` and waits up to `replyTimeoutMs` for the reply. Never waits for a
// busy pipe: that is the caller's choice.
Exchange AskOnce(const char *name, const std::string &message, int replyTimeoutMs, std::string &reply,
                 unsigned long &code);

} // namespace orvane::ctl
