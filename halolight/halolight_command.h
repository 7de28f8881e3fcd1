// The "halolight " command family: LED subcommands from the control pipe and the daemon pipe.
#pragma once

#include <cstddef>

#include "halolight/halolight_state.h"

namespace orvane::halolight {

// Parses the text after "halolight " and answers into `reply` (cut to replySize - 1, always
// terminated). Takes halolightLock briefly; needs nothing of the state but its fields, so a test
// can hand it a state with any controller and transport.
void HandleHalolightCommand(HalolightState &state, const char *arguments, char *reply, size_t replySize);

} // namespace orvane::halolight
