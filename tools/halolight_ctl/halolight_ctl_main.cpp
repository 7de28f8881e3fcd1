// orvane_halolight_ctl: the companion daemon the driver starts and supervises. It exits when its
// standard input closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "control/control_pipe.h"
#include "halolight/daemon_pipe.h"
#include "platform/dynamic_library.h"
#include "tools/halolight_ctl/companion_daemon.h"
#include "platform/user_paths.h"
#include "tools/halolight_ctl/config_watch.h"
#include "tools/halolight_ctl/daemon_command_line.h"
#include "tools/halolight_ctl/daemon_config.h"

namespace {

using namespace orvane::halolight_ctl;

// Set by the WatchInput thread and handed by main to RunCompanionDaemon, so it has to outlive
// both.
StopSignal g_stop;
// Set by main after RunCompanionDaemon has returned; tells WatchInput that the normal way out is
// under way.
std::atomic<bool> g_finished{false};

// The driver never writes; end of input (its end closed, or the driver gone) means exit.
void WatchInput() {
    char buffer[256];
    // What is read is dropped. fread gives 0 at end of input and on a read error alike, so either
    // one stops the daemon.
    while (std::fread(buffer, 1, sizeof(buffer), stdin) > 0) {
    }
    g_stop.Stop();
    // Exit within the driver's 250 ms even if a call to the driver is stuck.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (!g_finished.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!g_finished.load()) {
        std::fflush(stderr);
        // _Exit runs no destructors or atexit handlers, which could wait for the stuck thread; the
        // status is still 0.
        std::_Exit(0);
    }
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    DaemonCommandLine line = ParseDaemonCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (line.action) {
    case DaemonCommandLine::Action::help:
        std::fputs(DaemonUsage().c_str(), stdout);
        return 0;
    case DaemonCommandLine::Action::version:
        std::printf("orvane_halolight_ctl %s\n", ORVANE_VERSION);
        return 0;
    case DaemonCommandLine::Action::wrong:
        std::fprintf(stderr, "orvane_halolight_ctl: %s\n%s", line.problem.c_str(), DaemonUsage().c_str());
        return 2;
    case DaemonCommandLine::Action::run:
        break;
    }
    std::string userConfig;
    if (!orvane::platform::UserConfigDirectory(userConfig)) {
        userConfig.clear();
    }
    ConfigWatch config(line.configPath.empty() ? DefaultConfigPath(userConfig, orvane::platform::ExecutableDirectory())
                                               : line.configPath,
                       stderr);
    config.Load();
    // Started before RunCompanionDaemon, so an input that is already closed still sets the stop
    // signal.
    std::thread watcher(WatchInput);
    std::fprintf(stderr, "orvane_halolight_ctl: started\n");
    RunCompanionDaemon(config, DaemonTiming{}, g_stop, stderr, orvane::halolight::kDaemonPipeName,
                       orvane::kControlPipeName);
    // Must come before the join: otherwise WatchInput would use up its 150 ms and end the process
    // through _Exit, before the last line is printed.
    g_finished.store(true);
    watcher.join();
    std::fprintf(stderr, "orvane_halolight_ctl: input closed; exiting\n");
    return 0;
}
