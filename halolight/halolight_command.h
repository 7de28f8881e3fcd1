// The "halolight " command family: LED subcommands from the control pipe and the daemon pipe.
#pragma once

#include <cstddef>

#include "halolight/halolight_state.h"

namespace orvane::halolight {

// Which side a request came from: the user through the control pipe, or the companion daemon
// through its own pipe. The user's word outranks the daemon's.
enum class CommandSource {
    user,
    daemon,
};

// Parses the text after "halolight " and answers into `reply` (cut to replySize - 1, always
// terminated). Takes halolightLock briefly; needs nothing of the state but its fields, so a test
// can hand it a state with any controller and transport.
void HandleHalolightCommand(HalolightState &state, const char *arguments, char *reply, size_t replySize,
                            CommandSource source = CommandSource::user);

} // namespace orvane::halolight
