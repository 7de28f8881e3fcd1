#include "tools/orvanectl/orvanectl.h"

#include <chrono>
#include <thread>

#include "platform/control_client.h"
#include "platform/control_endpoint.h"
#include "platform/local_endpoint_path.h"
#include "tools/orvanectl/tool_commands.h"

namespace orvane::ctl {

using platform::kEndpointBusyReply;

namespace {

const char kUsage[] = "usage: orvanectl WORD...\n"
                      "       orvanectl --raw TEXT\n"
                      "Sends one command to the running Orvane Proximity driver and prints its reply.\n"
                      "The words are joined by single blanks; --raw sends TEXT exactly as given.\n"
                      "Examples: orvanectl status\n"
                      "          orvanectl proximity on\n"
                      "          orvanectl ipd 63.5\n"
                      "Exit status: 0 OK reply, 1 ERR reply, 2 driver not reachable (not running, busy, no reply),\n"
                      "3 wrong command line.\n";

} // namespace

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
    if (IsToolCommand(args)) {
        return RunToolCommand(args, DefaultToolEnvironment(name), out, err);
    }
    std::string message;
    std::string error;
    bool help = false;
    if (!BuildMessage(args, message, help, error)) {
        std::fprintf(err, "orvanectl: %s\n%s", error.c_str(), kUsage);
        return kExitUsage;
    }
    if (help) {
        std::fputs(kUsage, out);
        return kExitOk;
    }

    unsigned long code = 0;
    std::string path = platform::LocalEndpointPath(name, false, code);
    platform::ControlClient client;
    // The driver serves one client at a time and answers within a frame: a busy pipe is
    // worth a short wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timing.busyWaitMs);
    auto busy = [&] {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(err, "orvanectl: busy: the driver is serving another client\n");
            return true;
        }
        client.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    };
    std::string reply;
    for (;;) {
        platform::ClientConnect result = client.Connect(name, code);
        if (result == platform::ClientConnect::not_running) {
            std::fprintf(err, "orvanectl: driver not running (nothing listens on %s)\n",
                         path.empty() ? name : path.c_str());
            return kExitUnreachable;
        }
        if (result == platform::ClientConnect::failed) {
            std::fprintf(err, "orvanectl: cannot reach the driver on %s (error %lu)\n",
                         path.empty() ? name : path.c_str(), code);
            return kExitUnreachable;
        }
        if (result == platform::ClientConnect::busy) {
            if (busy()) {
                return kExitUnreachable;
            }
            continue;
        }
        // A command is sent again only when the driver has said it was not read ("busy"): a
        // connection that ends in any other way may have carried a command that ran.
        if (!client.Send(message.data(), message.size())) {
            // Let go before the send got through: the driver's busy answer may be waiting.
            if (client.Receive(reply, 100) == platform::ClientReceive::message && reply == kEndpointBusyReply) {
                if (busy()) {
                    return kExitUnreachable;
                }
                continue;
            }
            std::fprintf(err, "orvanectl: the driver ended the connection before the command was sent\n");
            return kExitUnreachable;
        }
        platform::ClientReceive received = client.Receive(reply, timing.replyTimeoutMs);
        if (received == platform::ClientReceive::timeout) {
            std::fprintf(err, "orvanectl: no reply from the driver within %d ms\n", timing.replyTimeoutMs);
            return kExitUnreachable;
        }
        if (received == platform::ClientReceive::closed) {
            std::fprintf(err, "orvanectl: no reply: the driver closed the connection (the command may have run)\n");
            return kExitUnreachable;
        }
        if (reply == kEndpointBusyReply) {
            if (busy()) {
                return kExitUnreachable;
            }
            continue;
        }
        break;
    }
    client.Close();
    std::fputs(reply.c_str(), out);
    if (reply.empty() || reply.back() != '\n') {
        std::fputc('\n', out);
    }
    return reply.rfind("ERR", 0) == 0 ? kExitError : kExitOk;
}

} // namespace orvane::ctl
