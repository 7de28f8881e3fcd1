// orvanectl ui's web server: the embedded page, its live feed and its requests, on 127.0.0.1
// only, behind the rules of UiGuard.
#pragma once

#include <memory>
#include <string>

#include "tools/orvanectl/tool_environment.h"
#include "tools/orvanectl/ui_guard.h"

namespace orvane::ctl {

struct UiOptions {
    std::string driverFolder;     // for doctor, register and the daemon's file; empty: installed
    std::string daemonConfigPath; // empty: the one in the driver folder
    int pollIntervalMs = 500;     // the driver is asked at most this often
    int port = 0;                 // 0: a random free port
    std::string token;            // empty: a new random one
};

class UiServer {
public:
    UiServer(const ToolEnvironment &environment, const UiOptions &options);
    ~UiServer();
    UiServer(const UiServer &) = delete;
    UiServer &operator=(const UiServer &) = delete;

    // Listens and starts serving; false with the reason when no port could be had.
    bool Start(std::string &problem);
    // Ends every page's feed and the server; joins every thread.
    void Stop();

    const UiGuard &Guard() const;
    // Pages that listen to the feed now, and whether a page ever came (asked for anything).
    int Pages() const;
    bool PageCame() const;
    // Milliseconds since the last page went or the last request, whichever is later; since the
    // start when none came yet.
    long long IdleMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Port numbers are drawn from the dynamic range; a taken one is drawn again.
int RandomUiPort();

// Readies the listening socket: no other program may bind the same port (SO_REUSEPORT off on
// Linux, SO_EXCLUSIVEADDRUSE on Windows).
void PrepareListenSocket(unsigned long long socket);

} // namespace orvane::ctl
