#include "tools/orvanectl/orvanectl.h"

#include <chrono>
#include <thread>

#include "platform/control_endpoint.h"
#include "platform/local_endpoint_path.h"
#include "platform/terminal.h"
#include "tools/orvanectl/command_table.h"
#include "tools/orvanectl/exchange.h"
#include "tools/orvanectl/own_commands.h"
#include "tools/orvanectl/tool_commands.h"

namespace orvane::ctl {

bool BuildMessage(const std::vector<std::string> &args, std::string &message, bool &help, std::string &error) {
    help = false;
    message.clear();
    if (args.empty()) {
        error = "no command given";
        return false;
    }
    const std::string &first = args[0];
    if (first == "--help" || first == "-h") {
        help = true;
        return true;
    }
    size_t start = 0;
    if (first == "--raw") {
        if (args.size() != 2) {
            error = "--raw takes exactly one TEXT";
            return false;
        }
        message = args[1];
        return true;
    }
    if (first == "--") {
        start = 1;
    } else if (first.rfind("--", 0) == 0) {
        error = "unknown option '" + first + "'";
        return false;
    }
    if (start >= args.size()) {
        error = "no command given";
        return false;
    }
    for (size_t i = start; i < args.size(); ++i) {
        if (i > start) {
            message += ' ';
        }
        message += args[i];
    }
    return true;
}

int Run(const std::vector<std::string> &args, const char *name, const Timing &timing, FILE *out, FILE *err) {
    // help, --version, watch and the check for a missing argument are orvanectl's own.
    int ownCode = kExitOk;
    if (RunOwnCommand(args, name, out, err, ownCode)) {
        return ownCode;
    }
    if (IsToolCommand(args)) {
        return RunToolCommand(args, DefaultToolEnvironment(name), out, err);
    }
    std::string message;
    std::string error;
    bool help = false;
    if (!BuildMessage(args, message, help, error)) {
        std::fprintf(err, "orvanectl: %s\n%s", error.c_str(), ShortUsage().c_str());
        return kExitUsage;
    }
    if (help) {
        std::fputs(HelpText().c_str(), out);
        return kExitOk;
    }

    unsigned long code = 0;
    std::string path = platform::LocalEndpointLocation(name);
    const char *where = path.empty() ? name : path.c_str();
    // The driver serves one client at a time and answers within a frame: a busy pipe is
    // worth a short wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing.busyWaitMs);
    std::string reply;
    for (;;) {
        Exchange result = AskOnce(name, message, timing.replyTimeoutMs, reply, code);
        if (result == Exchange::reply) {
            break;
        }
        switch (result) {
        case Exchange::busy:
            if (std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            std::fprintf(err, "orvanectl: busy: the driver is serving another client\n");
            std::fprintf(err, "hint: %s\n", HintFor(platform::kEndpointBusyReply).c_str());
            break;
        case Exchange::not_running:
            std::fprintf(err, "orvanectl: driver not running (nothing listens on %s)\n", where);
            break;
        case Exchange::failed:
            std::fprintf(err, "orvanectl: cannot reach the driver on %s (error %lu)\n", where, code);
            break;
        case Exchange::lost:
            std::fprintf(err, "orvanectl: the driver ended the connection before the command was sent\n");
            break;
        case Exchange::timeout:
            std::fprintf(err, "orvanectl: no reply from the driver within %d ms\n", timing.replyTimeoutMs);
            break;
        default:
            std::fprintf(err, "orvanectl: no reply: the driver closed the connection (the command may have run)\n");
            break;
        }
        return kExitUnreachable;
    }
    std::fputs(reply.c_str(), out);
    if (reply.empty() || reply.back() != '\n') {
        std::fputc('\n', out);
    }
    if (message == "status" && platform::IsTerminal(out)) {
        std::fputs(StatusSummary(reply).c_str(), out);
    }
    std::string hint = HintFor(reply);
    if (!hint.empty()) {
        std::fflush(out);
        std::fprintf(err, "hint: %s\n", hint.c_str());
    }
    return reply.rfind("ERR", 0) == 0 ? kExitError : kExitOk;
}

} // namespace orvane::ctl
