// The Halolight's state follows its link: a controller whose link opens after start-up or after an
// arrival (its own reopen a second later, a node that became usable, a network board that came up)
// is online, as one that opened at once would be.
#pragma once

#include "halolight/halolight_state.h"

namespace orvane::halolight {

// Once a frame, from the host's thread; never waits (the Halolight's lock is only tried). When
// the link of a disabled Halolight's controller has opened: online, logged once. True when it came
// online now (the caller then starts the companion daemon).
bool ServiceHalolightLink(HalolightState &state);

} // namespace orvane::halolight
