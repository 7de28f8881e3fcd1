// orvane_halolight_ctl: the companion daemon the driver starts and supervises. It exits when its
// standard input closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "control/control_pipe.h"
#include "halolight/daemon_pipe.h"
#include "platform/dynamic_library.h"
#include "tools/halolight_ctl/companion_daemon.h"
#include "tools/halolight_ctl/daemon_config.h"

namespace {

using namespace orvane::halolight_ctl;

StopSignal g_stop;
std::atomic<bool> g_finished{false};

// The driver never writes; end of input (its end closed, or the driver gone) means exit.
void WatchInput() {
    char buffer[256];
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
        std::_Exit(0);
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("orvane_halolight_ctl %s\n", ORVANE_VERSION);
        return 0;
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    DaemonConfig config = LoadDaemonConfig(orvane::platform::ExecutableDirectory() + kConfigFileName, stderr);
    std::thread watcher(WatchInput);
    std::fprintf(stderr, "orvane_halolight_ctl: started\n");
    RunCompanionDaemon(config, DaemonTiming{}, g_stop, stderr, orvane::halolight::kDaemonPipeName,
                       orvane::kControlPipeName);
    g_finished.store(true);
    watcher.join();
    std::fprintf(stderr, "orvane_halolight_ctl: input closed; exiting\n");
    return 0;
}
