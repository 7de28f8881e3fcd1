// Writing a changed IPD back into the headset's stored configuration, as its "default_mm",
// through the runtime's lighthouse console: download, patch, upload.
#pragma once

#include <functional>
#include <string>

#include "ipd/ipd_state.h"

namespace orvane::ipd {

struct ConsoleLimits {
    // Polls of 1 ms for the tool to end after "exit" before it is terminated.
    int exitPolls = 10000;
    // How long the one read of the tool's first output may wait.
    int firstReadTimeoutMs = 5000;
    // The pause between two of those polls; empty: a sleep of 1 ms (tests count the polls).
    std::function<void()> pollPause;
    // The clock of the wait for a terminated tool to go, in milliseconds; empty: the steady clock.
    std::function<long long()> killWaitClock;
};

// Called once, by Cleanup. Reads the state only.
void PersistIpd(const IpdState &state, const ConsoleLimits &limits = {});

// The tool's full path from the path registry's "runtime" entry; empty when it is not there.
std::string FindLighthouseConsole();

// Runs the tool once with the two lines and "exit" on its input; true when both lines were
// written whole and its first output was read.
bool RunLighthouseConsole(const std::string &toolPath, const std::string &firstLine, const std::string &secondLine,
                          const ConsoleLimits &limits = {});

} // namespace orvane::ipd
