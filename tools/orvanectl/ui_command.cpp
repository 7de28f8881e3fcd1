/*
 * Parses the words of `ui`, starts the server, prints the address and then checks ten times a
 * second for an interrupt or for the pages being gone. The loop runs on the calling thread while
 * the server works on its own, and both ways out of it go through the same clean-up: server first,
 * then the browser's file.
 */
#include "tools/orvanectl/ui_command.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/terminal.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/tool_commands.h"
#include "tools/orvanectl/ui_browser.h"
#include "tools/orvanectl/ui_server.h"

namespace orvane::ctl {

const char kUiUsage[] = "orvanectl ui [--no-browser] [--linger SECONDS] [--daemon-config FILE] [DRIVER_DIR]";

namespace {

bool ParseSeconds(const std::string &text, int &seconds) {
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // "30s" stops at the s and "0" is below the range, so both fail; a number too big for long
    // comes back as its limit and fails the upper bound.
    if (text.empty() || *end != '\0' || value < 1 || value > 86400) {
        return false;
    }
    seconds = static_cast<int>(value);
    return true;
}

} // namespace

int RunUi(const std::vector<std::string> &args, const char *name, FILE *out, FILE *err) {
    bool browser = true;
    int lingerSeconds = 30;
    UiOptions options;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            std::fprintf(out, "usage: %s\n", kUiUsage);
            return kExitOk;
        }
        // A --linger with a bad or missing value matches no branch and ends in the usage error, as
        // does a second folder.
        if (arg == "--no-browser") {
            browser = false;
        } else if (arg == "--linger" && i + 1 < args.size() && ParseSeconds(args[i + 1], lingerSeconds)) {
            ++i;
        } else if (arg == "--daemon-config" && i + 1 < args.size()) {
            options.daemonConfigPath = AbsolutePath(args[++i]);
        } else if (arg.rfind("-", 0) != 0 && options.driverFolder.empty()) {
            options.driverFolder = AbsolutePath(arg);
        } else {
            std::fprintf(err, "orvanectl: ui does not take '%s'\nusage: %s\n", arg.c_str(), kUiUsage);
            return kExitUsage;
        }
    }
    // Set up before the server starts, so that Ctrl-C ends the loop below and the clean-up still
    // runs.
    platform::CatchInterrupt();
    UiServer server(DefaultToolEnvironment(name), options);
    std::string problem;
    if (!server.Start(problem)) {
        std::fprintf(err, "orvanectl: cannot start the control page: %s\n", problem.c_str());
        return kExitError;
    }
    const std::string address = server.Guard().PageAddress();
    std::fprintf(out, "orvanectl ui: the control page is at %s\n", address.c_str());
    std::fprintf(out, "Ctrl-C ends it, and so does closing the last page for %d s.\n", lingerSeconds);
    std::fflush(out);
    if (browser && !OpenInBrowser(address, problem)) {
        std::fprintf(err, "orvanectl: cannot open a browser (%s): open the address above in one\n", problem.c_str());
    }
    // Ends once a page came, however briefly, and the last one has been gone for the linger time.
    while (!platform::Interrupted()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ReapBrowserLaunch();
        // Without PageCame a slow browser would find the server gone after the linger time.
        if (server.PageCame() && server.Pages() == 0 && server.IdleMs() >= lingerSeconds * 1000LL) {
            std::fprintf(out, "orvanectl ui: no page open for %d s, stopping\n", lingerSeconds);
            break;
        }
    }
    server.Stop();
    EndBrowserLaunch();
    std::fflush(out);
    return kExitOk;
}

} // namespace orvane::ctl
